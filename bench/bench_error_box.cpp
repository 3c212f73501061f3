// A field whose text cannot be read, from the press of "Envoi" to its error box drawn,
// for long single-line texts (a paste of a whole file, say). Runs the real window and
// the real box offscreen; the link is a pseudo-terminal of our own.
#include "bench/shown_window.h"
#include "window/ErrorBox.h"
#include "window/StrToInt.h"
#include "window/Unit1.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTextEdit>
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

// Stamps an error box's first paint, once that paint is done; with details, then opens
// them and stamps their first paint too. Closes the box.
class BoxWatch : public QObject {
public:
    explicit BoxWatch(bool details) : details_(details) {}
    Clock::time_point painted{}, detailsAsked{}, detailsPainted{};

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Paint)
            return false;
        if (auto* box = qobject_cast<QMessageBox*>(watched); box && !box_) {
            box_ = box;
            QTimer::singleShot(0, box, [this, box] {
                painted = Clock::now();
                if (!details_)
                    return box->done(QMessageBox::Ok);
                for (QAbstractButton* b : box->buttons())
                    if (box->buttonRole(b) == QMessageBox::ActionRole) {
                        detailsAsked = Clock::now();
                        b->click();
                    }
            });
        } else if (box_ && details_ && detailsAsked != Clock::time_point{} && !closing_ &&
                   qobject_cast<QWidget*>(watched) && qobject_cast<QTextEdit*>(watched->parent())) {
            closing_ = true;
            QTimer::singleShot(0, box_, [this] {
                detailsPainted = Clock::now();
                box_->done(QMessageBox::Ok);
            });
        }
        return false;
    }

private:
    bool details_;
    QMessageBox* box_ = nullptr;
    bool closing_ = false;
};

struct Times {
    std::vector<double> ms;
    void Print(const char* what)
    {
        std::sort(ms.begin(), ms.end());
        std::printf("  %-44s median %8.1f  fastest %8.1f  slowest %8.1f  (%zu runs)\n", what, ms[ms.size() / 2],
                    ms.front(), ms.back(), ms.size());
    }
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

    char name[256];
    const int master = OpenPtyMaster(name);
    if (master < 0)
        return 1;

    TForm1 form;
    ShowOnPort(form, name);

    std::printf("a field's text that is no number, to its error box drawn (ms)\n");
    struct Size {
        const char* name;
        qsizetype length;
        int runs;
    };
    for (const Size size : {Size{"100 kB", 100'000, 20}, Size{"5 MB", 5'000'000, 5}}) {
        form.S_1->setText(Digits(size.length));
        const std::string text = form.S_1->text().toStdString();
        Times press, conversion, details, repaint;
        for (int run = 0; run < size.runs; ++run) {
            // The box is made inside the handler: watched from before it exists.
            BoxWatch pressed(false), converted(false), opened(true);
            app.installEventFilter(&pressed);
            Clock::time_point start = Clock::now();
            form.Button4->click();
            app.removeEventFilter(&pressed);
            app.installEventFilter(&converted);
            const Clock::time_point alone = Clock::now();
            RunHandler([&] { FieldValue(text); });
            app.removeEventFilter(&converted);
            app.installEventFilter(&opened);
            RunHandler([&] { FieldValue(text); });
            app.removeEventFilter(&opened);
            if (pressed.painted == Clock::time_point{} || converted.painted == Clock::time_point{} ||
                opened.detailsPainted == Clock::time_point{}) {
                std::printf("  %s: a box or its details were never drawn\n", size.name);
                return 1;
            }
            press.ms.push_back(Ms(pressed.painted - start));
            conversion.ms.push_back(Ms(converted.painted - alone));
            details.ms.push_back(Ms(opened.detailsPainted - opened.detailsAsked));
            // What the window costs while the box is up: the field holding it, painted again.
            const Clock::time_point painting = Clock::now();
            form.S_1->repaint();
            repaint.ms.push_back(Ms(Clock::now() - painting));
        }
        std::printf(" %s\n", size.name);
        press.Print("press of Envoi, the window shown");
        conversion.Print("the conversion alone");
        details.Print("\"Show Details...\" to the whole text drawn");
        repaint.Print("the field holding it, repainted");
    }
    close(master);
    return 0;
}
