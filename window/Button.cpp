#include "window/Button.h"

#include <QAccessibleWidget>
#include <QShortcut>

namespace {

// Qt's own button interface takes its key from a mnemonic only; this one says the
// button's key. The rest is as Qt's: a button named by its caption, pressed by its Press
// action (shown pressed a moment, then clicked, so the caller does not wait for the click).
class KeyedButton : public QAccessibleWidget {
public:
    explicit KeyedButton(TButton* button) : QAccessibleWidget(button, QAccessible::Button) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && Button()->accessibleName().isEmpty())
            return Button()->text();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.pressed = Button()->isDown();
        s.defaultButton = Button()->isDefault();
        return s;
    }
    QStringList actionNames() const override { return QStringList{pressAction()} + QAccessibleWidget::actionNames(); }
    void doAction(const QString& action) override
    {
        if (action != pressAction())
            QAccessibleWidget::doAction(action);
        else if (Button()->isEnabled())
            Button()->animateClick();
    }
    QStringList keyBindingsForAction(const QString& action) const override
    {
        if (action == pressAction() && !Button()->Key().isEmpty())
            return {Button()->Key().toString()};
        return QAccessibleWidget::keyBindingsForAction(action);
    }

private:
    TButton* Button() const { return static_cast<TButton*>(widget()); }
};

QAccessibleInterface* AccessibleButton(const QString& className, QObject* object)
{
    // TButton adds no meta-object of its own: Qt asks by its base's name.
    if (className == QLatin1String("QPushButton"))
        if (auto* button = dynamic_cast<TButton*>(object))
            return new KeyedButton(button);
    return nullptr;
}

} // namespace

TButton::TButton(const QString& text, QWidget* parent) : QPushButton(parent)
{
    static const bool installed = [] {
        QAccessible::installFactory(AccessibleButton);
        return true;
    }();
    (void)installed;
    // Only now: a caption set tells assistive technology, which makes the button's
    // interface then, and keeps it. Set by QPushButton's constructor, it would be Qt's.
    setText(text);
}

void TButton::SetKey(const QKeySequence& key)
{
    key_ = key;
    delete shortcut_;
    // In the button's window, while the button can be pressed.
    shortcut_ = new QShortcut(key, this);
    shortcut_->setAutoRepeat(false);
    connect(shortcut_, &QShortcut::activated, this, &QPushButton::click);
}
