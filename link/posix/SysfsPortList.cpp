#include "link/posix/SysfsPortList.h"
#include "link/ComPort.h"
#include "link/PortList.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

std::vector<std::string> ListSerialPorts() { return ListSysfsPorts("/sys/class/tty"); }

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
