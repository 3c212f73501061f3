#include "tests/pty_pair.h"
#include "tests/setup_answer.h"
#include "window/ErrorBox.h"
#include "window/Fonts.h"
#include "window/Unit1.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

using namespace std::chrono;
using namespace Qt::StringLiterals;

// Failures show a field's text as text.
void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

// As the window manager would: the window becomes the active one, and the events that
// say so have been handled.
void Activate(QWidget& window)
{
    window.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
}

struct Line {
    steady_clock::time_point at;
    std::string text;
};

// Reads what the window sends, on its own thread, since the sequence holds the window's.
// Every press runs its whole sequence before it returns, so what it sent is on the line
// once Lines() is asked: the reader then takes what is left and stops. Up to then it reads
// for as long as a stuck run may take, so a slow machine is never mistaken for a silent window.
class Controller {
public:
    explicit Controller(PtyPair& pty, std::size_t lines)
        : reader_([this, &pty, lines] {
              std::string pending;
              const auto end = steady_clock::now() + seconds(30);
              while (got_.size() < lines && steady_clock::now() < end) {
                  const bool asked = done_;
                  const std::string bytes = pty.Read(1, milliseconds(20));
                  const auto at = steady_clock::now();
                  pending += bytes;
                  for (std::size_t eol; (eol = pending.find('\n')) != std::string::npos;) {
                      got_.push_back({at, pending.substr(0, eol + 1)});
                      pending.erase(0, eol + 1);
                  }
                  if (asked && bytes.empty())
                      break;
              }
              rest_ = pending;
          })
    {
    }
    std::vector<Line> Lines()
    {
        done_ = true;
        reader_.join();
        return got_;
    }
    std::string Rest() const { return rest_; }

private:
    std::vector<Line> got_;
    std::string rest_;
    std::atomic<bool> done_ = false;
    std::thread reader_;
};

// Records every error box instead of showing it, and every repaint of the lamp.
class WindowTest : public testing::Test {
protected:
    void SetUp() override
    {
        RecordBoxes();
        form.Sh1->installEventFilter(&lampWatch);
        // Shown and active, as the operator sees it: the first activation has shown
        // the setup, opened the test's own line (never the machine's COM48) and is over.
        LinkSettings own = form.ComPort1.Settings();
        own.Port = startLine.slavePath;
        form.ComPort1.SetSettings(own);
        SetupAnswer cancel;
        form.show();
        Activate(form);
        for (int i = 0; i < 50 && cancel.shown == 0; ++i)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        QApplication::processEvents();
        EXPECT_TRUE(form.ComPort1.Connected());
        form.ComPort1.Close();
        boxes.clear();
        lampWatch.paints.clear();
    }
    void TearDown() override { SetErrorBoxDisplay({}); }

    void RecordBoxes()
    {
        SetErrorBoxDisplay([this](const QString& title, const QString& text) {
            boxes.push_back({title, text, form.Sh1->BrushColor(), form.S_1->isEnabled(), steady_clock::now()});
        });
    }

    void OpenOn(const PtyPair& pty)
    {
        LinkSettings s = form.ComPort1.Settings();
        s.Port = pty.slavePath;
        form.ComPort1.SetSettings(s);
        form.ComPort1.Open();
    }

    struct Box {
        QString title, text;
        QColor lamp;
        bool fieldsEnabled;
        steady_clock::time_point at;
    };
    struct LampWatch : QObject {
        std::vector<std::pair<steady_clock::time_point, QColor>> paints;
        bool eventFilter(QObject* o, QEvent* e) override
        {
            if (e->type() == QEvent::Paint)
                paints.push_back({steady_clock::now(), static_cast<TShape*>(o)->BrushColor()});
            return false;
        }
    } lampWatch;

    PtyPair startLine;
    TForm1 form;
    std::vector<Box> boxes;
};

std::string Frame(int k, const char* hex) { return ":01100000FF0" + std::to_string(k) + "02" + hex + "\r\n"; }

TEST_F(WindowTest, HasTheLayoutTheOperatorKnows)
{
    EXPECT_EQ(form.objectName(), "Form1");
    EXPECT_EQ(form.windowTitle(), "");
    EXPECT_EQ(form.size(), QSize(178, 474));
    EXPECT_EQ(form.GroupBox2->title(), "Boîte de saisie");
    EXPECT_EQ(form.GroupBox2->geometry(), QRect(8, 8, 153, 425));
    for (int n = 1; n <= 8; ++n) {
        SCOPED_TRACE(n);
        auto* field = form.findChild<QLineEdit*>(QString("S_%1").arg(n));
        ASSERT_EQ(field, form.Fields()[n - 1]);
        EXPECT_EQ(field->text(), "0");
        EXPECT_EQ(field->geometry(), QRect(48, 24 + 40 * (n - 1), 55, 32));
        EXPECT_TRUE(field->font().bold());
        EXPECT_EQ(field->font().pixelSize(), 19);
        EXPECT_EQ(form.Labels[n - 1]->text(), QString::number(n));
        EXPECT_EQ(form.Labels[n - 1]->geometry(), QRect(24, 24 + 40 * (n - 1), 12, 24));
    }
    EXPECT_EQ(form.Button4->text(), "Envoi");
    EXPECT_EQ(form.Button4->toolTip(), "Envoi les données à l'automate");
    EXPECT_EQ(form.Button4->geometry(), QRect(32, 352, 75, 25));
    EXPECT_FALSE(form.Button4->focusPolicy() & Qt::TabFocus);
    EXPECT_EQ(form.Button4->accessibleDescription(), "Envoi les données à l'automate (Alt+E)");
    EXPECT_EQ(form.Sh1->geometry(), QRect(56, 384, 33, 25));
    EXPECT_EQ(form.Sh1->BrushColor(), QColor(0, 255, 0));

    // Tab runs S_8, S_7, ... S_1; S_8 has the focus when the window opens.
    form.show();
    Activate(form);
    EXPECT_EQ(QApplication::focusWidget(), form.S_8);
    for (int n = 8; n > 1; --n)
        EXPECT_EQ(form.Fields()[n - 1]->nextInFocusChain(), form.Fields()[n - 2]) << n;
}

