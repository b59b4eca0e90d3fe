/*
 * Tests the scene hierarchy at three levels: TreeModel alone, WorldTree showing a scene, and the
 * TreeEditor dock with its toggle and filter field. SceneBuilder makes the nodes, and the expected
 * trees are written as indented name lists, which rowsOf reads back from a model. View tests press
 * real cells through ViewFixture, then look at both the scene and the rows, since an edit has to
 * reach one through the other. PopupAnswer replies to context menus and must exist before the
 * press that opens one.
 */
#include "vantu_gui/panels/treeeditor.h"
#include "vantu_gui/panels/treemodel.h"
#include "vantu_gui/panels/worldtree.h"

#include "darkstylescope.h"
#include "fakeappctx.h"
#include "qtprint.h"
#include "screenshot.h"
#include "vantu_gui/controls/settings.h"
#include "vantu_sdk/input.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace qx::gui {
namespace {

using vantu_sdk::Input;
using vantu_sdk::Node;
using vantu_sdk::Scene;

// The bytes of a String are read as UTF-8.
QString qs(const String &text)
{
    return QString::fromUtf8(text.buf());
}

// A scene with the built-in definitions and a world transform; nodes are made by name and
// placed under their parent.
struct SceneBuilder {
    // A fresh scene has no world yet; passing true makes one. modelRows passes false, so that a
    // scene without a world stays that way.
    SceneBuilder()
    {
        EXPECT_TRUE(scene.loadDefs(String("")));
        world = Node(scene->world(true));
    }
    // Without a parent the node exists in the scene but hangs nowhere, which is how the materials
    // and the spare nodes are made.
    Node make(const char *type, const char *name, Node parent = Node())
    {
        Node node = scene.createNode(String(type), String(name), String());
        EXPECT_TRUE(bool(node)) << type;
        if (parent)
            place(parent, node);
        return node;
    }
    Node xform(const char *name, Node parent) { return make("xform", name, parent); }
    Node mesh(const char *name, Node parent) { return make("mesh", name, parent); }
    // Appends a new element to the parent's children and points it at the child, so the order of
    // the calls is the order of the elements.
    static void place(Node parent, Node child)
    {
        parent[String("children")]->appendElement()->setNode(child.get());
    }
    // The node behind the parent's element i; null when the element is there but has been cleared.
    static Node element(Node parent, int i) { return childNode(parent, i); }

    Scene scene;
    Node world;
};

// The rows under index as "name" lines, children indented by two spaces.
QStringList rowsOf(const QAbstractItemModel &model, const QModelIndex &index = QModelIndex(),
                   const QString &indent = QString())
{
    QStringList lines;
    for (int r = 0; r < model.rowCount(index); ++r) {
        const QModelIndex row = model.index(r, 0, index);
        // The user role holds the node's name, or the text of a placeholder such as "(empty)", and
        // is not affected by a display name.
        lines << indent + row.data(Qt::UserRole).toString();
        lines << rowsOf(model, row, indent + QStringLiteral("  "));
    }
    return lines;
}

// Searches all levels from the first top row and stops at one hit, so where a node has several
// rows only one is returned. The match is exact and case counts for nothing less than the full
// name.
QModelIndex findRow(const QAbstractItemModel &model, const QString &name)
{
    const QModelIndexList hits = model.match(model.index(0, 0), Qt::UserRole, name, 1,
                                             Qt::MatchRecursive | Qt::MatchExactly);
    return hits.isEmpty() ? QModelIndex() : hits.first();
}

// Answers the next popup menu from the event loop: records its entries and triggers the one
// named choice (or closes the menu when there is none).
class PopupAnswer {
public:
    // Build it before the press: the tests read entries right after the press, so the menu has to
    // be answered while the press is still being handled.
    explicit PopupAnswer(QString choice) : m_choice(std::move(choice))
    {
        // Looks for an open popup every 5 ms and does nothing until there is one.
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu)
                return;
            // Stopped before anything else, so that one PopupAnswer answers one menu.
            m_timer.stop();
            shown = true;
            QAction *chosen = nullptr;
            for (QAction *action : menu->actions()) {
                entries << action->text();
                if (action->text() == m_choice)
                    chosen = action;
            }
            // The menu is closed first and the chosen action triggered by hand afterwards, within
            // the same callback.
            menu->close();
            if (chosen)
                chosen->trigger();
        });
        m_timer.start(5);
    }
    // Stays false if no menu came up, which is what the test on the world row relies on.
    bool shown = false;
    QStringList entries;

private:
    QString m_choice;
    QTimer m_timer;
};

