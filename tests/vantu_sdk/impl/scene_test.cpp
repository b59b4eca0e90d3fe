/*
 * Drives scenes through their public handle and checks what observers hear, what the undo and redo
 * lists say and which values inputs hold afterwards. The first tests use scenes with few or no
 * nodes and mostly fire notifications straight at the implementation with null inputs, so that
 * subscription, grouping, lock order and threading can be checked alone. The later ones share a
 * fixture that already records, where one edit of an input runs through its undo bracket, its
 * notification and a step in the history. Observers log events as strings in order of delivery, so
 * tests clear that log and the history after their setup and then compare whole lists.
 */
#include "vantu_sdk/impl/scene.h"

#include "scenetestsupport.h"
#include "support/logcapture.h"
#include "vantu_sdk/attrinfo.h"
#include "vantu_sdk/impl/attrdata.h"
#include "vantu_sdk/impl/attrinfo.h"
#include "vantu_sdk/impl/enumitem.h"
#include "vantu_sdk/impl/input.h"
#include "vantu_sdk/interfaces/ioutput.h"
#include "vantu_sdk/nodeobserver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace qx::vantu_sdk::test {
namespace {

using Strings = std::vector<std::string>;

// The cast is unchecked: it relies on the handle pointing at an impl::Scene. Tests use it to fire
// notifications and read the number of a scene directly.
impl::Scene *implOf(const Scene &scene)
{
    return static_cast<impl::Scene *>(scene.get());
}

TEST(Scene, StartsEmptyWithUndoOffAndEventsOn)
{
    // The order of these two declarations matters: the second scene must take the number right
    // after the first, which also needs no other scene to be made in between.
    Scene first;
    Scene second;
    EXPECT_EQ(implOf(second)->sceneId(), implOf(first)->sceneId() + 1);
    EXPECT_GE(implOf(first)->sceneId(), 1);

    // A text save writes this same number in its "# version:" line.
    EXPECT_EQ(first->fileVersion(), 20210319u);
    EXPECT_TRUE(first->fileTime().isEmpty());
    EXPECT_EQ(first->fileComments().count(), 0u);
    EXPECT_EQ(first->nodeCount(), 0u);
    EXPECT_FALSE(first->undoEnabled());
    EXPECT_EQ(first->undoLimit(), -1);
    EXPECT_FALSE(first->canUndo());
    EXPECT_FALSE(first->canRedo());
    EXPECT_TRUE(first->eventsEnabled());
    EXPECT_FALSE(first->inEventGroup());
    EXPECT_FALSE(first->inUndoGroup());
    // The result tells whether anyone was removed, so a scene without observers answers false.
    EXPECT_FALSE(first->unsubscribeAll());

    implOf(first)->pushFileComment(String("made by hand"));
    EXPECT_EQ(strings(first->fileComments()), (Strings{"made by hand"}));
}

TEST(Scene, AnEmptyHandleIgnoresItsOperations)
{
    // Passing nullptr gives a handle without a scene, whereas a default-constructed handle makes
    // one.
    Scene empty(nullptr);
    EXPECT_FALSE(empty);
    // Called on the handle with a dot, not through the arrow, so the handle itself has to cope
    // with having no scene. Returning without a crash is the whole check.
    empty.popUndoGroup(String("a"), String("b"));
}

TEST(Scene, SubscribingKeepsOneEntryPerObserver)
{
    Scene scene;
    RecordingObserver a, b;
    // Both a null observer and a second subscription of the same one are refused with false.
    EXPECT_FALSE(scene->subscribe(nullptr));
    EXPECT_TRUE(scene->subscribe(&a));
    EXPECT_FALSE(scene->subscribe(&a));
    EXPECT_TRUE(scene->subscribe(&b));
    // A null input is enough to test delivery, since the recording observer logs it as "null". Had
    // the refused duplicate been stored, a would hear this twice.
    implOf(scene)->notifyInputAdded(nullptr);
    EXPECT_EQ(a.events, (Strings{"inputAdded:null"}));
    EXPECT_EQ(b.events, (Strings{"inputAdded:null"}));

    EXPECT_TRUE(scene->unsubscribe(&a));
    EXPECT_FALSE(scene->unsubscribe(&a));
    implOf(scene)->notifyInputRemoved(nullptr);
    // The one entry is still the inputAdded from before; the removal reached only b.
    EXPECT_EQ(a.events.size(), 1u);
    EXPECT_EQ(b.events, (Strings{"inputAdded:null", "inputRemoved:null"}));

    EXPECT_TRUE(scene->unsubscribeAll());
    EXPECT_FALSE(scene->unsubscribeAll());
    implOf(scene)->notifyInputAdded(nullptr);
    // Still the two entries from earlier, so the last notification found nobody to call.
    EXPECT_EQ(b.events.size(), 2u);
}

TEST(Scene, ObserversChangingTheListDuringADelivery)
{
    Scene scene;
    RecordingObserver first, second, late;

    // The first observer unsubscribes itself and the second, and subscribes a third: only
    // the first hears this notification; the third hears the next one.
    first.then = [&](const std::string &) {
        scene->unsubscribe(&first);
        scene->unsubscribe(&second);
        scene->subscribe(&late);
    };
    scene->subscribe(&first);
    scene->subscribe(&second);
    implOf(scene)->notifyInputAdded(nullptr);
    // By now the list holds only late, so this second notification is the one it counts, while
    // first stays at one and second at none.
    implOf(scene)->notifyInputAdded(nullptr);
    EXPECT_EQ(first.events.size(), 1u);
    EXPECT_TRUE(second.events.empty());
    EXPECT_EQ(late.events.size(), 1u);
}

TEST(Scene, ANestedChangeIsDeliveredBeforeTheOuterDeliveryGoesOn)
{
    Scene scene;
    RecordingObserver first, second;
    // The nested inputRemoved comes back to this same observer. Without the check on the entry it
    // would answer that one with another notification and recurse without end.
    first.then = [&](const std::string &entry) {
        if (entry == "inputAdded:null")
            implOf(scene)->notifyInputRemoved(nullptr);
    };
    scene->subscribe(&first);
    scene->subscribe(&second);
    implOf(scene)->notifyInputAdded(nullptr);
    // The outer inputAdded reaches first, whose callback sends inputRemoved to both observers;
    // only when that returns does the outer delivery go on to second. So second sees the two in
    // the reverse of the order in which they were started. This needs first to be subscribed
    // before second.
    EXPECT_EQ(second.events, (Strings{"inputRemoved:null", "inputAdded:null"}));
}

TEST(Scene, OnlyTheOutermostEventGroupIsAnnounced)
{
    Scene scene;
    RecordingObserver observer;
    scene->subscribe(&observer);
    // Two pushes bring the depth to 2. The first pop leaves 1, so the scene is still in a group,
    // and the second reaches 0 and announces the end; the inner push and pop add no entry.
    scene->pushEventGroup();
    scene->pushEventGroup();
    EXPECT_TRUE(scene->inEventGroup());
    implOf(scene)->notifyInputAdded(nullptr);
    scene->popEventGroup();
    EXPECT_TRUE(scene->inEventGroup());
    scene->popEventGroup();
    EXPECT_FALSE(scene->inEventGroup());
    EXPECT_EQ(observer.events, (Strings{"beginEvent", "inputAdded:null", "endEvent"}));

    // Group boundaries are announced also while events are disabled; the count adds up.
    observer.events.clear();
    // Disabling counts as well: two calls to disable and one to enable leave one outstanding, so
    // events stay off until the enable after the group.
    scene->disableEvents();
    scene->disableEvents();
    scene->enableEvents();
    EXPECT_FALSE(scene->eventsEnabled());
    scene->pushEventGroup();
    implOf(scene)->notifyInputAdded(nullptr);
    scene->popEventGroup();
    scene->enableEvents();
    EXPECT_TRUE(scene->eventsEnabled());
    EXPECT_EQ(observer.events, (Strings{"beginEvent", "endEvent"}));
}

TEST(Scene, PopGroupClosesTheUndoGroupThenTheEventGroup)
{
    Scene scene;
    RecordingObserver observer;
    scene->subscribe(&observer);
    // Undo is off in a new scene, so it is switched on before the undo group is opened.
    scene->enableUndo();
    scene->pushEventGroup();
    scene->pushUndoGroup();
    // One call closes both groups in the reverse order of their opening, so the end of the undo
    // group is still announced inside the event group.
    implOf(scene)->popGroup(String(), String());
    EXPECT_EQ(observer.events, (Strings{"beginEvent", "beginUndo", "endUndo", "endEvent"}));
}

TEST(Scene, DestroyingASceneCallsNoObserver)
{
    // Declared outside the block so that it outlives the scene and its log can be read afterwards.
    RecordingObserver observer;
    {
        Scene scene;
        scene->subscribe(&observer);
        // The group is left open and the observer left subscribed on purpose: the end of the scene
        // must not announce an "endEvent" for it.
        scene->pushEventGroup();
    }
    EXPECT_EQ(observer.events, (Strings{"beginEvent"}));
}

// A node's observers run with the node's own mutexes held and may read the scene; a scene
// that goes releases its nodes, whose ends take those mutexes, only after letting go of its
// own. Under ThreadSanitizer an inverted order is reported even though this run cannot
// deadlock.
TEST(Scene, ItsEndReleasesNodesAfterItsOwnMutexes)
{
    // Looks up the node by name from inside the node's own notification, so that the scene is read
    // while the node's delivery is running. This sets up the first of the two lock orders.
    struct ReadingObserver : NodeObserver {
        void onInputChanged(Input) override { found += scene->findNode(String("n")) ? 1 : 0; }
        // Does not own the scene: it is set once the scene exists and not used after the block
        // ends.
        interfaces::IScene *scene = nullptr;
        int found = 0;
    } observer;
    {
        Scene scene;
        ASSERT_NE(scene->defineNode(String("plain")), nullptr);
        interfaces::INode *node = scene->createNode(String("plain"), String("n"), String());
        ASSERT_NE(node, nullptr);
        observer.scene = scene.get();
        ASSERT_TRUE(node->subscribe(&observer));
        // The observer is already subscribed when the input is created, yet found ends at 1, so
        // setting the value is the only step here that calls onInputChanged with the node
        // findable.
        ASSERT_TRUE(node->createInput(String("weight"), AttrType::Real)->set(2.0));
        // The observer outlives the scene, but it must not be called while the nodes are being
        // released, so it leaves first.
        ASSERT_TRUE(node->unsubscribe(&observer));
    }
    EXPECT_EQ(observer.found, 1);
}

// Observers open undo and event groups from inside deliveries, and opening a group delivers
// its beginning: the group mutexes are let go before observers are called, so the two orders
// never meet. Under ThreadSanitizer an inverted order is reported even though this run cannot
// deadlock.
TEST(Scene, GroupsOpenedInsideDeliveriesKeepOneLockOrder)
{
    Scene scene;
    ASSERT_NE(scene->defineNode(String("plain")), nullptr);
    scene->enableUndo();
    // Opens and closes both kinds of group inside onNodeAdded and counts what comes back. Opening
    // the event group delivers its beginning to this same observer while onNodeAdded is still
    // running.
    struct GroupingObserver : SceneObserver {
        explicit GroupingObserver(interfaces::IScene *scene) : scene(scene) {}
        void onNodeAdded(Node) override
        {
            scene->pushEventGroup();
            scene->pushUndoGroup();
            scene->popUndoGroup(String(""), String(""));
            scene->popEventGroup();
            ++added;
        }
        void onNodeRemoved(Node) override {}
        void onNodeRenamed(Node, String) override {}
        void onInputChanged(Input) override {}
        void onInputConnected(Input) override {}
        void onBeginEventGroup() override { ++groups; }
        interfaces::IScene *scene;
        int added = 0;
        int groups = 0;
    } observer(scene.get());
    ASSERT_TRUE(scene->subscribe(&observer));
    ASSERT_NE(scene->createNode(String("plain"), String("n"), String()), nullptr);
    // One node gives one call of onNodeAdded, whose single outermost event group gives one
    // beginning. Groups add no nodes, so the callback does not start itself again.
    EXPECT_EQ(observer.added, 1);
    EXPECT_EQ(observer.groups, 1);
    // The observer is declared after the scene and so destroyed before it; leaving the list here
    // keeps the scene from holding a pointer to a dead object.
    EXPECT_TRUE(scene->unsubscribe(&observer));
}

TEST(Scene, ScenesMadeOnManyThreadsGetDistinctNumbers)
{
    constexpr int threadCount = 8;
    constexpr int perThread = 50;
    // Sized before the threads start, so each thread appends only to the inner vector at its own
    // index and no lock is needed. The index is captured by value because the loop goes on
    // changing t.
    std::vector<std::vector<int64_t>> ids(threadCount);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back([&ids, t] {
            for (int i = 0; i < perThread; ++i) {
                Scene scene;
                ids[t].push_back(implOf(scene)->sceneId());
            }
        });
    for (std::thread &thread : threads)
        thread.join();
    std::set<int64_t> unique;
    for (const auto &list : ids)
        unique.insert(list.begin(), list.end());
    // 8 threads with 50 scenes each make 400 numbers. A set drops duplicates, so one number given
    // twice would leave 399.
    EXPECT_EQ(unique.size(), size_t(threadCount * perThread));
}

// Observers come and go on other threads while the editing thread delivers.
TEST(Scene, SubscribingFromOtherThreadsDuringDeliveries)
{
    Scene scene;
    // Only the main thread delivers, so this log is written by one thread and needs no lock of its
    // own.
    RecordingObserver steady;
    scene->subscribe(&steady);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            RecordingObserver passing;
            while (!stop) {
                // Each round ends with an unsubscribe, so once stop is seen, passing is no longer
                // in the list when it is destroyed at the end of the thread. How many
                // notifications it hears depends on timing and is not checked.
                scene->subscribe(&passing);
                scene->unsubscribe(&passing);
            }
        });
    for (int i = 0; i < 2000; ++i)
        implOf(scene)->notifyInputAdded(nullptr);
    stop = true;
    for (std::thread &thread : threads)
        thread.join();
    // The exact count matters: an observer that stays must miss none and hear none twice while the
    // list changes around it.
    EXPECT_EQ(steady.events.size(), 2000u);
}

} // namespace
} // namespace qx::vantu_sdk::test

