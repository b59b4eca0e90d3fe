/*
 * Turns mouse, wheel and key input into changes of the view or calls to the virtual model hooks,
 * and paints the result. A press chooses one mode (region picking, view pan or a model gesture)
 * and records its start; each move works on the distance since the previous one, and the release
 * ends the mode. zoom and the scale inside viewMatrix hold the same factor and must change
 * together, because positions are converted back with zoom. Painting also refreshes the limit
 * flags that the wheel handler tests.
 */
#include "vantu_gui/controls/zoomsurface.h"

#include "foundation/fs.h"
#include "foundation/path.h"
#include "vantu_gui/appctx.h"
#include "vantu_sdk/input.h"
#include "vantu_sdk/node.h"
#include "vantu_sdk/scene.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace qx::gui {

namespace {

// Stands for a corner that is not set; it must equal the initial values of regionStart and
// regionEnd in the class.
constexpr double kUnset = -100000.0;

bool isUnset(QPointF point)
{
    return std::fabs(point.x() - kUnset) <= 1e-12 && std::fabs(point.y() - kUnset) <= 1e-12;
}

enum class Scheme { Maya, Rhino, Sketchup };

// Read at every press, so that a changed setting applies to the next gesture.
Scheme sceneScheme(AppCtx *appCtx)
{
    // Each failed step, from a missing context to an unknown setting text, falls back to the Maya
    // scheme.
    if (!appCtx)
        return Scheme::Maya;
    vantu_sdk::Scene scene = appCtx->scene();
    if (!scene)
        return Scheme::Maya;
    vantu_sdk::Node settings(scene->settings(false));
    if (!settings)
        return Scheme::Maya;
    vantu_sdk::Input input(settings->findInput(String("iprNavigation")));
    if (!input)
        return Scheme::Maya;
    const String text = input.asString(false, nullptr);
    if (text == String("rhino"))
        return Scheme::Rhino;
    if (text == String("sketchup"))
        return Scheme::Sketchup;
    return Scheme::Maya;
}

QPointF eventPos(const QMouseEvent *event)
{
    return QPointF(event->pos());
}

} // namespace

ZoomSurface::ZoomSurface(AppCtx *appCtx, QWidget *parent) : QFrame(parent), appCtx(appCtx)
{
    // Mouse tracking delivers moves with no button held, which keeps mousePos and areaPos current
    // while nothing is dragged. Click focus lets key presses arrive once the surface was clicked.
    setAttribute(Qt::WA_MouseTracking);
    setFocusPolicy(Qt::ClickFocus);
    const QColor highlight = QGuiApplication::palette().color(QPalette::Highlight);
    regionFillColor = highlight;
    regionFillColor.setAlpha(50);
    regionPenColor = highlight;
    wheelTimer.setSingleShot(true);
    wheelTimer.setInterval(100);
    // The lambda calls the hook virtually when the timer fires, so a subclass's zoomModelEnd runs.
    connect(&wheelTimer, &QTimer::timeout, this, [this] { zoomModelEnd(); });
}

ZoomSurface::~ZoomSurface() = default;

bool ZoomSurface::alternativeNavigation()
{
    // The static is initialised once per process, so a marker file added or removed later has no
    // effect until the next start.
    static const bool alternative = [] {
        return fs::Path::isFile(
            fs::Path::join(fs::exeDir(), String("../ZQ7MRAXB4TLE9WNPYC5VGDKH3SU.txt")));
    }();
    return alternative;
}

QSize ZoomSurface::drawingArea()
{
    return QSize(400, 400);
}

void ZoomSurface::mouseMovedInArea(QMouseEvent *)
{
}

void ZoomSurface::paintBackground(QPainter &painter)
{
    painter.fillRect(0, 0, width(), height(), QColor(0, 0, 180));
}

void ZoomSurface::paintDrawingArea(QPainter &painter)
{
    const QSize area = drawingArea();
    painter.fillRect(0, 0, area.width(), area.height(), QColor(180, 0, 0));
}

