// envoi-monitor: stands in for the controller. Listens on a serial line and prints every
// frame it receives: the time since the previous frame, the raw text, the index and value,
// and "ok" or why the frame is malformed.
//
//   envoi-monitor [--json] [--count N] [--seconds S] --pty LINK   a new pseudo-terminal, reachable as LINK
//   envoi-monitor [--json] [--count N] [--seconds S] DEVICE       an existing serial device, at 115200 7E1
//
// LINK is made only where nothing is, or over a stale link of its own kind (into /dev/pts,
// to a pty that no longer exists); anything else there is refused (exit 2) and left as it
// is. Run through sudo, the pty goes to the invoking user, so envoi needs no root.
#include "tools/FrameDecoder.h"

#include <asm/termbits.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using Clock = std::chrono::steady_clock;

namespace {

volatile std::sig_atomic_t gStop = 0;
void OnSignal(int) { gStop = 1; }

constexpr int kRefused = 2;

struct Options {
    bool json = false;
    long count = -1;
    double seconds = -1;
    std::string link;   // --pty
    std::string device; // otherwise
};

const char kUsage[] = "usage: envoi-monitor [--json] [--count N] [--seconds S] (--pty LINK | DEVICE)\n";

// Asked for: the usage and what each option does, on standard output, and success.
[[noreturn]] void Help()
{
    std::printf("%s"
                "Prints each value frame that arrives, as a controller would receive it.\n"
                "  --pty LINK   make a pseudo-terminal and a link LINK to it (envoi's /dev/COM48, say)\n"
                "  DEVICE       listen on a real serial device at 115200 baud, 7E1\n"
                "  --json       one JSON object per line, after one with the line settings\n"
                "  --count N    end after N frames\n"
                "  --seconds S  end after S seconds\n",
                kUsage);
    std::exit(0);
}

[[noreturn]] void Usage(const char* why)
{
    std::fprintf(stderr,
                 "envoi-monitor: %s\n%s",
                 why, kUsage);
    std::exit(2);
}

Options Parse(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                Usage(("missing value after " + a).c_str());
            return argv[++i];
        };
        if (a == "--json")
            o.json = true;
        else if (a == "--count")
            o.count = std::strtol(value().c_str(), nullptr, 10);
        else if (a == "--seconds")
            o.seconds = std::strtod(value().c_str(), nullptr);
        else if (a == "--pty")
            o.link = value();
        else if (a == "-h" || a == "--help")
            Help();
        else if (!a.empty() && a[0] == '-')
            Usage(("unknown option " + a).c_str());
        else if (o.device.empty())
            o.device = a;
        else
            Usage("one device only");
    }
    if (o.link.empty() == o.device.empty())
        Usage("give either --pty LINK or a DEVICE");
    return o;
}

std::string Escaped(const std::string& s, bool json)
{
    std::string out;
    for (unsigned char c : s) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '"' || c == '\\')
            out += std::string("\\") + static_cast<char>(c);
        else if (c < 0x20 || c >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, json ? "\\u%04x" : "\\x%02x", c);
            out += hex;
        } else
            out += static_cast<char>(c);
    }
    return out;
}

struct LineSettings {
    unsigned speed;
    int dataBits;
    const char* parity;
    int stopBits;
    const char* flow;
};

// As the driver holds them now; on a pty, what the other side asked for.
std::optional<LineSettings> ReadSettings(int fd)
{
    termios2 t{};
    if (ioctl(fd, TCGETS2, &t) < 0)
        return std::nullopt;
    static const int sizes[] = {5, 6, 7, 8};
    const char* parity = "none";
    if (t.c_cflag & PARENB) {
        if (t.c_cflag & CMSPAR)
            parity = t.c_cflag & PARODD ? "mark" : "space";
        else
            parity = t.c_cflag & PARODD ? "odd" : "even";
    }
    const bool hw = t.c_cflag & CRTSCTS, xon = t.c_iflag & IXON, xoff = t.c_iflag & IXOFF;
    const char* flow = hw && !xon && !xoff ? "hardware"
        : !hw && xon && xoff               ? "software"
        : !hw && !xon && !xoff             ? "none"
                                           : "custom";
    return LineSettings{t.c_ospeed, sizes[(t.c_cflag & CSIZE) >> 4], parity, t.c_cflag & CSTOPB ? 2 : 1, flow};
}

class Printer {
public:
    explicit Printer(bool json) : json_(json) {}

    // Whoever read the output has gone (`| head -1`): nothing more to do.
    bool Failed() const { return std::ferror(stdout) != 0; }

