/*
 * Tests the NodeList widget on a live Scene, checking which nodes it lists, in what order, and
 * what its keys, edits and context menu do to the scene. The fixture builds a scene with its core
 * nodes and undo switched on; makeList then puts a list on that scene and stores its nodesSelected
 * signals in reports, while selections requested through the context land in ctx.selected. A test
 * edits the scene or the widget and compares rows, reports and undo steps. To imitate a filter
 * keystroke, tests call setFilter and then setScene with the list's own scene. Tests that count
 * reports or undo steps clear them first, since setup and selection can leave entries of their
 * own.
 */
#include "vantu_gui/panels/nodelist.h"

#include "foundation/path.h"
#include "menutext.h"
#include "modalanswer.h"
#include "qtprint.h"
#include "fakeappctx.h"
#include "sdktext.h"
#include "support/logcapture.h"
#include "vantu_sdk/input.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/iscene.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace qx::gui {
namespace {

using test::names;
using test::qs;
using vantu_sdk::Node;
using vantu_sdk::Scene;

// A context that records the nodes it is asked to select.
class RecordingCtx : public test::FakeAppCtx {
public:
    using FakeAppCtx::FakeAppCtx;
    // Does not call the base class, so a request leaves nothing but its record. Requests are kept
    // in call order and compared as a whole list, so a repeated request would also fail a test.
    void selectNode(String name) override { selected << qs(name); }
    QStringList selected;
};

// One nodesSelected signal, turned into Qt strings so that it can be compared and printed. Empty
// names are a real report: they say that the selection was cleared.
struct Report {
    QStringList names;
    QString source;
};

class NodeListTest : public testing::Test {
protected:
    NodeListTest() : ctx(scene)
    {
        // The definitions are loaded before any node is created, because nodes are created by type
        // name.
        EXPECT_TRUE(scene.loadDefs(String("")));
        // Undo is on from here, so the creation of core and test nodes may leave steps on the undo
        // list. A test that expects an exact count has to call clearUndo first.
        scene->enableUndo();
        // The core nodes: state, global, world, settings.
        EXPECT_TRUE(scene->settings(true));
        EXPECT_TRUE(scene->world(true));
    }

    // A list of those types on the scene, shown, with its reports recorded.
    NodeList &makeList(StringVector types)
    {
        // A second call replaces the list and destroys the previous one, so item pointers taken
        // from the earlier list must not be used afterwards.
        list = std::make_unique<NodeList>(&ctx, std::move(types), nullptr);
        // The height leaves room below the rows of a small scene, which rightClick needs to find
        // empty space near the bottom edge.
        list->resize(300, 2000);
        // Connected before setScene, so a report sent during the first fill would be recorded as
        // well. The connection ends with the list, which is the sender.
        QObject::connect(list.get(), &NodeList::nodesSelected,
                         [this](StringVector nodeNames, String source) {
                             Report report;
                             for (const String &name : nodeNames)
                                 report.names << qs(name);
                             report.source = qs(source);
                             reports.push_back(report);
                         });
        list->setScene(scene);
        return *list;
    }

    // With an empty name the scene picks the node name, so callers read it back through name().
    // The check is an EXPECT because an ASSERT cannot be used in a function that returns a value.
    Node make(const char *type, const char *displayName, const char *name = "")
    {
        Node node = scene.createNode(String(type), String(name), String(displayName));
        EXPECT_TRUE(node) << type;
        return node;
    }

    // Row texts from top to bottom, so a comparison covers the order as well as the content.
    QStringList shown() const
    {
        QStringList texts;
        for (int row = 0; row < list->count(); ++row)
            texts << list->item(row)->text();
        return texts;
    }

    // The node names stored under Qt::UserRole. They differ from the visible text whenever a node
    // has a display name of its own.
    QStringList shownNames() const
    {
        QStringList texts;
        for (int row = 0; row < list->count(); ++row)
            texts << list->item(row)->data(Qt::UserRole).toString();
        return texts;
    }

    // Reads the label from the loaded definitions, so that menu expectations follow those instead
    // of repeating their wording.
    QString labelOf(const char *type) const
    {
        return qs(scene.findDef(String(type)).label(String("auto")));
    }

