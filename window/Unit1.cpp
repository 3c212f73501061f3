#include "window/Unit1.h"

#include "link/ComSetup.h"
#include "link/ValueFrame.h"
#include "window/ErrorBox.h"
#include "window/Fonts.h"
#include "window/Sleep.h"
#include "window/StrToInt.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>

#include <exception>
#include <limits>

using namespace std::chrono_literals;

TForm1::TForm1(QWidget* parent) : TForm1(SystemPortDevice(), parent) {}

TForm1::TForm1(std::unique_ptr<PortDevice> device, QWidget* parent) : QWidget(parent), ComPort1(std::move(device))
{
    setObjectName("Form1");
    setWindowTitle(QString());
    resize(178, 474);
    setFont(FormFont(11));
    QPalette face = palette();
    face.setColor(QPalette::Window, face.color(QPalette::Button));
    setPalette(face);

    GroupBox2 = new QGroupBox("Boîte de saisie", this);
    GroupBox2->setObjectName("GroupBox2");
    GroupBox2->setGeometry(8, 8, 153, 425);

    const QFont big = FormFont(19, true);
    std::array<TEdit**, 8> fields = {&S_1, &S_2, &S_3, &S_4, &S_5, &S_6, &S_7, &S_8};
    for (int n = 1; n <= 8; ++n) {
        const int y = 24 + 40 * (n - 1);
        QLabel* label = new QLabel(QString::number(n), GroupBox2);
        label->setFont(big);
        label->setGeometry(24, y, 12, 24);
        Labels[n - 1] = label;

        TEdit* field = new TEdit("0", GroupBox2);
        field->setObjectName(QString("S_%1").arg(n));
        field->setFont(big);
        field->setGeometry(48, y, 55, 32);
        field->setMaxLength(std::numeric_limits<int>::max()); // not Qt's 32767: a paste is kept whole
        // Eight fields alike: the first one finds the font, the others take it.
        if (n == 1)
            FitFiveCharacters(field);
        else
            field->setFont(S_1->font());
        label->setBuddy(field); // so assistive technology names the field by its row
        *fields[n - 1] = field;
    }

    Button4 = new TButton("Envoi", GroupBox2);
    Button4->setObjectName("Button4");
    Button4->setToolTip("Envoi les données à l'automate");
    Button4->setGeometry(32, 352, 75, 25);
    connect(Button4, &QPushButton::clicked, this, [this] { Handle([this] { Button4Click(); }); });
    // The keyboard's way to press it, as its mnemonic would be on Windows; Return in a
    // field stays inert, so no send comes by accident.
    Button4->SetKey(QKeySequence(Qt::ALT | Qt::Key_E));
    Button4->setAccessibleDescription("Envoi les données à l'automate (Alt+E)");

    Sh1 = new TShape(GroupBox2);
    Sh1->setObjectName("Sh1");
    Sh1->setGeometry(56, 384, 33, 25);

    // Tab runs from the bottom field up; the bottom one has the focus at start.
    for (int n = 8; n > 1; --n)
        setTabOrder(Fields()[n - 1], Fields()[n - 2]);
    // Envoi is no Tab stop, nor does a click take the focus: it stays in the field the
    // operator was typing in. Set once the order stands, which Qt builds differently
    // round a widget that takes no focus.
    Button4->setFocusPolicy(Qt::NoFocus);
    S_8->setFocus();

    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TForm1::SetSending(bool sending)
{
    auto lamp = [this](const QColor& colour) {
        Sh1->SetBrushColor(colour);
        // Now, not later: the window is not serviced again until the sequence ends.
        Sh1->repaint();
    };
    // While sending only the lamp is painted: a forced repaint paints everything
    // pending in the window, and greying eight fields costs the first frame most of
    // a millisecond. Nor are they painted again once enabled: they look as they did
    // (a field holding a long text would cost the box most of a second).
    // Disabled fields lose the focus; it waits out the sequence nowhere, rather than
    // hop through the fields still enabled, and comes back to the field that had it.
    if (sending) {
        focused_ = dynamic_cast<TEdit*>(focusWidget());
        if (focused_)
            focused_->clearFocus();
        for (TEdit* field : Fields())
            field->SetEnabledUnseen(false);
        lamp(Qt::red);
    } else {
        lamp(Qt::green);
        for (TEdit* field : Fields())
            field->SetEnabledUnseen(true);
        if (focused_ && !focusWidget())
            focused_->setFocus();
    }
}

void TForm1::Button4Click()
{
    // The lamp is red while the sequence runs. However it ends, the window is Idle
    // again, so after a failure the operator can mend the text and send again.
    struct Sending {
        TForm1& form;
        explicit Sending(TForm1& f) : form(f) { form.SetSending(true); }
        ~Sending() { form.SetSending(false); }
    } sending(*this);

    // The fields cannot change while the sequence runs, so each frame (or the reason it
    // cannot be built) is made during the pause before it, and sent or raised exactly at
    // its turn: the write then follows the deadline with nothing else in between.
    const auto fields = Fields();
    struct Prepared {
        std::string frame;
        std::exception_ptr error;
    };
    const auto prepare = [&fields](int n) {
        Prepared p;
        try {
            p.frame = ValueFrame(n - 1, FieldValue(fields[n - 1]->text().toStdString()));
        } catch (...) {
            p.error = std::current_exception();
        }
        return p;
    };
    Prepared next = prepare(1);
    for (int n = 1; n <= 8; ++n) {
        if (next.error)
            std::rethrow_exception(next.error);
        ComPort1.WriteStr(next.frame);
        // The pause counts from the write's completion.
        const auto until = std::chrono::steady_clock::now() + (n < 8 ? 200ms : 1000ms);
        if (n < 8)
            next = prepare(n + 1);
        SleepUntil(until, [this] { WarmWritePath(); });
    }
}

void TForm1::WarmWritePath()
{
    // What follows a pause is a write, whose path (our code, the C library's, the
    // driver's) has gone cold in 200 ms: an empty write walks it once without sending
    // anything, so the write starts as soon as the pause ends. If it fails, the write
    // that follows says so.
    try {
        if (ComPort1.Connected())
            ComPort1.WriteStr({});
    } catch (const EComPort&) {
    }
}

void TForm1::FormActivate()
{
    // Whichever way the dialog closes, the link opens afterwards; unless the program is
    // ending, when opening would only pulse the controller's lines.
    TComSetupFrm::Execute(ComPort1, this);
    // The keyboard comes back from the closed dialog: with no window manager to give it,
    // keys would go nowhere until a click.
    activateWindow();
    if (!closeRequested_)
        ComPort1.Open();
}

void TForm1::FormClose() { ComPort1.Close(); }

void TForm1::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A new main window is the active one, with or without a window manager to say so.
    if (!activated_)
        activateWindow();
}

