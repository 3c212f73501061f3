#include "link/posix/PosixTermios.h"

#include <cerrno>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>

namespace {

struct SpeedCode {
    int bps;
    unsigned code;
};

// Speeds the driver knows by name; anything else goes through BOTHER.
constexpr SpeedCode kSpeedCodes[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000},
};

unsigned SpeedBits(int bps)
{
    for (const auto& s : kSpeedCodes)
        if (s.bps == bps)
            return s.code;
    return BOTHER;
}

} // namespace

TermiosResult LineTermios(const LinkSettings& s, const KernelTermios& previous)
{
    TermiosResult r{previous, 0};
    KernelTermios& t = r.tio;
    const int speed = LineSpeed(s);
    if (speed <= 0 || s.DataBits < 5 || s.DataBits > 8 || s.StopBits == TStopBits::OnePointFive) {
        r.error = EINVAL;
        return r;
    }

    // Raw bytes in both directions; parity is not checked on input, nulls are kept.
    t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IUCLC | IXON | IXOFF |
                   IXANY | INPCK | IGNPAR | IMAXBEL);
    if (s.FlowControl.XonXoffOut)
        t.c_iflag |= IXON;
    if (s.FlowControl.XonXoffIn)
        t.c_iflag |= IXOFF;
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL | ECHOKE | IEXTEN | TOSTOP);

    t.c_cflag &= ~(CBAUD | CIBAUD | CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS);
    // CLOCAL: the controller need not raise DCD; HUPCL: lines drop when we let go.
    t.c_cflag |= CREAD | CLOCAL | HUPCL;
    static constexpr unsigned kSizes[] = {CS5, CS6, CS7, CS8};
    t.c_cflag |= kSizes[s.DataBits - 5];
    if (s.StopBits == TStopBits::Two)
        t.c_cflag |= CSTOPB;
    switch (s.Parity) {
    case TParity::None: break;
    case TParity::Odd: t.c_cflag |= PARENB | PARODD; break;
    case TParity::Even: t.c_cflag |= PARENB; break;
    case TParity::Mark: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case TParity::Space: t.c_cflag |= PARENB | CMSPAR; break;
    }
    // Linux has one flag for RTS handshake on input and CTS flow on output.
    if (s.FlowControl.OutCTSFlow || s.FlowControl.ControlRTS == TRTSFlowControl::Handshake)
        t.c_cflag |= CRTSCTS;

    // Output and input speed alike (CIBAUD left 0 means "same as output").
    t.c_cflag |= SpeedBits(speed);
    t.c_ospeed = t.c_ispeed = static_cast<speed_t>(speed);

    t.c_cc[VMIN] = 0; // reads, if any ever happen, return at once
    t.c_cc[VTIME] = 0;
    t.c_cc[VSTART] = static_cast<cc_t>(s.FlowControl.XonChar);
    t.c_cc[VSTOP] = static_cast<cc_t>(s.FlowControl.XoffChar);
    return r;
}

ModemLineChange ModemLines(const TFlowControl& flow)
{
    ModemLineChange m{0, 0};
    (flow.ControlDTR == TDTRFlowControl::Disable ? m.lower : m.raise) |= TIOCM_DTR;
    // Under RTS handshake the driver moves RTS; raise it so the peer may start.
    const bool rtsOn = flow.ControlRTS == TRTSFlowControl::Enable || flow.ControlRTS == TRTSFlowControl::Handshake;
    (rtsOn ? m.raise : m.lower) |= TIOCM_RTS;
    return m;
}

int CharacterBits(const LinkSettings& s)
{
    return 1 + s.DataBits + (s.Parity == TParity::None ? 0 : 1) + (s.StopBits == TStopBits::Two ? 2 : 1);
}

int ReportedSpeed(const KernelTermios& tio)
{
    const unsigned code = tio.c_cflag & CBAUD;
    for (const auto& s : kSpeedCodes)
        if (s.code == code)
            return s.bps;
    return static_cast<int>(tio.c_ospeed); // BOTHER, or a code we do not name
}

int LineCheck(const KernelTermios& asked, const KernelTermios& applied, bool pseudoTerminal)
{
    // A driver may keep the old value of a setting it cannot do and still report success
    // (ftdi_sio with 6 data bits; a UART asked for a speed it cannot make): every frame
    // would go out garbled, so such a line is refused like any other setting.
    tcflag_t cflags = CSTOPB | CRTSCTS;
    if (!pseudoTerminal)
        cflags |= CSIZE | PARENB | PARODD | CMSPAR;
    constexpr tcflag_t kIflags = IXON | IXOFF;
    const bool same = (asked.c_cflag & cflags) == (applied.c_cflag & cflags) &&
        (asked.c_iflag & kIflags) == (applied.c_iflag & kIflags) && ReportedSpeed(asked) == ReportedSpeed(applied);
    return same ? 0 : EINVAL;
}

bool IsPseudoTerminal(dev_t rdev)
{
    // The kernel's fixed numbers: Unix98 pty slaves on majors 136 to 143, BSD ones on 3.
    const unsigned m = major(rdev);
    return (m >= 136 && m <= 143) || m == 3;
}
