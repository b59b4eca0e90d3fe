/*
 * Exercises taking nodes out of a scene and bringing them back by undo, redo or restore. Tests
 * build small graphs through the scene, remove nodes by name, pointer, type or list, then read
 * back inputs, node order, undo descriptions and observer events. A removed node stays allocated
 * while the scene can still restore it, so the tests go on using raw node pointers after a
 * removal. The fixture makes the core nodes before turning undo on; the tests outside it build
 * their own scenes because they need another starting state or two scenes to compare.
 */
#include "vantu_sdk/impl/scene.h"

#include "scenetestsupport.h"
#include "support/logcapture.h"
#include "support/scratchdir.h"
#include "vantu_sdk/impl/input.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/ioutput.h"
#include "vantu_sdk/nodeobserver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace qx::vantu_sdk::test {
namespace {

using Strings = std::vector<std::string>;
using interfaces::IInput;
using interfaces::INode;

// Reads the stored reference straight from the input's value. A null result can mean an empty
// reference or an input that does not exist, but the second case has already failed the test
// through the expectation.
INode *refOf(INode *node, const char *path)
{
    const IInput *input = node->parseInputPath(String(path));
    EXPECT_NE(input, nullptr) << path;
    return input ? static_cast<const impl::Input *>(input)->value().as<INode *>() : nullptr;
}

// A scene with the built-in definitions and undo recording on.
class SceneRemove : public ::testing::Test {
protected:
    void SetUp() override
    {
        qx::test::LogCapture quiet;
        ASSERT_TRUE(scene->loadDefs(String()));
        // The core nodes exist before anything is recorded, as in a scene made by the program.
        scene->settings(true);
        // Settings come before world here, and the node orders expected from liveNames() depend on
        // that. Undo goes on last, so a test's first step is also the first entry in the history.
        scene->world(true);
        scene->enableUndo();
    }

    // The name is a request: if it is taken the node gets another, as when a second "box" becomes
    // "box0". A null node is recorded as a failure but still returned, so the caller carries on
    // with it.
    INode *make(const char *type, const char *name)
    {
        INode *node = scene->createNode(String(type), String(name), String());
        EXPECT_NE(node, nullptr) << type;
        return node;
    }
    IInput *in(INode *node, const char *path) { return node->parseInputPath(String(path)); }
    // Walks the scene by index, so the result shows the order of the nodes as well as which ones
    // are present. Removed nodes held for undo do not appear.
    Strings liveNames() const
    {
        Strings out;
        for (int64_t i = 0; i < int64_t(scene->nodeCount()); ++i)
            out.emplace_back(scene->findNode(i)->name().buf());
        return out;
    }

