// The style the program's windows are drawn in: the desktop's own, except for one frame.
//
//   FrameStyle()  the desktop's style, with Fusion's group box frame drawn in lines
//
// Fusion draws a group box's frame from a picture. Reading any picture makes Qt load
// every image-format plugin it has (SVG, JPEG...), and drawing that one starts a pool of
// four threads: some 1 MiB for a rounded rectangle.
#pragma once

#include <QProxyStyle>

class FrameStyle : public QProxyStyle {
public:
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override;
};
