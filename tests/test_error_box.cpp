#include "window/ErrorBox.h"
#include "window/StrToInt.h"

#include <QAccessible>
#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {

TEST(ErrorBox, AddsAFinalDotOnlyAfterACharacterSortingAboveIt)
{
    struct Case {
        const char* message;
        const char* shown;
    };
    const Case cases[] = {
        {"'a' n'est pas une valeur entière correcte", "'a' n'est pas une valeur entière correcte."},
        {"Unable to open com port (Error: 2)", "Unable to open com port (Error: 2)"},
        {"Port Not Open", "Port Not Open."},
        {"ends in a dot.", "ends in a dot."},
        {"ends in a comma,", "ends in a comma,"},
        {"ends in a slash/", "ends in a slash/."},
        {"ends in a digit 7", "ends in a digit 7."},
        {"ends in é", "ends in é."},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ErrorBoxText(c.message), c.shown) << c.message;
}

TEST(ErrorBox, AHandlerThatRaisesIsAbandonedAndShownUnderTheProgramsName)
{
    QString title, text;
    SetErrorBoxDisplay([&](const QString& t, const QString& m) {
        title = t;
        text = m;
    });
    bool after = false;
    EXPECT_FALSE(RunHandler([&] {
        throw std::runtime_error("Port Not Open");
        after = true;
    }));
    EXPECT_FALSE(after);
    EXPECT_EQ(title, "test_error_box");
    EXPECT_EQ(text, "Port Not Open.");
    EXPECT_TRUE(RunHandler([] {}));
    SetErrorBoxDisplay({});
}

TEST(ErrorBox, AMessageKeepsEveryCharacterOfTheFieldNulIncluded)
{
    QString text;
    SetErrorBoxDisplay([&](const QString&, const QString& m) { text = m; });
    const std::string field("1\0"
                            "2",
                            3);
    EXPECT_FALSE(RunHandler([&] { FieldValue(field); }));
    EXPECT_EQ(text.toStdString(), "'1" + std::string(1, '\0') + "2' n'est pas une valeur entière correcte.");
    SetErrorBoxDisplay({});
}

TEST(ErrorBox, ControlCharactersShowAsTheirPictures)
{
    struct Case {
        const char* name;
        QString text;
        QString visible;
    };
    const Case cases[] = {
        {"a NUL", QString("12") + QChar(0) + "34", u"12\u240034"_s},
        {"a tab, CR and LF", "1\t2\r\n", u"1\u24092\u240D\u240A"_s},
        {"the ends of the range", QString(QChar(0x1f)) + " ~" + QChar(0x7f), u"\u241F ~\u2421"_s},
        {"no control: as it is", u"'é€' n'est pas"_s, u"'é€' n'est pas"_s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VisibleText(c.text), c.visible) << c.name;
}

TEST(ErrorBox, WithNobodyToReadItAnErrorIsOneLineOnStderr)
{
    bool shown = false;
    SetErrorBoxDisplay([&](const QString&, const QString&) { shown = true; });
    testing::internal::CaptureStderr();
    EXPECT_FALSE(RunHandler([] { FieldValue(std::string("1\n2")); }, ErrorReport::Stderr));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "test_error_box: '1\u240A2' n'est pas une valeur entière correcte\n");
    EXPECT_FALSE(shown);
    SetErrorBoxDisplay({});
}

TEST(ShownErrorText, BreaksLinesThatFitAndLeavesOutTheMiddleOfTooMany)
{
    const QFontMetrics metrics(QApplication::font());
    const int width = metrics.horizontalAdvance(QString(20, 'x'));
    struct Case {
        const char* name;
        QString text;
        int maxLines;
        QStringList lines;
        bool cut;
    };
    const Case cases[] = {
        {"short: as it is", "Port Not Open.", 5, {"Port Not Open."}, false},
        {"at the last space that fits",
         QString(15, 'a') + " " + QString(15, 'b'),
         5,
         {QString(15, 'a') + " ", QString(15, 'b')},
         false},
        {"a run without spaces, anywhere", QString(45, 'x'), 5, {QString(20, 'x'), QString(20, 'x'), QString(5, 'x')}, false},
        {"too many lines: start and end kept",
         QString(200, 'x'),
         4,
         {QString(20, 'x'), QString(20, 'x'), "…", QString(20, 'x')},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ShownText shown = ShownErrorText(c.text, metrics, width, c.maxLines);
        EXPECT_EQ(shown.text.split('\n'), c.lines);
        EXPECT_EQ(shown.cut, c.cut);
    }
}

// What the real box showed, read while it is up, then closed with Return.
struct SeenBox {
    QString text;
    Qt::TextFormat format = Qt::AutoText;
    QString detailed;
    QString accessibleText;
    QRect frame, ok;
    bool closedByReturn = false;
};

SeenBox ShowAndRead(const std::string& message)
{
    SeenBox seen;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        timer.stop();
        auto* label = box->findChild<QLabel*>("qt_msgbox_label");
        seen.text = label->text();
        seen.format = label->textFormat();
        seen.detailed = box->detailedText();
        if (QAccessibleInterface* a = QAccessible::queryAccessibleInterface(label))
            seen.accessibleText = a->text(QAccessible::Name);
        seen.frame = box->frameGeometry();
        seen.ok = QRect(box->button(QMessageBox::Ok)->mapToGlobal(QPoint(0, 0)), box->button(QMessageBox::Ok)->size());
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(box, &press);
        seen.closedByReturn = !box->isVisible();
    });
    timer.start(10);
    ShowErrorBox(message);
    return seen;
}

TEST(ErrorBox, TheRealBoxShowsTheTextAsTypedAndStaysUsableWhenLong)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    struct Case {
        const char* name;
        std::string message;
        bool cut;
        QString shown; // when it differs from the message with its final "."
    };
    const Case cases[] = {
        {"markup stays text", "'<b>12</b>' n'est pas une valeur entière correcte", false, {}},
        {"a heading stays text", "'<h1>BIG</h1>' n'est pas une valeur entière correcte", false, {}},
        {"100,000 characters", "'" + std::string(99998, '0') + "12' n'est pas une valeur entière correcte", true, {}},
        {"control characters seen and read",
         std::string("'12\0"
                     "34\t' n'est pas une valeur entière correcte",
                     47),
         false, u"'12\u240034\u2409' n'est pas une valeur entière correcte."_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString whole = c.shown.isEmpty() ? QString::fromStdString(ErrorBoxText(c.message)) : c.shown;
        const SeenBox seen = ShowAndRead(c.message);
        EXPECT_EQ(seen.format, Qt::PlainText);
        EXPECT_TRUE(seen.closedByReturn);
        EXPECT_LE(seen.frame.width(), screen.width());
        EXPECT_LE(seen.frame.height(), screen.height());
        EXPECT_TRUE(screen.contains(seen.ok)) << "OK out of reach";
        // Assistive technology reads the whole text, cut or not.
        EXPECT_EQ(seen.accessibleText, whole);
        if (c.cut) {
            EXPECT_EQ(seen.detailed, whole);
            EXPECT_TRUE(seen.text.startsWith(whole.left(20)));
            EXPECT_TRUE(seen.text.endsWith("correcte."));
        } else {
            EXPECT_EQ(seen.text, whole);
        }
    }
}

} // namespace
