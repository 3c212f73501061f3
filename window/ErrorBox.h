// The standard error box, and the one place where our handlers' exceptions stop.
//
//   ErrorBoxText(message)       the message with the final "." rule applied
//   ApplicationTitle()          the program file's name without its extension
//   VisibleText(text)           control characters as the symbols that picture them
//   ShownErrorText(text, ...)   the text broken into lines that fit, the middle left out when too many
//   SetErrorBoxDisplay(display) where the box goes (tests read title and text instead)
//   RunHandler(handler, report) run an event handler; an exception leaving it is shown in the
//                               box, or written to stderr as one line when nobody is there to read it
#pragma once

#include <QFontMetrics>
#include <QString>

#include <functional>
#include <string>

std::string ErrorBoxText(const std::string& message);
QString ApplicationTitle();
// U+0000-U+001F become U+2400-U+241F and U+007F U+2421: a NUL or a tab from a paste is
// seen in the box, and read by assistive technology, which would stop at a NUL.
QString VisibleText(const QString& text);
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
enum class ErrorReport { Box, Stderr };
bool RunHandler(const std::function<void()>& handler, ErrorReport report = ErrorReport::Box);