TEST_F(WindowTest, EnvoiSendsTheEightFramesWithTheirPausesWhileTheLampIsRed)
{
    PtyPair pty;
    OpenOn(pty);
    form.S_8->setText("1000");
    Controller controller(pty, 8);
    const auto click = steady_clock::now();
    form.Button4->click();
    const auto done = steady_clock::now();

    const auto lines = controller.Lines();
    ASSERT_EQ(lines.size(), 8u);
    const char* values[] = {"0000EF", "0000EE", "0000ED", "0000EC", "0000EB", "0000EA", "0000E9", "03E8FD"};
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(lines[k].text, Frame(k, values[k]));
        // A reader can only stamp a line late, never early, and late for one line but not
        // the next: so the bound counts from the click, which each pause can only push back.
        EXPECT_GE(lines[k].at - click, milliseconds(200 * k)) << k;
    }
    EXPECT_GE(done - click, milliseconds(7 * 200 + 1000)); // the long pause after the eighth frame
    EXPECT_TRUE(boxes.empty());

    // Red painted at once, before the first frame; green after the last pause.
    ASSERT_GE(lampWatch.paints.size(), 2u);
    EXPECT_EQ(lampWatch.paints.front().second, QColor(255, 0, 0));
    EXPECT_LT(lampWatch.paints.front().first, lines[0].at);
    EXPECT_GT(lampWatch.paints.front().first, click);
    EXPECT_EQ(lampWatch.paints.back().second, QColor(0, 255, 0));
    EXPECT_GE(lampWatch.paints.back().first - click, milliseconds(7 * 200 + 1000));
    for (QLineEdit* field : form.Fields())
        EXPECT_TRUE(field->isEnabled());
}

TEST_F(WindowTest, ABadFieldStopsTheSequenceThereAndTheWindowIsIdleAgain)
{
    struct Case {
        const char* name;
        int field;
        const char* text;
        const char* box;
    };
    const Case cases[] = {
        {"not a whole number", 3, "12 ", "'12 ' n'est pas une valeur entière correcte."},
        {"empty", 3, "", "'' n'est pas une valeur entière correcte."},
        {"outside what a frame carries", 5, "70000", "'70000' n'est pas une valeur entre 0 et 65535."},
        {"negative", 2, "-1", "'-1' n'est pas une valeur entre 0 et 65535."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        PtyPair pty;
        OpenOn(pty);
        for (QLineEdit* field : form.Fields())
            field->setText("0");
        form.Fields()[c.field - 1]->setText(c.text);
        Controller controller(pty, 8);
        const auto click = steady_clock::now();
        form.Button4->click();

        const auto lines = controller.Lines();
        ASSERT_EQ(lines.size(), static_cast<std::size_t>(c.field - 1));
        for (int k = 0; k < c.field - 1; ++k)
            EXPECT_EQ(lines[k].text.substr(0, 15), Frame(k, "").substr(0, 15));
        EXPECT_EQ(controller.Rest(), "");
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, "test_window");
        EXPECT_EQ(boxes[0].text, c.box);
        // Raised at its turn, after the pause that follows the last frame sent (counted from
        // the click: the reader may stamp that frame late).
        EXPECT_GE(boxes[0].at - click, milliseconds(200 * (c.field - 1)));
        // Idle before the box shows, so the operator can mend the text.
        EXPECT_EQ(boxes[0].lamp, QColor(0, 255, 0));
        EXPECT_TRUE(boxes[0].fieldsEnabled);
        for (QLineEdit* field : form.Fields())
            EXPECT_TRUE(field->isEnabled());
        form.ComPort1.Close();
    }
}

TEST_F(WindowTest, NoTextOutsideTheRuleOrTheRangeEverReachesTheLine)
{
    const char* refused[] = {"",      " ",   "12 ", "1 2", "\t1",        "+",          "-", "$", "0x",
                             "00x1F", "1e3", "1.0", "$G",  "2147483648", "$100000000", "١", "１"};
    const char* outOfRange[] = {"65536", "-1", "$FFFFFFFF", "-2147483648", "2147483647", "$10000", "-$1"};
    PtyPair pty;
    OpenOn(pty);
    auto tryText = [&](const char* text) -> std::string {
        boxes.clear();
        form.S_1->setText(QString::fromUtf8(text));
        form.Button4->click();
        return boxes.size() == 1 ? boxes[0].text.toStdString() : "boxes: " + std::to_string(boxes.size());
    };
    for (const char* text : refused)
        EXPECT_EQ(tryText(text), "'" + std::string(text) + "' n'est pas une valeur entière correcte.") << text;
    for (const char* text : outOfRange)
        EXPECT_EQ(tryText(text), "'" + std::string(text) + "' n'est pas une valeur entre 0 et 65535.") << text;
    EXPECT_EQ(pty.Read(1, milliseconds(100)), "");
}

