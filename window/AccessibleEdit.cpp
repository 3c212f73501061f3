/*
 * Gives Qt's accessibility layer a view of a TEdit in which control characters read as pictures.
 * AccessibleEdit is the factory: it wraps a TEdit in a VisibleEdit, which holds no text of its own
 * and asks the widget on each call. Reads go through Shown, while edits by range all end in
 * replaceText, which selects the range and pastes over it. Offsets are shared between the raw and
 * the shown text, which holds only while VisibleText maps one character to one.
 */
#include "window/AccessibleEdit.h"

#include "window/Edit.h"
#include "window/ErrorBox.h"

#include <QAccessibleWidget>

#include <algorithm>

namespace {

// What assistive technology reads of a field: the text as it is drawn, control
// characters as their pictures (one for one, so every offset stays). Qt's own gives the
// raw text, and the accessibility bus cuts a string at its first NUL.
class VisibleEdit : public QAccessibleWidget, public QAccessibleTextInterface, public QAccessibleEditableTextInterface {
public:
    explicit VisibleEdit(TEdit* edit) : QAccessibleWidget(edit, QAccessible::EditableText) {}

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // The result travels as void*, so each cast must first pick the right base: with several
        // bases, their addresses within the object differ.
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        if (type == QAccessible::EditableTextInterface)
            return static_cast<QAccessibleEditableTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Value ? Shown() : QAccessibleWidget::text(t);
    }
    void setText(QAccessible::Text t, const QString& text) override
    {
        if (t == QAccessible::Value)
            Edit()->setText(text);
        else
            QAccessibleWidget::setText(t, text);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.editable = !Edit()->isReadOnly();
        s.selectableText = true;
        return s;
    }

    void selection(int index, int* start, int* end) const override
    {
        *start = *end = 0;
        // The field has at most one selection, so index 0 is the only valid one; any other reports
        // the empty range 0 to 0.
        if (index == 0 && Edit()->hasSelectedText()) {
            *start = static_cast<int>(Edit()->selectionStart());
            *end = *start + static_cast<int>(Edit()->selectedText().size());
        }
    }
    int selectionCount() const override { return Edit()->hasSelectedText() ? 1 : 0; }
    // With a single selection to hold, adding one replaces the one before.
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int index) override
    {
        if (index == 0)
            Edit()->deselect();
    }
    void setSelection(int index, int start, int end) override
    {
        // The interface gives an end offset, QLineEdit wants a length: 2 to 5 becomes start 2,
        // length 3.
        if (index == 0)
            Edit()->setSelection(start, end - start);
    }
    int cursorPosition() const override { return Edit()->cursorPosition(); }
    void setCursorPosition(int position) override { Edit()->setCursorPosition(position); }
    QString text(int start, int end) const override { return Shown().mid(start, end - start); }
    // Counts the raw text, which is as long as the shown one, and so spares building the pictures.
    int characterCount() const override { return static_cast<int>(Edit()->text().size()); }
    QRect characterRect(int offset) const override
    {
        // As drawn from the start of the field's contents; a scrolled field is not followed.
        const QString shown = Shown();
        if (offset < 0 || offset >= shown.size())
            return {};
        const QFontMetrics metrics(Edit()->font());
        const QRect contents = Edit()->contentsRect();
        // The left edge is the width of all the characters before this one, plus a margin of 2
        // pixels inside the contents.
        const int x = contents.left() + 2 + metrics.horizontalAdvance(shown.left(offset));
        const QRect local(x, contents.top(), metrics.horizontalAdvance(shown[offset]), contents.height());
        return {Edit()->mapToGlobal(local.topLeft()), local.size()};
    }
    int offsetAtPoint(const QPoint& point) const override
    {
        return Edit()->cursorPositionAt(Edit()->mapFromGlobal(point));
    }
    // QLineEdit scrolls to keep its cursor in view, so moving the cursor brings the end of the
    // substring into sight.
    void scrollToSubstring(int, int end) override { Edit()->setCursorPosition(end); }
    // The whole text is one run without attributes, whatever offset is asked for.
    QString attributes(int, int* start, int* end) const override
    {
        *start = 0;
        *end = characterCount();
        return {};
    }

    // What assistive technology puts in goes in as a paste at its place.
    void deleteText(int start, int end) override { replaceText(start, end, {}); }
    void insertText(int offset, const QString& text) override { replaceText(offset, offset, text); }
    void replaceText(int start, int end, const QString& text) override
    {
        const int size = static_cast<int>(Edit()->text().size());
        // Start is clamped first because it is the lower bound for end. In a text of 5, the range
        // 7 to 9 becomes 5 to 5, and the text is put in at the end.
        start = std::clamp(start, 0, size);
        end = std::clamp(end, start, size);
        if (end > start)
            Edit()->setSelection(start, end - start);
        else
            Edit()->setCursorPosition(start);
        // The paste replaces the selection made above. For an empty range, setting the cursor has
        // dropped any earlier selection, which would otherwise be overwritten.
        Edit()->Paste(text);
    }

private:
    // The cast is sound because the constructor accepts nothing but a TEdit.
    TEdit* Edit() const { return static_cast<TEdit*>(widget()); }
    QString Shown() const { return VisibleText(Edit()->text()); }
};

} // namespace

QAccessibleInterface* AccessibleEdit(const QString& className, QObject* object)
{
    // TEdit adds no meta-object of its own: Qt asks by its base's name.
    if (className == QLatin1String("QLineEdit"))
        if (auto* edit = dynamic_cast<TEdit*>(object))
            return new VisibleEdit(edit);
    // Null means not ours, a plain QLineEdit included, and leaves Qt to ask its other factories.
    return nullptr;
}