    // Right-clicks the item of that node name (empty space for an empty name) and answers the
    // menu with choose; the menu's lines, or nothing when no menu opened.
    QStringList rightClick(const QString &name, const std::function<void(QMenu &)> &choose = {})
    {
        // The window has to be on screen first, so that the rows have a layout and the position
        // sent with the event is a real one.
        list->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(list.get()));
        // The default is a point just above the bottom edge, used for empty space. The check in
        // the else branch below fails if a row reaches that far down.
        QPoint pos(5, list->viewport()->height() - 2);
        if (!name.isEmpty()) {
            QListWidgetItem *item = list->findItem(String(name.toUtf8().constData()));
            EXPECT_TRUE(item) << name.toStdString();
            if (!item)
                return {};
            // Scroll first, then ask for the rectangle: visualItemRect answers in viewport
            // coordinates, which change with the scroll position.
            list->scrollToItem(item);
            pos = list->visualItemRect(item).center();
        } else {
            EXPECT_FALSE(list->itemAt(pos));
        }
        QStringList lines;
        // Set up before the event is sent, since a modal menu keeps sendEvent from returning until
        // it is closed.
        test::ModalAnswer<QMenu> answer(
            [&](QMenu &menu) {
                // Read before choose runs, so the lines describe the menu as it was offered.
                lines = test::describe(menu);
                if (choose)
                    choose(menu);
                // Closing here ends the menu even when choose was empty or triggered an action,
                // because triggering a QAction from code does not close its menu.
                menu.close();
            },
            &QApplication::activePopupWidget);
        QContextMenuEvent event(QContextMenuEvent::Mouse, pos, list->viewport()->mapToGlobal(pos));
        QApplication::sendEvent(list->viewport(), &event);
        // Ties the two results together: a menu that opened without any lines fails here instead
        // of passing for no menu.
        EXPECT_EQ(answer.answered(), !lines.isEmpty());
        return lines;
    }

    // Triggers the first entry whose text matches exactly. Only the menu's direct entries are
    // searched, not those inside submenus, and a missing entry is recorded as a failure so that a
    // test cannot pass by doing nothing.
    static void trigger(QMenu &menu, const QString &text)
    {
        for (QAction *action : menu.actions())
            if (action->text() == text) {
                action->trigger();
                return;
            }
        ADD_FAILURE() << "no entry " << text.toStdString();
    }

    // The declaration order matters: ctx is built from scene, and list is given a pointer to ctx.
    // Members are destroyed in reverse, so the list goes before the context and the scene it works
    // on.
    Scene scene;
    RecordingCtx ctx;
    std::unique_ptr<NodeList> list;
    std::vector<Report> reports;
};