TEST_F(WindowTest, AHangUpDuringASendingIsReportedAndTheWindowCarriesOn)
{
    auto pty = std::make_unique<PtyPair>();
    OpenOn(*pty);
    std::string before;
    std::thread peer([&] {
        before = pty->Read(46, seconds(2)); // two frames, then the controller is gone
        pty->CloseMaster();
    });
    form.Button4->click();
    peer.join();
    EXPECT_EQ(before, Frame(0, "0000EF") + Frame(1, "0000EE"));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "WriteFile function failed (Error: 5)");
    EXPECT_TRUE(boxes[0].fieldsEnabled);
    EXPECT_EQ(boxes[0].lamp, QColor(0, 255, 0));

    // Still running, and honest about it the next time.
    form.Button4->click();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].text, "WriteFile function failed (Error: 5)");
    // Closing the window lets the device go without a word: a hung-up line has nothing to drop.
    const int fds = OpenFdCount();
    form.close();
    EXPECT_EQ(boxes.size(), 2u);
    EXPECT_FALSE(form.ComPort1.Connected());
    EXPECT_EQ(OpenFdCount(), fds - 1);
}

TEST_F(WindowTest, WithoutAnOpenLinkEnvoiStopsAtTheFirstWrite)
{
    form.Button4->click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Port Not Open.");
    EXPECT_EQ(form.Sh1->BrushColor(), QColor(0, 255, 0));
    // A second press tries again from the first field.
    form.Button4->click();
    EXPECT_EQ(boxes.size(), 2u);
}

TEST_F(WindowTest, AFieldKeepsWhatIsPastedWholeAndTheMessageKeepsEveryCharacter)
{
    PtyPair pty;
    OpenOn(pty);
    const QString longText = QString(99998, '0') + "12"; // 12, after more zeros than Qt's usual limit
    struct Case {
        const char* name;
        QString text;
        std::string sent; // the first frame, or "" when the field is refused
        QString box;
    };
    const QChar nul(0);
    const Case cases[] = {
        {"100,000 characters", longText, Frame(0, "000CE3"), ""},
        {"markup is only text", "<b>12</b>", "", "'<b>12</b>' n'est pas une valeur entière correcte."},
        {"a NUL inside", QString("1") + nul + "2", "", QString("'1") + nul + "2' n'est pas une valeur entière correcte."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        QApplication::clipboard()->setText(c.text);
        form.S_1->clear();
        form.S_1->paste();
        EXPECT_EQ(form.S_1->text(), c.text);
        form.S_2->setText("x"); // stop after the first frame
        Controller controller(pty, 1);
        form.Button4->click();
        const auto lines = controller.Lines();
        if (c.sent.empty()) {
            EXPECT_TRUE(lines.empty());
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].text, c.box);
        } else {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].text, c.sent);
        }
    }
}

// The ways a text comes into a field, each as the operator (or assistive technology)
// makes it; the clipboard's Selection and the middle button need X11 (keys_e2e).
enum class Way { PasteKeys, ShiftInsert, Menu, Drop, Accessible };
const std::pair<Way, const char*> ways[] = {
    {Way::PasteKeys, "Ctrl+V"}, {Way::ShiftInsert, "Shift+Insert"},        {Way::Menu, "the menu's Paste"},
    {Way::Drop, "a drop"},      {Way::Accessible, "assistive technology"},
};

void PutIn(TEdit* field, Way way, const QString& text)
{
    QApplication::clipboard()->setText(text);
    switch (way) {
    case Way::PasteKeys:
        QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
        break;
    case Way::ShiftInsert:
        QTest::keyClick(field, Qt::Key_Insert, Qt::ShiftModifier);
        break;
    case Way::Menu: {
        const QPoint at = field->rect().center();
        QContextMenuEvent ask(QContextMenuEvent::Mouse, at, field->mapToGlobal(at));
        QApplication::sendEvent(field, &ask);
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        const auto actions = menu->actions();
        const auto paste =
            std::find_if(actions.begin(), actions.end(), [](QAction* a) { return a->text().startsWith("&Paste"); });
        ASSERT_NE(paste, actions.end());
        (*paste)->trigger();
        menu->close();
        break;
    }
    case Way::Drop: {
        QMimeData data;
        data.setText(text);
        const QPointF at = field->inputMethodQuery(Qt::ImCursorRectangle).toRectF().center();
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(field, &enter); // the drop goes where the drag was taken
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(field, &drop);
        EXPECT_TRUE(drop.isAccepted());
        break;
    }
    case Way::Accessible: {
        QAccessibleEditableTextInterface* edit = QAccessible::queryAccessibleInterface(field)->editableTextInterface();
        edit->insertText(field->cursorPosition(), text);
        break;
    }
    }
}

