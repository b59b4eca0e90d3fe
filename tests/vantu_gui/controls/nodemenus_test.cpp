/*
 * Checks how node definitions are sorted into categories and groups, and the menus built from them
 * for creating, assigning and converting nodes. The first tests read the grouping map and the
 * creation menu directly, turning menus into lines of text with describe so that order and nesting
 * can be compared. The InputMenu fixture adds small made-up types and a holder node, triggers menu
 * entries, and then looks at the input, the recorded callbacks and the undo list. A menu shows the
 * scene as it was when the menu was built, so tests rebuild it after changing the scene.
 */
#include "vantu_gui/controls/nodemenus.h"

#include "menutext.h"
#include "qtprint.h"
#include "screenshot.h"
#include "support/logcapture.h"
#include "vantu_sdk/input.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/iscene.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QStringList>
#include <QWidgetAction>

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

namespace qx::gui {
namespace {

using test::describe;
using vantu_sdk::Input;
using vantu_sdk::Node;
using vantu_sdk::Scene;

// Uses EXPECT_TRUE because gtest's fatal assertions work only in functions returning void. If
// loading fails, the failure is recorded and the scene is still returned.
Scene builtInScene()
{
    Scene scene;
    EXPECT_TRUE(scene.loadDefs(String("")));
    return scene;
}

StringVector names(std::initializer_list<const char *> texts)
{
    StringVector result;
    for (const char *text : texts)
        result.push_back(String(text));
    return result;
}

QStringList typesOf(const vantu_sdk::NodeVector &defs)
{
    QStringList types;
    for (const Node &def : defs)
        types << QString::fromUtf8(def->type().buf());
    return types;
}

// Searches depth first and returns the first entry with exactly this text, or null. A submenu's
// own title never matches, but its contents are searched, so with "Gadget A" under both Create and
// Convert to, the one under Create is found. Texts are compared raw, with a doubled ampersand
// still doubled.
QAction *findEntry(const QMenu &menu, const QString &text)
{
    for (QAction *action : menu.actions()) {
        if (action->text() == text && !action->menu())
            return action;
        if (action->menu())
            if (QAction *found = findEntry(*action->menu(), text))
                return found;
    }
    return nullptr;
}

TEST(NodeCategoryList, SortsTheBuiltInDefinitionsIntoGroupsWithoutAbstractOrInternalOnes)
{
    const Scene scene = builtInScene();
    const util::NodeCategories map = util::getNodeCategoryList(scene, StringVector());
    struct Case {
        const char *category;
        const char *group;
        QStringList types;
    };
    // typesOf keeps the order of the map's lists, so these rows check the order within a group as
    // well as its members. An empty list means the group exists but holds nothing.
    const Case cases[] = {
        {"camera", "cat", {"camera", "sensor", "thickLens", "thinLens"}},
        {"camera", "etc", {"filmic", "gratingFilter", "ndFilter", "region", "reinhard"}},
        {"material", "smart", {"pbr", "uber"}},
        {"material", "complex", {}},
        {"material",
         "etc",
         {"emitterProjector", "filterCaustics", "layer", "scattering", "thinFilm"}},
        {"light", "etc", {}},
        // No built-in type is named after these categories.
        {"math", "cat", {}},
        {"pass", "cat", {}},
        {"misc.", "etc", {"settings", "smoothNormals", "string"}},
        {"path", "etc", {"dir"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.category) + "/" + c.group);
        ASSERT_TRUE(map.contains(String(c.category)));
        EXPECT_EQ(typesOf(map.at(String(c.category)).at(String(c.group))), c.types);
    }
    // Membership is enough here; the exact core list is pinned by its labels in the Material
    // section of the creation menu test.
    const QStringList core = typesOf(map.at(String("material")).at(String("cat")));
    EXPECT_TRUE(core.contains("sheet") && core.contains("conductor") &&
                core.contains("dielectric"));

    // Abstract ("material", "texture", "smart") and internal ("principled", "lambert",
    // "complexLayer") definitions are offered nowhere.
    const QStringList hidden = {"material",   "texture", "smart",
                                "principled", "lambert", "complexLayer"};
    // Walks the categories the scene reports, not a fixed list, so a hidden type that turns up
    // under an unexpected category is caught too.
    for (const String &category : scene->defCategories())
        for (const char *group : {"smart", "cat", "complex", "etc"})
            for (const QString &type : typesOf(map.at(category).at(String(group))))
                EXPECT_FALSE(hidden.contains(type)) << type.toStdString();
}

TEST(NodeCategoryList, FiltersByTypeAndKeepsEveryCategoryWithDefinitions)
{
    const Scene scene = builtInScene();
    {
        // Only textures pass, but the other categories stay present with four empty groups.
        const util::NodeCategories map = util::getNodeCategoryList(scene, names({"texture"}));
        for (const String &category : scene->defCategories()) {
            SCOPED_TRACE(category.buf());
            ASSERT_TRUE(map.contains(category));
            for (const char *group : {"smart", "cat", "complex", "etc"}) {
                // True for one pair out of the whole walk, texture and cat. There empty() must be
                // false; for the other groups it must be true.
                const bool textures = category == String("texture") && std::string(group) == "cat";
                EXPECT_EQ(map.at(category).at(String(group)).empty(), !textures) << group;
            }
        }
    }
    {
        // A layer input is offered layers, but not the plain sheet, which is one too.
        const util::NodeCategories map = util::getNodeCategoryList(scene, names({"layer"}));
        // The four groups are joined because the question is whether a type is offered, not under
        // which heading.
        QStringList offered;
        for (const char *group : {"smart", "cat", "complex", "etc"})
            offered << typesOf(map.at(String("material")).at(String(group)));
        EXPECT_TRUE(offered.contains("layer"));
        EXPECT_FALSE(offered.contains("sheet"));
        // Checks the filter from the other side: whatever is offered must derive from layer, so a
        // type let through by mistake fails even though the test does not name it.
        for (const QString &type : offered)
            EXPECT_TRUE(scene.findDef(String(type.toUtf8().constData())).isTypeOf(String("layer")));
    }
    // A null scene gives an empty map, without even the category keys.
    EXPECT_TRUE(util::getNodeCategoryList(Scene(nullptr), StringVector()).empty());
}

TEST(NodeCategoryList, DeveloperModeOffersAbstractAndInternalDefinitions)
{
    // The switch is fixed by its first read in a process, so the check runs in a fresh one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Must come before EXPECT_EXIT: the threadsafe style starts the test binary again, and the new
    // process has to find the variable set before its first read of the switch.
    setenv("VANTU_DEV", "1", 1);
    // Expectations that fail in the child process do not reach the parent, so the result travels
    // as the exit code. The child prints the two flags and the menu lines on failure; the pattern
    // "^$" asks for an empty stderr, so any stray output fails the test too.
    EXPECT_EXIT(
        {
            const Scene scene = builtInScene();
            const util::NodeCategories map = util::getNodeCategoryList(scene, StringVector());
            const util::NodeGroups &material = map.at(String("material"));
            const QStringList smart = typesOf(material.at(String("smart")));
            const QStringList core = typesOf(material.at(String("cat")));
            const bool shown =
                smart.contains("principled") && core.contains("material") &&
                core.contains("lambert") && !material.at(String("complex")).empty() &&
                typesOf(map.at(String("texture")).at(String("cat"))).contains("texture");
            // PBR, Uber and Principled first, then a separator and the other smart materials.
            QMenu menu;
            util::buildInputContextMenu(&menu, scene, StringVector(), [](Node) {});
            const QStringList lines = describe(menu);
            const int principled = lines.indexOf("  Principled");
            const bool separated = principled > 0 && lines.mid(principled).contains("  ---") &&
                                   lines.contains("  [Complex]");
            if (!(shown && separated))
                fprintf(stderr, "%d %d\n%s\n", shown, separated,
                        lines.join("|").toUtf8().constData());
            std::exit(shown && separated ? 0 : 1);
        },
        testing::ExitedWithCode(0), "^$");
    // Left set, the variable would turn developer mode on for later tests if this process has not
    // read the switch yet.
    unsetenv("VANTU_DEV");
}

TEST(NodeCreationMenu, OneSubmenuPerCategoryWithSectionsSortedByLabel)
{
    const Scene scene = builtInScene();
    QMenu menu;
    util::buildInputContextMenu(&menu, scene, StringVector(), [](Node) {});
    QStringList submenus;
    for (QAction *action : menu.actions())
        submenus << action->text();
    // The categories stand in a fixed order, not an alphabetical one: Environment comes before
    // Camera, and Misc. is last.
    EXPECT_EQ(submenus, QStringList({"Environment", "Camera", "Light", "Geometry", "Material",
                                     "Texture", "Math", "Path", "Pass", "Misc."}));
    // The property makes Qt scroll a menu taller than the screen instead of breaking it into
    // columns.
    for (QAction *action : menu.actions())
        EXPECT_EQ(action->menu()->styleSheet(), QStringLiteral("QMenu { menu-scrollable: 1; }"));

    // In these lines a submenu is its title with ">" after it, its entries follow indented by two
    // spaces, a heading stands in brackets and a separator is "---".
    const QStringList lines = describe(menu);
    const auto section = [&](const QString &title) {
        const int from = lines.indexOf(title + ">") + 1;
        QStringList entries;
        for (int i = from; i < lines.size() && lines[i].startsWith("  "); ++i)
            entries << lines[i].mid(2);
        return entries;
    };
    // Sorting goes by label within each group, not by type name: Caustics Filter comes before
    // Emitter Projector although the types are filterCaustics and emitterProjector. The complex
    // group is empty and leaves no heading.
    EXPECT_EQ(section("Material"),
              QStringList({"[PBR Materials]", "PBR", "Uber", "[Core Materials]", "Blend Material",
                           "Conductor", "Dielectric", "Diffuse", "Emitter", "Sheet", "Subsurface",
                           "[Related]", "Caustics Filter", "Emitter Projector", "Layer",
                           "Scattering", "Thin Film"}));
    // A group of one would get no heading; Light has only its core group, with a heading since
    // the menu as a whole has many groups.
    EXPECT_EQ(section("Light").first(), QStringLiteral("[Light]"));
    // Math has nothing in its cat group, so the section starts with the heading of the etc group,
    // and that is the one heading it has.
    EXPECT_EQ(section("Math").first(), QStringLiteral("[Related]"));
    EXPECT_EQ(section("Math").filter("[").size(), 1);
    // Directory is the single entry of the etc group. It follows the core entries without a
    // heading, which is why it stands out of alphabetical order.
    EXPECT_EQ(section("Path"), QStringList({"[Path]", "Input Image Path", "Input Path",
                                            "Output Image Path", "Output Path", "Directory"}));
    // Ampersands are shown, not taken for mnemonics.
    EXPECT_TRUE(section("Environment").contains("Date && Time"));
    // contains compares whole lines, so this looks for separators between the top-level entries,
    // not for indented ones inside a submenu.
    EXPECT_FALSE(lines.contains("---"));
}

// The entry carries the definition itself, not a copy of its name: triggering it must call the
// callback once, and the node received must equal the one findDef returns.
TEST(NodeCreationMenu, AnEntryHandsItsDefinitionToTheCallbackWithTheHelpAsTip)
{
    const Scene scene = builtInScene();
    QMenu menu;
    Node chosen;
    int calls = 0;
    util::buildInputContextMenu(&menu, scene, StringVector(), [&](Node def) {
        chosen = def;
        ++calls;
    });
    QAction *checker = findEntry(menu, QStringLiteral("Checker"));
    ASSERT_TRUE(checker);
    EXPECT_TRUE(checker->shortcut().isEmpty());
    const Node def = scene.findDef(String("checker"));
    EXPECT_EQ(checker->statusTip(), QString::fromUtf8(def.help(String("auto")).buf()));
    EXPECT_EQ(checker->toolTip(), checker->statusTip());
    checker->trigger();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(chosen == def);
}

TEST(NodeCreationMenu, AFilterLaysTheEntriesOutInTheMenuWithoutSubmenus)
{
    const Scene scene = builtInScene();
    {
        // One group in the whole menu: no headings at all.
        QMenu menu;
        util::buildInputContextMenu(&menu, scene, names({"texture"}), [](Node) {});
        const QStringList lines = describe(menu);
        // filter matches parts of a line, so a heading or submenu at any depth would be found
        // here.
        EXPECT_TRUE(lines.filter("[").isEmpty());
        EXPECT_TRUE(lines.filter(">").isEmpty());
        EXPECT_EQ(lines.first(), QStringLiteral("Bump Map"));
        // With headings and submenus ruled out above, the count follows the number of texture
        // types offered. It changes when the built-in definitions gain or lose one.
        EXPECT_EQ(lines.size(), 13);
    }
    {
        QMenu menu;
        util::buildInputContextMenu(&menu, Scene(nullptr), StringVector(), [](Node) {});
        EXPECT_TRUE(menu.actions().isEmpty());
    }
    {
        // A grouping missing one of its groups is the caller's fault, reported by the map.
        util::NodeCategories broken;
        broken.find(String("camera")).set(String("smart"), vantu_sdk::NodeVector());
        QMenu menu;
        // This overload takes the categories and a finished grouping instead of a scene, which
        // lets the test pass a camera category holding nothing but its smart group. The exception
        // must come out of the menu builder unchanged.
        EXPECT_THROW(util::buildInputContextMenu(&menu, names({"camera"}), broken, StringVector(),
                                                 [](Node) {}),
                     std::out_of_range);
    }
}

// Types for the input menu: four kinds of gadget, ten kinds of widget, and a holder with
// inputs for each.
const char *const MenuDefs = R"({
    "gadget": { "abstract": true, "inputs": { "src": { "type": "node" } } },
    "gadgetA": { "bases": [ "gadget" ] },
    "gadgetB": { "bases": [ "gadget" ] },
    "gadgetC": { "bases": [ "gadget" ] },
    "gadgetD": { "bases": [ "gadget" ] },
    "widget": { "abstract": true },
    "widget0": { "bases": [ "widget" ] }, "widget1": { "bases": [ "widget" ] },
    "widget2": { "bases": [ "widget" ] }, "widget3": { "bases": [ "widget" ] },
    "widget4": { "bases": [ "widget" ] }, "widget5": { "bases": [ "widget" ] },
    "widget6": { "bases": [ "widget" ] }, "widget7": { "bases": [ "widget" ] },
    "widget8": { "bases": [ "widget" ] }, "widget9": { "bases": [ "widget" ] },
    "holder": {
        "inputs": {
            "gadget": { "type": "node", "accepts": [ "gadget" ] },
            "gadgets": { "type": "node[]", "accepts": [ "gadget" ] },
            "widget": { "type": "node", "accepts": [ "widget" ] }
        }
    }
})";