void ZoomSurface::paintOverlay(QPainter &painter)
{
    const int w = width() / 2;
    const int h = height() / 2;
    // Both corners are inclusive: w - 50 to w + 49 covers 100 pixels around the centre.
    painter.fillRect(QRect(QPoint(w - 50, h - 50), QPoint(w + 49, h + 49)), QColor(0, 180, 0));
}

void ZoomSurface::panModelBegin()
{
}
void ZoomSurface::panModel(QPointF)
{
}
void ZoomSurface::panModelEnd()
{
}
void ZoomSurface::orbitModelBegin()
{
}
void ZoomSurface::orbitModel(QPointF)
{
}
void ZoomSurface::orbitModelEnd()
{
}
void ZoomSurface::zoomModelBegin()
{
}
void ZoomSurface::zoomModel(QPointF)
{
}
void ZoomSurface::zoomModelEnd()
{
}

void ZoomSurface::startModelGesture(NavigationState state, QPointF position)
{
    // The position and state are stored before the begin hook, so the hook sees the gesture as
    // running. A state other than ModelPan or ModelZoom starts an orbit.
    lastPos = position;
    navState = state;
    if (state == ModelPan)
        panModelBegin();
    else if (state == ModelZoom)
        zoomModelBegin();
    else
        orbitModelBegin();
}

void ZoomSurface::startViewPan(QPointF position)
{
    lastPos = position;
    navState = ViewPan;
    setCursor(Qt::ClosedHandCursor);
    grabMouse();
}

void ZoomSurface::startPicking(QPointF position)
{
    // Both corners start at the press point, which replaces the unset marker and makes the region
    // visible from the first repaint. They keep their values after the release, so the region
    // stays drawn until the owner resets them.
    regionStart = position;
    regionEnd = position;
    setCursor(Qt::CrossCursor);
    grabMouse();
}

void ZoomSurface::mousePressEvent(QMouseEvent *event)
{
    const bool alternative = alternativeNavigation();
    const QPointF position = eventPos(event);
    const Qt::KeyboardModifiers modifiers = QGuiApplication::keyboardModifiers();
    const bool alt = modifiers & Qt::AltModifier;
    const bool control = modifiers & Qt::ControlModifier;
    const bool shift = modifiers & Qt::ShiftModifier;
    const bool meta = modifiers & Qt::MetaModifier;
    // buttons() tells which buttons are down, including the one just pressed, while button() names
    // only the one that caused this event. The left button therefore also counts when it was
    // already held.
    const bool leftHeld = event->buttons() & Qt::LeftButton;
    const bool middlePressed = event->button() == Qt::MiddleButton;
    const bool rightPressed = event->button() == Qt::RightButton;

    if (pickingRegion) {
        startPicking(position);
    } else if (alternative) {
        if (alt && modelNavigationEnabled) {
            if (leftHeld && meta)
                startModelGesture(ModelPan, position);
            else if (leftHeld)
                startModelGesture(ModelOrbit, position);
            else if (middlePressed)
                startModelGesture(ModelPan, position);
            else if (rightPressed)
                startModelGesture(ModelZoom, position);
        } else if ((middlePressed || (leftHeld && meta)) && viewNavigationEnabled) {
            startViewPan(position);
        }
    } else {
        bool pan = false;
        bool zoomGesture = false;
        bool orbit = false;
        switch (sceneScheme(appCtx)) {
        case Scheme::Maya:
            // The conditions overlap, so the order of the tests below decides. Alt, Control and
            // the left button satisfy both pan and orbit here, and pan wins because it is tested
            // first; in the Rhino scheme the plain right button is orbit only after pan and zoom
            // have been ruled out.
            pan = alt && control && leftHeld;
            zoomGesture = alt && rightPressed;
            orbit = alt && leftHeld;
            break;
        case Scheme::Rhino:
            pan = rightPressed && (shift || (alt && control));
            zoomGesture = rightPressed && (alt || control);
            orbit = rightPressed;
            break;
        case Scheme::Sketchup:
            pan = middlePressed && shift;
            zoomGesture = middlePressed && alt;
            orbit = middlePressed;
            break;
        }
        // A gesture whose switch is off falls through to the next one.
        if (pan && modelNavigationEnabled)
            startModelGesture(ModelPan, position);
        else if (zoomGesture && modelNavigationEnabled)
            startModelGesture(ModelZoom, position);
        else if (orbit && modelNavigationEnabled)
            startModelGesture(ModelOrbit, position);
        else if (leftHeld && viewNavigationEnabled)
            startViewPan(position);
    }
    repaint();
    QWidget::mousePressEvent(event);
}

