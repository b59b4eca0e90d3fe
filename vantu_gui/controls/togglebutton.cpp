/*
 * Draws a checkable button from colours, a rounded box, pens and a font that the resize handler
 * caches and the paint handler only reads, so a changed palette or font shows after the next
 * resize.
 */
#include "vantu_gui/controls/togglebutton.h"

#include <QPainter>

namespace qx::gui {

void ToggleButton::resizeEvent(QResizeEvent *event)
{
    QPushButton::resizeEvent(event);
    offColor = palette().color(QPalette::Dark);
    onColor = palette().color(QPalette::AlternateBase);
    shape = QPainterPath();
    shape.addRoundedRect(QRectF(0, 0, width(), height()), 2, 2);
    outlinePen =
        QPen(QBrush(QColor(0, 0, 0, 64)), 1.5, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    textPen = QPen(palette().color(QPalette::WindowText));
    font = QWidget::font();
    repaint();
}

void ToggleButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool on = isChecked();
    painter.fillPath(shape, on ? onColor : offColor);
    painter.strokePath(shape, outlinePen);
    painter.setPen(textPen);
    painter.setFont(font);
    painter.setOpacity(0.8);
    // The corner points of a QRect are inclusive, hence the - 1; the 0.8 opacity, set after the
    // box is drawn, affects the text alone.
    painter.drawText(QRect(QPoint(0, 0), QPoint(width() - 1, height() - 1)), Qt::AlignCenter,
                     on ? onText : offText);
}

} // namespace qx::gui