// The hierarchy view as the dock makes it, on a scene.
struct ViewFixture {
    // The options are set before setScene, so that the rows it builds already follow them. Scene
    // is a handle: the tests go on editing their own copy and the view sees the changes.
    explicit ViewFixture(Scene scene, bool combine = false, const QString &filter = QString())
        : tree(&ctx, nullptr)
    {
        tree.combineLeaves = combine;
        tree.filter = filter;
        tree.resize(400, 600);
        tree.setScene(std::move(scene));
    }
    QPoint cellCentre(const QString &name, int column)
    {
        const QModelIndex row = findRow(*tree.model, name);
        EXPECT_TRUE(row.isValid()) << name.toStdString();
        // visualRect gives viewport coordinates, so the row is scrolled into view before its cell
        // is located.
        tree.scrollTo(row);
        return tree.visualRect(row.sibling(row.row(), column)).center();
    }
    void press(const QString &name, int column, Qt::MouseButton button = Qt::LeftButton)
    {
        // Sent to the viewport, not to the tree, because that is the widget the position refers to
        // and the one that receives an item view's mouse events.
        QTest::mousePress(tree.viewport(), button, Qt::NoModifier, cellCentre(name, column));
    }
    QStringList rows() const { return rowsOf(*tree.model); }

    // Declared before the tree, which is given its address: members are built in this order and
    // destroyed in the reverse one.
    test::FakeAppCtx ctx;
    WorldTree tree;
};

// Rows of a model built as the view builds it.
QStringList modelRows(const Scene &scene, bool combine, const QString &filter = QString())
{
    TreeModel model(scene, filter, combine, nullptr);
    // The last argument is the path of the top row; the paths of the rows below are built on it,
    // as in "world/group/m2".
    model.loadNode(Node(scene->world(false)), QModelIndex(), QStringLiteral("world"));
    return rowsOf(model);
}

TEST(HierarchyModel, ShowsAtMostTheLimitOfChildrenBeforeAShowMoreRow)
{
    struct Case {
        int children;
        bool combine;
        int rows;
        bool showMore;
    };
    // The limit is 15 rows, or 30 when leaves are combined. Each limit is tried at its exact value
    // and one above: 15 children give 15 rows, while 16 give 15 and a "show more" row.
    const Case cases[] = {{15, false, 15, false}, {16, false, 15, true}, {30, true, 30, false},
                          {31, true, 30, true},   {40, false, 15, true}, {40, true, 30, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.children << " children, combine " << c.combine);
        SceneBuilder b;
        Node group = b.xform("group", b.world);
        for (int i = 0; i < c.children; ++i)
            b.mesh(("m" + std::to_string(i)).c_str(), group);
        TreeModel model(b.scene, QString(), c.combine, nullptr);
        model.loadNode(b.world, QModelIndex(), QStringLiteral("world"));
        const QModelIndex row = findRow(model, QStringLiteral("group"));
        ASSERT_TRUE(row.isValid());
        const int shown = model.rowCount(row);
        // The extra row counts as a child row: 31 children combined give 30 + 1 = 31 rows, 40
        // uncombined give 15 + 1 = 16.
        EXPECT_EQ(shown, c.rows + (c.showMore ? 1 : 0));
        EXPECT_EQ(model.index(c.rows - 1, 0, row).data(Qt::UserRole).toString(),
                  QStringLiteral("m%1").arg(c.rows - 1));
        if (c.showMore) {
            const QModelIndex more = model.index(c.rows, 0, row);
            EXPECT_EQ(more.data(Qt::DisplayRole).toString(), QStringLiteral("show more"));
            EXPECT_EQ(more.data(Qt::ToolTipRole).toString(), QStringLiteral("Show more child nodes."));
        }
        EXPECT_EQ(model.itemOf(model.index(2, 0, row))->pathText(),
                  QStringLiteral("world/group/m2"));
    }
}

