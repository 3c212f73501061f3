/*
 * Turns an exception from an event handler into an error box: RunHandler catches it, ShowErrorBox
 * builds title and text, and the installed display or else a modal box shows them.
 */
#include "ErrorBox.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>

#include <exception>

namespace {

ErrorBoxDisplay& Display()
{
    static ErrorBoxDisplay display;
    return display;
}

} // namespace

// "Port busy" becomes "Port busy."; an empty message stays empty. The cast keeps UTF-8 bytes above
// "."; as signed chars they would be negative.
std::string ErrorBoxText(const std::string& message)
{
    // A message that ends in ")" or any other character sorting at or below "." gets none.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        return message + ".";
    return message;
}

QString ApplicationTitle()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

void SetErrorBoxDisplay(ErrorBoxDisplay display) { Display() = std::move(display); }

void ShowErrorBox(const std::string& message)
{
    const QString title = ApplicationTitle();
    const QString text = QString::fromStdString(ErrorBoxText(message));
    if (Display()) {
        Display()(title, text);
        return;
    }
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok);
    // Runs its own event loop until the box is dismissed; RunHandler returns after that.
    box.exec();
}

bool RunHandler(const std::function<void()>& handler)
{
    try {
        handler();
        return true;
    } catch (const std::exception& e) {
        ShowErrorBox(e.what());
    }
    return false;
}