// Three keys decide the order: category, then matching definition, then display name. Each case
// creates its nodes in a jumbled order, so rows left in creation order would not pass.
TEST_F(NodeListTest, OrdersByCategoryThenFirstMatchingDefinitionThenDisplayNameIgnoringCase)
{
    struct Case {
        const char *what;
        StringVector types;
        std::vector<std::pair<const char *, const char *>> nodes; // type, display name
        QStringList expected;
    };
    // "rotating spher" is exactly fourteen bytes long, so the second case can only be sorted by
    // looking past that point: the bare prefix comes first, "e" goes before "f", and after "sphere
    // " the digit goes before "a" and "B". In the digit case x5_2 precedes X5_10 because 2 is less
    // than 10. In the last case "zz box" leads although its name sorts last, since the definition
    // is compared before the name. The accented literals are split because the "c" of "clair" is a
    // hex digit and would be read as part of the escape.
    const Case cases[] = {
        {"case-blind, a prefix before the longer names, non-ASCII last",
         names({"sphere"}),
         {{"sphere", "zeta"},
          {"sphere", "cube"},
          {"sphere", "Apple"},
          {"sphere", "box"},
          {"sphere", "Box2"},
          {"sphere", "box1"},
          {"sphere", "\xc3\xa9"
                     "clair"}},
         {"Apple", "box", "box1", "Box2", "cube", "zeta",
          QString::fromUtf8("\xc3\xa9"
                            "clair")}},
        {"names alike in their first fourteen bytes",
         names({"sphere"}),
         {{"sphere", "rotating spherf"},
          {"sphere", "rotating sphere B"},
          {"sphere", "rotating spher"},
          {"sphere", "Rotating Sphere a"},
          {"sphere", "rotating sphere"},
          {"sphere", "rotating sphere 10"}},
         {"rotating spher", "rotating sphere", "rotating sphere 10", "Rotating Sphere a",
          "rotating sphere B", "rotating spherf"}},
        // The way the fault was met: imported parts and groups numbered without padding.
        {"digit runs by their value",
         names({"sphere"}),
         {{"sphere", "x5_14"},
          {"sphere", "x5_19"},
          {"sphere", "x5_1"},
          {"sphere", "X5_10"},
          {"sphere", "x5_2"},
          {"sphere", "grp999"},
          {"sphere", "grp99"},
          {"sphere", "grp9"},
          {"sphere", "grp998"}},
         {"grp9", "grp99", "grp998", "grp999", "x5_1", "x5_2", "X5_10", "x5_14", "x5_19"}},
        {"categories in their order, not alphabetical",
         names({"fileTexture", "conductor", "sphere", "thinLens", "skyDome"}),
         {{"fileTexture", "a texture"},
          {"conductor", "b material"},
          {"sphere", "c geometry"},
          {"thinLens", "d camera"},
          {"skyDome", "e environment"}},
         {"e environment", "d camera", "c geometry", "b material", "a texture"}},
        {"within a category, by the first definition the type is or derives from",
         names({"box", "disk", "sphere", "plane"}),
         {{"sphere", "aa sphere"}, {"box", "zz box"}, {"plane", "bb plane"}, {"disk", "yy disk"}},
         {"zz box", "yy disk", "aa sphere", "bb plane"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto &[type, displayName] : c.nodes)
            make(type, displayName);
        makeList(c.types);
        EXPECT_EQ(shown(), c.expected);
        // Clears the scene for the next case, which would otherwise list these nodes too. The
        // argument is a type, so a type that occurs several times in the case is simply asked for
        // again.
        for (const auto &node : c.nodes)
            scene->removeNodes(String(node.first));
    }
}

TEST_F(NodeListTest, FilterMatchesTypeNameDisplayNameOrBaseTypeIgnoringCase)
{
    // Each node matches "SPH" by a different route or not at all: Ball by its type, the box Sphinx
    // by its display name, and the mesh Teapot by its node name mySphere.
    make("sphere", "Ball");
    make("box", "Sphinx");
    make("mesh", "Teapot", "mySphere");
    make("conductor", "Gold");
    make("box", "Crate");
    make("box", "Caf\xc3\xa9");
    make("box", "Aaab");
    NodeList &nodes = makeList(names({"sphere", "box", "mesh", "conductor"}));
    struct Case {
        const char *filter;
        QStringList expected;
    };
    const QString cafe = QString::fromUtf8("Caf\xc3\xa9");
    // "AAB" in "Aaab" begins at the second letter. A search that matches two letters, fails on the
    // third and resumes there without stepping back would miss it. The two accented letters are
    // the byte pairs c3 a9 and c3 89, which are not folded together, so the capital one finds
    // nothing. "GEOMetry" reaches everything but Gold through the base type.
    const Case cases[] = {
        // box is a definition of its own; sphere and mesh fall to their common base.
        {"", {"Aaab", cafe, "Crate", "Sphinx", "Ball", "Teapot", "Gold"}},
        {"SPH", {"Sphinx", "Ball", "Teapot"}},
        {"GEOMetry", {"Aaab", cafe, "Crate", "Sphinx", "Ball", "Teapot"}},
        // A partial match that overlaps the real one.
        {"AAB", {"Aaab"}},
        // Only ASCII letters fold: the accented letter matches itself alone.
        {"AF\xc3\xa9", {cafe}},
        {"caf\xc3\x89", {}},
        {"gold", {"Gold"}},
        {"CONDuct", {"Gold"}},
        {"zzz", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.filter);
        // The filter is set before setScene, so that the refill works with the new text.
        nodes.setFilter(String(c.filter));
        nodes.setScene(nodes.scene());
        EXPECT_EQ(shown(), c.expected);
    }
}

// Compares a long-lived list, which has already read the scene, with a new list that has nothing
// to remember. Any stale or wrongly merged row shows up as a difference between the two.
TEST_F(NodeListTest, AKeystrokeAfterAnEditListsTheEditedScene)
{
    make("sphere", "Ball");
    const Node crate = make("box", "Crate");
    Node teapot = make("mesh", "Teapot");
    Node gold = make("conductor", "Gold");
    const Node third = make("sphere", "Ball three");
    const Node crate2 = make("box", "Ball crate");
    const StringVector types = names({"sphere", "box", "mesh", "conductor"});
    // The list gets a dup because types is needed again for each fresh list below.
    NodeList &nodes = makeList(types.dup());
    // Texts and node names, row by row, of a list that read the scene just now.
    auto rows = [](const NodeList &from) {
        QStringList texts;
        for (int row = 0; row < from.count(); ++row)
            texts << from.item(row)->text() + QLatin1Char('|') +
                         from.item(row)->data(Qt::UserRole).toString();
        return texts;
    };
    // A null shownAfter means that the edit has no row to look for; the rows that must be missing
    // are checked after the loop.
    struct Case {
        const char *edit;
        std::function<void()> apply;
        const char *shownAfter;
    };
    // The cases run in this order on one scene and build on each other. "removal undone" takes
    // back the step of "removed together", which returns "Ball three" and "Ball crate", and the
    // last case needs "Ball three" to be there again. Moving or inserting a case can change what
    // undo(1) reverts.
    const Case cases[] = {
        {"display name", [&] { teapot.setDisplayName(String("Tea ball")); }, "Tea ball"},
        {"added", [&] { make("sphere", "Ball two"); }, "Ball two"},
        {"removed", [&] { scene.removeNode(crate->name()); }, nullptr},
        {"converted", [&] { gold.convertTo(String("pbr")); }, nullptr},
        {"grouped",
         [&] {
             scene->pushEventGroup();
             make("box", "Ball box");
             scene->popEventGroup();
         },
         "Ball box"},
        // Commands on many nodes: the list merges what they added and removed into what it
        // read before.
        {"removed together",
         [&] { scene.removeNodes(names({third->name().buf(), crate2->name().buf()})); }, nullptr},
        {"removal undone", [&] { scene->undo(1); }, "Ball three"},
        {"added and removed in one group",
         [&] {
             scene->pushEventGroup();
             const Node gone = make("sphere", "Ball gone");
             scene.removeNode(gone->name());
             scene->popEventGroup();
         },
         nullptr},
        {"removed and restored in one group",
         [&] {
             scene->pushEventGroup();
             scene.removeNode(third->name());
             scene.restoreNode(third->name());
             scene->popEventGroup();
         },
         "Ball three"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.edit);
        // An unfiltered refill before the edit makes the list read the whole scene. The refill
        // after the edit then has to bring that earlier reading up to date.
        nodes.setFilter(String(""));
        nodes.setScene(nodes.scene());
        c.apply();
        nodes.setFilter(String("a"));
        nodes.setScene(nodes.scene());
        NodeList fresh(&ctx, types.dup(), nullptr);
        fresh.setFilter(String("a"));
        fresh.setScene(scene);
        EXPECT_EQ(rows(nodes), rows(fresh));
        if (c.shownAfter) {
            EXPECT_TRUE(shown().contains(QString::fromUtf8(c.shownAfter)));
        }
    }
    // The filter "a" would let "Crate" and "Ball gone" through, so their absence comes from the
    // removal. Gold dropped out when it became a pbr, a type this list was not asked for.
    EXPECT_FALSE(shown().contains(QStringLiteral("Crate")));
    EXPECT_FALSE(shown().contains(QStringLiteral("Gold")));
    EXPECT_FALSE(shown().contains(QStringLiteral("Ball gone")));
    // This node was removed and brought back twice, so a merge that added it without dropping the
    // old entry would show it two times.
    EXPECT_EQ(shown().count(QStringLiteral("Ball three")), 1);
}

TEST_F(NodeListTest, TheFilterFindsTheRightNodesAfterMostOfThemAreRemovedAndRestored)
{
    // Kiwi is created before the thirty boxes and Lime after them, so the two survivors lie on
    // both sides of the block that is removed.
    make("sphere", "Kiwi");
    StringVector many;
    for (int i = 0; i < 30; ++i)
        many.push_back(make("box", String::format("Ballast %02d", i).buf())->name());
    make("sphere", "Lime", "citrus");
    NodeList &nodes = makeList(names({"sphere", "box"}));
    struct Case {
        const char *filter;
        QStringList expected;
    };
    // Runs the same filters at each stage, with the ballast names expected at that moment. Kiwi
    // and Lime must be found whether the boxes are there or not.
    const auto check = [&](const char *when, const QStringList &ballast) {
        // "ballast 2" matches "Ballast 20" to "Ballast 29", ten rows, but not "Ballast 02", where
        // a zero follows the space. "CITR" finds Lime by its node name. With no filter the boxes
        // come before the two spheres, whatever their names.
        const Case cases[] = {
            {"KIWI", {"Kiwi"}},
            {"lime", {"Lime"}},
            {"CITR", {"Lime"}},
            {"ballast 2", ballast.filter(QStringLiteral("Ballast 2"))},
            {"", ballast + QStringList{"Kiwi", "Lime"}},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(when) + ", filter " + c.filter);
            nodes.setFilter(String(c.filter));
            nodes.setScene(nodes.scene());
            EXPECT_EQ(shown(), c.expected);
        }
    };
    QStringList ballast;
    for (int i = 0; i < 30; ++i)
        ballast << QStringLiteral("Ballast %1").arg(i, 2, 10, QLatin1Char('0'));
    check("all there", ballast);
    // One call removes all thirty boxes, and the single undo step below must bring them all back.
    scene.removeNodes(many);
    check("most removed", {});
    ASSERT_TRUE(scene->undo(1));
    check("removal undone", ballast);
}

