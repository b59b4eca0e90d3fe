/*
 * Builds main windows from made-up command lines and checks their widget tree, console text, close
 * question, splash screens and mode variants. Where user files matter, VANTU_USER_DIR is pointed
 * at a scratch directory before the window is constructed, because the constructor already settles
 * the config folder. The start-up step runs some time after show(), so tests that depend on it
 * wait with eventually or showAndStartUp. Closing shuts the engine down and gives the window
 * another one, so a test that wants to look at the old engine afterwards must take its own handle
 * first.
 */
#include "vantu_gui/windows/renderwindow.h"

#include "darkstylescope.h"
#include "modalanswer.h"
#include "screenshot.h"
#include "support/logcapture.h"
#include "support/scratchdir.h"
#include "windowtestsupport.h"

#include "engine/impl/engine.h"
#include "engine/impl/enginefacade.h"
#include "engine/vantu.h"
#include "foundation/args.h"
#include "foundation/os.h"
#include "vantu_gui/console.h"
#include "vantu_gui/windows/modewindows.h"
#include "vantu_gui/windows/splashscreen.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDockWidget>
#include <QLabel>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSettings>
#include <QStatusBar>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace qx;
using gui::RenderWindow;
using gui::test::CommandLine;
using gui::test::EnvScope;
using gui::test::eventually;
using gui::test::showAndStartUp;

TEST(RenderWindow, ConstructionBuildsTheShellAroundAnInteractiveEngine)
{
    // The order of these four locals matters: they are destroyed in reverse, so the window goes
    // first, then the environment variable's scope ends, and the directory goes last.
    test::ScratchDir user;
    const EnvScope userDir("VANTU_USER_DIR", user.dir());
    // No scene.vsx is written to the directory; the path is still expected in sceneFilePath()
    // straight after construction.
    const CommandLine line({"vantu", "-i:" + user.path("scene.vsx")});
    RenderWindow window(*line.args);

    vantu_sdk::impl::Engine *engine = window.engine().engine();
    ASSERT_NE(engine, nullptr);
    EXPECT_TRUE(engine->interactiveMode());
    EXPECT_FALSE(engine->running());
    EXPECT_TRUE(window.scene());
    EXPECT_EQ(window.sceneFilePath().input(), String(user.path("scene.vsx").c_str()));
    EXPECT_EQ(window.parentWidget(), nullptr);
    EXPECT_TRUE(window.windowState() & Qt::WindowMaximized);

    // Settings go to "config" in the user directory, made when missing.
    EXPECT_EQ(window.configDirectory(), String(user.path("config").c_str()));
    EXPECT_TRUE(fs::Path::isDir(window.configDirectory()));
    // QSettings has no getter for the base path set for a format and scope, so a throwaway object
    // reveals it through fileName(). The organisation and application names do not matter; with
    // these, the file would be o/a.ini below the base path.
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("o"),
                       QStringLiteral("a"));
    EXPECT_TRUE(settings.fileName().startsWith(QString::fromStdString(user.path("config/"))))
        << settings.fileName().toStdString();

    // The log below the central area, in an inner window.
    auto *central = qobject_cast<QMainWindow *>(window.centralWidget());
    ASSERT_NE(central, nullptr);
    EXPECT_EQ(central->objectName(), QStringLiteral("_centralWidget"));
    // A QMainWindow is a top-level window by default. Placed as the central widget it must have
    // lost that flag, or the console dock would sit in a separate window.
    EXPECT_FALSE(central->isWindow());
    auto *dock = central->findChild<QDockWidget *>(QStringLiteral("_consoleDock"));
    ASSERT_NE(dock, nullptr);
    EXPECT_EQ(dock->windowTitle(), QStringLiteral("Console"));
    EXPECT_EQ(dock->widget(), window.console());
    EXPECT_EQ(central->dockWidgetArea(dock), Qt::BottomDockWidgetArea);
    EXPECT_EQ(dock->allowedAreas(), Qt::TopDockWidgetArea | Qt::BottomDockWidgetArea);
    EXPECT_EQ(window.console()->objectName(), QStringLiteral("Console"));

    // Status bar: three permanent labels and the scene-message label.
    std::vector<std::pair<std::string, int>> seen;
    // The search is recursive and the pairs are compared in the order it meets the labels, so a
    // changed order of creation fails the test just as a changed width does. A minimum width of 0
    // is Qt's default, meaning none was set.
    for (QLabel *label : window.findChildren<QLabel *>())
        if (label->objectName().startsWith(QStringLiteral("StatusBar")))
            seen.emplace_back(label->objectName().toStdString(), label->minimumWidth());
    const std::vector<std::pair<std::string, int>> expected = {{"StatusBarLabel", 120},
                                                               {"StatusBarLabel", 16},
                                                               {"StatusBarLabel", 80},
                                                               {"StatusBarWarningLabel", 0}};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(window.statusBar()->currentMessage(), QStringLiteral("Ready."));
    EXPECT_FALSE(window.statusBar()->isSizeGripEnabled());
}