TEST_F(WindowTest, EveryWayInKeepsThePastedFirstLineWhatStoodAfterTheCursorAndUndo)
{
    struct Case {
        const char* name;
        QString before;
        int cursor;
        QString text;
        QString after;
        int cursorAfter;
    };
    const Case cases[] = {
        {"a spreadsheet cell", "", 0, "1000\r\n", "1000", 4},
        {"a line feed alone", "", 0, "1000\n", "1000", 4},
        {"lines after the first", "", 0, "12\n34\n", "12", 2},
        {"two breaks", "", 0, "12\n34\n56", "12", 2},
        {"into the middle", "19", 1, "23\r\n45", "1239", 3},
        {"a break first", "7", 1, "\r\n5", "7", 1},
        {"next line (NEL)", "", 0, u"12\u008534"_s, "12", 2},
        {"a line separator", "9", 0, u"12\u202834"_s, "129", 2},
        {"a paragraph separator", "19", 1, u"23\u202945"_s, "1239", 3},
        {"a tab stays", "", 0, "1000\t", "1000\t", 5},
        {"no break", "19", 1, "23", "1239", 3},
    };
    form.show();
    Activate(form);
    TEdit* field = form.S_1;
    field->setFocus();
    for (const auto& [way, wayName] : ways) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(wayName) + ": " + c.name);
            field->setText(c.before);
            field->setCursorPosition(c.cursor);
            PutIn(field, way, c.text);
            EXPECT_EQ(field->text(), c.after);
            EXPECT_EQ(field->cursorPosition(), c.cursorAfter);
            // One step back is the text as it stood.
            QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
            EXPECT_EQ(field->text(), c.before);
        }
    }
    // A program's own insert, and a text set whole, meet the field's last check instead.
    struct Direct {
        const char* name;
        QString before; // empty: the text is set whole
        int cursor;
        QString text;
        QString after;
        int cursorAfter;
    };
    const Direct direct[] = {
        {"insert into the middle", "19", 1, "23\r\n45", "1239", 3},
        {"insert with two breaks", "19", 1, "23\n45\n67", "1239", 3},
        {"set whole, a line separator", "", 0, u"12\u202834"_s, "12", 2},
        {"set whole, two breaks", "", 0, "12\n34\n56", "12", 2},
    };
    for (const auto& c : direct) {
        SCOPED_TRACE(c.name);
        if (c.before.isEmpty()) {
            field->setText(c.text);
        } else {
            field->setText(c.before);
            field->setCursorPosition(c.cursor);
            field->insert(c.text);
        }
        EXPECT_EQ(field->text(), c.after);
        EXPECT_EQ(field->cursorPosition(), c.cursorAfter);
    }
}

TEST_F(WindowTest, APasteThatLosesItsBreakUndoesLikeAnyOther)
{
    form.show();
    Activate(form);
    TEdit* field = form.S_1;
    field->setFocus();
    const auto undo = [field] {
        QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
        return field->text();
    };
    // The same steps back whether the clipboard held a break or not.
    for (const QString& clipboard : {u"4242"_s, u"4242\r\n"_s, u"4242\u2029"_s}) {
        SCOPED_TRACE(clipboard.toStdString());
        field->setText("777");
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        PutIn(field, Way::PasteKeys, clipboard);
        EXPECT_EQ(field->text(), "4242");
        EXPECT_EQ(undo(), "777");
        EXPECT_EQ(field->selectedText(), "777"); // the selection the paste replaced

        // What was typed before the paste is a step of its own, and so is what follows.
        field->setText("12");
        field->end(false);
        QTest::keyClicks(field, "5");
        PutIn(field, Way::PasteKeys, clipboard);
        QTest::keyClicks(field, "6");
        EXPECT_EQ(field->text(), "12542426");
        EXPECT_EQ(undo(), "1254242");
        EXPECT_EQ(undo(), "125");
        EXPECT_EQ(undo(), "12");
    }
}

TEST_F(WindowTest, AssistiveTechnologyReadsAFieldAsItIsDrawn)
{
    form.S_3->setText(QString("12") + QChar(0) + "34\t");
    QAccessibleInterface* field = QAccessible::queryAccessibleInterface(form.S_3);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->role(), QAccessible::EditableText);
    EXPECT_EQ(field->text(QAccessible::Name), "3"); // named by its row
    EXPECT_TRUE(field->state().editable);
    const QString shown = QString("12") + QChar(0x2400) + "34" + QChar(0x2409);
    EXPECT_EQ(field->text(QAccessible::Value), shown);
    QAccessibleTextInterface* text = field->textInterface();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->characterCount(), 6);
    EXPECT_EQ(text->text(0, text->characterCount()), shown);
    EXPECT_EQ(text->text(2, 4), QString(QChar(0x2400)) + "3");
    // What assistive technology types goes into the field as it is.
    field->editableTextInterface()->insertText(0, "5");
    EXPECT_EQ(form.S_3->text(), QString("512") + QChar(0) + "34\t");
}