TEST_F(NodeListTest, EveryNodeButTheStateAndGlobalNodesAndEachItemCarriesItsNode)
{
    if (fs::Path::isFile(String("vantu_gui.cpp")))
        GTEST_SKIP() << "the working folder shows state and global nodes";
    const Node gold = make("conductor", "Gold");
    const Node plain = make("sphere", "");
    makeList(names({"node"}));
    const StringVector all = scene->nodeNames(String());
    QStringList expected;
    for (const String &name : all) {
        const Node node = scene.findNode(name);
        if (!node.isTypeOf(String("state")) && !node.isTypeOf(String("global")))
            expected << qs(name);
    }
    // Makes sure that the scene really holds nodes to leave out; without any, the comparison below
    // would prove nothing about the exclusion.
    ASSERT_LT(expected.size(), int(all.count()));
    QStringList listed = shownNames();
    // Both sides are sorted because this test is about which nodes are listed, not about their
    // order.
    listed.sort();
    expected.sort();
    EXPECT_EQ(listed, expected);

    QListWidgetItem *item = list->findItem(gold->name());
    ASSERT_TRUE(item);
    EXPECT_EQ(item->text(), QStringLiteral("Gold"));
    EXPECT_EQ(item->toolTip(), QStringLiteral("Node name: ") + qs(gold->name()));
    EXPECT_TRUE(item->flags() & Qt::ItemIsEditable);
    EXPECT_FALSE(item->icon().isNull());
    item = list->findItem(plain->name());
    ASSERT_TRUE(item);
    // Without a display name the row shows the node name, and the tooltip stays empty because it
    // would only repeat it.
    EXPECT_EQ(item->text(), qs(plain->name()));
    EXPECT_EQ(item->toolTip(), QString());
    // findItem goes by node name, so a display name finds nothing.
    EXPECT_FALSE(list->findItem(String("Gold")));

    // A copy of a row keeps what the row shows once the list and what it kept are gone.
    const std::unique_ptr<QListWidgetItem> copy(list->findItem(gold->name())->clone());
    // Destroys the list with its own items. The clone was never inserted into a list, so it still
    // belongs to copy.
    list.reset();
    EXPECT_EQ(copy->text(), QStringLiteral("Gold"));
    EXPECT_EQ(copy->data(Qt::UserRole).toString(), qs(gold->name()));
    EXPECT_EQ(copy->toolTip(), QStringLiteral("Node name: ") + qs(gold->name()));
    EXPECT_FALSE(copy->icon().isNull());
}

