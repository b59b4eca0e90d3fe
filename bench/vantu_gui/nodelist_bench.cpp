// The node lists at the size of a large imported scene: filling the Nodes and Materials lists
// of a 50,000-node scene, and each keystroke of a filter text (every keystroke refills the
// list), including the painting that follows.
// VANTU_BENCH_NODELIST_SIZE changes the node count.

#include "bench.h"
#include "fakeappctx.h"
#include "guiapp.h"
#include "sdktext.h"

#include "foundation/string.h"
#include "vantu_gui/panels/nodelist.h"
#include "vantu_gui/panels/nodelisteditor.h"
#include "vantu_sdk/interfaces/iscene.h"
#include "vantu_sdk/scene.h"

#include <QApplication>
#include <QLineEdit>

#include <fmt/format.h>

#include <cstdlib>
#include <memory>

namespace qx::bench {
namespace {

using gui::test::names;
using vantu_sdk::Scene;

VANTU_BENCHMARK(nodelist)
{
    guiApplication();
    const char *sizeText = std::getenv("VANTU_BENCH_NODELIST_SIZE");
    const uint64_t size = sizeText ? std::strtoull(sizeText, nullptr, 10) : 50000;
    Scene scene;
    scene->loadDefs(String());
    scene->settings(true);
    scene->world(true);
    // A mix of what an imported scene holds: transforms and meshes, materials and textures.
    const char *types[] = {"xform",     "mesh", "xform",       "mesh",    "sphere",
                           "conductor", "pbr",  "fileTexture", "checker", "box"};
    {
        const Scene::DisableEvents quiet(scene);
        for (uint64_t i = 0; i < size; ++i)
            scene.createNode(String(types[i % 10]), String(),
                             String::format("part %llu", (unsigned long long)(i * 7919 % size)));
    }
    gui::test::FakeAppCtx ctx(scene);
    struct Dock {
        const char *title;
        StringVector types;
        const char *keys; // typed one at a time
    };
    const Dock docks[] = {
        // Keeps every node for five keystrokes, then narrows to a tenth and a hundredth.
        {"Nodes", names({"node"}), "part 12"},
        {"Materials", names({"material"}), "pbr"},
    };
    for (const Dock &dock : docks) {
        gui::NodeListEditor panel(&ctx, QString::fromUtf8(dock.title), dock.types, nullptr);
        panel.resize(300, 800);
        panel.show();
        QCoreApplication::processEvents();
        double start = now();
        panel.setScene(scene);
        QCoreApplication::processEvents();
        const double fill = now() - start;
        std::string text = fmt::format("{} nodes, {} list: fill {:.0f} ms ({} items)", size,
                                       dock.title, fill * 1e3, panel.list()->count());
        QString typed;
        for (const char *key = dock.keys; *key; ++key) {
            typed += QLatin1Char(*key);
            start = now();
            panel.filterEdit()->setText(typed);
            QCoreApplication::processEvents();
            text += fmt::format(", \"{}\" {:.0f} ms ({} items)", typed.toStdString(),
                                (now() - start) * 1e3, panel.list()->count());
        }
        report("nodelist", text);
    }
}

} // namespace
} // namespace qx::bench
