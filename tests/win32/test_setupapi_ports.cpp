// The ports' names as Device Manager shows them. Wine has no devices behind its ports,
// so a PC's answers stand behind the seam: SetupAPI's sets, properties and device keys,
// and the configuration manager's tree, each answering as the documented function does
// (a buffer too small is refused with the size it needs, the tree ends at its root).
// Then the real SetupAPI under Wine: what it tells of the pty lent as COM48, and of a
// device entered into the prefix's own device registry.
#include "link/PortList.h"
#include "link/win32/SetupApiPorts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

const GUID kPortsClass = {0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
const GUID kComPortInterface = {0x86e0d1e0, 0x8089, 0x11d0, {0x9c, 0xe4, 0x08, 0x00, 0x3e, 0x30, 0x1f, 0x73}};
const HDEVINFO kPortsSet = reinterpret_cast<HDEVINFO>(0x10);
const HDEVINFO kInterfaceSet = reinterpret_cast<HDEVINFO>(0x20);

// A port's device as SetupAPI has it; a property left out is one the driver did not set.
struct PortEntry {
    DEVINST node;
    std::wstring portName;
    std::optional<std::wstring> friendlyName, description, maker;
    bool inPortsClass = true;
    bool comPortInterface = true;
    bool portNameEndsInNull = true;
};

// One node of the configuration manager's tree: its instance ID and its parent (0: the root's).
struct TreeNode {
    std::wstring instanceId;
    DEVINST parent;
};

struct FakeSetupApi : SetupApiCalls {
    std::vector<PortEntry> ports;
    std::map<DEVINST, TreeNode> tree;
    int setsOpen = 0, keysOpen = 0;

    std::vector<const PortEntry*> In(HDEVINFO set) const
    {
        std::vector<const PortEntry*> in;
        for (const auto& p : ports)
            if (set == kPortsSet ? p.inPortsClass : p.comPortInterface)
                in.push_back(&p);
        return in;
    }
    const PortEntry* At(DEVINST node) const
    {
        for (const auto& p : ports)
            if (p.node == node)
                return &p;
        return nullptr;
    }

    HDEVINFO SetupDiGetClassDevsW(const GUID* guid, DWORD flags) override
    {
        EXPECT_TRUE(flags & DIGCF_PRESENT) << "a device that is not plugged in has no port";
        ++setsOpen;
        if (std::memcmp(guid, &kPortsClass, sizeof(GUID)) == 0 && !(flags & DIGCF_DEVICEINTERFACE))
            return kPortsSet;
        if (std::memcmp(guid, &kComPortInterface, sizeof(GUID)) == 0 && (flags & DIGCF_DEVICEINTERFACE))
            return kInterfaceSet;
        ADD_FAILURE() << "a set of neither the Ports class nor the COM port interface";
        --setsOpen;
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    BOOL SetupDiDestroyDeviceInfoList(HDEVINFO) override
    {
        --setsOpen;
        return TRUE;
    }
    BOOL SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, SP_DEVINFO_DATA* device) override
    {
        EXPECT_EQ(device->cbSize, sizeof(SP_DEVINFO_DATA));
        const auto in = In(set);
        if (index >= in.size()) {
            SetLastError(ERROR_NO_MORE_ITEMS);
            return FALSE;
        }
        device->DevInst = in[index]->node;
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO, SP_DEVINFO_DATA* device, DWORD property, DWORD* type, BYTE* buffer,
                                           DWORD size, DWORD* required) override
    {
        const PortEntry* p = At(device->DevInst);
        const std::optional<std::wstring>* value = property == SPDRP_FRIENDLYNAME ? &p->friendlyName
            : property == SPDRP_DEVICEDESC                                        ? &p->description
            : property == SPDRP_MFG                                               ? &p->maker
                                                                                  : nullptr;
        if (!value || !*value) {
            SetLastError(ERROR_INVALID_DATA);
            return FALSE;
        }
        const DWORD bytes = static_cast<DWORD>(((*value)->size() + 1) * sizeof(wchar_t));
        *required = bytes;
        if (size < bytes) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        *type = REG_SZ;
        std::memcpy(buffer, (*value)->c_str(), bytes);
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    HKEY SetupDiOpenDevRegKey(HDEVINFO, SP_DEVINFO_DATA* device, DWORD scope, DWORD, DWORD keyType, REGSAM access) override
    {
        EXPECT_EQ(scope, static_cast<DWORD>(DICS_FLAG_GLOBAL));
        EXPECT_EQ(keyType, static_cast<DWORD>(DIREG_DEV));
        EXPECT_EQ(access & ~KEY_QUERY_VALUE, 0u) << "the device's key is only read";
        ++keysOpen;
        return reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x1000 + device->DevInst));
    }
    LSTATUS RegQueryValueExW(HKEY key, const wchar_t* name, DWORD* type, BYTE* data, DWORD* size) override
    {
        const PortEntry* p = At(static_cast<DEVINST>(reinterpret_cast<ULONG_PTR>(key) - 0x1000));
        if (!p || std::wstring(name) != L"PortName")
            return ERROR_FILE_NOT_FOUND;
        const DWORD bytes = static_cast<DWORD>((p->portName.size() + (p->portNameEndsInNull ? 1 : 0)) * 2);
        if (*size < bytes) {
            *size = bytes;
            return ERROR_MORE_DATA;
        }
        *type = REG_SZ;
        *size = bytes;
        std::memcpy(data, p->portName.c_str(), bytes);
        return ERROR_SUCCESS;
    }
    LSTATUS RegCloseKey(HKEY) override
    {
        --keysOpen;
        return ERROR_SUCCESS;
    }
    CONFIGRET CM_Get_Parent(DEVINST* parent, DEVINST device, ULONG) override
    {
        const auto found = tree.find(device);
        if (found == tree.end() || found->second.parent == 0)
            return CR_NO_SUCH_DEVNODE;
        *parent = found->second.parent;
        return CR_SUCCESS;
    }
    CONFIGRET CM_Get_Device_IDW(DEVINST device, wchar_t* buffer, ULONG length, ULONG) override
    {
        const auto found = tree.find(device);
        if (found == tree.end())
            return CR_NO_SUCH_DEVNODE;
        const std::wstring& id = found->second.instanceId;
        if (length < id.size() + 1)
            return CR_BUFFER_SMALL;
        std::memcpy(buffer, id.c_str(), (id.size() + 1) * sizeof(wchar_t));
        return CR_SUCCESS;
    }
};

