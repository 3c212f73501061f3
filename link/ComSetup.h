// TComSetupFrm: the modal "Setup" dialog for the link's six line settings.
//
//   TComSetupFrm::Execute(port, parent)  show it once for the link; "OK" applies the shown values
//                                        (ports listed, and described, without opening any)
//   ShownSettings()                      the link's settings with the dialog's selections applied
//
// The lists are filled from, and read back through, one table of texts and values.
#pragma once

#include "link/ComPort.h"
#include "link/PortList.h"

#include <QDialog>

#include <functional>
#include <string>
#include <vector>

class QComboBox;
class QGroupBox;
class QPushButton;

using PortLister = std::function<std::vector<std::string>()>;
using PortDescriber = std::function<std::string(const std::string&)>;

class TComSetupFrm : public QDialog {
public:
    // Each port's description, when there is one, is its entry's tooltip and accessible description.
    TComSetupFrm(
        const LinkSettings& current, const PortLister& ports, QWidget* parent = nullptr,
        const PortDescriber& describe = [](const std::string& port) { return PortDescription(port); });

    // Created for this showing and gone after it; returns whether "OK" closed it.
    static bool Execute(
        TComPort& port, QWidget* parent = nullptr, const PortLister& ports = [] { return ListSerialPorts(); },
        const PortDescriber& describe = [](const std::string& port) { return PortDescription(port); });

    LinkSettings ShownSettings() const;

    QGroupBox* GroupBox1 = nullptr;
    QComboBox* Combo1 = nullptr; // Port
    QComboBox* Combo2 = nullptr; // Baud rate
    QComboBox* Combo3 = nullptr; // Data bits
    QComboBox* Combo4 = nullptr; // Stop bits
    QComboBox* Combo5 = nullptr; // Parity
    QComboBox* Combo6 = nullptr; // Flow control
    QPushButton* Button1 = nullptr; // OK
    QPushButton* Button2 = nullptr; // Cancel

private:
    LinkSettings current_;
};
