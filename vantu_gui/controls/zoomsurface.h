#pragma once

#include <QColor>
#include <QFrame>
#include <QPointF>
#include <QTimer>
#include <QTransform>

namespace qx::gui {

class AppCtx;

// A frame that shows a drawing area under a zoom and pan, lets the view be dragged and
// wheel-zoomed, picks a rectangle for its owner, and turns mouse gestures into model pan,
// orbit and zoom calls by the scene's navigation scheme. Subclasses draw and navigate
// through the virtual hooks; the owner reads and writes the public state.
class ZoomSurface : public QFrame {
    Q_OBJECT
public:
    enum NavigationState { Idle = 0, ViewPan = 1, ModelPan = 3, ModelZoom = 4, ModelOrbit = 5 };

    ZoomSurface(AppCtx *appCtx, QWidget *parent);
    ~ZoomSurface() override;

    virtual QSize drawingArea();
    virtual void mouseMovedInArea(QMouseEvent *event);
    virtual void paintBackground(QPainter &painter);
    virtual void paintDrawingArea(QPainter &painter);
    virtual void paintOverlay(QPainter &painter);
    virtual void panModelBegin();
    virtual void panModel(QPointF delta);
    virtual void panModelEnd();
    virtual void orbitModelBegin();
    virtual void orbitModel(QPointF delta);
    virtual void orbitModelEnd();
    virtual void zoomModelBegin();
    virtual void zoomModel(QPointF delta);
    virtual void zoomModelEnd();

    // True when the marker file beside the program selects the alternative scheme; decided
    // at the first press in the process.
    static bool alternativeNavigation();

    AppCtx *appCtx;
    NavigationState navState = Idle;
    bool modelNavigationEnabled = false;
    bool viewNavigationEnabled = true;
    bool wheelZoomsView = true;
    double zoomStep = 1.0;
    QPointF lastPos;
    // Drawing-area coordinates to widget coordinates.
    QTransform viewMatrix;
    QPointF mousePos;
    QPointF areaPos;
    double zoom = 1.0;
    double minZoom = 0.125;
    double maxZoom = 50.0;
    bool canZoomIn = true;
    bool canZoomOut = true;
    double wheelAccumulator = 0.0;
    bool centreOnPaint = true;
    bool pickingRegion = false;
    // (-100000, -100000) marks a corner that is not set.
    QPointF regionStart{-100000.0, -100000.0};
    QPointF regionEnd{-100000.0, -100000.0};
    QColor regionFillColor;
    QColor regionPenColor;
    // Ends a wheel-driven model zoom 100 ms after the last wheel event.
    QTimer wheelTimer;

Q_SIGNALS:
    void keyPressed(int key, bool altDown, bool shiftDown, bool ctrlDown, bool &accepted);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void startModelGesture(NavigationState state, QPointF position);
    void startViewPan(QPointF position);
    void startPicking(QPointF position);
    void zoomViewStep(QPointF cursor);
};

} // namespace qx::gui
