/*
 * Exercises the path of an error from the handler that raises it to whoever reads it: RunHandler
 * catches what a handler throws, and the message ends up in a display callback, on stderr, in an
 * unattended log or in a real QMessageBox. The display callback and the log are shared by the
 * whole process, so each test that installs one puts an empty one back before the locals it
 * captured go away, and the tests that need the real box depend on that. The lower-level tests
 * call the text functions directly, with font metrics, to check marking, line breaking and
 * cutting. The last ones open the real box, read it from a timer while it is modal and close it
 * with a key press.
 */
#include "link/EComPort.h"
#include "window/ErrorBox.h"
#include "window/Fonts.h"
#include "window/StrToInt.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSet>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {

// The border is '.' itself (0x2E): ')' (0x29) and ',' (0x2C) sort below it and get no dot, a final
// dot is not doubled, and '/' (0x2F), the very next character, gets one. Letters, digits and é all
// lie above. An empty message stays empty.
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
    // The callback takes the place of the modal box, so nothing blocks the test. It holds
    // references to title and text, which is why it must be removed before this scope ends.
    SetErrorBoxDisplay([&](const QString& t, const QString& m) {
        title = t;
        text = m;
    });
    bool after = false;
    // False means the handler was left by an exception. The flag set after the throw proves that
    // nothing later in the handler ran, and the empty handler further down gives the true result
    // to compare with.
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
    // The length is given because a constructor taking only the pointer would stop at the NUL. The
    // literal is in two pieces because "\02" in one piece would be read as a single octal escape:
    // here the three characters are '1', NUL and '2'.
    const std::string field("1\0"
                            "2",
                            3);
    EXPECT_FALSE(RunHandler([&] { FieldValue(field); }));
    // The NUL is again built with an explicit count, so that the expected string does not end at
    // it and the comparison covers everything behind it.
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
    // The picture of a control character is U+2400 plus its code: a tab (9) becomes U+2409, CR
    // (0x0D) U+240D, and 0x1F U+241F. DEL (0x7F) lies outside that row and has its own picture,
    // U+2421. The space and '~' are the neighbours just outside the two control ranges, and must
    // come through unchanged.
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
    // Installed only to prove that it is not called: with ErrorReport::Stderr no display may be
    // reached.
    SetErrorBoxDisplay([&](const QString&, const QString&) { shown = true; });
    testing::internal::CaptureStderr();
    EXPECT_FALSE(RunHandler([] { FieldValue(std::string("1\n2")); }, ErrorReport::Stderr));
    // The line feed inside the field appears as its picture, U+240A, so the only real line break
    // is the one that ends the report. Unlike the boxed text, the line gets no final dot.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "test_error_box: '1\u240A2' n'est pas une valeur entière correcte\n");
    EXPECT_FALSE(shown);
    SetErrorBoxDisplay({});
}

TEST(ErrorBox, TheSystemsLogGetsTheSameLineAndNothingThatWasBoxed)
{
    QStringList logged;
    SetUnattendedLog([&](const QString& line) { logged << line; });
    // Swallows the boxed error of the second run, which would otherwise wait in a modal box for
    // someone to close it.
    SetErrorBoxDisplay([](const QString&, const QString&) {});
    testing::internal::CaptureStderr();
    // The two failing runs differ in their error code, so the log shows which one reached it: 5
    // went to stderr and is logged, 6 was boxed and is not. The third run raises nothing and must
    // leave no line either.
    RunHandler([] { throw EComPort("PurgeComm function failed", 5); }, ErrorReport::Stderr);
    RunHandler([] { throw EComPort("PurgeComm function failed", 6); }, ErrorReport::Box);
    RunHandler([] {}, ErrorReport::Stderr);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(logged, QStringList{"test_error_box: PurgeComm function failed (Error: 5)"});
    SetUnattendedLog({});
    SetErrorBoxDisplay({});
}

