#include "link/posix/PosixTermios.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/ioctl.h>

namespace {

LinkSettings With(void (*change)(LinkSettings&))
{
    LinkSettings s;
    change(s);
    return s;
}

// Flags another program may have left on the port.
constexpr unsigned kLeftoverC = CS8 | PARODD | CMSPAR | CSTOPB | CRTSCTS | HUPCL | B9600;
constexpr unsigned kLeftoverI = IXON | IXOFF | IXANY | ICRNL | INPCK | ISTRIP | PARMRK;

struct TermiosCase {
    const char* name;
    LinkSettings settings;
    unsigned leftoverC, leftoverI;
    unsigned wantC, unwantedC; // c_cflag bits that must be set, and must be clear
    unsigned wantI, unwantedI;
    int speed;                 // c_ospeed
    unsigned speedBits;        // the CBAUD field
};

const TermiosCase kCases[] = {
    {"start settings 7E1 none 115200 over 8O2 with every flow flag", LinkSettings{}, kLeftoverC, kLeftoverI,
     CS7 | PARENB | CREAD | CLOCAL, PARODD | CMSPAR | CSTOPB | CRTSCTS, 0, kLeftoverI, 115200, B115200},
    {"5 data bits", With([](LinkSettings& s) { s.DataBits = 5; }), kLeftoverC, 0, 0, 0, 0, 0, 115200, B115200},
    {"6 data bits", With([](LinkSettings& s) { s.DataBits = 6; }), kLeftoverC, 0, 0, 0, 0, 0, 115200, B115200},
    {"8 data bits from CS5", With([](LinkSettings& s) { s.DataBits = 8; }), CS5, 0, 0, 0, 0, 0, 115200, B115200},
    {"no parity", With([](LinkSettings& s) { s.Parity = TParity::None; }), PARENB | PARODD | CMSPAR, 0, 0,
     PARENB | PARODD | CMSPAR, 0, 0, 115200, B115200},
    {"odd parity drops CMSPAR", With([](LinkSettings& s) { s.Parity = TParity::Odd; }), CMSPAR, 0,
     PARENB | PARODD, CMSPAR, 0, 0, 115200, B115200},
    {"even parity drops CMSPAR and PARODD", LinkSettings{}, PARENB | PARODD | CMSPAR, 0, PARENB, PARODD | CMSPAR,
     0, 0, 115200, B115200},
    {"mark parity", With([](LinkSettings& s) { s.Parity = TParity::Mark; }), 0, 0, PARENB | CMSPAR | PARODD, 0,
     0, 0, 115200, B115200},
    {"space parity drops PARODD", With([](LinkSettings& s) { s.Parity = TParity::Space; }), PARODD, 0,
     PARENB | CMSPAR, PARODD, 0, 0, 115200, B115200},
    {"one stop bit drops CSTOPB", LinkSettings{}, CSTOPB, 0, 0, CSTOPB, 0, 0, 115200, B115200},
    {"two stop bits", With([](LinkSettings& s) { s.StopBits = TStopBits::Two; }), 0, 0, CSTOPB, 0, 0, 0, 115200,
     B115200},
    {"hardware flow over software", With([](LinkSettings& s) { s.FlowControl = ApplyFlowGroup({}, TFlowGroup::Hardware); }),
     0, IXON | IXOFF, CRTSCTS, 0, 0, IXON | IXOFF, 115200, B115200},
    {"software flow over hardware", With([](LinkSettings& s) { s.FlowControl = ApplyFlowGroup({}, TFlowGroup::Software); }),
     CRTSCTS, 0, 0, CRTSCTS, IXON | IXOFF, 0, 115200, B115200},
    {"no flow over both", LinkSettings{}, CRTSCTS, IXON | IXOFF, 0, CRTSCTS, 0, IXON | IXOFF, 115200, B115200},
    {"custom: CTS output flow alone", With([](LinkSettings& s) { s.FlowControl.OutCTSFlow = true; }), 0, 0,
     CRTSCTS, 0, 0, IXON | IXOFF, 115200, B115200},
    {"custom: XOFF on input only", With([](LinkSettings& s) { s.FlowControl.XonXoffIn = true; }), 0, IXON, 0,
     CRTSCTS, IXOFF, IXON, 115200, B115200},
    {"Custom speed is 9600", With([](LinkSettings& s) { s.BaudRate = kBaudRateCustom; }), B115200, 0, 0, 0, 0, 0,
     9600, B9600},
    {"110 baud", With([](LinkSettings& s) { s.BaudRate = 110; }), 0, 0, 0, 0, 0, 0, 110, B110},
    {"14400 has no B constant", With([](LinkSettings& s) { s.BaudRate = 14400; }), B115200, 0, 0, 0, 0, 0, 14400,
     BOTHER},
    {"256000 has no B constant", With([](LinkSettings& s) { s.BaudRate = 256000; }), 0, 0, 0, 0, 0, 0, 256000,
     BOTHER},
    {"a leftover input speed goes", LinkSettings{}, B9600 | (B300 << IBSHIFT), 0, 0, CIBAUD, 0, 0, 115200, B115200},
};

TEST(LineTermios, EveryChoiceOverWhatAnotherProgramLeft)
{
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        termios2 previous{};
        previous.c_cflag = c.leftoverC;
        previous.c_iflag = c.leftoverI;
        previous.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
        previous.c_oflag = OPOST | ONLCR;
        const TermiosResult r = LineTermios(c.settings, previous);
        ASSERT_EQ(r.error, 0);
        const termios2& t = r.tio;
        EXPECT_EQ(t.c_cflag & c.wantC, c.wantC);
        EXPECT_EQ(t.c_cflag & c.unwantedC, 0u);
        const unsigned sizes[] = {CS5, CS6, CS7, CS8};
        EXPECT_EQ(t.c_cflag & CSIZE, sizes[c.settings.DataBits - 5]);
        EXPECT_EQ(t.c_iflag & c.wantI, c.wantI);
        EXPECT_EQ(t.c_iflag & c.unwantedI, 0u);
        EXPECT_EQ(t.c_cflag & CBAUD, c.speedBits);
        EXPECT_EQ(t.c_cflag & CIBAUD, 0u);
        EXPECT_EQ(t.c_ospeed, static_cast<speed_t>(c.speed));
        EXPECT_EQ(t.c_ispeed, static_cast<speed_t>(c.speed));
        // Always raw, never waiting for carrier, receiver on, parity not checked.
        EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), static_cast<unsigned>(CREAD | CLOCAL));
        EXPECT_EQ(t.c_iflag & (ICRNL | INPCK | ISTRIP | PARMRK | IXANY), 0u);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        EXPECT_EQ(t.c_cc[VMIN], 0);
        EXPECT_EQ(t.c_cc[VTIME], 0);
        EXPECT_EQ(t.c_cc[VSTART], 17);
        EXPECT_EQ(t.c_cc[VSTOP], 19);
    }
}

