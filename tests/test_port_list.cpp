#include "link/ComSetup.h"
#include "link/PortList.h"
#include "link/posix/SysfsPortList.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QTextDocument>
#include <QToolTip>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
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
    port("ttyUSB0", true, -1); // USB adapter
    port("ttyACM0", true, -1); // CDC-ACM
    port("ttyS0", true, 4);    // 16550A
    port("ttyS1", true, 0);    // an empty 8250 slot
    port("ttyS10", true, 4);
    port("ttyS2", true, 4);
    port("tty0", false, -1); // virtual console
    port("ptmx", false, -1);

    const std::vector<std::string> expected = {"ttyACM0", "ttyS0", "ttyS2", "ttyS10", "ttyUSB0"};
    EXPECT_EQ(ListSysfsPorts((root / "tty").string()), expected);
    EXPECT_TRUE(ListSysfsPorts((root / "absent").string()).empty());
    fs::remove_all(root);
}

// What Linux shows of a USB adapter, a CDC-ACM device and a UART, in a tree of our own:
// the tty class links to the devices, whose USB device names itself a level or two up.
class FakeSysfs : public ::testing::Test {
protected:
    const fs::path root = fs::temp_directory_path() / ("envoi-sysfs-usb-" + std::to_string(getpid()));
    const fs::path usb = root / "devices/pci0000:00/0000:00:14.0/usb1";
    const fs::path dev = root / "dev";

    void SetUp() override
    {
        fs::remove_all(root);
        // ftdi_sio: the tty below the interface below the device.
        Device(usb / "1-1", {{"manufacturer", "FTDI\n"}, {"product", "FT232R USB UART\n"}, {"serial", "A10K3XYZ\n"}});
        Tty("ttyUSB0", usb / "1-1/1-1:1.0/ttyUSB0");
        // cdc-acm: the tty's device is the interface itself; no serial number told.
        Device(usb / "1-2", {{"manufacturer", "Arduino (www.arduino.cc)"}, {"product", "Uno R3 "}});
        Tty("ttyACM0", usb / "1-2/1-2:1.0");
        // A hub between: the adapter's own device is the nearest one up.
        Device(usb / "1-3", {{"product", "USB2.0 Hub"}});
        Device(usb / "1-3/1-3.1", {{"serial", "FT5XYZ"}});
        Tty("ttyUSB1", usb / "1-3/1-3.1/1-3.1:1.0/ttyUSB1");
        // An on-board UART: nothing USB up the chain.
        fs::create_directories(root / "devices/platform/serial8250/tty/ttyS0");
        Tty("ttyS0", root / "devices/platform/serial8250/tty/ttyS0");
        fs::create_directories(root / "tty/tty0"); // a virtual console: no device at all
        // The /dev the link names ports in: device nodes (files stand in for them) and
        // udev's aliases of them.
        fs::create_directories(dev / "serial/by-id");
        fs::create_directories(root / "elsewhere");
        for (const fs::path& node : {dev / "ttyUSB0", dev / "ttyS0", root / "elsewhere/ttyUSB0"})
            std::ofstream{node};
        fs::create_symlink("ttyUSB0", dev / "COM48");
        fs::create_symlink("../../ttyUSB0", dev / "serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3XYZ-if00-port0");
        fs::create_symlink("COM48", dev / "COM47"); // an alias of an alias
        fs::create_symlink("ttyS0", dev / "COM1");
        fs::create_symlink("ttyUSB9", dev / "COM9"); // its device gone
        fs::create_symlink("../elsewhere/ttyUSB0", dev / "COM2");
    }
    void TearDown() override { fs::remove_all(root); }

    void Device(const fs::path& dir, const std::map<std::string, std::string>& attributes)
    {
        fs::create_directories(dir);
        std::ofstream(dir / "idVendor") << "0403\n";
        for (const auto& [name, value] : attributes)
            std::ofstream(dir / name) << value;
    }
    void Tty(const std::string& name, const fs::path& device)
    {
        fs::create_directories(device);
        fs::create_directories(root / "tty" / name);
        fs::create_directory_symlink(device, root / "tty" / name / "device");
    }
    std::string Describe(const std::string& port) const
    {
        return DevPortDescription(dev.string(), (root / "tty").string(), port);
    }
};

TEST_F(FakeSysfs, AUsbPortIsDescribedByWhatItsDeviceTells)
{
    struct Case {
        std::string port;
        const char* description;
    };
    const Case cases[] = {
        {"ttyUSB0", "FTDI FT232R USB UART (serial number A10K3XYZ)"},
        {"ttyACM0", "Arduino (www.arduino.cc) Uno R3"},
        {"ttyUSB1", "(serial number FT5XYZ)"},
        {"ttyS0", ""},
        {"tty0", ""},
        {"ttyUSB9", ""},        // not there
        {"../tty/ttyUSB0", ""}, // a name, not a path
        {"", ""},
        // Aliases are described as the device they name.
        {"COM48", "FTDI FT232R USB UART (serial number A10K3XYZ)"},
        {(dev / "COM48").string(), "FTDI FT232R USB UART (serial number A10K3XYZ)"},
        {(dev / "serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3XYZ-if00-port0").string(),
         "FTDI FT232R USB UART (serial number A10K3XYZ)"},
        {"COM47", "FTDI FT232R USB UART (serial number A10K3XYZ)"},
        {"COM1", ""}, // a UART tells nothing
        {"COM9", ""}, // its device gone
        {"COM2", ""}, // a link out of /dev names no port
    };
    for (const auto& c : cases)
        EXPECT_EQ(Describe(c.port), c.description) << c.port;
}

