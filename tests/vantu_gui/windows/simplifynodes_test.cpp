/*
 * Tests the merging of a transform into the transform that is its sole child, the unlinking of
 * empty transforms, and the comparison of two inputs by value. The simplification tests build a
 * small hierarchy in a scene of their own, alter it, run the simplification and read back the
 * child names and matrices. Matrices, undo and any extra nodes have to be set up before the run,
 * since the checks look at what it leaves behind. The comparison test needs no hierarchy: it gives
 * two nodes inputs of the same name and compares them pair by pair.
 */
#include "vantu_gui/windows/simplifynodes.h"

#include "support/logcapture.h"
#include "vantu_sdk/input.h"
#include "vantu_sdk/node.h"
#include "vantu_sdk/scene.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qx::gui {
namespace {

using vantu_sdk::AttrType;
using vantu_sdk::Input;
using vantu_sdk::Mat4d;
using vantu_sdk::Node;
using vantu_sdk::Scene;
using Names = std::vector<std::string>;

// With row vectors the offset sits in the last row, elements 12 to 14: translation(1, 2, 3) takes
// the origin to (1, 2, 3).
Mat4d translation(double x, double y, double z)
{
    Mat4d m = Mat4d::identity;
    m.m[12] = x;
    m.m[13] = y;
    m.m[14] = z;
    return m;
}

// A quarter turn written out with exact entries rather than sine and cosine, so no rounding enters
// the expected products. Its rows send (1, 0, 0) to (0, 1, 0) and (0, 1, 0) to (-1, 0, 0).
Mat4d rotationZ90()
{
    Mat4d m = Mat4d::identity;
    m.m[0] = 0;
    m.m[1] = 1;
    m.m[4] = -1;
    m.m[5] = 0;
    return m;
}

Input steps(const Node &node)
{
    return Input(node->input(String("steps")));
}

// Reaching for a step creates it: the list grows until the index exists. On a transform with one
// step, stepMatrix(node, 1) therefore appends a second, which is how the cases below animate a
// node. Use steps() to look at the list without changing it.
Input stepMatrix(const Node &node, uint64_t step = 0)
{
    Input all = steps(node);
    while (all->inputCount() <= step)
        all->appendElement();
    return Input(all->input(step)->input(String("xform")));
}

// Reads step 0 through stepMatrix, so a node that has no step gains one by being read.
Mat4d matrixOf(const Node &node)
{
    Mat4d m;
    EXPECT_TRUE(stepMatrix(node)->get(m, false, nullptr));
    return m;
}

// Wraps the caller's array without copying it, so the array has to outlive the view. The count is
// in items, not bytes, and the cast is there only because the view's pointer is not const.
BufRef uint32Items(const uint32_t *items, uint64_t count)
{
    BufRef view;
    view.ptr = reinterpret_cast<uint8_t *>(const_cast<uint32_t *>(items));
    view.type = DataType::UInt32;
    view.count = count;
    return view;
}

// A scene whose world holds C, C holds G and G holds a mesh: the chain simplification takes
// apart, with each case changing one thing first.
struct Chain {
    // Parents come before children because each node is linked as it is made. The mesh matters:
    // without it G would be an empty transform, which the simplification unlinks instead of
    // keeping.
    Chain()
    {
        EXPECT_TRUE(scene.loadDefs(String()));
        world = Node(scene->world(true));
        c = xform("C", world);
        g = xform("G", c);
        make("mesh", "m", g);
    }
    // Appends the new node at the end of the parent's children. Without a parent it is in the
    // scene but under no transform, as the materials are.
    Node make(const char *type, const char *name, Node parent = Node())
    {
        Node node = scene.createNode(String(type), String(name), String());
        EXPECT_TRUE(bool(node)) << type;
        if (parent)
            parent[String("children")]->appendElement()->setNode(node.get());
        return node;
    }
    // Gives the transform its one step at once, because a transform without a step is not merged,
    // as one of the cases below shows.
    Node xform(const char *name, Node parent)
    {
        Node node = make("xform", name, parent);
        stepMatrix(node);
        return node;
    }
    // Names in list order, so a node linked twice is listed twice. An element that holds no node
    // reads "(none)", and a node without a children input gives an empty list.
    static Names children(const Node &node)
    {
        Names names;
        const Input list(node->input(String("children")));
        for (uint64_t i = 0; list && i < list->inputCount(); ++i) {
            vantu_sdk::INodePtr child = nullptr;
            list->input(i)->get(child, false, nullptr);
            names.push_back(child ? child->name().buf() : "(none)");
        }
        return names;
    }
    void setMaterial(const Node &node, const Node &material)
    {
        node[String("material")]->setNode(material.get());
    }
    void setFaceMaterial(const Node &node, const Node &material, const BufRef &faces)
    {
        Input entry(node[String("materials")]->appendElement());
        entry[String("material")]->setNode(material.get());
        entry[String("indices")]->setBuffer(faces);
    }

