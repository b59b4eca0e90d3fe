/*
 * Checks a node graph widget by its computed item rectangles and by the pixels it paints. Scenes
 * are generated with a given number of nodes of one type, and a fixture sizes the graph so that
 * drawing and widget coordinates match. Mouse moves are sent as events, and a grab then paints the
 * widget so that the highlight can be read from the image. Items are read in setScene(), so a
 * later change to the scene needs another call.
 */
#include "vantu_gui/panels/nodegraph.h"

#include "darkstylescope.h"
#include "fakeappctx.h"
#include "screenshot.h"
#include "vantu_gui/windows/defaultscene.h"
#include "vantu_sdk/scene.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <string>

namespace qx::gui {
namespace {

using vantu_sdk::Node;
using vantu_sdk::Scene;

// One type with more inputs than a box can show and one with none of its own. Together with the
// name input, which comes first, wideNode has 14.
const char *const WideDefs = R"({
    "wideNode": { "inputs": {
        "i01": { "type": "real" }, "i02": { "type": "real" }, "i03": { "type": "real" },
        "i04": { "type": "real" }, "i05": { "type": "real" }, "i06": { "type": "real" },
        "i07": { "type": "real" }, "i08": { "type": "real" }, "i09": { "type": "real" },
        "i10": { "type": "real" }, "i11": { "type": "real" }, "i12": { "type": "real" },
        "i13": { "type": "real" } } },
    "bareNode": { "inputs": {} }
})";

// Uses EXPECT because ASSERT needs a function that returns void. Counting from 100 gives names of
// equal length, n100 to n139 for 40 nodes.
Scene sceneWith(int count, const char *type)
{
    Scene scene;
    EXPECT_TRUE(scene.loadDefs(String()));
    EXPECT_TRUE(scene->parseDefs(String(WideDefs)));
    for (int i = 0; i < count; ++i)
        scene.createNode(String(type), String(("n" + std::to_string(100 + i)).c_str()), String());
    return scene;
}

// The graph unpanned at zoom 1, so drawing and widget coordinates agree, with room below the
// area for the overlay text and a font whose labels fit their rows.
struct GraphFixture {
    explicit GraphFixture(const Scene &scene) : graph(&ctx, nullptr)
    {
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(10);
        graph.setFont(font);
        graph.setScene(scene);
        // Turned off before the first paint, which could otherwise move the drawing away from the
        // widget coordinates that the tests rely on.
        graph.centreOnPaint = false;
        // Comes after setScene(), because the area's height depends on the number of rows.
        graph.resize(graph.drawingArea() + QSize(0, 100));
    }
    QImage grab() { return graph.grab().toImage(); }
    void moveTo(QPointF widgetPos)
    {
        QMouseEvent move(QEvent::MouseMove, widgetPos, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&graph, &move);
    }
    test::FakeAppCtx ctx;
    NodeGraph graph;
};

TEST(NodeGraph, LaysNodesOutInRowsOfSixteenWithTheAreaReachingTheLastRow)
{
    struct Case {
        int nodes;
        int rows;
    };
    const Case cases[] = {{0, 1}, {1, 1}, {16, 1}, {17, 2}, {40, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.nodes);
        GraphFixture f(sceneWith(c.nodes, "bareNode"));
        const auto &items = f.graph.items();
        ASSERT_EQ(items.size(), uint64_t(c.nodes));
        for (int i = 0; i < c.nodes; ++i) {
            // Columns are 130 apart (100 wide, 30 gap) and rows 210 (25 name, 155 box, 30 gap).
            // Node 39 has column 7 and row 2, so it sits at (940, 450).
            const int x = 30 + 130 * (i % 16);
            const int y = 30 + 210 * (i / 16);
            EXPECT_EQ(items[i].nameRect, QRect(x, y, 100, 25)) << i;
            EXPECT_EQ(items[i].boxRect, QRect(x, y + 25, 100, 155)) << i;
            EXPECT_EQ(items[i].outline.boundingRect(), QRectF(x, y + 25, 100, 155)) << i;
        }
        const QSize area = f.graph.drawingArea();
        EXPECT_EQ(area.width(), 2600);
        const int lastBottom = 30 + 210 * (c.rows - 1) + 180;
        // For 40 nodes the last box ends at 30 + 420 + 180 = 630, and the height may be 630 to
        // 839: enough for the last row, but less than a further row's pitch.
        EXPECT_GE(area.height(), lastBottom);
        EXPECT_LT(area.height(), lastBottom + 210);
    }
}