TEST_F(WindowTest, AssistiveTechnologyEditsAsAPasteAndReadsTheSelection)
{
    TEdit* edit = form.S_3;
    QAccessibleInterface* field = QAccessible::queryAccessibleInterface(edit);
    QAccessibleEditableTextInterface* editable = field->editableTextInterface();
    QAccessibleTextInterface* text = field->textInterface();
    struct Edit {
        const char* name;
        QString before;
        std::function<void()> act;
        QString after;
    };
    const Edit edits[] = {
        {"insert at the start", "12", [&] { editable->insertText(0, "5\n"); }, "512"},
        {"insert at the end", "12", [&] { editable->insertText(2, "34\r\n5"); }, "1234"},
        {"insert past the end", "12", [&] { editable->insertText(7, "3"); }, "123"},
        {"replace", "1234", [&] { editable->replaceText(1, 3, u"9\u20285"_s); }, "194"},
        {"delete", "1234", [&] { editable->deleteText(0, 2); }, "34"},
    };
    for (const auto& e : edits) {
        SCOPED_TRACE(e.name);
        edit->setText(e.before);
        e.act();
        EXPECT_EQ(edit->text(), e.after);
        edit->undo();
        EXPECT_EQ(edit->text(), e.before);
    }

    // The selection, as assistive technology reads it, whichever way it was made.
    struct Selection {
        const char* name;
        std::function<void()> make;
        int count, start, end;
        QString selected;
    };
    const Selection selections[] = {
        {"none", [&] { edit->deselect(); }, 0, 0, 0, ""},
        {"made forwards", [&] { edit->setSelection(1, 3); }, 1, 1, 4, "234"},
        {"made backwards", [&] { edit->setSelection(4, -3); }, 1, 1, 4, "234"},
        {"all", [&] { edit->selectAll(); }, 1, 0, 5, "12345"},
        {"set through the interface", [&] { text->setSelection(0, 2, 5); }, 1, 2, 5, "345"},
        {"added through the interface", [&] { text->addSelection(0, 1); }, 1, 0, 1, "1"},
        {"removed through the interface", [&] { text->removeSelection(0); }, 0, 0, 0, ""},
    };
    edit->setText("12345");
    for (const auto& sel : selections) {
        SCOPED_TRACE(sel.name);
        sel.make();
        EXPECT_EQ(text->selectionCount(), sel.count);
        int start = -1, end = -1;
        text->selection(0, &start, &end);
        EXPECT_EQ(std::pair(start, end), std::pair(sel.start, sel.end));
        EXPECT_EQ(edit->selectedText(), sel.selected);
    }
}

TEST_F(WindowTest, KeysHeldWithAltOrMetaTypeNothingButAltGrDoes)
{
    const Qt::KeyboardModifiers ctrlAlt = Qt::ControlModifier | Qt::AltModifier;
    struct Case {
        const char* name;
        char key;
        Qt::KeyboardModifiers modifiers;
        const char* after; // the field held "12"
    };
    const Case cases[] = {
        {"Alt and a digit", '5', Qt::AltModifier, "12"},
        {"Alt and a hex digit", 'f', Qt::AltModifier, "12"},
        {"Meta and a hex digit", 'a', Qt::MetaModifier, "12"},
        {"Alt and Shift", 'B', Qt::AltModifier | Qt::ShiftModifier, "12"},
        {"Ctrl+Alt and a digit", '0', ctrlAlt, "12"},
        {"Ctrl+Alt+Shift", '$', ctrlAlt | Qt::ShiftModifier, "12"},
        {"AltGr: X11's group switch", '$', Qt::GroupSwitchModifier, "12$"},
        {"Alt with the group switch", '$', Qt::AltModifier | Qt::GroupSwitchModifier, "12"},
        {"Meta with the group switch", '@', Qt::MetaModifier | Qt::GroupSwitchModifier, "12"},
        {"plain typing", 'e', Qt::NoModifier, "12e"},
        {"with Shift", 'E', Qt::ShiftModifier, "12E"},
    };
    form.show();
    Activate(form);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        form.S_1->setText("12");
        QTest::keyClick(form.S_1, c.key, c.modifiers);
        EXPECT_EQ(form.S_1->text(), c.after);
    }
    // The editing keys work as ever.
    QTest::keyClick(form.S_1, Qt::Key_Backspace);
    EXPECT_EQ(form.S_1->text(), "12");

    // Where AltGr comes as Ctrl and Alt together (Windows) that pair types, but not with
    // Meta beside it; elsewhere Ctrl+Alt is a shortcut like Alt.
    struct Rule {
        const char* name;
        Qt::KeyboardModifiers modifiers;
        bool ownKey, controlAlt; // a shortcut, with AltGr of each kind
    };
    const Rule rules[] = {
        {"Alt", Qt::AltModifier, true, true},
        {"Meta", Qt::MetaModifier, true, true},
        {"Ctrl+Alt", ctrlAlt, true, false},
        {"Ctrl+Alt+Shift", ctrlAlt | Qt::ShiftModifier, true, false},
        {"Ctrl+Alt+Meta", ctrlAlt | Qt::MetaModifier, true, true},
        {"Ctrl", Qt::ControlModifier, false, false},
        {"Shift", Qt::ShiftModifier, false, false},
        {"the group switch", Qt::GroupSwitchModifier, false, false},
        {"Alt with the group switch", Qt::AltModifier | Qt::GroupSwitchModifier, true, true},
    };
    for (const auto& r : rules) {
        EXPECT_EQ(ShortcutHeld(r.modifiers, AltGr::OwnKey), r.ownKey) << r.name;
        EXPECT_EQ(ShortcutHeld(r.modifiers, AltGr::ControlAlt), r.controlAlt) << r.name;
    }
}

