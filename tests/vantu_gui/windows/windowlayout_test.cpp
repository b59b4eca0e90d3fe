// Layout files, the arrangement kept in the settings, hiding all panels and full screen.
#include "vantu_gui/windows/layoutfile.h"
#include "vantu_gui/windows/renderwindow.h"

#include "scenefilessupport.h"

#include "vantu_gui/controls/settings.h"
#include "vantu_gui/panels/renderbuffer.h"

#include <QAction>
#include <QBuffer>
#include <QDockWidget>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>
#include <QApplication>
#include <QMouseEvent>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

using namespace qx;
using gui::RenderWindow;
using gui::test::BoxAnswer;
using gui::test::DialogScript;
using gui::test::WindowFixture;

// Byte i holds (i * 7 + 1) modulo 256, so the data runs 1, 8, 15 and so on. As 7 is odd, the
// pattern repeats only after 256 bytes, and a block read from an offset that is wrong by a few
// bytes does not compare equal.
QByteArray bytes(int size)
{
    QByteArray data(size, '\0');
    for (int i = 0; i < size; ++i)
        data[i] = char(i * 7 + 1);
    return data;
}

TEST(LayoutFile, GeometryAndStateComeBackWhateverTheGeometrySize)
{
    // The sizes lie on both sides of 255, the largest length that fits in one byte, and 70000 is
    // also too large for two bytes.
    for (int size : {1, 66, 255, 256, 300, 70000}) {
        SCOPED_TRACE(size);
        QBuffer file;
        file.open(QIODevice::ReadWrite);
        ASSERT_TRUE(gui::writeLayout(file, bytes(size), bytes(40)));
        if (size <= 255) {
            EXPECT_EQ(uint8_t(file.data()[0]), size);
        }
        // Writing leaves the position at the end of the buffer, where the reader would find
        // nothing.
        file.seek(0);
        QByteArray geometry, state;
        ASSERT_TRUE(gui::readLayout(file, geometry, state));
        EXPECT_EQ(geometry, bytes(size));
        EXPECT_EQ(state, bytes(40));
    }
}

