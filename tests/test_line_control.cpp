// What a pseudo-terminal cannot show: the modem lines and a line stalled by flow
// control, through the link's system-call seam over a real pty.
#include "link/ComPort.h"
#include "link/posix/PosixDevice.h"
#include "link/posix/PosixTermios.h" // the kernel's termios and its ioctls
#include "tests/port_helpers.h"
#include "tests/pty_pair.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/ioctl.h>
#include <thread>

using namespace std::chrono;

namespace {

// Stands in for what a pseudo-terminal lacks: modem lines, and a line that stalls. A
// held line is a driver that takes every byte into its queue and sends none (CTS low,
// or XOFF received) until it is let go.
class LineCalls : public PosixCalls {
public:
    struct Call {
        unsigned long request;
        int bits;
    };
    std::vector<Call> calls; // modem-line, settings and flush ioctls, in order (a flush with its queue)
    int opens = 0;
    bool writesStall = false; // the driver takes no byte
    bool lineHeld = false;    // the driver queues bytes and sends none
    std::string queue;        // what a held line has queued
    int queuedOn = -1;
    int settingsError = 0;                    // refuse kSetTermios with it
    int flushError = 0;                       // refuse TCFLSH with it
    void (*driverKeeps)(KernelTermios&) = nullptr; // what the driver reports back once settings are applied
    bool applied = false;

