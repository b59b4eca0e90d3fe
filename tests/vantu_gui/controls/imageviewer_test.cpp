/*
 * Tests the image viewer both as a camera control and as a picture display. For the camera,
 * CameraScene builds a small scene whose numbers can be worked out by hand. Gestures reach the
 * viewer as direct calls or as mouse and wheel events, and the result is read back from the scene
 * as a world matrix, a focus distance and an undo list. For the display, images are set one after
 * another while the view matrix, the pixel under the mouse and the overlay text are followed. The
 * last test lets the engine render a scene and feeds its images to a viewer on a real screen.
 */
#include "vantu_gui/controls/imageviewer.h"

#include "fakeappctx.h"
#include "support/logcapture.h"
#include "vantu_gui/iconmanager.h"
#include "vantu_sdk/cameraframing.h"
#include "vantu_sdk/input.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/ipath.h"
#include "vantu_sdk/interfaces/iscene.h"
#include "vantu_sdk/node.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>

namespace qx::gui {
namespace {

using test::FakeAppCtx;
using vantu_sdk::Mat4d;
using vantu_sdk::interfaces::IInput;
using vantu_sdk::interfaces::INode;

// A plain triple, so that expected positions and axes can be written as brace lists in the tables.
struct V3 {
    double x, y, z;
};

// A camera at (0, -10, 0) looking along -Y with Z up: rows X = (1, 0, 0), Y = (0, 0, 1),
// Z = (0, -1, 0); lens focus distance 8, camera zoom 1; optionally under a parent transform.
class CameraScene {
public:
    explicit CameraScene(bool withParent)
    {
        qx::test::LogCapture quiet;
        scene->loadDefs(String());
        INode *world = scene->world(true);
        INode *top = world;
        if (withParent) {
            // A quarter turn about Z, a scale of 2 and a shift: the camera's local value must
            // be written relative to it.
            parent = node("xform", "parent");
            place(world, parent);
            // Each of the first three rows says where an axis goes: X to (0, 2, 0), Y to (-2, 0,
            // 0), Z to (0, 0, 2). The last row is the shift (3, 4, 5).
            stepXform(parent)->setMat4(Mat4d{{0, 2, 0, 0, -2, 0, 0, 0, 0, 0, 2, 0, 3, 4, 5, 1}});
            top = parent;
        }
        transform = node("xform", "transform");
        camera = node("camera", "cam");
        place(top, transform);
        place(transform, camera);
        lens = node("thinLens", "lens");
        lensSteps()->input(String("focusDist"))->setReal(8.0);
        lensSteps()->input(String("focalLen"))->setReal(50.0);
        camera->input(String("lens"))->setNode(lens);
        // A sensor and a resolution, for the pan to have a film to measure by.
        INode *sensor = node("sensor", "sensor");
        sensor->input(String("size"))->setVec2(vantu_sdk::Vec2d{36.0, 24.0});
        sensor->input(String("pixelAspect"))->setReal(1.0);
        camera->input(String("sensor"))->setNode(sensor);
        camera->input(String("resolution"))->setVec2(vantu_sdk::Vec2d{100.0, 100.0});
        camera->input(String("zoom"))->setReal(1.0);
        // Makes this the scene's active camera; world() finds the camera through the scene and not
        // through the camera member.
        vantu_sdk::Node(scene->settings(true))[String("camera")]->setNode(camera);
        // Comes last because setWorld() needs the transform and, if there is one, the parent with
        // its matrix.
        setWorld(Mat4d{{1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, -10, 0, 1}});
    }

    INode *node(const char *type, const char *name)
    {
        // A failed creation is only noted here, since a gtest assertion that returns cannot be
        // used in a function with a result.
        INode *made = scene->createNode(String(type), String(name), String());
        EXPECT_NE(made, nullptr) << type;
        return made;
    }
    static void place(INode *parentNode, INode *child)
    {
        parentNode->input(String("children"))->appendElement()->setNode(child);
    }
    // Returns the first step and appends one only if the list is empty, so repeated calls reach
    // the same step instead of piling up new ones.
    static IInput *firstStep(INode *node)
    {
        IInput *steps = node->input(String("steps"));
        return steps->inputCount() ? steps->input(uint64_t(0)) : steps->appendElement();
    }
    static IInput *stepXform(INode *node) { return firstStep(node)->input(String("xform")); }
    IInput *lensSteps() { return firstStep(lens); }