// Gives each test a scene with the built-in and the made-up types, undo switched on, and one
// holder whose inputs the menus are built for. The menu is a member so that its entries stay alive
// after menuFor returns and can be triggered.
class InputMenu : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(scene.loadDefs(String("")));
        ASSERT_TRUE(scene->parseDefs(String(MenuDefs)));
        // Undo is on before the holder exists. Tests that examine the undo list therefore clear it
        // first or count from a baseline.
        scene->enableUndo();
        holder = scene.createNode(String("holder"), String("holder"), String(""));
        ASSERT_TRUE(holder);
    }

    Node make(const char *type, const char *name, const char *displayName = "")
    {
        return scene.createNode(String(type), String(name), String(displayName));
    }

    // Rebuilds the shared menu for one input of the holder and returns its lines. Clearing deletes
    // the actions the menu owns, so a QAction pointer from an earlier menu must not be used
    // afterwards. The callback appends to calls, which is not reset here: two menus triggered one
    // after the other leave two records.
    QStringList menuFor(const char *input, bool convert = false)
    {
        menu.clear();
        util::inputContextMenu(menu, scene, holder[String(input)], convert,
                               [this](Node node, bool created) {
                                   calls.push_back({node, created});
                               });
        return describe(menu);
    }

    // One run of the menu's callback; created is true for a Create entry and false for an Assign
    // entry.
    struct Call {
        Node node;
        bool created;
    };
    // Members are destroyed in reverse order, so the recorded calls, the menu and the holder go
    // before the scene they refer to.
    Scene scene;
    Node holder;
    QMenu menu;
    std::vector<Call> calls;
};