    void Settings(const std::optional<LineSettings>& s)
    {
        if (!s) {
            Event("line settings unreadable");
            return;
        }
        if (json_)
            std::printf(
                "{\"settings\":{\"speed\":%u,\"data_bits\":%d,\"parity\":\"%s\",\"stop_bits\":%d,\"flow_control\":\"%s\"}}\n",
                s->speed, s->dataBits, s->parity, s->stopBits, s->flow);
        else
            std::printf("line: %u baud, %d data bits, %s parity, %d stop bit%s, flow control %s\n", s->speed,
                        s->dataBits, s->parity, s->stopBits, s->stopBits > 1 ? "s" : "", s->flow);
        std::fflush(stdout);
    }

    void Frame(Clock::time_point at, const std::string& line, const std::vector<std::size_t>& damaged)
    {
        const DecodedFrame f = DecodeReceived(line, damaged);
        char gap[32] = "-";
        if (previous_)
            std::snprintf(gap, sizeof gap, "%.3f", std::chrono::duration<double, std::milli>(at - *previous_).count());
        previous_ = at;
        if (json_) {
            std::printf("{\"gap_ms\":%s,\"raw\":\"%s\",\"index\":%d,\"value\":%ld,\"ok\":%s,\"problem\":%s}\n",
                        gap[0] != '-' ? gap : "null", Escaped(line, true).c_str(), f.index, f.value,
                        f.ok ? "true" : "false", f.ok ? "null" : ("\"" + Escaped(f.problem, true) + "\"").c_str());
        } else {
            std::printf("%10s ms  %-27s", gap, Escaped(line, false).c_str());
            if (f.index >= 0)
                std::printf("  index %d  value %5ld", f.index, f.value);
            std::printf("  %s\n", f.ok ? "ok" : f.problem.c_str());
        }
        std::fflush(stdout);
    }

    void Event(const char* what)
    {
        if (json_)
            std::printf("{\"event\":\"%s\"}\n", what);
        else
            std::printf("-- %s\n", what);
        std::fflush(stdout);
    }

private:
    bool json_;
    std::optional<Clock::time_point> previous_;
};

// The main program's start settings, raw, for a real second port on a null-modem cable.
bool ApplyStartSettings(int fd)
{
    termios2 t{};
    if (ioctl(fd, TCGETS2, &t) < 0)
        return false;
    // Parity checked, and each damaged character marked in the input (0377 0 c) rather
    // than dropped or passed as sound: a frame with one is then reported, not decoded.
    t.c_iflag = INPCK | PARMRK;
    t.c_oflag = 0;
    t.c_lflag = 0;
    t.c_cflag = CS7 | PARENB | CREAD | CLOCAL | BOTHER;
    t.c_ispeed = t.c_ospeed = 115200;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return ioctl(fd, TCSETS2, &t) == 0;
}

bool IsStaleOwnLink(const std::string& path)
{
    char target[512];
    const ssize_t len = readlink(path.c_str(), target, sizeof target - 1);
    if (len <= 0)
        return false;
    const std::string to(target, static_cast<std::size_t>(len));
    const std::string pts = "/dev/pts/";
    if (to.compare(0, pts.size(), pts) != 0 || to.size() == pts.size() ||
        to.find_first_not_of("0123456789", pts.size()) != std::string::npos)
        return false;
    // A pty's slave exists for as long as some process holds its master.
    struct stat st {};
    return lstat(to.c_str(), &st) < 0 && errno == ENOENT;
}

// Where the link goes: free, or a stale link of our own kind, which is replaced.
// Anything else is someone's (a udev link to an adapter, a device, another monitor's live link).
bool ClaimLinkPath(const std::string& path)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) < 0)
        return errno == ENOENT;
    if (!S_ISLNK(st.st_mode) || !IsStaleOwnLink(path))
        return false;
    return unlink(path.c_str()) == 0 || errno == ENOENT;
}

