/*
 * Stacks three mode buttons above a drawing surface in a scroll area. The panel starts its surface
 * with an empty scene and no material; setScene puts a scene in later, and a button click stores
 * its number in the surface. The surface it creates is the scattering kind, whose empty handlers
 * replace the base class's text painting and mouse following.
 */
#include "vantu_gui/controls/drawingpanel.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace qx::gui {

DrawingSurface::DrawingSurface(vantu_sdk::Scene scene, vantu_sdk::Node material,
                               vantu_sdk::Engine engine, int mode, QWidget *parent)
    : QWidget(parent), scene(std::move(scene)), material(std::move(material)),
      engine(std::move(engine)), mode(mode)
{
    // Without tracking, move events would arrive only while a mouse button is held.
    setMouseTracking(true);
}

QSize DrawingSurface::sizeHint() const
{
    return lastSize;
}

QSize DrawingSurface::minimumSizeHint() const
{
    return lastSize;
}

void DrawingSurface::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Rebuilt at each resize, because paintEvent fills this path without measuring the widget.
    backgroundPath = QPainterPath();
    backgroundPath.addRect(QRectF(0, 0, width(), height()));
    // Both size hints return this value, so they report 0 by 0 until the first resize.
    lastSize = size();
    repaint();
}

void DrawingSurface::mouseMoveEvent(QMouseEvent *event)
{
    mousePos = event->pos();
    repaint();
}

void DrawingSurface::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillPath(backgroundPath, backgroundBrush);
    if (material) {
        painter.setPen(QColor(200, 200, 200));
        painter.drawText(20, 30,
                         QStringLiteral("Selected material: ") +
                             QString::fromUtf8(material->name().buf()));
    } else {
        painter.drawText(20, 30, QStringLiteral("(no material selected)"));
    }
}

// Left empty so that moving the mouse neither stores a position nor repaints, as the base class
// would.
void DrawingScattering::mouseMoveEvent(QMouseEvent *)
{
}

void DrawingScattering::paintEvent(QPaintEvent *)
{
}

DrawingPanel::DrawingPanel(vantu_sdk::Engine engine, QWidget *parent) : QScrollArea(parent)
{
    layout = new QVBoxLayout(this);
    layout->setContentsMargins(3, 3, 3, 3);
    layout->setSpacing(3);
    surface =
        new DrawingScattering(vantu_sdk::Scene(), vantu_sdk::Node(), std::move(engine), 0, this);
    for (int mode = 0; mode < 3; ++mode) {
        buttons[mode] = new QPushButton(QStringLiteral("Mode %1").arg(mode), this);
        buttons[mode]->setObjectName(QStringLiteral("Button"));
        buttons[mode]->setFlat(false);
        // The lambda copies mode, so each button keeps its own number, 0 to 2, after the loop has
        // moved on.
        connect(buttons[mode], &QPushButton::clicked, this, [this, mode] { surface->mode = mode; });
    }
    setWidgetResizable(true);
    setMinimumHeight(20);
    for (QPushButton *button : buttons)
        layout->addWidget(button);
    layout->addWidget(surface);
}

void DrawingPanel::setScene(vantu_sdk::Scene scene)
{
    surface->scene = std::move(scene);
    surface->material = vantu_sdk::Node();
    surface->updateGeometry();
    surface->repaint();
}

} // namespace qx::gui