void ZoomSurface::mouseMoveEvent(QMouseEvent *event)
{
    const QPointF position = eventPos(event);
    if (pickingRegion) {
        regionEnd = position;
    } else if (navState != Idle) {
        // Dividing by zoom gives drawing-area units, which translate needs because it applies
        // before the scale: at zoom 2 a drag of 10 pixels becomes 5 units, which again show as 10
        // pixels.
        const QPointF delta = (position - lastPos) / zoom;
        switch (navState) {
        case ViewPan: viewMatrix.translate(delta.x(), delta.y()); break;
        case ModelPan: panModel(delta); break;
        case ModelZoom: zoomModel(delta); break;
        case ModelOrbit: orbitModel(delta); break;
        case Idle: break;
        }
        lastPos = position;
    }

    mousePos = position;
    const double ratio = devicePixelRatio();
    // Undoes the view's offset and scale: with dx 10, zoom 2 and a pixel ratio of 1, position 110
    // gives 50. The bounds test below includes both ends, so areaPos can equal the area's width or
    // height.
    const QPointF area((position.x() - viewMatrix.dx()) * ratio / zoom,
                       (position.y() - viewMatrix.dy()) * ratio / zoom);
    const QSize size = drawingArea();
    if (area.x() >= 0.0 && area.x() <= size.width() && area.y() >= 0.0 &&
        area.y() <= size.height()) {
        areaPos = area;
        mouseMovedInArea(event);
        repaint();
    } else if (pickingRegion || navState != Idle) {
        repaint();
    }
    QWidget::mouseMoveEvent(event);
}

void ZoomSurface::mouseReleaseEvent(QMouseEvent *event)
{
    if (pickingRegion) {
        pickingRegion = false;
        unsetCursor();
        releaseMouse();
    } else if (navState != Idle) {
        const NavigationState ended = navState;
        // The state is cleared before the end hook, so a hook that reads navState finds Idle. A
        // view pan has no end hook.
        navState = Idle;
        if (ended == ModelPan)
            panModelEnd();
        else if (ended == ModelZoom)
            zoomModelEnd();
        else if (ended == ModelOrbit)
            orbitModelEnd();
        unsetCursor();
        releaseMouse();
    }
    QWidget::mouseReleaseEvent(event);
}

void ZoomSurface::zoomViewStep(QPointF cursor)
{
    // With zoomStep 1 a step doubles or halves the zoom; in and out are exact inverses, so one of
    // each restores it.
    const double factor = wheelAccumulator > 0.0 ? 1.0 + zoomStep : 1.0 / (1.0 + zoomStep);
    const QSize size = drawingArea();
    // A cursor outside the drawing area is clamped to its nearest edge, and that edge point is the
    // one that stays in place.
    const QPointF area(
        std::clamp((cursor.x() - viewMatrix.dx()) / zoom, 0.0, double(size.width())),
        std::clamp((cursor.y() - viewMatrix.dy()) / zoom, 0.0, double(size.height())));
    const QPointF offset = area * zoom;
    viewMatrix.scale(factor, factor);
    zoom *= factor;
    // Keeps the area point under the cursor where it was on the screen.
    const QPointF shift =
        wheelAccumulator > 0.0 ? -offset * zoomStep / zoom : offset * zoomStep * factor / zoom;
    viewMatrix.translate(shift.x(), shift.y());
}

