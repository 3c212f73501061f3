#include "window/Edit.h"

#include "window/AccessibleEdit.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QValidator>

bool ShortcutHeld(Qt::KeyboardModifiers modifiers)
{
    if (!(modifiers & (Qt::AltModifier | Qt::MetaModifier)))
        return false;
    // AltGr types ("$" on some layouts): X11 reports it as a group switch, Windows as
    // Ctrl and Alt together.
    if (modifiers & Qt::GroupSwitchModifier)
        return false;
    if ((modifiers & Qt::ControlModifier) && (modifiers & Qt::AltModifier))
        return false;
    return true;
}

EditedText FirstLine(const QString& text, int cursor)
{
    qsizetype cut = -1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            cut = i;
            break;
        }
    }
    if (cut < 0)
        return {text, cursor};
    // The field never holds a break, so this one came with what was just put in, which
    // ends at the cursor: what stood after the cursor before stays. A text set whole
    // keeps its first line.
    const qsizetype tail = cursor > cut ? cursor : text.size();
    return {text.left(cut) + text.mid(tail), static_cast<int>(cut)};
}

namespace {

// Every way text comes in (typing, a paste by key, menu or middle button, a drop) ends
// in the line control's one check, so the break is dropped there. It refuses nothing.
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
    static const bool accessible = [] {
        QAccessible::installFactory(AccessibleEdit);
        return true;
    }();
    (void)accessible;
    setValidator(new SingleLine(this));
}

void TEdit::keyPressEvent(QKeyEvent* event)
{
    // On X11 a key held with Alt still brings its character, and a-f are digits here:
    // a slip on a shortcut would change the value.
    const QString text = event->text();
    if (ShortcutHeld(event->modifiers()) && !text.isEmpty() && text[0].isPrint()) {
        event->ignore();
        return;
    }
    QLineEdit::keyPressEvent(event);
}