TEST(DescribedPort, SaysWhatTheSystemToldInOrder)
{
    struct Case {
        PortIdentity identity;
        const char* description;
    };
    const Case cases[] = {
        {{"FTDI", "FT232R USB UART", "A10K3XYZ"}, "FTDI FT232R USB UART (serial number A10K3XYZ)"},
        {{"FTDI", "USB Serial Port (COM48)", "A10K3XYZ"}, "FTDI USB Serial Port (COM48) (serial number A10K3XYZ)"},
        {{"QEMU", "QEMU USB SERIAL", "1-0000:00:03.0-1"}, "QEMU QEMU USB SERIAL (serial number 1-0000:00:03.0-1)"},
        {{"Prolific Technology Inc.", "USB-Serial Controller", ""}, "Prolific Technology Inc. USB-Serial Controller"},
        {{"", "Communications Port (COM1)", ""}, "Communications Port (COM1)"},
        {{"", "", "FT5XYZ"}, "(serial number FT5XYZ)"},
        {{"FTDI", "", ""}, "FTDI"},
        {{}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DescribedPort(c.identity), c.description);
}

QApplication& Application()
{
    static int argc = 1;
    static char name[] = "test_port_list";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(argc, argv);
    return app;
}

// What Qt's tooltip shows of a tip: shown for real, read off its label as that label
// draws it, rich text or plain.
QString ShownTip(const QString& tip)
{
    if (tip.isEmpty())
        return {};
    QToolTip::showText(QPoint(100, 100), tip);
    QString shown;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* label = qobject_cast<QLabel*>(w);
            label && label->objectName() == "qtooltip_label" && label->isVisible()) {
            const bool rich = label->textFormat() == Qt::RichText ||
                (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
            QTextDocument document;
            document.setHtml(label->text());
            shown = rich ? document.toPlainText() : label->text();
        }
    QToolTip::hideText();
    return shown;
}

TEST_F(FakeSysfs, TheSetupListShowsNamesAndDescribesEachUsbEntry)
{
    Application();
    LinkSettings current;
    current.Port = "ttyUSB0";
    const PortLister ports = [this] { return ListSysfsPorts((root / "tty").string()); };
    const PortDescriber describe = [this](const std::string& port) { return Describe(port); };
    TComSetupFrm dialog(current, ports, nullptr, describe);
    QComboBox* list = dialog.Combo1;

    const std::vector<std::string> names = {"ttyACM0", "ttyS0", "ttyUSB0", "ttyUSB1"};
    ASSERT_EQ(list->count(), static_cast<int>(names.size()));
    for (int i = 0; i < list->count(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(list->itemText(i).toStdString(), names[i]);
        const std::string tip = ShownTip(list->itemData(i, Qt::ToolTipRole).toString()).toStdString();
        EXPECT_EQ(tip, Describe(names[i]));
        EXPECT_EQ(list->itemData(i, Qt::AccessibleDescriptionRole).toString().toStdString(), tip);
    }
    // The closed list describes the port it shows, and follows the operator's choice.
    EXPECT_EQ(list->currentText(), "ttyUSB0");
    EXPECT_EQ(ShownTip(list->toolTip()), "FTDI FT232R USB UART (serial number A10K3XYZ)");
    EXPECT_EQ(list->accessibleDescription(), ShownTip(list->toolTip()));
    list->setCurrentIndex(1);
    EXPECT_EQ(list->toolTip(), "");
    EXPECT_EQ(list->accessibleDescription(), "");
    list->setCurrentIndex(0);
    EXPECT_EQ(ShownTip(list->toolTip()), "Arduino (www.arduino.cc) Uno R3");
    EXPECT_EQ(dialog.ShownSettings().Port, "ttyACM0");
}

// A device tells what it likes: its strings are shown as the text they are, markup and
// all, with what cannot be seen marked as in the error box.
TEST_F(FakeSysfs, ADevicesOwnStringsShowAsTextWithWhatCannotBeSeenMarked)
{
    Application();
    struct Case {
        const char* name;
        std::map<std::string, std::string> attributes;
        QString shown;
    };
    const Case cases[] = {
        {"markup", {{"manufacturer", "<b>FTDI</b>\n"}, {"product", "<i>FT232R</i>"}}, "<b>FTDI</b> <i>FT232R</i>"},
        {"a picture and an entity", {{"product", "<img src=\"x\"> &amp;"}}, "<img src=\"x\"> &amp;"},
        {"bell and escape", {{"manufacturer", "FTDI\a"}, {"product", "\x1b[1mUART"}}, "FTDI[BEL] [ESC][1mUART"},
        {"a break inside and an invisible space", {{"product", "USB\rUART\u200b"}}, "USB[CR]UART[ZWSP]"},
    };
    int n = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string port = "ttyUSB" + std::to_string(n++);
        Device(usb / port, c.attributes);
        Tty(port, usb / port / (port + ":1.0") / port);
        LinkSettings current;
        current.Port = port;
        TComSetupFrm dialog(
            current, [&] { return std::vector<std::string>{port}; }, nullptr,
            [this](const std::string& p) { return Describe(p); });
        QComboBox* list = dialog.Combo1;
        ASSERT_EQ(list->currentIndex(), 0);
        EXPECT_EQ(list->itemData(0, Qt::AccessibleDescriptionRole).toString(), c.shown);
        EXPECT_EQ(ShownTip(list->itemData(0, Qt::ToolTipRole).toString()), c.shown);
        EXPECT_EQ(list->accessibleDescription(), c.shown);
        EXPECT_EQ(ShownTip(list->toolTip()), c.shown);
    }
}

} // namespace
