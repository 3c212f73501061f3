// A field whose text cannot be read, from the press of "Envoi" to its error box drawn,
// for long single-line texts (a paste of a whole file, say). Runs the real window and
// the real box offscreen; the link is a pseudo-terminal of our own.
#include "link/ComSetup.h"
#include "window/Unit1.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <pty.h>
#include <unistd.h>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Stamps an error box's first paint, then closes it once that paint is done.
class BoxWatch : public QObject {
public:
    Clock::time_point painted{};

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* box = qobject_cast<QMessageBox*>(watched);
        if (box && event->type() == QEvent::Paint && painted == Clock::time_point{} && !closing_) {
            closing_ = true;
            QTimer::singleShot(0, box, [this, box] {
                painted = Clock::now();
                box->done(QMessageBox::Ok);
            });
        }
        return false;
    }

private:
    bool closing_ = false;
};

// A number of that many digits: too big, so the conversion fails on the whole text.
QString Digits(qsizetype length)
{
    QString text(length, Qt::Uninitialized);
    for (qsizetype i = 0; i < length; ++i)
        text[i] = QChar('0' + static_cast<char>(1 + i % 9));
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    int master = -1, slave = -1;
    char name[256];
    if (openpty(&master, &slave, name, nullptr, nullptr) < 0)
        return 1;
    close(slave);

    TForm1 form;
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

    std::printf("press of Envoi to the error box drawn, the text in the top field (ms)\n");
    struct Size {
        const char* name;
        qsizetype length;
        int runs;
    };
    for (const Size size : {Size{"100 kB", 100'000, 20}, Size{"5 MB", 5'000'000, 5}}) {
        form.S_1->setEnabled(true);
        form.S_1->setText(Digits(size.length));
        std::vector<double> times;
        for (int run = 0; run < size.runs; ++run) {
            // The box is made inside the press: watched from before it exists.
            BoxWatch watch;
            app.installEventFilter(&watch);
            const Clock::time_point start = Clock::now();
            form.Button4->click();
            app.removeEventFilter(&watch);
            if (watch.painted == Clock::time_point{}) {
                std::printf("  %s: the box was never drawn\n", size.name);
                return 1;
            }
            times.push_back(Ms(watch.painted - start));
            for (auto* field : form.Fields())
                field->setEnabled(true);
        }
        std::sort(times.begin(), times.end());
        std::printf("  %-7s median %8.1f  fastest %8.1f  slowest %8.1f  (%d runs)\n", size.name,
                    times[times.size() / 2], times.front(), times.back(), size.runs);
    }
    close(master);
    return 0;
}
