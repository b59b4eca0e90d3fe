/*
 * Checks that edits made to one scene reach a separate core scene through the engine's actions.
 * Each test changes the edited scene, captures the change as an Action, replays that action on the
 * core scene, then compares the raised update flags and the core's nodes and inputs with what is
 * expected. The two scenes share no nodes and are matched by name, so a node made during a test is
 * unknown to the core until a replay brings it over. Capture comes before replay, and whatever the
 * edited scene does in between must not show in the result.
 */
#include "engine/impl/engine.h"

#include "editscene.h"
#include "foundation/bufref.h"
#include "vantu_sdk/interfaces/ioutput.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace qx::vantu_sdk::test {
namespace {

using Action = impl::Engine::Action;
using qx::vantu::UpdateFlags;

// An edited scene and the core scene cloned from it before the edits of a test.
class EngineApplyTest : public ::testing::Test {
protected:
    // The fixture's members are built before SetUp runs, so the clone holds all that EditScene
    // made and nothing that a test creates afterwards. Tests that need another starting point
    // assign a new clone to core themselves.
    void SetUp() override { core = Scene(edit.scene->clone()); }

    // Captures one edit as the engine queues it, against the core scene as it is now.
    Action capture(int32_t kind, const Node &node, const Input &input = Input())
    {
        // The names are read from the core scene anew for each capture, so they take in the nodes
        // that earlier replays added or removed.
        impl::Engine::CoreNames names;
        names.reset(core);
        return Action::capture(kind, node, input, names);
    }
    // Replays one action on the core scene; the flags it raised.
    std::string replay(const Action &action)
    {
        // The camera path is taken before the action is applied, and the flags start out fresh, so
        // the digits returned show what this one action raised.
        Path cameraPath = core.cameraPath();
        UpdateFlags flags;
        action.applyTo(core, cameraPath, flags);
        return digits(flags);
    }
    // Captures and replays with no edit in between. A test that must tell queued values from
    // current ones calls capture and replay separately.
    std::string apply(int32_t kind, const Node &node, const Input &input = Input())
    {
        return replay(capture(kind, node, input));
    }
    // Replays a change of the input at this path, which must exist in the edited scene. It does
    // not alter the input: the test sets the value beforehand, or leaves it as it is to see only
    // the effects of the action.
    std::string changed(const char *path)
    {
        const Input input = edit.input(path);
        return apply(Action::InputChanged, input.node(), input);
    }
    // Gives null for a name the core does not hold and reports no failure, unlike EditScene::node,
    // so tests can also use it to check that a node is absent.
    INode *coreNode(const char *name) const { return core->findNode(String(name)); }
    IInput *coreInput(const char *path) const { return core->parseInputPath(String(path)); }

    // Takes the buffer as 32-bit words whatever its type. Float buffers passed here hold only
    // zeros, whose bits are the same as those of integer zeros.
    static void setBuffer(IInput *input, DataType type, std::vector<uint32_t> items)
    {
        BufRef view;
        view.ptr = reinterpret_cast<uint8_t *>(items.data());
        view.type = type;
        // The count is in elements, not words: six words of Vec3u are 24 bytes, and at 12 bytes
        // each that makes 2 elements.
        view.count = items.size() * 4 / typeSize(type);
        ASSERT_TRUE(input->setBuffer(view));
    }
    static uint64_t count(const IInput *input)
    {
        BufRef view;
        EXPECT_TRUE(input->get(view, false, nullptr));
        return view.count;
    }

