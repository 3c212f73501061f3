// TShape: the status lamp, a filled circle in the middle of its box.
#pragma once

#include <QColor>
#include <QWidget>

class TShape : public QWidget {
public:
    explicit TShape(QWidget* parent = nullptr) : QWidget(parent) {}

    QColor BrushColor() const { return brush_; }
    void SetBrushColor(const QColor& color) { brush_ = color; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor brush_ = Qt::green;
};