TEST(RenderWindow, AConfigFolderThatCannotBeMadeIsReportedAndConstructionGoesOn)
{
    test::ScratchDir user;
    // A plain file holding the name makes the folder impossible to create even for a root user,
    // which taking away write permission would not.
    user.put("config", "a file where the folder should be");
    const EnvScope userDir("VANTU_USER_DIR", user.dir());
    const CommandLine line({"vantu"});
    // The capture must start before the window is built, as the messages come from the
    // constructor.
    test::LogCapture log;
    RenderWindow window(*line.args);
    const std::string text = log.lines();
    const std::string created = "[ERROR] Failed to create vantu config dir: " + user.path("config");
    const size_t failed = text.find(created);
    EXPECT_NE(failed, std::string::npos) << text;
    EXPECT_GT(text.find("I/O ERROR"), failed) << text;
    EXPECT_NE(text.find("[ERROR] Failed to find or create Vantu config dir, preferences will not "
                        "be saved."),
              std::string::npos)
        << text;
    // Without an -i: or --input: argument the window has no scene file, and the failed config
    // folder must not have kept the console from being built.
    EXPECT_TRUE(window.sceneFilePath().input().isEmpty());
    EXPECT_NE(window.console(), nullptr);
}

TEST(RenderWindow, FirstShowLogsTheBannerToTheConsoleOnce)
{
    test::ScratchDir user;
    const EnvScope userDir("VANTU_USER_DIR", user.dir());
    // The second argument contains a space. The banner is expected to join the arguments with
    // single spaces and add no quotes, so the line checked below reads the same as if there were
    // three arguments.
    const CommandLine line({"vantu", "-ns", "--input:x y.vsx"});
    RenderWindow window(*line.args);
    window.show();
    // Nothing before the delay of the start-up step.
    EXPECT_FALSE(window.console()->toPlainText().contains(QStringLiteral("COMMAND-LINE")));
    ASSERT_TRUE(eventually(
        [&] { return window.console()->toPlainText().contains(QStringLiteral("COMMAND-LINE")); }));
    const QString text = window.console()->toPlainText();
    EXPECT_TRUE(text.contains(QStringLiteral(" VANTU 21.3.0.0 [")));
    EXPECT_TRUE(
        text.contains(QStringLiteral(" Config:   ") + QString::fromStdString(user.path("config"))));
    EXPECT_TRUE(text.contains(QStringLiteral("\n vantu -ns --input:x y.vsx\n")))
        << text.toStdString();
    // The session line uses a 12-hour clock with no am/pm marker.
    const QRegularExpression session(
        QStringLiteral(" Session:  \\d\\d-\\d\\d-\\d{4} (0\\d|1[0-2]):\\d\\d:\\d\\d\n"));
    // The hour group takes 00 to 12, so 01:05:09 matches where a 24-hour clock's 13:05:09 would
    // fail. The newline right after the seconds is what rules out an am/pm marker.
    EXPECT_TRUE(session.match(text).hasMatch()) << text.toStdString();

    window.hide();
    window.show();
    // Gives a start-up step wrongly scheduled by the second show() time to write its banner;
    // without the wait the count would be 1 whether or not one was pending.
    QTest::qWait(200);
    EXPECT_EQ(window.console()->toPlainText().count(QStringLiteral("COMMAND-LINE")), 1);
}

