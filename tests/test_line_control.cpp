// What a pseudo-terminal cannot show: the modem lines and a line stalled by flow
// control, through the link's system-call seam over a real pty.
#include "link/ComPort.h"
#include "link/posix/PosixDevice.h"
#include "link/posix/PosixTermios.h" // the kernel's termios2, for TCSETS2
#include "port_helpers.h"
#include "pty_pair.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/ioctl.h>
#include <thread>

using namespace std::chrono;

namespace {

// Stands in for what a pseudo-terminal lacks: modem lines, and a line that stalls.
class LineCalls : public PosixCalls {
public:
    struct Call {
        unsigned long request;
        int bits;
    };
    std::vector<Call> calls; // modem-line, settings and flush ioctls, in order
    bool writesStall = false;
    int stuckInQueue = 0;

    int Ioctl(int fd, unsigned long request, void* arg) override
    {
        if (request == TIOCMBIC || request == TIOCMBIS) {
            calls.push_back({request, *static_cast<int*>(arg)});
            return 0;
        }
        if (request == TCSETS2 || request == TCFLSH)
            calls.push_back({request, 0});
        if (request == TIOCOUTQ && stuckInQueue) {
            *static_cast<int*>(arg) = stuckInQueue;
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
        {"no flow control", TFlowGroup::None, {{TIOCMBIC, both}, {TCSETS2, 0}, {TIOCMBIC, both}}},
        {"hardware: RTS handed to the driver, DTR low",
         TFlowGroup::Hardware,
         {{TIOCMBIC, both}, {TCSETS2, 0}, {TIOCMBIC, TIOCM_DTR}, {TIOCMBIS, TIOCM_RTS}}},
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
        bool writesStall;
        int stuckInQueue;
        const char* arrived; // at the other side, once the line moves again
    };
    const Case cases[] = {
        {"the driver takes no byte", true, 0, "CD"},
        {"the bytes never leave the driver", false, 5, "ABCD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PtyPair pty;
        LineCalls calls;
        TComPort port(std::make_unique<PosixDevice>(calls));
        port.SetSettings(OnPort(pty.slavePath));
        port.Open();
        calls.writesStall = c.writesStall;
        calls.stuckInQueue = c.stuckInQueue;
        const int before = OpenFdCount();
        const auto start = steady_clock::now();
        EXPECT_EQ(ErrorOf([&] { port.WriteStr("AB"); }), "WriteFile function failed (Error: 110)");
        // 1000 ms plus 100 ms per character, never less (and not endlessly more).
        const auto took = steady_clock::now() - start;
        EXPECT_GE(took, milliseconds(1200));
        EXPECT_LT(took, milliseconds(3000));
        EXPECT_TRUE(port.Connected());

        // Once the line moves again, so does the link; closing leaves nothing behind.
        calls.writesStall = false;
        calls.stuckInQueue = 0;
        port.WriteStr("CD");
        EXPECT_EQ(pty.Read(4, milliseconds(200)), c.arrived);
        port.Close();
        EXPECT_EQ(OpenFdCount(), before - 1);
        port.Open();
        EXPECT_TRUE(port.Connected());
    }
}

} // namespace
