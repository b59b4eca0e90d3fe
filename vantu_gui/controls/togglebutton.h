#pragma once

#include <QColor>
#include <QFont>
#include <QPainterPath>
#include <QPen>
#include <QPushButton>

namespace qx::gui {

// A checkable button drawn as a rounded box with the text of its state; colours are read
// from the palette at each resize.
class ToggleButton : public QPushButton {
    Q_OBJECT
public:
    using QPushButton::QPushButton;

    QString onText;
    QString offText;
    QPainterPath shape;
    QColor offColor;
    QColor onColor;
    QPen outlinePen;
    QPen textPen;
    QFont font;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
};

} // namespace qx::gui