// A PC's serial ports as SetupAPI and the configuration manager answer for them.
FakeSetupApi APc()
{
    FakeSetupApi pc;
    pc.tree = {
        {1, {L"HTREE\\ROOT\\0", 0}},
        {2, {L"PCI\\VEN_8086&DEV_A36D&SUBSYS_86941043&REV_10\\3&11583659&0&A0", 1}},
        {3, {L"USB\\ROOT_HUB30\\4&2A3B4C5D&0&0", 2}},
        // FTDI's driver: the port is a node of its own bus below the USB device.
        {10, {L"FTDIBUS\\VID_0403+PID_6001+A10K3XYZA\\0000", 11}},
        {11, {L"USB\\VID_0403&PID_6001\\A10K3XYZ", 3}},
        // usbser on a device with one interface: the port is the USB device itself.
        {20, {L"USB\\VID_2341&PID_0043\\85735313233351F0A1B1", 3}},
        // usbser on one interface of a composite device, behind a hub.
        {30, {L"USB\\VID_2E8A&PID_000A&MI_00\\6&1F3A2B4C&0&0000", 31}},
        {31, {L"USB\\VID_2E8A&PID_000A\\E660583883724A32", 32}},
        {32, {L"USB\\VID_05E3&PID_0610\\5&3B4C5D6E&0&3", 3}},
        // An adapter without a serial number: Windows names it by its socket.
        {40, {L"USB\\VID_067B&PID_2303\\5&2A3B4C5D&0&2", 3}},
        // The motherboard's UART.
        {50, {L"ACPI\\PNP0501\\1", 1}},
        // A virtual port of another class, found by its COM port interface.
        {60, {L"COM0COM\\PORT\\CNCA0", 1}},
        // A driver that set no friendly name.
        {70, {L"FTDIBUS\\VID_0403+PID_6015+DK0AB1CDA\\0000", 71}},
        {71, {L"USB\\VID_0403&PID_6015\\DK0AB1CD", 3}},
        // A node that is its own parent, as a broken tree could answer.
        {80, {L"BTHENUM\\{00001101-0000-1000-8000-00805F9B34FB}_LOCALMFG&0002\\7&1E1A3B2C&0&001122334455_C00000000", 80}},
    };
    pc.ports = {
        {10, L"COM48", L"USB Serial Port (COM48)", L"USB Serial Port", L"FTDI"},
        {20, L"COM5", L"Arduino Uno (COM5)", L"Arduino Uno", L"Arduino LLC (www.arduino.cc)"},
        {30, L"COM7", L"USB Serial Device (COM7)", L"USB Serial Device", L"Microsoft"},
        {40, L"COM3", L"Prolific USB-to-Serial Comm Port (COM3)", L"Prolific USB-to-Serial Comm Port", L"Prolific"},
        {50, L"COM1", L"Communications Port (COM1)", L"Communications Port", L"(Standard port types)"},
        {60, L"COM20", L"com0com - serial port emulator CNCA0 (COM20)", std::nullopt, L"Vyacheslav Frolov", false},
        {70, L"COM12", std::nullopt, L"USB Serial Port", L"FTDI", true, true, false},
        {80, L"COM9", L"Standard Serial over Bluetooth link (COM9)", std::nullopt, L"Microsoft"},
    };
    return pc;
}

