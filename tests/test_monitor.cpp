// envoi-monitor as a user runs it: on a pseudo-terminal behind a link of its own,
// with the link as the port of our own serial link; and on a device (a pty's slave).
#include "tests/port_helpers.h"
#include "tests/pty_pair.h"
#include "tools/FrameDecoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

extern char** environ;

using namespace std::string_literals;

namespace {

struct Ended {
    int status;
    std::string out;
    std::string err;
};

class Monitor {
public:
    explicit Monitor(std::vector<std::string> args, const std::vector<std::string>& extraEnv = {})
    {
        int fds[2], errs[2];
        if (pipe(fds) != 0 || pipe(errs) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_adddup2(&actions, errs[1], 2);
        posix_spawn_file_actions_addclose(&actions, errs[0]);
        args.insert(args.begin(), ENVOI_MONITOR);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<char*> envp(environ, environ + EnvironCount());
        std::vector<std::string> extra = extraEnv;
        for (auto& e : extra)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, ENVOI_MONITOR, &actions, nullptr, argv.data(), envp.data()) != 0)
            throw std::runtime_error("spawn");
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        close(errs[1]);
        out_ = fds[0];
        err_ = errs[0];
    }
    // One line of its output, as `head -1` reads it.
    std::string ReadLine()
    {
        std::string text;
        char c;
        while (read(out_, &c, 1) == 1 && c != '\n')
            text += c;
        return text;
    }
    // Its output up to and with the first line that holds `text` (all it wrote if it ends first).
    std::string ReadUntil(const std::string& text)
    {
        std::string got;
        for (std::string line; got.find(text) == std::string::npos;) {
            char c;
            if (read(out_, &c, 1) != 1)
                break;
            got += c;
        }
        return got;
    }
    // Its standard error up to and with the first line that holds `text`; Wait gives it again.
    std::string SaidUntil(const std::string& text)
    {
        for (char c; said_.find(text) == std::string::npos && read(err_, &c, 1) == 1;)
            said_ += c;
        return said_;
    }
    void Signal(int signal) { kill(pid_, signal); }
    // The reader goes away, as `head` does once it has its line.
    void CloseOutput()
    {
        close(out_);
        out_ = -1;
    }
    // What it wrote on standard error is read only here: a few lines, far below a pipe's room.
    Ended Wait()
    {
        std::string text = ReadAll(out_);
        out_ = -1;
        std::string said = said_ + ReadAll(err_);
        err_ = -1;
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text, said};
    }
    // A test that failed half-way does not leave a monitor waiting for frames that never come.
    ~Monitor()
    {
        if (out_ >= 0)
            close(out_);
        if (err_ >= 0)
            close(err_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

private:
    static std::string ReadAll(int fd)
    {
        std::string text;
        if (fd < 0)
            return text;
        char buf[512];
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
            text.append(buf, static_cast<std::size_t>(n));
        close(fd);
        return text;
    }
    static std::size_t EnvironCount()
    {
        std::size_t n = 0;
        while (environ[n])
            ++n;
        return n;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string said_;
};

// A directory of this run's own, removed when the run ends: named by the pid, it would
// be found again with an earlier run's refused paths in it once the pid comes round again.
std::string Scratch(const char* name)
{
    static const struct Dir {
        std::string path = testing::TempDir() + "envoi-monitor-XXXXXX";
        Dir()
        {
            if (!mkdtemp(path.data()))
                std::abort();
        }
        ~Dir() { std::filesystem::remove_all(path); }
    } dir;
    return dir.path + "/" + name;
}

bool Exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

bool Resolves(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Waits for what a monitor does as it starts. Only a stuck run reaches the limit: a
// loaded machine (a package build beside the suite) has taken more than a second.
template <class Condition>
bool Eventually(Condition done)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Our own link, on the monitor's pseudo-terminal once its link leads there.
void OpenThrough(TComPort& port, const std::string& link)
{
    ASSERT_TRUE(Eventually([&] { return Resolves(link); })) << link;
    port.SetSettings(OnPort(link));
    port.Open();
}

// Whether the monitor's link came to lead to its pty; if it never does, what the monitor said.
bool LinkAppears(Monitor& monitor, const std::string& link)
{
    if (Eventually([&] { return Resolves(link); }))
        return true;
    monitor.Signal(SIGKILL);
    const Ended run = monitor.Wait();
    ADD_FAILURE() << link << " never led to a pty; the monitor ended with " << run.status << " and said: " << run.err;
    return false;
}

// The monitor's settings line tells what our link set, so the frames go through it. The
// port is closed before the monitor ends: a monitor ending by --count may close its side
// while the last write still waits for its bytes to leave, and that write fails then.
TEST(Monitor, PrintsEachFrameWithItsVerdictAndRemovesItsLink)
{
    const std::string link = Scratch("COM48");
    Monitor monitor({"--json", "--pty", link});
    std::string out;
    {
        TComPort port;
        OpenThrough(port, link);
        port.WriteStr(":01100000FF070203E8FD\r\n");
        port.WriteStr(":01100000FF070203E8FC\r\n"); // checksum without the "+2"
        port.WriteStr(":01100000ff070203E8FD\r\n");
        out = monitor.ReadUntil("lowercase hex");
    }
    monitor.Signal(SIGTERM);
    const Ended run = monitor.Wait();
    EXPECT_EQ(run.status, 0);
    EXPECT_FALSE(Exists(link));
    out += run.out;

    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_GE(lines.size(), 4u) << out;
    // A pseudo-terminal keeps 8 data bits and no parity, whatever it was asked.
    EXPECT_EQ(lines[0],
              R"({"settings":{"speed":115200,"data_bits":8,"parity":"none","stop_bits":1,"flow_control":"none"}})");
    EXPECT_EQ(
        lines[1].rfind(
            R"({"gap_ms":null,"raw":":01100000FF070203E8FD\r\n","index":7,"value":1000,"ok":true,"problem":null})", 0),
        0u);
    EXPECT_NE(lines[2].find(R"("ok":false,"problem":"checksum)"), std::string::npos) << lines[2];
    EXPECT_NE(lines[3].find(R"("ok":false,"problem":"lowercase hex)"), std::string::npos) << lines[3];
    // The pty's own hang-up, once our port closed, is all that may follow.
    for (std::size_t i = 4; i < lines.size(); ++i)
        EXPECT_EQ(lines[i], R"({"event":"hang-up"})");
}

// It stays for the next sender after a hang-up: only a signal (or --seconds) ends it.
TEST(Monitor, ReportsTheHangUpAndEndsOnASignal)
{
    const std::string link = Scratch("hangup");
    Monitor monitor({"--pty", link});
    {
        TComPort port;
        OpenThrough(port, link);
        port.WriteStr(":01100000FF00020000EF\r\n");
    }
    const std::string seen = monitor.ReadUntil("-- hang-up");
    EXPECT_NE(seen.find("index 0  value     0  ok"), std::string::npos) << seen;
    EXPECT_NE(seen.find("-- hang-up"), std::string::npos) << seen;
    EXPECT_TRUE(Exists(link));
    monitor.Signal(SIGTERM);
    EXPECT_EQ(monitor.Wait().status, 0);
    EXPECT_FALSE(Exists(link));
}

TEST(Monitor, EndsOnTimeWhenNothingComes)
{
    const std::string link = Scratch("quiet");
    const auto started = std::chrono::steady_clock::now();
    const Ended run = Monitor({"--seconds", "0.3", "--pty", link}).Wait();
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(Exists(link));
}

TEST(Monitor, HelpAndVersionAreAnswersAndAWrongCommandLineIsNot)
{
    const Ended help = Monitor({"--help"}).Wait();
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: envoi-monitor [--json] [--count N] [--seconds S] (--pty LINK | DEVICE)\n", 0), 0u);
    EXPECT_NE(help.out.find("--seconds S"), std::string::npos);
    EXPECT_NE(help.out.find("a LINK under /dev needs root"), std::string::npos) << help.out;
    const Ended version = Monitor({"--version"}).Wait();
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "envoi-monitor "s + ENVOI_VERSION + "\n");
    for (const std::vector<std::string>& wrong : {std::vector<std::string>{"--bogus"}, {}, {"--pty"}, {"a", "b"}}) {
        const Ended run = Monitor(wrong).Wait();
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, ""); // the usage goes to standard error
        EXPECT_NE(run.err.find("usage: envoi-monitor"), std::string::npos) << run.err;
    }
}

// A value it cannot take is refused before anything is made, in one line that names the
// option: never read as 0 (a monitor that says it listens and ends at once) nor as a time
// that never comes.
TEST(Monitor, RefusesABadValueInOneLineThatNamesItsOption)
{
    const struct {
        const char* option;
        const char* value;
    } cases[] = {
        {"--count", "eight"}, {"--count", "8x"},   {"--count", ""},        {"--count", "0"},
        {"--count", "-1"},    {"--count", " 8"},   {"--count", "+8"},      {"--count", "99999999999999999999"},
        {"--seconds", "ten"}, {"--seconds", "1s"}, {"--seconds", "nan"},   {"--seconds", "inf"},
        {"--seconds", "0"},   {"--seconds", "-1"}, {"--seconds", "1e400"}, {"--seconds", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " '" + c.value + "'");
        const std::string link = Scratch("refused");
        const Ended run = Monitor({c.option, c.value, "--pty", link}).Wait();
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(run.err.rfind("envoi-monitor: "s + c.option + " takes ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find("'"s + c.value + "'"), std::string::npos) << run.err;
        EXPECT_FALSE(Exists(link));
    }
}

// Frames written as they are, by a sender that does not wait for the other side, through
// a descriptor held until the sender goes: its close is the hang-up the monitor sees.
class RawSender {
public:
    explicit RawSender(const std::string& link) : fd_(open(link.c_str(), O_RDWR | O_NOCTTY))
    {
        termios t{};
        if (fd_ < 0 || tcgetattr(fd_, &t) != 0)
            throw std::runtime_error("cannot open " + link);
        cfmakeraw(&t);
        tcsetattr(fd_, TCSANOW, &t);
    }
    void Write(const std::string& text)
    {
        EXPECT_EQ(write(fd_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void Close()
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }
    ~RawSender() { Close(); }
    RawSender(const RawSender&) = delete;
    RawSender& operator=(const RawSender&) = delete;

private:
    int fd_;
};

// Any time that can be waited is waited on a clock that cannot overflow, with no
// undefined arithmetic on the way (in the sanitizers' build, a runtime error ends the monitor).
TEST(Monitor, TakesATimeOfAnyLength)
{
    for (const char* seconds : {"60", "1e10", "1e300"}) {
        SCOPED_TRACE(seconds);
        const std::string link = Scratch("long");
        Monitor monitor({"--count", "1", "--seconds", seconds, "--pty", link});
        if (!LinkAppears(monitor, link))
            continue;
        RawSender sender(link);
        sender.Write(":01100000FF070203E8FD\r\n");
        const Ended run = monitor.Wait();
        EXPECT_EQ(run.status, 0);
        EXPECT_NE(run.out.find("index 7  value  1000  ok"), std::string::npos) << run.out;
        EXPECT_EQ(run.err.find("runtime error"), std::string::npos) << run.err;
        EXPECT_FALSE(Exists(link));
    }
}

// A frame whose LF never came is what the monitor exists to show, however the run ends.
TEST(Monitor, ShowsAFrameCutShortByTheEndOfTheRun)
{
    enum class End { Time, Signal, HangUp };
    const struct {
        const char* name;
        End end;
    } cases[] = {{"--seconds", End::Time}, {"SIGTERM", End::Signal}, {"hang-up", End::HangUp}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string link = Scratch("cut");
        // Time enough to open the link and write, whatever the load; the test waits for none of it.
        Monitor monitor(c.end == End::Time ? std::vector<std::string>{"--seconds", "3", "--pty", link}
                                           : std::vector<std::string>{"--pty", link});
        if (!LinkAppears(monitor, link))
            continue;
        RawSender sender(link);
        sender.Write(":01100000FF070203E8FD\r\n:01100000FF07");
        std::string out = monitor.ReadUntil("index 7  value  1000  ok");
        if (c.end == End::Signal)
            monitor.Signal(SIGTERM);
        if (c.end == End::HangUp) {
            sender.Close();
            out += monitor.ReadUntil("-- hang-up");
            monitor.Signal(SIGTERM);
        }
        const Ended run = monitor.Wait();
        out += run.out;
        EXPECT_EQ(run.status, 0) << run.err;
        const auto cut = out.find(":01100000FF07  ");
        EXPECT_NE(cut, std::string::npos) << out;
        EXPECT_NE(out.find("structure: no CR LF at the end", cut), std::string::npos) << out;
        if (c.end == End::HangUp) {
            EXPECT_LT(cut, out.find("-- hang-up")) << out;
        }
        EXPECT_FALSE(Exists(link));
    }
}

TEST(Monitor, NeverReplacesWhatIsNotALink)
{
    const std::string file = Scratch("file");
    std::ofstream(file) << "keep";
    const Ended run = Monitor({"--pty", file}).Wait();
    EXPECT_EQ(run.status, 2);
    std::ifstream in(file);
    std::string kept;
    in >> kept;
    EXPECT_EQ(kept, "keep");
}

struct Snapshot {
    bool exists = false;
    ino_t inode = 0;
    std::string target;
    bool operator==(const Snapshot&) const = default;
};

Snapshot Take(const std::string& path)
{
    Snapshot s;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return s;
    s.exists = true;
    s.inode = st.st_ino;
    char buf[512];
    const ssize_t n = readlink(path.c_str(), buf, sizeof buf);
    if (n > 0)
        s.target.assign(buf, static_cast<std::size_t>(n));
    return s;
}

// A pty number that no process holds now.
std::string FreePtsPath()
{
    for (int n = 9999;; ++n) {
        const std::string path = "/dev/pts/" + std::to_string(n);
        if (!Exists(path))
            return path;
    }
}

TEST(Monitor, RefusesEveryPathItDidNotMakeAndLeavesItAsItWas)
{
    const PtyPair live; // another monitor's link, say: its pty is held
    const std::string file = Scratch("plain-file");
    std::ofstream(file) << "x";
    const struct {
        const char* name;
        std::string target; // empty: a directory
    } cases[] = {
        {"to-a-device", "/dev/null"},
        {"to-a-file", file},
        {"to-a-udev-style-name", "ttyUSB0"},
        {"to-a-held-pty", live.slavePath},
        {"to-pts-but-not-a-pty", "/dev/pts/ptmx"},
        {"a-directory", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Scratch(c.name);
        if (c.target.empty())
            ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
        else
            ASSERT_EQ(symlink(c.target.c_str(), path.c_str()), 0);
        const Snapshot before = Take(path);
        const Ended run = Monitor({"--seconds", "0.2", "--pty", path}).Wait();
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(Take(path) == before);
    }
}

// What someone else put at the path while the monitor ran is theirs: the monitor's end
// removes only the link it made, not one put in its place, even one to the same pty.
TEST(Monitor, LeavesAloneWhatSomeoneElsePutAtItsPathMeanwhile)
{
    const struct {
        const char* name;
        const char* kind; // "link" to `target`, "same-pty" link, "file", "nothing"
        std::string target;
    } cases[] = {
        {"a link to a device", "link", "/dev/null"},
        {"a link to an adapter's name", "link", "ttyUSB0"},
        {"a new link to the monitor's own pty", "same-pty", ""},
        {"a plain file", "file", ""},
        {"nothing", "nothing", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string link = Scratch("taken-over");
        Monitor monitor({"--pty", link});
        if (!LinkAppears(monitor, link))
            continue;
        // It knows its link once it says it listens: what is put there before then is its own.
        ASSERT_NE(monitor.SaidUntil("listening on").find("listening on"), std::string::npos) << monitor.SaidUntil("");
        const std::string kind = c.kind;
        // Put in place by a rename, as `ln -sf` does: the path is never empty meanwhile.
        const std::string next = Scratch("taken-over.new");
        if (kind == "link")
            ASSERT_EQ(symlink(c.target.c_str(), next.c_str()), 0);
        else if (kind == "same-pty")
            ASSERT_EQ(symlink(Take(link).target.c_str(), next.c_str()), 0);
        else if (kind == "file")
            std::ofstream(next) << "theirs";
        if (kind == "nothing")
            ASSERT_EQ(unlink(link.c_str()), 0);
        else
            ASSERT_EQ(rename(next.c_str(), link.c_str()), 0);
        const Snapshot before = Take(link);
        monitor.Signal(SIGTERM);
        const Ended run = monitor.Wait();
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(Take(link) == before) << "exists " << Take(link).exists << " -> " << Take(link).target;
        unlink(link.c_str());
    }
}

// Frames written as they are, by a sender that does not wait for the other side: the
// monitor may end as soon as it has them.
void WriteRaw(const std::string& link, const std::string& text)
{
    const int fd = open(link.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0) << link;
    termios t{};
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    cfmakeraw(&t);
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
}

TEST(Monitor, ReplacesAStaleLinkOfItsOwnKindAndEndsAfterItsCount)
{
    const std::string link = Scratch("stale");
    ASSERT_EQ(symlink(FreePtsPath().c_str(), link.c_str()), 0);
    Monitor monitor({"--count", "1", "--pty", link});
    ASSERT_TRUE(Eventually([&] { return Resolves(link); })) << link;
    WriteRaw(link, ":01100000FF070203E8FD\r\n:01100000FF00020000EF\r\n");
    const Ended run = monitor.Wait();
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("index 7  value  1000  ok"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("index 0"), std::string::npos) << run.out; // past its count
    EXPECT_FALSE(Exists(link));
}

// `envoi-monitor --pty L | head -1`: the reader goes, the monitor ends and takes its link.
TEST(Monitor, EndsAndRemovesItsLinkWhenItsReaderGoes)
{
    const std::string link = Scratch("piped");
    Monitor monitor({"--pty", link});
    TComPort port;
    OpenThrough(port, link);
    port.WriteStr(":01100000FF070203E8FD\r\n");
    EXPECT_EQ(monitor.ReadLine().rfind("line: ", 0), 0u);
    monitor.CloseOutput();
    const Ended run = monitor.Wait();
    EXPECT_EQ(run.status, 0) << "killed by a signal when -1";
    EXPECT_FALSE(Exists(link));
}

TEST(Monitor, UnderSudoGivesThePtyToTheInvokingUser)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "sudo's case needs root";
    const uid_t user = 4242;
    const gid_t group = 4343;
    const std::string link = Scratch("sudo");
    Monitor monitor({"--pty", link}, {"SUDO_UID=" + std::to_string(user), "SUDO_GID=" + std::to_string(group)});
    ASSERT_TRUE(Eventually([&] { return Resolves(link); })) << link;
    struct stat st {};
    ASSERT_EQ(stat(link.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, user);
    EXPECT_EQ(st.st_gid, group);
    EXPECT_EQ(st.st_mode & 07777, 0620u);

    // And that user, without root, opens it (by the pty's own name: our scratch directory is root's).
    const std::string slave = Take(link).target;
    const pid_t child = fork();
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setresgid(group, group, group) != 0 || setresuid(user, user, user) != 0)
            _exit(3);
        const int fd = open(slave.c_str(), O_RDWR | O_NOCTTY);
        _exit(fd >= 0 ? 0 : 1);
    }
    int status = -1;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    monitor.Signal(SIGTERM);
    EXPECT_EQ(monitor.Wait().status, 0);
}

// On a device it checks parity: a damaged character is marked by the driver, not passed as sound.
TEST(Monitor, OnADeviceChecksParityAndReadsTheDriversMarks)
{
    PtyPair line;
    Monitor monitor({"--json", "--count", "2", line.slavePath});
    termios t{};
    // A master reports its slave's settings.
    EXPECT_TRUE(Eventually([&] { return tcgetattr(line.master, &t) == 0 && (t.c_iflag & PARMRK); }));
    EXPECT_TRUE(t.c_iflag & INPCK);
    EXPECT_TRUE(t.c_iflag & PARMRK);
    EXPECT_FALSE(t.c_iflag & IGNPAR);
    EXPECT_FALSE(t.c_iflag & ISTRIP);

    // A sound 0377 comes doubled from the driver and must read as one character, undamaged.
    const std::string frames = ":01100000FF070203E8FD\r\n:\377\r\n";
    ASSERT_EQ(write(line.master, frames.data(), frames.size()), static_cast<ssize_t>(frames.size()));
    const Ended run = monitor.Wait();
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find(R"("index":7,"value":1000,"ok":true)"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(R"("raw":":\u00ff\r\n")"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("parity or framing"), std::string::npos) << run.out;
}

TEST(MarkedInput, ReadsTheDriversMarksEvenAcrossReads)
{
    const struct {
        const char* name;
        std::vector<std::string> reads;
        std::string chars;
        std::string damage; // '!' under each damaged character; \000 is a NUL before a digit
    } cases[] = {
        {"sound characters", {":01\r\n"s}, ":01\r\n"s, "     "s},
        {"a parity error", {":0\377\0001\r\n"s}, ":01\r\n"s, "  !  "s},
        {"a mark split after 0377", {":0\377"s, "\0001"s}, ":01"s, "  !"s},
        {"a mark split after 0377 0", {":0\377\0"s, "1"s}, ":01"s, "  !"s},
        {"a break", {"A\377\0\0B"s}, "A\0B"s, " ! "s},
        {"a sound 0377, doubled", {"A\377\377B"s}, "A\377B"s, "   "s},
        {"a sound 0377 split", {"A\377"s, "\377B"s}, "A\377B"s, "   "s},
        {"two damaged in a row", {"\377\0a\377\0b"s}, "ab"s, "!!"s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MarkedInput input;
        std::string chars, damage;
        for (const auto& r : c.reads)
            for (const auto& ch : input.Feed(r)) {
                chars += ch.c;
                damage += ch.damaged ? '!' : ' ';
            }
        EXPECT_EQ(chars, c.chars);
        EXPECT_EQ(damage, c.damage);
    }
}

TEST(DecodeReceived, ADamagedCharacterMakesAnyFrameUnsound)
{
    const std::string frame = ":01100000FF070203E8FD\r\n";
    const struct {
        const char* name;
        std::vector<std::size_t> damaged;
        bool ok;
        std::string problem;
    } cases[] = {
        {"undamaged", {}, true, ""},
        {"one damaged", {14}, false, "parity or framing error at character 15"},
        {"several damaged", {0, 3, 9}, false, "parity or framing error at character 1 and 2 more"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DecodedFrame f = DecodeReceived(frame, c.damaged);
        EXPECT_EQ(f.ok, c.ok);
        EXPECT_EQ(f.problem, c.problem);
        EXPECT_EQ(f.index, 7); // what could be read still shows
        EXPECT_EQ(f.value, 1000);
    }
}

} // namespace
