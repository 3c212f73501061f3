// TEdit: a one-line value field. It takes whatever the operator types, and keeps
// shortcuts and line breaks out of the value:
//
//   ShortcutHeld(modifiers)  whether a key pressed with these is a shortcut, not typing:
//                            Alt or Meta, Ctrl+Alt too except where that is AltGr
//   LineBreak(c)             whether c ends a line: CR, LF, NEL, line or paragraph separator
//   PastedLine(text)         what a paste of text puts in: its first line
//   FirstLine(text, cursor)  the text with a line break and whatever followed it
//                            dropped, and where the cursor goes
//   TEdit::Paste(text)       puts text in as a paste does, at the cursor or over the
//                            selection, one step in the undo history
//   TEdit::SetEnabledUnseen(enabled)
//                            enables or disables the field without painting it again, for
//                            a moment the operator is not shown (the send sequence holds
//                            the window): its look stays as it was, and painting a field
//                            that holds a long text costs as much as shaping all of it;
//                            painted greyed meanwhile, it is painted again once enabled
//
// Every way in (the paste keys, the menu, the middle button, a drop, assistive
// technology) cuts the break before the text goes in, so undo keeps its history; a text
// set whole keeps its first line. The field takes no input method: keys come in as keys,
// a dead key or Compose types nothing and never holds back the key after it.
#pragma once

#include "window/Keyboard.h"

#include <QClipboard>
#include <QLineEdit>

bool ShortcutHeld(Qt::KeyboardModifiers modifiers, AltGr altGr = SystemAltGr);

bool LineBreak(QChar c);
QString PastedLine(const QString& text);

struct EditedText {
    QString text;
    int cursor;
};
// text has just been edited and the cursor stands at the end of what came in.
EditedText FirstLine(const QString& text, int cursor);

class TEdit : public QLineEdit {
public:
    explicit TEdit(const QString& text, QWidget* parent = nullptr);

    void Paste(const QString& text);
    void SetEnabledUnseen(bool enabled);

    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void PasteFrom(QClipboard::Mode mode);
    void EndUndoStep();

    bool unseen_ = false;
    bool paintedDisabled_ = false;
};