TEST_F(InputMenu, CreateAndAssignSectionsDependOnHowManyEntriesThereAre)
{
    struct Case {
        const char *what;
        const char *input;
        int existing;
        QStringList head;
    };
    // Each head is compared with the first lines alone. Four gadget types are laid out in the menu
    // itself, while ten widget types go into a Create submenu, unless nothing can be assigned:
    // then they are laid out too, without a heading. The abstract gadget and widget types do not
    // appear.
    const Case cases[] = {
        {"few of both",
         "gadget",
         3,
         {"[Create]", "Gadget A", "Gadget B", "Gadget C", "Gadget D", "[Assign]"}},
        {"many to create", "widget", 3, {"[Create]", "Create>", "  Widget0", "  Widget1"}},
        {"nothing to assign", "widget", 0, {"Widget0", "Widget1", "Widget2"}},
        {"few to create, nothing to assign",
         "gadget",
         0,
         {"[Create]", "Gadget A", "Gadget B", "Gadget C", "Gadget D"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh scene for each row, or the items made for an earlier row would be offered again.
        // SetUp also replaces the holder, which belonged to the old scene.
        scene = Scene();
        SetUp();
        const char *type = std::string(c.input) == "gadget" ? "gadgetA" : "widget3";
        for (int i = 0; i < c.existing; ++i)
            make(type, "", QString("item %1").arg(i).toUtf8().constData());
        const QStringList lines = menuFor(c.input);
        EXPECT_EQ(lines.mid(0, c.head.size()), c.head) << lines.join("|").toStdString();
        EXPECT_EQ(lines.contains("[Assign]"), c.existing > 0);
        // Matches part of a line, so an item counts whether it stands in the menu itself or
        // indented in a submenu.
        EXPECT_EQ(lines.filter("item ").size(), c.existing);
    }
}

TEST_F(InputMenu, AssignLeavesOutTheOwnerTheCurrentAndUsedNodesAndNodesThatReadTheOwner)
{
    const Node current = make("gadgetA", "current");
    const Node used = make("gadgetB", "used");
    const Node reader = make("gadgetC", "reader");
    make("gadgetD", "free", "Free one");
    make("gadgetA", "zebra", "zebra");
    make("gadgetA", "apple", "Apple");
    // Sets up the reasons for leaving a node out: current sits in the single input, used sits in
    // the first array element, and reader takes the holder as its source, so assigning reader to
    // the holder would close a loop.
    holder[String("gadget")]->setNode(current.get());
    holder[String("gadgets")]->appendElement()->setNode(used.get());
    reader[String("src")]->setNode(holder.get());

    // The element of an array: its siblings' nodes are used.
    menu.clear();
    // A second, still empty element. For it, used is taken by a sibling and left out, while
    // current is offered, since it sits in a different input.
    Input element(holder[String("gadgets")]->appendElement());
    util::inputContextMenu(menu, scene, element, false, [](Node, bool) {});
    QStringList lines = describe(menu);
    const int assign = lines.indexOf("[Assign]");
    ASSERT_GE(assign, 0);
    // By type name, then by display name ignoring case.
    EXPECT_EQ(lines.mid(assign + 1), QStringList({"Apple", "current", "zebra", "Free one"}));

    // The same scene seen from the single input: now current is left out and used is offered, as
    // being in the array does not count here.
    lines = menuFor("gadget");
    EXPECT_EQ(lines.mid(lines.indexOf("[Assign]") + 1),
              QStringList({"Apple", "zebra", "used", "Free one"}));
}

TEST_F(InputMenu, ManyAssignableNodesGetASubmenuPerTypeWithMoreThanOne)
{
    // Together with the three nodes below this makes 24 assignable ones. The numbers are padded to
    // two digits, w00 to w20, so that w00 comes first in text order.
    for (int i = 0; i < 21; ++i)
        make("widget0", "", QString("w%1").arg(i, 2, 10, QChar('0')).toUtf8().constData());
    make("widget1", "", "a single one");
    make("widget2", "", "first of two");
    make("widget2", "", "second of two");
    const QStringList lines = menuFor("widget");
    const QStringList assign = lines.mid(lines.indexOf("[Assign]") + 1);
    EXPECT_EQ(assign.first(), QStringLiteral("Widget0>"));
    EXPECT_EQ(assign[1], QStringLiteral("  w00"));
    // The line has no indent, so the only widget1 node stands directly in the menu; widget0 with
    // 21 nodes and widget2 with two get submenus.
    EXPECT_TRUE(assign.contains("a single one"));
    EXPECT_TRUE(assign.contains("Widget2>"));
    EXPECT_TRUE(assign.contains("  second of two"));
}

TEST_F(InputMenu, CreateIsOneUndoStepNamedAfterTheNewNode)
{
    const Node previous = make("gadgetB", "previous");
    holder[String("gadget")]->setNode(previous.get());
    // Drops the steps of the set-up, so that what the undo list holds later comes from the menu
    // entry alone.
    scene->clearUndo();
    menuFor("gadget");
    bool flagDuringCallback = false;
    // The menu is built again with a callback of its own, which reads the global flag while the
    // entry is being carried out and changes the new node.
    menu.clear();
    util::inputContextMenu(menu, scene, holder[String("gadget")], false,
                           [&](Node node, bool created) {
                               flagDuringCallback = util::creatingOrAssigningNodes;
                               calls.push_back({node, created});
                               // Whatever the callback changes belongs to the same step.
                               node.setDisplayName(String("made here"));
                           });
    QAction *entry = findEntry(menu, QStringLiteral("Gadget C"));
    ASSERT_TRUE(entry);
    entry->trigger();

    ASSERT_EQ(calls.size(), 1u);
    const Node created = calls[0].node;
    EXPECT_TRUE(calls[0].created);
    EXPECT_TRUE(flagDuringCallback);
    // The flag must be down again once trigger returns; it covers the creation and its callback,
    // nothing after them.
    EXPECT_FALSE(util::creatingOrAssigningNodes);
    EXPECT_STREQ(created->type().buf(), "gadgetC");
    // Taken now because the undo below removes the node, and the name is then the way to look for
    // it.
    const String name = created->name();
    Node held(nullptr);
    vantu_sdk::interfaces::INode *value = nullptr;
    ASSERT_TRUE(holder[String("gadget")]->get(value, false, nullptr));
    EXPECT_EQ(value, created.get());

    const StringVector undo = scene->undoList();
    // Creating the node, putting it into the input and renaming it in the callback must add up to
    // one step, not three.
    ASSERT_EQ(undo.count(), 1u);
    const String label = created.label(String("auto"));
    EXPECT_STREQ(undo[0].buf(), String::format("Remove %s '%s'", label.buf(), name.buf()).buf());

    // A single undo has to reverse both halves: the new node is gone, and the input holds the
    // previous node again.
    ASSERT_TRUE(scene->undo(1));
    EXPECT_FALSE(scene.findNode(name));
    ASSERT_TRUE(holder[String("gadget")]->get(value, false, nullptr));
    EXPECT_EQ(value, previous.get());
    EXPECT_STREQ(scene->redoList()[0].buf(),
                 String::format("Restore %s '%s'", label.buf(), name.buf()).buf());

    ASSERT_TRUE(scene->redo(1));
    // Looked up by name again, so the test does not depend on redo bringing back the same object.
    // The display name shows that the callback's change was recorded in the step.
    const Node again = scene.findNode(name);
    ASSERT_TRUE(again);
    EXPECT_STREQ(again->displayName().buf(), "made here");
    ASSERT_TRUE(holder[String("gadget")]->get(value, false, nullptr));
    EXPECT_EQ(value, again.get());
}

TEST_F(InputMenu, CreateAndAssignOnAnArrayAppendAnElement)
{
    const Node existing = make("gadgetD", "existing");
    menuFor("gadgets");
    findEntry(menu, QStringLiteral("Gadget A"))->trigger();
    // Built anew because the first entry changed the array: the menu has to reflect the node that
    // is now in it.
    menuFor("gadgets");
    // The baseline is taken after the creation, so the assignment alone must account for the one
    // step added.
    const uint64_t steps = scene->undoList().count();
    findEntry(menu, QStringLiteral("existing"))->trigger();
    // The new element and its node are one step.
    EXPECT_EQ(scene->undoList().count(), steps + 1);
    const Input gadgets = holder[String("gadgets")];
    ASSERT_EQ(gadgets->inputCount(), 2u);
    vantu_sdk::interfaces::INode *first = nullptr, *second = nullptr;
    ASSERT_TRUE(gadgets->input(uint64_t(0))->get(first, false, nullptr));
    ASSERT_TRUE(gadgets->input(uint64_t(1))->get(second, false, nullptr));
    // The first record comes from Create and the second from Assign, in the same order as the two
    // array elements.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(first, calls[0].node.get());
    EXPECT_TRUE(calls[0].created);
    EXPECT_EQ(second, existing.get());
    EXPECT_TRUE(calls[1].node == existing);
    EXPECT_FALSE(calls[1].created);

    // Undo and redo the assignment alone: the array goes from two elements to one and back to two,
    // with the existing node in the second again.
    ASSERT_TRUE(scene->undo(1));
    EXPECT_EQ(gadgets->inputCount(), 1u);
    ASSERT_TRUE(scene->redo(1));
    ASSERT_EQ(gadgets->inputCount(), 2u);
    ASSERT_TRUE(gadgets->input(uint64_t(1))->get(second, false, nullptr));
    EXPECT_EQ(second, existing.get());
    // Undoing the creation takes its element out with the new node.
    ASSERT_TRUE(scene->undo(2));
    EXPECT_EQ(gadgets->inputCount(), 0u);
}

TEST_F(InputMenu, ConvertOffersTheOtherAcceptedTypesAndReplacesTheCurrentNode)
{
    const Node current = make("gadgetB", "current");
    holder[String("gadget")]->setNode(current.get());
    const QStringList lines = menuFor("gadget", true);
    // Counted after the menu is built, so the check further down covers the conversion and not the
    // building.
    const uint64_t steps = scene->undoList().count();
    // With the convert option the creatable types move into a submenu even though there are just
    // four, and the Create heading goes away.
    EXPECT_EQ(lines.mid(0, 6), QStringList({"Create>", "  Gadget A", "  Gadget B", "  Gadget C",
                                            "  Gadget D", "Convert to>"}));
    // Gadget B is missing from the second list because the current node already has that type;
    // Create still offers it.
    EXPECT_EQ(lines.mid(6, 3), QStringList({"  Gadget A", "  Gadget C", "  Gadget D"}));

    const int convertAt = lines.indexOf("Convert to>");
    // Index 1 counts the menu's own actions, where Create is 0. In the text lines the same submenu
    // is at index 5.
    QMenu *convertMenu = menu.actions()[1]->menu();
    ASSERT_TRUE(convertMenu);
    ASSERT_GT(convertAt, 0);
    // The entries are Gadget A, C and D, so index 1 is Gadget C.
    convertMenu->actions()[1]->trigger();
    // The scene puts the new node in the old one's place.
    vantu_sdk::interfaces::INode *value = nullptr;
    ASSERT_TRUE(holder[String("gadget")]->get(value, false, nullptr));
    ASSERT_TRUE(value);
    EXPECT_STREQ(value->type().buf(), "gadgetC");
    EXPECT_FALSE(scene.findNode(String("current")) == current);
    // Converting does not run the callback, unlike Create and Assign.
    EXPECT_TRUE(calls.empty());
    // The scene records the conversion as one step of its own.
    ASSERT_EQ(scene->undoList().count(), steps + 1);
    EXPECT_TRUE(scene->undoList()[0].startsWith(String("Convert ")));
    ASSERT_TRUE(scene->undo(1));
    ASSERT_TRUE(holder[String("gadget")]->get(value, false, nullptr));
    // Undo puts the original node object back into the input, not an equal one.
    EXPECT_EQ(value, current.get());
}

TEST_F(InputMenu, WithoutAnInputEveryNodeIsAssignableAndACreatedNodeGoesNowhere)
{
    qx::test::LogCapture quiet;
    make("gadgetA", "lonely");
    menu.clear();
    // An empty Input stands for no target at all, so there is no accepted type to filter by: even
    // the holder is listed.
    util::inputContextMenu(menu, scene, Input(), false, [this](Node node, bool created) {
        calls.push_back({node, created});
    });
    const QStringList lines = describe(menu);
    EXPECT_TRUE(lines.contains("lonely"));
    EXPECT_TRUE(lines.contains("holder"));
    QAction *entry = findEntry(menu, QStringLiteral("Gadget D"));
    ASSERT_TRUE(entry);
    const uint64_t before = scene->nodeCount();
    entry->trigger();
    // The node is really made and the callback hears of it, although there is no input to put it
    // into.
    EXPECT_EQ(scene->nodeCount(), before + 1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].created);
}

TEST_F(InputMenu, OnScreenInputMenu)
{
    if (!test::onRealScreen())
        GTEST_SKIP() << "needs a real X server";
    for (const char *name : {"left", "right", "middle"})
        make("gadgetA", name);
    menuFor("gadget");
    const QImage shot = test::showAndGrab(menu, QStringLiteral("inputmenu"));
    ASSERT_FALSE(shot.isNull());
    // The menu has nine rows: the Create heading with four types and the Assign heading with three
    // nodes. Asking for more than eight times the first row's height shows that they were laid out
    // below each other.
    EXPECT_GT(shot.height(), 8 * menu.actionGeometry(menu.actions().first()).height());
}

} // namespace
} // namespace qx::gui
