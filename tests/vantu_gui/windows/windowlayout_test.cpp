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

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

using namespace qx;
using gui::RenderWindow;
using gui::test::BoxAnswer;
using gui::test::DialogScript;
using gui::test::WindowFixture;

QByteArray bytes(int size)
{
    QByteArray data(size, '\0');
    for (int i = 0; i < size; ++i)
        data[i] = char(i * 7 + 1);
    return data;
}

TEST(LayoutFile, GeometryAndStateComeBackWhateverTheGeometrySize)
{
    for (int size : {1, 66, 255, 256, 300, 70000}) {
        SCOPED_TRACE(size);
        QBuffer file;
        file.open(QIODevice::ReadWrite);
        ASSERT_TRUE(gui::writeLayout(file, bytes(size), bytes(40)));
        if (size <= 255) {
            EXPECT_EQ(uint8_t(file.data()[0]), size);
        }
        file.seek(0);
        QByteArray geometry, state;
        ASSERT_TRUE(gui::readLayout(file, geometry, state));
        EXPECT_EQ(geometry, bytes(size));
        EXPECT_EQ(state, bytes(40));
    }
}

TEST(LayoutFile, DamagedFilesAreRefused)
{
    const struct {
        const char *what;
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
    tree->hide();
    dialogs.saveAnswer = QString::fromStdString(f.user.path("my.layout"));
    w.saveLayout();
    QFile saved(dialogs.saveAnswer);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray content = saved.readAll();
    ASSERT_GT(content.size(), 2);
    EXPECT_EQ(uint8_t(content[0]), w.saveGeometry().size());

    tree->show();
    dialogs.openAnswer = dialogs.saveAnswer;
    w.loadLayout();
    EXPECT_TRUE(tree->isHidden());

    // A file that ends inside its geometry changes nothing and says so.
    f.user.put("broken.layout", std::string("\x40"
                                            "short",
                                            6));
    tree->show();
    dialogs.openAnswer = QString::fromStdString(f.user.path("broken.layout"));
    {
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
    w.toggleDocks();
    EXPECT_TRUE(w.docksAreHidden());
    bool accepted = false;
    w.keyPressed(Qt::Key_Escape, false, false, false, accepted);
    EXPECT_TRUE(accepted);
    EXPECT_FALSE(w.isFullScreen());
    EXPECT_TRUE(nodes->isVisible());
    EXPECT_TRUE(w.menuBar()->isVisible());
    EXPECT_FALSE(w.renderBuffer()->_exitFullscreenAction->isVisible());
    EXPECT_EQ(w.size(), before);

    // Entered with the panels hidden, it leaves them hidden.
    w.toggleDocks();
    w.requestExitFullscreen();
    w.toggleFullScreen();
    ASSERT_TRUE(w.isFullScreen());
    w.toggleFullScreen();
    EXPECT_FALSE(w.isFullScreen());
    EXPECT_TRUE(w.docksAreHidden());
    EXPECT_TRUE(nodes->isHidden());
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
            w.close();
        }
        const gui::test::CommandLine line({"vantu"});
        RenderWindow w(*line.args);
        w.setWindowState(Qt::WindowNoState);
        ASSERT_TRUE(gui::test::showAndStartUp(w));
        EXPECT_TRUE(dock(w, run.hiddenAfter)->isHidden());
        EXPECT_TRUE(dock(w, run.shownAfter)->isVisible());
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
    FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    while (size_t read = fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, read);
    EXPECT_EQ(pclose(pipe), 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
}

} // namespace