void TForm1::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // OnActivate fires once: not again when focus comes back from a dialog, an error
    // box or another program. Queued, so the modal setup runs outside this event.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && !activated_) {
        activated_ = true;
        QMetaObject::invokeMethod(
            this, [this] { Handle([this] { FormActivate(); }); }, Qt::QueuedConnection);
    }
}

void TForm1::Handle(const std::function<void()>& handler, ErrorReport report)
{
    ++busy_;
    const bool boxed = !RunHandler(handler, report) && report == ErrorReport::Box;
    --busy_;
    // As from the Setup dialog: the keyboard comes back from the closed box.
    if (boxed && isVisible())
        activateWindow();
    // A close asked for meanwhile is honoured now, once the handler and its error box are done.
    if (busy_ == 0 && closeRequested_)
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

void TForm1::RequestClose()
{
    unattended_ = true;
    close(); // now, or kept for when the running handler ends
    if (busy_ == 0)
        return;
    // Inside a handler: its dialog or error box goes first, also one that shows only
    // later, then the handler ends and the window closes.
    auto* closer = new QTimer(this);
    connect(closer, &QTimer::timeout, this, [this, closer] {
        if (busy_ == 0)
            closer->deleteLater();
        else if (QWidget* modal = QApplication::activeModalWidget())
            modal->close();
    });
    closer->start(20);
}

void TForm1::closeEvent(QCloseEvent* event)
{
    if (busy_ > 0) {
        closeRequested_ = true;
        event->ignore();
        return;
    }
    // A logout or shutdown must not hang on a box that nobody will read.
    Handle([this] { FormClose(); }, unattended_ ? ErrorReport::Stderr : ErrorReport::Box);
    event->accept();
}
