/*
 * Presses the IPR and render actions of a RenderWindow and checks what follows in the engine, the
 * message boxes, the toolbar and the files. EngineLog records the engine's events as text such as
 * "started:beauty", and the tests count these to tell a new start from a restart. Rendering goes
 * on while the test runs, so results are awaited with eventually or renderEnds before they are
 * checked. BoxReply and ControlHeld play the user and must exist before the action they are meant
 * for.
 */
#include "vantu_gui/windows/renderwindow.h"

#include "darkstylescope.h"
#include "modalanswer.h"
#include "rendertestsupport.h"
#include "screenshot.h"
#include "support/logcapture.h"

#include "vantu_gui/controls/imageviewer.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QMetaObject>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

using namespace qx;
using gui::RenderWindow;
using gui::test::EngineLog;
using gui::test::eventually;
using gui::test::ModalAnswer;
using gui::test::RenderFixture;

// Answers the next message box with the button of that text and keeps its words.
struct BoxReply {
    // The handler writes to the strings of this object, which are declared before answer: they
    // exist before it can run and outlast it. The object must not be copied or moved, as the
    // handler keeps its address.
    explicit BoxReply(const char *button)
        : answer([this, button](QMessageBox &box) {
              title = box.windowTitle();
              text = box.text();
              details = box.informativeText();
              // The whole button text is compared, ampersand of the shortcut included: "&Cancel"
              // finds the button, "Cancel" would not. Without a match nothing is clicked.
              for (QAbstractButton *b : box.buttons())
                  if (b->text() == QLatin1String(button))
                      b->click();
          })
    {
    }
    bool answered() const { return answer.answered(); }
    QString title, text, details;
    ModalAnswer<QMessageBox> answer;
};

// Holds Control as queryKeyboardModifiers sees it offscreen, until the scope ends.
struct ControlHeld {
    explicit ControlHeld(QWidget &widget) : m_widget(widget)
    {
        QTest::keyPress(&m_widget, Qt::Key_Control, Qt::ControlModifier);
    }
    ~ControlHeld() { QTest::keyRelease(&m_widget, Qt::Key_Control, Qt::NoModifier); }
    // Must outlive this object, because the destructor still sends the key release to it.
    QWidget &m_widget;
};

// The scene itself works out the path, so the tests look where a render would write. With vsi set
// it is the path of the pass's render state, otherwise that of its image.
std::string passFile(RenderFixture &f, const char *pass, bool vsi = false)
{
    const vantu_sdk::Scene scene = f.window->scene();
    const vantu_sdk::Node node = scene.findNode(pass);
    const String path = vsi ? scene->vsiPath(node.get()) : scene->outputPath(node.get());
    return path.buf();
}

// Finds a piece of text anywhere in the log. A newline at its end ties it to the end of a line:
// "Started: depth\n" does not match a line that goes on after "depth".
bool contains(const qx::test::LogCapture &log, const std::string &line)
{
    return log.lines().find(line) != std::string::npos;
}

TEST(RenderControl, IprShowsItsImagesFollowsEditsAndPausesAndResumes)
{
    // The size of 64 is halved by the default IPR scale, which gives the 32 x 32 image expected
    // below.
    RenderFixture f(false, 64);
    ASSERT_TRUE(f.started);
    EngineLog engine(f.window->engine());
    f.window->performIprAction();
    EXPECT_TRUE(f.engine().running());
    // Starting IPR first reports a stop with an empty pass name and then the start. Just these two
    // are compared, since more events may have followed already.
    EXPECT_EQ(engine.events.mid(0, 2), (QStringList{"stopped:", "starting"}));
    ASSERT_TRUE(eventually([&] {
        return f.viewer("beauty") && !f.viewer("beauty")->image.isNull() &&
               engine.events.contains("started:beauty");
    }));
    gui::ImageViewer *viewer = f.viewer("beauty");
    // Shown at the default IPR scale of 50 %, navigating the window's scene camera.
    EXPECT_EQ(viewer->image.size(), QSize(32, 32));
    EXPECT_TRUE(viewer->modelNavigationEnabled);
    EXPECT_EQ(viewer->scene.get(), f.window->scene().get());
    EXPECT_EQ(f.window->iprAction()->toolTip(), QStringLiteral("Stop IPR"));
    EXPECT_FALSE(f.window->renderAction()->isEnabled());

    // An edit restarts the render without a new start.
    const int starts = engine.events.count("started:beauty");
    // Images received so far are dropped and the starts so far are counted, so the wait below
    // cannot be met by what was recorded before the edit.
    engine.images.clear();
    ASSERT_TRUE(f.window->scene().findNode("camera")[String("ev")]->set(9.0));
    EXPECT_TRUE(eventually([&] {
        return engine.events.count("started:beauty") > starts && !engine.images.isEmpty();
    }));

    // IPR pressed while running pauses it at once.
    f.window->performIprAction();
    EXPECT_TRUE(f.engine().paused());
    EXPECT_EQ(f.window->iprAction()->toolTip(), QStringLiteral("Start IPR"));
    EXPECT_TRUE(f.window->renderAction()->isEnabled());
    EXPECT_FALSE(viewer->modelNavigationEnabled);

    // Pressed again it resumes through the engine's update, keeping the view.
    const int paused = engine.events.count("started:beauty");
    f.window->performIprAction();
    EXPECT_FALSE(f.engine().paused());
    EXPECT_TRUE(eventually([&] { return engine.events.count("started:beauty") > paused; }));
    // The count covers the whole test: the edit and the resume each led to another
    // "started:beauty", but "starting" came once, for the first press.
    EXPECT_EQ(engine.events.count("starting"), 1);
    EXPECT_EQ(f.viewer("beauty"), viewer);
    EXPECT_TRUE(viewer->modelNavigationEnabled);
}

