/*
 * Paints a colour as a captioned swatch and moves colours in and out by drag and drop. The brush,
 * pens, path and caption are worked out in update(), which a resize and a drop both call, and
 * painting only reads them. Code that sets color directly must therefore call update() for the
 * change to show.
 */
#include "vantu_gui/controls/colorbutton.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

namespace qx::gui {

ColorButton::ColorButton(QWidget *parent) : QPushButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    setObjectName(QStringLiteral("ColorButton"));
    setAcceptDrops(true);
}

// Hides QWidget::update(), which is not virtual: a call through a QWidget pointer only schedules a
// paint and leaves the drawing state as it was.
void ColorButton::update()
{
    brush = QBrush(color);
    pen = QPen(QBrush(QColor(0, 0, 0, 40)), 1.5, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    caption = QStringLiteral("%1 %2 %3").arg(color.red()).arg(color.green()).arg(color.blue());
    path = QPainterPath();
    path.addRoundedRect(QRectF(rect()), 1, 1);
    const int luma = int(0.299 * color.red() + 0.587 * color.green() + 0.114 * color.blue());
    // White text up to a luma of 150, black above. Pure green has luma 149, and 255 - 149 = 106
    // gives white; yellow has 225, and 30 gives black.
    textPen = QPen(255 - luma > 104 ? QColor(Qt::white) : QColor(Qt::black));
    captionFont = font();
    captionFont.setWeight(57);
    captionFont.setPointSize(8);
    repaint();
}

void ColorButton::resizeEvent(QResizeEvent *event)
{
    QPushButton::resizeEvent(event);
    update();
}

void ColorButton::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        dragStart = event->pos();
    QPushButton::mousePressEvent(event);
}

void ColorButton::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return;
    // Below the start distance a shaky click stays a click and no drag begins.
    if ((event->pos() - dragStart).manhattanLength() >= QApplication::startDragDistance()) {
        auto *data = new QMimeData;
        data->setColorData(color);
        auto *drag = new QDrag(this);
        drag->setMimeData(data);
        drag->exec(Qt::CopyAction | Qt::MoveAction);
    }
    QPushButton::mouseMoveEvent(event);
}

void ColorButton::dragEnterEvent(QDragEnterEvent *event)
{
    if (event->mimeData()->hasColor())
        event->acceptProposedAction();
}

void ColorButton::dropEvent(QDropEvent *event)
{
    // Stored before the signal goes out, so a receiver may read either the argument or the member.
    color = qvariant_cast<QColor>(event->mimeData()->colorData());
    update();
    Q_EMIT colorDrop(color);
    event->acceptProposedAction();
}

void ColorButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(path, brush);
    painter.strokePath(path, pen);
    painter.setPen(textPen);
    painter.setFont(captionFont);
    // With a width of 100 and an inset of 20 the caption is centred in 80 pixels and elided beyond
    // 76. The lower bound of 0 covers a button narrower than its inset.
    const QRect room = rect().adjusted(0, 0, -captionInset, 0);
    const QString shown =
        QFontMetrics(captionFont).elidedText(caption, Qt::ElideMiddle, std::max(0, room.width() - 4));
    painter.drawText(room, Qt::AlignCenter, shown);
}

} // namespace qx::gui
