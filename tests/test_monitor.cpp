// envoi-monitor as a user runs it: on a pseudo-terminal behind a link of its own,
// with the link as the port of our own serial link.
#include "port_helpers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

struct Ended {
    int status;
    std::string out;
};

class Monitor {
public:
    explicit Monitor(std::vector<std::string> args)
    {
        int fds[2];
        if (pipe(fds) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        args.insert(args.begin(), ENVOI_MONITOR);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, ENVOI_MONITOR, &actions, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("spawn");
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        out_ = fds[0];
    }
    Ended Wait()
    {
        std::string text;
        char buf[512];
        for (ssize_t n; (n = read(out_, buf, sizeof buf)) > 0;)
            text.append(buf, static_cast<std::size_t>(n));
        close(out_);
        int status = 0;
        waitpid(pid_, &status, 0);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

std::string Scratch(const char* name)
{
    const std::string dir = testing::TempDir() + "envoi-monitor-" + std::to_string(getpid());
    mkdir(dir.c_str(), 0700);
    return dir + "/" + name;
}

bool Exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Our own link, on the monitor's pseudo-terminal once its link is there.
void OpenThrough(TComPort& port, const std::string& link)
{
    for (int i = 0; i < 200 && !Exists(link); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    port.SetSettings(OnPort(link));
    port.Open();
}

TEST(Monitor, PrintsEachFrameWithItsVerdictAndRemovesItsLink)
{
    const std::string link = Scratch("COM48");
    Monitor monitor({"--json", "--count", "3", "--pty", link});
    TComPort port;
    OpenThrough(port, link);
    port.WriteStr(":01100000FF070203E8FD\r\n");
    port.WriteStr(":01100000FF070203E8FC\r\n"); // checksum without the "+2"
    port.WriteStr(":01100000ff070203E8FD\r\n");
    const Ended run = monitor.Wait();
    EXPECT_EQ(run.status, 0);
    EXPECT_FALSE(Exists(link));

    std::vector<std::string> lines;
    std::istringstream in(run.out);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 4u) << run.out;
    // A pseudo-terminal keeps 8 data bits and no parity, whatever it was asked.
    EXPECT_EQ(lines[0], R"({"settings":{"speed":115200,"data_bits":8,"parity":"none","stop_bits":1,"flow_control":"none"}})");
    EXPECT_EQ(lines[1].rfind(R"({"gap_ms":null,"raw":":01100000FF070203E8FD\r\n","index":7,"value":1000,"ok":true,"problem":null})", 0), 0u);
    EXPECT_NE(lines[2].find(R"("ok":false,"problem":"checksum)"), std::string::npos) << lines[2];
    EXPECT_NE(lines[3].find(R"("ok":false,"problem":"lowercase hex)"), std::string::npos) << lines[3];
}

TEST(Monitor, ReportsTheHangUpAndEndsOnTime)
{
    const std::string link = Scratch("hangup");
    Monitor monitor({"--seconds", "1.5", "--pty", link});
    {
        TComPort port;
        OpenThrough(port, link);
        port.WriteStr(":01100000FF00020000EF\r\n");
    }
    const Ended run = monitor.Wait();
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("index 0  value     0  ok"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("-- hang-up"), std::string::npos) << run.out;
    EXPECT_FALSE(Exists(link));
}

TEST(Monitor, NeverReplacesWhatIsNotALink)
{
    const std::string file = Scratch("file");
    std::ofstream(file) << "keep";
    const Ended run = Monitor({"--pty", file}).Wait();
    EXPECT_EQ(run.status, 1);
    std::ifstream in(file);
    std::string kept;
    in >> kept;
    EXPECT_EQ(kept, "keep");
}

} // namespace