TEST(LineTermios, RefusesWhatALinuxLineCannotDo)
{
    const LinkSettings refused[] = {
        With([](LinkSettings& s) { s.StopBits = TStopBits::OnePointFive; }),
        With([](LinkSettings& s) { s.DataBits = 4; }),
        With([](LinkSettings& s) { s.DataBits = 9; }),
        With([](LinkSettings& s) { s.BaudRate = -1; }),
    };
    for (const auto& s : refused)
        EXPECT_EQ(LineTermios(s, termios2{}).error, EINVAL);
}

TEST(ModemLines, DtrStaysLowAndRtsFollowsTheFlowGroup)
{
    struct Case {
        const char* name;
        TFlowControl flow;
        int raise, lower;
    };
    const Case cases[] = {
        {"none", {}, 0, TIOCM_DTR | TIOCM_RTS},
        {"software", ApplyFlowGroup({}, TFlowGroup::Software), 0, TIOCM_DTR | TIOCM_RTS},
        {"hardware: RTS handshake, DTR still low", ApplyFlowGroup({}, TFlowGroup::Hardware), TIOCM_RTS, TIOCM_DTR},
        {"DTR enabled", [] { TFlowControl f; f.ControlDTR = TDTRFlowControl::Enable; return f; }(), TIOCM_DTR, TIOCM_RTS},
        {"RTS toggle is low when idle", [] { TFlowControl f; f.ControlRTS = TRTSFlowControl::Toggle; return f; }(), 0,
         TIOCM_DTR | TIOCM_RTS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ModemLineChange m = ModemLines(c.flow);
        EXPECT_EQ(m.raise, c.raise);
        EXPECT_EQ(m.lower, c.lower);
    }
}

} // namespace
