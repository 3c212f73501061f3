// envoi-monitor: stands in for the controller. Listens on a serial line and prints every
// frame it receives: the time since the previous frame, the raw text, the index and value,
// and "ok" or why the frame is malformed.
//
//   envoi-monitor [--json] [--count N] [--seconds S] --pty LINK   a new pseudo-terminal, reachable as LINK
//   envoi-monitor [--json] [--count N] [--seconds S] DEVICE       an existing serial device, at 115200 7E1
//   envoi-monitor --help | --version
//
// LINK is made only where nothing is, or over a stale link of its own kind (into /dev/pts,
// to a pty that no longer exists); anything else there is refused (exit 2) and left as it
// is. Run through sudo, the pty goes to the invoking user, so envoi needs no root.
#include "tools/FrameDecoder.h"
#include "tools/KernelTermios.h"
#include "tools/MonitorCommandLine.h"
#include "tools/MonitorLine.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <optional>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

volatile std::sig_atomic_t gStop = 0;
void OnSignal(int) { gStop = 1; }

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
    KernelTermios t{};
    if (ioctl(fd, kGetTermios, &t) < 0)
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
    return LineSettings{t.c_ospeed, sizes[(t.c_cflag & CSIZE) / CS6], parity, t.c_cflag & CSTOPB ? 2 : 1, flow};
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

} // namespace

int main(int argc, char** argv)
{
    const Options o = ParseCommandLine(argc, argv);
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    // A reader that went away shows as a failed write, and the link is still removed.
    std::signal(SIGPIPE, SIG_IGN);

    const MonitorLine opened = OpenLine(o);
    if (opened.fd < 0)
        return opened.status;
    const int fd = opened.fd;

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
            // Compared as a double: a long run's milliseconds do not fit an int.
            if (left * 1000 < wait)
                wait = static_cast<int>(std::ceil(left * 1000));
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

    // A frame cut short by the end of the run is still what arrived: shown, with its verdict.
    if (!line.empty())
        endLine();
    CloseLine(o, opened);
    return status;
}