TEST(HierarchyModel, RowsCellsAndCombinedLeaves)
{
    SceneBuilder b;
    // A transform with one mesh, a material and a hidden state fills all four columns of one row.
    Node single = b.xform("single", b.world);
    Node ball = b.mesh("ball", single);
    ball.setDisplayName(String("Ball"));
    Node emptied = b.xform("emptied", b.world);
    // The element is added but refers to no node, which must show as "(empty)" instead of being
    // left out.
    emptied[String("children")]->appendElement();
    Node gold = b.make("plastic", "gold");
    single[String("material")]->setNode(gold.get());
    single[String("visibility")]->setString(String("hidden"));

    struct Case {
        bool combine;
        QStringList rows;
    };
    // Combining moves the only mesh of "single" into column 1 of its parent's row; the empty
    // element keeps a row of its own either way.
    const Case cases[] = {
        {true, {"world", "  single", "  emptied", "    (empty)"}},
        {false, {"world", "  single", "    ball", "  emptied", "    (empty)"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.combine);
        TreeModel model(b.scene, QString(), c.combine, nullptr);
        model.loadNode(b.world, QModelIndex(), QStringLiteral("world"));
        EXPECT_EQ(rowsOf(model), c.rows);
        const QModelIndex row = findRow(model, QStringLiteral("single"));
        const auto cell = [&](int column, int role) {
            return row.sibling(row.row(), column).data(role).toString();
        };
        // The cell carries the leaf's node name, while its status tip uses the display name.
        // Uncombined, both are empty.
        EXPECT_EQ(cell(1, Qt::UserRole), c.combine ? QStringLiteral("ball") : QString());
        EXPECT_EQ(cell(1, Qt::StatusTipRole), c.combine ? QStringLiteral("Select Ball") : QString());
        EXPECT_EQ(cell(2, Qt::UserRole), QStringLiteral("gold"));
        EXPECT_EQ(cell(2, Qt::StatusTipRole),
                  QStringLiteral("Left-click: select material | Right-click: assign material"));
        EXPECT_EQ(cell(3, Qt::ToolTipRole), QStringLiteral("Hidden"));
        const QModelIndex other = findRow(model, QStringLiteral("emptied"));
        // A combined row whose element is empty still has the tip, with no name after "Select ".
        EXPECT_EQ(other.sibling(other.row(), 1).data(Qt::StatusTipRole).toString(),
                  c.combine ? QStringLiteral("Select ") : QString());
        EXPECT_EQ(other.sibling(other.row(), 2).data(Qt::ToolTipRole).toString(),
                  QStringLiteral("(no material)"));
        const QModelIndex empty = model.index(0, 0, other);
        EXPECT_EQ(empty.data(Qt::ToolTipRole).toString(), QStringLiteral("No node referenced"));
    }
    // A model without combining is needed here, because only there does "ball" have a row of its
    // own.
    TreeModel model(b.scene, QString(), false, nullptr);
    model.loadNode(b.world, QModelIndex(), QStringLiteral("world"));
    // The node name is given as a tip only when a display name hides it; "single" has none and so
    // no tip.
    EXPECT_EQ(findRow(model, QStringLiteral("ball")).data(Qt::ToolTipRole).toString(),
              QStringLiteral("Node name: ball"));
    EXPECT_EQ(findRow(model, QStringLiteral("single")).data(Qt::ToolTipRole).toString(), QString());
    QStringList headers;
    for (int s = 0; s < 4; ++s)
        headers << model.headerData(s, Qt::Horizontal).toString();
    EXPECT_EQ(headers, (QStringList{"X", "G", "M", "V"}));
    EXPECT_FALSE(model.headerData(0, Qt::Vertical).isValid());
}

TEST(HierarchyModel, SceneWithoutWorldShowsOneEmptyRowAndNoneUnderAFilter)
{
    Scene bare;
    // With no world the top row stands for a null node. Under a filter that row cannot match, so
    // nothing is left.
    EXPECT_EQ(modelRows(bare, true), QStringList{"(empty)"});
    EXPECT_EQ(modelRows(bare, true, QStringLiteral("x")), QStringList());
}

TEST(HierarchyModel, FilterVisitsEveryChildAndKeepsMatchesUnderTheNearestRow)
{
    SceneBuilder b;
    Node group = b.xform("group", b.world);
    // Twenty spheres push "cube" to element 20, past the limit of 15 rows, so finding it shows
    // that a filter does not stop at the limit.
    for (int i = 0; i < 20; ++i)
        b.make("sphere", ("s" + std::to_string(i)).c_str(), group);
    b.mesh("cube", group);
    Node painted = b.xform("painted", b.world);
    b.make("sphere", "dot", painted);
    painted[String("material")]->setNode(b.make("plastic", "shiny").get());
    Node wrapped = b.xform("wrapped", b.world);
    b.mesh("lonely", wrapped);

    struct Case {
        const char *filter;
        bool combine;
        QStringList rows;
    };
    // The filter ignores case and looks at a node's name and type and at those of its material.
    // Parents that do not match get no row, so their matches move up. When combined, "lonely" is
    // found through the row of "wrapped" that carries it.
    const Case cases[] = {
        {"MESH", false, {"cube", "lonely"}},
        {"MESH", true, {"cube", "wrapped"}},
        {"shiny", false, {"painted"}},
        {"plastic", true, {"painted"}},
        {"s19", false, {"s19"}},
        {"nothing", false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.filter);
        EXPECT_EQ(modelRows(b.scene, c.combine, QString::fromLatin1(c.filter)), c.rows);
    }
    // With a world that matches, matches sit under it whatever lies between.
    b.world.setDisplayName(String("mesh world"));
    // "group" and "wrapped" are still left out, but the world now has a row, so both matches are
    // indented under it.
    EXPECT_EQ(modelRows(b.scene, false, QStringLiteral("mesh")),
              (QStringList{b.world ? qs(b.world->name()) : QString(), "  cube", "  lonely"}));
}

TEST(HierarchyModel, RenameItemDataAndRowOperationsRefuseWhatTheyMust)
{
    SceneBuilder b;
    Node part = b.mesh("part", b.world);
    TreeModel model(b.scene, QString(), false, nullptr);
    model.loadNode(b.world, QModelIndex(), QStringLiteral("world"));
    const QModelIndex world = model.index(0, 0);
    const QModelIndex row = findRow(model, QStringLiteral("part"));

    // Three refusals: the world cannot be renamed, column 1 is not a name, and only the edit role
    // renames.
    EXPECT_FALSE(model.setData(world, QStringLiteral("Earth"), Qt::EditRole));
    EXPECT_FALSE(model.setData(row.sibling(row.row(), 1), QStringLiteral("x"), Qt::EditRole));
    EXPECT_FALSE(model.setData(row, QStringLiteral("x"), Qt::DisplayRole));
    // Set up after the refused calls, so the single change counted below belongs to the accepted
    // rename.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    EXPECT_TRUE(model.setData(row, QStringLiteral("Wheel"), Qt::EditRole));
    // Renaming changes the display name; the node's own name stays "part" and moves to the tool
    // tip.
    EXPECT_EQ(qs(part->displayName()), QStringLiteral("Wheel"));
    EXPECT_EQ(row.data(Qt::DisplayRole).toString(), QStringLiteral("Wheel"));
    EXPECT_EQ(row.data(Qt::ToolTipRole).toString(), QStringLiteral("Node name: part"));
    EXPECT_EQ(changed.count(), 1);

    TreeItem *item = model.itemOf(row);
    // Below the model's checks the item has its own: column 2 takes a tool tip but no edit, and
    // columns outside 0 to 3 are refused.
    EXPECT_FALSE(item->setData(2, Qt::EditRole, 1));
    EXPECT_TRUE(item->setData(2, Qt::ToolTipRole, 1));
    EXPECT_FALSE(item->setData(4, Qt::ToolTipRole, 1));
    EXPECT_FALSE(item->data(-1, Qt::DisplayRole).isValid());

    // The row has no children yet, so position 5 is out of range and there is nothing to remove,
    // while inserting zero rows counts as done.
    EXPECT_FALSE(model.insertRows(5, 1, row));
    EXPECT_TRUE(model.insertRows(0, 0, row));
    EXPECT_FALSE(model.removeRows(0, 1, row));
    EXPECT_TRUE(model.insertRows(0, 2, row));
    EXPECT_EQ(model.rowCount(row), 2);
    EXPECT_EQ(model.index(1, 0, row).parent(), row);
    // Takes the blank rows out again; they would otherwise turn up in the list of rows below.
    EXPECT_TRUE(model.removeRows(0, 2, row));

    QList<QModelIndex> rows;
    // An invalid index adds nothing. A valid one adds itself first and then the rows below it.
    model.childRowsInternal(rows, QModelIndex());
    EXPECT_TRUE(rows.isEmpty());
    model.childRowsInternal(rows, world);
    EXPECT_EQ(rows, (QList<QModelIndex>{world, row}));
}

TEST(HierarchyModel, AFileWithALoopOfChildrenGivesAFiniteTree)
{
    SceneBuilder b;
    // Each transform is the other's child, so a load that followed the elements blindly would
    // never end.
    b.scene.parse(String("# vantu scene\n"
                         "xform outer:\n  .children[*] = inner;\n"
                         "xform inner:\n  .children[*] = outer;\n"));
    Node outer = b.scene.findNode(String("outer"));
    ASSERT_TRUE(bool(outer));
    SceneBuilder::place(b.world, outer);
    const QStringList rows = modelRows(b.scene, false);
    ASSERT_GE(rows.size(), 3);
    // One repeated row after "inner" is allowed but not required; what matters is that the tree
    // ends there.
    EXPECT_LE(rows.size(), 4);
    EXPECT_EQ(rows.mid(0, 3), (QStringList{qs(b.world->name()), "  outer", "    inner"}));
}

// A file's chain of transforms, each the only child of the one before, deeper than a load
// taking a call per level could go on the usual 8 MiB stack.
TEST(HierarchyView, LoadsFindsAndDropsTheRowsOfAVeryDeepChain)
{
    constexpr int Depth = 50000;
    SceneBuilder b;
    std::string text = "# vantu scene\n";
    // Writes c0 to c49999, each holding the next one, with the last holding the sphere "ball".
    for (int i = 0; i < Depth; ++i)
        text += "xform c" + std::to_string(i) + ":\n  .children[*] = " +
                (i + 1 < Depth ? "c" + std::to_string(i + 1) : std::string("ball")) + ";\n";
    text += "sphere ball;\n";
    ASSERT_TRUE(b.scene.parse(String(text.c_str())));
    SceneBuilder::place(b.world, b.scene.findNode(String("c0")));
    {
        ViewFixture f(b.scene);
        int levels = 0;
        // Goes down by first children in a loop. rowsOf would call itself once per level here.
        QModelIndex row = f.tree.model->index(0, 0, QModelIndex());
        QModelIndex deepest;
        for (; row.isValid(); row = f.tree.model->index(0, 0, row), ++levels)
            deepest = row;
        // The 50000 transforms, the world above them and the ball below.
        EXPECT_EQ(levels, Depth + 2);
        EXPECT_EQ(deepest.data(Qt::UserRole).toString(), QStringLiteral("ball"));
        const QString path = f.tree.model->itemOf(deepest)->pathText();
        EXPECT_TRUE(path.startsWith(QStringLiteral("world/c0/c1/"))) << path.left(40).toStdString();
        EXPECT_TRUE(path.endsWith(QStringLiteral("/c%1/ball").arg(Depth - 1)));
        const Node ball = b.scene.findNode(String("ball"));
        // The lookup from node to rows must find this one row, and lose it again once the node is
        // removed.
        ASSERT_EQ(f.tree.indices(ball).size(), 1);
        EXPECT_TRUE(b.scene->removeNode(String("ball")));
        EXPECT_TRUE(f.tree.indices(ball).isEmpty());
    }
    // Under a filter every level is visited and the one match kept.
    TreeModel filtered(b.scene, QStringLiteral("c4999"), false, nullptr);
    filtered.loadNode(Node(b.scene->world(false)), QModelIndex(), QStringLiteral("world"));
    // A filter matches part of a name, so c49990 to c49999 pass as well; findRow asks for exactly
    // this one.
    EXPECT_TRUE(findRow(filtered, QStringLiteral("c4999")).isValid());
}

TEST(HierarchyView, PressesSelectNodesAndCycleVisibility)
{
    SceneBuilder b;
    Node group = b.xform("group", b.world);
    b.mesh("ball", group);
    b.mesh("cube", group);
    group[String("material")]->setNode(b.make("plastic", "gold").get());
    group[String("visibility")]->setString(String("hidden"));
    ViewFixture f(b.scene);
    QStringList selected;
    // Each signal is logged as its source followed by the names, so an empty name still shows as a
    // comma.
    QObject::connect(&f.tree, &WorldTree::nodesSelected, [&selected](StringVector names, String source) {
        QStringList texts;
        for (const String &n : names)
            texts << qs(n);
        selected << qs(source) + QStringLiteral(": ") + texts.join(',');
    });
    // Empties the log as it returns it, so each check sees just the signals since the one before.
    const auto reports = [&selected] {
        const QStringList lines = selected;
        selected.clear();
        return lines;
    };

    f.press(QStringLiteral("ball"), 0);
    // One press on a name gives two signals: the plain selection, and a list of four names of
    // which three are empty.
    EXPECT_EQ(reports(), (QStringList{"nodelist: ball", "worldtree: ball,,,"}));
    EXPECT_EQ(f.tree.currentIndex().data(Qt::UserRole).toString(), QStringLiteral("ball"));

    f.press(QStringLiteral("group"), 2);
    // The material cell selects the material but leaves the current row on "ball".
    EXPECT_EQ(reports(), QStringList{"nodelist: gold"});
    EXPECT_EQ(f.tree.currentIndex().data(Qt::UserRole).toString(), QStringLiteral("ball"));
    f.press(QStringLiteral("ball"), 2);
    // "ball" has no material, so its cell has nothing to select.
    EXPECT_EQ(reports(), QStringList());

    // The group starts out hidden, so three presses go once round the cycle and end where they
    // began.
    const QStringList cycle = {"inherit", "visible", "hidden"};
    for (const QString &expected : cycle) {
        f.press(QStringLiteral("group"), 3);
        EXPECT_EQ(qs(group[String("visibility")].asString(false, nullptr)), expected);
        const QModelIndex row = findRow(*f.tree.model, QStringLiteral("group"));
        // The tip is the value with a capital: "inherit" shows as "Inherit".
        EXPECT_EQ(row.sibling(row.row(), 3).data(Qt::ToolTipRole).toString(),
                  expected.left(1).toUpper() + expected.mid(1));
    }
    EXPECT_EQ(reports(), QStringList());
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }
    // Returning false lets the paint go on to the widget, so counting does not change what is
    // drawn.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
    int paints = 0;
};

