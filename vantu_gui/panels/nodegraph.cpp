/*
 * Lays a scene's nodes out as a grid of boxes and paints them with their input labels. setScene
 * computes the geometry and label texts once and stores them in m_items and m_area. The paint
 * methods then only read that layout, along with areaPos for highlighting, and ask each node for
 * its name as they draw.
 */
#include "vantu_gui/panels/nodegraph.h"

#include "vantu_sdk/nodevector.h"

#include <QFont>
#include <QPainter>
#include <QTextOption>

namespace qx::gui {

namespace {

constexpr int s_margin = 30;
constexpr int s_boxWidth = 100;
constexpr int s_nameHeight = 25;
constexpr int s_boxHeight = 155;
constexpr int s_columnStep = 130;
// Name strip, box and one margin: 25 + 155 + 30.
constexpr int s_rowStep = 210;
// The largest x a box may start at: 16 columns, from 30 to 1980.
constexpr int s_lastColumnX = 2000;
constexpr int s_areaWidth = 2600;
constexpr int s_rowHeight = 14;

QPen outlinePen()
{
    return QPen(QBrush(QColor(200, 200, 200)), 1.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
}

} // namespace

NodeGraph::NodeGraph(AppCtx *appCtx, QWidget *parent)
    : ZoomSurface(appCtx, parent), m_outlinePen(outlinePen()), m_namePen(outlinePen())
{
    setAttribute(Qt::WA_MouseTracking);
    zoomStep = 0.5;
}

NodeGraph::~NodeGraph() = default;

void NodeGraph::setScene(vantu_sdk::Scene scene)
{
    m_scene = std::move(scene);
    m_items = ds::Vector<Item>();

    int x = s_margin;
    int y = s_margin;
    for (const vantu_sdk::Node &node : m_scene.nodes(String(), false)) {
        Item item;
        item.node = node;
        item.view = this;
        item.nameRect = QRect(x, y, s_boxWidth, s_nameHeight);
        item.boxRect = QRect(x, y + s_nameHeight, s_boxWidth, s_boxHeight);
        item.outline.addRoundedRect(QRectF(x, y + s_nameHeight, s_boxWidth, s_boxHeight), 2.0, 2.0,
                                    Qt::AbsoluteSize);
        const uint64_t count = node->inputCount();
        for (uint64_t k = 0; k < count; ++k) {
            IItem row;
            row.input = vantu_sdk::Input(node->input(k));
            // Relative to the box; painting takes only the width and height from it and stacks the
            // rows itself.
            row.rect = QRect(0, s_rowHeight * int(k), s_boxWidth, s_rowHeight);
            const String label = row.input.label(String("auto"));
            row.label = QString::fromUtf8(label.buf(), int(label.length()));
            item.inputs.append(row);
        }
        x += s_columnStep;
        if (x > s_lastColumnX) {
            x = s_margin;
            y += s_rowStep;
        }
        m_items.push_back(item);
    }

    // Down to the bottom of the last row of boxes and a margin below it; one row when empty.
    const int lastRowY = m_items.count ? m_items.back().nameRect.y() : s_margin;
    m_area = QSize(s_areaWidth, lastRowY + s_nameHeight + s_boxHeight + s_margin);
    updateGeometry();
    repaint();
}

QSize NodeGraph::drawingArea()
{
    return m_area;
}

void NodeGraph::mouseMovedInArea(QMouseEvent *)
{
}

void NodeGraph::paintBackground(QPainter &painter)
{
    painter.fillRect(rect(), m_background);
}

void NodeGraph::paintDrawingArea(QPainter &painter)
{
    const QPoint hover(int(areaPos.x()), int(areaPos.y()));
    for (const Item &item : m_items) {
        painter.fillPath(item.outline, item.boxRect.contains(hover) ? m_hoverBrush : m_boxBrush);
        painter.strokePath(item.outline, m_outlinePen);

        // Set again for each item, because the label loop below leaves its own pen behind.
        painter.setPen(m_namePen);
        const String name = item.node->name();
        painter.drawText(QRectF(item.nameRect), QString::fromUtf8(name.buf(), int(name.length())),
                         QTextOption());

        double top = item.boxRect.top();
        for (const IItem &row : item.inputs) {
            // Inset by 6 on both sides, so the mouse at a box's edge lights the box but no label.
            const QRectF text(item.boxRect.left() + 6, top, row.rect.width() - 12,
                              row.rect.height());
            painter.setPen(text.contains(areaPos) ? QColor(QStringLiteral("goldenrod"))
                                                  : QColor(200, 200, 200, 255));
            painter.drawText(text, row.label, QTextOption());
            top += row.rect.height();
            // Stops before a row that would cross the box's bottom edge: with 14 per row in 155,
            // the first 11 inputs are drawn and the rest are left out.
            if (top + row.rect.height() > item.boxRect.bottom())
                break;
        }
    }
}

void NodeGraph::paintOverlay(QPainter &painter)
{
    QFont bold = painter.font();
    bold.setWeight(75);
    painter.setFont(bold);
    // arg() fills the lowest-numbered marker first, so %2 takes x and %3 takes y.
    const QString text = QStringLiteral("Virtual Coord: %2 %3").arg(areaPos.x()).arg(areaPos.y());
    const int size = bold.pointSize();
    painter.drawText(QPoint(size, height() - size), text);
}

} // namespace qx::gui
