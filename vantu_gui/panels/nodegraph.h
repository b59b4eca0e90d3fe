#pragma once

#include "foundation/vector.h"
#include "vantu_gui/controls/zoomsurface.h"
#include "vantu_sdk/input.h"
#include "vantu_sdk/node.h"
#include "vantu_sdk/scene.h"

#include <QBrush>
#include <QColor>
#include <QList>
#include <QPainterPath>
#include <QPen>
#include <QRect>
#include <QSize>
#include <QString>

namespace qx::gui {

// A developer's overview of a scene: every node as a box in rows, its name above and its input
// labels inside, on a zoom surface; the box and the label under the mouse are highlighted.
// Shows the scene as it was when set: later edits appear at the next setScene.
class NodeGraph : public ZoomSurface {
    Q_OBJECT

public:
    // One input row, its rectangle relative to the box.
    struct IItem {
        vantu_sdk::Input input;
        QRect rect;
        QString label;
    };
    // One node box.
    struct Item {
        vantu_sdk::Node node;
        NodeGraph *view = nullptr;
        QList<IItem> inputs;
        QRect nameRect;
        QRect boxRect;
        QPainterPath outline;
    };

    NodeGraph(AppCtx *appCtx, QWidget *parent);
    ~NodeGraph() override;

    void setScene(vantu_sdk::Scene scene);
    const ds::Vector<Item> &items() const { return m_items; }

    QSize drawingArea() override;
    void mouseMovedInArea(QMouseEvent *event) override;
    void paintBackground(QPainter &painter) override;
    void paintDrawingArea(QPainter &painter) override;
    void paintOverlay(QPainter &painter) override;

private:
    vantu_sdk::Scene m_scene;
    ds::Vector<Item> m_items;
    QSize m_area{0, 0};
    QColor m_background{30, 30, 30, 255};
    QPen m_outlinePen;
    QPen m_namePen;
    QBrush m_boxBrush{QColor(40, 40, 40)};
    QBrush m_hoverBrush{QColor(50, 50, 50)};
};

} // namespace qx::gui