    int Open(const char* path, int flags) override
    {
        ++opens;
        return PosixCalls::Open(path, flags);
    }
    int Ioctl(int fd, unsigned long request, void* arg) override
    {
        if (request == TIOCMBIC || request == TIOCMBIS) {
            calls.push_back({request, *static_cast<int*>(arg)});
            return 0;
        }
        if (request == kSetTermios)
            calls.push_back({request, 0});
        if (request == TCFLSH)
            calls.push_back({request, static_cast<int>(reinterpret_cast<intptr_t>(arg))});
        if ((request == kSetTermios && settingsError) || (request == TCFLSH && flushError)) {
            errno = request == kSetTermios ? settingsError : flushError;
            return -1;
        }
        if (request == TCFLSH && reinterpret_cast<intptr_t>(arg) != TCIFLUSH)
            queue.clear();
        if (request == kSetTermios)
            applied = true;
        if (request == kGetTermios && applied && driverKeeps) {
            const int r = PosixCalls::Ioctl(fd, request, arg);
            driverKeeps(*static_cast<KernelTermios*>(arg));
            return r;
        }
        if (request == TIOCOUTQ && lineHeld) {
            *static_cast<int*>(arg) = static_cast<int>(queue.size());
            return 0;
        }
        return PosixCalls::Ioctl(fd, request, arg);
    }
    ssize_t Write(int fd, const void* data, size_t size) override
    {
        if (writesStall) {
            errno = EAGAIN;
            return -1;
        }
        if (lineHeld) {
            queuedOn = fd;
            queue.append(static_cast<const char*>(data), size);
            return static_cast<ssize_t>(size);
        }
        return PosixCalls::Write(fd, data, size);
    }
    int Poll(int fd, short events, int timeoutMs) override
    {
        if (writesStall) {
            std::this_thread::sleep_for(milliseconds(timeoutMs));
            return 0;
        }
        return PosixCalls::Poll(fd, events, timeoutMs);
    }
    // The line moves again: whatever the driver still holds goes out first.
    void LetGo()
    {
        writesStall = lineHeld = false;
        if (!queue.empty()) {
            ASSERT_EQ(PosixCalls::Write(queuedOn, queue.data(), queue.size()), static_cast<ssize_t>(queue.size()));
        }
        queue.clear();
    }
};

// The link open on a pty of its own, through the seam.
struct OpenLine {
    PtyPair pty;
    LineCalls calls;
    TComPort port{std::make_unique<PosixDevice>(calls)};
    OpenLine()
    {
        port.SetSettings(OnPort(pty.slavePath));
        port.Open();
    }
};

TEST(ComPort, DtrAndRtsAreLoweredAfterOpenAndAgainAfterTheSettings)
{
    struct Case {
        const char* name;
        TFlowGroup flow;
        std::vector<LineCalls::Call> expected;
    };
    const int both = TIOCM_DTR | TIOCM_RTS;
    const Case cases[] = {
        {"no flow control", TFlowGroup::None, {{TIOCMBIC, both}, {kSetTermios, 0}, {TIOCMBIC, both}}},
        {"hardware: RTS handed to the driver, DTR low",
         TFlowGroup::Hardware,
         {{TIOCMBIC, both}, {kSetTermios, 0}, {TIOCMBIC, TIOCM_DTR}, {TIOCMBIS, TIOCM_RTS}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PtyPair pty;
        LineCalls calls;
        TComPort port(std::make_unique<PosixDevice>(calls));
        LinkSettings s = OnPort(pty.slavePath);
        s.FlowControl = ApplyFlowGroup(s.FlowControl, c.flow);
        port.SetSettings(s);
        port.Open();
        ASSERT_EQ(calls.calls.size(), c.expected.size());
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(calls.calls[i].request, c.expected[i].request) << i;
            EXPECT_EQ(calls.calls[i].bits, c.expected[i].bits) << i;
        }
        port.Close(); // and close drops whatever is still queued
        EXPECT_EQ(calls.calls.back().request, static_cast<unsigned long>(TCFLSH));
    }
}

TEST(ComPort, AStalledLineFailsTheWriteAtItsTimeOut)
{
    struct Case {
        const char* name;
        bool writesStall, lineHeld;
    };
    const Case cases[] = {
        {"the driver takes no byte", true, false},
        // The driver took "AB" but never sent it: it must not go out once the line moves.
        {"the bytes never leave the driver", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OpenLine line;
        auto& [pty, calls, port] = line;
        calls.writesStall = c.writesStall;
        calls.lineHeld = c.lineHeld;
        const int before = OpenFdCount();
        const auto start = steady_clock::now();
        EXPECT_EQ(ErrorOf([&] { port.WriteStr("AB"); }), "WriteFile function failed (Error: 110)");
        // 1000 ms plus 100 ms per character, never less (and not endlessly more).
        const auto took = steady_clock::now() - start;
        EXPECT_GE(took, milliseconds(1200));
        EXPECT_LT(took, milliseconds(3000));
        EXPECT_TRUE(port.Connected());
        ASSERT_FALSE(calls.calls.empty());
        EXPECT_EQ(calls.calls.back().request, static_cast<unsigned long>(TCFLSH));
        EXPECT_EQ(calls.calls.back().bits, TCOFLUSH);

        EXPECT_EQ(calls.queue, "");

        // Once the line moves again, so does the link, from an empty queue; closing leaves nothing behind.
        calls.LetGo();
        port.WriteStr("CD");
        EXPECT_EQ(pty.Read(4, milliseconds(200)), "CD");
        port.Close();
        EXPECT_EQ(OpenFdCount(), before - 1);
        port.Open();
        EXPECT_TRUE(port.Connected());
    }
}

// Whatever step refuses, the link stays Closed, every descriptor is given back, and the
// step's own error is the one raised.
TEST(ComPort, AStepOfOpenThatFailsIsReportedAndTheLineReleased)
{
    struct Case {
        const char* name;
        void (*arrange)(LineCalls&);
    };
    const Case cases[] = {
        {"settings refused, and the clean-up's flush fails too",
         [](LineCalls& c) {
             c.settingsError = EINVAL;
             c.flushError = EIO;
         }},
        // What the driver quietly kept, seen only when the line is read back.
        {"two stop bits kept", [](LineCalls& c) { c.driverKeeps = [](KernelTermios& t) { t.c_cflag |= CSTOPB; }; }},
        {"hardware handshake kept", [](LineCalls& c) { c.driverKeeps = [](KernelTermios& t) { t.c_cflag |= CRTSCTS; }; }},
        {"XON/XOFF kept", [](LineCalls& c) { c.driverKeeps = [](KernelTermios& t) { t.c_iflag |= IXON | IXOFF; }; }},
        {"the previous speed kept",
         [](LineCalls& c) { c.driverKeeps = [](KernelTermios& t) { t.c_cflag = (t.c_cflag & ~CBAUD) | B9600; }; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PtyPair pty;
        LineCalls calls;
        c.arrange(calls);
        TComPort port(std::make_unique<PosixDevice>(calls));
        port.SetSettings(OnPort(pty.slavePath));
        const int before = OpenFdCount();
        EXPECT_EQ(ErrorOf([&] { port.Open(); }), "SetCommState function failed (Error: 22)");
        EXPECT_FALSE(port.Connected());
        EXPECT_EQ(OpenFdCount(), before);
    }
}

TEST(ComPort, AChangeTheOpenLineRefusesLeavesTheSettingsAndTheLineAsTheyWere)
{
    struct Case {
        const char* name;
        void (*change)(LinkSettings&);
        void (*driverKeeps)(KernelTermios&); // what the driver reports back once the change is applied
    };
    const Case cases[] = {
        // Refused before anything reaches the line.
        {"stop bits alone", [](LinkSettings& s) { s.StopBits = TStopBits::OnePointFive; }, nullptr},
        {"with a new speed",
         [](LinkSettings& s) {
             s.BaudRate = 9600;
             s.StopBits = TStopBits::OnePointFive;
         },
         nullptr},
        // The line took the new speed, and only the read-back tells that the driver kept one
        // stop bit: the speed must go back too.
        {"a new speed taken, two stop bits not",
         [](LinkSettings& s) {
             s.BaudRate = 9600;
             s.StopBits = TStopBits::Two;
         },
         [](KernelTermios& t) { t.c_cflag &= ~CSTOPB; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenLine line;
        auto& [pty, calls, port] = line;
        calls.driverKeeps = c.driverKeeps;
        const LinkSettings before = port.Settings();
        LinkSettings refused = before;
        c.change(refused);
        EXPECT_EQ(ErrorOf([&] { port.SetSettings(refused); }), "SetCommState function failed (Error: 22)");
        EXPECT_TRUE(port.Settings() == before);
        EXPECT_TRUE(port.Connected());
        KernelTermios seen{}; // the line's settings, as the other side sees them
        ASSERT_EQ(PosixCalls::System().Ioctl(pty.master, kGetTermios, &seen), 0);
        EXPECT_EQ(seen.c_cflag & CBAUD, static_cast<tcflag_t>(B115200));
        EXPECT_EQ(seen.c_cflag & CSTOPB, 0u);
        EXPECT_EQ(port.WriteStr("ok"), 2);
        EXPECT_EQ(pty.Read(2), "ok");
    }
}

// Through the kernel's own termios, whichever it is on this architecture: speeds the driver
// knows by name and speeds it takes only as numbers (BOTHER) reach the line as asked.
TEST(ComPort, TheLineTakesEverySpeedNamedOrNot)
{
    for (const int speed : {9600, 115200, 14400, 256000}) {
        SCOPED_TRACE(speed);
        PtyPair pty;
        LinkSettings s = OnPort(pty.slavePath);
        s.BaudRate = speed;
        TComPort port;
        port.SetSettings(s);
        const std::string error = ErrorOf([&] { port.Open(); });
        EXPECT_EQ(error, "no error");
        if (!port.Connected())
            continue;
        KernelTermios seen{}; // as the other side sees them
        ASSERT_EQ(PosixCalls::System().Ioctl(pty.master, kGetTermios, &seen), 0);
        EXPECT_EQ(ReportedSpeed(seen), speed);
        EXPECT_EQ(port.WriteStr("ok"), 2);
        EXPECT_EQ(pty.Read(2), "ok");
    }
}

TEST(ComPort, CloseReportsAFailedFlushUnlessTheLineHasGone)
{
    struct Case {
        const char* name;
        int flushError;
        bool hungUp; // the other side closed first
        std::string error;
    };
    const Case cases[] = {
        {"EIO after a hang-up", EIO, true, "no error"},
        {"ENODEV after a hang-up", ENODEV, true, "no error"},
        {"ENXIO after a hang-up", ENXIO, true, "no error"},
        {"EIO on a line still there", EIO, false, "PurgeComm function failed (Error: 5)"},
        {"another error after a hang-up", EINVAL, true, "PurgeComm function failed (Error: 22)"},
        {"another error on a line still there", EBADF, false, "PurgeComm function failed (Error: 9)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OpenLine line;
        auto& [pty, calls, port] = line;
        const int before = OpenFdCount();
        if (c.hungUp)
            pty.CloseMaster();
        calls.flushError = c.flushError;
        EXPECT_EQ(ErrorOf([&] { port.Close(); }), c.error);
        EXPECT_FALSE(port.Connected()); // released either way
        EXPECT_EQ(OpenFdCount(), before - (c.hungUp ? 2 : 1));
    }
}

TEST(ComPort, ALineAnotherOpenHoldsIsRefusedWithoutOpeningIt)
{
    PtyPair pty;
    TComPort holder;
    holder.SetSettings(OnPort(pty.slavePath));
    holder.Open();

    LineCalls calls;
    TComPort port(std::make_unique<PosixDevice>(calls));
    port.SetSettings(OnPort(pty.slavePath));
    EXPECT_EQ(ErrorOf([&] { port.Open(); }), "Unable to open com port (Error: 11)");
    // Not opened at all, so the kernel raised neither DTR nor RTS on the holder's line.
    EXPECT_EQ(calls.opens, 0);
    EXPECT_FALSE(port.Connected());

    holder.Close();
    port.Open();
    EXPECT_EQ(calls.opens, 1);
    EXPECT_TRUE(port.Connected());
}

} // namespace
