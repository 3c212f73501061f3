/*
 * Tests the setup dialog in two ways. Some tests only construct it and read its lists. The others
 * run it modally through Execute, where a SetupAnswer made beforehand finds the dialog from a
 * timer, changes lists and clicks a button. The outcome is then read back from the TComPort that
 * was handed in, and the tests that open the link read the bytes at the master side of a PtyPair.
 * The system's ports come from a lister passed as an argument, so the serial ports of the machine
 * play no part.
 */
#include "link/ComSetup.h"
#include "tests/pty_pair.h"
#include "tests/setup_answer.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

#include <cstdio>
#include <termios.h>

namespace {

// Starts from the default settings and applies one change, so that a case states only what differs
// from the start. The parameter is a plain function pointer: only lambdas without captures convert
// to it, so a path known at run time has to be set another way.
LinkSettings With(void (*change)(LinkSettings&))
{
    LinkSettings s;
    change(s);
    return s;
}

// The order is that of the rows: port, baud rate, data bits, stop bits, parity, flow control. The
// labels, the expected values and the choices in the cases below are all matched to the lists by
// this position, so it must not change alone.
std::vector<QComboBox*> Lists(const TComSetupFrm& d)
{
    return {d.Combo1, d.Combo2, d.Combo3, d.Combo4, d.Combo5, d.Combo6};
}

// What each list shows; "" when it has no selection.
std::vector<QString> Shown(const TComSetupFrm& d)
{
    std::vector<QString> shown;
    for (const QComboBox* c : Lists(d))
        shown.push_back(c->currentIndex() < 0 ? QString() : c->currentText());
    return shown;
}

// Already in sorted order, and it includes COM48, the default port, so that default settings find
// their port selected.
const PortLister kPorts = [] { return std::vector<std::string>{"COM48", "ttyS0", "ttyUSB0"}; };

TEST(ComSetupFrm, LooksAsTheOperatorKnowsIt)
{
    TComSetupFrm d(LinkSettings{}, kPorts);
    EXPECT_EQ(d.windowTitle(), "Setup");
    EXPECT_EQ(d.size(), QSize(231, 216));
    // Equal minimum and maximum sizes mean the operator cannot resize the dialog.
    EXPECT_EQ(d.minimumSize(), d.maximumSize());
    EXPECT_EQ(d.GroupBox1->title(), " Settings ");
    const char* labels[] = {"Port", "Baud rate", "Data bits", "Stop bits", "Parity", "Flow control"};
    const auto lists = Lists(d);
    for (int i = 0; i < 6; ++i) {
        EXPECT_FALSE(lists[i]->isEditable()) << i;
        // Each row's label names its list, left of it.
        QLabel* label = nullptr;
        // The label is looked up through its buddy link, which also ties the two together for
        // keyboard and screen reader, so a label placed beside the list but not linked to it fails
        // here.
        for (QLabel* l : d.GroupBox1->findChildren<QLabel*>())
            if (l->buddy() == lists[i])
                label = l;
        ASSERT_NE(label, nullptr) << i;
        EXPECT_EQ(label->text(), labels[i]);
        EXPECT_LT(label->geometry().right(), lists[i]->geometry().left());
    }
    // Joining the entries lets one comparison check their number, order and spelling.
    auto items = [](QComboBox* c) {
        QStringList all;
        for (int i = 0; i < c->count(); ++i)
            all << c->itemText(i);
        return all.join(",");
    };
    EXPECT_EQ(items(d.Combo1), "COM48,ttyS0,ttyUSB0");
    // Custom stands at index 0 and 110 at index 1; the cancel test below selects by that index.
    EXPECT_EQ(items(d.Combo2), "Custom,110,300,600,1200,2400,4800,9600,14400,19200,38400,56000,57600,115200,128000,256000");
    EXPECT_EQ(items(d.Combo3), "5,6,7,8");
    EXPECT_EQ(items(d.Combo4), "1,1.5,2");
    EXPECT_EQ(items(d.Combo5), "None,Odd,Even,Mark,Space");
    EXPECT_EQ(items(d.Combo6), "Hardware,Software,None,Custom");
    EXPECT_EQ(d.Button1->text(), "OK");
    EXPECT_TRUE(d.Button1->isDefault());
    EXPECT_EQ(d.Button2->text(), "Cancel");
}

// Shown from the window, the dialog is drawn in the window's font, which a separate window
// would not take by itself.
TEST(ComSetupFrm, IsDrawnInItsOwnersFont)
{
    QWidget owner;
    QFont font = owner.font();
    font.setFamily("Liberation Serif");
    font.setPixelSize(17);
    owner.setFont(font);
    // If the owner's font equalled the application's, the checks below would pass even for a
    // dialog that ignored its owner.
    ASSERT_NE(QApplication::font(), font);
    TComSetupFrm d(LinkSettings{}, kPorts, &owner);
    EXPECT_EQ(d.font(), font);
    EXPECT_EQ(d.Combo2->font(), font);
    EXPECT_EQ(d.Button1->font(), font);
    for (const QLabel* label : d.GroupBox1->findChildren<QLabel*>())
        EXPECT_EQ(label->font(), font) << label->text().toStdString();
}

// The dialog is built but not shown, so this covers only the way from settings to lists. A value
// that no entry stands for must leave its list without a selection, not on a neighbouring entry.
TEST(ComSetupFrm, EachListShowsTheLinksCurrentValue)
{
    struct Case {
        const char* name;
        LinkSettings settings;
        std::vector<QString> shown;
    };
    const Case cases[] = {
        {"start settings", LinkSettings{}, {"COM48", "115200", "7", "1", "Even", "None"}},
        {"a port the system lacks", With([](LinkSettings& s) { s.Port = "COM3"; }), {"", "115200", "7", "1", "Even", "None"}},
        {"Custom speed, 8N2", With([](LinkSettings& s) {
             // kBaudRateCustom has an entry of its own and shows as Custom, while a real speed
             // missing from the list, such as 230400 in the next case, shows as no selection at
             // all.
             s.BaudRate = kBaudRateCustom, s.DataBits = 8, s.Parity = TParity::None, s.StopBits = TStopBits::Two;
         }),
         {"COM48", "Custom", "8", "2", "None", "None"}},
        {"a speed not in the list", With([](LinkSettings& s) { s.BaudRate = 230400; }), {"COM48", "", "7", "1", "Even", "None"}},
        {"5 data bits, 1.5 stop, mark", With([](LinkSettings& s) {
             s.Port = "ttyUSB0", s.DataBits = 5, s.StopBits = TStopBits::OnePointFive, s.Parity = TParity::Mark;
         }),
         {"ttyUSB0", "115200", "5", "1.5", "Mark", "None"}},
        {"odd, hardware", With([](LinkSettings& s) {
             s.Parity = TParity::Odd, s.FlowControl = ApplyFlowGroup(s.FlowControl, TFlowGroup::Hardware);
         }),
         {"COM48", "115200", "7", "1", "Odd", "Hardware"}},
        {"space, software", With([](LinkSettings& s) {
             s.Parity = TParity::Space, s.FlowControl = ApplyFlowGroup(s.FlowControl, TFlowGroup::Software);
         }),
         {"COM48", "115200", "7", "1", "Space", "Software"}},
        {"CTS output flow alone is custom", With([](LinkSettings& s) { s.FlowControl.OutCTSFlow = true; }),
         {"COM48", "115200", "7", "1", "Even", "Custom"}},
        {"DTR and DSR take no part in the group", With([](LinkSettings& s) {
             // Both fields differ from the defaults, yet the list still says None: the group is
             // judged by RTS, CTS and XON/XOFF alone.
             s.FlowControl.ControlDTR = TDTRFlowControl::Enable, s.FlowControl.OutDSRFlow = true;
         }),
         {"COM48", "115200", "7", "1", "Even", "None"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TComSetupFrm d(c.settings, kPorts);
        EXPECT_EQ(Shown(d), c.shown);
    }
}

// Each case goes the whole way round: settings into the lists, the operator's choices, OK, and
// settings out again. Lists left alone matter as much as changed ones, since OK must not replace a
// value that its list cannot show.
TEST(ComSetupFrm, OkAppliesTheShownValuesAsOneGroup)
{
    struct Case {
        const char* name;
        LinkSettings before;
        std::vector<QString> choose; // "" leaves that list as it is; "-" clears its selection
        LinkSettings after;
    };
    const Case cases[] = {
        {"nothing changed", LinkSettings{}, {"", "", "", "", "", ""}, LinkSettings{}},
        {"every list changed", LinkSettings{}, {"ttyUSB0", "9600", "8", "2", "Odd", "Software"}, With([](LinkSettings& s) {
             s.Port = "ttyUSB0", s.BaudRate = 9600, s.DataBits = 8, s.StopBits = TStopBits::Two, s.Parity = TParity::Odd;
             s.FlowControl.XonXoffIn = s.FlowControl.XonXoffOut = true;
         })},
        {"Custom speed", LinkSettings{}, {"", "Custom", "", "", "", ""}, With([](LinkSettings& s) { s.BaudRate = kBaudRateCustom; })},
        {"Hardware: RTS handshake and CTS flow, DTR inactive", LinkSettings{}, {"", "", "", "", "", "Hardware"},
         With([](LinkSettings& s) {
             s.FlowControl.ControlRTS = TRTSFlowControl::Handshake, s.FlowControl.OutCTSFlow = true;
         })},
        {"None clears software flow", With([](LinkSettings& s) { s.FlowControl.XonXoffIn = s.FlowControl.XonXoffOut = true; }),
         {"", "", "", "", "", "None"}, LinkSettings{}},
        {"Custom keeps a mixed combination", With([](LinkSettings& s) {
             // No named group has CTS output flow together with XON/XOFF on input only. Custom
             // therefore has to mean "leave the flags as they are", or pressing OK would lose the
             // mixture.
             s.FlowControl.OutCTSFlow = true, s.FlowControl.XonXoffIn = true;
         }),
         {"", "", "", "", "", "Custom"}, With([](LinkSettings& s) {
             s.FlowControl.OutCTSFlow = true, s.FlowControl.XonXoffIn = true;
         })},
        {"Custom keeps hardware flow", With([](LinkSettings& s) {
             // Here the list starts on Hardware and is moved to Custom. The choice changes but the
             // flags must not.
             s.FlowControl.ControlRTS = TRTSFlowControl::Handshake, s.FlowControl.OutCTSFlow = true;
         }),
         {"", "", "", "", "", "Custom"}, With([](LinkSettings& s) {
             s.FlowControl.ControlRTS = TRTSFlowControl::Handshake, s.FlowControl.OutCTSFlow = true;
         })},
        {"a speed not in the list stays", With([](LinkSettings& s) { s.BaudRate = 230400; }), {"", "", "", "", "", ""},
         With([](LinkSettings& s) { s.BaudRate = 230400; })},
        {"no port selected keeps the current port", LinkSettings{}, {"-", "", "", "", "", ""}, LinkSettings{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The port is not opened in this test, so its names need not exist on the machine.
        TComPort port;
        port.SetSettings(c.before);
        // Must exist before Execute is called, because Execute returns only once the dialog has
        // closed; the timer inside fires from the dialog's own event loop. An answer that closed
        // nothing would leave the test hanging.
        SetupAnswer answer([&](TComSetupFrm& d) {
            const auto lists = Lists(d);
            for (int i = 0; i < 6; ++i) {
                // findText gives -1 for a text that is not in the list, so a misspelt choice
                // clears the selection just as "-" does, and shows up only as a wrong result after
                // OK.
                if (c.choose[i] == "-")
                    lists[i]->setCurrentIndex(-1);
                else if (!c.choose[i].isEmpty())
                    lists[i]->setCurrentIndex(lists[i]->findText(c.choose[i]));
            }
            d.Button1->click();
        });
        EXPECT_TRUE(TComSetupFrm::Execute(port, nullptr, kPorts));
        EXPECT_EQ(answer.shown, 1);
        EXPECT_TRUE(port.Settings() == c.after);
    }
}

TEST(ComSetupFrm, CancelEscapeAndTheCloseBoxChangeNothingAndTheLinkOpensWithThem)
{
    struct Case {
        const char* name;
        void (*close)(TComSetupFrm&);
    };
    const Case cases[] = {
        {"Cancel", [](TComSetupFrm& d) { d.Button2->click(); }},
        {"Escape", [](TComSetupFrm& d) {
             // Sent straight to the dialog, so the test does not depend on the window having
             // keyboard focus.
             QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QApplication::sendEvent(&d, &press);
         }},
        {"close box", [](TComSetupFrm& d) { d.close(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PtyPair pty;
        TComPort port;
        LinkSettings before;
        before.Port = pty.slavePath;
        // Not the default speed, so that neither a reset to the defaults nor a leaked choice can
        // pass for the old value.
        before.BaudRate = 57600;
        port.SetSettings(before);
        SetupAnswer answer([&](TComSetupFrm& d) {
            // Index 1 is 110 baud, and index 0 of the parity list is None. Both differ from the
            // port's settings, so a change applied in spite of the cancel would be seen.
            d.Combo2->setCurrentIndex(1); // the operator changed a list, then thought better of it
            d.Combo5->setCurrentIndex(0);
            c.close(d);
        });
        EXPECT_FALSE(TComSetupFrm::Execute(port, nullptr, kPorts));
        EXPECT_EQ(answer.shown, 1);
        EXPECT_TRUE(port.Settings() == before);
        // Opening now shows that the port and speed kept after a cancel still work, not merely
        // that they compare equal.
        port.Open();
        port.WriteStr("ok");
        EXPECT_EQ(pty.Read(2), "ok");
        // The two sides of a pseudo-terminal share one set of line settings, so the master can
        // read the speed that was set through the slave.
        termios seen{};
        ASSERT_EQ(tcgetattr(pty.master, &seen), 0);
        EXPECT_EQ(cfgetospeed(&seen), B57600);
    }
}

TEST(ComSetupFrm, ThePortInUseIsListedWhenTheSystemHasItEvenIfItDoesNotReportIt)
{
    // A udev alias such as /dev/COM48, or a pseudo-terminal, is no sysfs serial port.
    PtyPair pty;
    // An existing but ordinary file, to tell "the path exists" apart from "the path is a character
    // device".
    const std::string file = testing::TempDir() + "envoi-not-a-device";
    FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    struct Case {
        const char* name;
        std::string port;
        QString items;
        int selected;
    };
    // The pseudo-terminal's path starts with a slash, which sorts before the C of COM48, so it
    // lands at index 0 and moves the others down by one. A selected value of -1 means that the
    // port is not offered.
    const Case cases[] = {
        {"a character device, in its sorted place", pty.slavePath,
         QString::fromStdString(pty.slavePath) + ",COM48,ttyS0,ttyUSB0", 0},
        {"already listed: once", "ttyS0", "COM48,ttyS0,ttyUSB0", 1},
        {"a file is no port", file, "COM48,ttyS0,ttyUSB0", -1},
        {"an absent device", "/dev/envoi-absent-port", "COM48,ttyS0,ttyUSB0", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LinkSettings s;
        s.Port = c.port;
        TComSetupFrm d(s, kPorts);
        QStringList items;
        for (int i = 0; i < d.Combo1->count(); ++i)
            items << d.Combo1->itemText(i);
        EXPECT_EQ(items.join(","), c.items);
        EXPECT_EQ(d.Combo1->currentIndex(), c.selected);
        EXPECT_EQ(d.ShownSettings().Port, c.port); // OK keeps it, listed or not
    }
    std::remove(file.c_str());
}

TEST(ComSetupFrm, OkWithNoPortSelectedOpensTheCurrentPortAndReportsItsRealFault)
{
    TComPort port;
    LinkSettings s;
    s.Port = "/dev/envoi-absent-port";
    port.SetSettings(s);
    SetupAnswer answer([](TComSetupFrm& d) { d.Button1->click(); });
    ASSERT_TRUE(TComSetupFrm::Execute(port, nullptr, kPorts));
    EXPECT_EQ(port.Settings().Port, s.Port);
    try {
        port.Open();
        // Without this line an Open that raised nothing would let the test pass.
        ADD_FAILURE() << "an absent port opened";
    } catch (const EComPort& e) {
        // Error 2 is ENOENT, so the absent path itself was tried. Had OK stored the empty
        // selection as the port name, the directory /dev/ would have been opened and the number
        // would be 21.
        EXPECT_STREQ(e.what(), "Unable to open com port (Error: 2)");
    }
}

TEST(ComSetupFrm, APortChosenWhereTheStartPortIsMissingIsWhereTheLinkOpens)
{
    PtyPair other, chosen;
    // Captures the pairs by reference, so the lister may be called only while both are alive.
    const PortLister ports = [&] { return std::vector<std::string>{other.slavePath, chosen.slavePath}; };
    TComPort port;
    LinkSettings missing;
    missing.Port = "/dev/envoi-absent-port"; // as COM48 on a machine without it
    port.SetSettings(missing);
    SetupAnswer answer([&](TComSetupFrm& d) {
        EXPECT_EQ(d.Combo1->currentIndex(), -1);
        d.Combo1->setCurrentIndex(d.Combo1->findText(QString::fromStdString(chosen.slavePath)));
        d.Button1->click();
    });
    ASSERT_TRUE(TComSetupFrm::Execute(port, nullptr, ports));
    port.Open();
    port.WriteStr(":01100000FF00020000EF\r\n");
    EXPECT_EQ(chosen.Read(23), ":01100000FF00020000EF\r\n");
    // Silence is expected, and Read then waits its full time, hence 50 ms in place of the default
    // two seconds.
    EXPECT_EQ(other.Read(1, std::chrono::milliseconds(50)), "");
}

TEST(ComSetupFrm, OkOnAnOpenLinkReconfiguresItAndANewPortReopens)
{
    PtyPair first, second;
    TComPort port;
    LinkSettings s;
    s.Port = first.slavePath;
    port.SetSettings(s);
    port.Open();
    const PortLister ports = [&] { return std::vector<std::string>{first.slavePath, second.slavePath}; };
    SetupAnswer answer([&](TComSetupFrm& d) {
        // The index counts on the second pair's path standing after the first one's in the list.
        d.Combo1->setCurrentIndex(1);
        d.Combo2->setCurrentIndex(d.Combo2->findText("9600"));
        d.Button1->click();
    });
    // The link is open during the dialog, so OK has to move it to the other device and speed at
    // once. The checks below do not call Open again.
    ASSERT_TRUE(TComSetupFrm::Execute(port, nullptr, ports));
    EXPECT_TRUE(port.Connected());
    port.WriteStr("x");
    EXPECT_EQ(second.Read(1), "x");
    termios seen{};
    ASSERT_EQ(tcgetattr(second.master, &seen), 0);
    EXPECT_EQ(cfgetospeed(&seen), B9600);
}

} // namespace