TEST(ShownErrorText, BreaksLinesThatFitAndLeavesOutTheMiddleOfTooMany)
{
    const QFontMetrics metrics(QApplication::font());
    // A line's room is measured in the font under test, so the cases can count in characters: 20
    // 'x' fill a line exactly, whatever font the machine has.
    const int width = metrics.horizontalAdvance(QString(20, 'x'));
    struct Case {
        const char* name;
        QString text;
        int maxLines;
        QStringList lines;
        bool cut;
    };
    // A space at which a line breaks stays at the end of that line, so no character is lost. In
    // the last case 200 'x' would need ten lines of 20, with four allowed: two from the start, the
    // ellipsis on a line of its own, which counts among the four, and one from the end.
    const Case cases[] = {
        {"short: as it is", "Port Not Open.", 5, {"Port Not Open."}, false},
        {"at the last space that fits",
         QString(15, 'a') + " " + QString(15, 'b'),
         5,
         {QString(15, 'a') + " ", QString(15, 'b')},
         false},
        {"a run without spaces, anywhere", QString(45, 'x'), 5, {QString(20, 'x'), QString(20, 'x'), QString(5, 'x')}, false},
        {"an empty line kept", "a\n\nb", 5, {"a", "", "b"}, false},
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

// The message expected for a field's text, final dot included. The quoted text therefore starts at
// index 1, which is the position the tests pass to ErrorBoxContent.
QString Sentence(const QString& quoted) { return "'" + quoted + "' n'est pas une valeur entière correcte."; }

// Where a text holds half a surrogate pair, or the mark of one, with what stands around
// it; empty when it holds none.
std::string HalfAPair(const QString& text)
{
    qsizetype at = -1;
    for (qsizetype i = 0; i < text.size() && at < 0; ++i) {
        // A high surrogate followed directly by a low one is a whole character, and both units are
        // stepped over. Any surrogate met otherwise has lost its partner, whichever half it is.
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (text[i].isSurrogate())
            at = i;
    }
    // Surrogates run from D800 to DFFF, so after the D comes 8 to F, then any two hex digits:
    // "[U+D83D]" matches, "[U+05D0]" does not. This catches a half that was already turned into a
    // mark and is no longer a surrogate in the text.
    static const QRegularExpression mark("\\[U\\+D[89A-F][0-9A-F]{2}\\]");
    if (at < 0)
        at = text.indexOf(mark);
    if (at < 0)
        return {};
    return "at " + std::to_string(at) + " of " + std::to_string(text.size()) + ": " +
        text.mid(std::max<qsizetype>(0, at - 20), 40).toStdString();
}

TEST(ShownErrorText, NeverBreaksALineInsideASurrogatePair)
{
    const QFontMetrics metrics(FormFont(11));
    // Runs with no space, broken anywhere, at every width a line may end on.
    const QString pairs = QString::fromUcs4(U"\U0001F600").repeated(40);
    // U+1F600 takes two UTF-16 units. In the first text each pair starts at an even index, and the
    // leading "1" shifts them all to odd ones, so a break at a fixed number of units falls inside
    // a pair in one text or the other.
    for (const QString& text : {pairs, "1" + pairs}) {
        for (int width = 1; width <= metrics.horizontalAdvance(text.left(12)); ++width) {
            // A limit of 1000 lines is far more than these 40 or 41 characters can fill, so only
            // line breaking is tested here and no middle is left out.
            const ShownText shown = ShownErrorText(text, metrics, width, 1000);
            for (const QString& line : shown.text.split('\n'))
                ASSERT_EQ(HalfAPair(line), "") << "a line " << width << " px wide";
        }
    }
}

TEST(ErrorBoxContent, AQuotedTextIsCutAboveSixHundredCharactersAndNeverInsideAPair)
{
    const QFontMetrics metrics(FormFont(11));
    const QString pair = QString::fromUcs4(U"\U0001F600");
    struct Case {
        const char* name;
        QString quoted;
        bool cut;
        const char* length; // as the cut text says it
    };
    // The limit counts characters, not UTF-16 units: "1" and 599 pairs are 600 characters in 1199
    // units and stay whole. With one character more the text is cut, and the "1" before or after
    // the pairs changes whether a cut at a fixed unit from the start or from the end would split
    // one.
    const Case cases[] = {
        {"600 characters: whole", QString(600, '1'), false, nullptr},
        {"601 characters: cut", QString(601, '1'), true, "601"},
        {"600 characters, all but one outside the first plane: whole", "1" + pair.repeated(599), false, nullptr},
        {"601, a pair where the start ends", "1" + pair.repeated(600), true, "601"},
        {"601, a pair where the end begins", pair.repeated(600) + "1", true, "601"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString message = Sentence(c.quoted);
        // Room enough for one line: only the cut of the quoted text shortens it.
        const BoxContent content = ErrorBoxContent(message, 1, c.quoted.size(), metrics, 1 << 24, 1000);
        EXPECT_EQ(content.cut, c.cut);
        EXPECT_FALSE(content.whole.contains('\n'));
        if (c.cut) {
            EXPECT_TRUE(content.shown.contains(QStringLiteral("…(%1\u00A0caractères)…").arg(c.length)))
                << qPrintable(content.shown.right(200));
            EXPECT_EQ(HalfAPair(content.shown), "");
        } else {
            // Compared inside EXPECT_TRUE, so that a failure prints the two sizes and not two
            // texts of over a thousand units.
            EXPECT_TRUE(content.shown == content.whole)
                << "shown " << content.shown.size() << " of " << content.whole.size() << " UTF-16 units";
        }
    }
}

// The count that stands for a long text's middle reads as one: "(5 000 caractères)"
// never broken at its no-break spaces nor inside its digits, whatever the box's width.
TEST(ErrorBoxContent, TheCountOfALongTextStaysWholeOnItsLine)
{
    const QFontMetrics metrics(QApplication::font());
    struct Case {
        const char* name;
        QString field;
        QString count;
    };
    // The count is of the field's characters, spaces included, in groups of three digits: "12 34 "
    // is six characters, and a thousand of them make 6 000. Both the group separators and the
    // space before the word are U+00A0.
    const Case cases[] = {
        {"digits", QString(5000, '1'), u"(5\u00A0000\u00A0caractères)"_s},
        {"letters", QString(100'000, 'x'), u"(100\u00A0000\u00A0caractères)"_s},
        {"digits and spaces", QString("12 34 ").repeated(1000), u"(6\u00A0000\u00A0caractères)"_s},
        {"a million", QString(1'000'000, '7'), u"(1\u00A0000\u00A0000\u00A0caractères)"_s},
    };
    for (const auto& c : cases) {
        const QString message = "'" + c.field + "' n'est pas une valeur entière correcte.";
        // From a line that barely holds the count to a wide one.
        for (int chars = 24; chars <= 90; chars += 3) {
            SCOPED_TRACE(std::string(c.name) + ", lines of " + std::to_string(chars) + " x");
            const int width = metrics.horizontalAdvance(QString(chars, 'x'));
            const BoxContent content = ErrorBoxContent(message, 1, c.field.size(), metrics, width, 1000);
            const QStringList lines = content.shown.split('\n');
            // Exactly one line must hold the whole count: a break anywhere inside it would give
            // none.
            EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const QString& l) { return l.contains(c.count); }), 1)
                << content.shown.toStdString();
            for (const QString& line : lines)
                EXPECT_FALSE(line.startsWith(QChar::Nbsp) || line.endsWith(QChar::Nbsp)) << line.toStdString();
        }
    }
    // Nor does one break inside a text of the box's own.
    const QString grouped = u"12\u00A0345\u00A0678"_s;
    // The first line could hold the a's, the space, the b's and "12", some 23 characters of the
    // 24, if a no-break space were taken for a place to break. The break must come at the ordinary
    // space instead, leaving the b's and the number, 20 characters, together.
    const QString text = QString(10, 'a') + " " + QString(10, 'b') + grouped;
    const int width = metrics.horizontalAdvance(QString(24, 'x'));
    EXPECT_EQ(ShownErrorText(text, metrics, width, 10).text.split('\n'),
              (QStringList{QString(10, 'a') + " ", QString(10, 'b') + grouped}));
}

// What the real box showed, read while it is up, then closed with Return.
struct SeenBox {
    QString text;
    // Starts as something other than the PlainText the test expects, so a box that was never read
    // cannot pass for a correct one.
    Qt::TextFormat format = Qt::AutoText;
    QString detailed;
    QString accessibleText;
    // Both in global coordinates, to be compared with the screen's available area.
    QRect frame, ok;
    QFont font;
    bool closedByReturn = false;
};

// The box as the program has it: its font, the conversion of a field's text failing.
SeenBox ShowAndRead(const std::string& field, const QString& picture = {})
{
    const QFont before = QApplication::font();
    QApplication::setFont(FormFont(11));
    SeenBox seen;
    QTimer timer;
    // Runs from the box's own event loop, while the RunHandler call below is still waiting inside
    // the modal box. It captures locals by reference, which stay alive because the function
    // returns only after the box has closed.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // The timer fires every 10 ms, and may do so before the box is up. It keeps trying until
        // the box is visible and only then stops, so the box is read once, with its geometry
        // settled.
        if (!box || !box->isVisible())
            return;
        timer.stop();
        // The object name Qt itself gives to the label that holds a message box's main text.
        auto* label = box->findChild<QLabel*>("qt_msgbox_label");
        seen.text = label->text();
        seen.format = label->textFormat();
        seen.font = label->font();
        seen.detailed = box->detailedText();
        if (QAccessibleInterface* a = QAccessible::queryAccessibleInterface(label))
            seen.accessibleText = a->text(QAccessible::Name);
        seen.frame = box->frameGeometry();
        seen.ok = QRect(box->button(QMessageBox::Ok)->mapToGlobal(QPoint(0, 0)), box->button(QMessageBox::Ok)->size());
        // For a person to judge the marks: the box as drawn, one picture per case.
        if (const QString dir = qEnvironmentVariable("ENVOI_SCREENSHOTS"); !dir.isEmpty() && !picture.isEmpty()) {
            QDir().mkpath(dir);
            const QString path = dir + "/error-box-" + picture + ".png";
            if (box->grab().save(path))
                std::printf("screenshot: %s\n", qPrintable(path));
        }
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        // sendEvent delivers the key before it returns, so the next line already sees whether the
        // box closed. Closing it is also what lets RunHandler return.
        QApplication::sendEvent(box, &press);
        seen.closedByReturn = !box->isVisible();
    });
    timer.start(10);
    RunHandler([&] { FieldValue(field); });
    QApplication::setFont(before);
    return seen;
}