// Every platform's input method asks the focused field first, and takes no key from one
// that says no: a dead key or Compose never begins a sequence there.
TEST_F(WindowTest, AFieldTakesNoInputMethodAndItsDeadKeysTypeNothing)
{
    form.show();
    Activate(form);
    TEdit* field = form.S_1;
    field->setFocus();
    const auto asked = [] {
        QInputMethodQueryEvent query(Qt::ImEnabled);
        QApplication::sendEvent(QGuiApplication::focusObject(), &query);
        return query.value(Qt::ImEnabled);
    };
    struct State {
        const char* name;
        std::function<void()> make;
    };
    const State states[] = {
        {"as made", [] {}},
        // The line control asks for an input method again when it is made editable.
        {"read-only, then editable",
         [field] {
             field->setReadOnly(true);
             field->setReadOnly(false);
         }},
        {"after a sending",
         [field] {
             field->SetEnabledUnseen(false);
             field->SetEnabledUnseen(true);
             field->setFocus();
         }},
    };
    for (const auto& st : states) {
        SCOPED_TRACE(st.name);
        st.make();
        ASSERT_EQ(QGuiApplication::focusObject(), field);
        EXPECT_EQ(asked(), QVariant(false));
    }

    // The keys as they come without an input method: a dead key or Compose brings no text.
    struct Case {
        const char* name;
        std::vector<std::pair<Qt::Key, QString>> keys;
        QString after; // the field held "12"
    };
    const Case cases[] = {
        {"dead ^ then e", {{Qt::Key_Dead_Circumflex, ""}, {Qt::Key_E, "e"}}, "12e"},
        {"Compose o o", {{Qt::Key_Multi_key, ""}, {Qt::Key_O, "o"}, {Qt::Key_O, "o"}}, "12oo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        field->setText("12");
        for (const auto& [key, text] : c.keys) {
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
            QApplication::sendEvent(field, &press);
        }
        EXPECT_EQ(field->text(), c.after);
    }
}

TEST_F(WindowTest, AltEPressesEnvoiOnceAndReturnInAFieldSendsNothing)
{
    PtyPair pty;
    OpenOn(pty);
    form.show();
    Activate(form);
    form.S_8->setFocus();
    {
        Controller controller(pty, 1);
        QTest::keyClick(form.S_8, Qt::Key_Return);
        QTest::keyClick(form.S_8, Qt::Key_Enter, Qt::KeypadModifier);
        EXPECT_TRUE(controller.Lines().empty());
    }
    // The sequence runs inside the press: a second one would be on the line when it returns.
    Controller controller(pty, 16);
    QTest::keyClick(form.S_8, Qt::Key_E, Qt::AltModifier);
    const auto lines = controller.Lines();
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0].text, Frame(0, "0000EF"));
    EXPECT_EQ(form.S_8->text(), "0"); // no "e" typed into the value
    EXPECT_TRUE(boxes.empty());
}

// Each field's paints, and whether it was enabled at its last.
struct PaintWatch : QObject {
    std::map<QObject*, std::pair<int, bool>> painted;
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            painted[o] = {painted[o].first + 1, static_cast<QWidget*>(o)->isEnabled()};
        return false;
    }
};

// The operator presses Envoi while typing in a field (or with no field focused), by the
// mouse or by Alt+E; the sequence disables the fields, then it ends, sent or failed (the
// real box, closed by Return). Keys typed at the window afterwards go where they went before.
TEST_F(WindowTest, AfterASendingTypingGoesOnInTheFieldThatHadTheFocus)
{
    // Direct: the button's own click, nothing handled between it and what came before.
    enum class Press { Click, AltE, Direct };
    struct Case {
        const char* name;
        int field; // 0: none has the focus
        Press press;
        bool fails;
        int pending = 0; // a field with a paint pending at the press
    };
    const Case cases[] = {
        {"field 3, clicked, sent", 3, Press::Click, false},
        {"field 8, Alt+E, sent", 8, Press::AltE, false},
        {"no field, clicked, sent", 0, Press::Click, false},
        {"field 3, a paint pending, sent", 3, Press::Direct, false, 5},
        {"field 3, Alt+E, failed", 3, Press::AltE, true},
        {"field 8, clicked, failed", 8, Press::Click, true},
        {"no field, Alt+E, failed", 0, Press::AltE, true},
        {"field 8, a paint pending, failed", 8, Press::Direct, true, 5},
    };
    form.show();
    Activate(form);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PtyPair pty;
        if (!c.fails)
            OpenOn(pty); // else the first write fails: "Port Not Open"
        SetErrorBoxDisplay({});
        int boxesShown = 0;
        QTimer operatorAtTheBox;
        QObject::connect(&operatorAtTheBox, &QTimer::timeout, [&boxesShown] {
            if (QWidget* box = QApplication::activeModalWidget()) {
                ++boxesShown;
                QTest::keyClick(box->windowHandle(), Qt::Key_Return);
            }
        });
        operatorAtTheBox.start(20);
        for (TEdit* field : form.Fields()) {
            field->setText("12");
            field->setCursorPosition(1); // kept: typing goes on where it was
        }
        TEdit* had = c.field ? form.Fields()[c.field - 1] : nullptr;
        if (had)
            had->setFocus();
        else if (QWidget* focused = QApplication::focusWidget()) {
            focused->clearFocus();
        }
        ASSERT_EQ(QApplication::focusWidget(), had);

        QApplication::processEvents(); // the texts set, painted
        PaintWatch painted;
        for (TEdit* field : form.Fields())
            field->installEventFilter(&painted);
        if (c.pending)
            form.Fields()[c.pending - 1]->update();
        Controller controller(pty, 8);
        if (c.press == Press::Click)
            QTest::mouseClick(form.Button4, Qt::LeftButton);
        else if (c.press == Press::AltE)
            QTest::keyClick(form.windowHandle(), Qt::Key_E, Qt::AltModifier);
        else
            form.Button4->click(); // the lamp's forced repaint paints the pending one greyed
        EXPECT_EQ(controller.Lines().size(), c.fails ? 0u : 8u);
        EXPECT_EQ(boxesShown, c.fails ? 1 : 0);
        operatorAtTheBox.stop();
        RecordBoxes();
        // The box gone, the window is the active one again.
        if (!form.isActiveWindow())
            Activate(form);
        QApplication::processEvents();

        // With no field focused, a box gone leaves the window to give its activation's focus.
        if (!had && c.fails)
            had = dynamic_cast<TEdit*>(QApplication::focusWidget());
        EXPECT_EQ(QApplication::focusWidget(), had);
        // Disabled and enabled again, they look as before: none is painted again (a long
        // text costs its field's paint most of a second), but for the cursor's field and
        // one painted meanwhile; none is left greyed.
        for (TEdit* field : form.Fields()) {
            SCOPED_TRACE(field->objectName().toStdString());
            const auto [paints, enabled] = painted.painted[field];
            if (field != had && field != (c.pending ? form.Fields()[c.pending - 1] : nullptr)) {
                EXPECT_EQ(paints, 0);
            }
            if (paints > 0) {
                EXPECT_TRUE(enabled);
            }
        }
        QTest::keyClick(form.windowHandle(), Qt::Key_5);
        for (TEdit* field : form.Fields()) {
            EXPECT_TRUE(field->isEnabled());
            EXPECT_EQ(field->text(), field == had ? "152" : "12") << field->objectName().toStdString();
        }
        form.ComPort1.Close();
    }
}

