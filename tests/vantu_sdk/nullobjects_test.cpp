/*
 * Checks what scene, node, input and related handles do when nothing is behind them, and what
 * Scene reports for parsing and removing nodes. Both tests run tables of std::function calls that
 * capture the handles by reference. In the first, each call must give a neutral result without
 * logging. In the second, several entries share one loaded scene and depend on the table order,
 * since one call creates the node that a later one removes.
 */
#include "vantu_sdk/nullobjects.h"

#include "support/logcapture.h"
#include "vantu_sdk/attrinfo.h"
#include "vantu_sdk/enumitem.h"
#include "vantu_sdk/input.h"
#include "vantu_sdk/interfaces/iattrinfo.h"
#include "vantu_sdk/interfaces/ienumitem.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/ilayout.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/ioutput.h"
#include "vantu_sdk/interfaces/iscene.h"
#include "vantu_sdk/layout.h"
#include "vantu_sdk/node.h"
#include "vantu_sdk/output.h"
#include "vantu_sdk/scene.h"

#include <gtest/gtest.h>

#include <functional>

namespace qx::vantu_sdk::test {
namespace {

// Every operation reached through -> of an empty handle answers a neutral value and changes
// nothing, where it used to dereference null.
TEST(NullObjects, EmptyHandlesAnswerNeutrallyThroughTheirInterfaces)
{
    // Null is passed explicitly because a default-constructed Scene, as the second test uses, is a
    // working one. The other handles are empty by default.
    const Scene scene(nullptr);
    Node node;
    Input input;
    const Output output;
    const Layout layout;
    const AttrInfo info;
    const EnumItem item;
    struct Case {
        const char *call;
        // Returns true when the call gave its neutral result; where a call has an out parameter,
        // the lambda checks that as well.
        std::function<bool()> neutral;
    };
    const Case cases[] = {
        {"scene findNode", [&] { return scene->findNode(String("camera")) == nullptr; }},
        {"scene settings", [&] { return scene->settings(true) == nullptr; }},
        {"scene defCount", [&] { return scene->defCount() == 0; }},
        {"scene hash", [&] { return scene->hash(StringVector()) == 0; }},
        {"scene parse", [&] { return !scene->parse(String("lambert grey;\n")); }},
        {"scene undo", [&] { return !scene->undo(1) && scene->undoList().count() == 0; }},
        {"node name", [&] { return node->name().isEmpty() && node->displayName().isEmpty(); }},
        {"node type test", [&] { return !node->isTypeOf(String("node")); }},
        {"node scene", [&] { return node->scene() == nullptr && node->layout() == nullptr; }},
        {"node inputs", [&] { return node->inputCount() == 0 && node->input(0) == nullptr; }},
        {"node outputs",
         [&] { return node->outputCount() == 0 && node->output(String("rgba")) == nullptr; }},
        {"node svgIcon", [&] { return node->svgIcon(true).isEmpty(); }},
        {"node data", [&] { return node->data() == nullptr && !node->nodeEval(nullptr, nullptr); }},
        {"node setPath", [&] { return !node->setPath(String("/a"), String("b"), String("c")); }},
        {"input type", [&] { return input->type() == AttrType::Null && input->name().isEmpty(); }},
        {"input node", [&] { return input->node() == nullptr && input->parent() == nullptr; }},
        {"input read",
         [&] {
             // Starting from 5.0 shows that the failed read sets the value to 0 and does not leave
             // it untouched.
             double value = 5.0;
             return !input->get(value, false, nullptr) && value == 0.0;
         }},
        {"input limit",
         [&] {
             // As with the read, asking for a limit returns false and still sets the value to 0.
             double value = 5.0;
             return !input->hardMin(value) && value == 0.0;
         }},
        {"input write", [&] { return !input->setReal(1.0) && !input->setString("x"); }},
        {"input array",
         [&] { return input->appendElement() == nullptr && input->inputCount() == 0; }},
        {"input connection",
         [&] {
             return !input->connected() && input->output() == nullptr && !input->connect(nullptr);
         }},
        {"input meta", [&] { return input->meta(String(), AttrType::Null) == nullptr; }},
        {"output", [&] { return output->node() == nullptr && output->path().isEmpty(); }},
        {"layout", [&] { return layout->numLayouts() == 0 && layout->layout(0) == nullptr; }},
        {"attribute info",
         [&] { return info->numEnumItems() == 0 && info->enumItemAt(0) == nullptr; }},
        {"enum item", [&] { return item->intValue() == 0 && item->strValue().isEmpty(); }},
    };
    // The table above just stores the lambdas; they run in the loop below, so a capture made here
    // sees what they log.
    qx::test::LogCapture log;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.call);
        // An EXPECT lets the loop go on after a failure, and the trace names the call that failed.
        EXPECT_TRUE(c.neutral());
    }
    EXPECT_TRUE(log.entries().empty()) << log.lines();
}

TEST(NullObjects, SceneParseAndRemoveNodeReportTheirSuccess)
{
    Scene scene;
    // The captured messages are not compared; this test looks at return values.
    qx::test::LogCapture quiet;
    // The ASSERT ends the test when loading fails, so the cases do not run on a scene without its
    // definitions.
    ASSERT_TRUE(scene.loadDefs(String()));
    struct Case {
        const char *name;
        std::function<bool()> call;
        bool ok;
    };
    // The first parse creates grey, the broken text fails without taking it away, the first remove
    // finds it and the second no longer does. Reordering these four would change their results.
    // The last two use a temporary empty handle and leave the shared scene alone.
    const Case cases[] = {
        {"parse", [&] { return scene.parse(String("# vantu scene\nlambert grey;\n")); }, true},
        {"parse broken text", [&] { return scene.parse(String("lambert grey:\n  .x = ;\n")); },
         false},
        {"remove", [&] { return scene.removeNode(String("grey")); }, true},
        {"remove missing", [&] { return scene.removeNode(String("grey")); }, false},
        {"parse on an empty handle", [&] { return Scene(nullptr).parse(String("lambert a;\n")); },
         false},
        {"remove on an empty handle", [&] { return Scene(nullptr).removeNode(String("a")); },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), c.ok);
    }
}

} // namespace
} // namespace qx::vantu_sdk::test
