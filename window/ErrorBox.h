// The standard error box, and the one place where our handlers' exceptions stop.
//
//   ErrorBoxText(message)       the message with the final "." rule applied
//   ApplicationTitle()          the program file's name without its extension
//   VisibleText(text)           control characters as the symbols that picture them, one for one
//   ErrorBoxContent(...)        what the box shows and what its details hold: marked, the quoted
//                               text kept from turning the sentence round, a very long one cut
//   ShownErrorText(text, ...)   the text broken into lines that fit, the middle left out when too many
//   SetErrorBoxDisplay(display) where the box goes (tests read title and text instead)
//   RunHandler(handler, report) run an event handler; an exception leaving it is shown in the
//                               box, or written to stderr as one line when nobody is there to read it
//   SetUnattendedLog(log)       where that line also goes (Windows: the Application event log)
#pragma once

#include "link/MarkedText.h"

#include <QFontMetrics>
#include <QString>
#include <QStringView>

#include <functional>
#include <string>

std::string ErrorBoxText(const std::string& message);
QString ApplicationTitle();
// U+0000-U+001F become U+2400-U+241F and U+007F U+2421, one for one: a field's text read by
// assistive technology (which would stop at a NUL) keeps its offsets, and a line on stderr
// stays one line. The box itself marks with MarkedText: no font the package has draws these.
QString VisibleText(const QString& text);

struct BoxContent {
    QString shown;    // the box's text, broken into lines that fit
    QString whole;    // its details and accessible name: the whole text, marked
    bool cut = false; // shown is not all of whole
};
// The message quotes the operator's text at [quotedAt, quotedAt + quotedSize) (none when
// quotedSize is 0). A quoted text of more than kCutAbove characters is shown by its start
// and end with its length between them.
constexpr qsizetype kCutAbove = 600;
BoxContent ErrorBoxContent(const QString& message, qsizetype quotedAt, qsizetype quotedSize,
                           const QFontMetrics& metrics, int maxWidth, int maxLines);
struct ShownText {
    QString text;
    bool cut; // lines were left out
};
ShownText ShownErrorText(const QString& text, const QFontMetrics& metrics, int maxWidth, int maxLines);

using ErrorBoxDisplay = std::function<void(const QString& title, const QString& text)>;
// An empty display restores the modal message box.
void SetErrorBoxDisplay(ErrorBoxDisplay display);
// quoted: the operator's text, as the message quotes it.
void ShowErrorBox(const std::string& message, const std::string& quoted = {});

// Qt cannot carry exceptions through its own frames, so every handler the event loop
// calls goes through here. The handler is abandoned at the throw; nothing is rolled back.
// Returns false when the handler raised.
enum class ErrorReport { Box, Stderr };
// A window program's stderr goes nowhere on Windows; an administrator looks in the system's log.
using UnattendedLog = std::function<void(const QString& line)>;
void SetUnattendedLog(UnattendedLog log);
bool RunHandler(const std::function<void()>& handler, ErrorReport report = ErrorReport::Box);
