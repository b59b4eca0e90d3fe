#pragma once

#include "engine/engine.h"
#include "vantu_sdk/node.h"
#include "vantu_sdk/scene.h"

#include <QBrush>
#include <QPainterPath>
#include <QPoint>
#include <QScrollArea>
#include <QSize>
#include <QWidget>

class QVBoxLayout;
class QPushButton;

namespace qx::gui {

// A developer's surface that names the selected material.
class DrawingSurface : public QWidget {
    Q_OBJECT
public:
    DrawingSurface(vantu_sdk::Scene scene, vantu_sdk::Node material, vantu_sdk::Engine engine,
                   int mode, QWidget *parent);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    QSize lastSize{0, 0};
    QPainterPath backgroundPath;
    QBrush backgroundBrush;
    QPoint mousePos;
    vantu_sdk::Scene scene;
    vantu_sdk::Node material;
    vantu_sdk::Engine engine;
    int mode;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
};

// The scattering view of the drawing panel; it draws nothing yet.
class DrawingScattering : public DrawingSurface {
    Q_OBJECT
public:
    using DrawingSurface::DrawingSurface;

protected:
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
};

// The developer dock's content: three mode buttons above a drawing surface.
class DrawingPanel : public QScrollArea {
    Q_OBJECT
public:
    DrawingPanel(vantu_sdk::Engine engine, QWidget *parent);

    // The surface works on the scene, with no material.
    void setScene(vantu_sdk::Scene scene);

    QVBoxLayout *layout;
    QPushButton *buttons[3];
    DrawingSurface *surface;
};

} // namespace qx::gui
