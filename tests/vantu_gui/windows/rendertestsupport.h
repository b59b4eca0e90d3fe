#pragma once

#include "darkstylescope.h"
#include "screenshot.h"
#include "support/scratchdir.h"
#include "windowtestsupport.h"

#include "engine/engine.h"
#include "engine/impl/engine.h"
#include "engine/vantu.h"
#include "vantu_gui/controls/imageviewer.h"
#include "vantu_gui/controls/renderprogress.h"
#include "vantu_gui/engineobserver.h"
#include "vantu_gui/panels/renderbuffer.h"
#include "vantu_gui/windows/renderwindow.h"
#include "vantu_sdk/input.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/iscene.h"
#include "vantu_sdk/node.h"

#include <QAction>
#include <QGuiApplication>
#include <QToolBar>
#include <QStringList>
#include <QTest>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace qx::gui::test {

// Starts IPR in a started window and, once its first image is shown and has refined for a
// moment, saves what the X server shows of the window; a null image when no image came.
inline QImage grabIpr(RenderWindow &window, const QString &name)
{
    window.performIprAction();
    const bool shown = eventually([&] {
        ImageViewer *const *viewer = window.renderBuffer()->_viewers.tryGet(String("beauty"));
        return viewer && !(*viewer)->image.isNull();
    });
    if (!shown)
        return QImage();
    QTest::qWait(3000);
    return showAndGrab(window, name);
}

// The example box as a small scene: 32 x 32 pixels unless said, two threads, quality level 1,
// output in the test's own user directory, and with an extra depth pass "depth" when asked.
inline std::string tinyBoxText(const std::string &outputDir, bool depthPass, int size = 32)
{
    std::ifstream in(VANTU_EXAMPLES_DIR "/cornellbox.vsa", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    text << "\ncamera camera:\n  .resolution = vec2(" << size << ", " << size << ");\n"
         << "beautyPass beauty:\n  .targetLevel = 1u;\n"
         << "settings settings:\n  .threads = 2;\n  .iprThreads = 2;\n"
         << "  .outputDir = \"" << outputDir << "\";\n  .outputName = \"box\";\n";
    if (depthPass)
        text << "  .extraPasses[*] = depth;\nzPass depth:\n";
    return text.str();
}

// The view's toolbar actions in order: pass buttons by pass name, the fixed ones by their text
// or, without one, their object-less role ("progress").
inline QStringList toolbarEntries(RenderBuffer &view)
{
    QStringList entries;
    auto *bar = view.findChild<QToolBar *>(QStringLiteral("PassesToolbar"));
    for (QAction *action : bar->actions()) {
        if (action->data().isValid())
            entries << action->data().toString();
        else if (action == view._exitFullscreenAction)
            entries << QStringLiteral("exit");
        else if (action == view._renderAction)
            entries << QStringLiteral("render");
        else if (action == view._iprAction)
            entries << QStringLiteral("ipr");
        else if (bar->widgetForAction(action) == static_cast<QWidget *>(view._progress))
            entries << QStringLiteral("progress");
        else
            entries << QStringLiteral("file");
    }
    return entries;
}

// Records what the engine tells the window, through a bridge of its own on the GUI thread.
class EngineLog {
public:
    explicit EngineLog(vantu_sdk::Engine engine) : m_engine(std::move(engine))
    {
        QObject::connect(&bridge, &EngineObserver::starting, [this] { events << "starting"; });
        QObject::connect(&bridge, &EngineObserver::started,
                         [this](const QString &pass) { events << "started:" + pass; });
        QObject::connect(&bridge, &EngineObserver::stopped,
                         [this](const QString &pass) { events << "stopped:" + pass; });
        QObject::connect(&bridge, &EngineObserver::image,
                         [this](const QString &pass) { images << pass; });
        m_engine.subscribe(&bridge);
    }
    ~EngineLog() { m_engine.unsubscribe(&bridge); }
    EngineLog(const EngineLog &) = delete;
    EngineLog &operator=(const EngineLog &) = delete;

    EngineObserver bridge;
    QStringList events;
    QStringList images;

private:
    vantu_sdk::Engine m_engine;
};

// A main window in its own user directory on the tiny box, shown and started up.
struct RenderFixture {
    explicit RenderFixture(bool depthPass = true, int size = 32)
        : userDir("VANTU_USER_DIR", user.dir()), line({"vantu", "-i:" + user.path("box.vsa")})
    {
        user.put("box.vsa", tinyBoxText(user.path("output"), depthPass, size));
        window = std::make_unique<RenderWindow>(*line.args);
        window->setWindowState(Qt::WindowNoState);
        window->resize(800, 600);
        started = showAndStartUp(*window) && window->scene().findNode("beauty");
        // Offscreen, the modifiers of the last simulated input stay "held": an earlier test's
        // Alt+Control drag would skip the render questions here.
        QTest::keyRelease(window.get(), Qt::Key_Control, Qt::NoModifier);
    }
    ~RenderFixture()
    {
        // The window stops its render; nothing of it outlives the user directory.
        window.reset();
    }

    vantu_sdk::impl::Engine &engine() { return *window->engine().engine(); }
    RenderBuffer &view() { return *window->renderBuffer(); }
    vantu::RenderQueue::State queueState() { return engine().vantu()->queueState(); }
    // Waits until the render queue has run its passes to the end.
    bool renderEnds(int ms = 60000)
    {
        return eventually([&] { return queueState() == vantu::RenderQueue::Done; }, ms);
    }
    ImageViewer *viewer(const char *pass)
    {
        ImageViewer *const *found = view()._viewers.tryGet(String(pass));
        return found ? *found : nullptr;
    }
    QStringList toolbar() { return toolbarEntries(view()); }

    qx::test::ScratchDir user;
    EnvScope userDir;
    CommandLine line;
    std::unique_ptr<RenderWindow> window;
    bool started = false;
};

// The window on the example box in the dark style, shown at the given size with IPR running; a
// screenshot helper's starting point.
struct ExampleBoxWindow {
    ExampleBoxWindow(int width, int height)
        : userDir("VANTU_USER_DIR", user.dir()),
          line({"vantu", "-i:" VANTU_EXAMPLES_DIR "/cornellbox.vsa"}), window(*line.args)
    {
        window.setWindowState(Qt::WindowNoState);
        window.resize(width, height);
        started = showAndStartUp(window);
    }

    DarkStyleScope style;
    qx::test::ScratchDir user;
    EnvScope userDir;
    CommandLine line;
    RenderWindow window;
    bool started = false;
};

} // namespace qx::gui::test
