#include "window/ErrorBox.h"

#include "window/StrToInt.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>

#include <algorithm>
#include <cstdio>
#include <exception>

namespace {

ErrorBoxDisplay& BoxDisplay()
{
    static ErrorBoxDisplay display;
    return display;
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

ShownText ShownErrorText(const QString& text, const QFontMetrics& metrics, int maxWidth, int maxLines)
{
    // Lines break at the last space that fits, or anywhere in a run with none.
    QStringList lines;
    for (const QString& paragraph : text.split('\n')) {
        QString rest = paragraph;
        do {
            qsizetype fit = 0;
            for (int width = 0; fit < rest.size(); ++fit) {
                width += metrics.horizontalAdvance(rest[fit]);
                if (width > maxWidth)
                    break;
            }
            if (fit < rest.size()) {
                const qsizetype space = rest.lastIndexOf(' ', fit);
                if (space > 0)
                    fit = space + 1;
            }
            fit = std::max<qsizetype>(fit, 1);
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

void ShowErrorBox(const std::string& message)
{
    const QString title = ApplicationTitle();
    const QString text = QString::fromStdString(ErrorBoxText(message));
    if (BoxDisplay()) {
        BoxDisplay()(title, text);
        return;
    }
    const QString visible = VisibleText(text);
    QMessageBox box(QMessageBox::Critical, title, QString(), QMessageBox::Ok);
    // The text is the operator's own typing: shown as typed, never as markup.
    box.setTextFormat(Qt::PlainText);
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSize room = screen ? screen->availableGeometry().size() : QSize(640, 480);
    const QFontMetrics metrics(box.font());
    const int maxLines = std::max(3, room.height() / 2 / std::max(1, metrics.lineSpacing()));
    const ShownText shown = ShownErrorText(visible, metrics, room.width() / 2, maxLines);
    box.setText(shown.text);
    if (shown.cut) {
        // Cut short to fit the screen: the whole text is one click away, and read whole
        // by assistive technology.
        box.setDetailedText(visible);
        if (auto* label = box.findChild<QLabel*>("qt_msgbox_label"))
            label->setAccessibleName(visible);
    }
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
}

namespace {

void ReportError(const std::string& message, ErrorReport report)
{
    if (report == ErrorReport::Box) {
        ShowErrorBox(message);
        return;
    }
    // One line whatever the message holds.
    const QString line = ApplicationTitle() + ": " + VisibleText(QString::fromStdString(message));
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
    std::fflush(stderr);
}

} // namespace

bool RunHandler(const std::function<void()>& handler, ErrorReport report)
{
    try {
        handler();
        return true;
    } catch (const EConvertError& e) {
        ReportError(e.Message, report);
    } catch (const std::exception& e) {
        ReportError(e.what(), report);
    }
    return false;
}
