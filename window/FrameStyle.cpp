#include "window/FrameStyle.h"

#include <QGroupBox>
#include <QPainter>
#include <QStyleOption>

namespace {

// The room between the top of a group box and its frame, beside the title's height: Fusion's
// own 3, and 1 for the transparent border around the picture it draws.
constexpr int kFrameTopMargin = 4;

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
    // an outline with rounded corners, a lighter line inside along the top.
    const auto* box = qobject_cast<const QGroupBox*>(widget);
    const bool titled = !box || box->isCheckable() || !box->title().isEmpty();
    const int top = titled
        ? std::max(pixelMetric(PM_ExclusiveIndicatorHeight, option, widget), option->fontMetrics.height()) + kFrameTopMargin
        : kFrameTopMargin;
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