// The rows of a refill go into a quiet model: the view must still lay out, paint and select
// every one of them, after the first fill and after a keystroke's refill.
TEST_F(NodeListTest, TheViewLaysOutAndSelectsEveryRowOfARefill)
{
    // Forty rows do not fit in the 120 pixels set below, so the last one can be reached only by
    // scrolling.
    for (int i = 0; i < 40; ++i)
        make("sphere", "");
    NodeList &spheres = makeList(names({"sphere"}));
    spheres.resize(200, 120);
    spheres.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&spheres));
    // Both filters keep all forty nodes, the second one through their type, so the same checks
    // apply to each pass.
    for (const char *filter : {"", "sphere"}) {
        SCOPED_TRACE(filter);
        spheres.setFilter(String(filter));
        spheres.setScene(spheres.scene());
        ASSERT_EQ(spheres.count(), 40);
        QListWidgetItem *last = spheres.item(39);
        spheres.scrollToItem(last);
        // Lets pending layout and scroll work run before the row's rectangle is read.
        QApplication::processEvents();
        const QRect rect = spheres.visualItemRect(last);
        EXPECT_TRUE(spheres.viewport()->rect().contains(rect.center()));
        EXPECT_EQ(spheres.itemAt(rect.center()), last);
        EXPECT_GT(spheres.verticalScrollBar()->maximum(), 0);
        // The model answers with the row's own text.
        EXPECT_FALSE(last->text().isEmpty());
        EXPECT_EQ(spheres.model()->data(spheres.model()->index(39, 0)).toString(), last->text());

        reports.clear();
        spheres.setFocus();
        QTest::keyClick(&spheres, Qt::Key_A, Qt::ControlModifier);
        ASSERT_FALSE(reports.empty());
        // Selecting everything may send more than one report, so only the last one is expected to
        // name all forty nodes.
        EXPECT_EQ(reports.back().names.size(), 40);
    }
}