    // Sets the camera's transform so that its world matrix is the given one.
    void setWorld(const Mat4d &world)
    {
        // Stays the identity without a parent; the local matrix is then the world matrix itself.
        Mat4d above = Mat4d::identity;
        if (parent)
            stepXform(parent)->get(above, false, nullptr);
        // Points are rows here, so world = local * above, and the local matrix is world times the
        // inverse of above, in that order.
        ASSERT_TRUE(stepXform(transform)->setMat4(multiply(world, vantu_sdk::invertMatrix(above))));
    }
    // Reads the matrix through the camera's path from the world down, so a parent transform is
    // included. Without a path the check fails and the identity is returned, which avoids using a
    // null path.
    Mat4d world() const
    {
        const vantu_sdk::Path path = scene.cameraPath();
        EXPECT_TRUE(bool(path));
        return path ? path->xform(0.0) : Mat4d::identity;
    }
    double focus()
    {
        double value = 0.0;
        lensSteps()->input(String("focusDist"))->get(value, false, nullptr);
        return value;
    }

    vantu_sdk::Scene scene;
    // Null unless the scene was made with a parent; setWorld() relies on that.
    INode *parent = nullptr;
    INode *transform = nullptr;
    INode *camera = nullptr;
    INode *lens = nullptr;
};

// The first three numbers of row r. Rows 0 to 2 are the camera's axes and row 3 is its position,
// so row(m, 3) reads elements 12 to 14.
V3 row(const Mat4d &m, int r)
{
    return {m.m[4 * r], m.m[4 * r + 1], m.m[4 * r + 2]};
}

void expectNear(V3 actual, V3 expected, double tolerance)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

QImage filledImage(int width, int height, QColor colour)
{
    QImage image(width, height, QImage::Format_RGBA8888);
    image.fill(colour);
    return image;
}

// As the render view sets up a pass viewer during interactive rendering.
void navigateInteractively(ImageViewer &viewer, const vantu_sdk::Scene &scene)
{
    viewer.scene = scene;
    viewer.modelNavigationEnabled = true;
    viewer.resize(200, 200);
    // Needed for navigation: the camera does not move while the viewer has no image.
    viewer.setImage(filledImage(100, 100, Qt::gray));
}

// The pivot lies on the view axis at focus distance / camera zoom: from (0, -10, 0) with 8 / 1 it
// is (0, -18, 0). Zooming in by 10 scales the distance by 0.95, so 8 becomes 7.6 and the camera
// moves to y = -18 + 7.6 = -10.4. Zooming out divides by 0.95, which gives 8.42105 and y =
// -9.57895. Orbiting keeps the distance and leaves the focus alone.
TEST(ImageViewerCamera, OrbitAndZoomTurnAndMoveTheCameraAboutThePivot)
{
    enum Gesture { Orbit, Zoom };
    struct Case {
        const char *what;
        Gesture gesture;
        QPointF delta;
        double cameraZoom, focus;
        V3 position;
        double newFocus;
    };
    const double deg = std::acos(-1.0) / 180.0;
    // Only the sum of both parts of a zoom delta counts: (4, 6) acts like (10, 0), and (5, -5)
    // does nothing. With camera zoom 2 the pivot is 4 away, so the camera moves by 0.2 while the
    // focus still goes to 7.6. The last two rows keep the pivot distance above zero: 1e6 counts as
    // 1e5, giving 8e-5, and a focus of 0 counts as 1e-5.
    const Case cases[] = {
        {"orbit across", Orbit, {10, 0}, 1, 8, {0.53019, -10.01759, 0}, 8},
        {"orbit down", Orbit, {0, 10}, 1, 8, {0, -10.12154, -1.38919}, 8},
        {"zoom in", Zoom, {10, 0}, 1, 8, {0, -10.4, 0}, 7.6},
        {"zoom out", Zoom, {-10, 0}, 1, 8, {0, -9.57895, 0}, 8.42105},
        {"zoom in, diagonal sum", Zoom, {4, 6}, 1, 8, {0, -10.4, 0}, 7.6},
        {"no zoom", Zoom, {5, -5}, 1, 8, {0, -10, 0}, 8},
        {"camera zoom 2: pivot at half the focus", Zoom, {10, 0}, 2, 8, {0, -10.2, 0}, 7.6},
        {"camera zoom held at 1e5", Zoom, {10, 0}, 1e6, 8, {0, -10 - 8e-5 + 7.6e-5, 0}, 7.6},
        {"focus held at 1e-5", Zoom, {10, 0}, 1, 0, {0, -10 - 1e-5 + 0.95e-5, 0}, 0.95e-5},
    };
    // The expected world positions are the same in both rounds. A viewer that wrote world values
    // straight into the local transform would fail in the second.
    for (const bool withParent : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << (withParent ? ", under a parent" : ""));
            CameraScene fixture(withParent);
            fixture.camera->input(String("zoom"))->setReal(c.cameraZoom);
            fixture.lensSteps()->input(String("focusDist"))->setReal(c.focus);
            FakeAppCtx context(fixture.scene);
            ImageViewer viewer(&context, String("beauty"), nullptr);
            viewer.scene = fixture.scene;
            viewer.setImage(filledImage(40, 30, Qt::gray));
            if (c.gesture == Orbit)
                viewer.orbitModel(c.delta);
            else
                viewer.zoomModel(c.delta);
            const Mat4d world = fixture.world();
            // The table holds five decimals, hence a tolerance of 1e-5.
            expectNear(row(world, 3), c.position, 1e-5);
            EXPECT_NEAR(fixture.focus(), c.newFocus, 1e-5 * std::max(1.0, c.newFocus));
            if (c.gesture == Zoom)
                expectNear(row(world, 2), {0, -1, 0}, 1e-12);
        }
    }

