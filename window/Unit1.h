// Unit1: the main window. Eight value fields, the "Envoi" button and the status lamp;
// the window owns the serial link for the whole run.
//
//   Button4Click()  the send sequence: eight frames, 200 ms apart, 1000 ms after the last
//   FormActivate()  on first activation: port setup, then open the link
//   FormClose()     close the link
//   RequestClose()  end the program as the close box does, also from inside a handler
//                   (a termination signal): its dialog or box closes, then the window
//
// A close that comes while a handler runs (the send sequence, its error box, the setup
// dialog) waits for the handler to end: the link is never closed under a running send.
#pragma once

#include "link/ComPort.h"
#include "window/Shape.h"

#include <QWidget>

#include <array>
#include <functional>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

class TForm1 : public QWidget {
public:
    explicit TForm1(QWidget* parent = nullptr);

    QGroupBox* GroupBox2 = nullptr;
    std::array<QLabel*, 8> Labels{};
    QLineEdit* S_1 = nullptr;
    QLineEdit* S_2 = nullptr;
    QLineEdit* S_3 = nullptr;
    QLineEdit* S_4 = nullptr;
    QLineEdit* S_5 = nullptr;
    QLineEdit* S_6 = nullptr;
    QLineEdit* S_7 = nullptr;
    QLineEdit* S_8 = nullptr;
    QPushButton* Button4 = nullptr;
    TShape* Sh1 = nullptr;
    TComPort ComPort1;

    // The value fields top to bottom: Fields()[n - 1] is S_n.
    std::array<QLineEdit*, 8> Fields() const { return {S_1, S_2, S_3, S_4, S_5, S_6, S_7, S_8}; }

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
    void Handle(const std::function<void()>& handler); // RunHandler, counting handlers under way

    bool activated_ = false;
    int busy_ = 0;
    bool closeRequested_ = false;
};
