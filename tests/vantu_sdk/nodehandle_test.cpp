/*
 * Exercises the Node handle in its two states. Empty, it must answer false, empty strings or empty
 * handles and log nothing; wrapping a node made for a SceneDouble, it passes calls on to that
 * node. The second test is one sequence: inputs are created, looked up and removed on the same
 * node, and later counts depend on what earlier steps left behind.
 */
#include "vantu_sdk/node.h"

#include "scenedouble.h"
#include "support/logcapture.h"
#include "vantu_sdk/input.h"
#include "vantu_sdk/inputvector.h"
#include "vantu_sdk/output.h"
#include "vantu_sdk/outputvector.h"

#include <gtest/gtest.h>

namespace qx::vantu_sdk::test {
namespace {

TEST(NodeHandle, AnEmptyHandleAnswersNeutrallyAndLogsNothing)
{
    qx::test::LogCapture log;
    Node empty;
    // The const handle reaches the const overloads of input and operator[], which have to stay
    // neutral too.
    const Node constEmpty;
    EXPECT_FALSE(empty.convertTo(String("sphere")));
    EXPECT_FALSE(empty.isTypeOf(String("node")));
    EXPECT_FALSE(empty.isTypeOf(StringVector()));
    EXPECT_TRUE(empty.label(String("en")).isEmpty());
    EXPECT_TRUE(empty.help(String("en")).isEmpty());
    empty.setDisplayName(String("x"));
    EXPECT_FALSE(empty.hasInput(String("name"), AttrType::Null));
    EXPECT_FALSE(empty.input(String("a")));
    EXPECT_FALSE(empty[String("a")]);
    EXPECT_FALSE(constEmpty.input(String("a")));
    EXPECT_FALSE(constEmpty[String("a")]);
    EXPECT_FALSE(empty.createInput(String("a"), AttrType::Real));
    EXPECT_FALSE(empty.hasOutput(String("out"), AttrType::Null));
    EXPECT_FALSE(constEmpty.output(String("out")));
    EXPECT_TRUE(constEmpty.inputs().empty());
    EXPECT_TRUE(constEmpty.outputs().empty());
    // Nothing is compared for these calls; they are checked by the log staying empty.
    empty.removeInput(String("a"));
    empty.setPath(String("/tmp"), String("a"), String(".png"));
    empty.setPath(String("/tmp/a.png"));
    EXPECT_TRUE(log.entries().empty()) << log.lines();
}

TEST(NodeHandle, ForwardsToItsNodeAndCreatesOnlyThroughANonConstHandle)
{
    // The scene is declared before the node that points to it, so it is destroyed after it.
    SceneDouble scene;
    NodePtr owned = makeNode(&scene, "sphere", "ball");
    owned->bases().push_back(String("geometry"));
    Node node(owned.get());
    const Node constNode = node;

    EXPECT_TRUE(node.isTypeOf(String("geometry")));
    StringVector types;
    types.push_back(String("light"));
    // One matching type in the list is enough: light alone fails, light together with sphere
    // passes.
    EXPECT_FALSE(node.isTypeOf(types));
    types.push_back(String("sphere"));
    EXPECT_TRUE(node.isTypeOf(types));
    EXPECT_FALSE(node.isTypeOf(String("light")));

    Input radius = node.createInput(String("radius"), AttrType::Real);
    ASSERT_TRUE(radius);
    EXPECT_TRUE(node.hasInput(String("radius"), AttrType::Real));
    EXPECT_FALSE(node.hasInput(String("radius"), AttrType::Int));
    EXPECT_EQ(constNode[String("radius")].get(), radius.get());
    EXPECT_EQ(node.input(String("radius")).get(), radius.get());

    {
        qx::test::LogCapture log;
        // Indexing a const handle with an unknown name gives an empty handle and adds no input, as
        // the hasInput check after this block shows.
        EXPECT_FALSE(constNode[String("colour")]);
    }
    EXPECT_FALSE(node.hasInput(String("colour"), AttrType::Null));
    {
        qx::test::LogCapture log;
        // The same lookup on a non-const handle creates the missing input, with type Null because
        // no type is given.
        Input adhoc = node[String("colour")];
        ASSERT_TRUE(adhoc);
        EXPECT_EQ(adhoc->type(), AttrType::Null);
    }
    EXPECT_TRUE(node.hasInput(String("colour"), AttrType::Null));
    // The removal also matters further down, where inputs() must hold just radius and name.
    node.removeInput(String("colour"));
    EXPECT_FALSE(node.hasInput(String("colour"), AttrType::Null));

    node.createInput(String("name"), AttrType::String);
    node.setDisplayName(String("Red ball"));
    EXPECT_EQ(str(owned->displayName()), "Red ball");
    // The label raises the first letter of each word, while the display name stays as it was set.
    EXPECT_EQ(str(node.label(String("en"))), "Red Ball");

    owned->createOutput(String("outColor"), AttrType::Rgba);
    owned->createOutput(String("outAlpha"), AttrType::Real);
    EXPECT_TRUE(constNode.hasOutput(String("outAlpha"), AttrType::Real));
    EXPECT_FALSE(constNode.hasOutput(String("outAlpha"), AttrType::Rgba));
    EXPECT_EQ(constNode.output(String("outColor")).get(), owned->output(uint64_t(0)));
    const OutputVector outputs = constNode.outputs();
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(str(outputs[0].name()), "outColor");
    EXPECT_EQ(str(outputs[1].name()), "outAlpha");
    const InputVector inputs = constNode.inputs();
    ASSERT_EQ(inputs.size(), 2u);
    EXPECT_EQ(str(inputs[0].name()), "radius");
    EXPECT_EQ(str(inputs[1].name()), "name");

    // The scene double converts nothing: the null answer comes through as an empty handle.
    EXPECT_FALSE(node.convertTo(String("box")));
    // The journal entry shows that the request reached the scene although its answer was null.
    EXPECT_EQ(scene.journal().back(), "convert ball to box");
}

} // namespace
} // namespace qx::vantu_sdk::test