namespace qx::vantu_sdk::test {
namespace {

// A scene with recording on, an observer, and one node "box" with a Real input "width" at 1.
class SceneChangeTest : public ::testing::Test {
protected:
    // The members are initialised before this body runs, so the box is created while undo is still
    // off and nobody listens. Creating and setting the width happens with both on, and the last
    // two lines wipe what that left, so each test starts with an empty log and no history.
    SceneChangeTest()
    {
        scene->enableUndo();
        scene->subscribe(&observer);
        width = box->createInput(String("width"), AttrType::Real);
        width->setReal(1.0);
        observer.events.clear();
        scene->clearUndo();
    }
    // The observer is a member declared after the scene and is therefore destroyed before it, so
    // it has to leave the list here.
    ~SceneChangeTest() override { scene->unsubscribe(&observer); }

    // Reads the value held by the implementation object, relying on the input being an
    // impl::Input. It does not look at a connected output.
    static impl::AttrData stored(interfaces::IInput *input)
    {
        return static_cast<impl::Input *>(input)->value();
    }
    double widthValue() const { return stored(width).as<double>(); }

    // The order of these members matters: the box is made in this scene by its initialiser, so the
    // scene has to come first.
    Scene scene;
    RecordingObserver observer;
    Node box = makeNode(scene, "box", "box");
    // Points at an input of the box and is of use only as long as the box keeps that input.
    interfaces::IInput *width = nullptr;
};

TEST_F(SceneChangeTest, AChangeInsideAnEventGroupReachesObserversBetweenItsBoundaries)
{
    {
        // The scope closes the group in its destructor, so the inner braces must end before the
        // log is compared. Setting the value opens an undo bracket of its own inside the group.
        Scene::EventScope events(scene);
        width->setReal(2.0);
    }
    EXPECT_EQ(observer.events, (Strings{"beginEvent", "beginUndo", "inputChanged:box.width",
                                        "endUndo", "endEvent"}));
}

// Observers ask whether a group is open from inside their notifications (the property rows
// do), while the engine's update thread polls the event group: the answers follow the groups.
TEST_F(SceneChangeTest, GroupStateIsAnsweredInsideNotificationsAndToOtherThreads)
{
    Strings answers;
    // Each entry is logged with the group state at that moment. A group counts as open by the time
    // its beginning is told and as closed by the time its end is told: "beginUndo" carries "undo",
    // "endUndo" no longer does, and "endEvent" carries neither.
    observer.then = [&](const std::string &entry) {
        answers.push_back(entry + (scene->inEventGroup() ? " event" : "") +
                          (scene->inUndoGroup() ? " undo" : ""));
    };
    std::atomic<bool> stop{false};
    std::thread poller([&] {
        // The answer is thrown away: the thread only makes reads overlap with the groups opened
        // and closed by the main thread.
        while (!stop.load())
            static_cast<void>(scene->inEventGroup());
    });
    {
        Scene::EventScope events(scene);
        width->setReal(2.0);
    }
    stop.store(true);
    poller.join();
    EXPECT_EQ(answers, (Strings{"beginEvent event", "beginUndo event undo",
                                "inputChanged:box.width event undo", "endUndo event",
                                "endEvent"}));
}

TEST_F(SceneChangeTest, ValueChangesAreUndoneAndRedone)
{
    width->setReal(2.0);
    width->setReal(3.0);
    // The newest step comes first, and each text names the value that undoing would bring back:
    // the change from 2 to 3 reads "width = 2".
    EXPECT_EQ(strings(scene->undoList()), (Strings{"Box : width = 2", "Box : width = 1"}));

    observer.events.clear();
    // The argument is a number of steps, and 0 means all that are left. From 3, undo(1) gives 2,
    // undo(0) gives 1, and redo(0) replays both steps to 3.
    EXPECT_TRUE(scene->undo(1));
    EXPECT_EQ(widthValue(), 2.0);
    // The replay is one event group whose changes are told but not recorded; the node's own
    // undo bracket is inert meanwhile, and only its end is announced.
    EXPECT_EQ(observer.events,
              (Strings{"beginEvent", "inputChanged:box.width", "endUndo", "endEvent"}));
    // A redo text names the value that redoing would put back, here the 3 that was just undone.
    EXPECT_EQ(strings(scene->redoList()), (Strings{"Box : width = 3"}));

    EXPECT_TRUE(scene->undo(0));
    EXPECT_EQ(widthValue(), 1.0);
    EXPECT_TRUE(scene->redo(0));
    EXPECT_EQ(widthValue(), 3.0);
    EXPECT_EQ(scene->undoList().count(), 2u);
    EXPECT_FALSE(scene->canRedo());
}

TEST_F(SceneChangeTest, ConnectionsAreToldUndoneAndRedone)
{
    Node tex = makeNode(scene, "tex", "tex");
    interfaces::IOutput *first = tex->createOutput(String("first"), AttrType::Real);
    interfaces::IOutput *second = tex->createOutput(String("second"), AttrType::Real);
    observer.events.clear();
    ASSERT_TRUE(width->connect(first));
    // Replacing a connection is one change: observers hear a single inputConnected and no separate
    // disconnection.
    ASSERT_TRUE(width->connect(second));
    EXPECT_EQ(observer.events, (Strings{"beginUndo", "inputConnected:box.width", "endUndo",
                                        "beginUndo", "inputConnected:box.width", "endUndo"}));
    // Undoing the replacement connects first again, and undoing the earlier step leaves the input
    // free, so the older entry reads "Disconnect".
    EXPECT_EQ(strings(scene->undoList()),
              (Strings{"Tex : first -> Box : width", "Disconnect Box : width"}));

    EXPECT_TRUE(scene->undo(1));
    EXPECT_EQ(width->output(), first);
    EXPECT_TRUE(scene->undo(1));
    EXPECT_FALSE(width->connected());
    // The redo list starts with the step that would be redone next, so after two undos the older
    // connection comes first.
    EXPECT_EQ(strings(scene->redoList()),
              (Strings{"Tex : first -> Box : width", "Tex : second -> Box : width"}));
    EXPECT_TRUE(scene->redo(0));
    EXPECT_EQ(width->output(), second);
    width->disconnect();
    // The disconnection remembers the output it let go, so undoing it would connect second again.
    EXPECT_EQ(strings(scene->undoList())[0], "Tex : second -> Box : width");
    EXPECT_EQ(strings(scene->redoList()), Strings{});
}

TEST_F(SceneChangeTest, ChangesOfOneInputInOneStepMerge)
{
    {
        // Without descriptions of its own, the step takes its text from the change it holds.
        // Merging keeps the value before the first change and the value after the last, 1 and 3,
        // and the 2 in between is lost.
        Scene::UndoScope step(scene, String(), String());
        width->setReal(2.0);
        width->setReal(3.0);
    }
    EXPECT_EQ(strings(scene->undoList()), (Strings{"Box : width = 1"}));
    scene->undo(1);
    EXPECT_EQ(widthValue(), 1.0);
    EXPECT_EQ(strings(scene->redoList()), (Strings{"Box : width = 3"}));
    scene->redo(1);
    EXPECT_EQ(widthValue(), 3.0);
}

TEST_F(SceneChangeTest, NestedScopesMakeOneStepWithTheOuterDescription)
{
    interfaces::IInput *height = box->createInput(String("height"), AttrType::Real);
    {
        // Scopes end in reverse order, so inner closes first and outer completes the step with its
        // own two texts. The first text is shown for redo, the second for undo.
        Scene::UndoScope outer(scene, String("Resize box"), String("Restore box size"));
        Scene::UndoScope inner(scene, String("Widen box"), String("Narrow box"));
        width->setReal(2.0);
        height->setReal(5.0);
    }
    EXPECT_EQ(strings(scene->undoList()), (Strings{"Restore box size"}));
    scene->undo(1);
    EXPECT_EQ(widthValue(), 1.0);
    // The height was never set before the step, so undoing brings back its starting 0. Creating
    // that input left no step, which is why the undo list has one entry.
    EXPECT_EQ(stored(height).as<double>(), 0.0);
    EXPECT_EQ(strings(scene->redoList()), (Strings{"Resize box"}));
}

TEST_F(SceneChangeTest, ChangesWhileEventsAreDisabledReachNobody)
{
    {
        // Disabling events also stops recording, although undo itself stays enabled: the value
        // changes, but no step is made for it.
        Scene::DisableEvents quiet(scene);
        width->setReal(2.0);
        box->createInput(String("depth"), AttrType::Real);
    }
    // Only the boundaries of the nodes' undo brackets are announced, as they always are.
    EXPECT_EQ(observer.events, (Strings{"beginUndo", "endUndo", "beginUndo", "endUndo"}));
    EXPECT_FALSE(scene->canUndo());
    EXPECT_EQ(widthValue(), 2.0);
    observer.events.clear();

    width->setReal(3.0);
    EXPECT_EQ(observer.events, (Strings{"beginUndo", "inputChanged:box.width", "endUndo"}));
    // The unrecorded change is not skipped over: the next step starts from the value that the
    // input really had, 2, and not from the last recorded 1.
    EXPECT_EQ(strings(scene->undoList()), (Strings{"Box : width = 2"}));
}

TEST_F(SceneChangeTest, SomeChangesAreToldButNotRecorded)
{
    // Adding an input, a member of a "preview" input, and a buffer.
    interfaces::IInput *preview = box->createInput(String("preview"), AttrType::Object);
    interfaces::IInput *size = preview->createInput(String("size"), AttrType::Real);
    interfaces::IInput *points = box->createInput(String("points"), AttrType::Buffer);
    observer.events.clear();
    size->setReal(4.0);
    float items[] = {1.0f, 2.0f};
    BufRef view;
    // The view is only a pointer, a type and a count of items, so the floats are passed as bytes
    // with a count of 2.
    view.ptr = reinterpret_cast<uint8_t *>(items);
    view.type = DataType::Float;
    view.count = 2;
    points->setBuffer(view);
    EXPECT_EQ(observer.events, (Strings{"beginUndo", "inputChanged:box.preview.size", "endUndo",
                                        "beginUndo", "inputChanged:box.points", "endUndo"}));
    // Undo has been enabled since the fixture's constructor, so an empty history means that these
    // changes were left out.
    EXPECT_FALSE(scene->canUndo());
}

TEST_F(SceneChangeTest, ColourTextsAreBytesInTheInputsColourSpace)
{
    // Colour inputs mostly have no colour-space companion: its absence is no error.
    qx::test::LogCapture log;
    interfaces::IInput *colour = box->createInput(String("color"), AttrType::Rgba);
    // The fourth component does not appear in the texts: 0.3 is set here, yet only three numbers
    // are listed.
    colour->setRgba(Rgbad{1.0, 0.5, 0.0, 0.3});
    EXPECT_EQ(strings(scene->undoList()), (Strings{"Box : color = 0,0,0"}));
    scene->undo(1);
    // In sRGB, the scene's space without settings, as the colour button shows it: linear 0.5
    // is 188 there, not 128.
    EXPECT_EQ(strings(scene->redoList()), (Strings{"Box : color = 255,188,0"}));

    // Without a companion naming a space, the scene's own (sRGB without settings) is used. A
    // conversion that leaves the range is held to bytes.
    impl::Scene::setColourTransform([](const Rgbad &c, const String &space) {
        if (space == String("sRGB"))
            return Rgbad{c.b, c.g, c.r, c.a};
        return space == String("wide") ? Rgbad{c.r * 2.0, c.g - 1.0, c.b + 0.25, c.a} : c;
    });
    scene->clearUndo();
    colour->setRgba(Rgbad{0.8, 0.2, 0.4, 1.0});
    colour->setRgba(Rgbad{0.2, 0.4, 0.6, 1.0});
    // The companion is found by the input's name followed by "InputSpace". Until it is given a
    // value, the scene's own space still applies, so the next colour change is described through
    // the red and blue swap.
    interfaces::IInput *space = box->createInput(String("colorInputSpace"), AttrType::String);
    colour->setRgba(Rgbad{0.6, 0.6, 0.2, 1.0});
    space->setString("wide");
    colour->setRgba(Rgbad{1.0, 0.5, 0.5, 1.0});
    // The conversion is shared by all scenes, so it must be taken out for the tests that follow.
    // Doing so before the lists are read also shows that the texts were fixed when the changes
    // were made.
    impl::Scene::setColourTransform(nullptr);
    // Newest first, each entry with the old value. The colour 0.6, 0.6, 0.2 in "wide" becomes 1.2,
    // -0.4, 0.45, held to 255, 0 and 115. The entry made before "wide" was set has 0.2, 0.4, 0.6
    // swapped to 0.6, 0.4, 0.2, which gives 153, 102, 51.
    EXPECT_EQ(strings(scene->undoList()),
              (Strings{"Box : color = 255,0,115", "Box : colorInputSpace = ",
                       "Box : color = 153,102,51", "Box : color = 102,51,204",
                       "Box : color = 0,0,0"}));
    scene->undo(1);
    // The new value 1.0, 0.5, 0.5 in "wide" becomes 2.0, -0.5, 0.75, which gives 255, 0, 191. The
    // redo text too was made while the conversion was set.
    EXPECT_EQ(strings(scene->redoList()), (Strings{"Box : color = 255,0,191"}));
    EXPECT_TRUE(log.entries().empty()) << log.lines();
}

TEST_F(SceneChangeTest, StringValuesSurviveTheirInputChangingAgain)
{
    interfaces::IInput *file = box->createInput(String("file"), AttrType::String);
    file->setString("a.png");
    // Overwrites the text that the previous step refers to. The history has to keep "a.png" by
    // itself, or its entry would change along with the input.
    file->setString("b.png");
    EXPECT_EQ(strings(scene->undoList()).front(), "Box : file = a.png");
    scene->undo(0);
    EXPECT_STREQ(stored(file).text(), "");
    // Redoes exactly the two steps undone above, so the texts must have survived both directions.
    scene->redo(2);
    EXPECT_STREQ(stored(file).text(), "b.png");
}

TEST_F(SceneChangeTest, NodeValuesKeepTheirNodeAlive)
{
    interfaces::IInput *material = box->createInput(String("material"), AttrType::Node);
    {
        // The handles red and blue end with the block, so from then on nothing in this test keeps
        // the nodes alive by name.
        Node red = makeNode(scene, "material", "red");
        material->setNode(red.get());
        Node blue = makeNode(scene, "material", "blue");
        material->setNode(blue.get());
    }
    // Only the history and the input hold the two materials now.
    scene->undo(1);
    // Checked with ASSERT because the next line reads the name through this pointer.
    ASSERT_NE(stored(material).as<interfaces::INode *>(), nullptr);
    EXPECT_STREQ(stored(material).as<interfaces::INode *>()->name().buf(), "red");
    scene->redo(1);
    EXPECT_STREQ(stored(material).as<interfaces::INode *>()->name().buf(), "blue");
    // Empties the input and then the history, so that neither still holds a material when the
    // fixture is torn down.
    material->setNode(nullptr);
    scene->clearUndo();
}

TEST_F(SceneChangeTest, EnumValuesAreDescribedByTheirItemsLabels)
{
    auto *info = new impl::AttrInfo(AttrType::String);
    // Holds the raw object for the whole test, while info is used for the calls on the
    // implementation class.
    AttrInfo keep(info);
    info->addEnumItem(0, 0.0, String("Linear"));
    // This item gets a label that differs from its name, and Linear gets none, so the lists show
    // both cases: "Linear" by its name, "Smooth" as "Eased".
    info->addEnumItem(1, 1.0, String("Smooth"))->labels().set(String("auto"), String("Eased"));
    interfaces::IInput *interp = box->createInput(String("interp"), AttrType::String);
    interp->setInfo(info);
    interp->setString("Linear");
    // Written in lower case on purpose: the item is still found, and the redo text shows its label
    // instead of the text that was set.
    interp->setString("smooth");
    EXPECT_EQ(strings(scene->undoList()), (Strings{"Box : Interp = Linear", "Box : Interp = "}));
    scene->undo(1);
    EXPECT_EQ(strings(scene->redoList()), (Strings{"Box : Interp = Eased"}));
}

TEST_F(SceneChangeTest, ClearNodeRefsEmptiesEveryReferenceToOneNode)
{
    Node red = makeNode(scene, "material", "red");
    Node blue = makeNode(scene, "material", "blue");
    interfaces::IInput *material = box->createInput(String("material"), AttrType::Node);
    interfaces::IInput *layers = box->createArray(String("layers"), AttrType::Node);
    interfaces::IInput *first = layers->appendElement();
    interfaces::IInput *second = layers->appendElement();
    material->setNode(red.get());
    first->setNode(blue.get());
    second->setNode(red.get());
    scene->clearUndo();

    {
        Scene::UndoScope step(scene, String("Clear red"), String("Restore red"));
        // Visits only the box's direct inputs. The elements of the layers array are not among
        // them, so they are reached only because clearNodeRefs goes down into the array.
        for (uint64_t i = 0; i < box->inputCount(); ++i)
            impl::clearNodeRefs(box->input(i), red.get());
        // A null node or a null input must simply do nothing here, without adding to the step.
        impl::clearNodeRefs(material, nullptr);
        impl::clearNodeRefs(nullptr, red.get());
    }
    auto nodeOf = [](interfaces::IInput *input) { return stored(input).as<interfaces::INode *>(); };
    EXPECT_EQ(nodeOf(material), nullptr);
    EXPECT_EQ(nodeOf(first), blue.get());
    EXPECT_EQ(nodeOf(second), nullptr);

    // Everything was cleared inside one scope, so a single undo brings back both references to
    // red, the one in the array included.
    scene->undo(1);
    EXPECT_EQ(nodeOf(material), red.get());
    EXPECT_EQ(nodeOf(second), red.get());
    material->setNode(nullptr);
    second->setNode(nullptr);
    first->setNode(nullptr);
    scene->clearUndo();
}

// Undo takes an appended element out again, and redo puts the same element back, so later
// steps that changed it still find it.
TEST_F(SceneChangeTest, AppendedElementsAreUndoneAndRedone)
{
    Node red = makeNode(scene, "material", "red");
    interfaces::IInput *layers = box->createArray(String("layers"), AttrType::Node);
    interfaces::IInput *weights = box->createArray(String("weights"), AttrType::Real);
    // This element exists before the history is cleared, so the one appended later gets index 1
    // and no undo below can remove this one.
    weights->appendElement()->setReal(0.5);
    scene->clearUndo();
    auto nodeOf = [](interfaces::IInput *input) { return stored(input).as<interfaces::INode *>(); };

    interfaces::IInput *element = nullptr;
    {
        Scene::UndoScope step(scene, String(), String());
        element = layers->appendElement();
        element->setNode(red.get());
    }
    ASSERT_EQ(strings(scene->undoList()).size(), 1u);
    ASSERT_TRUE(scene->undo(1));
    EXPECT_EQ(layers->inputCount(), 0u);
    ASSERT_TRUE(scene->redo(1));
    ASSERT_EQ(layers->inputCount(), 1u);
    // Compares the pointers: redo must bring back the same element object, because the recorded
    // change of its value refers to it.
    EXPECT_EQ(layers->input(uint64_t(0)), element);
    EXPECT_EQ(nodeOf(element), red.get());
    EXPECT_STREQ(element->path().buf(), "box.layers[0]");

    // Outside a group the element is a step of its own, and a later change of it another.
    interfaces::IInput *second = weights->appendElement();
    second->setReal(2.0);
    const Strings undoList = strings(scene->undoList());
    // The three steps are the grouped append to layers, the append to weights and the value 2. The
    // newest comes first, so undo(2) takes back the value and then the element.
    ASSERT_EQ(undoList.size(), 3u);
    EXPECT_EQ(undoList[0], "Box : weights[1] = 0");
    EXPECT_EQ(undoList[1], "Remove Box : weights[1]");
    ASSERT_TRUE(scene->undo(2));
    EXPECT_EQ(weights->inputCount(), 1u);
    EXPECT_EQ(strings(scene->redoList()).front(), "Add Box : weights[1]");
    ASSERT_TRUE(scene->redo(2));
    ASSERT_EQ(weights->inputCount(), 2u);
    EXPECT_EQ(stored(weights->input(uint64_t(1))).as<double>(), 2.0);

    // Undoes all that is left. The array weights keeps the element from before the history was
    // cleared, while layers was empty at that point and is empty again.
    ASSERT_TRUE(scene->undo(0));
    EXPECT_EQ(layers->inputCount(), 0u);
    EXPECT_EQ(weights->inputCount(), 1u);
    scene->clearUndo();
}

} // namespace
} // namespace qx::vantu_sdk::test
