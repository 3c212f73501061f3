#include "link/ComSetup.h"
#include "link/MarkedText.h"

#include <QComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QToolTip>

#include <algorithm>
#include <iterator>

namespace {

template <class T>
struct Choice {
    const char* text;
    T value;
};

const Choice<int> kBaudRates[] = {
    {"Custom", kBaudRateCustom},
    {"110", 110},
    {"300", 300},
    {"600", 600},
    {"1200", 1200},
    {"2400", 2400},
    {"4800", 4800},
    {"9600", 9600},
    {"14400", 14400},
    {"19200", 19200},
    {"38400", 38400},
    {"56000", 56000},
    {"57600", 57600},
    {"115200", 115200},
    {"128000", 128000},
    {"256000", 256000},
};
const Choice<int> kDataBits[] = {{"5", 5}, {"6", 6}, {"7", 7}, {"8", 8}};
const Choice<TStopBits> kStopBits[] = {{"1", TStopBits::One}, {"1.5", TStopBits::OnePointFive}, {"2", TStopBits::Two}};
const Choice<TParity> kParities[] = {
    {"None", TParity::None}, {"Odd", TParity::Odd},     {"Even", TParity::Even},
    {"Mark", TParity::Mark}, {"Space", TParity::Space},
};
const Choice<TFlowGroup> kFlowGroups[] = {
    {"Hardware", TFlowGroup::Hardware},
    {"Software", TFlowGroup::Software},
    {"None", TFlowGroup::None},
    {"Custom", TFlowGroup::Custom},
};

// Fills a list with a table's texts and selects the current value; none when it is not there.
template <class T, std::size_t N>
void Fill(QComboBox* combo, const Choice<T> (&table)[N], T current)
{
    for (const auto& c : table)
        combo->addItem(c.text);
    const auto found =
        std::find_if(std::begin(table), std::end(table), [&](const auto& c) { return c.value == current; });
    combo->setCurrentIndex(found == std::end(table) ? -1 : static_cast<int>(found - std::begin(table)));
}

// The value shown, or the current one when the list has no selection.
template <class T, std::size_t N>
T Read(const QComboBox* combo, const Choice<T> (&table)[N], T current)
{
    const int i = combo->currentIndex();
    return i >= 0 && i < static_cast<int>(N) ? table[i].value : current;
}

// A tooltip is rich text whenever it looks like some (Qt::mightBeRichText): given as rich
// text with everything escaped, it shows the text as it is, on one line as plain text would.
QString ToolTipOf(const QString& text) { return "<p style='white-space:pre'>" + text.toHtmlEscaped() + "</p>"; }

} // namespace

TComSetupFrm::TComSetupFrm(const LinkSettings& current, const PortLister& ports, QWidget* parent,
                           const PortDescriber& describe)
    : QDialog(parent),
      current_(current)
{
    setObjectName("ComSetupFrm");
    setWindowTitle("Setup");
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(231, 216);
    // A window of its own takes no font from its owner unless given it: the form's, as drawn.
    if (parent)
        setFont(parent->font());

    GroupBox1 = new QGroupBox(" Settings ", this);
    GroupBox1->setObjectName("GroupBox1");
    GroupBox1->setGeometry(8, 6, 215, 170);

    const char* labels[] = {"Port", "Baud rate", "Data bits", "Stop bits", "Parity", "Flow control"};
    QComboBox** combos[] = {&Combo1, &Combo2, &Combo3, &Combo4, &Combo5, &Combo6};
    for (int i = 0; i < 6; ++i) {
        const int y = 22 + 24 * i;
        auto* label = new QLabel(labels[i], GroupBox1);
        label->setGeometry(10, y + 3, 80, 16);
        auto* combo = new QComboBox(GroupBox1); // not editable: choose only
        combo->setObjectName(QString("Combo%1").arg(i + 1));
        combo->setGeometry(96, y, 108, 21);
        label->setBuddy(combo);
        *combos[i] = combo;
    }

    int portIndex = -1;
    const Drawable drawable = DrawableIn(QFontMetrics(QToolTip::font()));
    for (const std::string& name : PortChoices(ports(), current.Port, PortPresent(current.Port))) {
        if (name == current.Port)
            portIndex = Combo1->count();
        Combo1->addItem(QString::fromStdString(name));
        // Two USB adapters look alike by name; what they tell of themselves tells them apart.
        // They come from the device: text, whatever it holds ("<b>" or ESC), never markup.
        const QString description = MarkedText(QString::fromStdString(describe(name)), drawable);
        if (!description.isEmpty()) {
            Combo1->setItemData(Combo1->count() - 1, ToolTipOf(description), Qt::ToolTipRole);
            Combo1->setItemData(Combo1->count() - 1, description, Qt::AccessibleDescriptionRole);
        }
    }
    // The closed list says the same of the port it shows.
    const auto describeShown = [this](int i) {
        Combo1->setToolTip(i >= 0 ? Combo1->itemData(i, Qt::ToolTipRole).toString() : QString());
        Combo1->setAccessibleDescription(i >= 0 ? Combo1->itemData(i, Qt::AccessibleDescriptionRole).toString()
                                                : QString());
    };
    Combo1->setCurrentIndex(portIndex);
    describeShown(portIndex);
    connect(Combo1, &QComboBox::currentIndexChanged, this, describeShown);
    Fill(Combo2, kBaudRates, current.BaudRate);
    Fill(Combo3, kDataBits, current.DataBits);
    Fill(Combo4, kStopBits, current.StopBits);
    Fill(Combo5, kParities, current.Parity);
    Fill(Combo6, kFlowGroups, FlowGroupOf(current.FlowControl));

    Button1 = new QPushButton("OK", this);
    Button1->setObjectName("Button1");
    Button1->setGeometry(56, 184, 75, 25);
    Button1->setDefault(true);
    Button2 = new QPushButton("Cancel", this);
    Button2->setObjectName("Button2");
    Button2->setGeometry(144, 184, 75, 25);
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);

    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

LinkSettings TComSetupFrm::ShownSettings() const
{
    LinkSettings s = current_;
    // A port list left without a selection keeps the current port, as the other lists do:
    // the open that follows then fails, if it does, with the real cause.
    if (Combo1->currentIndex() >= 0)
        s.Port = Combo1->currentText().toStdString();
    s.BaudRate = Read(Combo2, kBaudRates, s.BaudRate);
    s.DataBits = Read(Combo3, kDataBits, s.DataBits);
    s.StopBits = Read(Combo4, kStopBits, s.StopBits);
    s.Parity = Read(Combo5, kParities, s.Parity);
    s.FlowControl = ApplyFlowGroup(s.FlowControl, Read(Combo6, kFlowGroups, FlowGroupOf(s.FlowControl)));
    return s;
}

bool TComSetupFrm::Execute(TComPort& port, QWidget* parent, const PortLister& ports, const PortDescriber& describe)
{
    TComSetupFrm dialog(port.Settings(), ports, parent, describe);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // Applied as one group; on an open link the device is set up once.
    port.SetSettings(dialog.ShownSettings());
    return true;
}
