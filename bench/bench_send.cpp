// The real send sequence against a pseudo-terminal, timed from the peer's side.
// Prints the pauses' accuracy beside the best plain loop's, the time from click to first
// byte and one frame's write time.
#include "bench/shown_window.h"
#include "link/ValueFrame.h"
#include "window/ErrorBox.h"
#include "window/Unit1.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Stats {
    double median, p95, worst;
};

Stats Summarise(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const auto at = [&](double q) {
        return v[std::min(v.size() - 1, static_cast<std::size_t>(q * (v.size() - 1) + 0.5))];
    };
    const double worst = std::abs(v.front()) > std::abs(v.back()) ? v.front() : v.back();
    return {at(0.5), at(0.95), worst};
}

// Time stamps of each line's first byte, taken on a thread that blocks in read().
class Peer {
public:
    explicit Peer(int master) : master_(master), thread_([this] { Run(); }) {}
    ~Peer()
    {
        stop_ = true;
        thread_.join();
    }
    std::vector<Clock::time_point> Take(std::size_t n)
    {
        while (count_.load() < n)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::vector<Clock::time_point> out(starts_.begin(), starts_.begin() + static_cast<long>(n));
        return out;
    }
    void Reset(std::size_t expected)
    {
        starts_.assign(expected, {});
        count_ = 0;
    }

private:
    void Run()
    {
        bool lineStart = true;
        char buf[64];
        // Busy reads: a peer thread that slept would add its own wake-up to every time stamp.
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        while (!stop_) {
            const ssize_t n = read(master_, buf, sizeof buf);
            const auto at = Clock::now();
            if (n <= 0)
                continue;
            for (ssize_t i = 0; i < n; ++i) {
                if (lineStart && count_ < starts_.size()) {
                    starts_[count_] = at;
                    ++count_;
                }
                lineStart = buf[i] == '\n';
            }
        }
    }
    int master_;
    std::vector<Clock::time_point> starts_ = std::vector<Clock::time_point>(8);
    std::atomic<std::size_t> count_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct GreenWatch : QObject {
    Clock::time_point green;
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() == QEvent::Paint && static_cast<TShape*>(o)->BrushColor() == QColor(0, 255, 0))
            green = Clock::now();
        return false;
    }
};

// Where the link's time goes, seen from inside the process: write() and ioctl() are
// interposed here, and for the one descriptor watched each write()'s start and each
// TIOCOUTQ that found the queue empty (the drain's end) are stamped. The reference loop
// goes through the same stamps, so both sides pay the same few nanoseconds for them.
struct Stamps {
    struct Frame {
        Clock::time_point writeStart, drainEnd;
    };
    std::atomic<int> fd{-1};
    std::vector<Frame> frames;
    void Watch(int watched)
    {
        frames.clear();
        frames.reserve(4096);
        fd = watched;
    }
} stamps;

} // namespace

extern "C" ssize_t write(int fd, const void* data, size_t size)
{
    using Write = ssize_t (*)(int, const void*, size_t);
    static const auto real = reinterpret_cast<Write>(dlsym(RTLD_NEXT, "write"));
    if (fd == stamps.fd.load(std::memory_order_relaxed))
        stamps.frames.push_back({Clock::now(), {}});
    return real(fd, data, size);
}

extern "C" int ioctl(int fd, unsigned long request, ...)
{
    using Ioctl = int (*)(int, unsigned long, void*);
    static const auto real = reinterpret_cast<Ioctl>(dlsym(RTLD_NEXT, "ioctl"));
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    const int result = real(fd, request, arg);
    // The first empty queue after a write() is that write's drain.
    if (request == TIOCOUTQ && result == 0 && *static_cast<int*>(arg) == 0 &&
        fd == stamps.fd.load(std::memory_order_relaxed) && !stamps.frames.empty() &&
        stamps.frames.back().drainEnd == Clock::time_point{})
        stamps.frames.back().drainEnd = Clock::now();
    return result;
}