    // Orbiting turns the axes with the position: across about world up, down about the
    // camera's own X axis.
    CameraScene fixture(false);
    FakeAppCtx context(fixture.scene);
    ImageViewer viewer(&context, String("beauty"), nullptr);
    viewer.scene = fixture.scene;
    viewer.setImage(filledImage(40, 30, Qt::gray));
    viewer.orbitModel(QPointF(10, 0));
    // Ten pixels across turn the camera by -3.8 degrees. The offset from the pivot (0, 8, 0)
    // becomes (8 sin 3.8, 8 cos 3.8, 0) = (0.53019, 7.98241, 0), which is the position in the
    // first row of the table.
    const double yaw = -3.8 * deg;
    expectNear(row(fixture.world(), 0), {std::cos(yaw), std::sin(yaw), 0}, 1e-12);
    expectNear(row(fixture.world(), 2), {std::sin(yaw), -std::cos(yaw), 0}, 1e-12);
    // Back to the starting pose, so that the second orbit is measured alone and not on top of the
    // first.
    fixture.setWorld(Mat4d{{1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, -10, 0, 1}});
    viewer.orbitModel(QPointF(0, 10));
    // Ten pixels down give -10 degrees: the offset becomes (0, 8 cos 10, -8 sin 10) = (0, 7.87846,
    // -1.38919), and y = -18 + 7.87846 = -10.12154.
    const double pitch = -10 * deg;
    expectNear(row(fixture.world(), 1), {0, -std::sin(pitch), std::cos(pitch)}, 1e-12);
    // The written value keeps its metadata in step.
    vantu_sdk::Pos3d pos;
    ASSERT_TRUE(fixture.stepXform(fixture.transform)
                    ->meta(String("pos"), vantu_sdk::AttrType::Pos3)
                    ->get(pos, false, nullptr));
    // This fixture has no parent, so the local position equals the world position from the table.
    expectNear({pos.x, pos.y, pos.z}, {0, -10.12154, -1.38919}, 1e-5);
}

