// The Win32 link on a real serial device under Wine: COM48 is the slave of a pty that
// wine_pty lends the test, and the test reads the master side. Never COM1 here: Wine
// maps it to /dev/ttyS0, the console.
#include "link/ComPort.h"
#include "link/PortList.h"
#include "link/ValueFrame.h"
#include "link/win32/Win32Dcb.h"
#include "link/win32/Win32Device.h"
#include "tests/win32/pty_master.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

const std::string kFrame = ValueFrame(7, 1000); // ":01100000FF070203E8FD" CR LF

class WinePort : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!master.Lent())
            GTEST_SKIP() << "needs a pty lent by wine_pty, under Wine";
    }

    PtyMaster master;
};

std::string WriteError(TComPort& port, const std::string& text)
{
    try {
        port.WriteStr(text);
    } catch (const EComPort& e) {
        return e.what();
    }
    return "";
}

TEST_F(WinePort, TheFrameArrivesUnchangedOnTheOtherSide)
{
    TComPort port;
    port.Open();
    ASSERT_TRUE(port.Connected());
    EXPECT_EQ(port.WriteStr(kFrame), 23);
    EXPECT_EQ(master.Read(23), kFrame);
}

TEST_F(WinePort, CloseAndReopenSendsAgain)
{
    TComPort port;
    port.Open();
    port.WriteStr(ValueFrame(0, 0));
    EXPECT_EQ(master.Read(23), ValueFrame(0, 0));
    port.Close();
    EXPECT_FALSE(port.Connected());
    port.Close();
    port.Open();
    port.Open(); // already open: nothing happens
    ASSERT_TRUE(port.Connected());
    port.WriteStr(kFrame);
    EXPECT_EQ(master.Read(23), kFrame);
}

TEST_F(WinePort, AFrameSentJustBeforeCloseIsNotTakenBack)
{
    TComPort port;
    port.Open();
    port.WriteStr(kFrame);
    port.Close();
    EXPECT_EQ(master.Read(23), kFrame);
}

TEST_F(WinePort, SettingsChangedWhileOpenApplyToTheOpenPort)
{
    TComPort port;
    port.Open();
    LinkSettings s = port.Settings();
    s.BaudRate = 9600;
    s.DataBits = 8;
    s.Parity = TParity::None;
    port.SetSettings(s);
    ASSERT_TRUE(port.Connected());
    port.WriteStr(kFrame);
    EXPECT_EQ(master.Read(23), kFrame);
}

TEST_F(WinePort, ASpeedWineRunsAsAnotherIsRefusedAndTheSpeedsItMakesOpen)
{
    struct Case {
        int speed;
        const char* error; // empty: opens
    };
    // Wine runs the speeds termios has no code for at 38400, and says TRUE.
    const Case cases[] = {{115200, ""},
                          {57600, ""},
                          {14400, "SetCommState function failed (Error: 87)"},
                          {256000, "SetCommState function failed (Error: 87)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        TComPort port;
        LinkSettings s;
        s.BaudRate = c.speed;
        port.SetSettings(s);
        std::string error;
        try {
            port.Open();
        } catch (const EComPort& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(port.Connected(), error.empty());
    }
}

TEST_F(WinePort, AnAbsentPortIsErrorTwoAndLeavesTheLinkClosed)
{
    TComPort port;
    LinkSettings s;
    s.Port = "COM47"; // nothing is mapped there in the test's prefix
    port.SetSettings(s);
    try {
        port.Open();
        FAIL() << "an absent port opened";
    } catch (const EComPort& e) {
        EXPECT_STREQ(e.what(), "Unable to open com port (Error: 2)");
    }
    EXPECT_FALSE(port.Connected());
    EXPECT_EQ(WriteError(port, kFrame), "Port Not Open");
}

TEST_F(WinePort, AnAbsentPortIsNotPresentAndAskingOpensNothing)
{
    // What the setup dialog asks to list a port even when the registry does not report
    // it. Wine keeps its pty links out of the DOS device table that is asked, so only
    // the absent cases can be shown here.
    EXPECT_FALSE(PortPresent("COM47"));
    EXPECT_FALSE(PortPresent(""));
    // Asked without opening: the port still opens for this program alone.
    TComPort port;
    LinkSettings s;
    port.SetSettings(s);
    port.Open();
    EXPECT_TRUE(port.Connected());
}

TEST_F(WinePort, AnEmptyPortNameFailsToOpenWithTheSystemsNumber)
{
    // What the setup dialog leaves when the operator chose no port.
    TComPort port;
    LinkSettings s;
    s.Port = "";
    port.SetSettings(s);
    try {
        port.Open();
        FAIL() << "an empty name opened";
    } catch (const EComPort& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Unable to open com port (Error: ", 0), 0u) << e.what();
        EXPECT_GT(e.Code, 0);
    }
    EXPECT_FALSE(port.Connected());
}

TEST_F(WinePort, AWriteAfterCloseIsPortNotOpen)
{
    TComPort port;
    port.Open();
    port.Close();
    EXPECT_EQ(WriteError(port, kFrame), "Port Not Open");
}

// Real calls, except that the write time-out asked for is recorded and shortened: at
// 100 ms a character, a text longer than the pty's buffer would wait for half an hour.
struct ShortWriteTimeout : Win32Calls {
    COMMTIMEOUTS asked{};
    BOOL SetCommTimeouts(HANDLE h, COMMTIMEOUTS* t) override
    {
        asked = *t;
        COMMTIMEOUTS shorter = *t;
        shorter.WriteTotalTimeoutMultiplier = 0;
        shorter.WriteTotalTimeoutConstant = 300;
        return Win32Calls::SetCommTimeouts(h, &shorter);
    }
};

TEST_F(WinePort, AReaderThatStopsReadingFailsTheWriteAtTheTimeOut)
{
    ShortWriteTimeout calls;
    TComPort port(std::make_unique<Win32Device>(calls));
    port.Open();
    const COMMTIMEOUTS want = LinkTimeouts();
    EXPECT_EQ(calls.asked.WriteTotalTimeoutMultiplier, want.WriteTotalTimeoutMultiplier);
    EXPECT_EQ(calls.asked.WriteTotalTimeoutConstant, want.WriteTotalTimeoutConstant);
    // The master reads nothing; a pty holds some 16 KiB.
    const std::string text(256 * 1024, 'x');
    EXPECT_EQ(WriteError(port, text), "WriteFile function failed (Error: 1121)");
    // Nothing is rolled back: the link stays open.
    EXPECT_TRUE(port.Connected());
}

TEST_F(WinePort, ALineHeldByXoffFailsTheWriteNoSoonerThanItsTimeOut)
{
    using namespace std::chrono;
    TComPort port;
    LinkSettings s;
    s.FlowControl = ApplyFlowGroup({}, TFlowGroup::Software);
    port.SetSettings(s);
    port.Open();
    master.Write("\x13"); // XOFF from the controller
    // The line discipline takes the XOFF within microseconds; leave it ample time.
    Sleep(50);
    const auto start = steady_clock::now();
    EXPECT_EQ(WriteError(port, "ab"), "WriteFile function failed (Error: 1121)");
    // 1000 ms plus 100 ms for each of the two characters.
    EXPECT_GE(steady_clock::now() - start, milliseconds(1200));
    master.Write("\x11"); // XON
    // The text that timed out does not trail in ahead of the next frame.
    port.WriteStr(kFrame);
    EXPECT_EQ(master.Read(23), kFrame);
}

} // namespace
