/*
 * Tests the zooming and panning surface by sending it mouse, wheel and key events and checking its
 * state, its matrix and its painted pixels. A recording subclass replaces the model navigation
 * hooks, so a test can compare the exact sequence of begin, move and end calls. The navigation
 * scheme comes from a scene setting, or from a marker file, which is tested in a child process
 * because the answer is kept for the life of the process. Tests that rely on the matrix or the
 * zoom bounds grab the widget first, since painting is what centres the view and checks the
 * bounds.
 */
#include "vantu_gui/controls/zoomsurface.h"

#include "fakeappctx.h"
#include "support/logcapture.h"
#include "vantu_sdk/input.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/iscene.h"
#include "vantu_sdk/node.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cstdlib>

#include <unistd.h>
#include <vector>

namespace qx::gui {
namespace {

using test::FakeAppCtx;

// Records every navigation hook with its delta.
class RecordingSurface : public ZoomSurface {
public:
    using ZoomSurface::ZoomSurface;

    // The begin and end hooks log a name alone, while the three moving hooks go through record and
    // log a delta too. None of them calls the base class.
    void panModelBegin() override { calls.push_back("panBegin"); }
    void panModel(QPointF delta) override { record("pan", delta); }
    void panModelEnd() override { calls.push_back("panEnd"); }
    void orbitModelBegin() override { calls.push_back("orbitBegin"); }
    void orbitModel(QPointF delta) override { record("orbit", delta); }
    void orbitModelEnd() override { calls.push_back("orbitEnd"); }
    void zoomModelBegin() override { calls.push_back("zoomBegin"); }
    void zoomModel(QPointF delta) override { record("zoom", delta); }
    void zoomModelEnd() override { calls.push_back("zoomEnd"); }
    // Counted apart from the hooks, so plain mouse movement never disturbs the expected call
    // sequences.
    void mouseMovedInArea(QMouseEvent *) override { ++movesInArea; }

    void record(const char *what, QPointF delta)
    {
        calls.push_back(what);
        deltas.push_back(delta);
    }