// A command that assigns materials, visibilities and names to many transforms (and its undo)
// paints the tree once, at its end, and every row then shows what the scene holds.
TEST(HierarchyView, ACommandOnManyRowsPaintsOnceAtItsEnd)
{
    SceneBuilder b;
    // Has to come before the edits, as the test later undoes them as one step.
    b.scene->enableUndo();
    std::vector<Node> groups;
    for (int i = 0; i < 12; ++i)
        groups.push_back(b.xform(("g" + std::to_string(i)).c_str(), b.world));
    const Node gold = b.make("plastic", "gold");
    ViewFixture f(b.scene);
    f.tree.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.tree));
    // Lets the first paints after showing finish before the counter is installed.
    QCoreApplication::processEvents();
    // An item view paints its viewport, so that is the widget to watch.
    PaintCounter counter(f.tree.viewport());
    const auto cell = [&](const Node &node, int column, int role) {
        const QModelIndex row = findRow(*f.tree.model, qs(node->name()));
        return row.sibling(row.row(), column).data(role).toString();
    };

    int paintsInside = -1;
    {
        // The event scope is declared last and so closes first: the view is told of the changes
        // while the undo step is still open.
        const Scene::UndoScope step(b.scene, String("assign"), String("unassign"));
        const Scene::EventScope group(b.scene);
        for (Node &node : groups) {
            node[String("material")]->setNode(gold.get());
            node[String("visibility")]->setString(String("hidden"));
            node.setDisplayName(String("Shiny ") + node->name());
        }
        // Read before the scopes close; together with the count afterwards it shows that the one
        // paint came at the end.
        paintsInside = counter.paints;
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(paintsInside, 0);
    EXPECT_EQ(counter.paints, 1);
    for (const Node &node : groups) {
        SCOPED_TRACE(qs(node->name()).toStdString());
        EXPECT_EQ(cell(node, 2, Qt::UserRole), QStringLiteral("gold"));
        EXPECT_EQ(cell(node, 3, Qt::ToolTipRole), QStringLiteral("Hidden"));
        EXPECT_EQ(cell(node, 0, Qt::DisplayRole), QStringLiteral("Shiny ") + qs(node->name()));
    }

    counter.paints = 0;
    ASSERT_TRUE(b.scene->undo(1));
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.paints, 1);
    for (const Node &node : groups) {
        SCOPED_TRACE(qs(node->name()).toStdString());
        // After undo the material cell is empty, the visibility is back at its default and the
        // node name shows again in place of the display name.
        EXPECT_EQ(cell(node, 2, Qt::UserRole), QString());
        EXPECT_EQ(cell(node, 3, Qt::ToolTipRole), QStringLiteral("Inherit"));
        EXPECT_EQ(cell(node, 0, Qt::DisplayRole), qs(node->name()));
    }
}