TEST(ImageViewerCamera, NothingMovesWithoutAnImageOrAScene)
{
    struct Case {
        const char *what;
        QImage image;
        bool scene;
    };
    const Case cases[] = {
        {"no image", QImage(), true},
        {"no scene", filledImage(4, 4, Qt::red), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CameraScene fixture(false);
        FakeAppCtx context(fixture.scene);
        ImageViewer viewer(&context, String("beauty"), nullptr);
        // The fixture keeps its scene either way; the viewer just gets a null handle, so the
        // camera can still be read and compared.
        viewer.scene = c.scene ? fixture.scene : vantu_sdk::Scene(nullptr);
        viewer.setImage(c.image);
        const Mat4d before = fixture.world();
        // The whole sequence from begin to end is run, since each of these calls has to cope with
        // the missing image or scene.
        viewer.orbitModelBegin();
        viewer.orbitModel(QPointF(10, 10));
        viewer.zoomModel(QPointF(10, 10));
        viewer.panModel(QPointF(10, 10));
        viewer.orbitModelEnd();
        const Mat4d after = fixture.world();
        // Compared exactly, without a tolerance: the matrix must not even be written back with
        // rounding.
        for (int k = 0; k < 16; ++k)
            EXPECT_EQ(after.m[k], before.m[k]) << "element " << k;
        EXPECT_EQ(fixture.focus(), 8.0);
    }
}

// Mouse gestures under the maya scheme, each one undo step with its label, shown by the
// gesture's own cursor while it lasts.
TEST(ImageViewerCamera, EachGestureIsOneUndoStep)
{
    struct Case {
        const char *label;
        const char *cursorIcon;
        Qt::MouseButton button;
        Qt::KeyboardModifiers modifiers;
    };
    const Case cases[] = {
        {"Orbit camera", "orbit", Qt::LeftButton, Qt::AltModifier},
        {"Zoom camera", "zoom", Qt::RightButton, Qt::AltModifier},
        {"Pan camera", "pan", Qt::LeftButton, Qt::AltModifier | Qt::ControlModifier},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        CameraScene fixture(false);
        // Switched on only after the scene is built, so that building it leaves no entries in the
        // undo list.
        fixture.scene->enableUndo();
        FakeAppCtx context(fixture.scene);
        ImageViewer viewer(&context, String("beauty"), nullptr);
        navigateInteractively(viewer, fixture.scene);
        const Mat4d before = fixture.world();

        QTest::mousePress(&viewer, c.button, c.modifiers, QPoint(100, 100));
        // Several moves within one press, which must still add up to a single undo step.
        for (const QPoint position : {QPoint(110, 104), QPoint(120, 108), QPoint(125, 90)}) {
            QMouseEvent move(QEvent::MouseMove, QPointF(position), Qt::NoButton, c.button,
                             c.modifiers);
            QApplication::sendEvent(&viewer, &move);
        }
        const QCursor *cursor = QGuiApplication::overrideCursor();
        ASSERT_NE(cursor, nullptr);
        // The cursor has to be looked at before the release, because it is taken away then. The
        // hot spot (16, 16) is the middle of the 32 pixel icon.
        EXPECT_EQ(cursor->pixmap().toImage(),
                  IconManager::findIcon(String(c.cursorIcon)).pixmap(32, 32).toImage());
        EXPECT_EQ(cursor->hotSpot(), QPoint(16, 16));
        // Released with no modifier held: letting go of Alt before the button must still end the
        // gesture.
        QTest::mouseRelease(&viewer, c.button, Qt::NoModifier, QPoint(125, 90));
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
        const Mat4d moved = fixture.world();
        // Adds up the change in x, y and z, so that the undo check below cannot pass just because
        // nothing had moved.
        EXPECT_GT(std::fabs(moved.m[12] - before.m[12]) + std::fabs(moved.m[13] - before.m[13]) +
                      std::fabs(moved.m[14] - before.m[14]),
                  1e-6);
        const StringVector undo = fixture.scene->undoList();
        ASSERT_EQ(undo.count(), 1u);
        EXPECT_STREQ(undo[0].buf(), c.label);

        ASSERT_TRUE(fixture.scene->undo(1));
        const Mat4d restored = fixture.world();
        for (int k = 0; k < 16; ++k)
            EXPECT_NEAR(restored.m[k], before.m[k], 1e-12) << "element " << k;
    }
}

// A viewer that goes mid-gesture (its pass view removed during a drag or a wheel burst)
// leaves no undo step open behind it.
TEST(ImageViewerCamera, AViewerGoingMidGestureClosesItsUndoStep)
{
    enum Way { Drag, Wheel };
    for (const Way way : {Drag, Wheel}) {
        SCOPED_TRACE(way == Drag ? "drag" : "wheel");
        CameraScene fixture(false);
        fixture.scene->enableUndo();
        FakeAppCtx context(fixture.scene);
        {
            // The viewer lives in a block of its own and goes at its end, with no release and no
            // pause after the wheel. The scene and the context stay on for the checks.
            ImageViewer viewer(&context, String("beauty"), nullptr);
            navigateInteractively(viewer, fixture.scene);
            if (way == Drag) {
                QTest::mousePress(&viewer, Qt::RightButton, Qt::AltModifier, QPoint(100, 100));
                QMouseEvent move(QEvent::MouseMove, QPointF(120, 100), Qt::NoButton,
                                 Qt::RightButton, Qt::AltModifier);
                QApplication::sendEvent(&viewer, &move);
            } else {
                // With this off the wheel zooms the camera instead of the picture, which is why
                // both ways end in the same undo label.
                viewer.wheelZoomsView = false;
                QWheelEvent wheel(QPointF(50, 50), QPointF(50, 50), QPoint(), QPoint(0, 120),
                                  Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
                QApplication::sendEvent(&viewer, &wheel);
            }
        }
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
        const StringVector undo = fixture.scene->undoList();
        ASSERT_EQ(undo.count(), 1u);
        EXPECT_STREQ(undo[0].buf(), "Zoom camera");
        // A later edit is a step of its own.
        fixture.camera->input(String("zoom"))->setReal(3.0);
        // If the gesture's step were still open, this edit would be swallowed by it and the count
        // would stay at 1.
        EXPECT_EQ(fixture.scene->undoList().count(), 2u);
    }
}

TEST(ImageViewer, NewImagesKeepTheViewCentredAndThePixelUnderTheMouse)
{
    FakeAppCtx context;
    ImageViewer viewer(&context, String("beauty"), nullptr);
    viewer.resize(1000, 800);
    viewer.setImage(filledImage(400, 300, Qt::red));
    // Painting is what centres the first image: (1000 - 400) / 2 = 300 across and (800 - 300) / 2
    // = 250 down.
    viewer.grab();
    EXPECT_EQ(viewer.viewMatrix.dx(), 300.0);
    EXPECT_EQ(viewer.viewMatrix.dy(), 250.0);

    // A bigger image grows about the centre.
    viewer.setImage(filledImage(800, 600, Qt::red));
    // (1000 - 800) / 2 = 100 and (800 - 600) / 2 = 100, this time with no painting in between:
    // setImage() shifts the view itself.
    EXPECT_EQ(viewer.viewMatrix.dx(), 100.0);
    EXPECT_EQ(viewer.viewMatrix.dy(), 100.0);
    EXPECT_EQ(viewer.drawingArea(), QSize(800, 600));

    // The right edge reports the last column, with its colour.
    QImage image = filledImage(800, 600, Qt::red);
    image.setPixelColor(799, 50, Qt::blue);
    viewer.setImage(image);
    // With the image at (100, 100) the mouse is at image position (800, 50), one past the last
    // column, and is held at 799.
    QMouseEvent move(QEvent::MouseMove, QPointF(900, 150), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&viewer, &move);
    EXPECT_EQ(viewer.pixelPos, QPoint(799, 50));
    EXPECT_EQ(viewer.pixelColor, QColor(Qt::blue));
    // A new image refreshes the colour at the same pixel.
    viewer.setImage(filledImage(800, 600, Qt::green));
    EXPECT_EQ(viewer.pixelColor, QColor(Qt::green));

    // An empty image leaves the view; the next image starts again at zoom 1, centred.
    viewer.zoom = 4.0;
    // An off-centre view at zoom 4, easy to tell from anything the viewer would choose itself.
    viewer.viewMatrix = QTransform(4, 0, 0, 4, -7, -9);
    viewer.setImage(QImage());
    EXPECT_EQ(viewer.viewMatrix.dx(), -7.0);
    EXPECT_EQ(viewer.drawingArea(), QSize(0, 0));
    viewer.setImage(filledImage(200, 100, Qt::red));
    EXPECT_EQ(viewer.zoom, 1.0);
    // The new image only resets the matrix; the centring waits for the next painting, which grab()
    // brings about: (1000 - 200) / 2 = 400 and (800 - 100) / 2 = 350.
    EXPECT_TRUE(viewer.viewMatrix.isIdentity());
    viewer.grab();
    EXPECT_EQ(viewer.viewMatrix.dx(), 400.0);
    EXPECT_EQ(viewer.viewMatrix.dy(), 350.0);
}

TEST(ImageViewer, OverlayLineNamesColourPositionZoomAndScheme)
{
    struct Case {
        const char *scheme;
        double zoom;
        const char *line;
    };
    // Positions and zoom are padded to four places, so the line keeps its width while the mouse
    // moves. A zoom of 0.125 is 12.5 percent and shows as 12. The scheme is put in capitals, and
    // without one the NAV part is left out altogether.
    const Case cases[] = {
        {"maya", 1.0, "  RGB: 255 255 255  |  POS:   12   34  |  ZOOM:  100%  |  NAV: MAYA  "},
        {"sketchup", 0.125,
         "  RGB: 255 255 255  |  POS:   12   34  |  ZOOM:   12%  |  NAV: SKETCHUP  "},
        // The stored text is shown even where the presses fall back to the maya scheme.
        {"Rhino", 64.0, "  RGB: 255 255 255  |  POS:   12   34  |  ZOOM: 6400%  |  NAV: RHINO  "},
        {nullptr, 1.0, "  RGB: 255 255 255  |  POS:   12   34  |  ZOOM:  100%  "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.scheme ? c.scheme : "empty scene");
        vantu_sdk::Scene scene;
        // The empty case skips the definitions too, so its scene has no navigation setting to
        // read.
        if (c.scheme) {
            qx::test::LogCapture quiet;
            scene->loadDefs(String());
            vantu_sdk::Node(scene->settings(true))[String("iprNavigation")]->setString(
                String(c.scheme));
        }
        FakeAppCtx context(scene);
        ImageViewer viewer(&context, String("beauty"), nullptr);
        viewer.scene = scene;
        viewer.setImage(filledImage(100, 100, Qt::white));
        // These come after setImage(), which may reset the zoom and reads the pixel colour afresh.
        viewer.zoom = c.zoom;
        viewer.pixelPos = QPoint(12, 34);
        viewer.pixelColor = Qt::white;
        EXPECT_EQ(viewer.overlayLine(), QString::fromUtf8(c.line));
    }
}

} // namespace
} // namespace qx::gui

