/*
 * Tests SelectionManager by the notifications its observers receive and the selection it ends
 * with. Recorder turns each notification into text, and joined and namesOf convert between name
 * lists and comma-separated strings, so expectations read as plain strings. One test replays
 * tables of steps through run; the others use Recorder's onCall hook to note the order of calls,
 * change the received list, or select and register from inside a notification.
 */
#include "vantu_gui/selectionmanager.h"

#include "vantu_gui/iselectionobserver.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace qx::gui {
namespace {

std::string joined(const StringVector &names)
{
    std::string out;
    // The comma depends on the index, not on the text so far, so empty names stay visible: an
    // empty name followed by A gives ",A". An empty list and a list of one empty name both give
    // "".
    for (uint64_t i = 0; i < names.count(); ++i)
        out += (i ? "," : "") + std::string(names[i].buf());
    return out;
}

// Records each notification as "names/source".
struct Recorder : ISelectionObserver {
    void onNodesSelected(StringVector nodeNames, String source) override
    {
        // Recorded before onCall runs, so the text shows the list as it arrived, and an outer
        // notification comes before any nested one that onCall sets off.
        calls.push_back(joined(nodeNames) + "/" + source.buf());
        if (onCall)
            onCall(nodeNames);
    }
    std::vector<std::string> calls;
    std::function<void(StringVector &)> onCall;
};

StringVector namesOf(const std::string &list)
{
    StringVector names;
    std::stringstream stream(list);
    std::string name;
    while (std::getline(stream, name, ','))
        names.push_back(String(name.c_str()));
    // getline yields no field after a final comma: "A," gives just A in the loop, and the empty
    // second name is added here.
    if (!list.empty() && list.back() == ',')
        names.push_back(String(""));
    return names;
}

// Steps: "<" undo, ">" redo, "x" clear, anything else selects that comma-separated list
// ("" the empty list, "A,,B" with an empty name) from the node editor.
void run(SelectionManager &manager, const std::vector<std::string> &steps)
{
    for (const std::string &step : steps) {
        if (step == "<")
            manager.undo();
        else if (step == ">")
            manager.redo();
        else if (step == "x")
            manager.clear();
        else
            manager.selectNodes(namesOf(step), String("nodeeditor"));
    }
}

TEST(SelectionManager, SelectsWithItsOwnUndoAndRedo)
{
    struct Case {
        const char *what;
        std::vector<std::string> steps;
        std::vector<std::string> calls;
        std::string selection;
    };
    // Undo and redo both report the source "redo". With nothing to go back or forward to, they
    // still notify and move to the empty selection: in A, B, undo, C, redo, undo, the redo finds
    // its stack emptied by C and reports "/redo", and the last undo brings C back.
    const Case cases[] = {
        {"the same selection twice tells nobody the second time",
         {"A", "A"},
         {"A/nodeeditor"},
         "A"},
        {"undo and redo step back and forth with the source redo",
         {"A", "B", "<", ">"},
         {"A/nodeeditor", "B/nodeeditor", "A/redo", "B/redo"},
         "B"},
        {"undo without history moves the selection to the redo stack",
         {"A", "<", ">"},
         {"A/nodeeditor", "/redo", "A/redo"},
         "A"},
        {"empty names are left out, order and duplicates stay",
         {"A,,B,A"},
         {"A,B,A/nodeeditor"},
         "A,B,A"},
        {"an empty list is passed on but changes nothing",
         {"A", "", "A"},
         {"A/nodeeditor", "/nodeeditor"},
         "A"},
        {"a new selection after undo empties the redo stack",
         {"A", "B", "<", "C", ">", "<"},
         {"A/nodeeditor", "B/nodeeditor", "A/redo", "C/nodeeditor", "/redo", "C/redo"},
         "C"},
        {"reselecting the current selection after undo keeps the redo stack",
         {"A", "B", "<", "A", ">"},
         {"A/nodeeditor", "B/nodeeditor", "A/redo", "B/redo"},
         "B"},
        {"clear forgets both stacks",
         {"A", "B", "<", "x", "<", ">"},
         {"A/nodeeditor", "B/nodeeditor", "A/redo", "/clear", "/redo", "/redo"},
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new manager for each case, so no history carries over.
        SelectionManager manager;
        Recorder recorder;
        manager.registerObserver(&recorder);
        run(manager, c.steps);
        EXPECT_EQ(recorder.calls, c.calls);
        EXPECT_EQ(joined(manager.selection()), c.selection);
    }
}

TEST(SelectionManager, ObserversAreToldOnceEachInRegistrationOrder)
{
    SelectionManager manager;
    std::vector<std::string> order;
    Recorder first, second;
    first.onCall = [&](StringVector &) { order.push_back("first"); };
    second.onCall = [&](StringVector &) { order.push_back("second"); };
    manager.registerObserver(&first);
    manager.registerObserver(&second);
    // Registering the same observer again neither adds a second call nor moves it behind the other
    // one.
    manager.registerObserver(&first);
    manager.selectNode(String("A"), String("nodelist"));
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(first.calls, std::vector<std::string>{"A/nodelist"});
}

TEST(SelectionManager, AnObserverThatChangesItsListLeavesTheSelectionAlone)
{
    // The lists are shared handles: what an observer does with its copy must not reach the
    // manager's selection or history.
    SelectionManager manager;
    Recorder recorder;
    recorder.onCall = [](StringVector &names) { names.push_back(String("Z")); };
    manager.registerObserver(&recorder);
    manager.selectNode(String("A"), String("nodeeditor"));
    manager.selectNode(String("B"), String("nodeeditor"));
    manager.undo();
    EXPECT_EQ(joined(manager.selection()), "A");
    // Already the current selection after the undo, so this must stay silent: the three calls are
    // A, B and the undo. Had "Z" leaked in, A would differ from "A,Z", causing a fourth call and
    // emptying the redo stack needed below.
    manager.selectNode(String("A"), String("nodeeditor"));
    EXPECT_EQ(recorder.calls.size(), 3u);
    manager.redo();
    EXPECT_EQ(recorder.calls.back(), "B/redo");
}

TEST(SelectionManager, ObserversMaySelectAndRegisterFromInsideANotification)
{
    SelectionManager manager;
    Recorder first, second, late;
    first.onCall = [&](StringVector &names) {
        // Reacting to A alone ends the recursion, since the nested notification carries B.
        if (joined(names) == "A") {
            // Registering comes before the nested selection, so that late is already known when B
            // is announced.
            manager.registerObserver(&late);
            manager.selectNode(String("B"), String("outputlink"));
        }
    };
    manager.registerObserver(&first);
    manager.registerObserver(&second);
    manager.selectNode(String("A"), String("nodeeditor"));

    EXPECT_EQ(first.calls, (std::vector<std::string>{"A/nodeeditor", "B/outputlink"}));
    // The outer notification goes on with the list it was given, after the nested one.
    EXPECT_EQ(second.calls, (std::vector<std::string>{"B/outputlink", "A/nodeeditor"}));
    // Registered during the first notification: told by the nested one only.
    EXPECT_EQ(late.calls, std::vector<std::string>{"B/outputlink"});
    // The nested selection wins, although the last list second received was A.
    EXPECT_EQ(joined(manager.selection()), "B");
}

} // namespace
} // namespace qx::gui
