/*
 * Checks that the callbacks of a NodeObserver come out as Qt signals with their arguments intact.
 * The signals are connected to a text log through record, each callback is called by hand on the
 * GUI thread and from another thread, and the logged lines are compared. The same observer is then
 * subscribed to a node, and one real edit must have logged its signal by the time it returns.
 */
#include "vantu_gui/nodeobserver.h"

#include "bridgetestsupport.h"
#include "support/logcapture.h"
#include "vantu_sdk/interfaces/iattr.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qx::gui {
namespace {

using vantu_sdk::AttrType;
using vantu_sdk::Input;
using vantu_sdk::Node;
using vantu_sdk::Scene;

// The lambdas are tied to context, so the connections end with it, and a signal emitted on another
// thread is queued to the thread context lives in.
void record(NodeObserver &bridge, QObject &context, test::SignalLog &log)
{
    // Generic, so that it serves Node and Input alike; a null handle is logged as text instead of
    // being dereferenced.
    const auto name = [](auto handle) {
        return handle ? std::string(handle->name().buf()) : std::string("null");
    };
    QObject::connect(&bridge, &NodeObserver::removed, &context, [&log] { log.add("removed"); });
    QObject::connect(&bridge, &NodeObserver::renamed, &context,
                     [&log](QString prev) { log.add("renamed(" + prev.toStdString() + ")"); });
    QObject::connect(&bridge, &NodeObserver::converted, &context,
                     [&log, name](Node to) { log.add("converted(" + name(to) + ")"); });
    QObject::connect(&bridge, &NodeObserver::inputChanged, &context,
                     [&log, name](Input input) { log.add("inputChanged(" + name(input) + ")"); });
    QObject::connect(&bridge, &NodeObserver::inputConnected, &context,
                     [&log, name](Input input) { log.add("inputConnected(" + name(input) + ")"); });
}

TEST(NodeObserverBridge, ForwardsEachCallbackDirectOnTheGuiThreadAndQueuedFromOthers)
{
    qx::test::LogCapture quiet;
    Scene scene;
    Node a = scene.createNode(String("thing"), String("a"), String());
    Node b = scene.createNode(String("thing"), String("b"), String());
    ASSERT_TRUE(a && b);
    Input x = a.createInput(String("x"), AttrType::Node);
    ASSERT_TRUE(x);
    NodeObserver bridge;
    QObject context;
    test::SignalLog log;
    record(bridge, context, log);

    // The bytes c3 a4 are one UTF-8 letter, so that entry fails if a name is converted as Latin-1
    // on the way. An empty name must still give a signal.
    const std::vector<test::Call<NodeObserver>> calls = {
        {[](NodeObserver &o) { o.onRemoved(); }, "removed"},
        {[](NodeObserver &o) { o.onRenamed(String("\xc3\xa4lt")); }, "renamed(\xc3\xa4lt)"},
        {[](NodeObserver &o) { o.onRenamed(String("")); }, "renamed()"},
        {[b](NodeObserver &o) { o.onConverted(b); }, "converted(b)"},
        {[x](NodeObserver &o) { o.onInputChanged(x); }, "inputChanged(x)"},
        {[x](NodeObserver &o) { o.onInputConnected(x); }, "inputConnected(x)"},
    };
    test::expectDirectOnGuiThread(bridge, log, calls);
    test::expectQueuedFromAnotherThread(bridge, log, calls);

    // A real edit of the node, made on the GUI thread, is handled inside the editing call.
    ASSERT_TRUE(a->subscribe(&bridge));
    // Drops the lines of the calls above, so that the comparison sees the edit alone.
    log.signals.clear();
    ASSERT_TRUE(x->setNode(b.get()));
    EXPECT_EQ(log.signals, std::vector<std::string>{"inputChanged(x)"});
    EXPECT_TRUE(a->unsubscribe(&bridge));
}

} // namespace
} // namespace qx::gui
