#include "link/posix/SysfsPortList.h"
#include "link/ComPort.h"
#include "link/PortList.h"
#include "link/posix/PosixDevice.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

constexpr const char* kTtyClass = "/sys/class/tty";

// One line of a sysfs attribute, without its newline; empty when there is none.
std::string Attribute(const fs::path& file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
        line.pop_back();
    return line;
}

} // namespace

std::vector<std::string> ListSerialPorts() { return ListSysfsPorts(kTtyClass); }

std::string PortDescription(const std::string& port) { return DevPortDescription("/dev", kTtyClass, port); }

std::string DevPortDescription(const std::string& dev, const std::string& root, const std::string& port)
{
    if (std::string text = SysfsPortDescription(root, port); !text.empty())
        return text;
    // A udev alias such as /dev/COM48 is described as the device it names; a link is read, not opened.
    std::error_code ec, devError;
    const fs::path target = fs::canonical(DevicePathIn(dev, port), ec);
    if (ec || target.parent_path() != fs::canonical(dev, devError) || devError || target.filename() == port)
        return {};
    return SysfsPortDescription(root, target.filename().string());
}

bool PortPresent(const std::string& port)
{
    // stat, not open: links followed, the device left alone.
    struct stat st {};
    return !port.empty() && stat(TComPort::DevicePath(port).c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

std::vector<std::string> ListSysfsPorts(const std::string& root)
{
    std::vector<std::string> ports;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(root, ec)) {
        // Virtual terminals and ptys have no device behind them.
        if (!fs::exists(entry.path() / "device", ec))
            continue;
        // A serial-core port of type 0 is a slot with no UART in it (the usual ttyS1..31).
        std::ifstream type(entry.path() / "type");
        int kind = -1;
        if (type >> kind && kind == 0)
            continue;
        ports.push_back(entry.path().filename().string());
    }
    std::sort(ports.begin(), ports.end(), NaturalLess);
    return ports;
}

std::string SysfsPortDescription(const std::string& root, const std::string& port)
{
    std::error_code ec;
    if (port.empty() || port.find('/') != std::string::npos)
        return {};
    // The tty hangs below the USB interface (ftdi_sio, cdc-acm); the USB device that names
    // itself is the first directory up the chain with an idVendor.
    fs::path at = fs::canonical(fs::path(root) / port / "device", ec);
    if (ec)
        return {};
    for (; !at.empty() && at != at.root_path(); at = at.parent_path()) {
        if (!fs::exists(at / "idVendor", ec))
            continue;
        return DescribedPort({Attribute(at / "manufacturer"), Attribute(at / "product"), Attribute(at / "serial")});
    }
    return {};
}
