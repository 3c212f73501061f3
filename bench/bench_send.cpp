// The real send sequence against a pseudo-terminal, timed from the peer's side.
// Prints the pauses' accuracy, the time from click to first byte and one frame's write time.
#include "app/ErrorBox.h"
#include "link/ComSetup.h"
#include "link/ValueFrame.h"
#include "window/Unit1.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <ctime>
#include <cerrno>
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
    const auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<std::size_t>(q * (v.size() - 1) + 0.5))]; };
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

// The reference: a plain C loop on a pty of its own that writes each frame, then sleeps
// to an absolute deadline 200 ms after the write returned, as the sequence does.
struct Reference {
    std::vector<double> gaps;   // ms off 200
    std::vector<double> writes; // us, one write() after a pause
};

Reference ReferenceGaps(int sends)
{
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) < 0)
        return {};
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    Reference out;
    {
        Peer peer(master);
        const std::string frame = ValueFrame(0, 0);
        for (int i = 0; i < sends; ++i) {
            usleep(100'000);
            peer.Reset(8);
            for (int k = 0; k < 8; ++k) {
                const auto before = Clock::now();
                (void)!write(slave, frame.data(), frame.size());
                timespec at{};
                clock_gettime(CLOCK_MONOTONIC, &at);
                if (k > 0)
                    out.writes.push_back(Ms(Clock::now() - before) * 1000.0);
                at.tv_nsec += 200'000'000;
                if (at.tv_nsec >= 1'000'000'000) {
                    at.tv_nsec -= 1'000'000'000;
                    ++at.tv_sec;
                }
                if (k < 7)
                    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
                    }
            }
            const auto starts = peer.Take(8);
            for (int k = 1; k < 8; ++k)
                out.gaps.push_back(Ms(starts[k] - starts[k - 1]) - 200.0);
        }
    }
    close(slave);
    close(master);
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int sends = 20;

    int master = -1, slave = -1;
    char name[256];
    if (openpty(&master, &slave, name, nullptr, nullptr) < 0)
        return 1;
    close(slave);

    TForm1 form;
    SetErrorBoxDisplay([](const QString&, const QString& text) { std::fprintf(stderr, "error: %s\n", qPrintable(text)); });
    LinkSettings s = form.ComPort1.Settings();
    s.Port = name;
    form.ComPort1.SetSettings(s);
    // Keep the settings: close the setup dialog as soon as it shows.
    QTimer cancel;
    QObject::connect(&cancel, &QTimer::timeout, [] {
        if (auto* setup = dynamic_cast<TComSetupFrm*>(QApplication::activeModalWidget()))
            setup->reject();
    });
    cancel.start(5);
    form.show();
    QApplication::setActiveWindow(&form);
    for (int i = 0; i < 20; ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    cancel.stop();
    form.ComPort1.Open();
    GreenWatch watch;
    form.Sh1->installEventFilter(&watch);

    std::vector<double> gapError, longPause, clickToByte;
    {
        Peer peer(master);
        for (int i = 0; i < sends; ++i) {
            // The window is serviced between sends, as it is in use.
            for (int j = 0; j < 10; ++j)
                QApplication::processEvents(QEventLoop::AllEvents, 10);
            peer.Reset(8);
            const auto click = Clock::now();
            form.Button4->click();
            const auto starts = peer.Take(8);
            clickToByte.push_back(Ms(starts[0] - click));
            for (int k = 1; k < 8; ++k)
                gapError.push_back(Ms(starts[k] - starts[k - 1]) - 200.0);
            longPause.push_back(Ms(watch.green - starts[7]) - 1000.0);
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

    const Reference reference = ReferenceGaps(sends);

    const Stats g = Summarise(gapError), l = Summarise(longPause), c = Summarise(clickToByte), w = Summarise(writeTime);
    const Stats r = Summarise(reference.gaps), rw = Summarise(reference.writes);
    std::printf("send sequence over a pseudo-terminal, %d sends\n", sends);
    std::printf("  gap error vs 200 ms   median %+.3f ms  p95 %+.3f ms  worst %+.3f ms   (target median <= +0.02, p95 <= 0.15)\n",
                g.median, g.p95, g.worst);
    std::printf("  plain C loop, same    median %+.3f ms  p95 %+.3f ms  worst %+.3f ms   (write, then sleep to an absolute deadline)\n",
                r.median, r.p95, r.worst);
    std::printf("  envoi minus C loop    median %+.3f ms  p95 %+.3f ms\n", g.median - r.median, g.p95 - r.p95);
    std::printf("  a pty write() after a pause  median %.1f us  p95 %.1f us   (part of every gap: the pause counts from the write's end)\n",
                rw.median, rw.p95);
    std::printf("  1000 ms pause error   median %+.3f ms  p95 %+.3f ms  worst %+.3f ms   (8th frame to lamp green)\n",
                l.median, l.p95, l.worst);
    std::printf("  click to first byte   median %.3f ms  p95 %.3f ms  worst %.3f ms   (target median <= 0.2)\n",
                c.median, c.p95, c.worst);
    std::printf("  one frame's write     median %.1f us  p95 %.1f us  worst %.1f us\n", w.median, w.p95, w.worst);
    form.ComPort1.Close();
    return 0;
}