TEST(LayoutFile, DamagedFilesAreRefused)
{
    // The byte 0x10 promises 16 bytes of geometry but 3 follow. The byte 0x03 is satisfied by
    // "abc", which leaves no state. A leading zero marks a long length: one case ends inside that
    // length, the other asks for 0x7fffffff bytes when only 2 remain.
    const struct {
        const char *what;
        // The contents need explicit sizes because some hold zero bytes, at which a plain C string
        // would end. The literals are split after the escapes because "abc" consists of hex digits
        // and would otherwise be read as part of the \x escape.
        QByteArray content;
    } cases[] = {
        {"empty", QByteArray()},
        {"shorter than its length byte", QByteArray("\x10"
                                                    "abc",
                                                    4)},
        {"nothing after the geometry", QByteArray("\x03"
                                                  "abc",
                                                  4)},
        {"a long length cut short", QByteArray("\x00\x00\x01", 3)},
        {"a long length beyond the file", QByteArray("\x00\x7f\xff\xff\xff"
                                                     "ab",
                                                     7)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QBuffer file;
        file.setData(c.content);
        file.open(QIODevice::ReadOnly);
        QByteArray geometry, state;
        EXPECT_FALSE(gui::readLayout(file, geometry, state));
    }
}

// Finds a dock by object name at any depth, so it also reaches one that sits inside a floating
// frame. The result is nullptr for an unknown name.
QDockWidget *dock(RenderWindow &window, const char *name)
{
    return window.findChild<QDockWidget *>(QString::fromLatin1(name));
}

TEST(WindowLayout, DefaultArrangement)
{
    WindowFixture f;
    ASSERT_TRUE(f.started);
    RenderWindow &w = *f.window;
    const struct {
        const char *name;
        Qt::DockWidgetArea area;
    } areas[] = {
        {"_nodeList", Qt::BottomDockWidgetArea},      {"_materialList", Qt::RightDockWidgetArea},
        {"_textureList", Qt::BottomDockWidgetArea},   {"_cameraList", Qt::BottomDockWidgetArea},
        {"_nodeEditor", Qt::RightDockWidgetArea},     {"_cameraEditor", Qt::LeftDockWidgetArea},
        {"_materialEditor", Qt::RightDockWidgetArea}, {"_settingsEditor", Qt::LeftDockWidgetArea},
        {"_worldTree", Qt::LeftDockWidgetArea},       {"_consoleDock", Qt::BottomDockWidgetArea},
        {"_helpViewer", Qt::BottomDockWidgetArea},
    };
    for (const auto &a : areas) {
        SCOPED_TRACE(a.name);
        QDockWidget *d = dock(w, a.name);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(w.dockWidgetArea(d), a.area);
        EXPECT_NE(d->widget(), nullptr);
    }
    // The list from tabifiedDockWidgets() leaves out the dock it is asked about, so each check
    // names two different docks of one tab group.
    const auto tabbed = [&](const char *a, const char *b) {
        return w.tabifiedDockWidgets(dock(w, a)).contains(dock(w, b));
    };
    EXPECT_TRUE(tabbed("_cameraEditor", "_settingsEditor"));
    EXPECT_TRUE(tabbed("_materialEditor", "_nodeEditor"));
    EXPECT_TRUE(tabbed("_textureList", "_nodeList"));
    EXPECT_TRUE(tabbed("_consoleDock", "_helpViewer"));
    // Outside developer mode the Graph and Drawing Panel docks take no part.
    for (QDockWidget *d : w.findChildren<QDockWidget *>())
        EXPECT_FALSE(d->windowTitle() == QStringLiteral("Graph") && d->widget());
    EXPECT_TRUE(w.renderToolBar()->isHidden());
    // The render view is not the direct central widget of the window: it is the centre of a second
    // QMainWindow nested inside.
    EXPECT_EQ(w.findChild<QMainWindow *>(QStringLiteral("_centralWidget"))->centralWidget(),
              w.renderBuffer());
}

TEST(WindowLayout, SaveAndLoadALayoutFile)
{
    WindowFixture f;
    ASSERT_TRUE(f.started);
    RenderWindow &w = *f.window;
    DialogScript dialogs;
    QDockWidget *tree = dock(w, "_worldTree");
    // Hiding one dock gives the saved layout a mark of its own. The dock is shown again before
    // loading, so only the file can hide it.
    tree->hide();
    dialogs.saveAnswer = QString::fromStdString(f.user.path("my.layout"));
    w.saveLayout();
    QFile saved(dialogs.saveAnswer);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray content = saved.readAll();
    ASSERT_GT(content.size(), 2);
    // The first byte equals the geometry size only while that size is at most 255. The geometry is
    // taken again here, so the window must not change between saving and this check.
    EXPECT_EQ(uint8_t(content[0]), w.saveGeometry().size());

    tree->show();
    dialogs.openAnswer = dialogs.saveAnswer;
    w.loadLayout();
    EXPECT_TRUE(tree->isHidden());

    // A file that ends inside its geometry changes nothing and says so.
    f.user.put("broken.layout", std::string("\x40"
                                            "short",
                                            6));
    // The dock is shown first because the last good layout hid it: a partly applied file could
    // then be noticed. The byte 0x40 promises 64 bytes of geometry, and only the 5 of "short"
    // follow.
    tree->show();
    dialogs.openAnswer = QString::fromStdString(f.user.path("broken.layout"));
    {
        // The answer has to be in place before loadLayout(), which waits for the message box. The
        // block ends its life before the next box gets an answer of its own.
        const BoxAnswer ok(QStringLiteral("OK"));
        w.loadLayout();
        ASSERT_TRUE(ok.answered());
        EXPECT_EQ(ok.title, QStringLiteral("Error"));
        EXPECT_EQ(ok.text, QStringLiteral("Error reading %1").arg(dialogs.openAnswer));
    }
    EXPECT_FALSE(tree->isHidden());
    dialogs.openAnswer = QString::fromStdString(f.user.path("missing.layout"));
    {
        const BoxAnswer ok(QStringLiteral("OK"));
        w.loadLayout();
        ASSERT_TRUE(ok.answered());
        EXPECT_TRUE(
            ok.text.startsWith(QStringLiteral("Failed to open %1\n").arg(dialogs.openAnswer)));
    }
}

TEST(WindowLayout, ToggleAllPanelsAndFullScreen)
{
    WindowFixture f;
    ASSERT_TRUE(f.started);
    RenderWindow &w = *f.window;
    QDockWidget *tree = dock(w, "_worldTree");
    QDockWidget *nodes = dock(w, "_nodeList");
    // A dock that was already hidden tells restoring apart from showing everything: after two
    // toggles it must still be hidden, while the node list is back.
    tree->hide();
    QToolBar *fileBar = w.findChild<QToolBar *>(QStringLiteral("FileToolBar"));
    ASSERT_NE(fileBar, nullptr);
    EXPECT_TRUE(fileBar->isVisible());

    w.toggleDocks();
    EXPECT_TRUE(w.docksAreHidden());
    EXPECT_TRUE(nodes->isHidden());
    EXPECT_TRUE(dock(w, "_consoleDock")->isHidden());
    EXPECT_FALSE(fileBar->isVisible());
    EXPECT_TRUE(w.menuBar()->isVisible());
    w.toggleDocks();
    EXPECT_FALSE(w.docksAreHidden());
    EXPECT_TRUE(nodes->isVisible());
    EXPECT_TRUE(tree->isHidden());
    EXPECT_TRUE(fileBar->isVisible());

    // Full screen with the panels shown: everything but the render view goes and comes back.
    const QSize before = w.size();
    w.enterFullScreen();
    ASSERT_TRUE(w.isFullScreen());
    EXPECT_TRUE(nodes->isHidden());
    EXPECT_FALSE(w.menuBar()->isVisible());
    EXPECT_TRUE(w.renderBuffer()->_exitFullscreenAction->isVisible());
    // A toggle during full screen neither brings the panels back nor changes what is restored on
    // leaving: the node list is visible again after Escape.
    w.toggleDocks();
    EXPECT_TRUE(w.docksAreHidden());
    bool accepted = false;
    // The key is passed straight to the handler, which reports through the last argument that it
    // has used it.
    w.keyPressed(Qt::Key_Escape, false, false, false, accepted);
    EXPECT_TRUE(accepted);
    EXPECT_FALSE(w.isFullScreen());
    EXPECT_TRUE(nodes->isVisible());
    EXPECT_TRUE(w.menuBar()->isVisible());
    EXPECT_FALSE(w.renderBuffer()->_exitFullscreenAction->isVisible());
    EXPECT_EQ(w.size(), before);

    // Entered with the panels hidden, it leaves them hidden.
    w.toggleDocks();
    // The window is not in full screen at this point, so the request must have no effect. The next
    // toggle still has to enter full screen, and the panels stay hidden.
    w.requestExitFullscreen();
    w.toggleFullScreen();
    ASSERT_TRUE(w.isFullScreen());
    w.toggleFullScreen();
    EXPECT_FALSE(w.isFullScreen());
    EXPECT_TRUE(w.docksAreHidden());
    EXPECT_TRUE(nodes->isHidden());
}

// The frames Qt makes for a floated group of tabbed docks.
QList<QWidget *> dockFrames(RenderWindow &window)
{
    // The frame class is private to Qt, so it is recognised by its class name at run time. Hidden
    // frames are returned as well, and callers that care must check visibility themselves.
    QList<QWidget *> frames;
    for (QWidget *child : window.findChildren<QWidget *>())
        if (child->isWindow() && child->inherits("QDockWidgetGroupWindow"))
            frames << child;
    return frames;
}

// A mouse event to whichever widget holds the mouse (the dock while it is dragged).
void sendMouse(QWidget *fallback, QEvent::Type type, QPoint global, Qt::MouseButtons buttons)
{
    // The press goes to the fallback, as nothing holds the mouse yet. Once a drag has begun the
    // grabber gets the events, and the global point is mapped anew each time because the dragged
    // widget moves.
    QWidget *target = QWidget::mouseGrabber() ? QWidget::mouseGrabber() : fallback;
    // Qt reports a move with no causing button and lists the held ones separately. A release names
    // the left button as its cause, but the list of held buttons is then empty.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, target->mapFromGlobal(global), global, button, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// Drags the title bar of a tabbed dock out of the window, as a person does: with grouped
// dragging the whole group of tabs goes into a floating frame of its own.
void floatGroupOf(QDockWidget *d)
{
    // The point lies halfway across the dock and 5 pixels below its top edge, inside the title
    // bar. Pressing further down would hit the contents and start no drag.
    const QPoint start = d->mapToGlobal(QPoint(d->width() / 2, 5));
    sendMouse(d, QEvent::MouseButtonPress, start, Qt::LeftButton);
    // Twelve steps of (25, 20) end at (300, 240), the point of the release, so the release adds no
    // movement. The distance has to exceed Qt's drag threshold before the dock comes loose.
    for (int step = 1; step <= 12; ++step)
        sendMouse(d, QEvent::MouseMove, start + QPoint(step * 25, step * 20), Qt::LeftButton);
    sendMouse(d, QEvent::MouseButtonRelease, start + QPoint(300, 240), Qt::NoButton);
    // Handles the events that the drag has queued, so callers see the frame in its settled state.
    QApplication::processEvents();
}

// The way the fault was met: Camera and Settings dragged out together, then Ctrl+Q. The frame
// stayed on screen and kept the program running; the next start showed it again, empty.
TEST(WindowLayout, AFloatedGroupOfDocksNeitherOutlivesTheWindowNorComesBackEmpty)
{
    // Both windows use this one directory, which is how the second start finds what the first one
    // stored. The directory and the variable must therefore outlive the inner block, whose end
    // destroys the first window.
    qx::test::ScratchDir user;
    const gui::test::EnvScope userDir("VANTU_USER_DIR", user.dir());
    {
        const gui::test::CommandLine line({"vantu"});
        RenderWindow w(*line.args);
        w.setWindowState(Qt::WindowNoState);
        ASSERT_TRUE(gui::test::showAndStartUp(w));
        QDockWidget *camera = dock(w, "_cameraEditor");
        QDockWidget *settings = dock(w, "_settingsEditor");
        // Brings the camera tab to the front, so that the press lands on the title bar of the dock
        // being dragged.
        camera->raise();
        floatGroupOf(camera);
        const QList<QWidget *> frames = dockFrames(w);
        ASSERT_EQ(frames.size(), 1);
        ASSERT_TRUE(frames[0]->isVisible());
        // Both docks must share the one frame, which shows that the drag took the whole tab group
        // and not a single dock.
        EXPECT_TRUE(frames[0]->isAncestorOf(camera));
        EXPECT_TRUE(frames[0]->isAncestorOf(settings));

        QAction *quit = nullptr;
        for (QAction *action : w.findChildren<QAction *>())
            if (action->text() == QStringLiteral("&Quit"))
                quit = action;
        ASSERT_NE(quit, nullptr);
        // Quitting through the menu action tests the path a user takes, which a direct call of
        // close() would bypass.
        quit->trigger();
        EXPECT_FALSE(w.isVisible());
        // Nothing of the window is left on screen to keep the event loop going.
        for (QWindow *left : QGuiApplication::topLevelWindows())
            EXPECT_FALSE(left->isVisible() && left->type() != Qt::ToolTip &&
                         left->type() != Qt::Popup)
                << left->objectName().toStdString();
    }
    // The next start brings the docks back, and no frame without a dock in it.
    const gui::test::CommandLine line({"vantu"});
    RenderWindow w(*line.args);
    w.setWindowState(Qt::WindowNoState);
    ASSERT_TRUE(gui::test::showAndStartUp(w));
    // A frame passes if it is hidden or if at least one dock in it is not hidden. The check runs
    // after the restart and again after the panels are toggled.
    const auto noEmptyFrame = [&] {
        for (QWidget *frame : dockFrames(w)) {
            bool holdsOne = false;
            for (QDockWidget *inside : frame->findChildren<QDockWidget *>())
                holdsOne = holdsOne || !inside->isHidden();
            EXPECT_FALSE(frame->isVisible() && !holdsOne);
        }
    };
    noEmptyFrame();
    EXPECT_TRUE(dock(w, "_cameraEditor")->isVisible());
    EXPECT_TRUE(dock(w, "_settingsEditor")->isVisible() || dock(w, "_cameraEditor")->isVisible());

    // Toggle All Panels takes a floated group away with its docks and brings both back.
    floatGroupOf(dock(w, "_cameraEditor"));
    // Without this check the loop after the toggle could pass simply because the drag had made no
    // frame. Once toggled, a frame may be either hidden or gone.
    ASSERT_FALSE(dockFrames(w).isEmpty());
    w.toggleDocks();
    for (QWidget *frame : dockFrames(w))
        EXPECT_FALSE(frame->isVisible());
    w.toggleDocks();
    EXPECT_TRUE(dock(w, "_cameraEditor")->isVisible());
    noEmptyFrame();
    w.close();
}

TEST(WindowLayout, TheArrangementOnCloseComesBackAtTheNextStart)
{
    qx::test::ScratchDir user;
    const gui::test::EnvScope userDir("VANTU_USER_DIR", user.dir());
    // Each run hides one dock; closing in full screen keeps what was on screen before it.
    const struct {
        const char *hide;
        bool fullScreenAtClose;
        const char *hiddenAfter;
        const char *shownAfter;
    } runs[] = {{"_worldTree", false, "_worldTree", "_nodeList"},
                {"_nodeList", true, "_worldTree", "_nodeList"}};
    // The order of the runs matters because they share one settings directory. The first hides the
    // world tree and finds it hidden at the next start. The second begins from that state, hides
    // the node list in full screen and closes. The node list must then be visible, since the
    // arrangement from before full screen counts, and the world tree must still be hidden from the
    // first run.
    for (const auto &run : runs) {
        SCOPED_TRACE(run.hide);
        {
            const gui::test::CommandLine line({"vantu"});
            RenderWindow w(*line.args);
            w.setWindowState(Qt::WindowNoState);
            ASSERT_TRUE(gui::test::showAndStartUp(w));
            if (run.fullScreenAtClose) {
                w.enterFullScreen();
                dock(w, run.hide)->hide();
            } else {
                dock(w, run.hide)->hide();
            }
            // The window is closed and then destroyed at the end of the block, so the next one can
            // learn the arrangement only from the settings.
            w.close();
        }
        const gui::test::CommandLine line({"vantu"});
        RenderWindow w(*line.args);
        w.setWindowState(Qt::WindowNoState);
        ASSERT_TRUE(gui::test::showAndStartUp(w));
        EXPECT_TRUE(dock(w, run.hiddenAfter)->isHidden());
        EXPECT_TRUE(dock(w, run.shownAfter)->isVisible());
        // Neither run touches this dock, so it shows that the rest of the arrangement survives.
        EXPECT_TRUE(dock(w, "_materialEditor")->isVisible());
        w.close();
    }
}

} // namespace

namespace {

// Runs in a process of its own with VANTU_DEV=1 (the developer switch is fixed at its first
// reading): see DeveloperModeAddsTheGraphAndDrawingDocks.
TEST(WindowLayoutDeveloper, GraphAndDrawingDocks)
{
    if (!gui::util::devMode())
        GTEST_SKIP() << "developer mode only";
    WindowFixture f;
    ASSERT_TRUE(f.started);
    RenderWindow &w = *f.window;
    QDockWidget *graph = dock(w, "_nodeGraph");
    QDockWidget *drawing = dock(w, "_drawingPanel");
    ASSERT_NE(graph, nullptr);
    ASSERT_NE(drawing, nullptr);
    EXPECT_EQ(w.dockWidgetArea(graph), Qt::BottomDockWidgetArea);
    EXPECT_TRUE(w.tabifiedDockWidgets(dock(w, "_materialEditor")).contains(drawing));
    EXPECT_TRUE(w.tabifiedDockWidgets(graph).contains(dock(w, "_consoleDock")));
    QMenu *layout = nullptr;
    for (QAction *action : w.menuBar()->actions())
        if (action->text() == QStringLiteral("&Layout"))
            layout = action->menu();
    ASSERT_NE(layout, nullptr);
    const QList<QAction *> entries = layout->actions();
    // The three checks below count back from the end, so a shorter menu would give a negative
    // index.
    ASSERT_GE(entries.size(), 3);
    EXPECT_EQ(entries[entries.size() - 3]->text(), QStringLiteral("Help"));
    EXPECT_EQ(entries[entries.size() - 2]->text(), QStringLiteral("Graph"));
    EXPECT_EQ(entries[entries.size() - 1]->text(), QStringLiteral("Drawing Panel"));
}

TEST(WindowLayout, DeveloperModeAddsTheGraphAndDrawingDocks)
{
    if (gui::util::devMode())
        GTEST_SKIP() << "runs the developer case in a process of its own";
    // The child runs its one case whatever shard of the suite this process is.
    const std::string command =
        "env -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX -u GTEST_SHARD_STATUS_FILE VANTU_DEV=1 '" +
        std::string(QCoreApplication::applicationFilePath().toUtf8().constData()) +
        "' --gtest_filter=WindowLayoutDeveloper.* 2>&1";
    // The filter names a different suite, so the child does not run this case and start a child in
    // turn. Error output is merged into the pipe, to appear in the failure messages below.
    FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    // A read of 0 bytes ends the loop. Reading everything before pclose() keeps the child from
    // blocking on a full pipe, and the count is passed on because the buffer has no terminating
    // zero.
    while (size_t read = fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, read);
    // Waits for the child and returns its status, which is 0 only if it ended normally with exit
    // code 0.
    EXPECT_EQ(pclose(pipe), 0) << output;
    // The exit code is not enough, as GoogleTest also returns 0 when the case is skipped. This
    // line appears only if exactly one test ran and passed.
    EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
}

} // namespace
