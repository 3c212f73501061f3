#include "window/ErrorBox.h"

#include "window/StrToInt.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QTextBoundaryFinder>
#include <QTextEdit>

#include <algorithm>
#include <cstdio>
#include <exception>

namespace {

ErrorBoxDisplay& BoxDisplay()
{
    static ErrorBoxDisplay display;
    return display;
}

UnattendedLog& Log()
{
    static UnattendedLog log;
    return log;
}

} // namespace

std::string ErrorBoxText(const std::string& message)
{
    // A message that ends in ")" or any other character sorting at or below "." gets none.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        return message + ".";
    return message;
}

QString ApplicationTitle() { return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName(); }

QString VisibleText(const QString& text)
{
    QString visible = text;
    for (QChar& c : visible) {
        if (c.unicode() < 0x20)
            c = QChar(0x2400 + c.unicode());
        else if (c.unicode() == 0x7f)
            c = QChar(0x2421);
    }
    return visible;
}

void SetErrorBoxDisplay(ErrorBoxDisplay display) { BoxDisplay() = std::move(display); }
void SetUnattendedLog(UnattendedLog log) { Log() = std::move(log); }

ShownText ShownErrorText(const QString& text, const QFontMetrics& metrics, int maxWidth, int maxLines)
{
    // Lines break at the last place that fits where Unicode's line breaking allows one:
    // after a space, never at a no-break space nor inside a number. Spaces may hang past
    // the edge. A run with no such place breaks anywhere, between whole characters.
    QStringList lines;
    for (const QString& paragraph : text.split('\n')) {
        QString rest = paragraph;
        do {
            // A character outside the first plane is two units: measured and kept as one.
            const auto units = [&rest](qsizetype at) {
                return rest[at].isHighSurrogate() && at + 1 < rest.size() && rest[at + 1].isLowSurrogate() ? 2 : 1;
            };
            qsizetype fit = 0;
            for (int width = 0; fit < rest.size(); fit += units(fit)) {
                width += units(fit) == 1 ? metrics.horizontalAdvance(rest[fit])
                                         : metrics.horizontalAdvance(QString(rest.constData() + fit, 2));
                if (width > maxWidth)
                    break;
            }
            if (fit < rest.size()) {
                qsizetype hung = fit;
                while (hung < rest.size() && rest[hung] == u' ')
                    ++hung;
                QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, rest);
                breaks.setPosition(hung);
                const qsizetype at = breaks.isAtBoundary() ? hung : breaks.toPreviousBoundary();
                if (at > 0)
                    fit = at;
            }
            fit = std::max<qsizetype>(fit, rest.isEmpty() ? 0 : units(0));
            lines << rest.left(fit);
            rest = rest.mid(fit);
        } while (!rest.isEmpty());
    }
    if (lines.size() <= maxLines)
        return {lines.join('\n'), false};
    // Keep the start, which names the fault, and the end of the text.
    lines = lines.mid(0, maxLines - 2) + QStringList{QStringLiteral("…")} + lines.mid(lines.size() - 1);
    return {lines.join('\n'), true};
}

namespace {

constexpr QChar kLrm(0x200E), kFsi(0x2068), kPdi(0x2069);
constexpr qsizetype kKeptStart = 400, kKeptEnd = 100;

qsizetype CodePoints(QStringView text)
{
    qsizetype n = text.size();
    for (const QChar c : text)
        n -= c.isLowSurrogate();
    return n;
}

// Where the text's nth code point starts (n at most its count).
qsizetype UnitOf(QStringView text, qsizetype n)
{
    qsizetype i = 0;
    for (; i < text.size() && n > 0; ++i, --n)
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
    return i;
}

// "5 000 000", kept on one line.
QString Grouped(qsizetype n)
{
    QString digits = QString::number(n);
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, QChar(QChar::Nbsp));
    return digits;
}

// Each line is a paragraph of its own, whose direction Qt takes from its first strong
// letter, isolates or not: a mark of direction first keeps the sentence's, and an isolate
// broken over lines is closed and opened again on each.
QString KeptLeftToRight(const QStringList& lines)
{
    QStringList kept;
    bool open = false;
    for (const QString& line : lines) {
        QString l = QString(kLrm) + (open ? QString(kFsi) : QString()) + line;
        for (const QChar c : line)
            open = c == kFsi ? true : c == kPdi ? false : open;
        if (open)
            l += kPdi;
        kept << l;
    }
    return kept.join('\n');
}

} // namespace