// Under sudo, the invoking user gets the slave as a login pty is given: owner, group, 0620.
bool GiveToSudoUser(const std::string& slave)
{
    const char* uid = std::getenv("SUDO_UID");
    const char* gid = std::getenv("SUDO_GID");
    if (geteuid() != 0 || !uid || !gid)
        return true;
    char* end = nullptr;
    errno = 0;
    const unsigned long u = std::strtoul(uid, &end, 10);
    const bool uidOk = errno == 0 && *uid && !*end;
    const unsigned long g = std::strtoul(gid, &end, 10);
    if (!uidOk || errno != 0 || !*gid || *end || u > 0xFFFFFFFEul || g > 0xFFFFFFFEul) {
        errno = EINVAL;
        return false;
    }
    return chown(slave.c_str(), static_cast<uid_t>(u), static_cast<gid_t>(g)) == 0 && chmod(slave.c_str(), 0620) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    const Options o = Parse(argc, argv);
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    // A reader that went away shows as a failed write, and the link is still removed.
    std::signal(SIGPIPE, SIG_IGN);

    int fd = -1;
    std::string slave;
    if (!o.link.empty()) {
        if (!ClaimLinkPath(o.link)) {
            std::fprintf(stderr, "envoi-monitor: %s exists and is not a stale link of envoi-monitor's; left as it is\n",
                         o.link.c_str());
            return kRefused;
        }
        fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0 || grantpt(fd) < 0 || unlockpt(fd) < 0) {
            std::perror("envoi-monitor: pseudo-terminal");
            return 1;
        }
        slave = ptsname(fd);
        if (!GiveToSudoUser(slave)) {
            std::fprintf(stderr, "envoi-monitor: cannot give %s to the sudo user: %s\n", slave.c_str(),
                         std::strerror(errno));
            return 1;
        }
        // symlink() never replaces: whatever appeared there meanwhile stays.
        if (symlink(slave.c_str(), o.link.c_str()) < 0) {
            const int error = errno;
            std::fprintf(stderr, "envoi-monitor: cannot make %s: %s\n", o.link.c_str(), std::strerror(error));
            return error == EEXIST ? kRefused : 1;
        }
        // The slave side is left to the program under test: held open here, its close
        // would never show as a hang-up.
        std::fprintf(stderr, "envoi-monitor: listening on %s (%s)\n", o.link.c_str(), slave.c_str());
    } else {
        fd = open(o.device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0 || !ApplyStartSettings(fd)) {
            std::fprintf(stderr, "envoi-monitor: %s: %s\n", o.device.c_str(), std::strerror(errno));
            return 1;
        }
        std::fprintf(stderr, "envoi-monitor: listening on %s\n", o.device.c_str());
    }

    Printer out(o.json);
    const auto start = Clock::now();
    long frames = 0;
    bool settingsShown = false, hungUp = false;
    std::string line;
    std::vector<std::size_t> damaged;
    MarkedInput marks;
    Clock::time_point lineStart;
    int status = 0;
    auto endLine = [&] {
        out.Frame(lineStart, line, damaged);
        line.clear();
        damaged.clear();
        ++frames;
    };

    while (!gStop && !out.Failed() && (o.count < 0 || frames < o.count)) {
        int wait = 200;
        if (o.seconds >= 0) {
            const double left = o.seconds - std::chrono::duration<double>(Clock::now() - start).count();
            if (left <= 0)
                break;
            wait = std::min(wait, static_cast<int>(left * 1000) + 1);
        }
        // stdout too: a pipe whose reader has gone reports POLLERR, even while the line is quiet.
        pollfd polled[2] = {{fd, POLLIN, 0}, {STDOUT_FILENO, 0, 0}};
        const pollfd& p = polled[0];
        const int r = poll(polled, 2, wait);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            continue;
        if (polled[1].revents & POLLERR)
            break;
        char buf[256];
        const ssize_t n = (p.revents & POLLIN) ? read(fd, buf, sizeof buf) : -1;
        if (n > 0) {
            const auto at = Clock::now();
            if (!settingsShown) {
                out.Settings(ReadSettings(fd));
                settingsShown = true;
            }
            hungUp = false;
            const std::string_view bytes(buf, static_cast<std::size_t>(n));
            // Only a real line's driver marks damage; a pty passes every byte as it came.
            std::vector<MarkedInput::Char> received;
            if (o.link.empty())
                received = marks.Feed(bytes);
            else
                for (const char c : bytes)
                    received.push_back({c, false});
            for (const auto& [c, bad] : received) {
                if (line.empty())
                    lineStart = at;
                if (bad)
                    damaged.push_back(line.size());
                line += c;
                if (c == '\n' || line.size() > 256) {
                    endLine();
                    if (o.count >= 0 && frames >= o.count)
                        break;
                }
            }
            continue;
        }
        // Nothing to read: the other side has let go of the line.
        if (p.revents & (POLLHUP | POLLERR) || (n < 0 && errno == EIO)) {
            if (!hungUp) {
                if (!line.empty())
                    endLine();
                out.Event("hang-up");
                hungUp = true;
            }
            if (o.link.empty()) {
                status = 1; // a real device that fails stays failed
                break;
            }
            usleep(20000); // a pty reports the hang-up until someone opens it again
        }
    }

    if (!o.link.empty()) {
        char target[512];
        const ssize_t len = readlink(o.link.c_str(), target, sizeof target - 1);
        if (len > 0 && std::string(target, static_cast<std::size_t>(len)) == slave)
            unlink(o.link.c_str());
    }
    close(fd);
    return status;
}
