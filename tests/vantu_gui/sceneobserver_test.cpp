/*
 * Checks that SceneObserver turns scene callbacks into Qt signals, at once on the GUI thread and
 * queued when they come from another thread. record() writes each signal it connects to as a line
 * in a log, and everyCallback() pairs calls with the line they should leave. The tests either call
 * the callbacks directly or subscribe the bridge to a scene and edit it. Queued signals need the
 * event loop to run before they show up in the log.
 */
#include "vantu_gui/sceneobserver.h"

#include "bridgetestsupport.h"
#include "support/logcapture.h"
#include "vantu_sdk/interfaces/iattr.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/iscene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace qx::gui {
namespace {

using vantu_sdk::AttrType;
using vantu_sdk::Input;
using vantu_sdk::Node;
using vantu_sdk::Scene;

std::string nameOf(const Node &node)
{
    return node ? std::string(node->name().buf()) : "null";
}

std::string nameOf(const Input &input)
{
    return input ? std::string(input->name().buf()) : "null";
}

// Connects the bridge's signals to the log, with context as receiver, so the connections end when
// context is destroyed. The log is held by reference and must be alive whenever a signal arrives.
void record(SceneObserver &bridge, QObject &context, test::SignalLog &log)
{
    const auto s = [](const QString &text) { return text.toStdString(); };
    QObject::connect(&bridge, &SceneObserver::nodeAdded, &context,
                     [&log](Node node) { log.add("nodeAdded(" + nameOf(node) + ")"); });
    QObject::connect(&bridge, &SceneObserver::nodeRemoved, &context,
                     [&log](Node node) { log.add("nodeRemoved(" + nameOf(node) + ")"); });
    QObject::connect(&bridge, &SceneObserver::nodeRenamed, &context,
                     [&log, s](Node node, QString prev) {
                         log.add("nodeRenamed(" + nameOf(node) + "," + s(prev) + ")");
                     });
    QObject::connect(&bridge, &SceneObserver::nodeConverted, &context, [&log](Node from, Node to) {
        log.add("nodeConverted(" + nameOf(from) + "," + nameOf(to) + ")");
    });
    QObject::connect(&bridge, &SceneObserver::inputChanged, &context,
                     [&log](Input input) { log.add("inputChanged(" + nameOf(input) + ")"); });
    QObject::connect(&bridge, &SceneObserver::inputConnected, &context,
                     [&log](Input input) { log.add("inputConnected(" + nameOf(input) + ")"); });
    QObject::connect(&bridge, &SceneObserver::beginEventGroup, &context,
                     [&log] { log.add("beginEventGroup"); });
    QObject::connect(&bridge, &SceneObserver::endEventGroup, &context,
                     [&log] { log.add("endEventGroup"); });
    QObject::connect(&bridge, &SceneObserver::beginUndoGroup, &context,
                     [&log] { log.add("beginUndoGroup"); });
    QObject::connect(&bridge, &SceneObserver::endUndoGroup, &context,
                     [&log] { log.add("endUndoGroup"); });
}

using Call = test::Call<SceneObserver>;

// An empty expectation means that the callback gives no signal, as for added and removed inputs.
// The non-ASCII name must come back with the same UTF-8 bytes after its trip through QString.
// Nodes and inputs are captured by value, so the calls can run later and on another thread.
std::vector<Call> everyCallback(const Node &a, const Node &b, const Input &input)
{
    return {
        {[a](SceneObserver &o) { o.onNodeAdded(a); }, "nodeAdded(a)"},
        {[a](SceneObserver &o) { o.onNodeRemoved(a); }, "nodeRemoved(a)"},
        {[a](SceneObserver &o) { o.onNodeRenamed(a, String("\xc3\xa4lt")); },
         "nodeRenamed(a,\xc3\xa4lt)"},
        {[a](SceneObserver &o) { o.onNodeRenamed(a, String("")); }, "nodeRenamed(a,)"},
        {[a, b](SceneObserver &o) { o.onNodeConverted(a, b); }, "nodeConverted(a,b)"},
        {[input](SceneObserver &o) { o.onInputAdded(input); }, ""},
        {[input](SceneObserver &o) { o.onInputRemoved(input); }, ""},
        {[input](SceneObserver &o) { o.onInputChanged(input); }, "inputChanged(x)"},
        {[input](SceneObserver &o) { o.onInputConnected(input); }, "inputConnected(x)"},
        {[](SceneObserver &o) { o.onInputConnected(Input()); }, "inputConnected(null)"},
        {[](SceneObserver &o) { o.onBeginEventGroup(); }, "beginEventGroup"},
        {[](SceneObserver &o) { o.onEndEventGroup(); }, "endEventGroup"},
        {[](SceneObserver &o) { o.onBeginUndoGroup(); }, "beginUndoGroup"},
        {[](SceneObserver &o) { o.onEndUndoGroup(); }, "endUndoGroup"},
    };
}

class SceneObserverBridge : public testing::Test {
protected:
    void SetUp() override
    {
        // The bridge is not subscribed to the scene yet, so creating the nodes and the input
        // leaves no lines and each test starts with an empty log.
        record(bridge, context, log);
        a = scene.createNode(String("thing"), String("a"), String());
        b = scene.createNode(String("thing"), String("b"), String());
        ASSERT_TRUE(a && b);
        x = a.createInput(String("x"), AttrType::Real);
        ASSERT_TRUE(x);
    }

