/*
 * Draws a dark line with a faint light one beneath it, which together look engraved, in a row of
 * fixed height that is bound to no input.
 */
#include "vantu_gui/autoui/separatorui.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>

namespace qx::gui {

SeparatorUI::SeparatorUI(INodeEditor *editor, AppCtx *ctx, SelectionManager *selMgr, QWidget *parent)
    : AttrUI(editor, vantu_sdk::Input(), ctx, selMgr, parent)
{
    setFixedHeight(7);
    finishLayout();
    // The base class's label and buttons have no use here and would not fit in seven pixels.
    m_firstLabel->hide();
    m_outputLink->hide();
    m_clearButton->hide();
    m_browseButton->hide();
    m_prefsButton->hide();
}

void SeparatorUI::update()
{
    repaint();
}

void SeparatorUI::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // At the fixed height of 7 this is about 3.18, so the light line lies at about 4.18.
    const float y = float(height()) * 0.45454544f;
    painter.setPen(QPen(QBrush(QColor(0, 0, 0, 90)), 1.35, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.drawLine(QPointF(5.5, y), QPointF(width(), y));
    painter.setPen(QPen(QBrush(QColor(200, 200, 200, 25)), 1.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.drawLine(QPointF(6.0f, y + 1.0f), QPointF(float(width()) - 0.5f, y + 1.0f));
}

} // namespace qx::gui
