#include "link/PortList.h"
#include "link/posix/SysfsPortList.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

TEST(NaturalLess, ComparesNumbersAsNumbers)
{
    struct Case {
        const char* a;
        const char* b;
        bool less;
    };
    const Case cases[] = {
        {"ttyS2", "ttyS10", true},  {"ttyS10", "ttyS2", false}, {"ttyACM0", "ttyS0", true},
        {"ttyS0", "ttyS0", false},  {"ttyS", "ttyS0", true},    {"ttyUSB1", "ttyUSB01", false},
        {"ttyS9", "ttyUSB0", true}, {"COM48", "ttyS0", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NaturalLess(c.a, c.b), c.less) << c.a << " < " << c.b;
}

// A sysfs tty directory as Linux lays it out, with a kind of entry per line.
TEST(ListSysfsPorts, KeepsRealPortsOnlyWithoutOpeningAny)
{
    const fs::path root = fs::temp_directory_path() / ("envoi-sysfs-" + std::to_string(getpid()));
    fs::remove_all(root);
    const fs::path devices = root / "devices";
    fs::create_directories(devices);
    auto port = [&](const char* name, bool device, int type) {
        fs::create_directories(root / "tty" / name);
        if (device) {
            fs::create_directories(devices / name);
            fs::create_directory_symlink(devices / name, root / "tty" / name / "device");
        }
        if (type >= 0)
            std::ofstream(root / "tty" / name / "type") << type << "\n";
    };
    port("ttyUSB0", true, -1);  // USB adapter
    port("ttyACM0", true, -1);  // CDC-ACM
    port("ttyS0", true, 4);     // 16550A
    port("ttyS1", true, 0);     // an empty 8250 slot
    port("ttyS10", true, 4);
    port("ttyS2", true, 4);
    port("tty0", false, -1);    // virtual console
    port("ptmx", false, -1);

    const std::vector<std::string> expected = {"ttyACM0", "ttyS0", "ttyS2", "ttyS10", "ttyUSB0"};
    EXPECT_EQ(ListSysfsPorts((root / "tty").string()), expected);
    EXPECT_TRUE(ListSysfsPorts((root / "absent").string()).empty());
    fs::remove_all(root);
}

} // namespace
