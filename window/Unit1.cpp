#include "Unit1.h"

#include "app/ErrorBox.h"
#include "link/ComSetup.h"
#include "link/ValueFrame.h"
#include "window/Sleep.h"
#include "window/StrToInt.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>

using namespace std::chrono_literals;

TForm1::TForm1(QWidget* parent) : QWidget(parent)
{
    setObjectName("Form1");
    setWindowTitle(QString());
    resize(178, 474);
    QFont font("MS Sans Serif");
    font.setPixelSize(11);
    setFont(font);
    QPalette face = palette();
    face.setColor(QPalette::Window, face.color(QPalette::Button));
    setPalette(face);

    GroupBox2 = new QGroupBox("Boîte de saisie", this);
    GroupBox2->setObjectName("GroupBox2");
    GroupBox2->setGeometry(8, 8, 153, 425);

    QFont big = font;
    big.setBold(true);
    big.setPixelSize(19);
    std::array<QLineEdit**, 8> fields = {&S_1, &S_2, &S_3, &S_4, &S_5, &S_6, &S_7, &S_8};
    for (int n = 1; n <= 8; ++n) {
        const int y = 24 + 40 * (n - 1);
        QLabel* label = new QLabel(QString::number(n), GroupBox2);
        label->setFont(big);
        label->setGeometry(24, y, 12, 24);
        Labels[n - 1] = label;

        QLineEdit* field = new QLineEdit("0", GroupBox2);
        field->setObjectName(QString("S_%1").arg(n));
        field->setFont(big);
        field->setGeometry(48, y, 55, 32);
        label->setBuddy(field); // so assistive technology names the field by its row
        *fields[n - 1] = field;
    }

    Button4 = new QPushButton("Envoi", GroupBox2);
    Button4->setObjectName("Button4");
    Button4->setToolTip("Envoi les données à l'automate");
    Button4->setGeometry(32, 352, 75, 25);
    Button4->setFocusPolicy(Qt::ClickFocus); // not a Tab stop
    connect(Button4, &QPushButton::clicked, this, [this] { RunHandler([this] { Button4Click(); }); });

    Sh1 = new TShape(GroupBox2);
    Sh1->setObjectName("Sh1");
    Sh1->setGeometry(56, 384, 33, 25);

    // Tab runs from the bottom field up; the bottom one has the focus at start.
    for (int n = 8; n > 1; --n)
        setTabOrder(Fields()[n - 1], Fields()[n - 2]);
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
    // a millisecond. The fields show their state again once the window is serviced.
    if (sending) {
        for (QLineEdit* field : Fields()) {
            field->setUpdatesEnabled(false);
            field->setEnabled(false);
        }
        lamp(Qt::red);
    } else {
        lamp(Qt::green);
        for (QLineEdit* field : Fields()) {
            field->setEnabled(true);
            field->setUpdatesEnabled(true);
        }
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

    const auto fields = Fields();
    for (int n = 1; n <= 8; ++n) {
        const std::string frame = ValueFrame(n - 1, FieldValue(fields[n - 1]->text().toStdString()));
        ComPort1.WriteStr(frame);
        // The pause counts from the write's completion; nothing else runs in between.
        SleepUntil(std::chrono::steady_clock::now() + (n < 8 ? 200ms : 1000ms));
    }
}

void TForm1::FormActivate()
{
    // Whichever way the dialog closes, the link opens afterwards.
    TComSetupFrm::Execute(ComPort1, this);
    ComPort1.Open();
}

void TForm1::FormClose()
{
    ComPort1.Close();
}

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
        QMetaObject::invokeMethod(this, [this] { RunHandler([this] { FormActivate(); }); }, Qt::QueuedConnection);
    }
}

void TForm1::closeEvent(QCloseEvent* event)
{
    RunHandler([this] { FormClose(); });
    event->accept();
}
