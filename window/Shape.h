// TShape: the status lamp, a filled circle in the middle of its box.
#pragma once

#include <QColor>
#include <QWidget>

class TShape : public QWidget {
public:
    explicit TShape(QWidget* parent = nullptr) : QWidget(parent)
    {
        // The lamp paints its whole box, so a forced repaint need not paint what lies behind it.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

    QColor BrushColor() const { return brush_; }
    void SetBrushColor(const QColor& color) { brush_ = color; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor brush_ = Qt::green;
};