TEST(RenderWindow, ClosingWithoutAProductionRenderShutsTheEngineDown)
{
    const CommandLine line({"vantu"});
    RenderWindow window(*line.args);
    window.show();
    // Kept for comparing addresses and never dereferenced, since the shut-down may have destroyed
    // the engine behind it.
    vantu_sdk::impl::Engine *before = window.engine().engine();
    EXPECT_TRUE(window.close());
    EXPECT_FALSE(window.isVisible());
    // The window is left with a different engine rather than a null one, so window.engine() can
    // still be used after closing.
    EXPECT_NE(window.engine().engine(), before);
    // A second shut-down (the destructor's) does nothing.
    vantu_sdk::impl::Engine *replacement = window.engine().engine();
    window.shutDown();
    // An unchanged pointer shows that the second call returned early; a full shut-down would have
    // swapped the engine again.
    EXPECT_EQ(window.engine().engine(), replacement);
}

TEST(RenderWindow, ClosingDuringAProductionRenderAsksFirst)
{
    test::ScratchDir user;
    const EnvScope userDir("VANTU_USER_DIR", user.dir());
    // answer is the button's text with its & mnemonic, closes is what close() must return, and
    // after is the queue state expected in the render's own engine once close() is back.
    struct Case {
        const char *answer;
        bool closes;
        vantu::RenderQueue::State after;
    };
    const Case cases[] = {
        {"&Cancel", false, vantu::RenderQueue::Running},
        {"&Stop", true, vantu::RenderQueue::Done},
        {"&Abort", true, vantu::RenderQueue::Done},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        const CommandLine line({"vantu"});
        RenderWindow window(*line.args);
        ASSERT_TRUE(showAndStartUp(window));
        // Taken before closing, because afterwards window.engine() refers to the replacement,
        // whose queue says nothing about this render.
        vantu_sdk::Engine engine = window.engine();
        vantu_sdk::impl::Engine *impl = engine.engine();
        // The window runs its engine in interactive mode from construction. The question is about
        // production renders, so that mode has to be off before start().
        impl->disableInteractiveMode();
        // The engine tests' scene: its production render goes on until it is stopped.
        engine.loadScene(vantu_sdk::test::readTestScene());
        engine.start();
        // start() may return before the queue is running, and a close() that came too early would
        // find no render to ask about.
        ASSERT_TRUE(
            eventually([&] { return impl->vantu()->queueState() == vantu::RenderQueue::Running; }));

        QStringList buttons;
        QString title, text;
        // Set up before close(), which does not return until the box has been answered. The
        // callback runs while the box is open and copies its title and texts out, as the box may
        // be gone afterwards.
        gui::test::ModalAnswer<QMessageBox> answer([&](QMessageBox &box) {
            title = box.windowTitle();
            text = box.text();
            for (QAbstractButton *b : box.buttons())
                buttons << b->text();
            // A separate loop, so that the button texts are collected in full before a click ends
            // the dialog.
            for (QAbstractButton *b : box.buttons())
                if (b->text() == QLatin1String(c.answer))
                    b->click();
        });
        EXPECT_EQ(window.close(), c.closes);
        EXPECT_TRUE(answer.answered());
        EXPECT_EQ(title, QStringLiteral("Rendering"));
        EXPECT_EQ(text, QStringLiteral(
                            "Abort immediately, or stop safely (saving images), before closing?"));
        EXPECT_EQ(buttons.size(), 3);
        for (const char *b : {"&Abort", "&Stop", "&Cancel"})
            EXPECT_TRUE(buttons.contains(QLatin1String(b))) << b;
        // Traced for the first case: Cancel makes close() return false, the window stays visible
        // and the queue is still Running. Stop and Abort both hide the window and leave the queue
        // Done.
        EXPECT_EQ(window.isVisible(), !c.closes);
        // The engine kept by this test outlives the window's shut-down.
        EXPECT_EQ(impl->vantu()->queueState(), c.after);
        // After Cancel the render is still going and would not end by itself, so it is stopped
        // here before the window is destroyed and the next case starts.
        engine.abort(true);
    }
}