TEST_F(WindowTest, AssistiveTechnologyPressesEnvoiAndNamesItsKey)
{
    QAccessibleInterface* envoi = QAccessible::queryAccessibleInterface(form.Button4);
    ASSERT_NE(envoi, nullptr);
    EXPECT_EQ(envoi->role(), QAccessible::Button);
    EXPECT_EQ(envoi->text(QAccessible::Name), "Envoi");
    EXPECT_EQ(envoi->text(QAccessible::Description), "Envoi les données à l'automate (Alt+E)");
    QAccessibleActionInterface* actions = envoi->actionInterface();
    ASSERT_NE(actions, nullptr);
    const QString press = QAccessibleActionInterface::pressAction();
    ASSERT_FALSE(actions->actionNames().isEmpty());
    EXPECT_EQ(actions->actionNames().front(), press);
    EXPECT_EQ(actions->keyBindingsForAction(press), QStringList{"Alt+E"});

    // The action presses it once, after it has answered.
    PtyPair pty;
    OpenOn(pty);
    int clicks = 0;
    QObject::connect(form.Button4, &QPushButton::clicked, [&clicks] { ++clicks; });
    Controller controller(pty, 16);
    actions->doAction(press);
    EXPECT_EQ(clicks, 0);
    EXPECT_TRUE(QTest::qWaitFor([&clicks] { return clicks > 0; }));
    EXPECT_EQ(controller.Lines().size(), 8u);
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(boxes.empty());
}

// A line whose queues cannot be dropped at close, as when its far end is gone.
class UnflushableDevice : public PortDevice {
public:
    void Open(const std::string&) override { open_ = true; }
    void Configure(const LinkSettings&) override {}
    void Write(const std::string&) override {}
    void Close() override
    {
        open_ = false;
        throw EComPort("PurgeComm function failed", 22);
    }
    bool IsOpen() const override { return open_; }

private:
    bool open_ = false;
};

TEST_F(WindowTest, ACloseErrorIsBoxedForTheCloseBoxAndWrittenOutForASignal)
{
    struct Case {
        const char* name;
        bool signal;
        std::size_t boxes;
        std::string stderrText;
    };
    const Case cases[] = {
        {"the close box", false, 1, ""},
        {"a termination signal", true, 0, "test_window: PurgeComm function failed (Error: 22)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        TForm1 ending(std::make_unique<UnflushableDevice>());
        SetupAnswer cancel;
        ending.show();
        Activate(ending);
        for (int i = 0; i < 50 && !ending.ComPort1.Connected(); ++i)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_TRUE(ending.ComPort1.Connected());

        testing::internal::CaptureStderr();
        if (c.signal)
            ending.RequestClose();
        else
            ending.close();
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderrText);
        EXPECT_FALSE(ending.isVisible());
        EXPECT_FALSE(ending.ComPort1.Connected()); // released all the same
        ASSERT_EQ(boxes.size(), c.boxes);
        if (c.boxes) {
            EXPECT_EQ(boxes[0].text, "PurgeComm function failed (Error: 22)");
        }
    }
}

