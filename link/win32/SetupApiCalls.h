// The SetupAPI and configuration manager calls the port list makes, behind one seam so
// tests can stand in for the devices of a PC (a USB adapter, a motherboard port), which
// Wine does not have. Each call behaves as the Win32 function of the same name.
#pragma once

#include <windows.h>

#include <cfgmgr32.h>
#include <setupapi.h>

class SetupApiCalls {
public:
    virtual ~SetupApiCalls() = default;
    virtual HDEVINFO SetupDiGetClassDevsW(const GUID* guid, DWORD flags);
    virtual BOOL SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, SP_DEVINFO_DATA* device);
    virtual BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD property, DWORD* type,
                                                   BYTE* buffer, DWORD size, DWORD* required);
    virtual HKEY SetupDiOpenDevRegKey(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD scope, DWORD profile, DWORD keyType,
                                      REGSAM access);
    virtual BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set);
    virtual LSTATUS RegQueryValueExW(HKEY key, const wchar_t* name, DWORD* type, BYTE* data, DWORD* size);
    virtual LSTATUS RegCloseKey(HKEY key);
    virtual CONFIGRET CM_Get_Parent(DEVINST* parent, DEVINST device, ULONG flags);
    virtual CONFIGRET CM_Get_Device_IDW(DEVINST device, wchar_t* buffer, ULONG length, ULONG flags);

    static SetupApiCalls& System();
};
