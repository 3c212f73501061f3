/*
 * Hands each call to the global function that :: selects, filling in the arguments the link never
 * varies.
 */
#include "link/win32/Win32Calls.h"

HANDLE Win32Calls::CreateFileW(const wchar_t* path, DWORD access, DWORD share, DWORD disposition, DWORD flags)
{
    // Null security attributes keep child processes from inheriting the handle; the last null
    // means no template file.
    return ::CreateFileW(path, access, share, nullptr, disposition, flags, nullptr);
}

BOOL Win32Calls::CloseHandle(HANDLE h) { return ::CloseHandle(h); }
BOOL Win32Calls::SetupComm(HANDLE h, DWORD inQueue, DWORD outQueue) { return ::SetupComm(h, inQueue, outQueue); }
BOOL Win32Calls::GetCommState(HANDLE h, DCB* dcb) { return ::GetCommState(h, dcb); }
BOOL Win32Calls::SetCommState(HANDLE h, DCB* dcb) { return ::SetCommState(h, dcb); }
BOOL Win32Calls::SetCommTimeouts(HANDLE h, COMMTIMEOUTS* timeouts) { return ::SetCommTimeouts(h, timeouts); }
BOOL Win32Calls::EscapeCommFunction(HANDLE h, DWORD function) { return ::EscapeCommFunction(h, function); }

BOOL Win32Calls::WriteFile(HANDLE h, const void* data, DWORD size, DWORD* written)
{
    // With no OVERLAPPED, the call returns only once the write has ended, and written is then
    // final.
    return ::WriteFile(h, data, size, written, nullptr);
}

BOOL Win32Calls::ClearCommError(HANDLE h, DWORD* errors, COMSTAT* status) { return ::ClearCommError(h, errors, status); }
BOOL Win32Calls::PurgeComm(HANDLE h, DWORD flags) { return ::PurgeComm(h, flags); }

Win32Calls& Win32Calls::System()
{
    // Static, because a Win32Device keeps a reference to it.
    static Win32Calls calls;
    return calls;
}