TEST(RenderControl, AProductionRenderShowsEveryPassAndAsksBeforeReplacingIt)
{
    RenderFixture f;
    ASSERT_TRUE(f.started);
    EngineLog engine(f.window->engine());
    {
        qx::test::LogCapture log;
        // No files yet and nothing shown: no question.
        f.window->performRenderAction();
        EXPECT_FALSE(f.engine().interactiveMode());
        ASSERT_TRUE(f.renderEnds());
        // The engine can be done before its last event has been handled here, so that event is
        // awaited too, ahead of the log checks.
        ASSERT_TRUE(eventually([&] { return engine.events.contains("stopped:depth"); }));
        EXPECT_TRUE(contains(log, "[INFO] Started: beauty [solver: Ares]")) << log.lines();
        EXPECT_TRUE(contains(log, "[INFO] Started: depth\n"));
        EXPECT_TRUE(contains(log, "[INFO] Stopped: beauty\n"));
        EXPECT_TRUE(contains(log, "[INFO] Stopped: depth\n"));
    }
    EXPECT_EQ(f.toolbar(),
              (QStringList{"exit", "file", "beauty", "depth", "progress", "render", "ipr"}));
    // These files are also what makes the next render ask.
    for (const std::string &file :
         {passFile(f, "beauty"), passFile(f, "beauty", true), passFile(f, "depth")})
        EXPECT_TRUE(std::filesystem::is_regular_file(file)) << file;
    EXPECT_EQ(f.window->renderAction()->toolTip(), QStringLiteral("Start Rendering"));
    EXPECT_TRUE(f.window->renderAction()->isEnabled());

    // Files on disk: the overwrite question; cancelled, nothing starts.
    {
        BoxReply reply("&Cancel");
        f.window->performRenderAction();
        EXPECT_EQ(reply.title, QStringLiteral("Overwrite?"));
        EXPECT_EQ(engine.events.count("starting"), 1);
    }
    // With Control held nothing is asked.
    {
        const ControlHeld control(*f.window);
        ASSERT_TRUE(QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier);
        // No box is expected, yet a reply stands ready: if one came up, it would be cancelled and
        // fail the test instead of blocking it.
        BoxReply reply("&Cancel");
        f.window->performRenderAction();
        EXPECT_FALSE(reply.answered());
        EXPECT_EQ(engine.events.count("starting"), 2);
        ASSERT_TRUE(f.renderEnds());
    }
    // IPR after a production render asks before discarding its buffers.
    {
        BoxReply reply("&Cancel");
        f.window->performIprAction();
        EXPECT_EQ(reply.title, QStringLiteral("Discard?"));
        EXPECT_FALSE(f.engine().interactiveMode());
        // Cancelling keeps both production viewers, beauty and depth.
        EXPECT_EQ(f.view()._viewers.size(), 2u);
    }
    {
        BoxReply reply("&Discard");
        f.window->performIprAction();
        EXPECT_TRUE(reply.answered());
        EXPECT_TRUE(f.engine().interactiveMode());
        EXPECT_TRUE(f.engine().running());
        // Only the IPR image comes back; the production passes stay discarded.
        engine.images.clear();
        // Several new beauty images are awaited, so the toolbar is compared when IPR is well under
        // way and a returning depth button would show.
        EXPECT_TRUE(eventually([&] { return engine.images.count("beauty") > 2; }));
        EXPECT_EQ(f.toolbar(),
                  (QStringList{"exit", "file", "beauty", "progress", "render", "ipr"}));
    }
}