    EditScene edit;
    // Holds no scene until SetUp assigns the clone.
    Scene core{nullptr};
};

// Only the xform is captured, yet its material, its child and the texture behind the material's
// reflectance must all arrive with it.
TEST_F(EngineApplyTest, AddedNodeArrivesWithItsInputsAndTheNetworkItReads)
{
    INode *xform = edit.create("xform", "added");
    INode *material = edit.create("lambert", "paint");
    INode *texture = edit.create("checker", "pattern");
    ASSERT_NE(texture, nullptr);
    EditScene::link(xform, "material", material);
    EditScene::place(xform, edit.create("sphere", "ball"));
    ASSERT_TRUE(
        material->input(String("reflectance"))->connect(texture->output(String("outColor"))));
    ASSERT_TRUE(xform->input(String("visibility"))->setString(String("hidden")));

    EXPECT_EQ(apply(Action::NodeAdded, Node(xform)), "00000100");
    INode *copy = coreNode("added");
    ASSERT_NE(copy, nullptr);
    // The core must hold a node of its own, not the edited scene's node.
    EXPECT_NE(copy, xform);
    EXPECT_EQ(Input(copy->input(String("visibility"))).asString(false, nullptr), String("hidden"));
    INode *linked = nullptr;
    ASSERT_TRUE(copy->input(String("material"))->get(linked, false, nullptr));
    ASSERT_EQ(linked, coreNode("paint"));
    ASSERT_NE(coreNode("ball"), nullptr);
    // The texture is two steps away from the added node: the xform links to the material, and the
    // material's reflectance is connected to the texture's output.
    const interfaces::IOutput *source = linked->input(String("reflectance"))->output();
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->node(), coreNode("pattern"));
}

// Values reach the members and inputs of the same name, whatever order the two sides hold them
// in: an object whose members were made in another order, and a node that lost an input.
TEST_F(EngineApplyTest, CopiedValuesPairMembersAndInputsByName)
{
    // The core was cloned before this input existed, so the object is made on each side by hand:
    // weight then label in the edited scene, label then weight in the core. Pairing by position
    // would match a Real with a String.
    IInput *edited = edit.mesh->createInput(String("probe"), AttrType::Object);
    IInput *target = coreNode("mesh")->createInput(String("probe"), AttrType::Object);
    ASSERT_TRUE(edited->createInput(String("weight"), AttrType::Real)->setReal(0.25));
    ASSERT_TRUE(edited->createInput(String("label"), AttrType::String)->setString(String("wood")));
    target->createInput(String("label"), AttrType::String);
    target->createInput(String("weight"), AttrType::Real);
    // Calls the copy directly, without an action, so only the pairing of members is tested here.
    impl::Engine::copyInput(Input(edited), Input(target));
    double weight = 0;
    String label;
    ASSERT_TRUE(target->input(String("weight"))->get(weight, false, nullptr));
    ASSERT_TRUE(target->input(String("label"))->get(label, false, nullptr));
    EXPECT_EQ(weight, 0.25);
    EXPECT_EQ(label, String("wood"));

    INode *xform = edit.create("xform", "bare");
    // With one input gone, the positions of the inputs in this node need no longer agree with
    // those in a newly made xform, so visibility has to be found by its name.
    ASSERT_TRUE(xform->removeInput(String("steps")));
    ASSERT_TRUE(xform->input(String("visibility"))->setString(String("hidden")));
    apply(Action::NodeAdded, Node(xform));
    INode *copy = coreNode("bare");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(Input(copy->input(String("visibility"))).asString(false, nullptr), String("hidden"));
}

TEST_F(EngineApplyTest, UndoneRemovalBringsBackTheCoreNodeItself)
{
    // The address is kept to tell the same node coming back from a new node of the same name. The
    // edited scene keeps its lambert throughout; only the two actions are replayed.
    INode *original = coreNode("lambert");
    ASSERT_NE(original, nullptr);
    const Node lambert = edit.node("lambert");
    EXPECT_EQ(apply(Action::NodeRemoved, lambert), "01000000");
    EXPECT_EQ(coreNode("lambert"), nullptr);
    EXPECT_EQ(apply(Action::NodeAdded, lambert), "01000000");
    EXPECT_EQ(coreNode("lambert"), original);
    // Removing what the core scene does not hold changes nothing.
    EXPECT_EQ(apply(Action::NodeRemoved, Node(edit.create("lambert", "stranger"))), "00000000");
}