// Our own marks of direction and isolates draw nothing, by design.
bool OursToFormat(char32_t c) { return c == 0x200E || c == 0x2068 || c == 0x2069; }

TEST(ErrorBox, TheRealBoxShowsTheTextAsTypedAndStaysUsableWhenLong)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // With one character at each end the long fields have 100,002 characters, the number the cut
    // text must state. In the case with control characters the marked text is longer (100,010),
    // but the count is still that of the characters typed.
    const std::string zeros(100'000, '0');
    struct Case {
        const char* name;
        const char* picture; // the screenshot's name, for the cases a person should look at
        std::string field;
        QString marked; // the field's text as the box shows it, when it is not as typed
        bool cut;
    };
    // Some literals are split because a hex escape takes every hex digit after it: "\x7f2" would
    // be one escape, not DEL and '2'. The explicit length 6 keeps the NUL and what follows it. An
    // empty expected marking means that the box shows the field as typed.
    const Case cases[] = {
        {"markup stays text", nullptr, "<b>12</b>", {}, false},
        {"a heading stays text", nullptr, "<h1>BIG</h1>", {}, false},
        {"100,000 characters", nullptr, "1" + zeros + "2", {}, true},
        {"control characters seen and read", "nul-tab",
         std::string("12\0"
                     "34\t",
                     6),
         "12[NUL]34[TAB]", false},
        {"three controls, three marks", "controls",
         "1\x01\x1b\x7f"
         "2",
         "1[SOH][ESC][DEL]2", false},
        {"tab, vertical tab, next line", "tab-vt-nel",
         "1\t2\v3\u0085"
         "4",
         "1[TAB]2[VT]3[NEL]4", false},
        {"a zero-width space", "zero-width-space", "1000\u200b", "1000[ZWSP]", false},
        {"a left-to-right mark", "left-to-right-mark",
         "\u200e"
         "1000",
         "[LRM]1000", false},
        {"a soft hyphen", "soft-hyphen",
         "1\u00ad"
         "000",
         "1[SHY]000", false},
        {"a no-break space before", "no-break-space",
         "\u00a0"
         "1000",
         "[NBSP]1000", false},
        {"a line separator", "line-separator",
         "1\u2028"
         "2",
         "1[LSEP]2", false},
        {"a right-to-left override", "right-to-left-override",
         "\u202e"
         "1000",
         "[RLO]1000", false},
        {"an ideographic and a thin space", "other-spaces",
         "1\u3000"
         "2\u2009"
         "3",
         "1[IDSP]2[U+2009]3", false},
        // Cut and marked at once: the details and the name read the marks, not the raw text.
        {"cut, with control characters", "cut-controls", "\x1b" + zeros + "\x7f",
         "[ESC]" + QString(100'000, '0') + "[DEL]", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString whole = Sentence(c.marked.isEmpty() ? QString::fromStdString(c.field) : c.marked);
        const SeenBox seen = ShowAndRead(c.field, c.picture ? c.picture : QString());
        // In any other format the label could take "<b>12</b>" for markup and show only the
        // number.
        EXPECT_EQ(seen.format, Qt::PlainText);
        EXPECT_TRUE(seen.closedByReturn);
        EXPECT_LE(seen.frame.width(), screen.width());
        EXPECT_LE(seen.frame.height(), screen.height());
        EXPECT_TRUE(screen.contains(seen.ok)) << "OK out of reach";
        // Assistive technology reads the whole text, cut or not.
        EXPECT_EQ(seen.accessibleText, whole);
        if (c.cut) {
            EXPECT_EQ(seen.detailed, whole);
            // Lines are broken where they would not fit; joined again, start and end are the text's.
            const QString joined = QString(seen.text).remove('\n');
            // The first 300 characters are the opening quote and 299 from the field. The last 90
            // are the 40 that follow the field, from its closing quote to the dot, and 50 from the
            // field's own end.
            EXPECT_TRUE(joined.startsWith(whole.left(300)));
            EXPECT_TRUE(joined.endsWith(whole.right(90)));
            EXPECT_TRUE(joined.contains(u"…(100\u00A0002\u00A0caractères)…"_s)) << "the length said";
        } else {
            EXPECT_EQ(seen.text, whole);
        }
        // Every character of the box's text is one its fonts can draw: no empty boxes.
        const QFontMetrics metrics(seen.font);
        // Goes by whole code points, so a character outside the first plane is looked up once and
        // not as two surrogates. A line feed has nothing to draw and is left out.
        for (const char32_t ch : seen.text.toUcs4())
            if (!OursToFormat(ch) && ch != '\n') {
                EXPECT_TRUE(metrics.inFontUcs4(ch)) << std::hex << static_cast<uint>(ch);
            }
    }
}

// Where each of the sentence's landmarks is drawn, left to right, in each of the box's
// lines laid out as its label lays them out (a paragraph each, direction from the text).
struct Landmarks {
    // Horizontal positions in the line that holds "n'est". A value of -1 means the landmark was
    // not found on that line.
    qreal quote = -1, est = -1, dot = -1;
};
Landmarks Drawn(const QString& text, const QFont& font)
{
    Landmarks at;
    for (const QString& line : text.split('\n')) {
        QTextDocument document;
        document.setDefaultFont(font);
        document.setPlainText(line);
        // Asking for the size makes the document lay itself out. Until then the block's layout has
        // no line to read.
        document.size(); // laid out
        const QTextLine drawn = document.firstBlock().layout()->lineAt(0);
        // Passes a failed search on as -1 instead of asking for the position of an index that does
        // not exist.
        const auto x = [&](qsizetype i) { return i < 0 ? -1 : drawn.cursorToX(static_cast<int>(i)); };
        if (line.contains("n'est")) {
            at.quote = x(line.indexOf("' n'est"));
            at.est = x(line.indexOf("n'est"));
            at.dot = x(line.lastIndexOf('.'));
        }
    }
    return at;
}

TEST(ErrorBox, ARightToLeftTextLeavesTheSentenceInItsOrder)
{
    struct Case {
        const char* name;
        const char* picture;
        std::string field;
    };
    const Case cases[] = {
        {"a Hebrew letter after", "right-to-left-letter", "1000\u05d0"},
        {"a Hebrew word first", "right-to-left-word", "\u05d0\u05d1 12"},
        {"Arabic digits", "arabic-digits", "\u0661\u0662"},
        {"cut, right to left throughout", "right-to-left-cut", std::string(3000, 'x') + "\u05d0"},
        {"cut, a Hebrew word first", "right-to-left-cut-word", "\u05d0\u05d1 " + std::string(3000, '1')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SeenBox seen = ShowAndRead(c.field, c.picture);
        const QFontMetrics metrics(seen.font);
        const QString field = QString::fromStdString(c.field);
        // The first character from 0x590 on, where the Hebrew block begins. Each case's field
        // contains one, so the iterator can be dereferenced without a check.
        const auto letter = std::find_if(field.begin(), field.end(), [](QChar ch) { return ch.unicode() >= 0x590; });
        // Depends on the fonts of the machine running the test, so both outcomes are accepted,
        // each with its own expectation.
        const bool drawn = metrics.inFontUcs4(letter->unicode());
        // Drawn by a font present, the text stays itself, isolated from the sentence;
        // otherwise it is marked, in letters that read left to right.
        EXPECT_EQ(seen.text.contains(QChar(0x2068)), drawn);
        if (!drawn) {
            EXPECT_TRUE(seen.text.contains("[U+0")) << qPrintable(seen.text);
        }
        // The details, and the name assistive technology reads, are the whole text: they begin
        // in the sentence's direction as the lines shown do.
        if (!seen.detailed.isEmpty()) {
            // The left-to-right mark. The details and the accessible name must start with it
            // exactly when the shown text does, so that all three take the same base direction.
            const QChar mark(0x200E);
            EXPECT_EQ(seen.detailed.startsWith(mark), seen.text.startsWith(mark)) << qPrintable(seen.detailed.left(40));
            EXPECT_EQ(seen.accessibleText.startsWith(mark), seen.text.startsWith(mark));
        }
        // Read left to right as the sentence is: the quote, then "n'est", the dot last.
        const Landmarks at = Drawn(seen.text, seen.font);
        // Rules out the -1 of a missing quote, which would otherwise satisfy the "less than"
        // checks that follow.
        EXPECT_GE(at.quote, 0);
        EXPECT_LT(at.quote, at.est);
        EXPECT_LT(at.est, at.dot);
    }
}

} // namespace