TEST(HierarchyView, ShowMoreAddsTheRemainingChildrenInElementOrder)
{
    for (const bool combine : {false, true}) {
        SCOPED_TRACE(combine);
        SceneBuilder b;
        Node group = b.xform("group", b.world);
        for (int i = 0; i < 40; ++i)
            b.mesh(("m" + std::to_string(i)).c_str(), group);
        ViewFixture f(b.scene, combine);
        const QModelIndex row = findRow(*f.tree.model, QStringLiteral("group"));
        const int shown = combine ? 30 : 15;
        ASSERT_EQ(f.tree.model->rowCount(row), shown + 1);
        // The press replaces the placeholder by the missing rows: the list below has m0 to m39 and
        // no "show more" among or after them.
        f.press(QStringLiteral("show more"), 0);
        QStringList names;
        for (int r = 0; r < f.tree.model->rowCount(row); ++r)
            names << f.tree.model->index(r, 0, row).data(Qt::UserRole).toString();
        QStringList expected;
        for (int i = 0; i < 40; ++i)
            expected << QStringLiteral("m%1").arg(i);
        EXPECT_EQ(names, expected);
        // A row added later gets the same kind of path as those loaded at first.
        EXPECT_EQ(f.tree.model->itemOf(f.tree.model->index(39, 0, row))->pathText(),
                  QStringLiteral("world/group/m39"));
    }
}

