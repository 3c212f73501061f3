// The standard error box, and the one place where our handlers' exceptions stop.
//
//   ErrorBoxText(message)       the message with the final "." rule applied
//   ApplicationTitle()          the program file's name without its extension
//   ShownErrorText(text, ...)   the text broken into lines that fit, the middle left out when too many
//   SetErrorBoxDisplay(display) where the box goes (tests read title and text instead)
//   RunHandler(handler)         run an event handler; an exception leaving it is shown in the box
#pragma once

#include <QFontMetrics>
#include <QString>

#include <functional>
#include <string>

std::string ErrorBoxText(const std::string& message);
QString ApplicationTitle();
struct ShownText {
    QString text;
    bool cut; // lines were left out
};
ShownText ShownErrorText(const QString& text, const QFontMetrics& metrics, int maxWidth, int maxLines);

using ErrorBoxDisplay = std::function<void(const QString& title, const QString& text)>;
// An empty display restores the modal message box.
void SetErrorBoxDisplay(ErrorBoxDisplay display);
void ShowErrorBox(const std::string& message);

// Qt cannot carry exceptions through its own frames, so every handler the event loop
// calls goes through here. The handler is abandoned at the throw; nothing is rolled back.
// Returns false when the handler raised.
bool RunHandler(const std::function<void()>& handler);