TEST_F(WindowTest, FiveCharactersOfANumberShowWholeInAField)
{
    for (QLineEdit* field : form.Fields()) {
        EXPECT_EQ(QFontInfo(field->font()).family(), "Liberation Sans Narrow");
        EXPECT_TRUE(field->font().bold());
        EXPECT_EQ(QFontInfo(field->font()).pixelSize(), 19);
    }
    QLineEdit* field = form.S_1;
    EXPECT_EQ(field->size(), QSize(55, 32));
    const QFontMetrics metrics(field->font());
    const int room = TextRoom(field);
    const QString characters = "0123456789$xXABCDEF";
    // Every text of five, from the characters that take the most room; and the usual ones.
    QStringList widest;
    for (QChar c : characters)
        widest << QString(5, c);
    std::sort(widest.begin(), widest.end(), [&](const QString& a, const QString& b) {
        return metrics.horizontalAdvance(a) > metrics.horizontalAdvance(b);
    });
    QString top;
    for (int i = 0; i < 5; ++i)
        top += widest[i][0];
    QStringList texts = {"65535", "0X3E8", "$FFFF", "x3e8", "-0"};
    for (QChar a : top)
        for (QChar b : top)
            for (QChar c : top)
                for (QChar d : top)
                    for (QChar e : top)
                        texts << QString(a) + b + c + d + e;
    for (const QString& t : std::as_const(texts))
        EXPECT_LE(metrics.horizontalAdvance(t), room) << t.toStdString();

    // As drawn: the field did not scroll its first character out of view.
    const auto cursor = [field] { return field->inputMethodQuery(Qt::ImCursorRectangle).toRect(); };
    field->setText("");
    field->grab();
    const int start = cursor().left();
    for (const QString& t : {QString("AAAAA"), QString("65535"), QString("0XBBD"), QString("$DDDD")}) {
        field->setText(t);
        field->grab();
        EXPECT_LE(cursor().right(), field->width()) << t.toStdString();
        field->setCursorPosition(0);
        EXPECT_EQ(cursor().left(), start) << t.toStdString();
    }
}

TEST_F(WindowTest, ACloseDuringAFailingSendWaitsForTheErrorBoxThenEndsTheWindow)
{
    PtyPair pty;
    OpenOn(pty);
    form.S_3->setText("bad");
    bool visibleAtBox = false, connectedAtBox = false;
    SetErrorBoxDisplay([&](const QString&, const QString&) {
        form.close(); // the close box, pressed while the frames went out
        visibleAtBox = form.isVisible();
        connectedAtBox = form.ComPort1.Connected();
    });
    form.Button4->click();
    EXPECT_TRUE(visibleAtBox);
    EXPECT_TRUE(connectedAtBox);
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    EXPECT_FALSE(form.isVisible());
    EXPECT_FALSE(form.ComPort1.Connected());
}

TEST_F(WindowTest, EndingDuringTheSetupDialogClosesItAndOpensNothing)
{
    PtyPair pty;
    TForm1 start;
    LinkSettings s = start.ComPort1.Settings();
    s.Port = pty.slavePath;
    start.ComPort1.SetSettings(s);
    int shown = 0;
    SetupAnswer asked([&](TComSetupFrm&) {
        ++shown;
        start.RequestClose(); // a SIGTERM while the operator looks at the dialog
    });
    start.show();
    Activate(start);
    for (int i = 0; i < 50 && (shown == 0 || start.isVisible()); ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_FALSE(start.isVisible());
    EXPECT_FALSE(start.ComPort1.Connected());
    EXPECT_TRUE(boxes.empty());
}

TEST_F(WindowTest, ClosingClosesTheLinkSilently)
{
    PtyPair pty;
    OpenOn(pty);
    form.close();
    EXPECT_FALSE(form.ComPort1.Connected());
    EXPECT_EQ(pty.Read(1, milliseconds(100)), ""); // nothing more went out
    EXPECT_TRUE(boxes.empty());
}

// A window of its own for the start, since the fixture's has been activated already.
TEST_F(WindowTest, FirstActivationOpensTheLinkOnceAndAFailedOpenIsReported)
{
    struct Case {
        const char* name;
        bool portExists;
        const char* box;
    };
    const Case cases[] = {
        {"the port opens", true, nullptr},
        {"absent port", false, "Unable to open com port (Error: 2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        PtyPair pty;
        TForm1 start;
        LinkSettings s = start.ComPort1.Settings();
        s.Port = c.portExists ? pty.slavePath : "envoi-test-no-such-port";
        start.ComPort1.SetSettings(s);
        SetupAnswer cancel;
        start.show();
        Activate(start);
        for (int i = 0; i < 20 && !start.ComPort1.Connected() && boxes.empty(); ++i)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_EQ(cancel.shown, 1); // the setup comes first, then the open
        EXPECT_EQ(start.ComPort1.Connected(), c.portExists);
        ASSERT_EQ(boxes.size(), c.box ? 1u : 0u);
        if (c.box) {
            EXPECT_EQ(boxes[0].text, c.box);
        }

        // Activation again (focus back from the box, or another program) does nothing.
        start.ComPort1.Close();
        Activate(form);
        Activate(start);
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_EQ(cancel.shown, 1);
        EXPECT_FALSE(start.ComPort1.Connected());
        EXPECT_EQ(boxes.size(), c.box ? 1u : 0u);

        start.close(); // never open now: closes without a word
        EXPECT_EQ(boxes.size(), c.box ? 1u : 0u);
    }
}

} // namespace
