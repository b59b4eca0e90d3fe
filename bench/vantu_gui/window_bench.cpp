// The main window with all its docks on a generated 50,009-node scene (1,000 groups of 24
// transforms, each transform holding a sphere, and 1,000 Lambert materials, one per group), the
// way a user meets it: opening the file until every dock is filled and the window is idle, a
// keystroke in the Nodes list's filter, selecting the 1,000 groups there (filter "grp",
// Control+A), pressing Delete, undoing that, and the window's peak memory. Each figure runs
// until the event loop has been idle for a while, so queued work and painting count.
// Goals: delete and undo under 1 s, open under 3 s, a filter keystroke under 50 ms, peak memory
// under 400 MB.
// VANTU_BENCH_WINDOW_GROUPS changes the number of groups.
//
// Runs on Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise.

#include "bench.h"
#include "guiapp.h"

#include "foundation/args.h"
#include "foundation/string.h"
#include "vantu_gui/console.h"
#include "vantu_gui/panels/nodelist.h"
#include "vantu_gui/panels/nodelisteditor.h"
#include "vantu_gui/startup.h"
#include "vantu_gui/windows/renderwindow.h"
#include "vantu_sdk/input.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/iscene.h"
#include "vantu_sdk/scene.h"

#include <QAnimationDriver>
#include <QApplication>
#include <QDockWidget>
#include <QLineEdit>
#include <QTest>

#include <fmt/format.h>

#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>