TEST(HierarchyView, FollowsChangesOfTheScene)
{
    SceneBuilder b;
    Node group = b.xform("group", b.world);
    // One more than the limit, so elements 0 to 14 have rows and element 15 is behind "show more".
    for (int i = 0; i < 16; ++i)
        b.mesh(("m" + std::to_string(i)).c_str(), group);
    Node spare = b.mesh("spare", Node());
    ViewFixture f(b.scene);
    const QModelIndex row = findRow(*f.tree.model, QStringLiteral("group"));
    const auto childNames = [&] {
        QStringList names;
        for (int r = 0; r < f.tree.model->rowCount(row); ++r)
            names << f.tree.model->index(r, 0, row).data(Qt::UserRole).toString();
        return names;
    };
    Input children = group[String("children")];

    Input(children->input(uint64_t(3)))->setNode(spare.get());
    EXPECT_EQ(childNames()[3], QStringLiteral("spare"));
    // This element has no row, so the change must not add one or disturb the placeholder.
    Input(children->input(uint64_t(15)))->setNode(spare.get());
    EXPECT_EQ(childNames().size(), 16);
    EXPECT_EQ(childNames().last(), QStringLiteral("show more"));

    spare.setDisplayName(String("Spare part"));
    for (const QPersistentModelIndex &index : f.tree.indices(spare))
        EXPECT_EQ(index.data(Qt::DisplayRole).toString(), QStringLiteral("Spare part"));
    // Two elements refer to the spare node now, but only element 3 is shown, so there is one row.
    EXPECT_EQ(f.tree.indices(spare).size(), 1);

    group[String("material")]->setNode(b.make("plastic", "gold").get());
    EXPECT_EQ(row.sibling(row.row(), 2).data(Qt::UserRole).toString(), QStringLiteral("gold"));

    {
        // Inside the scope the view is not told yet and still shows the removed node; the row goes
        // when the scope closes. Without a scope, as for m1 below, it goes at once.
        const Scene::EventScope group(b.scene);
        EXPECT_TRUE(b.scene->removeNode(String("m0")));
        EXPECT_EQ(childNames()[0], QStringLiteral("m0"));
    }
    EXPECT_FALSE(findRow(*f.tree.model, QStringLiteral("m0")).isValid());
    EXPECT_TRUE(b.scene->removeNode(String("m1")));
    EXPECT_FALSE(findRow(*f.tree.model, QStringLiteral("m1")).isValid());
}