TEST_F(EngineApplyTest, ChangedValuesReachTheCoreAndGrowItsArrays)
{
    ASSERT_TRUE(edit.input("camera.resolution")->set(Vec2d{640, 480}));
    EXPECT_EQ(changed("camera.resolution"), "10000000");
    Vec2d resolution;
    ASSERT_TRUE(coreInput("camera.resolution")->get(resolution, false, nullptr));
    EXPECT_EQ(resolution.x, 640.0);
    EXPECT_EQ(resolution.y, 480.0);

    // An element beyond the core array's end: the array grows first.
    IInput *channels = edit.mesh->input(String("channels"));
    // Two elements are appended to the edited array, but only the change of the second is
    // replayed. The core array is still empty, so it must grow from 0 to 2 before index 1 can take
    // the value.
    ASSERT_NE(channels->appendElement(), nullptr);
    IInput *second = channels->appendElement();
    ASSERT_TRUE(second->setString(String("detail")));
    EXPECT_EQ(changed("mesh.channels[1]"), "00000100");
    ASSERT_EQ(coreInput("mesh.channels")->inputCount(), 2u);
    String name;
    ASSERT_TRUE(coreInput("mesh.channels[1]")->get(name, false, nullptr));
    EXPECT_EQ(name, String("detail"));

    // A node link is mapped onto the core's node of that name, and the linked node is
    // classified too (a material: byte 1 beside the assignment's byte 4).
    EditScene::link(edit.scene->findNode(String("meshXform")), "material",
                    edit.scene->findNode(String("lambert")));
    EXPECT_EQ(changed("meshXform.material"), "01001100");
    INode *linked = nullptr;
    ASSERT_TRUE(coreInput("meshXform.material")->get(linked, false, nullptr));
    // The link must lead to the core's own lambert; a pointer into the edited scene would be wrong
    // even though the name is the same.
    EXPECT_EQ(linked, coreNode("lambert"));
}

// A changed face list replaces the core's list and empties the other two along with the tangents.
// Changed uvs empty only the tangents, and flipU empties nothing.
TEST_F(EngineApplyTest, ChangedFaceListsDropTheDerivedMeshData)
{
    struct Case {
        const char *changed;
        // The numbers tell where the data came from: 0 means dropped, 1 means the core's own data
        // was kept, 2 means the edited list was copied. For "quads" the row 0, 2, 0, 0 reads:
        // triangles dropped, quads copied, polygons and tangents dropped.
        uint64_t triangles, quads, polygons, tangents; // core counts afterwards
    };
    const Case cases[] = {
        {"triangles", 2, 0, 0, 0},    {"quads", 0, 2, 0, 0}, {"polygons", 0, 0, 2, 0},
        {"steps[0].uvs", 1, 1, 1, 0}, {"flipU", 1, 1, 1, 1},
    };
    INode *editedMesh = edit.mesh;
    // The step is added before the clones are made, so that steps[0] exists on both sides.
    ASSERT_NE(editedMesh->input(String("steps"))->appendElement(), nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.changed);
        // Each case needs a new core, since the one before has emptied some of its buffers. The
        // clone also carries the edited lists of the previous round, which is why the core's
        // buffers are set again below.
        core = Scene(edit.scene->clone());
        INode *mesh = coreNode("mesh");
        setBuffer(mesh->input(String("triangles")), DataType::Vec3u, {0, 1, 2});
        setBuffer(mesh->input(String("quads")), DataType::Vec4u, {0, 1, 2, 3});
        setBuffer(mesh->input(String("polygons")), DataType::Vec4u, {0, 1, 2, 2});
        setBuffer(coreInput("mesh.steps[0].tangents"), DataType::Vec4f, {0, 0, 0, 0});
        // The edited lists hold two faces against the core's one, so a copied list cannot be
        // mistaken for a kept one.
        setBuffer(editedMesh->input(String("triangles")), DataType::Vec3u, {0, 1, 2, 2, 1, 3});
        setBuffer(editedMesh->input(String("quads")), DataType::Vec4u, {0, 1, 2, 3, 4, 5, 6, 7});
        setBuffer(editedMesh->input(String("polygons")), DataType::Vec4u, {0, 1, 2, 2, 4, 5, 6, 6});
        setBuffer(editedMesh->parseInputPath(String("mesh.steps[0].uvs")), DataType::Vec2f, {0, 0});

        changed((std::string("mesh.") + c.changed).c_str());
        EXPECT_EQ(count(mesh->input(String("triangles"))), c.triangles);
        EXPECT_EQ(count(mesh->input(String("quads"))), c.quads);
        EXPECT_EQ(count(mesh->input(String("polygons"))), c.polygons);
        EXPECT_EQ(count(coreInput("mesh.steps[0].tangents")), c.tangents);
    }
}