namespace {

// The frames' own figures from the stamps: W, each write() with its drain (us), and the
// pause alone, the next write()'s start less the drain's end less the pause asked (ms).
struct Inside {
    std::vector<double> w, pause;
};

Inside FromStamps(int framesPerSend, Clock::duration pause)
{
    Inside out;
    const auto& f = stamps.frames;
    for (std::size_t i = 0; i < f.size(); ++i) {
        out.w.push_back(Ms(f[i].drainEnd - f[i].writeStart) * 1000.0);
        if ((i + 1) % framesPerSend != 0 && i + 1 < f.size())
            out.pause.push_back(Ms(f[i + 1].writeStart - f[i].drainEnd - pause));
    }
    return out;
}

// The descriptor this process holds on the device `path`.
int DescriptorOf(const char* path)
{
    for (int fd = 0; fd < 1024; ++fd) {
        char link[64], target[256];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t n = readlink(link, target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == path)
            return fd;
    }
    return -1;
}

Clock::time_point Monotonic()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return Clock::time_point(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
}

// The reference: the best plain C loop that keeps the sequence's order. Write, wait for
// the drain by TIOCOUTQ as the link does, then pause from the write's end: timer slack
// 1 ns, a sleep to the deadline less a margin, then a spin on CLOCK_MONOTONIC.
class ReferenceLoop {
public:
    ReferenceLoop()
    {
        if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) < 0)
            return;
        termios raw{};
        tcgetattr(slave_, &raw);
        cfmakeraw(&raw);
        tcsetattr(slave_, TCSANOW, &raw);
        fcntl(slave_, F_SETFL, fcntl(slave_, F_GETFL) | O_NONBLOCK);
        peer_ = std::make_unique<Peer>(master_);
    }
    ~ReferenceLoop()
    {
        peer_.reset();
        close(slave_);
        close(master_);
    }
    int Device() const { return slave_; }

    // Eight frames 200 ms apart; their gaps at the peer, in ms off 200. `warm`: one
    // TIOCOUTQ once awake, as envoi walks its write path before the pause ends.
    std::vector<double> Send(bool warm)
    {
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        peer_->Reset(8);
        for (int k = 0; k < 8; ++k) {
            (void)!write(slave_, frame_.data(), frame_.size());
            int queued = 0;
            while (ioctl(slave_, TIOCOUTQ, &queued) == 0 && queued > 0)
                usleep(100);
            if (k == 7)
                break;
            const Clock::time_point until = Monotonic() + std::chrono::milliseconds(200);
            const auto ns = (until - kMargin).time_since_epoch().count();
            const timespec at{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
            }
            if (warm)
                ioctl(slave_, TIOCOUTQ, &queued);
            while (Monotonic() < until) {
            }
        }
        const auto starts = peer_->Take(8);
        std::vector<double> gaps;
        for (int k = 1; k < 8; ++k)
            gaps.push_back(Ms(starts[k] - starts[k - 1]) - 200.0);
        return gaps;
    }

