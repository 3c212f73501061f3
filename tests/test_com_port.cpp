#include "link/ComPort.h"
#include "tests/port_helpers.h"
#include "tests/pty_pair.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <grp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono;

namespace {

TEST(ComPort, PortNamesWithoutASlashLiveUnderDev)
{
    EXPECT_EQ(TComPort::DevicePath("COM48"), "/dev/COM48");
    EXPECT_EQ(TComPort::DevicePath("ttyUSB0"), "/dev/ttyUSB0");
    EXPECT_EQ(TComPort::DevicePath("/dev/pts/3"), "/dev/pts/3");
    EXPECT_EQ(TComPort::DevicePath("./COM1"), "./COM1");
}

TEST(ComPort, WritesReachTheOtherSideUnchangedAtTheSpeedAsked)
{
    PtyPair pty;
    TComPort port;
    port.SetSettings(OnPort(pty.slavePath));
    port.Open();
    const std::string frame = ":01100000FF070203E8FD\r\n";
    EXPECT_EQ(port.WriteStr(frame), 23);
    EXPECT_EQ(pty.Read(frame.size()), frame); // raw: CR LF stay CR LF

    termios seen{};
    ASSERT_EQ(tcgetattr(pty.master, &seen), 0);
    EXPECT_EQ(cfgetospeed(&seen), B115200);
    EXPECT_EQ(seen.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_EQ(seen.c_oflag & OPOST, 0u);
}

TEST(ComPort, ClosingRightAfterAWriteLosesNothingThatWasSent)
{
    PtyPair pty;
    TComPort port;
    port.SetSettings(OnPort(pty.slavePath));
    port.Open();
    const std::string frame = ":01100000FF00020000EF\r\n";
    port.WriteStr(frame);
    port.Close(); // before the other side has read a byte
    EXPECT_EQ(pty.Read(frame.size()), frame);
}

TEST(ComPort, OpeningTwiceKeepsOneDeviceAndClosingTwiceIsHarmless)
{
    PtyPair pty;
    const int before = OpenFdCount();
    TComPort port;
    port.SetSettings(OnPort(pty.slavePath));
    port.Open();
    port.Open();
    EXPECT_TRUE(port.Connected());
    EXPECT_EQ(OpenFdCount(), before + 1);
    port.Close();
    port.Close();
    EXPECT_FALSE(port.Connected());
    EXPECT_EQ(OpenFdCount(), before);
    {
        TComPort other; // the lock went with the device
        other.SetSettings(OnPort(pty.slavePath));
        other.Open();
        EXPECT_TRUE(other.Connected());
    }
    port.Open(); // and the same port opens again
    EXPECT_TRUE(port.Connected());
}

TEST(ComPort, AnAbsentPortIsReportedWithTheSystemsNumber)
{
    TComPort port;
    port.SetSettings(OnPort("envoi-test-no-such-port"));
    const int before = OpenFdCount();
    EXPECT_EQ(ErrorOf([&] { port.Open(); }), "Unable to open com port (Error: 2)");
    EXPECT_FALSE(port.Connected());
    EXPECT_EQ(OpenFdCount(), before);
    EXPECT_EQ(ErrorOf([&] { port.WriteStr("x"); }), "Port Not Open");
}

TEST(ComPort, APortInUseByAnotherProcessIsRefused)
{
    PtyPair pty;
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        close(release[1]);
        // Says "held", or why it could not hold the port, and never outlives the test: the
        // release pipe also ends when the test's process does.
        std::string word = "held";
        TComPort holder;
        holder.SetSettings(OnPort(pty.slavePath));
        try {
            holder.Open();
        } catch (const EComPort& e) {
            word = e.what();
        }
        (void)!write(ready[1], word.data(), word.size());
        close(ready[1]);
        char c;
        (void)!read(release[0], &c, 1);
        // Lets go as a program does. (A holder killed outright leaves a pty exclusive to
        // anyone but root until its master closes; a real port's last close clears it.)
        holder.Close();
        _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    struct Reaped {
        pid_t child;
        int ready, release;
        ~Reaped()
        {
            close(release); // lets the holder go, whatever happened here
            close(ready);
            if (child > 0)
                waitpid(child, nullptr, 0);
        }
    } reaped{child, ready[0], release[1]};
    char said[256];
    const ssize_t n = read(ready[0], said, sizeof said);
    ASSERT_EQ(std::string(said, n > 0 ? static_cast<std::size_t>(n) : 0), "held")
        << "the other process could not open the port";

    TComPort port;
    port.SetSettings(OnPort(pty.slavePath));
    const int before = OpenFdCount();
    const std::string error = ErrorOf([&] { port.Open(); });
    // The lock says EWOULDBLOCK; as another user than root TIOCEXCL could say EBUSY.
    EXPECT_TRUE(error == "Unable to open com port (Error: 11)" || error == "Unable to open com port (Error: 16)")
        << error;
    EXPECT_FALSE(port.Connected());
    EXPECT_EQ(OpenFdCount(), before);

    const char c = 1;
    ASSERT_EQ(write(release[1], &c, 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    reaped.child = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process ended with status " << status;
    port.Open(); // free again once the other process has let go
    EXPECT_TRUE(port.Connected());
}

TEST(ComPort, AHangUpOfTheOtherSideFailsTheWriteWithTheSystemsNumber)
{
    PtyPair pty;
    TComPort port;
    port.SetSettings(OnPort(pty.slavePath));
    port.Open();
    pty.CloseMaster();
    EXPECT_EQ(ErrorOf([&] { port.WriteStr("x"); }), "WriteFile function failed (Error: 5)");
}

TEST(ComPort, SettingsTheLineCannotTakeLeaveTheLinkClosed)
{
    PtyPair pty;
    LinkSettings s = OnPort(pty.slavePath);
    s.StopBits = TStopBits::OnePointFive;
    TComPort port;
    port.SetSettings(s);
    const int before = OpenFdCount();
    EXPECT_EQ(ErrorOf([&] { port.Open(); }), "SetCommState function failed (Error: 22)");
    EXPECT_FALSE(port.Connected());
    EXPECT_EQ(OpenFdCount(), before);
}

TEST(ComPort, ANewPortWhileOpenReopensOnTheNewDevice)
{
    PtyPair first, second;
    TComPort port;
    port.SetSettings(OnPort(first.slavePath));
    port.Open();
    const int before = OpenFdCount();
    port.SetSettings(OnPort(second.slavePath));
    EXPECT_TRUE(port.Connected());
    EXPECT_EQ(OpenFdCount(), before);
    port.WriteStr("hello");
    EXPECT_EQ(second.Read(5), "hello");
    EXPECT_EQ(first.Read(1, milliseconds(50)), "");
}

} // namespace

namespace {

TEST(ComPort, WhatIsNotATerminalIsRefusedAndLeftAlone)
{
    const std::string dir = testing::TempDir() + "envoi-not-a-tty-" + std::to_string(getpid());
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    const std::string file = dir + "/file";
    {
        std::ofstream(file) << "keep";
    }
    struct Case {
        const char* name;
        std::string port;
        const char* error;
    };
    const Case cases[] = {
        {"a regular file", file, "Unable to open com port (Error: 25)"}, // ENOTTY
        {"a directory", dir, "Unable to open com port (Error: 21)"},     // EISDIR
        {"an empty name", "", "Unable to open com port (Error: 21)"},    // that is /dev/
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TComPort port;
        port.SetSettings(OnPort(c.port));
        const int before = OpenFdCount();
        EXPECT_EQ(ErrorOf([&] { port.Open(); }), c.error);
        EXPECT_FALSE(port.Connected());
        EXPECT_EQ(OpenFdCount(), before);
        EXPECT_EQ(ErrorOf([&] { port.WriteStr("x"); }), "Port Not Open");
    }
    std::ifstream in(file);
    std::string kept;
    in >> kept;
    EXPECT_EQ(kept, "keep");
    unlink(file.c_str());
    rmdir(dir.c_str());
}

// Root passes file permissions, so it tries the refusal as nobody.
TEST(ComPort, APortThisUserMayNotOpenIsRefusedWithEacces)
{
    PtyPair pty;
    // As root the refusal is tried as nobody on an owner-only port; as anyone else, on
    // a port its owner has shut to everyone.
    ASSERT_EQ(chmod(pty.slavePath.c_str(), geteuid() == 0 ? 0600 : 0000), 0);
    int result[2];
    ASSERT_EQ(pipe(result), 0);
    const pid_t child = fork();
    if (child == 0) {
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            _exit(3);
        TComPort port;
        port.SetSettings(OnPort(pty.slavePath));
        const std::string error = ErrorOf([&] { port.Open(); });
        (void)!write(result[1], error.data(), error.size());
        _exit(port.Connected() ? 1 : 0);
    }
    close(result[1]);
    char text[128] = {};
    (void)!read(result[0], text, sizeof text - 1);
    close(result[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_STREQ(text, "Unable to open com port (Error: 13)");

    // The owner may open it.
    ASSERT_EQ(chmod(pty.slavePath.c_str(), 0600), 0);
    TComPort port;
    port.SetSettings(OnPort(pty.slavePath));
    port.Open();
    EXPECT_TRUE(port.Connected());
}

TEST(ComPort, AfterAHangUpCloseLetsGoOfTheDeviceWithoutAnError)
{
    const int before = OpenFdCount();
    TComPort port;
    {
        PtyPair pty;
        port.SetSettings(OnPort(pty.slavePath));
        port.Open();
    } // the other side is gone: the line is hung up, as an adapter pulled out is
    EXPECT_EQ(ErrorOf([&] { port.WriteStr("x"); }), "WriteFile function failed (Error: 5)");
    // Nothing is left to abandon on a line that has gone: the failed flush is no news.
    EXPECT_EQ(ErrorOf([&] { port.Close(); }), "no error");
    EXPECT_FALSE(port.Connected());
    EXPECT_EQ(OpenFdCount(), before);

    PtyPair next;
    port.SetSettings(OnPort(next.slavePath));
    port.Open();
    port.WriteStr("again");
    EXPECT_EQ(next.Read(5), "again");
}

} // namespace