TEST(NodeGraph, ListsEveryInputButDrawsOnlyTheLabelsThatFitTheBox)
{
    GraphFixture f(sceneWith(1, "wideNode"));
    const NodeGraph::Item &item = f.graph.items()[0];
    ASSERT_EQ(item.inputs.size(), 14); // "name" and thirteen more
    // Label rectangles are relative to the box. At 14 pixels each, eleven end at 154 within the
    // box height of 155, while the fourteenth starts at 182.
    EXPECT_EQ(item.inputs[13].rect, QRect(0, 14 * 13, 100, 14));
    EXPECT_EQ(item.inputs[1].label, QStringLiteral("I01"));

    // Below the box nothing but background: the twelfth label and later ones are not drawn.
    const QImage image = f.grab();
    const QRect box = item.boxRect;
    int light = 0;
    // The twelfth label would cover 154 to 168 from the box top, so this scan just below the edge
    // would meet its text.
    for (int y = box.bottom() + 2; y < box.bottom() + 16; ++y)
        for (int x = box.left() + 6; x < box.right() - 6; ++x)
            light += qGray(image.pixel(x, y)) > 60;
    EXPECT_EQ(light, 0);
    // The eleventh label is drawn inside the box.
    int inLast = 0;
    for (int y = box.top() + 140; y < box.top() + 154; ++y)
        for (int x = box.left() + 6; x < box.right() - 6; ++x)
            inLast += qGray(image.pixel(x, y)) > 100;
    EXPECT_GT(inLast, 0);
}

TEST(NodeGraph, HighlightsTheBoxAndLabelUnderTheMouseThroughPanAndZoom)
{
    GraphFixture f(sceneWith(2, "wideNode"));
    const NodeGraph::Item first = f.graph.items()[0];
    const NodeGraph::Item second = f.graph.items()[1];
    // A spot inside the box, right of the labels' text (in the 6-pixel margin).
    const QPoint boxSpot(first.boxRect.right() - 3, first.boxRect.top() + 60);
    EXPECT_EQ(QColor(f.grab().pixel(boxSpot)), QColor(40, 40, 40));

    f.moveTo(boxSpot);
    QImage image = f.grab();
    EXPECT_EQ(QColor(image.pixel(boxSpot)), QColor(50, 50, 50));
    EXPECT_EQ(QColor(image.pixel(second.boxRect.right() - 3, second.boxRect.top() + 60)),
              QColor(40, 40, 40));

    // Twice the size, shifted: the same drawing point lies elsewhere on the widget.
    f.graph.resize(f.graph.drawingArea() * 2);
    // zoom and viewMatrix both carry the scale, so they are set together. A drawing point (x, y)
    // now lies at (2x + 40, 2y + 20).
    f.graph.zoom = 2.0;
    f.graph.viewMatrix = QTransform(2, 0, 0, 2, 40, 20);
    const QRect label(first.boxRect.left() + 6, first.boxRect.top() + 14 * 3, 88, 14);
    // The point (79, 103.5) in the drawing becomes (198, 227) on the widget.
    const QPointF onLabel = f.graph.viewMatrix.map(QPointF(label.center()) + QPointF(0, 0.5));
    f.moveTo(onLabel);
    image = f.grab();
    const QRect labelOnWidget = f.graph.viewMatrix.mapRect(label);
    int goldenrod = 0;
    for (int y = labelOnWidget.top(); y <= labelOnWidget.bottom(); ++y)
        for (int x = labelOnWidget.left(); x <= labelOnWidget.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            goldenrod += pixel.red() > 150 && pixel.blue() < 80;
        }
    EXPECT_GT(goldenrod, 0);
    EXPECT_EQ(QColor(image.pixel(f.graph.viewMatrix.map(boxSpot))), QColor(50, 50, 50));
}

TEST(NodeGraph, ShowsTheSceneAsSetUntilTheNextSetScene)
{
    Scene scene = sceneWith(2, "bareNode");
    GraphFixture f(scene);
    scene.createNode(String("bareNode"), String("late"), String());
    // The graph keeps the items it has read, although the new node is in the same scene.
    EXPECT_EQ(f.graph.items().size(), 2u);
    f.graph.setScene(scene);
    EXPECT_EQ(f.graph.items().size(), 3u);
    f.graph.setScene(Scene(nullptr));
    EXPECT_EQ(f.graph.items().size(), 0u);
}

TEST(NodeGraph, OnScreen)
{
    if (!test::onRealScreen())
        GTEST_SKIP() << "needs an X server";
    const test::DarkStyleScope dark;
    Scene scene;
    ASSERT_TRUE(scene.loadDefs(String()));
    ASSERT_TRUE(scene.parse(String(defaultSceneText())));
    test::FakeAppCtx ctx(scene);
    NodeGraph graph(&ctx, nullptr);
    graph.setScene(scene);
    // The whole width of the drawing area on the screen.
    graph.zoom = 0.9;
    // Same scale as zoom; 2600 * 0.9 = 2340 fits the width of 2400.
    graph.viewMatrix = QTransform::fromScale(0.9, 0.9);
    graph.resize(2400, 420);
    const QImage image = test::showAndGrab(graph, QStringLiteral("nodegraph"));
    EXPECT_FALSE(image.isNull());
}

} // namespace
} // namespace qx::gui
