#include "renderer/scene/prepareforrendering.h"

#include "renderer/scene/updateflags.h"
#include "sdkscene.h"
#include "support/logcapture.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/ioutput.h"
#include "vantu_sdk/interfaces/iscene.h"
#include "vantu_sdk/nodevector.h"
#include "vantu_sdk/scene.h"

#include <gtest/gtest.h>

#include <string>

namespace qx::vantu_sdk {

namespace {

using interfaces::IInput;
using interfaces::INode;
using interfaces::IOutput;

// A world with one transform over a mesh, whose material reads a checker through a UV
// transform and is normal-mapped; every node reached from the render state.
const char *const TexturedScene = R"(
texform uvs;
checker tiles;
normalMap bumps;
lambert paint;
mesh tri:
  .steps[0].points = pos3f[3]{0 0 0 1 0 0 0 1 0};
  .triangles = vec3u[1]{0 1 2};
xform holder:
  .material = paint;
  .children[0] = tri;
xform world:
  .children[0] = holder;
settings settings;
state state:
  .world = world;
  .settings = settings;
global global:
  .states[0] = state;
)";

// The SDK scene is the render scene's private copy, as in a render.
class PrepareForRendering : public vantu::test::SdkSceneTest {
protected:
    bool connect(const char *to, const char *input, const char *from, const char *output)
    {
        IInput *target = node(to)->input(String(input));
        IOutput *source = node(from)->output(String(output));
        return target && source && target->connect(source);
    }
    Scene &sdk() { return scene.sdkScene; }
    bool prepare(vantu::UpdateFlags &flags)
    {
        StringVector types;
        types.push_back(String("geometry"));
        return prepareForRendering(sdk(), flags, sdk().paths(types, true));
    }
    uint64_t count(const char *type) { return sdk().nodes(String(type), false).size(); }
};

} // namespace

TEST_F(PrepareForRendering, ContextNodesAreMadeOnceAndWired)
{
    load(TexturedScene);
    ASSERT_TRUE(connect("tiles", "uvCoord", "uvs", "outUV"));
    ASSERT_TRUE(connect("paint", "reflectance", "tiles", "outColor"));
    ASSERT_TRUE(connect("paint", "normal", "bumps", "outNormal"));

    // An update of the camera alone touches nothing.
    vantu::UpdateFlags cameraOnly{.camera = 1};
    ASSERT_TRUE(prepare(cameraOnly));
    EXPECT_EQ(count("defaultUVs"), 0u);

    // Every byte clear is a full preparation.
    qx::test::LogCapture log;
    vantu::UpdateFlags none;
    ASSERT_TRUE(prepare(none)) << log.lines();
    ASSERT_EQ(count("defaultUVs"), 1u);
    ASSERT_EQ(count("impactInfo"), 1u);
    const IInput *uvCoord = node("uvs")->input(String("uvCoord"));
    ASSERT_TRUE(uvCoord->connected());
    EXPECT_EQ(uvCoord->output()->node(), node("defaultUVs"));
    EXPECT_EQ(std::string(uvCoord->output()->name().buf()), "uv0");
    // The checker already reads the UV transform: that connection stays.
    EXPECT_EQ(node("tiles")->input(String("uvCoord"))->output()->node(), node("uvs"));
    const IInput *frame = node("bumps")->input(String("tangentFrame"));
    ASSERT_TRUE(frame->connected());
    EXPECT_EQ(frame->output()->node(), node("impactInfo"));

    // A second preparation finds the nodes it made.
    ASSERT_TRUE(prepare(none));
    EXPECT_EQ(count("defaultUVs"), 1u);
    EXPECT_EQ(count("impactInfo"), 1u);
}

TEST_F(PrepareForRendering, AnEmptySceneGainsNothing)
{
    load("");
    // No paths: asking the scene for them would make the state and the world.
    vantu::UpdateFlags flags;
    ASSERT_TRUE(prepareForRendering(sdk(), flags, PathVector()));
    EXPECT_EQ(count("defaultUVs"), 0u);
    EXPECT_EQ(count("impactInfo"), 0u);
}

TEST_F(PrepareForRendering, ABrokenMeshStopsThePreparationBeforeTheWiring)
{
    load(TexturedScene);
    // Index 7 names no point.
    const uint32_t triangle[3] = {0, 1, 7};
    BufRef view;
    view.ptr = reinterpret_cast<uint8_t *>(const_cast<uint32_t *>(triangle));
    view.type = DataType::Vec3u;
    view.count = 1;
    view.stride = 3 * sizeof(uint32_t);
    ASSERT_TRUE(node("tri")->input(String("triangles"))->setBuffer(view));
    qx::test::LogCapture log;
    vantu::UpdateFlags flags;
    EXPECT_FALSE(prepare(flags));
    EXPECT_FALSE(log.entries().empty());
    EXPECT_EQ(count("defaultUVs"), 0u);
    EXPECT_EQ(count("impactInfo"), 0u);
}

TEST_F(PrepareForRendering, AModifierRaisesTheGeometryByteAndRunsFromTheOriginalData)
{
    load(TexturedScene);
    INode *smooth = sdk().get()->createNode(String("smoothNormals"), String("smooth"), String());
    ASSERT_NE(smooth, nullptr);
    ASSERT_TRUE(node("tri")->input(String("modifiers"))->appendElement()->setNode(smooth));
    qx::test::LogCapture log;
    vantu::UpdateFlags flags{.materials = 1};
    ASSERT_TRUE(prepare(flags)) << log.lines();
    EXPECT_EQ(flags.geometry, 1);
    EXPECT_EQ(flags.materials, 1);
    EXPECT_TRUE(node("tri")->dirty(false));
    // The rewritten input was kept for the next run.
    const IInput *steps = node("tri")->input(String("steps"));
    ASSERT_TRUE(steps && steps->inputCount() > 0);
    EXPECT_TRUE(steps->input(uint64_t(0))->hasInput(String("normals_stash"), AttrType::Null));

    // A clean scene with nothing dirty leaves the geometry byte alone.
    for (const Node &n : sdk().nodes(String(), false))
        n.get()->setDirty(false);
    vantu::UpdateFlags clean{.materials = 1};
    ASSERT_TRUE(prepare(clean));
    EXPECT_EQ(clean.geometry, 0);
}

} // namespace qx::vantu_sdk