TEST(HierarchyView, DeleteUnparentsTheSelectedRowsInOneRebuild)
{
    SceneBuilder b;
    Node group = b.xform("group", b.world);
    b.mesh("ball", group);
    b.mesh("cube", group);
    ViewFixture f(b.scene);
    f.press(QStringLiteral("ball"), 0);
    QTest::keyClick(&f.tree, Qt::Key_Delete);
    // Delete clears the element but removes neither it nor the node: "ball" stays in the scene,
    // and "cube" stays at element 1 behind an empty row.
    EXPECT_FALSE(bool(SceneBuilder::element(group, 0)));
    EXPECT_TRUE(bool(b.scene.findNode(String("ball"))));
    EXPECT_EQ(f.rows(), (QStringList{qs(b.world->name()), "  group", "    (empty)", "    cube"}));

    // The world is no one's child, so Delete on its row must leave the scene as it was.
    f.press(qs(b.world->name()), 0);
    QTest::keyClick(&f.tree, Qt::Key_Delete);
    EXPECT_EQ(SceneBuilder::element(b.world, 0).get(), group.get());
}

TEST(HierarchyView, RightPressMenusEditTheRightElement)
{
    SceneBuilder b;
    Node group = b.xform("group", b.world);
    Node ball = b.mesh("ball", group);
    b.mesh("cube", group);
    Node single = b.xform("single", b.world);
    b.mesh("lonely", single);

    {
        ViewFixture f(b.scene);
        PopupAnswer answer(QStringLiteral("Clear"));
        f.press(qs(b.world->name()), 0, Qt::RightButton);
        // Gives the 5 ms timer time to run several times, so that a menu, if one came up, would be
        // noticed.
        QTest::qWait(50);
        EXPECT_FALSE(answer.shown);
    }
    {
        ViewFixture f(b.scene);
        PopupAnswer answer(QStringLiteral("Clear"));
        f.press(QStringLiteral("cube"), 0, Qt::RightButton);
        EXPECT_TRUE(answer.entries.contains(QStringLiteral("Clear")));
        // "cube" is element 1; element 0 must still be the ball.
        EXPECT_FALSE(bool(SceneBuilder::element(group, 1)));
        EXPECT_EQ(SceneBuilder::element(group, 0).get(), ball.get());
    }
    {
        ViewFixture f(b.scene, true);
        PopupAnswer answer(QStringLiteral("Clear"));
        // In column 1 the menu is about the mesh inside "single", not about the place of "single"
        // under the world.
        f.press(QStringLiteral("single"), 1, Qt::RightButton);
        EXPECT_TRUE(answer.shown);
        EXPECT_FALSE(bool(SceneBuilder::element(single, 0)));
        const QModelIndex row = findRow(*f.tree.model, QStringLiteral("single"));
        // The row stays combined after the clear, with an empty leaf in place of the mesh.
        EXPECT_TRUE(f.tree.model->itemOf(row)->combinedLeaf);
        EXPECT_EQ(row.sibling(row.row(), 1).data(Qt::StatusTipRole).toString(),
                  QStringLiteral("Select "));
    }
}

// Under a filter a row's parent row and position need not be its node's parent and element:
// the menu, Delete and the children patch must still act on the element the row came from.
TEST(HierarchyView, FilteredRowsActOnTheirOwnElement)
{
    // The filter "keep" passes the world by its display name, but not "group" or "skipA". So
    // "keepB" is row 0 under the world, while in the scene it is element 1 of "group".
    const auto build = [](SceneBuilder &b) {
        b.world.setDisplayName(String("keeper world"));
        Node group = b.xform("group", b.world);
        b.mesh("skipA", group);
        b.mesh("keepB", group);
        b.mesh("keepDirect", b.world);
        return group;
    };
    {
        SceneBuilder b;
        Node group = build(b);
        ViewFixture f(b.scene, false, QStringLiteral("keep"));
        ASSERT_EQ(f.rows(), (QStringList{qs(b.world->name()), "  keepB", "  keepDirect"}));
        PopupAnswer answer(QStringLiteral("Clear"));
        f.press(QStringLiteral("keepB"), 0, Qt::RightButton);
        EXPECT_TRUE(answer.shown);
        // Going by the row's position would have cleared the world's element 0, which is the
        // group.
        EXPECT_EQ(SceneBuilder::element(b.world, 0).get(), group.get());
        EXPECT_FALSE(bool(SceneBuilder::element(group, 1)));
    }
    {
        SceneBuilder b;
        Node group = build(b);
        ViewFixture f(b.scene, false, QStringLiteral("keep"));
        f.press(QStringLiteral("keepB"), 0);
        QTest::keyClick(&f.tree, Qt::Key_Delete);
        EXPECT_FALSE(bool(SceneBuilder::element(group, 1)));
        // Under the filter the cleared element gets no "(empty)" row either.
        EXPECT_EQ(f.rows(), (QStringList{qs(b.world->name()), "  keepDirect"}));
    }
    {
        SceneBuilder b;
        build(b);
        ViewFixture f(b.scene, false, QStringLiteral("keep"));
        Node plain = b.mesh("plain", Node());
        // Puts a node that does not match where the group was: "keepB" came through the group and
        // must go, and nothing takes its place.
        Input(b.world[String("children")]->input(uint64_t(0)))->setNode(plain.get());
        EXPECT_EQ(f.rows(), (QStringList{qs(b.world->name()), "  keepDirect"}));
    }
}

