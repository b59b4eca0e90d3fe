#pragma once

#include "foundation/string.h"
#include "vantu_gui/controls/zoomsurface.h"
#include "vantu_sdk/scene.h"

#include <QColor>
#include <QCursor>
#include <QImage>
#include <QPoint>

namespace qx::gui {

// A zoom surface that shows one rendered image with a line about the pixel under the mouse,
// and, while model navigation is on, pans, orbits and zooms the scene camera, one undo step
// per gesture.
class ImageViewer : public ZoomSurface {
    Q_OBJECT
public:
    ImageViewer(AppCtx *appCtx, String name, QWidget *parent);
    ~ImageViewer() override;

    // Shows a new image; a new size keeps the image centred where it was.
    void setImage(const QImage &newImage);

    // The overlay's line: colour and position of the pixel under the mouse, zoom, scheme.
    QString overlayLine() const;

    QSize drawingArea() override;
    void mouseMovedInArea(QMouseEvent *event) override;
    void paintBackground(QPainter &painter) override;
    void paintDrawingArea(QPainter &painter) override;
    void paintOverlay(QPainter &painter) override;
    void panModelBegin() override;
    void panModel(QPointF delta) override;
    void panModelEnd() override;
    void orbitModelBegin() override;
    void orbitModel(QPointF delta) override;
    void orbitModelEnd() override;
    void zoomModelBegin() override;
    void zoomModel(QPointF delta) override;
    void zoomModelEnd() override;

    String name;
    QImage image;
    QColor pixelColor;
    // Inside the image once set.
    QPoint pixelPos;
    bool showOverlay = true;
    // The scene whose camera is navigated; the owner assigns it.
    vantu_sdk::Scene scene;

protected:
    void wheelEvent(QWheelEvent *event) override;

private:
    void beginGesture(const QCursor &cursor);
    void endGesture(const char *label);
    bool canNavigate() const;

    // Override cursors of the three camera gestures, drawn from their icons.
    QCursor m_panCursor;
    QCursor m_orbitCursor;
    QCursor m_zoomCursor;
};

} // namespace qx::gui
