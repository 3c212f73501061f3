// Unit1: the main window. Eight value fields, the "Envoi" button and the status lamp;
// the window owns the serial link for the whole run.
//
//   Button4Click()  the send sequence: eight frames, 200 ms apart, 1000 ms after the last
//   FormActivate()  on first activation: port setup, then open the link
//   FormClose()     close the link
//   RequestClose()  end the program for a termination signal, with no operator to wait
//                   for: a dialog or box closes, then the window; an error of closing
//                   the link goes to stderr as one line, not into a box
//
// A close that comes while a handler runs (the send sequence, its error box, the setup
// dialog) waits for the handler to end: the link is never closed under a running send.
// Alt+E presses Envoi: the button is no Tab stop, and its caption has no mnemonic.
// Once the setup dialog or an error box closes, the window takes the keyboard back.
#pragma once

#include "link/ComPort.h"
#include "window/Button.h"
#include "window/Edit.h"
#include "window/ErrorBox.h"
#include "window/Shape.h"

#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>

class QGroupBox;
class QLabel;

class TForm1 : public QWidget {
public:
    explicit TForm1(QWidget* parent = nullptr);
    // Tests hand the link a device over the seam.
    explicit TForm1(std::unique_ptr<PortDevice> device, QWidget* parent = nullptr);

    QGroupBox* GroupBox2 = nullptr;
    std::array<QLabel*, 8> Labels{};
    TEdit* S_1 = nullptr;
    TEdit* S_2 = nullptr;
    TEdit* S_3 = nullptr;
    TEdit* S_4 = nullptr;
    TEdit* S_5 = nullptr;
    TEdit* S_6 = nullptr;
    TEdit* S_7 = nullptr;
    TEdit* S_8 = nullptr;
    TButton* Button4 = nullptr;
    TShape* Sh1 = nullptr;
    TComPort ComPort1;

    // The value fields top to bottom: Fields()[n - 1] is S_n.
    std::array<TEdit*, 8> Fields() const { return {S_1, S_2, S_3, S_4, S_5, S_6, S_7, S_8}; }

    void Button4Click();
    void FormActivate();
    void FormClose();
    void RequestClose();

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void SetSending(bool sending);
    // Run by each pause of the send sequence shortly before its end.
    void WarmWritePath();
    // RunHandler, counting handlers under way.
    void Handle(const std::function<void()>& handler, ErrorReport report = ErrorReport::Box);

    QPointer<QWidget> focused_; // the field that had the focus when the sequence began
    bool activated_ = false;
    int busy_ = 0;
    bool closeRequested_ = false;
    bool unattended_ = false; // a signal is ending the program
};