// Which files on disk make a render from IPR ask before overwriting them.
TEST(RenderControl, TheOverwriteQuestionCountsOnlyFilesTheRenderWouldWrite)
{
    RenderFixture f;
    ASSERT_TRUE(f.started);
    // The rows write their files before any render has run, and an ofstream does not create
    // missing folders.
    std::filesystem::create_directories(f.user.path("output"));
    vantu_sdk::Node beauty = f.window->scene().findNode("beauty");
    // The three flags say which files exist before the render action. saveImage and saveVsi are
    // set on the beauty pass: -1 takes that file out of the question, while 0 leaves it in. They
    // do not reach the extra pass, so the last row still asks although both are -1.
    struct Row {
        const char *why;
        bool beautyImage, beautyVsi, depthImage;
        long long saveImage, saveVsi;
        bool asked;
    };
    const Row rows[] = {
        {"no files", false, false, false, 0, 0, false},
        {"the beauty image", true, false, false, 0, 0, true},
        {"the render state", false, true, false, 0, 0, true},
        {"an image never saved", true, false, false, -1, 0, false},
        {"a render state never saved", false, true, false, 0, -1, false},
        {"the extra pass's image", false, false, true, -1, -1, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        const std::string files[] = {passFile(f, "beauty"), passFile(f, "beauty", true),
                                     passFile(f, "depth")};
        const bool present[] = {row.beautyImage, row.beautyVsi, row.depthImage};
        for (int i = 0; i < 3; ++i) {
            // A row that rendered may have left files of its own, so each row clears all three
            // paths first. Removing a file that does not exist is no error.
            std::filesystem::remove(files[i]);
            if (present[i])
                std::ofstream(files[i]) << "x";
        }
        ASSERT_TRUE(beauty[String("saveImage")]->set(row.saveImage));
        ASSERT_TRUE(beauty[String("saveVsi")]->set(row.saveVsi));
        BoxReply reply("&Cancel");
        f.window->performRenderAction();
        EXPECT_EQ(reply.answered(), row.asked);
        // Cancelled or rendered, the next row starts from IPR mode again.
        EXPECT_EQ(f.engine().interactiveMode(), row.asked);
        // A cancelled question leaves the engine in IPR mode, while a row without a question has
        // started a production render that may still be running. Aborting and switching back gives
        // the next row the same start in both cases.
        f.window->engine().abort();
        f.engine().enableInteractiveMode();
    }
}

TEST(RenderControl, RenderPressedDuringARenderStopsItOrWithControlAbortsIt)
{
    RenderFixture f(false);
    ASSERT_TRUE(f.started);
    // A beauty pass that would render for hours.
    ASSERT_TRUE(f.window->scene().findNode("beauty")[String("targetLevel")]->set(100ull));
    EngineLog engine(f.window->engine());
    const std::string image = passFile(f, "beauty");
    // A plain second press ends the render and keeps the image reached so far; with Control held
    // the render is dropped and no image is written.
    struct Row {
        const char *how;
        bool control;
        bool imageSaved;
    };
    for (const Row row : {Row{"stop", false, true}, Row{"abort", true, false}}) {
        SCOPED_TRACE(row.how);
        std::filesystem::remove(image);
        // Declared inside the loop, so Control is released at the end of its row. It is already
        // down for the first press, where it merely skips the overwrite question; on the second it
        // turns the stop into an abort.
        std::unique_ptr<ControlHeld> held;
        if (row.control)
            held = std::make_unique<ControlHeld>(*f.window);
        engine.events.clear();
        f.window->performRenderAction();
        // The second press has to fall inside the beauty pass, or a stop might have no image to
        // save.
        ASSERT_TRUE(eventually([&] { return engine.events.contains("started:beauty"); }));
        EXPECT_EQ(f.window->renderAction()->toolTip(),
                  QStringLiteral("Stop Rendering (hold CTRL to abort immediately)"));
        f.window->performRenderAction();
        ASSERT_TRUE(f.renderEnds());
        ASSERT_TRUE(eventually([&] { return engine.events.contains("stopped:beauty"); }));
        EXPECT_EQ(std::filesystem::exists(image), row.imageSaved);
        EXPECT_EQ(f.window->renderAction()->toolTip(), QStringLiteral("Start Rendering"));
        EXPECT_TRUE(f.window->iprAction()->isEnabled());
    }
}

TEST(RenderControl, NothingToRenderWarnsAndLeavesTheEngineAlone)
{
    RenderFixture f(false);
    ASSERT_TRUE(f.started);
    vantu_sdk::Node settings(f.window->scene()->settings(true));
    // The fixture's scene has no extra pass here, so without its beauty pass nothing is left to
    // render.
    ASSERT_TRUE(settings[String("beautyPass")]->setNode(nullptr));
    EngineLog engine(f.window->engine());
    {
        BoxReply reply("&OK");
        f.window->performIprAction();
        EXPECT_EQ(reply.title, QStringLiteral("Unable to start IPR"));
        EXPECT_EQ(reply.text, QStringLiteral("There is no beauty pass."));
        EXPECT_EQ(reply.details,
                  QStringLiteral("To enable IPR, assign a beauty pass to Settings > Beauty Pass."));
    }
    {
        BoxReply reply("&OK");
        f.window->performRenderAction();
        EXPECT_EQ(reply.title, QStringLiteral("Unable to Render"));
        EXPECT_EQ(reply.text, QStringLiteral("There are no render passes."));
    }
    // Not even the "stopped:" that opens an IPR start is recorded: both actions give up before
    // they touch the engine.
    EXPECT_TRUE(engine.events.isEmpty());
    EXPECT_FALSE(f.engine().running());

    // An extra pass alone is enough for a production render.
    ASSERT_TRUE(f.window->scene().parse(
        "# vantu scene\nsettings settings:\n  .extraPasses[*] = depth;\nzPass depth:\n"));
    f.window->performRenderAction();
    EXPECT_TRUE(f.renderEnds());
    EXPECT_TRUE(eventually([&] { return engine.events.contains("stopped:depth"); }));
    EXPECT_TRUE(std::filesystem::is_regular_file(passFile(f, "depth")));
}

// The engine's start handles queued events while it waits; a render action among them must not
// start the engine again inside its own start.
TEST(RenderControl, AnActionQueuedBeforeAStartDoesNotStartTheEngineInsideIt)
{
    RenderFixture f(false);
    ASSERT_TRUE(f.started);
    EngineLog engine(f.window->engine());
    for (const char *action : {"ipr", "render"}) {
        SCOPED_TRACE(action);
        RenderWindow *window = f.window.get();
        // A queued call waits until events are handled. The next chance is inside the
        // performIprAction below, so the queued action runs while the engine is starting.
        QMetaObject::invokeMethod(
            window,
            [window, action] {
                if (std::string(action) == "ipr")
                    window->performIprAction();
                else
                    window->performRenderAction();
            },
            Qt::QueuedConnection);
        engine.events.clear();
        // The direct call must find an idle engine, as pressing IPR during an IPR render would
        // pause it instead of starting it.
        f.window->engine().abort();
        f.window->performIprAction();
        // A nested start would record "starting" a second time.
        EXPECT_EQ(engine.events.count("starting"), 1) << engine.events.join(' ').toStdString();
        // Whatever is still queued runs now, and what it may have started is aborted, so nothing
        // reaches into the next row.
        QCoreApplication::processEvents();
        f.window->engine().abort();
    }
}

TEST(RenderControlOnScreen, ShowsTheIprImageOfTheExampleBox)
{
    if (!gui::test::onRealScreen())
        GTEST_SKIP() << "needs an X server";
    gui::test::ExampleBoxWindow example(1000, 800);
    ASSERT_TRUE(example.started);
    RenderWindow &window = example.window;
    const QImage shot = gui::test::grabIpr(window, QStringLiteral("ipr_cornellbox"));
    ASSERT_FALSE(shot.isNull());
    // The box's red wall is on screen.
    EXPECT_GT(gui::test::pixelsNear(shot, QColor(150, 20, 15), 60), 100);
}

TEST(RenderControlOnScreen, ShowsThePassButtonsAfterAProductionRender)
{
    if (!gui::test::onRealScreen())
        GTEST_SKIP() << "needs an X server";
    const gui::test::DarkStyleScope style;
    RenderFixture f(true, 256);
    ASSERT_TRUE(f.started);
    f.window->resize(1000, 800);
    f.window->performRenderAction();
    ASSERT_TRUE(f.renderEnds());
    // The end of the render does not mean that the window shows its images yet, so the depth image
    // is awaited in its viewer.
    ASSERT_TRUE(
        eventually([&] { return f.viewer("depth") && !f.viewer("depth")->image.isNull(); }));
    // Brings the beauty pass to the front, so the picture does not depend on which pass was shown
    // last.
    f.view().showPass("beauty");
    const QImage shot = gui::test::showAndGrab(*f.window, QStringLiteral("renderview_passes"));
    ASSERT_FALSE(shot.isNull());
}

} // namespace
