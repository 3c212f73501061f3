// The few Win32 calls the link makes, behind one seam so tests can stand in for what
// Wine and a pseudo-terminal cannot show (a refused setting, a port already in use).
// Each call behaves as the Win32 function of the same name: FALSE or INVALID_HANDLE_VALUE
// on failure, with the reason in GetLastError().
#pragma once

#include <windows.h>

class Win32Calls {
public:
    virtual ~Win32Calls() = default;
    virtual HANDLE CreateFileW(const wchar_t* path, DWORD access, DWORD share, DWORD disposition, DWORD flags);
    virtual BOOL CloseHandle(HANDLE h);
    virtual BOOL SetupComm(HANDLE h, DWORD inQueue, DWORD outQueue);
    virtual BOOL GetCommState(HANDLE h, DCB* dcb);
    virtual BOOL SetCommState(HANDLE h, DCB* dcb);
    virtual BOOL SetCommTimeouts(HANDLE h, COMMTIMEOUTS* timeouts);
    virtual BOOL EscapeCommFunction(HANDLE h, DWORD function);
    virtual BOOL WriteFile(HANDLE h, const void* data, DWORD size, DWORD* written);
    virtual BOOL ClearCommError(HANDLE h, DWORD* errors, COMSTAT* status);
    virtual BOOL PurgeComm(HANDLE h, DWORD flags);

    static Win32Calls& System();
};