    Scene scene;
};

TEST_F(SceneRemove, CreationIsUndoneAndRedone)
{
    const uint64_t before = scene->nodeCount();
    INode *box = make("box", "box");
    // An entry describes what undoing will do, so a creation is listed as a removal and a removal
    // as a restoration.
    EXPECT_EQ(strings(scene->undoList()), Strings{"Remove box 'box'"});
    ASSERT_TRUE(scene->undo(1));
    EXPECT_EQ(scene->findNode(String("box")), nullptr);
    EXPECT_EQ(scene->nodeCount(), before);
    ASSERT_TRUE(scene->redo(1));
    // Redo must bring back the same object, not an equal new one; pointers taken before the undo
    // stay valid.
    EXPECT_EQ(scene->findNode(String("box")), box);
    EXPECT_EQ(box->scene(), scene.get());
}

TEST_F(SceneRemove, RemovalClearsConnectionsAndReferencesAndUndoPutsThemBack)
{
    INode *number = make("number", "n");
    INode *opA = make("scalarOp", "a");
    INode *opB = make("scalarOp", "b");
    interfaces::IOutput *out = number->createOutput(String("out"), AttrType::Real);
    // Three readers share one output, two of them on the same node, so clearing must handle
    // several inputs per holder.
    for (IInput *reader : {in(opA, "valueA"), in(opA, "valueB"), in(opB, "valueA")})
        ASSERT_TRUE(reader->connect(out));

    INode *mat = make("substrate", "mat");
    INode *x1 = make("xform", "x1");
    INode *x2 = make("xform", "x2");
    ASSERT_TRUE(in(x1, "material")->setNode(mat));
    ASSERT_TRUE(in(x2, "material")->setNode(mat));
    IInput *element = in(x1, "materials")->appendElement();
    ASSERT_NE(element, nullptr);
    IInput *elementMaterial = element->input(String("material"));
    ASSERT_TRUE(elementMaterial->setNode(mat));
    // Reads through the element pointer taken before the removal, so the array element itself has
    // to survive while its reference is cleared and put back.
    auto elementRef = [&] {
        return static_cast<const impl::Input *>(elementMaterial)->value().as<INode *>();
    };

    RecordingObserver observer;
    // The observer is a local and the scene belongs to the fixture and outlives it, so it has to
    // be unsubscribed before the test ends.
    scene->subscribe(&observer);
    ASSERT_TRUE(scene->removeNode(String("n")));
    EXPECT_EQ(out->inputCount(), 0u);
    EXPECT_FALSE(in(opA, "valueA")->connected());
    EXPECT_FALSE(in(opB, "valueA")->connected());
    EXPECT_EQ(scene->findNode(String("n")), nullptr);
    EXPECT_EQ(number->scene(), scene.get()) << "kept for undo";
    EXPECT_FALSE(scene->removeNode(String("n"))) << "already removed";
    ASSERT_FALSE(observer.events.empty());
    EXPECT_NE(std::find(observer.events.begin(), observer.events.end(), "nodeRemoved:n"),
              observer.events.end());
    scene->unsubscribe(&observer);

    ASSERT_TRUE(scene->removeNode(mat));
    EXPECT_EQ(refOf(x1, "material"), nullptr);
    EXPECT_EQ(refOf(x2, "material"), nullptr);
    EXPECT_EQ(elementRef(), nullptr);
    // Index 0 is the newest step. The removal of "n" lies just below it.
    EXPECT_EQ(strings(scene->undoList())[0], "Restore substrate 'mat'");

    // Two steps go back, first "mat" and then "n". The output's three readers are connected again:
    // valueA and valueB of "a", and valueA of "b".
    ASSERT_TRUE(scene->undo(2));
    EXPECT_EQ(scene->findNode(String("mat")), mat);
    EXPECT_EQ(scene->findNode(String("n")), number);
    EXPECT_EQ(refOf(x1, "material"), mat);
    EXPECT_EQ(refOf(x2, "material"), mat);
    EXPECT_EQ(elementRef(), mat);
    EXPECT_EQ(out->inputCount(), 3u);
    EXPECT_TRUE(in(opA, "valueB")->connected());

    // Redo repeats both removals, so the references and connections must be cleared a second time
    // from the restored state.
    ASSERT_TRUE(scene->redo(2));
    EXPECT_EQ(scene->findNode(String("mat")), nullptr);
    EXPECT_EQ(refOf(x2, "material"), nullptr);
    EXPECT_EQ(out->inputCount(), 0u);
}

TEST_F(SceneRemove, ReferencesAreClearedHoweverTheyWereMade)
{
    // Removal looks for references only to nodes some input value holds, so every way of
    // making a reference must count: set directly, set again after being cleared, copied by
    // a clone, read from scene text.
    INode *mat = make("substrate", "mat");
    INode *x1 = make("xform", "x1");
    ASSERT_TRUE(in(x1, "material")->setNode(mat));
    ASSERT_TRUE(in(x1, "material")->setNode(nullptr));
    ASSERT_TRUE(in(x1, "material")->setNode(mat));

    struct Case {
        const char *what;
        std::function<Scene()> make;
    };
    // The last case returns the fixture's own handle, so its target is the same scene and not a
    // copy.
    const Case cases[] = {
        {"clone", [&] { return Scene(scene->clone()); }},
        {"scene text", [&] {
             Scene text;
             qx::test::LogCapture quiet;
             EXPECT_TRUE(text->loadDefs(String()));
             text->parse(String("substrate mat:\nxform x1:\n  .material = mat;\n"));
             return text;
         }},
        // Last: it removes the node from the scene the others copy.
        {"set again after clearing", [&] { return scene; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Scene target = c.make();
        ASSERT_TRUE(target);
        INode *holder = target->findNode(String("x1"));
        ASSERT_NE(holder, nullptr);
        // Checks that the reference was really made first; otherwise the null after the removal
        // would prove nothing.
        ASSERT_NE(refOf(holder, "material"), nullptr);
        ASSERT_TRUE(target->removeNode(String("mat")));
        EXPECT_EQ(refOf(holder, "material"), nullptr);
    }
}

TEST_F(SceneRemove, ProtectedNodesAreRefused)
{
    INode *cam = make("camera", "cam");
    INode *lens = make("thinLens", "lens");
    INode *spare = make("thinLens", "spare");
    INode *sensor = make("sensor", "sensor");
    // Builds the chain from settings to camera to lens and sensor. "spare" has the same type as
    // "lens" but hangs on nothing, so its removal below shows that protection follows use and not
    // type.
    ASSERT_TRUE(scene->settings(true)->input(String("camera"))->setNode(cam));
    ASSERT_TRUE(in(cam, "lens")->setNode(lens));
    ASSERT_TRUE(in(cam, "sensor")->setNode(sensor));

    for (const char *name : {"cam", "lens", "sensor", "global", "state", "world", "settings"}) {
        SCOPED_TRACE(name);
        // A fresh capture for each name, so the exact comparison sees one warning and nothing from
        // earlier rounds.
        qx::test::LogCapture log;
        EXPECT_FALSE(scene->removeNode(String(name)));
        EXPECT_EQ(log.lines(), "[WARN] Cannot remove node " + std::string(name) + ".\n");
        EXPECT_NE(scene->findNode(String(name)), nullptr);
    }
    EXPECT_TRUE(scene->removeNode(spare));
    // An unknown name and a null node are refused with a plain false.
    EXPECT_FALSE(scene->removeNode(String("nothing")));
    EXPECT_FALSE(scene->removeNode(static_cast<INode *>(nullptr)));
    EXPECT_FALSE(scene->canRemoveNode(nullptr));
}

// Uses a bare scene because the fixture would already have made the core nodes. Nothing here asks
// for settings or world, so finding them afterwards shows that canRemoveNode() made them.
TEST(SceneRemoveCore, AskingMakesTheCoreNodes)
{
    Scene scene;
    {
        qx::test::LogCapture quiet;
        ASSERT_TRUE(scene->loadDefs(String()));
    }
    INode *box = scene->createNode(String("box"), String(), String());
    EXPECT_TRUE(scene->canRemoveNode(box));
    for (const char *name : {"global", "state", "world", "settings"})
        EXPECT_NE(scene->findNode(String(name)), nullptr) << name;
}

TEST(SceneRemoveCore, RemovalMakesTheCoreNodesOutsideTheUndoHistory)
{
    // Each removes the box "b" and tells whether it went.
    struct Case {
        const char *what;
        // A plain function pointer is enough because the lambdas capture nothing; each gets its
        // scene as an argument.
        bool (*remove)(Scene &scene);
    };
    const Case cases[] = {
        {"by name", [](Scene &scene) { return scene->removeNode(String("b")); }},
        {"by node",
         [](Scene &scene) { return scene->removeNode(scene->findNode(String("b"))); }},
        {"by type",
         [](Scene &scene) { return strings(scene->removeNodes(String("box"))) == Strings{"b"}; }},
        {"by names",
         [](Scene &scene) {
             StringVector names;
             names.push_back(String("b"));
             return strings(scene->removeNodes(names)) == Strings{"b"};
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene;
        {
            qx::test::LogCapture quiet;
            ASSERT_TRUE(scene->loadDefs(String()));
        }
        // Undo is already on while the core nodes are still absent. If making them during the
        // removal were recorded, the count of two steps below would be exceeded.
        scene->enableUndo();
        scene->createNode(String("box"), String("b"), String());
        RecordingObserver observer;
        scene->subscribe(&observer);
        EXPECT_TRUE(c.remove(scene));
        scene->unsubscribe(&observer);
        EXPECT_EQ(scene->undoList().count(), 2u) << "the creation and the removal";
        // The core nodes are made in the middle of a removal, so this checks that each undo group
        // opened for observers is also closed.
        EXPECT_EQ(std::count(observer.events.begin(), observer.events.end(), "beginUndo"),
                  std::count(observer.events.begin(), observer.events.end(), "endUndo"));

        // Undoing past the removal takes the box away and leaves the core nodes as they are.
        ASSERT_TRUE(scene->undo(0));
        // A count of 0 runs through the whole history, here both steps. World is listed before
        // settings, unlike in the fixture, where settings(true) is called first.
        EXPECT_EQ(strings(scene->nodeNames(String())),
                  (Strings{"global", "state", "world", "settings"}));
        ASSERT_TRUE(scene->redo(0));
        EXPECT_EQ(scene->findNode(String("b")), nullptr);
        EXPECT_EQ(scene->nodeCount(), 4u);
    }
}

TEST_F(SceneRemove, RestoredNodeComesLastBesideItsNamesake)
{
    make("box", "box");
    make("sphere", "ball");
    ASSERT_TRUE(scene->removeNode(String("box")));
    INode *second = make("box", "box");
    // The removed box still owns the name "box" while it can be restored, so the new one must take
    // "box0". That leaves the old name free of conflict when the first box returns.
    EXPECT_EQ(second->name(), String("box0"));
    INode *restored = scene->restoreNode(String("box"));
    ASSERT_NE(restored, nullptr);
    // "box" was created first but is listed last: restoring appends and does not return a node to
    // its old place.
    EXPECT_EQ(liveNames(),
              (Strings{"global", "state", "settings", "world", "ball", "box0", "box"}));
    EXPECT_TRUE(restored->dirty(false));
    EXPECT_EQ(scene->restoreNode(String("box")), nullptr) << "nothing left to restore";
    EXPECT_EQ(scene->restoreNode(String("unknown")), nullptr);
}

TEST_F(SceneRemove, RemoveNodesTakesDerivedTypesAsOneStep)
{
    make("box", "b1");
    make("sphere", "s1");
    make("thinLens", "l1");
    // Neither node has the type "geometry" itself; a type name also matches the types derived from
    // it. The lens is left alone.
    const Strings removed = strings(scene->removeNodes(String("geometry")));
    EXPECT_EQ(removed.size(), 2u);
    EXPECT_EQ(liveNames(), (Strings{"global", "state", "settings", "world", "l1"}));
    EXPECT_EQ(strings(scene->undoList())[0], "Restore 2 nodes");

    EXPECT_EQ(strings(scene->removeNodes(String("lens"))), Strings{"l1"});
    EXPECT_EQ(strings(scene->undoList())[0], "Restore 1 node");
    // Two steps bring back three nodes: "l1" from the later removal, then the pair from the
    // earlier one. The pair returns in the reverse of its creation order, "s1" before "b1".
    ASSERT_TRUE(scene->undo(2));
    EXPECT_EQ(liveNames(), (Strings{"global", "state", "settings", "world", "l1", "s1", "b1"}));

    StringVector names;
    names.push_back(String("s1"));
    names.push_back(String("missing"));
    // An unknown name in the list is skipped without stopping the rest, and the result names just
    // the nodes that went.
    EXPECT_EQ(strings(scene->removeNodes(names)), Strings{"s1"});
}

// Counts the calls instead of setting a flag, so a removal announced twice would show up as 2.
// Input changes are ignored.
class RemovalWatcher : public NodeObserver {
public:
    void onRemoved() override { ++removed; }
    void onInputChanged(Input) override {}
    int removed = 0;
};

TEST_F(SceneRemove, NodeObserversHearOfTheRemoval)
{
    INode *box = make("box", "box");
    RemovalWatcher watcher;
    ASSERT_TRUE(box->subscribe(&watcher));
    ASSERT_TRUE(scene->removeNode(box));
    EXPECT_EQ(watcher.removed, 1);
    // The box is still allocated because the undo history keeps it, so it can be unsubscribed
    // before the watcher goes out of scope.
    box->unsubscribe(&watcher);
}

TEST_F(SceneRemove, ClearUnreferencedRemovesWhatTheStateDoesNotReach)
{
    INode *world = scene->world(true);
    INode *kept = make("box", "kept");
    // Being a child of the world is what makes this box reachable. The other two nodes have no
    // holder, and the core nodes are not counted among those cleared.
    ASSERT_TRUE(kept->parentTo(world));
    make("box", "loose");
    make("sphere", "ball");
    EXPECT_EQ(scene->clearNodes(true), 2u);
    EXPECT_EQ(scene->findNode(String("loose")), nullptr);
    EXPECT_NE(scene->findNode(String("kept")), nullptr);
    EXPECT_EQ(strings(scene->undoList())[0], "Restore 2 unreferenced nodes");
}

TEST_F(SceneRemove, ClearingAllDropsNodesAndNaming)
{
    Scene empty;
    EXPECT_EQ(empty->clearNodes(false), 0u);

    // An owning handle, unlike the raw pointers elsewhere, so this box lives on after the scene
    // lets go of it.
    Node held(make("box", "box"));
    make("box", "box");
    ASSERT_TRUE(scene->removeNode(String("box0")));
    // Five are the four core nodes and "box". "box0" has left the live nodes already and is not
    // counted, yet the clearing drops it too, so it can no longer be restored.
    EXPECT_EQ(scene->clearNodes(false), 5u);
    EXPECT_EQ(scene->nodeCount(), 0u);
    EXPECT_EQ(scene->restoreNode(String("box0")), nullptr);
    // The handle outlives the scene's hold: it must not point back at the scene.
    EXPECT_EQ(held->scene(), nullptr);
    EXPECT_NE(scene->findDef(String("box")), nullptr) << "definitions stay";
    EXPECT_EQ(make("box", "box")->name(), String("box")) << "naming starts again";
}


// Removing many nodes at once finds their holders in one walk over the scene; the references
// it clears, the notifications it sends and what undo puts back must be those of removing the
// same nodes one by one.
TEST(SceneRemoveBatch, ClearsWhatRemovingOneByOneClears)
{
    qx::test::ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    // Two groups share a material and are both removed with it; a sphere is held by a removed
    // group and by a kept transform, another twice by one removed group; a kept material stays
    // held.
    const auto build = [](Scene &scene) {
        {
            qx::test::LogCapture quiet;
            ASSERT_TRUE(scene->loadDefs(String()));
        }
        scene->settings(true);
        INode *world = scene->world(true);
        scene->enableUndo();
        const auto make = [&](const char *type, const char *name) {
            return scene->createNode(String(type), String(name), String());
        };
        INode *shared = make("lambert", "shared");
        INode *kept = make("lambert", "kept");
        INode *g1 = make("xform", "g1");
        INode *g2 = make("xform", "g2");
        INode *h = make("xform", "h");
        INode *s1 = make("sphere", "s1");
        INode *s2 = make("sphere", "s2");
        for (INode *group : {g1, g2, h})
            world->findInput(String("children"))->appendElement()->setNode(group);
        g1->findInput(String("material"))->setNode(shared);
        g2->findInput(String("material"))->setNode(shared);
        h->findInput(String("material"))->setNode(kept);
        // Spelling out the first pair fixes the element type; the braces after it convert to the
        // same type.
        for (auto [holder, child] : {std::pair{g1, s1}, {h, s1}, {g2, s2}, {g2, s2}})
            holder->findInput(String("children"))->appendElement()->setNode(child);
    };
    // Turns a scene into comparable text by writing it to a file and dropping the lines that begin
    // with '#'. rfind with position 0 looks only at the start of a line, so a '#' further along is
    // kept.
    const auto text = [&dir](Scene &scene, const char *name) {
        EXPECT_TRUE(scene->write(String(dir.path(name).c_str())));
        std::string kept;
        std::istringstream lines(dir.contents(name));
        for (std::string line; std::getline(lines, line);)
            if (line.rfind('#', 0) != 0)
                kept += line + "\n";
        return kept;
    };
    StringVector batch;
    // The order mixes holders and held nodes: "g1" goes before the material it uses, while "s2"
    // goes before the group that holds it twice.
    for (const char *name : {"g1", "shared", "s2", "g2", "s1"})
        batch.push_back(String(name));

    Scene together;
    build(together);
    const std::string before = text(together, "before.vsa");
    RecordingObserver batchEvents;
    together->subscribe(&batchEvents);
    // The returned order drives the one-by-one removals below, so both scenes lose their nodes in
    // the same sequence and the event lists can be compared entry by entry.
    const StringVector order = together->removeNodes(batch);
    together->unsubscribe(&batchEvents);
    EXPECT_EQ(order.count(), 5u);

    Scene oneByOne;
    build(oneByOne);
    RecordingObserver singleEvents;
    oneByOne->subscribe(&singleEvents);
    // The groups gather the single removals into one event group and one undo step, as the batch
    // does. They are closed in the reverse order, with the observer subscribed around both.
    oneByOne->pushEventGroup();
    oneByOne->pushUndoGroup();
    for (const String &name : order)
        EXPECT_TRUE(oneByOne->removeNode(name));
    oneByOne->popUndoGroup(String("remove"), String("restore"));
    oneByOne->popEventGroup();
    oneByOne->unsubscribe(&singleEvents);

    EXPECT_EQ(batchEvents.events, singleEvents.events);
    EXPECT_EQ(text(together, "together.vsa"), text(oneByOne, "onebyone.vsa"));
    const std::string removed = text(together, "removed.vsa");
    // A reference is written as "= name;", so finding none shows that no remaining input still
    // names a removed node.
    for (const char *name : {"g1", "g2", "s1", "s2", "shared"})
        EXPECT_EQ(removed.find(std::string("= ") + name + ";"), std::string::npos) << name;
    EXPECT_NE(removed.find("= kept;"), std::string::npos);

    // The whole batch is one step. Comparing full texts checks the order of nodes and of children
    // as well as the references.
    ASSERT_TRUE(together->undo(1));
    EXPECT_EQ(text(together, "undone.vsa"), before);
    ASSERT_TRUE(together->redo(1));
    EXPECT_EQ(text(together, "redone.vsa"), removed);
}

} // namespace
} // namespace qx::vantu_sdk::test
