// envoi-monitor: stands in for the controller. Listens on a serial line and prints every
// frame it receives: the time since the previous frame, the raw text, the index and value,
// and "ok" or why the frame is malformed.
//
//   envoi-monitor [--json] [--count N] [--seconds S] --pty LINK   a new pseudo-terminal, reachable as LINK
//   envoi-monitor [--json] [--count N] [--seconds S] DEVICE       an existing serial device, at 115200 7E1
#include "FrameDecoder.h"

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
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using Clock = std::chrono::steady_clock;

namespace {

volatile std::sig_atomic_t gStop = 0;
void OnSignal(int) { gStop = 1; }

struct Options {
    bool json = false;
    long count = -1;
    double seconds = -1;
    std::string link;   // --pty
    std::string device; // otherwise
};

[[noreturn]] void Usage(const char* why)
{
    std::fprintf(stderr, "envoi-monitor: %s\n"
                         "usage: envoi-monitor [--json] [--count N] [--seconds S] (--pty LINK | DEVICE)\n", why);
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
            Usage("prints the frames a controller would receive");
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
    const char* flow = hw && !xon && !xoff ? "hardware" : !hw && xon && xoff ? "software" : !hw && !xon && !xoff ? "none" : "custom";
    return LineSettings{t.c_ospeed, sizes[(t.c_cflag & CSIZE) >> 4], parity, t.c_cflag & CSTOPB ? 2 : 1, flow};
}

class Printer {
public:
    explicit Printer(bool json) : json_(json) {}

    void Settings(const std::optional<LineSettings>& s)
    {
        if (!s) {
            Event("line settings unreadable");
            return;
        }
        if (json_)
            std::printf("{\"settings\":{\"speed\":%u,\"data_bits\":%d,\"parity\":\"%s\",\"stop_bits\":%d,\"flow_control\":\"%s\"}}\n",
                        s->speed, s->dataBits, s->parity, s->stopBits, s->flow);
        else
            std::printf("line: %u baud, %d data bits, %s parity, %d stop bit%s, flow control %s\n", s->speed,
                        s->dataBits, s->parity, s->stopBits, s->stopBits > 1 ? "s" : "", s->flow);
        std::fflush(stdout);
    }

    void Frame(Clock::time_point at, const std::string& line)
    {
        const DecodedFrame f = DecodeFrame(line);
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
    t.c_iflag = 0;
    t.c_oflag = 0;
    t.c_lflag = 0;
    t.c_cflag = CS7 | PARENB | CREAD | CLOCAL | BOTHER;
    t.c_ispeed = t.c_ospeed = 115200;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return ioctl(fd, TCSETS2, &t) == 0;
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

    int fd = -1;
    std::string slave;
    if (!o.link.empty()) {
        fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0 || grantpt(fd) < 0 || unlockpt(fd) < 0) {
            std::perror("envoi-monitor: pseudo-terminal");
            return 1;
        }
        slave = ptsname(fd);
        // Replace only a link left by an earlier run, never a real device or file.
        struct stat st {};
        if (lstat(o.link.c_str(), &st) == 0) {
            if (!S_ISLNK(st.st_mode)) {
                std::fprintf(stderr, "envoi-monitor: %s exists and is not a symbolic link\n", o.link.c_str());
                return 1;
            }
            unlink(o.link.c_str());
        }
        if (symlink(slave.c_str(), o.link.c_str()) < 0) {
            std::fprintf(stderr, "envoi-monitor: cannot make %s: %s\n", o.link.c_str(), std::strerror(errno));
            return 1;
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
    Clock::time_point lineStart;
    int status = 0;

    while (!gStop && (o.count < 0 || frames < o.count)) {
        int wait = 200;
        if (o.seconds >= 0) {
            const double left = o.seconds - std::chrono::duration<double>(Clock::now() - start).count();
            if (left <= 0)
                break;
            wait = std::min(wait, static_cast<int>(left * 1000) + 1);
        }
        pollfd p{fd, POLLIN, 0};
        const int r = poll(&p, 1, wait);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            continue;
        char buf[256];
        const ssize_t n = (p.revents & POLLIN) ? read(fd, buf, sizeof buf) : -1;
        if (n > 0) {
            const auto at = Clock::now();
            if (!settingsShown) {
                out.Settings(ReadSettings(fd));
                settingsShown = true;
            }
            hungUp = false;
            for (ssize_t i = 0; i < n; ++i) {
                if (line.empty())
                    lineStart = at;
                line += buf[i];
                if (buf[i] == '\n' || line.size() > 256) {
                    out.Frame(lineStart, line);
                    line.clear();
                    ++frames;
                    if (o.count >= 0 && frames >= o.count)
                        break;
                }
            }
            continue;
        }
        // Nothing to read: the other side has let go of the line.
        if (p.revents & (POLLHUP | POLLERR) || (n < 0 && errno == EIO)) {
            if (!hungUp) {
                if (!line.empty()) {
                    out.Frame(lineStart, line);
                    line.clear();
                    ++frames;
                }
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