TEST_F(EngineApplyTest, RetypedInputIsLeftAlone)
{
    // An input whose type changed in the edited scene is not copied and raises no flag.
    INode *lambert = edit.scene->findNode(String("lambert"));
    ASSERT_NE(lambert->createInput(String("note"), AttrType::Real), nullptr);
    // The clone has to fall between the two versions of the input: the core gets the Real one,
    // while the edited scene goes on to a String of the same name.
    core = Scene(edit.scene->clone());
    ASSERT_TRUE(lambert->removeInput(String("note")));
    ASSERT_TRUE(lambert->createInput(String("note"), AttrType::String)->setString(String("x")));
    EXPECT_EQ(changed("lambert.note"), "00000000");
    EXPECT_EQ(coreInput("lambert.note")->type(), AttrType::Real);
}

TEST_F(EngineApplyTest, ConnectionsFollowTheEditedInput)
{
    INode *texture = edit.create("checker", "pattern");
    IInput *reflectance = edit.scene->findNode(String("lambert"))->input(String("reflectance"));
    ASSERT_TRUE(reflectance->connect(texture->output(String("outColor"))));
    // The same handle serves both actions below, since connecting and disconnecting are queued as
    // the same kind.
    const Input input(reflectance);
    // The output's node is new to the core scene: it is made there.
    EXPECT_EQ(apply(Action::InputConnected, input.node(), input), "01000000");
    ASSERT_NE(coreInput("lambert.reflectance")->output(), nullptr);
    EXPECT_EQ(coreInput("lambert.reflectance")->output()->node(), coreNode("pattern"));

    reflectance->disconnect();
    // The input has no output at the time of this capture, so the replay must clear the core's
    // connection rather than make one.
    apply(Action::InputConnected, input.node(), input);
    EXPECT_EQ(coreInput("lambert.reflectance")->output(), nullptr);
}

TEST_F(EngineApplyTest, AddedAndRemovedMembersOnlyTouchElements)
{
    IInput *channels = edit.mesh->input(String("channels"));
    const Input element(channels->appendElement());
    // Adding an element does nothing by itself; its first change carries it.
    EXPECT_EQ(apply(Action::InputAdded, element.node(), element), "00000000");
    EXPECT_EQ(coreInput("mesh.channels")->inputCount(), 0u);
    changed("mesh.channels[0]");
    EXPECT_EQ(coreInput("mesh.channels")->inputCount(), 1u);
    // The element is still in the edited array; only the removal action is replayed, and it takes
    // the core array from 1 back to 0.
    EXPECT_EQ(apply(Action::InputRemoved, element.node(), element), "00000000");
    EXPECT_EQ(coreInput("mesh.channels")->inputCount(), 0u);

    // A new top-level input is created with its value; removing it leaves the core alone.
    INode *lambert = edit.scene->findNode(String("lambert"));
    IInput *extra = lambert->createInput(String("extra"), AttrType::Real);
    ASSERT_TRUE(extra->set(2.5));
    const Input added(extra);
    // The input is created in the core with its value although no flag is raised, so the flags
    // alone would not show that anything happened.
    EXPECT_EQ(apply(Action::InputAdded, added.node(), added), "00000000");
    double value = 0.0;
    ASSERT_NE(coreInput("lambert.extra"), nullptr);
    ASSERT_TRUE(coreInput("lambert.extra")->get(value, false, nullptr));
    EXPECT_EQ(value, 2.5);
    apply(Action::InputRemoved, added.node(), added);
    EXPECT_NE(coreInput("lambert.extra"), nullptr);
}

