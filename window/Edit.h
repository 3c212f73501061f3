// TEdit: a one-line value field. It takes whatever the operator types, and keeps
// shortcuts and line breaks out of the value:
//
//   ShortcutHeld(modifiers)  whether a key pressed with these is a shortcut, not typing
//                            (Alt or Meta, but not AltGr)
//   FirstLine(text, cursor)  the text with a pasted line's break and whatever followed it
//                            dropped, and where the cursor goes
#pragma once

#include <QLineEdit>

bool ShortcutHeld(Qt::KeyboardModifiers modifiers);

struct EditedText {
    QString text;
    int cursor;
};
// text has just been edited and the cursor stands at the end of what came in.
EditedText FirstLine(const QString& text, int cursor);

class TEdit : public QLineEdit {
public:
    explicit TEdit(const QString& text, QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
