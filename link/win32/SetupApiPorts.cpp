#include "link/win32/SetupApiPorts.h"
#include "link/win32/WideText.h"

#include <cwchar>
#include <utility>
#include <vector>

namespace {

// {4D36E978-E325-11CE-BFC1-08002BE10318}: the Ports (COM & LPT) class.
constexpr GUID kPortsClass = {0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
// {86E0D1E0-8089-11D0-9CE4-08003E301F73}: the COM port interface, which ports of other
// classes (a USB modem's, some virtual ones) have too.
constexpr GUID kComPortInterface = {0x86e0d1e0, 0x8089, 0x11d0, {0x9c, 0xe4, 0x08, 0x00, 0x3e, 0x30, 0x1f, 0x73}};

// A hub or a composite device above a port is a few levels up at most; the walk stops
// there whatever the configuration manager answers.
constexpr int kMostLevels = 8;

// A REG_SZ of so many bytes, which may or may not end in its null.
std::wstring Text(const void* data, DWORD bytes)
{
    std::wstring text(static_cast<const wchar_t*>(data), bytes / sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0')
        text.pop_back();
    return text.substr(0, text.find(L'\0'));
}

class DeviceSet {
public:
    DeviceSet(SetupApiCalls& calls, const GUID& guid, DWORD flags)
        : calls_(calls),
          set_(calls.SetupDiGetClassDevsW(&guid, flags))
    {
    }
    ~DeviceSet()
    {
        if (set_ != INVALID_HANDLE_VALUE)
            calls_.SetupDiDestroyDeviceInfoList(set_);
    }
    DeviceSet(const DeviceSet&) = delete;
    DeviceSet& operator=(const DeviceSet&) = delete;

    bool Device(DWORD index, SP_DEVINFO_DATA* device)
    {
        device->cbSize = sizeof *device;
        return set_ != INVALID_HANDLE_VALUE && calls_.SetupDiEnumDeviceInfo(set_, index, device);
    }

    std::wstring Property(SP_DEVINFO_DATA* device, DWORD property)
    {
        std::vector<BYTE> buffer(256);
        // The size asked for comes back with the first answer; twice more covers a value
        // that grew in between.
        for (int tries = 0; tries < 3; ++tries) {
            DWORD type = 0, required = 0;
            if (calls_.SetupDiGetDeviceRegistryPropertyW(set_, device, property, &type, buffer.data(),
                                                         static_cast<DWORD>(buffer.size()), &required))
                return type == REG_SZ ? Text(buffer.data(), std::min<DWORD>(required, buffer.size())) : L"";
            if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || required <= buffer.size())
                return {};
            buffer.resize(required);
        }
        return {};
    }

    // The port's name is a value of the device's own registry key: COM48.
    std::wstring PortName(SP_DEVINFO_DATA* device)
    {
        const HKEY key = calls_.SetupDiOpenDevRegKey(set_, device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
        if (key == reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE) || !key)
            return {};
        wchar_t name[256];
        DWORD type = 0, size = sizeof name;
        const LSTATUS status = calls_.RegQueryValueExW(key, L"PortName", &type, reinterpret_cast<BYTE*>(name), &size);
        calls_.RegCloseKey(key);
        return status == ERROR_SUCCESS && type == REG_SZ ? Text(name, size) : L"";
    }

private:
    SetupApiCalls& calls_;
    HDEVINFO set_;
};

bool StartsWithNoCase(const std::wstring& text, const wchar_t* start)
{
    const std::size_t n = std::wcslen(start);
    return text.size() >= n && _wcsnicmp(text.c_str(), start, n) == 0;
}

// "USB\VID_0403&PID_6001\A10K3XYZ" is a USB device; "USB\VID_2341&PID_0043&MI_00\..." is
// one interface of a composite device, whose parent is the device.
bool UsbDevice(const std::wstring& instanceId)
{
    if (!StartsWithNoCase(instanceId, L"USB\\"))
        return false;
    const std::wstring device = instanceId.substr(4, instanceId.find(L'\\', 4) - 4);
    for (std::size_t at = device.find(L'&'); at != std::wstring::npos; at = device.find(L'&', at + 1))
        if (StartsWithNoCase(device.substr(at + 1), L"MI_"))
            return false;
    return true;
}

// The port's own device node is the driver's (FTDIBUS\..., or the USB interface itself);
// the USB device with its serial number is the first USB device up the tree.
std::string SerialUpTheTree(SetupApiCalls& calls, DEVINST node)
{
    for (int level = 0; level < kMostLevels; ++level) {
        wchar_t id[MAX_DEVICE_ID_LEN + 1];
        if (calls.CM_Get_Device_IDW(node, id, MAX_DEVICE_ID_LEN + 1, 0) != CR_SUCCESS)
            return {};
        id[MAX_DEVICE_ID_LEN] = L'\0';
        if (UsbDevice(id))
            return UsbSerialNumber(id);
        DEVINST parent = 0;
        if (calls.CM_Get_Parent(&parent, node, 0) != CR_SUCCESS || parent == node)
            return {};
        node = parent;
    }
    return {};
}

} // namespace

std::string UsbSerialNumber(const std::wstring& instanceId)
{
    const std::size_t last = instanceId.rfind(L'\\');
    if (!UsbDevice(instanceId) || last == std::wstring::npos || instanceId.find(L'\\') == last)
        return {};
    // Without a serial number Windows names the device by where it is plugged in, with
    // '&' inside ("5&2A3B4C5D&0&2"), which no USB serial number holds.
    const std::wstring serial = instanceId.substr(last + 1);
    return serial.find(L'&') == std::wstring::npos ? Utf8(serial) : std::string();
}

PortIdentity DevicePortIdentity(SetupApiCalls& calls, const std::string& port)
{
    const std::wstring name = Wide(port.rfind("\\\\.\\", 0) == 0 ? port.substr(4) : port);
    if (name.empty())
        return {};
    const std::pair<const GUID&, DWORD> sets[] = {{kPortsClass, DIGCF_PRESENT},
                                                  {kComPortInterface, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE}};
    for (const auto& [guid, flags] : sets) {
        DeviceSet set(calls, guid, flags);
        SP_DEVINFO_DATA device{};
        for (DWORD i = 0; set.Device(i, &device); ++i) {
            if (_wcsicmp(set.PortName(&device).c_str(), name.c_str()) != 0)
                continue;
            PortIdentity identity;
            identity.maker = Utf8(set.Property(&device, SPDRP_MFG));
            std::wstring product = set.Property(&device, SPDRP_FRIENDLYNAME);
            if (product.empty())
                product = set.Property(&device, SPDRP_DEVICEDESC);
            identity.product = Utf8(product);
            // Device Manager's name often begins with the maker ("Prolific USB-to-Serial
            // Comm Port", by Prolific): said once.
            if (!identity.maker.empty() && identity.product.rfind(identity.maker, 0) == 0)
                identity.maker.clear();
            identity.serial = SerialUpTheTree(calls, device.DevInst);
            return identity;
        }
    }
    return {};
}