TEST(RenderWindow, AboutShowsANewSplashScreenEachTime)
{
    const CommandLine line({"vantu"});
    RenderWindow window(*line.args);
    window.showSplashScreen();
    window.showSplashScreen();
    const QList<gui::SplashScreen *> splashes = window.findChildren<gui::SplashScreen *>();
    ASSERT_EQ(splashes.size(), 2);
    for (gui::SplashScreen *splash : splashes) {
        EXPECT_TRUE(splash->isVisible());
        // The splash screens are children of the window, which is how findChildren gets at them,
        // and yet top-level windows on the screen.
        EXPECT_TRUE(splash->isWindow());
    }
    // Closing one hides it without deleting it: both are still found as children, and the other
    // one stays on screen.
    splashes[0]->close();
    EXPECT_EQ(window.findChildren<gui::SplashScreen *>().size(), 2);
    EXPECT_TRUE(splashes[1]->isVisible());
}

TEST(RenderWindow, EachModeWindowIsTheMainWindow)
{
    const CommandLine line({"vantu"});
    std::vector<std::unique_ptr<RenderWindow>> windows;
    windows.push_back(std::make_unique<gui::FramelessRenderWindow>(*line.args));
    windows.push_back(std::make_unique<gui::FramelessSceneWindow>(*line.args));
    windows.push_back(std::make_unique<gui::FramelessNodeWindow>(*line.args));
    windows.push_back(std::make_unique<gui::FramelessMaterialWindow>(*line.args));
    for (const auto &w : windows) {
        // className() names the nearest class that has a meta-object of its own. The mode windows
        // must not declare one, so that code looking at the class name sees the plain main window.
        EXPECT_STREQ(w->metaObject()->className(), "qx::gui::RenderWindow");
        EXPECT_EQ(qobject_cast<RenderWindow *>(w.get()), w.get());
        EXPECT_EQ(w->parentWidget(), nullptr);
    }
}

TEST(RenderWindowOnScreen, ShowsTheShellAfterStartUp)
{
    // The colours are read from what the X server shows, which an offscreen platform cannot
    // supply.
    if (!gui::test::onRealScreen())
        GTEST_SKIP() << "needs a real X server";
    // Comes before the window so that its widgets are created under the dark style, and outlives
    // it.
    const gui::test::DarkStyleScope dark;
    const CommandLine line({"vantu", "-ns"});
    RenderWindow window(*line.args);
    // The window starts out maximized; clearing that state first lets the size given next take
    // effect.
    window.setWindowState(Qt::WindowNoState);
    window.resize(1000, 640);
    window.show();
    ASSERT_TRUE(eventually(
        [&] { return window.console()->toPlainText().contains(QStringLiteral("COMMAND-LINE")); }));
    const QImage shot = gui::test::showAndGrab(window, QStringLiteral("mainwindow"));
    ASSERT_FALSE(shot.isNull());
    // The window's grey, the darker console and status bar and the render view's near-black
    // fill most of it.
    const int pixels = shot.width() * shot.height();
    // The four counts are added up: a grab of 1000 x 640 has 640000 pixels, so together they must
    // exceed 320000. The tolerance of 4 allows for small differences in shade.
    EXPECT_GT(gui::test::pixelsNear(shot, QColor(39, 39, 39), 4) +
                  gui::test::pixelsNear(shot, QColor(30, 30, 30), 4) +
                  gui::test::pixelsNear(shot, QColor(22, 22, 22), 4) +
                  gui::test::pixelsNear(shot, QColor(17, 17, 17), 4),
              pixels / 2);
}

} // namespace