    // Declared first, so the capture begins before the scene is built and ends after it is gone.
    qx::test::LogCapture quiet;
    Scene scene;
    Node a, b;
    Input x;
    SceneObserver bridge;
    QObject context;
    test::SignalLog log;
};

TEST_F(SceneObserverBridge, ForwardsEachCallbackDirectOnTheGuiThreadAndQueuedFromOthers)
{
    test::expectDirectOnGuiThread(bridge, log, everyCallback(a, b, x));
    test::expectQueuedFromAnotherThread(bridge, log, everyCallback(a, b, x));
}

TEST_F(SceneObserverBridge, TheGuisOwnEditsReachTheHandlersInsideTheEditingCall)
{
    scene->subscribe(&bridge);
    scene->subscribe(&bridge);
    ASSERT_TRUE(x->setReal(2.5));
    // Subscribed twice, told once.
    EXPECT_EQ(log.signals, std::vector<std::string>{"inputChanged(x)"});
    log.signals.clear();
    a.createInput(String("y"), AttrType::Real);
    a.removeInput(String("y"));
    // Adding and removing an input may cause other signals, such as event groups, so just those
    // starting with "input" are ruled out.
    for (const std::string &signal : log.signals)
        EXPECT_EQ(signal.find("input"), std::string::npos) << signal;
    // One call is enough to undo both subscriptions, as the second added nothing.
    EXPECT_TRUE(scene->unsubscribe(&bridge));
}

TEST_F(SceneObserverBridge, AnEditOnAnotherThreadArrivesWithTheLiveInput)
{
    scene->subscribe(&bridge);
    std::thread editor([this] {
        x->setReal(1.0);
        x->setReal(2.0);
    });
    editor.join();
    // The edits are finished after the join, yet nothing is logged: delivery waits until this
    // thread processes its events.
    EXPECT_TRUE(log.signals.empty());
    double seen = 0;
    // Connected after the edits and still in time, because the bridge emits its signals during
    // processEvents() and not on the editing thread.
    QObject::connect(&bridge, &SceneObserver::inputChanged, &context,
                     [&seen](Input input) { input->get(seen, false, nullptr); });
    QCoreApplication::processEvents();
    // A handle, not a snapshot: both notifications see the value of the moment they run.
    EXPECT_EQ(seen, 2.0);
    // The two edits are not merged into one signal, although both handlers read 2.0.
    EXPECT_EQ(std::count(log.signals.begin(), log.signals.end(), "inputChanged(x)"), 2);
    EXPECT_TRUE(scene->unsubscribe(&bridge));
}

} // namespace
} // namespace qx::gui
