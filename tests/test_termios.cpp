/*
 * Checks how a set of link settings becomes a Linux serial line, working on plain values so that
 * no port has to be opened. Settings and a previous termios go into LineTermios, whose result must
 * carry the requested line and drop what the previous state left behind. That result then serves
 * as the request LineCheck compares with altered copies of itself, which play the part of a driver
 * that kept something else. The remaining tests cover the DTR and RTS changes, telling
 * pseudo-terminals by device number, and finding a device in the text of the kernel's lock table.
 */
#include "link/posix/DeviceLocks.h"
#include "link/posix/PosixTermios.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>

namespace {

// Starts from the default settings and lets the callback change them, so a case spells out just
// its difference from the defaults. The parameter is a plain function pointer, which means the
// lambdas passed in cannot capture anything.
LinkSettings With(void (*change)(LinkSettings&))
{
    LinkSettings s;
    change(s);
    return s;
}

// Flags another program may have left on the port.
constexpr unsigned kLeftoverC = CS8 | PARODD | CMSPAR | CSTOPB | CRTSCTS | HUPCL | B9600;
// The first case passes this whole mask as unwantedI too, so each of these flags has to be gone
// from the result.
constexpr unsigned kLeftoverI = IXON | IXOFF | IXANY | ICRNL | INPCK | ISTRIP | PARMRK;

// One conversion: the leftover flags seed the previous termios, the rest says what must come out.
// A want or unwanted mask of 0 demands nothing, because masking with 0 gives 0 on both sides of
// the comparison.
struct TermiosCase {
    const char* name;
    LinkSettings settings;
    unsigned leftoverC, leftoverI;
    unsigned wantC, unwantedC; // c_cflag bits that must be set, and must be clear
    unsigned wantI, unwantedI;
    // Expected in c_ispeed as well, since both directions run at one rate.
    int speed;                 // c_ospeed
    // Holds BOTHER for a rate without a B constant, such as 14400; the rate is then carried by the
    // number in c_ospeed alone.
    unsigned speedBits;        // the CBAUD field
};

// Leftovers are chosen to clash with the setting under test. CSIZE, for example, is a field and
// not a set of independent flags: CS6 merely ORed over a leftover CS8 would still read as CS8, so
// the 6 data bits case passes only if the old size is cleared first.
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

// Runs each case over a previous state that looks like an interactive terminal, then checks the
// case's own masks followed by the properties every result must share, whatever the settings.
TEST(LineTermios, EveryChoiceOverWhatAnotherProgramLeft)
{
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // Zeroed, control characters included, so the start and stop characters expected below
        // cannot have been carried over from here.
        KernelTermios previous{};
        previous.c_cflag = c.leftoverC;
        previous.c_iflag = c.leftoverI;
        // Line editing, echo and signal characters, together with the output translation set next,
        // would alter or hold back serial data if they survived.
        previous.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
        previous.c_oflag = OPOST | ONLCR;
        const TermiosResult r = LineTermios(c.settings, previous);
        // The termios is worth reading only when there is no error, so a failure here ends the
        // test, later cases included.
        ASSERT_EQ(r.error, 0);
        const KernelTermios& t = r.tio;
        EXPECT_EQ(t.c_cflag & c.wantC, c.wantC);
        EXPECT_EQ(t.c_cflag & c.unwantedC, 0u);
        const unsigned sizes[] = {CS5, CS6, CS7, CS8};
        // Data bits 5 to 8 map to indexes 0 to 3, so 7 picks sizes[2], CS7. A case outside that
        // range would read past the array.
        EXPECT_EQ(t.c_cflag & CSIZE, sizes[c.settings.DataBits - 5]);
        EXPECT_EQ(t.c_iflag & c.wantI, c.wantI);
        EXPECT_EQ(t.c_iflag & c.unwantedI, 0u);
        EXPECT_EQ(t.c_cflag & CBAUD, c.speedBits);
        // An empty input speed field tells Linux to receive at the output speed.
        EXPECT_EQ(t.c_cflag & CIBAUD, 0u);
        EXPECT_EQ(t.c_ospeed, static_cast<speed_t>(c.speed));
        EXPECT_EQ(t.c_ispeed, static_cast<speed_t>(c.speed));
        // Always raw, never waiting for carrier, receiver on, parity not checked.
        EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), static_cast<unsigned>(CREAD | CLOCAL));
        EXPECT_EQ(t.c_iflag & (ICRNL | INPCK | ISTRIP | PARMRK | IXANY), 0u);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        // With VMIN and VTIME both 0, a read returns at once with whatever has arrived, possibly
        // nothing.
        EXPECT_EQ(t.c_cc[VMIN], 0);
        EXPECT_EQ(t.c_cc[VTIME], 0);
        // 17 and 19 are the ASCII codes DC1 and DC3, the usual XON and XOFF characters.
        EXPECT_EQ(t.c_cc[VSTART], 17);
        EXPECT_EQ(t.c_cc[VSTOP], 19);
    }
}

