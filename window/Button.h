// TButton: a push button with a key that presses it from anywhere in its window, as a
// mnemonic would on Windows, with no mnemonic in its caption.
//
//   SetKey(key)  the key that presses it, once per press whether held or not; assistive
//                technology reads it as the key of the button's Press action
//   Key()        that key, or none
#pragma once

#include <QKeySequence>
#include <QPushButton>

class QShortcut;

class TButton : public QPushButton {
public:
    explicit TButton(const QString& text, QWidget* parent = nullptr);

    void SetKey(const QKeySequence& key);
    QKeySequence Key() const { return key_; }

private:
    QKeySequence key_;
    QShortcut* shortcut_ = nullptr;
};