    // Declared ahead of the node handles, so that these are destroyed before the scene.
    Scene scene;
    Node world, c, g;
};

// The names under the world tell the outcome: "G" means C was merged into it and has left the
// hierarchy, "C" means the chain was left as it was.
TEST(SimplifyNodes, MergesAChildIntoItsOnlyGrandchildUnlessSomethingWouldChange)
{
    struct Case {
        const char *name;
        std::function<void(Chain &)> change;
        Names worldChildren;
    };
    const Case cases[] = {
        {"plain chain", [](Chain &) {}, {"G"}},
        {"material on the child only",
         [](Chain &t) { t.setMaterial(t.c, t.make("lambert", "red")); },
         {"C"}},
        {"material on the grandchild only",
         [](Chain &t) { t.setMaterial(t.g, t.make("lambert", "red")); },
         {"G"}},
        {"the same material on both",
         [](Chain &t) {
             const Node red = t.make("lambert", "red");
             t.setMaterial(t.c, red);
             t.setMaterial(t.g, red);
         },
         {"G"}},
        {"distinct materials with equal inputs",
         [](Chain &t) {
             // Two separate nodes with different node names; the merge still happens because their
             // inputs agree.
             t.setMaterial(t.c, t.make("lambert", "red"));
             t.setMaterial(t.g, t.make("lambert", "red2"));
         },
         {"G"}},
        {"distinct materials that differ",
         [](Chain &t) {
             const Node red = t.make("lambert", "red");
             const Node blue = t.make("lambert", "blue");
             // The node names alone would not make the materials differ, as the case before shows;
             // the name input does.
             Input(blue->input(String("name")))->setString(String("blue"));
             t.setMaterial(t.c, red);
             t.setMaterial(t.g, blue);
         },
         {"C"}},
        {"hidden child over an inheriting grandchild",
         [](Chain &t) { t.c[String("visibility")]->setString(String("hidden")); },
         {"C"}},
        {"child with two children", [](Chain &t) { t.make("mesh", "second", t.c); }, {"C"}},
        {"child whose only child is a mesh",
         [](Chain &t) {
             // Takes G out first, so that the mesh becomes C's sole child and there is no
             // transform below to merge into.
             t.c[String("children")]->clearInputs();
             t.make("mesh", "direct", t.c);
         },
         {"C"}},
        {"grandchild shared with another transform",
         [](Chain &t) {
             // G now hangs below both C and P. Multiplying C's matrix into it would also move it
             // where P places it.
             Node other = t.xform("P", t.world);
             other[String("children")]->appendElement()->setNode(t.g.get());
         },
         {"C", "P"}},
        {"child placed twice",
         [](Chain &t) { t.world[String("children")]->appendElement()->setNode(t.c.get()); },
         {"C", "C"}},
        {"grandchild aimed at by the sun",
         [](Chain &t) { t.make("sun", "sun")[String("direction")]->setNode(t.g.get()); },
         {"C"}},
        {"animated child", [](Chain &t) { stepMatrix(t.c, 1); }, {"C"}},
        {"animated grandchild", [](Chain &t) { stepMatrix(t.g, 1); }, {"C"}},
        {"grandchild without a step",
         [](Chain &t) {
             // Goes through steps(), since stepMatrix() would put back the step being removed.
             while (steps(t.g)->inputCount() > 0)
                 steps(t.g)->removeInput(uint64_t(0));
             ASSERT_EQ(steps(t.g)->inputCount(), 0u);
         },
         {"C"}},
        {"per-face materials on different faces",
         [](Chain &t) {
             const Node red = t.make("lambert", "red");
             // Same material and same number of faces: only the last index differs, 2 against 3,
             // so the contents of the buffers have to be compared.
             const uint32_t first[] = {0, 1, 2};
             const uint32_t second[] = {0, 1, 3};
             t.setFaceMaterial(t.c, red, uint32Items(first, 3));
             t.setFaceMaterial(t.g, red, uint32Items(second, 3));
         },
         {"C"}},
        {"per-face materials on the same faces",
         [](Chain &t) {
             const Node red = t.make("lambert", "red");
             const uint32_t faces[] = {0, 1, 2};
             t.setFaceMaterial(t.c, red, uint32Items(faces, 3));
             t.setFaceMaterial(t.g, red, uint32Items(faces, 3));
         },
         {"G"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Chain t;
        c.change(t);
        // Capturing starts after the change, so that only messages of the simplification itself
        // count.
        qx::test::LogCapture log;
        simplifyWorld(t.scene);
        EXPECT_EQ(Chain::children(t.world), c.worldChildren);
        // Comparing and merging reads only what is there: nothing to warn about.
        EXPECT_EQ(log.lines(), "");
    }
}

TEST(SimplifyNodes, TheGrandchildTakesTheProductOfBothMatricesAsOneUndoStep)
{
    Chain t;
    // Undo is on before the matrices are set, and the steps are counted after the last of these
    // edits, so the difference further down belongs to the simplification alone.
    t.scene->enableUndo();
    stepMatrix(t.c)->setMat4(translation(1, 2, 3));
    stepMatrix(t.g)->setMat4(rotationZ90());
    // The two inputs hang on G's matrix as metadata; the merge has to remove them along with
    // replacing the matrix.
    Input meta = stepMatrix(t.g).meta(String(), AttrType::Null);
    meta.createInput(String("pos"), AttrType::Pos3);
    meta.createInput(String("rot"), AttrType::Vec3);
    const uint64_t stepsBefore = t.scene->undoList().count();

    simplifyWorld(t.scene);
    EXPECT_EQ(Chain::children(t.world), Names{"G"});
    // Row vectors: a point is rotated by G first, then moved by C's translation.
    const Mat4d expected = math::multiply(rotationZ90(), translation(1, 2, 3));
    // The order shows in the result: (1, 0, 0) turns to (0, 1, 0) and then moves to (1, 3, 3).
    // Moved first and turned afterwards it would end at (-2, 2, 3).
    const Mat4d merged = matrixOf(t.g);
    for (int i = 0; i < 16; ++i)
        EXPECT_DOUBLE_EQ(merged.m[i], expected.m[i]) << i;
    EXPECT_FALSE(meta.hasInput(String("pos"), AttrType::Null));
    EXPECT_FALSE(meta.hasInput(String("rot"), AttrType::Null));
    // C stays in the scene, still above G, outside the hierarchy.
    EXPECT_TRUE(bool(t.scene.findNode(String("C"))));
    EXPECT_EQ(Chain::children(t.c), Names{"G"});

    // Relinking, the new matrix and the removed metadata together make one entry, so a single undo
    // takes all of it back.
    ASSERT_EQ(t.scene->undoList().count(), stepsBefore + 1);
    EXPECT_STREQ(t.scene->undoList()[0].buf(), "Undo simplify nodes");
    ASSERT_TRUE(t.scene->undo(1));
    EXPECT_EQ(Chain::children(t.world), Names{"C"});
    // The merged matrix had C's x offset of 1 here; 0 shows that G has its own rotation again.
    EXPECT_EQ(matrixOf(t.g).m[12], 0.0);
}

TEST(SimplifyNodes, AChainCollapsesIntoItsLowestTransformInOneRun)
{
    Chain t;
    Node h = t.xform("H", t.g);
    // H was appended behind the mesh, so index 0 is the mesh. Removing it leaves H as G's sole
    // child, which the merge requires.
    t.g[String("children")]->removeInput(uint64_t(0)); // the mesh moves below H
    t.make("mesh", "low", h);
    stepMatrix(t.c)->setMat4(translation(1, 0, 0));
    stepMatrix(t.g)->setMat4(rotationZ90());
    stepMatrix(h)->setMat4(translation(0, 0, 5));

    simplifyWorld(t.scene);
    EXPECT_EQ(Chain::children(t.world), Names{"H"});
    const Mat4d expected =
        math::multiply(math::multiply(translation(0, 0, 5), rotationZ90()), translation(1, 0, 0));
    // The lowest matrix applies first: (1, 0, 0) goes to (1, 0, 5) by H, to (0, 1, 5) by G and to
    // (1, 1, 5) by C.
    const Mat4d merged = matrixOf(h);
    for (int i = 0; i < 16; ++i)
        EXPECT_DOUBLE_EQ(merged.m[i], expected.m[i]) << i;
}

TEST(SimplifyNodes, EmptyChildrenAreUnlinkedAfterTheMergesSoASecondRunFinishes)
{
    Chain t;
    t.xform("E1", t.world);
    t.xform("E2", t.world);
    // P holds A and an empty transform: only the unlinking applies in the first run.
    Node q = t.xform("Q", t.world);
    // A second child beside P keeps Q from being merged away, so the lists below can be read from
    // it.
    t.make("mesh", "qm", q);
    Node p = t.xform("P", q);
    Node a = t.xform("A", p);
    t.make("mesh", "am", a);
    t.xform("PE", p);

    // P still has two children when merges are tried, and PE is unlinked only afterwards. That
    // leaves A alone under P, ready for the second run.
    simplifyWorld(t.scene);
    EXPECT_EQ(Chain::children(t.world), (Names{"G", "Q"}));
    EXPECT_EQ(Chain::children(q), (Names{"qm", "P"}));
    EXPECT_EQ(Chain::children(p), Names{"A"});
    EXPECT_TRUE(bool(t.scene.findNode(String("E1"))));

    simplifyWorld(t.scene);
    EXPECT_EQ(Chain::children(q), (Names{"qm", "A"}));
}

// Neither an empty node list nor a null scene may leave an undo step or touch the chain.
TEST(SimplifyNodes, AnEmptyListChangesNothing)
{
    Chain t;
    t.scene->enableUndo();
    const uint64_t before = t.scene->undoList().count();
    simplifyNodes(vantu_sdk::NodeVector());
    simplifyWorld(Scene(nullptr));
    EXPECT_EQ(t.scene->undoList().count(), before);
    EXPECT_EQ(Chain::children(t.world), Names{"C"});
}

TEST(InputsEqual, ComparesValuesByType)
{
    Scene scene;
    ASSERT_TRUE(scene.loadDefs(String()));
    Node a = scene.createNode(String("probe"), String("a"), String());
    Node b = scene.createNode(String("probe"), String("b"), String());
    // Puts an input of the same name on both nodes and returns the pair as read back. The inputs
    // stay on the nodes, so each case uses a name of its own.
    const auto set = [&](const char *name, AttrType type, const auto &va, const auto &vb) {
        Input(a.createInput(String(name), type))->set(va);
        Input(b.createInput(String(name), type))->set(vb);
        return std::pair{Input(a.input(String(name))), Input(b.input(String(name)))};
    };
    const auto values = uint32Items;
    const uint32_t abc[] = {1, 2, 3};
    const uint32_t abd[] = {1, 2, 4};
    struct Case {
        const char *name;
        std::pair<Input, Input> inputs;
        bool equal;
    };
    // The entries are evaluated from top to bottom, which the last one relies on: it reads the
    // "r2" input an earlier entry created. A single real has to match more closely than a vector:
    // 1e-13 apart is already unequal for the real but equal for the vector, which fails at 1e-11.
    const Case cases[] = {
        {"reals 1e-13 apart", set("r", AttrType::Real, 1.0, 1.0 + 1e-13), false},
        {"equal reals", set("r2", AttrType::Real, 0.5, 0.5), true},
        {"vectors 1e-13 apart",
         set("v", AttrType::Vec3, vantu_sdk::Vec3d{1, 2, 3}, vantu_sdk::Vec3d{1, 2 + 1e-13, 3}),
         true},
        {"vectors 1e-11 apart",
         set("v2", AttrType::Vec3, vantu_sdk::Vec3d{1, 2, 3}, vantu_sdk::Vec3d{1, 2 + 1e-11, 3}),
         false},
        {"strings", set("s", AttrType::String, String("x"), String("y")), false},
        {"equal buffers", set("buf", AttrType::Buffer, values(abc, 3), values(abc, 3)), true},
        {"buffers with one item apart",
         set("buf2", AttrType::Buffer, values(abc, 3), values(abd, 3)), false},
        {"buffers of different lengths",
         set("buf3", AttrType::Buffer, values(abc, 3), values(abc, 2)), false},
        {"different types",
         {Input(a.createInput(String("t1"), AttrType::Int)),
          Input(b.createInput(String("t1x"), AttrType::UInt))},
         false},
        {"two empty inputs", {Input(), Input()}, true},
        {"an empty and a set input", {Input(a.input(String("r2"))), Input()}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(inputsEqual(c.inputs.first, c.inputs.second), c.equal);
    }

    // One list is empty and the other has one element, so the length alone must make them unequal.
    Input(a->createArray(String("list2"), AttrType::Real));
    Input(b->createArray(String("list2"), AttrType::Real))->appendElement();
    EXPECT_FALSE(inputsEqual(Input(a.input(String("list2"))), Input(b.input(String("list2")))));

    // Nodes: equal input trees of the same type; another type is another thing.
    Node m1 = scene.createNode(String("lambert"), String("m1"), String());
    Node m2 = scene.createNode(String("lambert"), String("m2"), String());
    Input(a.createInput(String("n"), AttrType::Node))->setNode(m1.get());
    Input(b.createInput(String("n"), AttrType::Node))->setNode(m2.get());
    EXPECT_TRUE(inputsEqual(Input(a.input(String("n"))), Input(b.input(String("n")))));
    // Only the node pointed to changes, not the two inputs, yet they stop being equal: the
    // comparison follows the link.
    Input(m2[String("name")])->setString(String("other"));
    EXPECT_FALSE(inputsEqual(Input(a.input(String("n"))), Input(b.input(String("n")))));
    // Types defined on the fly have nothing but their name input.
    Node p1 = scene.createNode(String("probeOne"), String("p1"), String());
    Node p2 = scene.createNode(String("probeTwo"), String("p2"), String());
    Input(a.createInput(String("p"), AttrType::Node))->setNode(p1.get());
    Input(b.createInput(String("p"), AttrType::Node))->setNode(p2.get());
    EXPECT_FALSE(inputsEqual(Input(a.input(String("p"))), Input(b.input(String("p")))));
}

} // namespace
} // namespace qx::gui
