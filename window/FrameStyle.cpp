#include "window/FrameStyle.h"

#include <QGroupBox>
#include <QPainter>
#include <QStyleOption>

namespace {

// The room between the top of a group box and its frame, beside the title's height: Fusion's
// own 3, and 1 for the transparent border around the picture it draws.
constexpr int kFrameTopMargin = 4;

// Whether this Fusion's frame rectangle already starts below the title (Qt 6.8 does, Qt 6.4
// gives the whole box and moves its picture below the title itself). Asked of the style
// with a titled box of its own, since an untitled one starts at the top either way.
bool FrameStartsBelowTitle(const QStyle* fusion, const QStyleOption* option)
{
    QStyleOptionGroupBox titled;
    titled.QStyleOption::operator=(*option);
    titled.rect = QRect(0, 0, 100, 100);
    titled.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    titled.text = QStringLiteral("X");
    return fusion->subControlRect(QStyle::CC_GroupBox, &titled, QStyle::SC_GroupBoxFrame, nullptr).top() > 0;
}

} // namespace

void FrameStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                               const QWidget* widget) const
{
    // Other styles draw their own frames, natively on Windows: only Fusion's is replaced.
    if (element != PE_FrameGroupBox || baseStyle()->name().compare("fusion", Qt::CaseInsensitive) != 0) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    // Where Fusion puts its picture, below the title, and in its colours: a faint fill,
    // an outline with rounded corners, a lighter line inside along the top. The rectangle
    // given is in the box's own coordinates; where it already leaves the title out, the
    // picture's outline is its second row.
    const auto* box = qobject_cast<const QGroupBox*>(widget);
    const bool titled = !box || box->isCheckable() || !box->title().isEmpty();
    int top = kFrameTopMargin;
    if (FrameStartsBelowTitle(baseStyle(), option))
        top = 1;
    else if (titled)
        top += std::max(pixelMetric(PM_ExclusiveIndicatorHeight, option, widget), option->fontMetrics.height());
    const QRectF frame = QRectF(option->rect.adjusted(1, top, 0, 0)).adjusted(0.5, 0.5, -0.5, -0.5);
    const QColor window = option->palette.color(QPalette::Window);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(window.darker(111));
    painter->setBrush(window.darker(101));
    painter->drawRoundedRect(frame, 2, 2);
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setPen(window.darker(103));
    painter->drawLine(QPointF(frame.left() + 2, frame.top() + 1), QPointF(frame.right() - 2, frame.top() + 1));
    painter->restore();
}