    std::vector<std::string> calls;
    // Holds one entry for each moving call, so its indexes do not match those of calls: begin,
    // orbit, orbit, end gives four calls but two deltas.
    std::vector<QPointF> deltas;
    int movesInArea = 0;
};

// A scene whose settings choose the navigation scheme; null for no scheme text at all.
vantu_sdk::Scene schemeScene(const char *scheme)
{
    vantu_sdk::Scene scene;
    if (!scheme)
        return scene;
    // Lives until the function returns, so it covers both loading the definitions and writing the
    // setting.
    qx::test::LogCapture quiet;
    scene->loadDefs(String());
    vantu_sdk::Node settings(scene->settings(true));
    settings[String("iprNavigation")]->setString(String(scheme));
    return scene;
}

// QTest moves the real cursor, which a hidden widget never sees.
void moveTo(QWidget &widget, QPoint position, Qt::MouseButtons held = Qt::NoButton)
{
    // A move is caused by no button, so the button argument is empty and the held ones go in the
    // next. A drag must pass the held button, as a real move would. The event is handled before
    // sendEvent returns, so callers can check the result straight away.
    QMouseEvent event(QEvent::MouseMove, QPointF(position), Qt::NoButton, held, Qt::NoModifier);
    QApplication::sendEvent(&widget, &event);
}

// The surface takes every wheel event, whether it zooms or not.
void sendWheel(QWidget &widget, QPoint position, int angle)
{
    // The angle is in eighths of a degree, where 120 is one notch of an ordinary wheel and a
    // negative value turns it the other way. The pixel delta is left empty, so the surface has the
    // angle alone to work with.
    QWheelEvent event(QPointF(position), QPointF(widget.mapToGlobal(position)), QPoint(),
                      QPoint(0, angle), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&widget, &event);
    EXPECT_TRUE(event.isAccepted());
}

TEST(ZoomSurface, SchemesMapButtonsAndModifiersToGestures)
{
    using S = ZoomSurface::NavigationState;
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    const Qt::KeyboardModifiers alt = Qt::AltModifier;
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
    const Qt::KeyboardModifiers shift = Qt::ShiftModifier;
    struct Case {
        const char *scheme;
        Qt::MouseButton button;
        Qt::KeyboardModifiers modifiers;
        bool modelNavigation;
        bool viewNavigation;
        S state;
        // Name of the hook expected on the press, or null when no model hook may run, which covers
        // both the view pan and an ignored press.
        const char *begin;
    };
    // Several rows pin what wins when modifiers are combined. Under rhino, Alt or Ctrl alone zooms
    // the model but both together pan it. Under sketchup, Shift with Alt pans, although Alt alone
    // zooms.
    const Case cases[] = {
        {"maya", Qt::LeftButton, alt, true, true, S::ModelOrbit, "orbitBegin"},
        {"maya", Qt::RightButton, alt, true, true, S::ModelZoom, "zoomBegin"},
        {"maya", Qt::LeftButton, alt | ctrl, true, true, S::ModelPan, "panBegin"},
        {"maya", Qt::LeftButton, none, true, true, S::ViewPan, nullptr},
        {"maya", Qt::MiddleButton, alt, true, true, S::Idle, nullptr},
        {"maya", Qt::RightButton, none, true, true, S::Idle, nullptr},
        // A model gesture that is switched off falls through to the view pan.
        {"maya", Qt::LeftButton, alt, false, true, S::ViewPan, nullptr},
        {"maya", Qt::LeftButton, none, true, false, S::Idle, nullptr},
        {"rhino", Qt::RightButton, none, true, true, S::ModelOrbit, "orbitBegin"},
        {"rhino", Qt::RightButton, shift, true, true, S::ModelPan, "panBegin"},
        {"rhino", Qt::RightButton, ctrl, true, true, S::ModelZoom, "zoomBegin"},
        {"rhino", Qt::RightButton, alt, true, true, S::ModelZoom, "zoomBegin"},
        {"rhino", Qt::RightButton, alt | ctrl, true, true, S::ModelPan, "panBegin"},
        {"rhino", Qt::LeftButton, none, true, true, S::ViewPan, nullptr},
        {"rhino", Qt::RightButton, none, false, true, S::Idle, nullptr},
        {"sketchup", Qt::MiddleButton, none, true, true, S::ModelOrbit, "orbitBegin"},
        {"sketchup", Qt::MiddleButton, shift, true, true, S::ModelPan, "panBegin"},
        {"sketchup", Qt::MiddleButton, alt, true, true, S::ModelZoom, "zoomBegin"},
        {"sketchup", Qt::MiddleButton, shift | alt, true, true, S::ModelPan, "panBegin"},
        {"sketchup", Qt::LeftButton, alt, true, true, S::ViewPan, nullptr},
        // Names are matched exactly; anything else, or no scene, is the maya scheme.
        {"Rhino", Qt::RightButton, none, true, true, S::Idle, nullptr},
        {"Rhino", Qt::LeftButton, alt, true, true, S::ModelOrbit, "orbitBegin"},
        {"", Qt::RightButton, alt, true, true, S::ModelZoom, "zoomBegin"},
        {nullptr, Qt::LeftButton, alt, true, true, S::ModelOrbit, "orbitBegin"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.scheme ? c.scheme : "(no scene)") << " button "
                                        << c.button << " modifiers " << int(c.modifiers));
        // Each case gets its own scene, context and surface, so neither the scheme nor a logged
        // call carries over from the row before.
        FakeAppCtx context(schemeScene(c.scheme));
        RecordingSurface surface(&context, nullptr);
        surface.resize(400, 300);
        surface.modelNavigationEnabled = c.modelNavigation;
        surface.viewNavigationEnabled = c.viewNavigation;
        QTest::mousePress(&surface, c.button, c.modifiers, QPoint(50, 60));
        EXPECT_EQ(surface.navState, c.state);
        // The start position matters to a running gesture, so it is not checked for an ignored
        // press.
        if (c.state != S::Idle) {
            EXPECT_EQ(surface.lastPos, QPointF(50, 60));
        }
        std::vector<std::string> expected;
        if (c.begin)
            expected.push_back(c.begin);
        EXPECT_EQ(surface.calls, expected);

        // Any button's release ends the gesture.
        QTest::mouseRelease(&surface, c.button == Qt::LeftButton ? Qt::RightButton : Qt::LeftButton,
                            Qt::NoModifier, QPoint(50, 60));
        EXPECT_EQ(surface.navState, S::Idle);
        if (c.begin) {
            std::string end = c.begin;
            // Derives the closing hook from the opening one: in "orbitBegin" the word Begin starts
            // at index 5 and is five letters long, which leaves "orbitEnd".
            end.replace(end.find("Begin"), 5, "End");
            expected.push_back(end);
        }
        EXPECT_EQ(surface.calls, expected);
        // A mouse grab left behind would keep sending later events to this surface, so it must be
        // gone even when a different button was released.
        EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    }
}

TEST(ZoomSurface, DragsMoveTheViewOrTheModelByTheDeltaOverTheZoom)
{
    FakeAppCtx context(schemeScene("maya"));
    RecordingSurface surface(&context, nullptr);
    surface.resize(400, 300);
    surface.modelNavigationEnabled = true;
    // The first paint centres the area and would replace the matrix, so it has to happen before
    // the zoom and matrix are set by hand.
    surface.grab();
    surface.zoom = 2.0;
    // Scale 2 with the area's origin at (10, 20), in step with the zoom set above. The expected
    // values below are worked out from these numbers.
    surface.viewMatrix = QTransform(2, 0, 0, 2, 10, 20);

    QTest::mousePress(&surface, Qt::LeftButton, Qt::AltModifier, QPoint(100, 100));
    moveTo(surface, QPoint(110, 96), Qt::LeftButton);
    moveTo(surface, QPoint(111, 96), Qt::LeftButton);
    QTest::mouseRelease(&surface, Qt::LeftButton, Qt::NoModifier, QPoint(111, 96));
    const std::vector<std::string> calls = {"orbitBegin", "orbit", "orbit", "orbitEnd"};
    EXPECT_EQ(surface.calls, calls);
    ASSERT_EQ(surface.deltas.size(), 2u);
    // The mouse moved by (10, -4), and dividing by the zoom of 2 gives (5, -2). The second delta
    // is measured from the previous position, not from the press: one pixel over 2 is 0.5.
    EXPECT_EQ(surface.deltas[0], QPointF(5, -2));
    EXPECT_EQ(surface.deltas[1], QPointF(0.5, 0));

    // The view follows the mouse pixel for pixel.
    QTest::mousePress(&surface, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
    moveTo(surface, QPoint(130, 90), Qt::LeftButton);
    QTest::mouseRelease(&surface, Qt::LeftButton, Qt::NoModifier, QPoint(130, 90));
    // The drag of (30, -10) is added to the offset undivided: 10 + 30 = 40 and 20 - 10 = 10. The
    // scale is left alone.
    EXPECT_DOUBLE_EQ(surface.viewMatrix.dx(), 40.0);
    EXPECT_DOUBLE_EQ(surface.viewMatrix.dy(), 10.0);
    EXPECT_DOUBLE_EQ(surface.viewMatrix.m11(), 2.0);
    // Still the four calls of the orbit, so panning the view reached no model hook.
    EXPECT_EQ(surface.calls.size(), 4u);
}

TEST(ZoomSurface, MousePositionsMapIntoTheAreaWithItsEdgesInside)
{
    FakeAppCtx context;
    RecordingSurface surface(&context, nullptr);
    surface.resize(600, 600);
    surface.grab();
    // The 400 x 400 area is centred: its origin is at (100, 100).
    ASSERT_DOUBLE_EQ(surface.viewMatrix.dx(), 100.0);
    struct Case {
        QPoint position;
        bool inside;
        QPointF area;
    };
    // Both edges count as inside: 500 - 100 = 400 is the area's far edge and is accepted, while
    // 501 and 99 are one pixel too far.
    const Case cases[] = {
        {{100, 100}, true, {0, 0}}, {{500, 500}, true, {400, 400}}, {{300, 150}, true, {200, 50}},
        {{501, 300}, false, {}},    {{99, 300}, false, {}},         {{300, 501}, false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.position.x() << "," << c.position.y());
        const int before = surface.movesInArea;
        // A value no inside case can produce, so a move outside the area is seen to leave areaPos
        // untouched, while mousePos follows the cursor either way.
        surface.areaPos = QPointF(-1, -1);
        moveTo(surface, c.position);
        EXPECT_EQ(surface.mousePos, QPointF(c.position));
        EXPECT_EQ(surface.movesInArea - before, c.inside ? 1 : 0);
        EXPECT_EQ(surface.areaPos, c.inside ? c.area : QPointF(-1, -1));
    }
}

TEST(ZoomSurface, TwoNotchesMakeOneZoomStepAboutTheCursorWithinTheBounds)
{
    FakeAppCtx context;
    RecordingSurface surface(&context, nullptr);
    surface.resize(600, 600);
    surface.grab();
    const QPoint cursor(200, 250);
    // Centred at zoom 1, the area starts at (100, 100), so the cursor is over area point (100,
    // 150). It has to be taken before the wheel turns, as the matrix changes then.
    const QPointF areaPoint = surface.viewMatrix.inverted().map(QPointF(cursor));

    // One notch of 120 is saved up without zooming. The second completes 240, which is one step
    // and doubles the zoom.
    sendWheel(surface, cursor, 120);
    EXPECT_EQ(surface.zoom, 1.0);
    sendWheel(surface, cursor, 120);
    EXPECT_EQ(surface.zoom, 2.0);
    EXPECT_EQ(surface.viewMatrix.m11(), 2.0);
    // The area point under the cursor stays under it.
    const QPointF after = surface.viewMatrix.map(areaPoint);
    EXPECT_NEAR(after.x(), cursor.x(), 1e-9);
    EXPECT_NEAR(after.y(), cursor.y(), 1e-9);

    // Five doublings take 2 to the upper bound of 64, and the remaining rounds show that it holds.
    // Nine halvings then lead from 64 down to 0.125, where the second loop stops in the same way.
    for (int i = 0; i < 40; ++i) {
        surface.grab(); // the bounds are checked at paint
        sendWheel(surface, cursor, 240);
    }
    EXPECT_EQ(surface.zoom, 64.0);
    for (int i = 0; i < 40; ++i) {
        surface.grab();
        sendWheel(surface, cursor, -240);
    }
    EXPECT_EQ(surface.zoom, 0.125);
    // The surface is at its lower bound, so it is painted again before zooming in, to have the
    // bounds checked at the present zoom.
    surface.grab();
    sendWheel(surface, cursor, 120);
    sendWheel(surface, cursor, 120);
    EXPECT_EQ(surface.zoom, 0.25);
    // Zooming out about the cursor keeps the point as well.
    const QPointF point = surface.viewMatrix.inverted().map(QPointF(cursor));
    sendWheel(surface, cursor, -240);
    const QPointF back = surface.viewMatrix.map(point);
    EXPECT_NEAR(back.x(), cursor.x(), 1e-9);
    EXPECT_NEAR(back.y(), cursor.y(), 1e-9);
    // In its default mode the wheel changes the view alone, so no model hook has run.
    EXPECT_TRUE(surface.calls.empty());
}

TEST(ZoomSurface, WheelZoomsTheModelAsOneGestureEndingAfterAPause)
{
    FakeAppCtx context;
    RecordingSurface surface(&context, nullptr);
    surface.resize(400, 400);
    // Sends the wheel to the model hooks instead of the view's own zoom.
    surface.wheelZoomsView = false;
    sendWheel(surface, QPoint(10, 10), 120);
    sendWheel(surface, QPoint(10, 10), -60);
    sendWheel(surface, QPoint(10, 10), 120);
    const std::vector<std::string> during = {"zoomBegin", "zoom", "zoom", "zoom"};
    EXPECT_EQ(surface.calls, during);
    ASSERT_EQ(surface.deltas.size(), 3u);
    // Each wheel event passes its angle divided by 24 as a vertical delta: 120 gives 5 and -60
    // gives -2.5. Nothing is saved up here, so even half a notch counts, and turning back stays
    // within the same gesture.
    EXPECT_EQ(surface.deltas[0], QPointF(0, 5));
    EXPECT_EQ(surface.deltas[1], QPointF(0, -2.5));
    EXPECT_EQ(surface.zoom, 1.0);
    EXPECT_TRUE(surface.wheelTimer.isActive());
    // A wheel has no release to end the gesture, so a timer does it. This wait runs the event
    // loop, without which the timer could not fire.
    QTRY_VERIFY_WITH_TIMEOUT(!surface.wheelTimer.isActive(), 2000);
    std::vector<std::string> ended = during;
    ended.push_back("zoomEnd");
    EXPECT_EQ(surface.calls, ended);
}

TEST(ZoomSurface, PickingARegionTakesThePressBeforeAnyGesture)
{
    FakeAppCtx context(schemeScene("maya"));
    RecordingSurface surface(&context, nullptr);
    surface.resize(400, 400);
    surface.modelNavigationEnabled = true;
    surface.pickingRegion = true;
    // Alt with the left button would start an orbit in the maya scheme, so an idle state here
    // proves that picking comes first.
    QTest::mousePress(&surface, Qt::LeftButton, Qt::AltModifier, QPoint(30, 40));
    EXPECT_EQ(surface.navState, ZoomSurface::Idle);
    EXPECT_TRUE(surface.calls.empty());
    // The press puts both corners on the same point, and moves then shift the end corner alone.
    EXPECT_EQ(surface.regionStart, QPointF(30, 40));
    EXPECT_EQ(surface.regionEnd, QPointF(30, 40));
    moveTo(surface, QPoint(130, 90), Qt::LeftButton);
    EXPECT_EQ(surface.regionEnd, QPointF(130, 90));
    QTest::mouseRelease(&surface, Qt::LeftButton, Qt::NoModifier, QPoint(130, 90));
    // The release ends picking but keeps the corners, so the region can still be read and painted
    // afterwards.
    EXPECT_FALSE(surface.pickingRegion);
    EXPECT_EQ(surface.regionStart, QPointF(30, 40));
    EXPECT_EQ(surface.regionEnd, QPointF(130, 90));
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);

    // The region is drawn over the layers in the highlight colour.
    surface.regionFillColor = QColor(255, 255, 0);
    const QImage image = surface.grab().toImage();
    // The point (80, 60) lies inside the region from (30, 40) to (130, 90). The second point is
    // outside both the region and the overlay square, so it shows the area's own colour.
    EXPECT_EQ(image.pixelColor(80, 60), QColor(255, 255, 0));
    EXPECT_EQ(image.pixelColor(300, 300), QColor(180, 0, 0));
}

TEST(ZoomSurface, PaintsBackgroundAreaAndOverlayInLayers)
{
    FakeAppCtx context;
    ZoomSurface surface(&context, nullptr);
    surface.resize(600, 500);
    // The 400 x 400 area is centred in 600 x 500, so it starts at (100, 50) and its last painted
    // pixel is (499, 449). The overlay fills 250 to 349 across and 200 to 299 down. The pixels on
    // either side of each edge catch a shift by one.
    const QImage image = surface.grab().toImage();
    EXPECT_EQ(image.pixelColor(50, 50), QColor(0, 0, 180));  // background
    EXPECT_EQ(image.pixelColor(100, 60), QColor(180, 0, 0)); // area from (100, 50)
    EXPECT_EQ(image.pixelColor(99, 60), QColor(0, 0, 180));
    EXPECT_EQ(image.pixelColor(499, 449), QColor(180, 0, 0));
    EXPECT_EQ(image.pixelColor(500, 449), QColor(0, 0, 180));
    EXPECT_EQ(image.pixelColor(250, 200), QColor(0, 180, 0)); // overlay square
    EXPECT_EQ(image.pixelColor(349, 299), QColor(0, 180, 0));
    EXPECT_EQ(image.pixelColor(350, 300), QColor(180, 0, 0));
    // Centring is done once. If the flag stayed set, later paints could undo a pan or zoom.
    EXPECT_FALSE(surface.centreOnPaint);
}

TEST(ZoomSurface, KeysGoToTheOwnerWhoSaysWhetherItTookThem)
{
    FakeAppCtx context;
    ZoomSurface surface(&context, nullptr);
    bool take = false;
    std::vector<int> seen;
    // The handler runs during the emit and answers through the reference, so the surface has the
    // verdict before it finishes with the event. It reads take by reference, which lets one
    // connection serve both rounds.
    QObject::connect(&surface, &ZoomSurface::keyPressed,
                     [&](int key, bool altDown, bool shiftDown, bool ctrlDown, bool &accepted) {
                         seen = {key, altDown, shiftDown, ctrlDown};
                         accepted = take;
                     });
    for (const bool accept : {false, true}) {
        take = accept;
        QKeyEvent event(QEvent::KeyPress, Qt::Key_F, Qt::AltModifier | Qt::ControlModifier);
        QApplication::sendEvent(&surface, &event);
        // The flags are stored as numbers after the key, in the order Alt, Shift, Ctrl. Shift was
        // not held, hence the 0 in the middle.
        EXPECT_EQ(seen, (std::vector<int>{Qt::Key_F, 1, 0, 1}));
        EXPECT_EQ(event.isAccepted(), accept);
    }
}

// The marker beside the program is looked for once, at the first press, so each case runs in
// its own process: a hard link of this test program in a folder with or without the marker.
TEST(ZoomSurface, MarkerFileSelectsTheAlternativeScheme)
{
    // A hard link, because the program finds its folder through /proc/self/exe, which
    // resolves symbolic links; beside the program, so that both are on one file system.
    const QString self = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    QTemporaryDir folder(QFileInfo(self).absolutePath() + QStringLiteral("/marker-XXXXXX"));
    ASSERT_TRUE(folder.isValid());
    // The program goes one level down because the marker is placed in the folder above it.
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("bin")));
    const QString program = folder.filePath(QStringLiteral("bin/vantu_gui_tests"));
    ASSERT_EQ(::link(self.toLocal8Bit().constData(), program.toLocal8Bit().constData()), 0);
    // The round without the marker has to come first, since the file is not removed once it has
    // been made.
    for (const bool marker : {false, true}) {
        SCOPED_TRACE(marker ? "with the marker" : "without the marker");
        const QString markerPath =
            folder.filePath(QStringLiteral("ZQ7MRAXB4TLE9WNPYC5VGDKH3SU.txt"));
        if (marker) {
            QFile file(markerPath);
            // Opening for writing creates the file, and an empty one is enough. It is closed at
            // the end of this block, before the child starts.
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("VANTU_EXPECT_ALTERNATIVE"),
                           marker ? QStringLiteral("1") : QStringLiteral("0"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // If this run is split into shards, the child would inherit the split and might find its
        // single test assigned to another shard.
        environment.remove(QStringLiteral("GTEST_TOTAL_SHARDS"));
        environment.remove(QStringLiteral("GTEST_SHARD_INDEX"));
        child.setProcessEnvironment(environment);
        // The filter keeps the child from running the parent test again and starting further
        // children.
        child.start(program, {QStringLiteral("--gtest_filter=ZoomSurfaceChild.*")});
        ASSERT_TRUE(child.waitForFinished(60000));
        const QByteArray output = child.readAllStandardOutput();
        EXPECT_EQ(child.exitCode(), 0) << output.constData();
        // An exit code of 0 is not enough, because a skipped test or a filter that matches nothing
        // also exits with 0. The text proves that one test really ran and passed.
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.constData();
    }
}

// Run only as the child of the test above.
TEST(ZoomSurfaceChild, PressesFollowTheSchemeTheMarkerChose)
{
    const char *expect = std::getenv("VANTU_EXPECT_ALTERNATIVE");
    // An ordinary run of the whole program reaches this test too, without the variable, and skips
    // it.
    if (!expect)
        GTEST_SKIP() << "run by MarkerFileSelectsTheAlternativeScheme";
    const bool alternative = expect[0] == '1';
    using S = ZoomSurface::NavigationState;
    const Qt::KeyboardModifiers alt = Qt::AltModifier;
    const Qt::KeyboardModifiers meta = Qt::MetaModifier;
    struct Case {
        Qt::MouseButton button;
        Qt::KeyboardModifiers modifiers;
        bool modelNavigation;
        // The state expected with the marker and the one expected without it, when the rhino
        // setting applies.
        S alternativeState, rhinoState;
    };
    // Most rows differ between the two columns and so tell the schemes apart. Alt with the right
    // button zooms in both. The last row switches model navigation off, where the alternative
    // scheme falls back to panning the view and rhino ignores the press.
    const Case cases[] = {
        {Qt::LeftButton, alt, true, S::ModelOrbit, S::ViewPan},
        {Qt::LeftButton, alt | meta, true, S::ModelPan, S::ViewPan},
        {Qt::MiddleButton, alt, true, S::ModelPan, S::Idle},
        {Qt::RightButton, alt, true, S::ModelZoom, S::ModelZoom},
        {Qt::RightButton, Qt::NoModifier, true, S::Idle, S::ModelOrbit},
        {Qt::MiddleButton, Qt::NoModifier, true, S::ViewPan, S::Idle},
        {Qt::LeftButton, meta, true, S::ViewPan, S::ViewPan},
        {Qt::LeftButton, Qt::NoModifier, true, S::Idle, S::ViewPan},
        {Qt::MiddleButton, alt, false, S::ViewPan, S::Idle},
    };
    // The settings ask for rhino, which the alternative scheme does not read.
    FakeAppCtx context(schemeScene("rhino"));
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "button " << c.button << " modifiers " << int(c.modifiers));
        RecordingSurface surface(&context, nullptr);
        surface.resize(200, 200);
        surface.modelNavigationEnabled = c.modelNavigation;
        QTest::mousePress(&surface, c.button, c.modifiers, QPoint(10, 10));
        EXPECT_EQ(surface.navState, alternative ? c.alternativeState : c.rhinoState);
        QTest::mouseRelease(&surface, c.button, Qt::NoModifier, QPoint(10, 10));
    }
    // Asked after the presses, so it reports the choice that they were handled with.
    EXPECT_EQ(ZoomSurface::alternativeNavigation(), alternative);
}

} // namespace
} // namespace qx::gui

#include "screenshot.h"

namespace qx::gui {
namespace {

TEST(ZoomSurfaceOnScreen, ShowsItsLayersAndAPickedRegion)
{
    if (!test::onRealScreen())
        GTEST_SKIP() << "needs a real X server";
    FakeAppCtx context;
    ZoomSurface surface(&context, nullptr);
    surface.resize(600, 500);
    // The corners are set directly, with no picking. The region ends at x = 220, clear of the
    // overlay that starts at 250, so it hides none of the green.
    surface.regionStart = QPointF(60, 60);
    surface.regionEnd = QPointF(220, 160);
    const QImage shot = test::showAndGrab(surface, QStringLiteral("zoomsurface"));
    ASSERT_FALSE(shot.isNull());
    EXPECT_GT(test::pixelsNear(shot, QColor(0, 0, 180), 2), 1000);
    EXPECT_GT(test::pixelsNear(shot, QColor(180, 0, 0), 2), 1000);
    // The overlay is 100 x 100 = 10000 pixels, so 9000 asks for nearly all of it to be visible.
    EXPECT_GT(test::pixelsNear(shot, QColor(0, 180, 0), 2), 9000);
}

} // namespace
} // namespace qx::gui