private:
    static constexpr auto kMargin = std::chrono::microseconds(500);
    int master_ = -1, slave_ = -1;
    std::unique_ptr<Peer> peer_;
    const std::string frame_ = ValueFrame(0, 0);
};

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int sends = 20;

    char name[256];
    const int master = OpenPtyMaster(name);
    if (master < 0)
        return 1;

    TForm1 form;
    SetErrorBoxDisplay([](const QString&, const QString& text) { std::fprintf(stderr, "error: %s\n", qPrintable(text)); });
    ShowOnPort(form, name);
    form.ComPort1.Open();
    GreenWatch watch;
    form.Sh1->installEventFilter(&watch);

    // The sends, each followed by one of the reference loop's, so that both see the
    // same load on the machine.
    const int envoiFd = DescriptorOf(name);
    ReferenceLoop reference;
    std::vector<double> gapError, longPause, clickToByte, referenceGaps, warmGaps;
    Inside envoiInside, referenceInside, warmInside;
    const auto collect = [](Inside& into) {
        const Inside got = FromStamps(8, std::chrono::milliseconds(200));
        into.w.insert(into.w.end(), got.w.begin(), got.w.end());
        into.pause.insert(into.pause.end(), got.pause.begin(), got.pause.end());
        stamps.fd = -1;
    };
    {
        Peer peer(master);
        for (int i = 0; i < sends; ++i) {
            // The window is serviced between sends, as it is in use.
            for (int j = 0; j < 10; ++j)
                QApplication::processEvents(QEventLoop::AllEvents, 10);
            peer.Reset(8);
            stamps.Watch(envoiFd);
            const auto click = Clock::now();
            form.Button4->click();
            collect(envoiInside);
            const auto starts = peer.Take(8);
            clickToByte.push_back(Ms(starts[0] - click));
            for (int k = 1; k < 8; ++k)
                gapError.push_back(Ms(starts[k] - starts[k - 1]) - 200.0);
            longPause.push_back(Ms(watch.green - starts[7]) - 1000.0);

            for (const bool warm : {false, true}) {
                usleep(100'000);
                stamps.Watch(reference.Device());
                const std::vector<double> gaps = reference.Send(warm);
                collect(warm ? warmInside : referenceInside);
                auto& into = warm ? warmGaps : referenceGaps;
                into.insert(into.end(), gaps.begin(), gaps.end());
            }
        }
    }

    // One frame's write, alone, many times over.
    std::vector<double> writeTime;
    const std::string frame = ValueFrame(7, 1000);
    char sink[64];
    for (int i = 0; i < 2000; ++i) {
        const auto t0 = Clock::now();
        form.ComPort1.WriteStr(frame);
        writeTime.push_back(Ms(Clock::now() - t0) * 1000.0);
        while (read(master, sink, sizeof sink) > 0) {
        }
    }

    const Stats g = Summarise(gapError), l = Summarise(longPause), c = Summarise(clickToByte), w = Summarise(writeTime);
    const Stats r = Summarise(referenceGaps), rr = Summarise(warmGaps);
    const Stats ep = Summarise(envoiInside.pause), rp = Summarise(referenceInside.pause),
                wp = Summarise(warmInside.pause);
    const Stats ew = Summarise(envoiInside.w), rw = Summarise(referenceInside.w), ww = Summarise(warmInside.w);
    std::printf("send sequence over a pseudo-terminal, %d sends, each beside two of the reference loop's\n", sends);
    std::printf("                       envoi                 reference loop        reference, warmed\n");
    const auto row = [](const char* what, const Stats& a, const Stats& b, const Stats& c, double scale, const char* unit) {
        std::printf("  %-18s %+9.4f  p95 %+8.4f  %+9.4f  p95 %+8.4f  %+9.4f  p95 %+8.4f  %s\n", what, a.median * scale,
                    a.p95 * scale, b.median * scale, b.p95 * scale, c.median * scale, c.p95 * scale, unit);
    };
    row("gap at the peer", g, r, rr, 1, "ms off 200 (median, p95)");
    row("pause alone", ep, rp, wp, 1, "ms: next write() - drain's end - 200 ms");
    row("W", ew, rw, ww, 0.001, "ms: write() to the drain's end");
    std::printf("  envoi minus reference, pause alone: median %+.4f ms (target <= +0.002); minus the warmed one %+.4f ms\n",
                ep.median - rp.median, ep.median - wp.median);
    std::printf(
        "  gap error vs 200 ms     median %+.3f ms  p95 %+.3f ms  worst %+.3f ms   (target median <= +0.02, p95 <= 0.15)\n",
        g.median, g.p95, g.worst);
    std::printf("  1000 ms pause error     median %+.3f ms  p95 %+.3f ms  worst %+.3f ms   (8th frame to lamp green)\n",
                l.median, l.p95, l.worst);
    std::printf("  click to first byte     median %.3f ms  p95 %.3f ms  worst %.3f ms   (target median <= 0.2)\n",
                c.median, c.p95, c.worst);
    std::printf("  one frame's write       median %.1f us  p95 %.1f us  worst %.1f us   (back to back, warm)\n",
                w.median, w.p95, w.worst);
    form.ComPort1.Close();
    return 0;
}