// The editing thread goes on changing the edited scene while the update thread replays what
// was queued: a replay gives the core scene what the edit carried when it was queued, never
// what the edited scene holds by then.
TEST_F(EngineApplyTest, ReplaysWhatTheEditCarriedWhenItWasQueued)
{
    INode *lambert = edit.scene->findNode(String("lambert"));
    INode *meshXform = edit.scene->findNode(String("meshXform"));
    IInput *channels = edit.mesh->input(String("channels"));
    struct Case {
        const char *name;
        // Makes an edit and captures it, without touching the core scene.
        std::function<Action()> queue;
        // Changes the same data in the edited scene again, after the capture and before the
        // replay.
        std::function<void()> later;
        // Looks at the core scene, which must show the state from the time of the capture.
        std::function<void()> check;
    };
    // The cases run in order on the same two scenes, with no new clone in between. Each uses
    // inputs or nodes of its own, so what one leaves behind does not disturb the next.
    const Case cases[] = {
        {"value",
         [&] {
             EXPECT_TRUE(edit.input("lens.vignetting")->set(30.0));
             const Input input = edit.input("lens.vignetting");
             return capture(Action::InputChanged, input.node(), input);
         },
         [&] { EXPECT_TRUE(edit.input("lens.vignetting")->set(90.0)); },
         [&] {
             double value = 0;
             ASSERT_TRUE(coreInput("lens.vignetting")->get(value, false, nullptr));
             EXPECT_EQ(value, 30.0);
         }},
        {"link",
         [&] {
             EditScene::link(meshXform, "material", lambert);
             const Input input(meshXform->input(String("material")));
             return capture(Action::InputChanged, input.node(), input);
         },
         [&] { EXPECT_TRUE(meshXform->input(String("material"))->setNode(nullptr)); },
         [&] {
             INode *linked = nullptr;
             ASSERT_TRUE(coreInput("meshXform.material")->get(linked, false, nullptr));
             EXPECT_EQ(linked, coreNode("lambert"));
         }},
        {"element",
         [&] {
             EXPECT_NE(channels->appendElement(), nullptr);
             EXPECT_TRUE(channels->appendElement()->setString(String("detail")));
             const Input input = edit.input("mesh.channels[1]");
             return capture(Action::InputChanged, input.node(), input);
         },
         [&] {
             EXPECT_TRUE(edit.input("mesh.channels[1]")->setString(String("other")));
             // The edited array now has three elements. The core must end up with two, so the
             // array's length has to come from the capture as well as the value.
             EXPECT_NE(channels->appendElement(), nullptr);
         },
         [&] {
             ASSERT_EQ(coreInput("mesh.channels")->inputCount(), 2u);
             EXPECT_EQ(Input(coreInput("mesh.channels[1]")).asString(false, nullptr),
                       String("detail"));
         }},
        // The node connected to is new to the core scene: it is made there as it was.
        {"connection",
         [&] {
             INode *texture = edit.create("checker", "pattern");
             EXPECT_TRUE(texture->input(String("invert"))->setBool(true));
             IInput *reflectance = lambert->input(String("reflectance"));
             EXPECT_TRUE(reflectance->connect(texture->output(String("outColor"))));
             return capture(Action::InputConnected, Node(lambert), Input(reflectance));
         },
         [&] {
             lambert->input(String("reflectance"))->disconnect();
             // The edit changes the texture itself, not only the connection, so the queued action
             // must carry the inputs of the node it connects to.
             EXPECT_TRUE(edit.input("pattern.invert")->setBool(false));
         },
         [&] {
             const interfaces::IOutput *source = coreInput("lambert.reflectance")->output();
             ASSERT_NE(source, nullptr);
             ASSERT_EQ(source->node(), coreNode("pattern"));
             bool invert = false;
             ASSERT_TRUE(coreInput("pattern.invert")->get(invert, false, nullptr));
             EXPECT_TRUE(invert);
         }},
        {"added node",
         [&] {
             INode *added = edit.create("xform", "added");
             EXPECT_TRUE(added->input(String("visibility"))->setString(String("hidden")));
             return capture(Action::NodeAdded, Node(added));
         },
         [&] { EXPECT_TRUE(edit.input("added.visibility")->setString(String("visible"))); },
         [&] {
             EXPECT_EQ(Input(coreInput("added.visibility")).asString(false, nullptr),
                       String("hidden"));
         }},
        {"added input",
         [&] {
             IInput *extra = lambert->createInput(String("extra"), AttrType::Real);
             EXPECT_TRUE(extra->set(2.5));
             return capture(Action::InputAdded, Node(lambert), Input(extra));
         },
         [&] { EXPECT_TRUE(edit.input("lambert.extra")->set(7.0)); },
         [&] {
             double value = 0;
             ASSERT_NE(coreInput("lambert.extra"), nullptr);
             ASSERT_TRUE(coreInput("lambert.extra")->get(value, false, nullptr));
             EXPECT_EQ(value, 2.5);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The order is the point of the test: with the later edit placed before the capture or
        // after the replay, reading the live scene during the replay would go unnoticed.
        const Action action = c.queue();
        c.later();
        replay(action);
        c.check();
    }
}

} // namespace
} // namespace qx::vantu_sdk::test