namespace qx::bench {
namespace {

using vantu_sdk::Node;
using vantu_sdk::Scene;

constexpr int TransformsPerGroup = 24;

// Writes the scene file: groups "grp0".. under the world, each with its own Lambert material
// and TransformsPerGroup transforms that each hold one sphere.
bool writeGroupedScene(const std::string &path, int groups)
{
    Scene scene;
    scene.loadDefs(String());
    // The nine nodes every scene of the window has.
    if (!scene.parse(String(R"VSA(
global global:
  .states[*]               = state;
state state:
  .settings                = settings;
  .world                   = world;
settings settings:
  .beautyPass              = beautyPass;
  .camera                  = camera;
  .environment             = colorDome;
xform world;
camera camera:
  .lens                    = thinLens;
  .sensor                  = sensor;
sensor sensor;
thinLens thinLens;
colorDome colorDome;
beautyPass beautyPass;
)VSA")))
        return false;
    Node world(scene->world(false));
    const Scene::DisableEvents quiet(scene);
    for (int g = 0; g < groups; ++g) {
        Node material = scene.createNode(String("lambert"), String(), String());
        Node group = scene.createNode(String("xform"), String::format("grp%d", g), String());
        world[String("children")]->appendElement()->setNode(group.get());
        group[String("material")]->setNode(material.get());
        for (int t = 0; t < TransformsPerGroup; ++t) {
            Node xform = scene.createNode(String("xform"), String(), String());
            Node sphere = scene.createNode(String("sphere"), String(), String());
            group[String("children")]->appendElement()->setNode(xform.get());
            xform[String("children")]->appendElement()->setNode(sphere.get());
        }
    }
    return scene.write(String(path.c_str()));
}

// Notes the ticks of Qt's animation driver: a round of event processing that holds one is an
// animation frame (the filter's clear button fades in for 160 ms on the first keystroke, a
// repaint every 16 ms that leaves the loop free in between), not work that keeps input waiting.
class AnimationTicks : public QObject {
public:
    AnimationTicks() { QCoreApplication::instance()->installEventFilter(this); }
    ~AnimationTicks() override { QCoreApplication::instance()->removeEventFilter(this); }

    // Whether the driver ticked since the last call.
    bool take() { return std::exchange(m_ticked, false); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Timer && qobject_cast<QAnimationDriver *>(watched))
            m_ticked = true;
        return false;
    }

private:
    bool m_ticked = false;
};

// Runs the event loop until it has been idle (no round of event processing longer than 2 ms)
// for quietSeconds; the seconds from start to the end of the last busy round. An animation
// frame counts as busy only when it overruns its 16 ms: under load a frame's repaint can take
// a few milliseconds and would otherwise stretch a keystroke to the end of a fade a user never
// waits for. Negative when it did not settle within a minute and a half.
double settle(double start, double quietSeconds = 0.15)
{
    AnimationTicks ticks;
    double lastBusy = now();
    const double deadline = lastBusy + 90.0;
    // A tick's repaint request can be delivered in the round after the tick.
    bool ticked = false;
    while (now() - lastBusy < quietSeconds) {
        if (now() > deadline)
            return -1.0;
        const double round = now();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const double took = now() - round;
        const bool frame = ticks.take();
        if (took > (frame || ticked ? 0.016 : 0.002))
            lastBusy = now();
        ticked = frame;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return lastBusy - start;
}

gui::NodeListEditor *nodesDock(gui::RenderWindow &window)
{
    for (QDockWidget *dock : window.findChildren<QDockWidget *>())
        if (dock->windowTitle() == QStringLiteral("Nodes"))
            return qobject_cast<gui::NodeListEditor *>(dock->widget());
    return nullptr;
}

std::string ms(double seconds)
{
    return seconds < 0 ? std::string("(did not settle)") : fmt::format("{:.0f} ms", seconds * 1e3);
}

} // namespace

VANTU_BENCHMARK(bigscene_window)
{
    guiApplication();
    namespace stdfs = std::filesystem;
    const char *groupsText = std::getenv("VANTU_BENCH_WINDOW_GROUPS");
    const int groups = groupsText ? std::atoi(groupsText) : 1000;
    // One folder per process: runs side by side must not remove each other's scene.
    const stdfs::path user = stdfs::temp_directory_path() /
                             ("vantu-bench-bigscene-window-" + std::to_string(::getpid()));
    stdfs::create_directories(user);
    ::setenv("VANTU_USER_DIR", user.c_str(), 1);
    const std::string file = (user / "groups.vsx").string();
    if (!writeGroupedScene(file, groups)) {
        report("bigscene_window", "the generated scene could not be written");
        return;
    }

    // The generator's scene is gone; its memory goes back to the system so that the peak
    // below is the window's own.
    malloc_trim(0);
    const uint64_t before = residentMemory();

    const std::string input = "-i:" + file;
    const char *argv[] = {"vantu", input.c_str()};
    const Args args(2, argv);
    resetPeakMemory();
    const double start = now();
    {
        gui::RenderWindow window(args);
        window.setWindowState(Qt::WindowNoState);
        // As the program shows its first window: no larger than the screen has room for.
        gui::showFirstWindow(window, gui::FirstWindowWidth, gui::FirstWindowHeight);
        const double shown = now() - start;
        if (!waitFor(
                [&] {
                    return window.console()->toPlainText().contains(
                        QStringLiteral("File successfully opened"));
                },
                120.0)) {
            report("bigscene_window", "the generated scene did not open");
            return;
        }
        const double open = settle(start, 0.5);
        const uint64_t opened = residentMemory();
        const uint64_t nodes = window.scene()->nodeCount();
        gui::NodeListEditor *panel = nodesDock(window);
        if (!panel) {
            report("bigscene_window", "no Nodes dock");
            return;
        }
        gui::NodeList *list = panel->list();
        std::string text =
            fmt::format("{} nodes ({} groups of {}), window {}x{}: open until idle {} (window "
                        "built and shown {:.0f} ms), {} items in Nodes",
                        nodes, groups, TransformsPerGroup, window.width(), window.height(),
                        ms(open), shown * 1e3, list->count());

        // Each keystroke refills the list at once; the last one leaves the groups.
        QString typed;
        double worstKey = 0.0;
        for (const char *key = "grp"; *key; ++key) {
            typed += QLatin1Char(*key);
            const double t0 = now();
            panel->filterEdit()->setText(typed);
            const double took = settle(t0, 0.1);
            worstKey = std::max(worstKey, took);
            text += fmt::format(", filter \"{}\" {} ({} items)", typed.toStdString(), ms(took),
                                list->count());
        }

        list->setFocus();
        double t0 = now();
        QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
        const double select = settle(t0, 0.1);
        text += fmt::format(", select all {} ({} selected)", ms(select),
                            list->selectedItems().size());

        t0 = now();
        QTest::keyClick(list, Qt::Key_Delete);
        const double remove = settle(t0, 0.2);
        const uint64_t afterDelete = window.scene()->nodeCount();
        text += fmt::format(", delete {} ({} nodes left)", ms(remove), afterDelete);

        t0 = now();
        window.undo(1);
        const double undo = settle(t0, 0.2);
        text += fmt::format(", undo {} ({} nodes, {} items)", ms(undo),
                            window.scene()->nodeCount(), list->count());
        constexpr double MB = 1024.0 * 1024.0;
        text += fmt::format(", worst keystroke {}; peak memory {:.0f} MB (resident {:.0f} MB "
                            "before the window, {:.0f} MB once open)",
                            ms(worstKey), double(peakMemory()) / MB, double(before) / MB,
                            double(opened) / MB);
        report("bigscene_window", text);
        window.shutDown();
    }
    std::error_code code;
    stdfs::remove_all(user, code);
}

} // namespace qx::bench
