// The scene hierarchy panel on a 50,000-node scene: building and expanding the tree, loading
// every "show more" list, expanding every row, and scrolling through all of it page by page,
// each frame painted. A frame that takes well over a screen refresh is a visible stall.
//
// Runs on Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise.

#include "bench.h"
#include "guiapp.h"

#include "foundation/string.h"
#include "vantu_gui/panels/treemodel.h"
#include "vantu_gui/panels/worldtree.h"
#include "vantu_sdk/input.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/scene.h"

#include <QApplication>
#include <QScrollBar>
#include <QTest>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

namespace qx::bench {
namespace {

using vantu_sdk::Node;
using vantu_sdk::Scene;

// groups transforms under the world, each holding perGroup meshes.
Scene hierarchyScene(int groups, int perGroup)
{
    Scene scene;
    scene.loadDefs(String(""));
    Node world(scene->world(true));
    for (int g = 0; g < groups; ++g) {
        Node group = scene.createNode(String("xform"), String(("group" + std::to_string(g)).c_str()),
                                      String());
        world[String("children")]->appendElement()->setNode(group.get());
        for (int i = 0; i < perGroup; ++i) {
            Node mesh = scene.createNode(String("mesh"), String(), String());
            group[String("children")]->appendElement()->setNode(mesh.get());
        }
    }
    return scene;
}

} // namespace

VANTU_BENCHMARK(hierarchy_50k)
{
    guiApplication();
    struct Shape {
        int groups;
        int perGroup;
    };
    for (const Shape shape : {Shape{100, 499}, Shape{1, 49999}}) {
        const Scene scene = hierarchyScene(shape.groups, shape.perGroup);
        const int nodes = shape.groups * (shape.perGroup + 1) + 1;

        qx::gui::WorldTree tree(nullptr, nullptr);
        tree.combineLeaves = true;
        tree.resize(400, 900);
        tree.show();
        // Offscreen a shown widget is exposed at once; the wait only lets the first paint run.
        static_cast<void>(QTest::qWaitForWindowExposed(&tree));

        double t0 = now();
        tree.setScene(scene);
        tree.repaint();
        const double build = now() - t0;

        // Every "show more" row pressed, as the user would, each press its own step.
        double worstMore = 0.0, allMore = 0.0;
        for (;;) {
            const QModelIndexList more =
                tree.model->match(tree.model->index(0, 0), Qt::UserRole, QStringLiteral("show more"),
                                  1, Qt::MatchRecursive | Qt::MatchExactly);
            if (more.isEmpty())
                break;
            tree.scrollTo(more.first());
            const QPoint at = tree.visualRect(more.first()).center();
            t0 = now();
            QTest::mousePress(tree.viewport(), Qt::LeftButton, Qt::NoModifier, at);
            tree.repaint();
            const double took = now() - t0;
            worstMore = std::max(worstMore, took);
            allMore += took;
        }

        t0 = now();
        tree.expandAll();
        tree.repaint();
        const double expand = now() - t0;

        QScrollBar *bar = tree.verticalScrollBar();
        const int pages = 200;
        double firstFrame = 0.0, worstFrame = 0.0, allFrames = 0.0;
        for (int p = 0; p <= pages; ++p) {
            t0 = now();
            bar->setValue(int(int64_t(bar->maximum()) * p / pages));
            tree.repaint();
            const double took = now() - t0;
            if (p == 0)
                firstFrame = took;
            else
                worstFrame = std::max(worstFrame, took);
            allFrames += took;
        }
        int rows = 0;
        QList<QModelIndex> all;
        tree.model->childRowsInternal(all, tree.model->index(0, 0));
        rows = all.size();

        report("hierarchy_50k", fmt::format("{} nodes ({} groups of {}), {} rows: build+expand {:.1f} ms, show more "
                           "worst {:.1f} ms (all {:.1f} ms), expand all {:.1f} ms, first frame "
                           "after it {:.1f} ms, scroll frame mean {:.2f} ms worst {:.2f} ms",
                           nodes, shape.groups, shape.perGroup, rows, build * 1e3, worstMore * 1e3,
                           allMore * 1e3, expand * 1e3, firstFrame * 1e3, allFrames / (pages + 1) * 1e3,
                           worstFrame * 1e3));
    }
}

} // namespace qx::bench
