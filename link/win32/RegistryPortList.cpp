#include "link/win32/RegistryPortList.h"
#include "link/PortList.h"
#include "link/win32/SetupApiPorts.h"
#include "link/win32/WideText.h"

#include <algorithm>

bool PortPresent(const std::string& port)
{
    // Asks the object manager for the DOS device name; nothing is opened.
    std::string name = port.rfind("\\\\.\\", 0) == 0 ? port.substr(4) : port;
    if (name.empty() || name.find_first_of("\\/") != std::string::npos)
        return false;
    const std::wstring wide = Wide(name);
    wchar_t target[512];
    return QueryDosDeviceW(wide.c_str(), target, 512) != 0;
}

// SERIALCOMM names the ports and nothing more; Device Manager's names come from SetupAPI.
std::string PortDescription(const std::string& port)
{
    return DescribedPort(DevicePortIdentity(SetupApiCalls::System(), port));
}

// Every driver that creates a serial port, USB adapters included, enters it here.
std::vector<std::string> ListSerialPorts()
{
    return ListRegistryPorts(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM");
}

std::vector<std::string> ListRegistryPorts(HKEY root, const wchar_t* key)
{
    std::vector<std::string> ports;
    HKEY h = nullptr;
    // No key at all: a computer without serial ports.
    if (RegOpenKeyExW(root, key, 0, KEY_QUERY_VALUE, &h) != ERROR_SUCCESS)
        return ports;
    DWORD count = 0, nameMax = 0, dataMax = 0;
    if (RegQueryInfoKeyW(h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, &nameMax, &dataMax, nullptr,
                         nullptr) == ERROR_SUCCESS) {
        std::wstring name(nameMax + 1, L'\0');
        std::wstring data(dataMax / sizeof(wchar_t) + 1, L'\0');
        for (DWORD i = 0; i < count; ++i) {
            DWORD nameSize = static_cast<DWORD>(name.size());
            DWORD dataSize = static_cast<DWORD>(data.size() * sizeof(wchar_t));
            DWORD type = 0;
            if (RegEnumValueW(h, i, name.data(), &nameSize, nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                              &dataSize) != ERROR_SUCCESS ||
                type != REG_SZ)
                continue;
            // The stored string may or may not end in its terminating null.
            std::size_t length = dataSize / sizeof(wchar_t);
            while (length > 0 && data[length - 1] == L'\0')
                --length;
            if (length > 0)
                ports.push_back(Utf8({data.data(), length}));
        }
    }
    RegCloseKey(h);
    std::sort(ports.begin(), ports.end(), NaturalLess);
    return ports;
}