TEST(HierarchyDock, ToggleAndFilterRebuildTheViewAndTheToggleIsKept)
{
    // Removes any stored choice, so that the editor starts from its default.
    util::renderWindowSettings([](QSettings &s) { s.remove(QStringLiteral("combineWorldTreeLeaves")); });
    SceneBuilder b;
    Node single = b.xform("single", b.world);
    b.mesh("lonely", single);
    b.make("sphere", "dot", b.world);
    test::FakeAppCtx ctx;
    {
        TreeEditor editor(&ctx, nullptr);
        EXPECT_TRUE(editor.combineButton->isChecked());
        // Starts as true, so the check fails if the callback is not run. Just building the editor
        // must not store the default.
        bool stored = true;
        util::renderWindowSettings(
            [&](QSettings &s) { stored = s.contains(QStringLiteral("combineWorldTreeLeaves")); });
        EXPECT_FALSE(stored);
        EXPECT_EQ(editor.toolBar->objectName(), QStringLiteral("NodeEditorToolBar"));
        EXPECT_EQ(editor.filterEdit->placeholderText(), QStringLiteral("Filter"));

        editor.setScene(b.scene);
        const QString world = qs(b.world->name());
        EXPECT_EQ(rowsOf(*editor.tree->model), (QStringList{world, "  single", "  dot"}));
        // Besides rebuilding the tree, the click stores the choice that the second editor below
        // starts with.
        editor.combineButton->click();
        EXPECT_EQ(rowsOf(*editor.tree->model), (QStringList{world, "  single", "    lonely", "  dot"}));
        editor.filterEdit->setText(QStringLiteral("SPHERE"));
        // The world does not match, so the sphere becomes the top row, found by its type in any
        // case of letters.
        EXPECT_EQ(rowsOf(*editor.tree->model), QStringList{"dot"});
        editor.filterEdit->clear();
        // World, single, lonely and dot: clearing the filter brings the rows back with combining
        // still off.
        EXPECT_EQ(rowsOf(*editor.tree->model).size(), 4);

        QStringList forwarded;
        QObject::connect(&editor, &TreeEditor::nodesSelected,
                         [&forwarded](StringVector, String source) { forwarded << qs(source); });
        // Emitted by hand, since only the passing on by the dock is tested here.
        Q_EMIT editor.tree->nodesSelected(StringVector(), String("nodelist"));
        EXPECT_EQ(forwarded, QStringList{"nodelist"});
    }
    {
        TreeEditor next(&ctx, nullptr);
        EXPECT_FALSE(next.combineButton->isChecked());
        EXPECT_FALSE(next.tree->combineLeaves);
    }
    // Leaves no stored choice behind for other tests.
    util::renderWindowSettings([](QSettings &s) { s.remove(QStringLiteral("combineWorldTreeLeaves")); });
}

TEST(HierarchyDock, OnScreen)
{
    if (!test::onRealScreen())
        GTEST_SKIP() << "needs an X server";
    util::renderWindowSettings([](QSettings &s) { s.remove(QStringLiteral("combineWorldTreeLeaves")); });
    const test::DarkStyleScope dark;
    SceneBuilder b;
    Node group = b.xform("group", b.world);
    group[String("material")]->setNode(b.make("plastic", "gold").get());
    // Spheres and meshes take turns. Twenty are below the limit of 30 for combined leaves, so no
    // "show more" row appears.
    for (int i = 0; i < 20; ++i)
        b.make(i % 2 ? "mesh" : "sphere", ("part" + std::to_string(i)).c_str(), group);
    Node single = b.xform("single", b.world);
    b.mesh("lonely", single);
    single[String("visibility")]->setString(String("hidden"));
    test::FakeAppCtx ctx;
    TreeEditor editor(&ctx, nullptr);
    editor.setScene(b.scene);
    editor.resize(320, 600);
    // Combined leaves (the default): "single" shows its mesh beside it, not below.
    EXPECT_EQ(editor.tree->model->rowCount(findRow(*editor.tree->model, QStringLiteral("single"))), 0);
    const QImage image = test::showAndGrab(editor, QStringLiteral("hierarchy"));
    EXPECT_FALSE(image.isNull());
}

} // namespace
} // namespace qx::gui