#include "screenshot.h"
#include "vantu_gui/controls/renderprogress.h"
#include "vantu_gui/engineobserver.h"

#include <QTemporaryDir>
#include <QVBoxLayout>

namespace qx::gui {
namespace {

// A red ball under a white dome, rendered by the engine to a few quality levels; the strip
// above the viewer shows the render's progress records as they come.
TEST(ImageViewerOnScreen, ShowsARenderedImageUnderItsProgressStrip)
{
    if (!test::onRealScreen())
        GTEST_SKIP() << "needs a real X server";
    QTemporaryDir output;
    ASSERT_TRUE(output.isValid());
    vantu_sdk::Scene scene;
    {
        qx::test::LogCapture quiet;
        ASSERT_TRUE(scene->loadDefs(String()));
    }
    // The last row of a matrix is the position, so the camera is at z = 5 and the ball at z = 10.
    // The camera looks along its own Z axis and has the ball 5 units straight ahead, in the middle
    // of the picture.
    ASSERT_TRUE(scene->parse(String(R"(# vantu scene
xform cameraXform:
  .steps[0].xform = mat4(1 0 0 0 0 1 0 0 0 0 1 0 0 0 5 1);
  .children[*] = camera;
camera camera:
  .lens = lens;
  .sensor = sensor;
  .resolution = vec2(480, 300);
thinLens lens;
sensor sensor;
xform ballXform:
  .steps[0].xform = mat4(1 0 0 0 0 1 0 0 0 0 1 0 0 0 10 1);
  .material = red;
  .children[*] = ball;
sphere ball:
  .radius = 1;
lambert red:
  .reflectance = rgba(0.8 0.05 0.03 1);
beautyPass beauty:
  .stopAt = "level";
  .targetLevel = 6;
colorDome dome;
)")));
    INode *settings = scene->settings(true);
    // Parsed nodes are not yet under the world; the camera and the ball are hung there by hand.
    ASSERT_TRUE(scene->findNode(String("cameraXform"))->parentTo(scene->world(true)));
    ASSERT_TRUE(scene->findNode(String("ballXform"))->parentTo(scene->world(true)));
    settings->input(String("camera"))->setNode(scene->findNode(String("camera")));
    settings->input(String("beautyPass"))->setNode(scene->findNode(String("beauty")));
    settings->input(String("environment"))->setNode(scene->findNode(String("dome")));
    settings->input(String("outputDir"))->setString(String(output.path().toUtf8().constData()));
    settings->input(String("threads"))->set(2ll);

    FakeAppCtx context(scene);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Image viewer"));
    auto *column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *strip = new RenderProgress(&context, &window);
    strip->setFixedHeight(22);
    auto *viewer = new ImageViewer(&context, String("beauty"), &window);
    viewer->scene = scene;
    column->addWidget(strip);
    // The stretch of 1 gives the viewer all height left over by the 22 pixel strip.
    column->addWidget(viewer, 1);
    window.resize(760, 460);

    // Hands the engine's reports on as Qt signals. Made before the engine, so it also outlives it.
    EngineObserver bridge;
    QImage last;
    bool stopped = false;
    QObject::connect(&bridge, &EngineObserver::starting, [&] {
        strip->starting = true;
        strip->update();
    });
    QObject::connect(&bridge, &EngineObserver::progress,
                     [&](QString pass, vantu_sdk::Progress progress) {
                         // Progress of other passes is left out, so the strip follows the beauty
                         // pass alone.
                         if (pass != QLatin1String("beauty"))
                             return;
                         strip->progress = progress;
                         strip->starting = false;
                         strip->update();
                     });
    QObject::connect(&bridge, &EngineObserver::image, [&](QString, const QImage &image) {
        last = image;
        viewer->setImage(image);
    });
    // Once set, the flag stays set, even if another pass stops afterwards.
    QObject::connect(&bridge, &EngineObserver::stopped,
                     [&](QString pass) { stopped = stopped || pass == QLatin1String("beauty"); });
    vantu_sdk::Engine engine;
    // Subscribed before the start, so that the first reports are not missed.
    engine.subscribe(&bridge);
    engine.loadScene(scene);
    engine.start();
    // Waits for both the stop and an image, in whichever order they come, for up to two minutes.
    // The wait runs the event loop, which the slots above may need.
    EXPECT_TRUE(QTest::qWaitFor([&] { return stopped && !last.isNull(); }, 120000));
    // The last image may follow the stop.
    QTest::qWait(200);
    engine.abort(true);
    // Taken off before the bridge goes out of scope, and after the abort, so no report reaches a
    // dead observer.
    engine.unsubscribe(&bridge);
    ASSERT_FALSE(last.isNull());

    // A pixel under the mouse for the overlay: the middle of the ball.
    viewer->pixelPos = QPoint(240, 150);
    viewer->pixelColor = last.pixelColor(240, 150);
    const QImage shot = test::showAndGrab(window, QStringLiteral("imageviewer"));
    ASSERT_FALSE(shot.isNull());
    EXPECT_FALSE(strip->text.isEmpty());
    // The ball shows red in the middle of the viewer.
    const QColor middle = shot.pixelColor(shot.width() / 2, 22 + (shot.height() - 22) / 2);
    // A ratio and not a fixed colour: the white dome has red and green about equal, while the ball
    // reflects 0.8 of red and 0.05 of green whatever the brightness.
    EXPECT_GT(middle.red(), 2 * middle.green()) << middle.name().toStdString();
}

} // namespace
} // namespace qx::gui
