/*
 * Passes each call straight to the Windows function, so results and GetLastError() reach the
 * caller as Windows left them. The leading :: is essential: without it, a call with matching
 * arguments, such as RegCloseKey(key), would find the member itself and recurse without end.
 */
#include "link/win32/SetupApiCalls.h"

HDEVINFO SetupApiCalls::SetupDiGetClassDevsW(const GUID* guid, DWORD flags)
{
    // The nulls are the enumerator filter and the parent window, so guid and flags alone choose
    // the devices.
    return ::SetupDiGetClassDevsW(guid, nullptr, nullptr, flags);
}

BOOL SetupApiCalls::SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, SP_DEVINFO_DATA* device)
{
    return ::SetupDiEnumDeviceInfo(set, index, device);
}

BOOL SetupApiCalls::SetupDiGetDeviceRegistryPropertyW(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD property,
                                                      DWORD* type, BYTE* buffer, DWORD size, DWORD* required)
{
    return ::SetupDiGetDeviceRegistryPropertyW(set, device, property, type, buffer, size, required);
}

HKEY SetupApiCalls::SetupDiOpenDevRegKey(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD scope, DWORD profile,
                                         DWORD keyType, REGSAM access)
{
    return ::SetupDiOpenDevRegKey(set, device, scope, profile, keyType, access);
}

BOOL SetupApiCalls::SetupDiDestroyDeviceInfoList(HDEVINFO set) { return ::SetupDiDestroyDeviceInfoList(set); }

LSTATUS SetupApiCalls::RegQueryValueExW(HKEY key, const wchar_t* name, DWORD* type, BYTE* data, DWORD* size)
{
    // The null is a reserved parameter. size counts bytes, not characters: the buffer's capacity
    // going in, the value's length coming out.
    return ::RegQueryValueExW(key, name, nullptr, type, data, size);
}

LSTATUS SetupApiCalls::RegCloseKey(HKEY key) { return ::RegCloseKey(key); }

CONFIGRET SetupApiCalls::CM_Get_Parent(DEVINST* parent, DEVINST device, ULONG flags)
{
    return ::CM_Get_Parent(parent, device, flags);
}

CONFIGRET SetupApiCalls::CM_Get_Device_IDW(DEVINST device, wchar_t* buffer, ULONG length, ULONG flags)
{
    return ::CM_Get_Device_IDW(device, buffer, length, flags);
}

SetupApiCalls& SetupApiCalls::System()
{
    static SetupApiCalls calls;
    return calls;
}