TEST_F(NodeListTest, HidingUnreferencedListsWhatTheStateReachesAndFollowsNewReferences)
{
    const Node sky = make("skyDome", "Sky");
    NodeList &environments = makeList(names({"environment"}));
    EXPECT_TRUE(shown().contains(QStringLiteral("Sky")));
    environments.setHideUnreferenced(true);
    environments.setScene(environments.scene());
    EXPECT_FALSE(shown().contains(QStringLiteral("Sky")));

    // An ordinary input change refills the hiding list.
    scene->settings(true)->input(String("environment"))->setNode(sky.get());
    // There is no setScene call after the new reference: the list has to notice the change and
    // bring Sky back by itself.
    EXPECT_TRUE(shown().contains(QStringLiteral("Sky")));
}

TEST_F(NodeListTest, RenamingAnItemSetsTheDisplayNameAsOneUndoStep)
{
    const Node gold = make("conductor", "Gold");
    makeList(names({"material"}));
    const QString nodeName = qs(gold->name());
    struct Case {
        const char *typed;
        const char *stored;
        QString shown;
        QString toolTip;
        bool step;
    };
    // The stored name keeps its spaces while the row shows it trimmed. An empty name falls back to
    // the node name and drops the tooltip. Typing the name the node already has must not create an
    // undo step.
    const Case cases[] = {
        {"Gold", "Gold", "Gold", "Node name: " + nodeName, false},
        {"Shiny", "Shiny", "Shiny", "Node name: " + nodeName, true},
        {"  padded ", "  padded ", "padded", "Node name: " + nodeName, true},
        {"", "", nodeName, "", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        scene->clearUndo();
        // Setting the text on the item stands in for an edit typed into the row.
        list->findItem(gold->name())->setText(QString::fromUtf8(c.typed));
        EXPECT_STREQ(gold.input(String("name")).asString(false, nullptr).buf(), c.stored);
        QListWidgetItem *item = list->findItem(gold->name());
        ASSERT_TRUE(item);
        EXPECT_EQ(item->text(), c.shown);
        EXPECT_EQ(item->toolTip(), c.toolTip);
        EXPECT_EQ(scene->undoList().count(), c.step ? 1u : 0u);
    }
    // The undo list was cleared at the start of each case, so this reverts only the last one: the
    // name goes from empty back to "  padded ", shown without its spaces.
    ASSERT_TRUE(scene->undo(1));
    EXPECT_EQ(list->findItem(gold->name())->text(), QStringLiteral("padded"));
}

TEST_F(NodeListTest, APathNodesItemFollowsItsFileAndOtherInputsLeaveTheListAlone)
{
    Node path = make("inputPath", "");
    const Node gold = make("conductor", "Gold");
    makeList(names({"path", "material"}));
    // Kept as a mark of identity. A refill would create new items, so finding the same pointer at
    // the end shows that none took place.
    QListWidgetItem *goldItem = list->findItem(gold->name());
    ASSERT_TRUE(goldItem);

    // One input at a time, outside any event group: the item is refreshed, not the list.
    path.input(String("dir")).setString(String("/scenes/maps"));
    path.input(String("file")).setString(String("bricks"));
    QListWidgetItem *item = list->findItem(path->name());
    ASSERT_TRUE(item);
    // The node was made without a display name, so its row began with the node name; once the file
    // is set, the text has to be something else.
    EXPECT_NE(item->text(), qs(path->name()));
    EXPECT_EQ(item->text(), qs(path->displayName()));
    EXPECT_EQ(item->toolTip(), QStringLiteral("Node name: ") + qs(path->name()));
    // Without the hide flag an ordinary input change does not refill: the items stay.
    EXPECT_EQ(list->findItem(gold->name()), goldItem);
}

TEST_F(NodeListTest, DeleteRemovesTheSelectedRemovableNodesAsOneUndoStepWithoutReporting)
{
    const Node a = make("sphere", "A");
    const Node b = make("box", "B");
    // The type "node" brings the world node into the list, which allows a selection that mixes
    // removable nodes with one that has to stay.
    NodeList &nodes = makeList(names({"node"}));
    const String world = scene->world(false)->name();
    for (const String &name : {a->name(), b->name(), world})
        nodes.findItem(name)->setSelected(true);
    scene->clearUndo();
    // Cleared after the selection is made, so the list of reports can only fill up from the
    // deletion.
    reports.clear();

    QTest::keyClick(&nodes, Qt::Key_Delete);
    EXPECT_TRUE(reports.empty());
    EXPECT_FALSE(scene.findNode(a->name()));
    EXPECT_FALSE(nodes.findItem(a->name()));
    EXPECT_FALSE(nodes.findItem(b->name()));
    EXPECT_TRUE(nodes.findItem(world));
    ASSERT_EQ(scene->undoList().count(), 1u);
    // Three nodes were selected but the step counts two: the world node is left out of the label
    // as well as the removal.
    EXPECT_STREQ(scene->undoList()[0].buf(), "Restore 2 nodes");

    ASSERT_TRUE(scene->undo(1));
    EXPECT_TRUE(nodes.findItem(a->name()));
    EXPECT_TRUE(nodes.findItem(b->name()));

    // Nothing selected: nothing removed, the key still taken.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    scene->clearUndo();
    // The event goes straight to the filter because its return value is what counts: true means
    // that the key is consumed.
    EXPECT_TRUE(nodes.eventFilter(&nodes, &press));
    EXPECT_EQ(scene->undoList().count(), 0u);
}

TEST_F(NodeListTest, PicksAreReportedAndARefillReportsTheSelectionItClears)
{
    const Node a = make("sphere", "A");
    const Node b = make("sphere", "B");
    NodeList &nodes = makeList(names({"sphere"}));
    nodes.findItem(a->name())->setSelected(true);
    nodes.findItem(b->name())->setSelected(true);
    ASSERT_FALSE(reports.empty());
    // Each setSelected call may send its own report, so only the last one is compared.
    EXPECT_EQ(reports.back().names, QStringList({qs(a->name()), qs(b->name())}));
    EXPECT_EQ(reports.back().source, QStringLiteral("nodelist"));

    reports.clear();
    make("sphere", "C");
    // Adding a node refills the list without a setScene call and drops the selection. Listeners
    // must hear of that exactly once, with no names.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].names, QStringList());
    EXPECT_EQ(reports[0].source, QStringLiteral("nodelist"));
    EXPECT_EQ(shown(), QStringList({"A", "B", "C"}));
}

TEST_F(NodeListTest, ContextMenuOffersDeleteConversionOrCreationByWhatIsUnderTheCursor)
{
    struct Case {
        const char *what;
        StringVector listTypes;
        const char *nodeType; // null: empty space
        QStringList start;    // the menu's first lines; empty: no menu
        QStringList present;
        QStringList absent;
    };
    const QString pbr = labelOf("pbr");
    const QString uber = labelOf("uber");
    // The start lines must match in order, while present and absent are looked up anywhere in the
    // menu. A node's own type is never offered as a conversion: a conductor gets pbr and uber, an
    // uber material just pbr from that pair.
    const Case cases[] = {
        {"empty space of the Nodes list", names({"node"}), nullptr, {}, {}, {}},
        {"empty space of a list of every type", StringVector(), nullptr, {}, {}, {}},
        {"empty space of the Materials list",
         names({"material"}),
         nullptr,
         {"[Create]", pbr, uber},
         {"[Core Materials]", labelOf("conductor")},
         {"[PBR Materials]"}},
        {"a conductor",
         names({"material"}),
         "conductor",
         {"Delete", "[Convert to]", pbr, uber},
         {labelOf("dielectric")},
         {"[PBR Materials]", labelOf("conductor"), "[Create]"}},
        // The single smart entry left has no title above it, and must stay.
        {"an uber material",
         names({"material"}),
         "uber",
         {"Delete", "[Convert to]", pbr},
         {},
         {uber}},
        {"a pbr material", names({"material"}), "pbr", {"Delete", "[Convert to]", uber}, {}, {pbr}},
        {"a camera", names({"camera"}), "camera", {"Delete"}, {}, {"[Convert to]"}},
        {"a sensor", names({"sensor"}), "sensor", {"Delete"}, {}, {"[Convert to]"}},
        {"a thin lens",
         names({"lens"}),
         "thinLens",
         {"Delete", "[Convert to]", labelOf("thickLens")},
         {},
         {}},
        {"a light, also geometry",
         names({"light"}),
         "pointLight",
         {"Delete", "[Convert to]"},
         {labelOf("spotLight"), labelOf("sphere")},
         {labelOf("pointLight")}},
        {"a number node, of no listed kind",
         names({"number"}),
         "number",
         {"Delete", "[Convert to]"},
         {"Material>", "Geometry>"},
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A null node stands for empty space: its name is passed on as an empty string, which
        // makes rightClick aim below the rows. Nodes of earlier cases stay in the scene under the
        // same display name, so the row is looked up by node name.
        const Node node = c.nodeType ? make(c.nodeType, "subject") : Node();
        makeList(c.listTypes);
        const QStringList lines = rightClick(node ? qs(node->name()) : QString());
        if (c.start.isEmpty()) {
            EXPECT_TRUE(lines.isEmpty()) << lines.join(" | ").toStdString();
            continue;
        }
        // Both branches make the same comparison; the second adds the full menu to the message, as
        // it has lines beyond those compared.
        if (lines.size() == c.start.size())
            EXPECT_EQ(lines, c.start);
        else
            EXPECT_EQ(lines.mid(0, c.start.size()), c.start) << lines.join(" | ").toStdString();
        for (const QString &line : c.present)
            EXPECT_TRUE(lines.contains(line)) << line.toStdString();
        for (const QString &line : c.absent)
            EXPECT_FALSE(lines.contains(line)) << line.toStdString();
    }
}

TEST_F(NodeListTest, ContextMenuEntriesCreateConvertAndDeleteAsOneUndoStepEach)
{
    const Node gold = make("conductor", "Gold");
    makeList(names({"material"}));
    const String goldName = gold->name();

    scene->clearUndo();
    reports.clear();
    rightClick(QString(), [&](QMenu &menu) { trigger(menu, labelOf("pbr")); });
    ASSERT_EQ(reports.size(), 1u);
    // A node created from the menu is reported with another source than a pick in the list, which
    // says "nodelist".
    EXPECT_EQ(reports[0].source, QStringLiteral("nodeeditor"));
    ASSERT_EQ(reports[0].names.size(), 1);
    const QString created = reports[0].names[0];
    EXPECT_TRUE(scene.findNode(String(created.toUtf8().constData())).isTypeOf(String("pbr")));
    // The new node is also selected through the context, once.
    EXPECT_EQ(ctx.selected, QStringList({created}));
    EXPECT_TRUE(shownNames().contains(created));
    EXPECT_EQ(scene->undoList().count(), 1u);

    scene->clearUndo();
    rightClick(qs(goldName), [&](QMenu &menu) { trigger(menu, labelOf("dielectric")); });
    // The converted node is looked up by type, so the test does not rely on it keeping its name.
    const StringVector converted = scene->nodeNames(String("dielectric"));
    ASSERT_EQ(converted.count(), 1u);
    const String glassName = converted[0];
    EXPECT_FALSE(scene.findNode(goldName).isTypeOf(String("conductor")));
    EXPECT_TRUE(list->findItem(glassName));
    EXPECT_EQ(scene->undoList().count(), 1u);

    scene->clearUndo();
    rightClick(qs(glassName), [&](QMenu &menu) { trigger(menu, QStringLiteral("Delete")); });
    EXPECT_FALSE(scene.findNode(glassName));
    EXPECT_FALSE(list->findItem(glassName));
    ASSERT_EQ(scene->undoList().count(), 1u);
    ASSERT_TRUE(scene->undo(1));
    EXPECT_TRUE(list->findItem(glassName));
}

TEST_F(NodeListTest, DeleteFromTheMenuKeepsTheWorldNodeAndSaysWhy)
{
    makeList(names({"node"}));
    const String world = scene->world(false)->name();
    // Has to exist before the menu runs, since the message is logged while the entry is being
    // handled.
    qx::test::LogCapture log;
    rightClick(qs(world), [&](QMenu &menu) { trigger(menu, QStringLiteral("Delete")); });
    EXPECT_TRUE(scene.findNode(world));
    EXPECT_TRUE(list->findItem(world));
    EXPECT_NE(log.lines().find(String::format("Cannot remove node %s.", world.buf()).buf()),
              std::string::npos)
        << log.lines();
}

} // namespace
} // namespace qx::gui