void ZoomSurface::wheelEvent(QWheelEvent *event)
{
    const QPoint angle = event->angleDelta();
    if (angle.x() != 0 || angle.y() != 0) {
        const bool alt = QGuiApplication::keyboardModifiers() & Qt::AltModifier;
        if (!wheelZoomsView || (alt && modelNavigationEnabled)) {
            // A running timer means that a wheel zoom is already open, so the begin hook is called
            // once per burst; each event then restarts the timer. A usual wheel notch of 120
            // passes on 5.
            if (!wheelTimer.isActive())
                zoomModelBegin();
            zoomModel(QPointF(angle.x() / 24.0, angle.y() / 24.0));
            wheelTimer.start();
        } else if (!(angle.y() > 0 && !canZoomIn) && !(angle.y() < 0 && !canZoomOut)) {
            // A notch of 120 adds 60, so two notches in one direction make a step, while opposite
            // turns cancel out. The sum is cleared only after the step, because zoomViewStep reads
            // its sign for the direction.
            wheelAccumulator += angle.y() * 0.5;
            if (std::fabs(wheelAccumulator) >= 120.0) {
                zoomViewStep(event->position());
                repaint();
                wheelAccumulator = 0.0;
            }
        }
    }
    // The base handling would only ignore the event, and a scroll area around the surface
    // would then scroll as well.
    event->accept();
}

void ZoomSurface::keyPressEvent(QKeyEvent *event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    bool accepted = false;
    // accepted is passed by reference, so a slot must be connected directly to answer before the
    // next line reads it. With no slot it stays false and the key goes to the base class.
    Q_EMIT keyPressed(event->key(), modifiers & Qt::AltModifier, modifiers & Qt::ShiftModifier,
                      modifiers & Qt::ControlModifier, accepted);
    event->setAccepted(accepted);
    // The base handling ignores every key, which would hand a key the owner took on to the
    // parent as well.
    if (!accepted)
        QWidget::keyPressEvent(event);
}

void ZoomSurface::paintEvent(QPaintEvent *)
{
    // Runs once per request, at paint time, when the widget's size is known. Only the offset
    // changes: a width of 800 and an area of 400 at zoom 1 give (800 - 400) * 0.5 = 200.
    if (centreOnPaint) {
        centreOnPaint = false;
        const QSize area = drawingArea();
        viewMatrix.setMatrix(viewMatrix.m11(), viewMatrix.m12(), viewMatrix.m13(), viewMatrix.m21(),
                             viewMatrix.m22(), viewMatrix.m23(),
                             (width() - area.width() * zoom) * 0.5,
                             (height() - area.height() * zoom) * 0.5, viewMatrix.m33());
    }
    // The wheel handler reads these flags, and its repaint() after a step refreshes them before
    // the next event. At the default minimum of 0.125 canZoomOut turns false and halving stops.
    canZoomIn = zoom < maxZoom;
    canZoomOut = zoom > minZoom;

    QPainter painter(this);
    paintBackground(painter);
    painter.setTransform(viewMatrix);
    paintDrawingArea(painter);
    // The overlay and the region are in widget coordinates, so the view transform must be gone
    // before they are drawn.
    painter.resetTransform();
    paintOverlay(painter);

    if (!isUnset(regionStart) && !isUnset(regionEnd)) {
        const QRectF region(
            regionStart, QSizeF(regionEnd.x() - regionStart.x(), regionEnd.y() - regionStart.y()));
        painter.fillRect(region, regionFillColor);
        painter.setPen(QPen(regionPenColor, 1, Qt::SolidLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(region);
    }
}

} // namespace qx::gui
