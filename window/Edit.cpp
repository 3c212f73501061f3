#include "window/Edit.h"

#include "window/AccessibleEdit.h"

#include <QAccessible>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QValidator>

#include <algorithm>

bool ShortcutHeld(Qt::KeyboardModifiers modifiers, AltGr altGr)
{
    // Where AltGr comes as Ctrl and Alt together, that pair types ("@", "$" on some
    // layouts). Elsewhere AltGr is a key of its own, with no Alt in it.
    if (altGr == AltGr::ControlAlt && modifiers.testFlags(Qt::ControlModifier | Qt::AltModifier))
        modifiers &= ~(Qt::ControlModifier | Qt::AltModifier);
    return modifiers & (Qt::AltModifier | Qt::MetaModifier);
}

bool LineBreak(QChar c) { return c == u'\r' || c == u'\n' || c == u'\u0085' || c == u'\u2028' || c == u'\u2029'; }

QString PastedLine(const QString& text)
{
    const auto end = std::find_if(text.begin(), text.end(), LineBreak);
    return text.left(end - text.begin());
}

EditedText FirstLine(const QString& text, int cursor)
{
    const qsizetype cut = std::find_if(text.begin(), text.end(), LineBreak) - text.begin();
    if (cut == text.size())
        return {text, cursor};
    // The field never holds a break, so this one came with what was just put in, which
    // ends at the cursor: what stood after the cursor before stays. A text set whole
    // keeps its first line.
    const qsizetype tail = cursor > cut ? cursor : text.size();
    return {text.left(cut) + text.mid(tail), static_cast<int>(cut)};
}

namespace {

// What comes in by a way that does not cut its break itself (a text set whole, a program's
// insert) ends in the line control's one check, so the break is dropped there. It
// refuses nothing.
class SingleLine : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int& pos) const override
    {
        const EditedText kept = FirstLine(input, pos);
        input = kept.text;
        pos = kept.cursor;
        return Acceptable;
    }
};

} // namespace

TEdit::TEdit(const QString& text, QWidget* parent) : QLineEdit(text, parent)
{
    static const bool installed = [] {
        QAccessible::installFactory(AccessibleEdit);
        return true;
    }();
    (void)installed;
    setValidator(new SingleLine(this));
    // No valid number needs composing, and a sequence begun in a field would take the
    // next key into it, Alt+E too: without an input method, dead keys and Compose are
    // keys that type nothing here.
    setAttribute(Qt::WA_InputMethodEnabled, false);
}

void TEdit::Paste(const QString& text)
{
    if (isReadOnly())
        return;
    // As the line control's own paste: one step of its own in the undo history.
    EndUndoStep();
    insert(PastedLine(text));
    EndUndoStep();
}

void TEdit::SetEnabledUnseen(bool enabled)
{
    unseen_ = true;
    setEnabled(enabled);
    unseen_ = false;
    // Painted while disabled (a paint pending when the sequence began goes with the
    // lamp's), it is drawn greyed: that one is painted again.
    if (enabled && paintedDisabled_)
        update();
    paintedDisabled_ = false;
}

void TEdit::paintEvent(QPaintEvent* event)
{
    if (!isEnabled())
        paintedDisabled_ = true;
    QLineEdit::paintEvent(event);
}

void TEdit::changeEvent(QEvent* event)
{
    // All the widget does for it but the repaint: assistive technology hears of the state.
    if (unseen_ && event->type() == QEvent::EnabledChange) {
        QAccessible::State disabled;
        disabled.disabled = true;
        QAccessibleStateChangeEvent change(this, disabled);
        QAccessible::updateAccessibility(&change);
        return;
    }
    QLineEdit::changeEvent(event);
}

void TEdit::PasteFrom(QClipboard::Mode mode)
{
    const QString text = QGuiApplication::clipboard()->text(mode);
    if (!text.isEmpty() || hasSelectedText())
        Paste(text);
}

void TEdit::EndUndoStep()
{
    // The line control ends an undo step wherever the cursor moves: moved away and put
    // back exactly, selection and all, only the step's end stays.
    const int cursor = cursorPosition();
    const int start = static_cast<int>(selectionStart());
    const int length = static_cast<int>(selectionLength());
    if (cursor > 0)
        home(false);
    else
        end(false);
    if (length == 0)
        setCursorPosition(cursor);
    else if (cursor == start)
        setSelection(start + length, -length);
    else
        setSelection(start, length);
}

QVariant TEdit::inputMethodQuery(Qt::InputMethodQuery query) const
{
    // What every platform's input method asks before it takes a key; the line control
    // would say yes (and sets the attribute again when made read-only and back).
    if (query == Qt::ImEnabled)
        return false;
    return QLineEdit::inputMethodQuery(query);
}

void TEdit::keyPressEvent(QKeyEvent* event)
{
    // A key held with Alt still brings its character, and a-f are digits here: a slip on
    // a shortcut would change the value. Editing keys (a control character, or none) work.
    // Ctrl and Alt that are AltGr type only what the layout has there.
    const QString text = event->text();
    const bool ctrlAlt = event->modifiers().testFlags(Qt::ControlModifier | Qt::AltModifier);
    if ((ShortcutHeld(event->modifiers()) || (ctrlAlt && !TextOfLayout(*event))) && !text.isEmpty() &&
        text[0].category() != QChar::Other_Control) {
        event->ignore();
        return;
    }
    if (event == QKeySequence::Paste) {
        // Ctrl+Shift+Insert pastes the selection where there is one (X11), as Qt's own does.
        const bool selection = event->key() == Qt::Key_Insert &&
            event->modifiers() == (Qt::ControlModifier | Qt::ShiftModifier) &&
            QGuiApplication::clipboard()->supportsSelection();
        PasteFrom(selection ? QClipboard::Selection : QClipboard::Clipboard);
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void TEdit::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::MiddleButton || isReadOnly() || !QGuiApplication::clipboard()->supportsSelection()) {
        QLineEdit::mouseReleaseEvent(event);
        return;
    }
    // The middle button pastes the selection where the press put the cursor.
    deselect();
    PasteFrom(QClipboard::Selection);
    event->accept();
}

void TEdit::dropEvent(QDropEvent* event)
{
    const QString text = event->mimeData()->text();
    const QString line = PastedLine(text);
    if (line == text) {
        QLineEdit::dropEvent(event);
        return;
    }
    // The same drop, of the first line only.
    QMimeData cut;
    cut.setText(line);
    QDropEvent kept(event->position(), event->possibleActions(), &cut, event->buttons(), event->modifiers());
    kept.setDropAction(event->dropAction());
    QLineEdit::dropEvent(&kept);
    event->setDropAction(kept.dropAction());
    event->setAccepted(kept.isAccepted());
}

void TEdit::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = createStandardContextMenu();
    // The menu's Paste is the keys' own. Qt names it by its text alone (and its key).
    const QString pasteText = QLineEdit::tr("&Paste");
    for (QAction* action : menu->actions()) {
        if (action->text() == pasteText || action->text().startsWith(pasteText + u'\t')) {
            disconnect(action, &QAction::triggered, this, nullptr);
            connect(action, &QAction::triggered, this, [this] { PasteFrom(QClipboard::Clipboard); });
        }
    }
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}