BoxContent ErrorBoxContent(const QString& message, qsizetype quotedAt, qsizetype quotedSize,
                           const QFontMetrics& metrics, int maxWidth, int maxLines)
{
    if (quotedSize <= 0)
        quotedAt = 0, quotedSize = message.size();
    const QStringView before = QStringView(message).left(quotedAt);
    const QStringView quoted = QStringView(message).mid(quotedAt, quotedSize);
    const QStringView after = QStringView(message).mid(quotedAt + quotedSize);
    const Drawable drawable = DrawableIn(metrics);
    const QString markedQuoted = MarkedText(quoted, drawable);
    const bool rightToLeft = HoldsRightToLeft(markedQuoted);
    const auto isolated = [&](const QString& part) { return rightToLeft ? kFsi + part + kPdi : part; };
    const QString start = MarkedText(before, drawable), end = MarkedText(after, drawable);

    BoxContent content;
    content.whole = (rightToLeft ? QString(kLrm) : QString()) + start + isolated(markedQuoted) + end;
    QString shown;
    const qsizetype length = CodePoints(quoted);
    content.cut = length > kCutAbove;
    if (content.cut) {
        const QStringView head = quoted.left(UnitOf(quoted, kKeptStart));
        const QStringView tail = quoted.mid(UnitOf(quoted, length - kKeptEnd));
        shown = start + isolated(MarkedText(head, drawable)) +
            QStringLiteral("…(%1\u00A0caractères)…").arg(Grouped(length)) + isolated(MarkedText(tail, drawable)) + end;
    } else {
        shown = start + isolated(markedQuoted) + end;
    }
    const ShownText lines = ShownErrorText(shown, metrics, maxWidth, maxLines);
    content.shown = rightToLeft ? KeptLeftToRight(lines.text.split('\n')) : lines.text;
    content.cut = content.cut || lines.cut;
    return content;
}

void ShowErrorBox(const std::string& message, const std::string& quoted)
{
    const QString title = ApplicationTitle();
    const std::string boxText = ErrorBoxText(message);
    const QString text = QString::fromStdString(boxText);
    if (BoxDisplay()) {
        BoxDisplay()(title, text);
        return;
    }
    qsizetype quotedAt = 0, quotedSize = 0;
    if (const auto at = boxText.find(quoted); !quoted.empty() && at != std::string::npos) {
        quotedAt = QString::fromUtf8(boxText.data(), static_cast<qsizetype>(at)).size();
        quotedSize = QString::fromStdString(quoted).size();
    }
    QMessageBox box(QMessageBox::Critical, title, QString(), QMessageBox::Ok);
    // The text is the operator's own typing: shown as typed, never as markup.
    box.setTextFormat(Qt::PlainText);
    auto* label = box.findChild<QLabel*>("qt_msgbox_label");
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSize room = screen ? screen->availableGeometry().size() : QSize(640, 480);
    const QFontMetrics metrics(label ? label->font() : box.font());
    const int maxLines = std::max(3, room.height() / 2 / std::max(1, metrics.lineSpacing()));
    const BoxContent content = ErrorBoxContent(text, quotedAt, quotedSize, metrics, room.width() / 2, maxLines);
    box.setText(content.shown);
    if (content.cut) {
        // Cut short to fit the screen: the whole text is one click away, and read whole
        // by assistive technology.
        box.setDetailedText(content.whole);
        // A long run without spaces: Qt would look for a word's end through all of it, at every line.
        if (auto* details = box.findChild<QTextEdit*>())
            details->setWordWrapMode(QTextOption::WrapAnywhere);
        if (label)
            label->setAccessibleName(content.whole);
    }
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
}

namespace {

void ReportError(const std::string& message, ErrorReport report, const std::string& quoted = {})
{
    if (report == ErrorReport::Box) {
        ShowErrorBox(message, quoted);
        return;
    }
    // One line whatever the message holds.
    const QString line = ApplicationTitle() + ": " + VisibleText(QString::fromStdString(message));
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
    std::fflush(stderr);
    if (Log())
        Log()(line);
}

} // namespace

bool RunHandler(const std::function<void()>& handler, ErrorReport report)
{
    try {
        handler();
        return true;
    } catch (const EConvertError& e) {
        ReportError(e.Message, report, e.Text);
    } catch (const std::exception& e) {
        ReportError(e.what(), report);
    }
    return false;
}