TEST(LineTermios, RefusesWhatALinuxLineCannotDo)
{
    // Each entry spoils one field and leaves the rest at defaults that the cases above show to be
    // accepted, so EINVAL must come from that field.
    const LinkSettings refused[] = {
        With([](LinkSettings& s) { s.StopBits = TStopBits::OnePointFive; }),
        With([](LinkSettings& s) { s.DataBits = 4; }),
        With([](LinkSettings& s) { s.DataBits = 9; }),
        With([](LinkSettings& s) { s.BaudRate = -1; }),
    };
    for (const auto& s : refused)
        EXPECT_EQ(LineTermios(s, KernelTermios{}).error, EINVAL);
}

TEST(ModemLines, DtrStaysLowAndRtsFollowsTheFlowGroup)
{
    struct Case {
        const char* name;
        TFlowControl flow;
        // TIOCM_ bit masks. In each case the two together cover DTR and RTS without overlapping: a
        // line that is not raised must be lowered explicitly, not left as it was found.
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

// Each case copies the request, alters the copy as a driver might, and expects 0 where the
// difference is harmless and EINVAL where the line would not be the one asked for.
TEST(LineCheck, WhatTheDriverKeptMustBeWhatWasAsked)
{
    // What envoi asks with the start settings, and what a driver may report back instead.
    const KernelTermios asked = LineTermios(LinkSettings{}, KernelTermios{}).tio;
    struct Case {
        const char* name;
        // Turns a copy of the request into what the driver reports back.
        void (*kept)(KernelTermios&);
        bool pseudoTerminal;
        int error;
    };
    // Speed has to be judged from the code and the number together. BOTHER with c_ospeed still
    // 115200 equals B115200 and passes, while B9600 fails although c_ospeed still says 115200.
    const Case cases[] = {
        {"all as asked", [](KernelTermios&) {}, false, 0},
        {"a named speed reported through BOTHER", [](KernelTermios& t) { t.c_cflag = (t.c_cflag & ~CBAUD) | BOTHER; },
         false, 0},
        {"flags outside the line's differ",
         [](KernelTermios& t) {
             t.c_cflag &= ~HUPCL;
             // LineTermios leaves ICRNL clear, yet finding it set is accepted: the comparison is
             // limited to framing, flow control and speed.
             t.c_iflag |= ICRNL;
         },
         false, 0},
        // ftdi_sio with 6 data bits, 8250 refusing nothing: the old size comes back.
        {"the old data bits kept", [](KernelTermios& t) { t.c_cflag = (t.c_cflag & ~CSIZE) | CS8; }, false, EINVAL},
        {"parity dropped", [](KernelTermios& t) { t.c_cflag &= ~PARENB; }, false, EINVAL},
        {"odd instead of even", [](KernelTermios& t) { t.c_cflag |= PARODD; }, false, EINVAL},
        {"stick parity added", [](KernelTermios& t) { t.c_cflag |= CMSPAR; }, false, EINVAL},
        {"two stop bits instead of one", [](KernelTermios& t) { t.c_cflag |= CSTOPB; }, false, EINVAL},
        {"RTS/CTS handshake kept on", [](KernelTermios& t) { t.c_cflag |= CRTSCTS; }, false, EINVAL},
        {"XON/XOFF on output kept on", [](KernelTermios& t) { t.c_iflag |= IXON; }, false, EINVAL},
        {"XON/XOFF on input kept on", [](KernelTermios& t) { t.c_iflag |= IXOFF; }, false, EINVAL},
        // A 16550A on a 1.8432 MHz clock cannot go above 115200: Linux keeps another speed.
        {"another speed by its code", [](KernelTermios& t) { t.c_cflag = (t.c_cflag & ~CBAUD) | B9600; }, false, EINVAL},
        {"another speed through BOTHER",
         [](KernelTermios& t) {
             t.c_cflag = (t.c_cflag & ~CBAUD) | BOTHER;
             // Under BOTHER the rate is this number; without changing it, the case would be the
             // accepted one above.
             t.c_ospeed = 128000;
         },
         false, EINVAL},
        // A pty keeps 8 data bits without parity whatever it is told, and has no line to garble.
        {"a pty's 8 bits without parity", [](KernelTermios& t) { t.c_cflag = (t.c_cflag & ~(CSIZE | PARENB)) | CS8; },
         true, 0},
        {"a pty's stop bits still count", [](KernelTermios& t) { t.c_cflag |= CSTOPB; }, true, EINVAL},
        {"a pty's speed still counts", [](KernelTermios& t) { t.c_cflag = (t.c_cflag & ~CBAUD) | B9600; }, true, EINVAL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy per case keeps one alteration from leaking into the next.
        KernelTermios applied = asked;
        c.kept(applied);
        EXPECT_EQ(LineCheck(asked, applied, c.pseudoTerminal), c.error);
    }
}

TEST(LineCheck, PseudoTerminalsAreKnownByTheirDeviceNumbers)
{
    EXPECT_TRUE(IsPseudoTerminal(makedev(136, 3))); // /dev/pts/3
    // Linux gives the slave side of Unix98 pseudo-terminals the majors 136 to 143, so this is the
    // last device of the range.
    EXPECT_TRUE(IsPseudoTerminal(makedev(143, 255)));
    EXPECT_TRUE(IsPseudoTerminal(makedev(3, 0)));    // a BSD ttyp0
    EXPECT_FALSE(IsPseudoTerminal(makedev(4, 65)));  // ttyS1
    EXPECT_FALSE(IsPseudoTerminal(makedev(188, 0))); // ttyUSB0
    EXPECT_FALSE(IsPseudoTerminal(makedev(166, 0))); // ttyACM0
    EXPECT_FALSE(IsPseudoTerminal(makedev(5, 2)));   // /dev/ptmx, the master side
}

// Device and inode must match as whole fields: inode 870 begins with 87 but is another file, and
// the same inode number under another device is unrelated.
TEST(LockedIn, FindsTheDeviceInTheKernelsLockTable)
{
    // devtmpfs on 0:5, the device's inode 87; hex device numbers, decimal inode.
    const dev_t dev = makedev(0, 5);
    struct Case {
        const char* name;
        const char* table;
        bool locked;
    };
    // The arrow in a waiter's line adds a word before the lock type, so the device field sits one
    // place further along than in the other lines.
    const Case cases[] = {
        {"an flock on it", "1: FLOCK  ADVISORY  WRITE 4242 00:05:87 0 EOF\n", true},
        {"among other locks", "1: POSIX  ADVISORY  WRITE 10 fd:01:5 0 EOF\n2: FLOCK  ADVISORY  WRITE 11 00:05:87 0 EOF\n",
         true},
        {"a waiter's line", "3: -> FLOCK  ADVISORY  WRITE 12 00:05:87 0 EOF\n", true},
        {"an open file description lock", "4: OFDLCK ADVISORY  READ  -1 00:05:87 0 EOF\n", true},
        {"another inode", "1: FLOCK  ADVISORY  WRITE 4242 00:05:870 0 EOF\n", false},
        {"the same inode on another file system", "1: FLOCK  ADVISORY  WRITE 4242 00:1a:87 0 EOF\n", false},
        {"hex, not decimal, device numbers", "1: FLOCK  ADVISORY  WRITE 4242 00:0a:87 0 EOF\n", false},
        {"an empty table", "", false},
        {"a line cut short", "1: FLOCK  ADVISORY\n", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LockedIn(c.table, dev, 87), c.locked) << c.name;
    // The counterpart of the hex case above: 0a is minor 10, so the same device field that does
    // not match 0:5 matches here.
    EXPECT_TRUE(LockedIn("1: FLOCK  ADVISORY  WRITE 1 00:0a:87 0 EOF\n", makedev(0, 10), 87));
}