TEST(SetupApiPorts, EachPortIsDescribedByTheDeviceWhosePortNameItIs)
{
    struct Case {
        const char* port;
        const char* description;
    };
    const Case cases[] = {
        {"COM48", "FTDI USB Serial Port (COM48) (serial number A10K3XYZ)"},
        {"COM5", "Arduino LLC (www.arduino.cc) Arduino Uno (COM5) (serial number 85735313233351F0A1B1)"},
        {"COM7", "Microsoft USB Serial Device (COM7) (serial number E660583883724A32)"},
        {"COM3", "Prolific USB-to-Serial Comm Port (COM3)"},
        {"COM1", "(Standard port types) Communications Port (COM1)"},
        {"COM20", "Vyacheslav Frolov com0com - serial port emulator CNCA0 (COM20)"},
        {"COM12", "FTDI USB Serial Port (serial number DK0AB1CD)"}, // the description when no friendly name
        {"COM9", "Microsoft Standard Serial over Bluetooth link (COM9)"},
        {"com48", "FTDI USB Serial Port (COM48) (serial number A10K3XYZ)"}, // Windows' names know no case
        {"\\\\.\\COM48", "FTDI USB Serial Port (COM48) (serial number A10K3XYZ)"},
        {"COM4", ""}, // no such device
        {"COM", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        FakeSetupApi pc = APc();
        EXPECT_EQ(DescribedPort(DevicePortIdentity(pc, c.port)), c.description);
        EXPECT_EQ(pc.setsOpen, 0) << "a device set left open";
        EXPECT_EQ(pc.keysOpen, 0) << "a device key left open";
    }
}

TEST(SetupApiPorts, LongNamesAreReadWhole)
{
    // Beyond the first buffer: SetupAPI says how much it needs, and the name is read again.
    FakeSetupApi pc = APc();
    const std::wstring longName = std::wstring(300, L'x') + L" (COM48)";
    pc.ports[0].friendlyName = longName;
    const PortIdentity identity = DevicePortIdentity(pc, "COM48");
    EXPECT_EQ(identity.product, std::string(300, 'x') + " (COM48)");
    EXPECT_EQ(identity.serial, "A10K3XYZ");
}

TEST(SetupApiPorts, NoSetupApiAtAllDescribesNothing)
{
    struct Refusing : FakeSetupApi {
        HDEVINFO SetupDiGetClassDevsW(const GUID*, DWORD) override
        {
            SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
    } refusing;
    refusing.ports = APc().ports;
    EXPECT_EQ(DescribedPort(DevicePortIdentity(refusing, "COM48")), "");
    EXPECT_EQ(refusing.setsOpen, 0);
}

TEST(SetupApiPorts, TheSerialNumberIsInAUsbDevicesOwnInstanceId)
{
    struct Case {
        const wchar_t* instanceId;
        const char* serial;
    };
    const Case cases[] = {
        {L"USB\\VID_0403&PID_6001\\A10K3XYZ", "A10K3XYZ"},
        {L"usb\\vid_0403&pid_6001\\a10k3xyz", "a10k3xyz"},
        {L"USB\\VID_067B&PID_2303\\5&2A3B4C5D&0&2", ""},          // made up by Windows
        {L"USB\\VID_2E8A&PID_000A&MI_00\\6&1F3A2B4C&0&0000", ""}, // an interface, not the device
        {L"FTDIBUS\\VID_0403+PID_6001+A10K3XYZA\\0000", ""},      // not USB's own
        {L"USB\\VID_0403&PID_6001", ""},
        {L"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UsbSerialNumber(c.instanceId), c.serial);
}

// The real SetupAPI, under Wine.
TEST(SetupApiPortsUnderWine, TheLentPtyHasNoDeviceBehindIt)
{
    const PortIdentity identity = DevicePortIdentity(SetupApiCalls::System(), "COM48");
    std::printf("what Wine tells of COM48: \"%s\"\n", DescribedPort(identity).c_str());
    EXPECT_EQ(DescribedPort(identity), "");
}

TEST(SetupApiPortsUnderWine, ADeviceEnteredInThePrefixIsFoundByItsPortName)
{
    // A Ports-class device in the prefix's own device registry, as a driver's setup makes
    // one; removed again at the end.
    const HDEVINFO set = SetupDiCreateDeviceInfoList(&kPortsClass, nullptr);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    ASSERT_TRUE(SetupDiCreateDeviceInfoW(set, L"PORTS", &kPortsClass, nullptr, nullptr, DICD_GENERATE_ID, &device))
        << GetLastError();
    struct Removed {
        HDEVINFO set;
        SP_DEVINFO_DATA* device;
        ~Removed()
        {
            SetupDiRemoveDevice(set, device);
            SetupDiDestroyDeviceInfoList(set);
        }
    } removed{set, &device};
    ASSERT_TRUE(SetupDiRegisterDeviceInfo(set, &device, 0, nullptr, nullptr, nullptr)) << GetLastError();
    const auto setText = [&](DWORD property, const std::wstring& text) {
        return SetupDiSetDeviceRegistryPropertyW(set, &device, property, reinterpret_cast<const BYTE*>(text.c_str()),
                                                 static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    };
    ASSERT_TRUE(setText(SPDRP_FRIENDLYNAME, L"USB Serial Port (COM77)")) << GetLastError();
    ASSERT_TRUE(setText(SPDRP_MFG, L"FTDI")) << GetLastError();
    const HKEY key = SetupDiCreateDevRegKeyW(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, nullptr, nullptr);
    ASSERT_NE(key, reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE)) << GetLastError();
    const std::wstring name = L"COM77";
    RegSetValueExW(key, L"PortName", 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                   static_cast<DWORD>((name.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);

    const std::string description = DescribedPort(DevicePortIdentity(SetupApiCalls::System(), "COM77"));
    std::printf("what Wine tells of a Ports device named COM77: \"%s\"\n", description.c_str());
    // Entered at the root of the tree: no USB device above it, so no serial number.
    EXPECT_EQ(description, "FTDI USB Serial Port (COM77)");
    EXPECT_EQ(DescribedPort(DevicePortIdentity(SetupApiCalls::System(), "COM78")), "");
}

} // namespace
