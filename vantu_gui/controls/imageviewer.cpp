/*
 * Draws a rendered image on a zoomable surface with a status line over it, and turns model
 * gestures into edits of the scene camera. A gesture opens an undo group and sets a cursor in its
 * begin method, edits the camera on every move, and closes both in its end method, so begin and
 * end must stay paired on the same scene. Orbit and zoom read the camera into a CameraRig, change
 * its world matrix and write it back as a local one; pan is left to the SDK. No camera state is
 * kept between moves, so each move builds on what the scene holds by then.
 */
#include "vantu_gui/controls/imageviewer.h"

#include "vantu_gui/iconmanager.h"
#include "vantu_sdk/cameraframing.h"
#include "vantu_sdk/input.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/ipath.h"
#include "vantu_sdk/interfaces/iscene.h"
#include "vantu_sdk/node.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>
#include <cmath>

namespace qx::gui {

namespace {

using vantu_sdk::Input;
using vantu_sdk::Mat4d;
using vantu_sdk::Node;

struct Vec {
    double x, y, z;
};

Vec operator+(Vec a, Vec b)
{
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
Vec operator-(Vec a, Vec b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
Vec operator*(double s, Vec a)
{
    return {s * a.x, s * a.y, s * a.z};
}
double dot(Vec a, Vec b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
Vec cross(Vec a, Vec b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// A zero vector comes back unchanged, which avoids a division by zero; the result is therefore not
// always of unit length.
Vec normalised(Vec a)
{
    const double length = std::sqrt(dot(a, a));
    return length > 0.0 ? (1.0 / length) * a : a;
}

// Rows 0 to 2 of a transform hold its axes and row 3 its position, as vectors are rows here. The
// fourth column is not read.
Vec row(const Mat4d &m, int r)
{
    return {m.m[4 * r], m.m[4 * r + 1], m.m[4 * r + 2]};
}
// Leaves the fourth column as it was, so a matrix copied from the camera keeps its own.
void setRow(Mat4d &m, int r, Vec v)
{
    m.m[4 * r] = v.x;
    m.m[4 * r + 1] = v.y;
    m.m[4 * r + 2] = v.z;
}

// Right-handed rotation of v by angle about a unit axis (Rodrigues).
Vec rotate(Vec v, Vec axis, double angle)
{
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    return c * v + s * cross(axis, v) + (dot(axis, v) * (1.0 - c)) * axis;
}

// The fallback stands in for a missing input, a Null one and one whose value cannot be read as a
// real.
double readReal(const Input &input, double fallback)
{
    double value = fallback;
    if (!input || input->type() == vantu_sdk::AttrType::Null || !input->get(value, false, nullptr))
        return fallback;
    return value;
}

// Gives an empty Input for anything but a filled array. The lookups below accept empty inputs and
// nodes, so a chain of them needs one check at its end.
Input firstElement(const Input &array)
{
    if (!array || array->type() != vantu_sdk::AttrType::Array || array->inputCount() == 0)
        return Input();
    return Input(array->input(uint64_t(0)));
}

Input findInput(const Node &node, const char *name)
{
    return node ? Input(node->findInput(String(name))) : Input();
}

Input findInput(const Input &input, const char *name)
{
    const Input &constInput = input;
    return input ? constInput[String(name)] : Input();
}

// The camera as the three navigation steps see it, read afresh for every move.
struct CameraRig {
    Input xform;
    Mat4d world = Mat4d::identity;
    // What lies above the transform node: world = local · parent.
    Mat4d parent = Mat4d::identity;
    double zoom = 1e-5;
    double focus = 1e-5;
    Input focusInput;
    Vec position{0, 0, 0};
    Vec axisZ{0, 0, 0};
    Vec pivot{0, 0, 0};
    double distance = 0.0;

    // Collects all that a move needs. Missing pieces are replaced by defaults rather than
    // reported, so a scene without a camera path still gives a usable rig whose write does
    // nothing.
    explicit CameraRig(const vantu_sdk::Scene &scene)
    {
        const vantu_sdk::Path path = scene.cameraPath();
        const Node camera(path ? path->leaf() : nullptr);
        const Node transform(path ? path->parent(0) : nullptr);
        xform = findInput(firstElement(findInput(transform, "steps")), "xform");
        // A Null transform counts as none, which makes write return early.
        if (xform && xform->type() == vantu_sdk::AttrType::Null)
            xform = Input();
        world = path ? path->xform(0.0) : Mat4d::identity;
        Mat4d local = Mat4d::identity;
        if (!xform || !xform->get(local, false, nullptr))
            local = Mat4d::identity;
        // From world = local · parent follows parent = local⁻¹ · world. With no readable local
        // matrix, local is the identity and parent equals world.
        parent = multiply(vantu_sdk::invertMatrix(local), world);

        zoom = readReal(findInput(camera, "zoom"), 0.0);
        // NaN needs its own test because std::clamp would pass it through. The lower limit keeps
        // the division below away from zero; a missing zoom reads as 0 and becomes 1e-5.
        zoom = std::isnan(zoom) ? 1e-5 : std::clamp(zoom, 1e-5, 1e5);
        Node lens;
        if (Input link = findInput(camera, "lens")) {
            vantu_sdk::interfaces::INode *linked = nullptr;
            if (link->get(linked, false, nullptr))
                lens = Node(linked);
        }
        focusInput = findInput(firstElement(findInput(lens, "steps")), "focusDist");
        if (focusInput && focusInput->type() == vantu_sdk::AttrType::Null)
            focusInput = Input();
        focus = readReal(focusInput, 1e-5);
        // Written as a negated comparison so that NaN is caught along with values that are too
        // small.
        if (!(focus > 1e-5))
            focus = 1e-5;

        // With focus 10 and zoom 2 the pivot lies 5 units along the camera's Z axis. When both
        // values are missing, 1e-5 / 1e-5 puts it 1 unit away.
        distance = focus / zoom;
        position = row(world, 3);
        axisZ = normalised(row(world, 2));
        pivot = position + distance * axisZ;
    }

    // Undoes the parent's part: local = newWorld · parent⁻¹. Writing the unchanged world matrix
    // would therefore give the old local matrix back, up to rounding.
    void write(const Mat4d &newWorld) const
    {
        if (!xform)
            return;
        const Mat4d local = multiply(newWorld, vantu_sdk::invertMatrix(parent));
        // The follow-up on the transform input runs only when setMat4 returns true.
        if (xform->setMat4(local))
            vantu_sdk::updateXform(xform, local);
    }
};

// Gives the scheme's name in upper case for the overlay, or an empty string when the settings node
// or its input is missing.
QString navigationName(const vantu_sdk::Scene &scene)
{
    const Node settings(scene ? scene->settings(false) : nullptr);
    const Input input = findInput(settings, "iprNavigation");
    const String text = input ? input.asString(false, nullptr) : String("");
    return QString::fromUtf8(text.buf()).toUpper();
}

// A 32 x 32 cursor drawn from the named icon, its hot spot in the middle.
QCursor gestureCursor(const char *icon)
{
    const QPixmap pixmap = IconManager::findIcon(String(icon)).pixmap(32, 32, QIcon::Normal,
                                                                      QIcon::Off);
    return QCursor(pixmap, pixmap.width() / 2, pixmap.height() / 2);
}

} // namespace

ImageViewer::ImageViewer(AppCtx *appCtx, String name, QWidget *parent)
    : ZoomSurface(appCtx, parent), name(std::move(name)), m_panCursor(gestureCursor("pan")),
      m_orbitCursor(gestureCursor("orbit")), m_zoomCursor(gestureCursor("zoom"))
{
    setMouseTracking(true);
    setStatusTip(QStringLiteral("In IPR mode, use hotkeys + mouse buttons (according to "
                                "Settings > IPR Navigation) to navigate the camera."));
}

ImageViewer::~ImageViewer()
{
    // A viewer that goes mid-gesture closes the gesture's undo step; left open, it would take
    // every later edit of the scene into itself.
    if (navState == ModelPan)
        endGesture("Pan camera");
    else if (navState == ModelOrbit)
        endGesture("Orbit camera");
    else if (navState == ModelZoom)
        endGesture("Zoom camera");
    // Wheel zooming is a gesture too, marked by a running timer instead of navState, so it has to
    // be closed separately.
    if (wheelTimer.isActive()) {
        wheelTimer.stop();
        endGesture("Zoom camera");
    }
    // Released only after the gestures are closed, because endGesture pops the undo group through
    // this scene.
    scene = vantu_sdk::Scene();
    image = QImage();
}

void ImageViewer::setImage(const QImage &newImage)
{
    const QSize oldSize = image.size();
    const QSize newSize = newImage.size();
    image = newImage;
    // The mouse may rest while images change, so the colour under it is read again. If the pixel
    // is outside the new image, the old colour stays.
    if (image.valid(pixelPos))
        pixelColor = image.pixelColor(pixelPos);
    // With no earlier image there is no view to keep: zoom and position start afresh, and centring
    // is left to the next paint.
    if (oldSize.width() < 1 || oldSize.height() < 1) {
        zoom = 1.0;
        viewMatrix.reset();
        centreOnPaint = true;
    } else if (oldSize != newSize && newSize.width() > 0 && newSize.height() > 0) {
        // Half the growth is shifted back: from 100 to 200 pixels wide gives dx = -50, so the new
        // centre at 100 lands where the old one at 50 was. An empty new image leaves the view
        // alone.
        const float dx = float(newSize.width() - oldSize.width()) * -0.5f;
        const float dy = float(newSize.height() - oldSize.height()) * -0.5f;
        viewMatrix.translate(dx, dy);
    }
    repaint();
}

QSize ImageViewer::drawingArea()
{
    return image.isNull() ? QSize(0, 0) : image.size();
}

void ImageViewer::mouseMovedInArea(QMouseEvent *)
{
    // Without this return the clamp below would get an upper limit of -1, under its lower limit of
    // 0, which std::clamp does not allow.
    if (image.isNull())
        return;
    // The area reaches one past the last pixel.
    const QPoint pixel(std::clamp(int(areaPos.x()), 0, image.width() - 1),
                       std::clamp(int(areaPos.y()), 0, image.height() - 1));
    pixelPos = pixel;
    if (image.valid(pixel))
        pixelColor = image.pixelColor(pixel);
}

void ImageViewer::paintBackground(QPainter &)
{
}

void ImageViewer::paintDrawingArea(QPainter &painter)
{
    if (scene && !image.isNull())
        painter.drawImage(0, 0, image);
}

QString ImageViewer::overlayLine() const
{
    const QString zoomText = QString::asprintf("ZOOM: %4d%%", int(zoom * 100.0));
    const QString posText = QString::asprintf("POS: %4d %4d", pixelPos.x(), pixelPos.y());
    const QString colorText = QString::asprintf("RGB: %3d %3d %3d", pixelColor.red(),
                                                pixelColor.green(), pixelColor.blue());
    QString navText;
    // The scheme is shown only for a scene that has nodes.
    if (!scene.nodes(String(""), false).empty())
        navText = QStringLiteral("|  NAV: %1  ").arg(navigationName(scene));
    // All four texts go in with one call, so the percent sign in the zoom text is not taken for a
    // placeholder.
    return QStringLiteral("  %1  |  %2  |  %3  %4").arg(colorText, posText, zoomText, navText);
}

void ImageViewer::paintOverlay(QPainter &painter)
{
    if (!showOverlay || !scene || image.isNull())
        return;
    QFont font = painter.font();
    font.setWeight(75);
    font.setPointSize(10);
    font.setFamily(QStringLiteral("Consolas,Monaco,monospace"));
    painter.setFont(font);

    const QString line = overlayLine();

    const QFontMetrics metrics(font);
    const int textWidth = metrics.horizontalAdvance(line);
    const int fontHeight = metrics.height();
    const int x = int((width() - textWidth) * 0.5);
    // Leaves one line height free under the text. In a surface 800 wide, a text of 300 starts at x
    // = 250 and its box spans 240 to 560.
    const int y = height() - 2 * fontHeight;
    QPainterPath box;
    box.addRoundedRect(QRectF(x - 10, y - 6, textWidth + 20, fontHeight + 12), 3, 3);
    painter.setOpacity(0.25);
    painter.fillPath(box, QColor(Qt::black));
    painter.setPen(QColor(Qt::white));
    painter.setOpacity(0.66);
    painter.drawText(QRectF(x, y, textWidth, fontHeight), line, QTextOption());
}

void ImageViewer::wheelEvent(QWheelEvent *event)
{
    ZoomSurface::wheelEvent(event);
}

// Opens the undo group that gathers the gesture's edits into one step; endGesture must follow, or
// later edits would fall into the same group.
void ImageViewer::beginGesture(const QCursor &cursor)
{
    if (scene)
        scene->pushUndoGroup();
    // Drops the override cursor in force, if there is one, before setting the new one. Override
    // cursors form a stack and endGesture takes off just one.
    QGuiApplication::restoreOverrideCursor();
    QGuiApplication::setOverrideCursor(cursor);
}

void ImageViewer::endGesture(const char *label)
{
    if (scene)
        scene.popUndoGroup(String(label), String(label));
    QGuiApplication::restoreOverrideCursor();
}

// Besides checking the scene, this keeps the divisions by the image size in panModel away from
// zero.
bool ImageViewer::canNavigate() const
{
    return scene && !image.isNull() && image.width() > 0 && image.height() > 0;
}

void ImageViewer::panModelBegin()
{
    beginGesture(m_panCursor);
}
void ImageViewer::panModelEnd()
{
    endGesture("Pan camera");
}
void ImageViewer::orbitModelBegin()
{
    beginGesture(m_orbitCursor);
}
void ImageViewer::orbitModelEnd()
{
    endGesture("Orbit camera");
}
void ImageViewer::zoomModelBegin()
{
    beginGesture(m_zoomCursor);
}
void ImageViewer::zoomModelEnd()
{
    endGesture("Zoom camera");
}

void ImageViewer::panModel(QPointF delta)
{
    if (!canNavigate())
        return;
    // The movement is handed over as a fraction of the image: 80 across an image 800 wide is 0.1.
    vantu_sdk::panCamera(scene.cameraPath(),
                         vantu_sdk::Vec2d{delta.x() / image.width(), delta.y() / image.height()});
}

void ImageViewer::orbitModel(QPointF delta)
{
    if (!canNavigate())
        return;
    const CameraRig rig(scene);
    // 0.38 degrees per unit across, 1 degree per unit down.
    const double yaw = -0.0066322511575784524 * delta.x();
    const double pitch = -0.017453292519943295 * delta.y();
    const Vec up{0.0, 0.0, 1.0};
    const Vec axisX = normalised(row(rig.world, 0));
    // Pitching about the camera's own X axis first, then yawing about world up, equals
    // yawing first and pitching about the yawed X axis.
    auto turn = [&](Vec v) { return rotate(rotate(v, axisX, pitch), up, yaw); };
    Mat4d moved = rig.world;
    // The three axes are turned without being normalised, so a scale in the camera's matrix
    // survives the orbit.
    for (int r = 0; r < 3; ++r)
        setRow(moved, r, turn(row(rig.world, r)));
    // The position turns about the pivot by the same rotation as the axes, so the distance to the
    // pivot stays the same and the pivot keeps its place in the view.
    setRow(moved, 3, rig.pivot + turn(rig.position - rig.pivot));
    rig.write(moved);
}

void ImageViewer::zoomModel(QPointF delta)
{
    if (!canNavigate())
        return;
    const CameraRig rig(scene);
    const double s = delta.x() + delta.y();
    // The factor depends on the size of the movement and its sign picks multiplying or dividing,
    // so opposite moves cancel. For s = 19, k is 1.1 and a distance of 11 becomes 10; s = -19
    // takes it back to 11. Division cannot carry the camera past the pivot.
    const double k = 1.0 + std::fabs(s) / 190.0;
    double distance = rig.distance;
    if (s < 0.0)
        distance *= k;
    else if (s > 0.0)
        distance /= k;
    Mat4d moved = rig.world;
    setRow(moved, 3, rig.pivot - distance * rig.axisZ);
    rig.write(moved);
    // The pivot stays at the focus distance.
    if (rig.focusInput)
        rig.focusInput->setReal(distance * rig.zoom);
}

} // namespace qx::gui
