/*
 * Edits a small parsed scene through its attributes, runs the scene update with chosen flags and
 * checks the render scene that results: shapes, instances, camera, materials, bounds and log
 * messages. Fixture tests load the text into the fixture's scene, while the deep-chain tests clone
 * a scene of their own from generated text. The order matters: load, edit, start a log capture,
 * then update through initSdkScene or updateSdkScene, so that the capture holds the messages of
 * the update. The bounds and the check of nested materials need prepareToRender after that.
 */
#include "renderer/scene/scene.h"

#include "renderer/cameras/camerathicklens.h"
#include "renderer/cameras/camerathinlens.h"
#include "renderer/scene/groundsurface.h"
#include "renderer/scene/meshnode.h"
#include "renderer/scene/spheresurface.h"
#include "renderer/solvers/pathvertex.h"
#include "foundation/os.h"
#include "sdkscene.h"
#include "support/defaultstack.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace qx::vantu::test {

namespace {

using Texts = std::vector<std::string>;

// Keeps the order of the log, so back() on the result is the last message of that type, and
// comparing the whole list also proves that nothing else of the type was logged.
std::vector<std::string> texts(const qx::test::LogCapture &log, LogType type)
{
    std::vector<std::string> out;
    for (const auto &entry : log.entries())
        if (entry.type == type)
            out.push_back(entry.text);
    return out;
}

// The placed instance whose transform node has that name.
const Instance *instanceOf(const Scene &scene, const char *transform)
{
    // The search starts past the fixed slots, such as the ground's in slot 0. Slots can be null
    // and instances can lack a node, so both are tested before the name is read. The first match
    // wins if a transform places several shapes.
    for (uint64_t i = Scene::FixedInstanceCount; i < scene.instances.count; ++i) {
        const Instance *instance = scene.instances[i];
        if (instance && instance->node.get() &&
            std::string(instance->node.get()->name().buf()) == transform)
            return instance;
    }
    return nullptr;
}

// Clones into scene the scene of the built-in definitions with the text parsed into it; the
// source is gone when it returns.
void cloneSceneText(Scene &scene, const std::string &text)
{
    vantu_sdk::Scene source;
    {
        // The capture ends with this block, so it takes the messages of loading the definitions
        // but none from the parse below.
        qx::test::LogCapture quiet;
        ASSERT_TRUE(source.loadDefs(String()));
    }
    // A failed ASSERT returns from this helper alone. Callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well, or they would go on with a scene that was never
    // filled.
    ASSERT_TRUE(source.get()->parse(String(text.c_str())));
    ASSERT_TRUE(scene.cloneScene(source));
}

} // namespace

TEST_F(SdkSceneTest, ASmallSceneBecomesARenderScene)
{
    load(SmallSceneText);
    qx::test::LogCapture log;
    ASSERT_TRUE(scene.initSdkScene(0));
    EXPECT_TRUE(texts(log, LogType::Error).empty()) << log.lines();

    // One mesh intersector shared by two instances, one sphere, and the fixed slots before.
    ASSERT_EQ(scene.meshNodes.count, 1u);
    ASSERT_EQ(scene.sphereSurfaces.count, 1u);
    EXPECT_EQ(scene.intersectors.count, Scene::FixedIntersectorCount + 2);
    EXPECT_EQ(scene.instances.count, Scene::FixedInstanceCount + 3);
    const Instance *left = instanceOf(scene, "left");
    const Instance *right = instanceOf(scene, "right");
    const Instance *middle = instanceOf(scene, "middle");
    ASSERT_TRUE(left && right && middle);
    EXPECT_EQ(left->intersector, scene.meshNodes[0]);
    EXPECT_EQ(right->intersector, scene.meshNodes[0]);
    // Sharing a shape does not merge the instances: both point to the same mesh intersector, yet
    // each has a key of its own.
    EXPECT_NE(left->key, right->key);
    EXPECT_EQ(middle->intersector, scene.sphereSurfaces[0]);
    EXPECT_EQ(scene.sphereSurfaces[0]->radius, 0.5f);

    // The SDK's row-vector matrices arrive transposed: translation in the last column.
    EXPECT_EQ(right->transform(0, 0), 2.0);
    EXPECT_EQ(right->transform(0, 3), 3.0);
    // A matrix copied without transposing would have the 3 here and a 0 at (0, 3), so the two
    // checks together settle the layout.
    EXPECT_EQ(right->transform(3, 0), 0.0);
    EXPECT_EQ(middle->transform(2, 3), 5.0);

    auto *ground = dynamic_cast<GroundSurface *>(scene.intersectors[0]);
    ASSERT_NE(ground, nullptr);
    // Floats just below 2 are about 1.2e-7 apart, so the offset of 1e-6 survives as some eight
    // steps. The same float expression on both sides makes an exact comparison possible.
    EXPECT_EQ(ground->height, 2.0f - 1e-6f);
    ASSERT_NE(scene.instances[0], nullptr);
    EXPECT_EQ(scene.instances[0]->material, &scene.builtInMaterial);

    ASSERT_NE(scene.camera, nullptr);
    EXPECT_NE(dynamic_cast<CameraThinLens *>(scene.camera.get()), nullptr);
    EXPECT_EQ(scene.cameraNode.get(), node("cam"));

    // Starts as false because prepareToRender reports through it: the check after the call shows
    // that a first preparation of this scene does not ask for a rebuild.
    bool rebuild = false;
    ASSERT_TRUE(scene.prepareToRender(UpdateFlags{.geometry = 1}, rebuild));
    EXPECT_FALSE(rebuild);
    // Triangles at x -2 and (scaled by 2) at x 3, the ball of radius 0.5 at z 5.
    EXPECT_EQ(scene.sceneBounds.min.x, -2.0f);
    EXPECT_EQ(scene.sceneBounds.min.y, -0.5f);
    EXPECT_EQ(scene.sceneBounds.min.z, 0.0f);
    // The right triangle reaches 1 along its local x, so its far corner lies at 3 + 2 * 1 = 5. In
    // the same way its top is 2 * 1 = 2 in y, and the ball's top is 5 + 0.5 = 5.5 in z.
    EXPECT_EQ(scene.sceneBounds.max.x, 5.0f);
    EXPECT_EQ(scene.sceneBounds.max.y, 2.0f);
    EXPECT_EQ(scene.sceneBounds.max.z, 5.5f);
    // The centre is the middle of the scene box: (-2 + 5) / 2 = 1.5 in x and (0 + 5.5) / 2 = 2.75
    // in z.
    EXPECT_EQ(scene.boundsCentre.x, 1.5);
    EXPECT_EQ(scene.boundsCentre.z, 2.75);
    // An instance's index is its own slot in scene.instances, fixed slots included.
    EXPECT_EQ(scene.instances[Scene::FixedInstanceCount + 2]->index,
              Scene::FixedInstanceCount + 2);
    EXPECT_TRUE(scene.emitters.empty());
}

// A file's chain of 50,000 transforms, each the only child of the one before and each moving
// by 0.0001 along x, the last holding the ball: copied, prepared, placed and freed on a thread
// with the usual 8 MiB stack, which a walk taking a call per level would overflow.
TEST(DeepChainRender, TheBallIsPlacedByEveryLevel)
{
    constexpr int Depth = 50000;
    std::string text = SmallSceneText;
    const std::string middle = ".children[2] = middle;";
    // The head of the chain takes the place of "middle" among the world's children, so the ball is
    // reached through the chain. c0 is named here before its definition is appended. Were the line
    // absent from the text, find would give npos and replace would throw.
    text.replace(text.find(middle), middle.size(), ".children[2] = c0;");
    for (int i = 0; i < Depth; ++i)
        text += "xform c" + std::to_string(i) +
                ":\n  .steps[0].xform = mat4(1 0 0 0 0 1 0 0 0 0 1 0 0.0001 0 0 1);\n"
                "  .children[0] = " +
                (i + 1 < Depth ? "c" + std::to_string(i + 1) : std::string("ball")) + ";\n";
    ASSERT_TRUE(qx::test::onDefaultStack([&text] {
        // Local to the lambda, so the destructor runs on the small stack too and freeing the chain
        // is tested along with building it.
        Scene scene;
        ASSERT_NO_FATAL_FAILURE(cloneSceneText(scene, text));
        qx::test::LogCapture log;
        ASSERT_TRUE(scene.initSdkScene(0));
        EXPECT_TRUE(texts(log, LogType::Error).empty()) << log.lines();
        // The instance belongs to the transform that holds the ball directly, c49999, and not to
        // the head of the chain. Its matrix is the product of all the levels.
        const Instance *ball = instanceOf(scene, ("c" + std::to_string(Depth - 1)).c_str());
        ASSERT_NE(ball, nullptr);
        EXPECT_EQ(ball->intersector, scene.sphereSurfaces[0]);
        // 50,000 steps of 0.0001 add up to 5. The tolerance leaves room for the rounding of that
        // many double additions.
        EXPECT_NEAR(ball->transform(0, 3), 0.0001 * Depth, 1e-6);
        bool rebuild = false;
        EXPECT_TRUE(scene.prepareToRender(UpdateFlags{.geometry = 1}, rebuild));
    }));
}

TEST_F(SdkSceneTest, AFullUpdateRaisesEveryFlagOfTheCaller)
{
    load(SmallSceneText);
    UpdateFlags flags;
    qx::test::LogCapture quiet;
    // With true as second argument every step runs whatever the flags said, and the caller's own
    // object is changed to say so. Each byte has to be exactly 1, not merely nonzero.
    ASSERT_TRUE(scene.updateSdkScene(flags, true));
    for (uint8_t byte : {flags.camera, flags.materials, flags.environment, flags.groundPlane,
                         flags.materialAssignment, flags.geometry, flags.light, flags.transform})
        EXPECT_EQ(byte, 1);
}

TEST_F(SdkSceneTest, CameraChecks)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double resolution[2];
        double sensor[2];
        bool removeLensAndSensor;
        const char *error; // null: the camera step succeeds
        bool unplaced = false;
    };
    // The resolution is rounded before it is compared: 31.6 becomes 32 and passes, while 31.4
    // becomes 31 and is refused and printed as 31. The sensor size is compared unrounded, with
    // 0.001 itself accepted. One side below the minimum is enough to fail.
    const Case cases[] = {
        {{31.6, 40}, {36, 24}, false, nullptr},
        {{31.4, 40}, {36, 24}, false,
         "Cannot render camera 'cam' as has resolution 31 x 40 (minimum: 32 x 32)."},
        // Not a number and sizes beyond 32 bits are never printed as garbage.
        {{nan, 40}, {36, 24}, false,
         "Cannot render camera 'cam' as has resolution 0 x 40 (minimum: 32 x 32)."},
        {{-1e30, 64}, {36, 24}, false,
         "Cannot render camera 'cam' as has resolution -9223372036854775808 x 64 (minimum: 32 "
         "x 32)."},
        {{64, 48}, {0.001, 0.001}, false, nullptr},
        {{64, 48}, {0.0009, 1}, false,
         "Cannot render sensor 'film' as it has size 0.000900 x 1.000000 (minimum: 0.001 x "
         "0.001)."},
        {{64, 48}, {36, nan}, false,
         "Cannot render sensor 'film' as it has size 36.000000 x nan (minimum: 0.001 x 0.001)."},
        // Without lens and sensor only the lens is reported.
        {{64, 48}, {36, 24}, true, "Cannot render with camera 'cam' as it has no lens."},
        {{64, 48}, {36, 24}, false, "No parent xform found for the current camera 'cam'.", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.error ? c.error : "accepted");
        // Each case starts from a fresh scene, otherwise a lens removed or a size set by one case
        // would still be there in the next.
        load(SmallSceneText);
        ASSERT_TRUE(at("cam", "resolution")->setVec2({c.resolution[0], c.resolution[1]}));
        ASSERT_TRUE(at("film", "size")->setVec2({c.sensor[0], c.sensor[1]}));
        if (c.unplaced) {
            // Takes the camera out of the transform that places it, while the camera node itself
            // stays. The cast picks the lookup by index: input also takes a String, and a literal
            // 0 is a null pointer constant as well.
            ASSERT_TRUE(at("eye", "children")->input(uint64_t(0))->setNode(nullptr));
        }
        if (c.removeLensAndSensor) {
            ASSERT_TRUE(at("cam", "lens")->setNode(nullptr));
            ASSERT_TRUE(at("cam", "sensor")->setNode(nullptr));
        }
        qx::test::LogCapture log;
        UpdateFlags flags{.camera = 1};
        const bool ok = scene.updateSdkScene(flags, false);
        EXPECT_EQ(ok, c.error == nullptr);
        if (c.error) {
            // The whole list is compared: one message for the cause, then the summary. The summary
            // names the camera alone, as no other step was asked for.
            EXPECT_EQ(texts(log, LogType::Error),
                      (Texts{c.error, "Scene-update failure(s): camera"}));
        } else {
            EXPECT_TRUE(texts(log, LogType::Error).empty()) << log.lines();
        }
        // A camera object exists even after a failed step.
        EXPECT_NE(scene.camera, nullptr);
    }
}

TEST_F(SdkSceneTest, TheCameraObjectFollowsTheLensType)
{
    load(SmallSceneText);
    qx::test::LogCapture quiet;
    UpdateFlags flags{.camera = 1};
    ASSERT_TRUE(scene.updateSdkScene(flags, false));
    // A plain pointer for comparing addresses; scene.camera keeps the ownership. It must not be
    // followed after the lens type changes, since the camera may have been replaced by then.
    const Camera *thin = scene.camera.get();
    ASSERT_NE(dynamic_cast<const CameraThinLens *>(thin), nullptr);

    // A change of lens values keeps the object.
    ASSERT_TRUE(at("lens", "steps[0].fStop")->setReal(4.0));
    ASSERT_TRUE(scene.updateSdkScene(flags, false));
    EXPECT_EQ(scene.camera.get(), thin);

    INode *thick = scene.sdkScene.get()->createNode(String("thickLens"), String("thick"),
                                                    String());
    ASSERT_NE(thick, nullptr);
    ASSERT_TRUE(at("cam", "lens")->setNode(thick));
    ASSERT_TRUE(scene.updateSdkScene(flags, false));
    // Checks the type and not the address, because a new camera could be given the memory of the
    // old one.
    EXPECT_NE(dynamic_cast<const CameraThickLens *>(scene.camera.get()), nullptr);
}

// A mesh given as quads whose "triangles" input is of another type cannot keep the triangles
// made from them: it is left out with its message, and the rest of the scene renders.
TEST_F(SdkSceneTest, AMeshThatCannotStoreItsTrianglesIsLeftOut)
{
    load(SmallSceneText);
    INode *quad = scene.sdkScene.get()->createNode(String("mesh"), String("quad"), String());
    ASSERT_NE(quad, nullptr);
    const float points[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    const uint32_t quads[4] = {0, 1, 2, 3};
    // Describes memory it does not own, so points and quads must stay alive while it is used.
    // count is in elements and stride in bytes: 12 floats are 4 points of 12 bytes, and 4 indices
    // are 1 quad of 16 bytes. The view is used twice, so type, count and stride are all set again
    // for the quads.
    BufRef view;
    view.ptr = reinterpret_cast<uint8_t *>(const_cast<float *>(points));
    view.type = DataType::Pos3f;
    view.count = 4;
    view.stride = 3 * sizeof(float);
    ASSERT_TRUE(quad->parseInputPath(String("steps[0].points"))->setBuffer(view));
    view.ptr = reinterpret_cast<uint8_t *>(const_cast<uint32_t *>(quads));
    view.type = DataType::Vec4u;
    view.count = 1;
    view.stride = 4 * sizeof(uint32_t);
    ASSERT_TRUE(quad->input(String("quads"))->setBuffer(view));
    // Replaces the mesh's triangles input by one of type Real under the same name, which cannot
    // take a buffer of indices.
    vantu_sdk::Node(quad).removeInput(String("triangles"));
    ASSERT_TRUE(quad->createInput(String("triangles"), vantu_sdk::AttrType::Real));
    // The quad hangs beside the ball under a placed transform. If it were accepted, it would add
    // an instance and the count below would be one higher.
    ASSERT_TRUE(at("middle", "children")->appendElement()->setNode(quad));

    qx::test::LogCapture log;
    // Succeeds although errors are logged: a mesh that is left out does not fail the geometry
    // step.
    ASSERT_TRUE(scene.initSdkScene(0)) << log.lines();
    // After the SDK's own refusal of the buffer; no word of a mesh without faces.
    const Texts errors = texts(log, LogType::Error);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back(), "Mesh 'quad' cannot store its triangles.");
    EXPECT_EQ(log.lines().find("empty polygons"), std::string::npos) << log.lines();
    // The two instances of the triangle and the ball, as without the quad.
    EXPECT_EQ(scene.instances.count, Scene::FixedInstanceCount + 3);
    bool rebuild = false;
    ASSERT_TRUE(scene.prepareToRender(UpdateFlags{.geometry = 1}, rebuild));
    EXPECT_EQ(scene.sceneBounds.max.z, 5.5f);
}

TEST_F(SdkSceneTest, FailedStepsAreSummedUpInOrderOutsideInteractiveMode)
{
    for (bool interactive : {false, true}) {
        SCOPED_TRACE(interactive ? "interactive" : "production");
        load(SmallSceneText);
        scene.interactive = interactive;
        // 16 x 16 is below the minimum of 32 x 32, so the camera step fails. The ribbon below
        // makes the geometry step fail too, which shows that the update goes on after its first
        // failure.
        ASSERT_TRUE(at("cam", "resolution")->setVec2({16, 16}));
        INode *ribbon = scene.sdkScene.get()->createNode(String("ribbon"), String("strip"),
                                                         String());
        ASSERT_TRUE(at("middle", "children")->appendElement()->setNode(ribbon));
        qx::test::LogCapture log;
        UpdateFlags flags;
        // The result is false in both modes. Interactive mode drops the summary line, not the
        // failure.
        EXPECT_FALSE(scene.updateSdkScene(flags, true));
        const Texts warnings = texts(log, LogType::Warning);
        EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                            "Unsupported ribbon (geometry) node: strip"),
                  warnings.end());
        const Texts errors = texts(log, LogType::Error);
        ASSERT_FALSE(errors.empty());
        if (interactive) {
            EXPECT_EQ(errors.back().find("Scene-update failure(s)"), std::string::npos);
        } else {
            EXPECT_EQ(errors.back(), "Scene-update failure(s): camera, geometry");
        }
    }
}

TEST_F(SdkSceneTest, AnEditUpdatesOnlyItsObject)
{
    load(SmallSceneText);
    {
        qx::test::LogCapture quiet;
        ASSERT_TRUE(scene.initSdkScene(0));
    }
    // What the engine does after an update: every node clean, the render data settled.
    for (const vantu_sdk::Node &n : scene.sdkScene.nodes(String(), false))
        n.get()->setDirty(false);
    // The first update leaves these flags raised. Unless they are cleared here, the checks below
    // could not tell what the edit itself changed. Both lists can have empty slots, hence the null
    // tests.
    for (Intersector *shape : scene.intersectors)
        if (shape)
            shape->geometryChanged = shape->boundsChanged = false;
    for (Instance *instance : scene.instances)
        if (instance)
            instance->changed = false;
    const MeshNode *mesh = scene.meshNodes[0];

    ASSERT_TRUE(at("ball", "radius")->setReal(1.25));
    qx::test::LogCapture log;
    UpdateFlags flags{.geometry = 1};
    ASSERT_TRUE(scene.updateSdkScene(flags, false)) << log.lines();

    SphereSurface *ball = scene.sphereSurfaces[0];
    EXPECT_EQ(ball->radius, 1.25f);
    EXPECT_TRUE(ball->geometryChanged && ball->boundsChanged);
    // The instance is marked although its transform was not edited, because the shape it places
    // changed.
    EXPECT_TRUE(instanceOf(scene, "middle")->changed);
    EXPECT_EQ(scene.meshNodes[0], mesh);
    EXPECT_FALSE(mesh->geometryChanged);
    EXPECT_FALSE(instanceOf(scene, "left")->changed);
    EXPECT_FALSE(instanceOf(scene, "right")->changed);
    // The update also clears the node's dirty mark, so the edit counts as handled.
    EXPECT_FALSE(node("ball")->dirty(false));

    // The same value again changes nothing about the shape.
    ball->geometryChanged = ball->boundsChanged = false;
    ASSERT_TRUE(at("ball", "radius")->setReal(1.25));
    ASSERT_TRUE(scene.updateSdkScene(flags, false));
    EXPECT_FALSE(ball->geometryChanged || ball->boundsChanged);
}

TEST_F(SdkSceneTest, AMissingDefaultMaterialFallsBackToTheBuiltInOne)
{
    load(SmallSceneText);
    INode *paint = scene.sdkScene.get()->createNode(String("lambert"), String("paint"), String());
    ASSERT_NE(paint, nullptr);
    {
        qx::test::LogCapture quiet;
        ASSERT_TRUE(scene.initSdkScene(0));
    }
    // The new default material is clean, so the material step never makes its material.
    INode *other = scene.sdkScene.get()->createNode(String("lambert"), String("other"), String());
    ASSERT_TRUE(at("settings", "defaultMaterial")->setNode(other));
    other->setDirty(false);
    qx::test::LogCapture log;
    UpdateFlags flags{.materials = 1};
    bool ok = false;
    // The result goes through ok because the macro takes a statement. It starts as false, so an
    // exception fails the next check as well.
    EXPECT_NO_THROW(ok = scene.updateSdkScene(flags, false));
    EXPECT_TRUE(ok);
    // Slot 0 is the default material's and is filled even when that node has no render material.
    EXPECT_EQ(scene.materials[0], &scene.builtInMaterial);
    EXPECT_EQ(texts(log, LogType::Warning),
              Texts{"Default material 'other' has no render material, using the built-in "
                    "material."});

    // Once it has a material, slot 0 holds it.
    other->setDirty(true);
    ASSERT_TRUE(scene.updateSdkScene(flags, false));
    EXPECT_EQ(scene.materials[0], scene.materialsByNode.at(vantu_sdk::Node(other)));
}

TEST_F(SdkSceneTest, AProductionRenderAnnouncesItsPreparationAtHighPriorityOnly)
{
    struct Case {
        bool interactive, highPriority, announced;
    };
    // Of the four combinations just one announces: production together with high priority.
    const Case cases[] = {
        {false, true, true}, {false, false, false}, {true, true, false}, {true, false, false}};
    load(SmallSceneText);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.interactive ? "interactive" : "production") +
                     (c.highPriority ? ", high priority" : ""));
        scene.interactive = c.interactive;
        os::s_useHighPriority.store(c.highPriority);
        qx::test::LogCapture log;
        // The id is above 9223372036854775807, the largest signed 64-bit value, so the expected
        // text also proves that it is printed as unsigned.
        ASSERT_TRUE(scene.initSdkScene(12345678901234567890ull));
        const Texts infos = texts(log, LogType::Info);
        EXPECT_EQ(std::count(infos.begin(), infos.end(),
                             "Preparing to render scene [12345678901234567890]."),
                  c.announced ? 1 : 0);
    }
    // The switch is static and outlives this test, so it is set back to false for the tests that
    // follow in the same process.
    os::s_useHighPriority.store(false);
}

TEST_F(SdkSceneTest, TheGroundPlaneComesAndGoesWithItsNode)
{
    load(SmallSceneText);
    qx::test::LogCapture quiet;
    ASSERT_TRUE(scene.initSdkScene(0));
    // Makes sure the ground was there, or the null checks below would prove nothing about its
    // removal.
    ASSERT_NE(scene.intersectors[0], nullptr);
    ASSERT_TRUE(at("settings", "groundPlane")->setNode(nullptr));
    UpdateFlags flags{.groundPlane = 1};
    ASSERT_TRUE(scene.updateSdkScene(flags, false));
    // The slot is emptied and not erased, so the fixed slots after it keep their places.
    EXPECT_EQ(scene.intersectors[0], nullptr);
    EXPECT_EQ(scene.instances[0], nullptr);
    // The partition holds its own pointer to the ground instance. It has to be cleared along with
    // the slot, or it would refer to an instance that is gone.
    EXPECT_EQ(scene.spacePartition.groundInstance, nullptr);
}

// The ball's material a blend of a blend of ... a Lambert, half of each level a second Lambert:
// a chain of a hundred fits in the context a path holds and is prepared in silence; a chain of
// ten thousand does not, and one warning names its outermost blend, where every level was
// silently black.
TEST(DeepChainRender, BlendsNestedPastAPathsContextAreNamedOnce)
{
    for (const int depth : {100, 10000}) {
        SCOPED_TRACE(depth);
        std::string text = SmallSceneText;
        const std::string middle = "  .children[0] = ball;";
        // Gives the ball's transform the outermost blend as its material and keeps the children
        // line. From there b0 mixes b1 with "other", b1 mixes b2, and the last level mixes "flat".
        text.replace(text.find(middle), middle.size(), "  .material = b0;\n" + middle);
        text += "lambert flat;\nlambert other;\n";
        for (int i = 0; i < depth; ++i)
            text += "blendMaterial b" + std::to_string(i) +
                    ":\n  .mixing = \"unordered\";\n  .materials[0].material = " +
                    (i + 1 < depth ? "b" + std::to_string(i + 1) : std::string("flat")) +
                    ";\n  .materials[0].opacity = 50;\n  .materials[1].material = other;\n"
                    "  .materials[1].opacity = 50;\n";
        Scene scene;
        ASSERT_NO_FATAL_FAILURE(cloneSceneText(scene, text));
        qx::test::LogCapture log;
        ASSERT_TRUE(scene.initSdkScene(0));
        bool rebuild = false;
        ASSERT_TRUE(scene.prepareToRender(UpdateFlags{.geometry = 1}, rebuild));
        const Material *outer = nullptr;
        for (const Material *material : scene.materials)
            if (material && material->node && std::string(material->node->name().buf()) == "b0")
                outer = material;
        ASSERT_NE(outer, nullptr);
        Texts warnings;
        // rfind with position 0 can match only at the start, so this keeps the warnings that begin
        // with "Material " and lets unrelated ones pass without upsetting the count.
        for (const std::string &warning : texts(log, LogType::Warning))
            if (warning.rfind("Material ", 0) == 0)
                warnings.push_back(warning);
        if (depth == 100) {
            // The outermost blend's size covers everything nested in it. A record of exactly
            // PathContextBytes still fits.
            EXPECT_LE(outer->contextSize, PathContextBytes);
            EXPECT_TRUE(warnings.empty()) << log.lines();
            continue;
        }
        EXPECT_GT(outer->contextSize, PathContextBytes);
        // The sizes are taken from the material and the constant, so the test follows if either
        // changes. The text stops at ", as do " because just the start of the warning is compared.
        const std::string expected =
            "Material 'b0' nests its materials too deeply to be shaded (its shading record "
            "takes " +
            std::to_string(outer->contextSize) + " bytes, a path holds " +
            std::to_string(PathContextBytes) + "), as do ";
        ASSERT_EQ(warnings.size(), 1u) << log.lines();
        EXPECT_EQ(warnings[0].rfind(expected, 0), 0u) << warnings[0];
    }
}

TEST_F(SdkSceneTest, NothingToLightTheSceneIsWarnedAbout)
{
    load(SmallSceneText);
    qx::test::LogCapture log;
    UpdateFlags flags{.environment = 1};
    ASSERT_TRUE(scene.updateSdkScene(flags, false));
    EXPECT_EQ(texts(log, LogType::Warning), Texts{"Rendering with no emitters or environment."});

    INode *lamp = scene.sdkScene.get()->createNode(String("pointLight"), String("lamp"), String());
    // The flags still ask for the environment step alone, yet the lamp silences the warning: no
    // light or geometry step has to be requested for it to be noticed.
    ASSERT_TRUE(at("middle", "children")->appendElement()->setNode(lamp));
    qx::test::LogCapture lit;
    ASSERT_TRUE(scene.updateSdkScene(flags, false));
    EXPECT_TRUE(texts(lit, LogType::Warning).empty()) << lit.lines();
}

TEST_F(SdkSceneTest, ASharedSceneIsUsedWithoutCopying)
{
    vantu_sdk::Scene source;
    {
        qx::test::LogCapture quiet;
        ASSERT_TRUE(source.loadDefs(String()));
    }
    // Undo is switched on so that the two kinds of cloning can be told apart by what they do to
    // the source: a copy leaves it on, sharing turns it off.
    source.get()->enableUndo();
    ASSERT_TRUE(scene.cloneScene(source));
    EXPECT_NE(scene.sdkScene.get(), source.get());
    EXPECT_TRUE(source.get()->undoEnabled());

    // A node of this name in the source makes cloneScene take the source itself. Both handles then
    // refer to one scene, so turning off undo and events shows on the source too.
    ASSERT_NE(source.get()->defineNode(String("__cli__shared__scene__")), nullptr);
    ASSERT_TRUE(scene.cloneScene(source));
    EXPECT_EQ(scene.sdkScene.get(), source.get());
    EXPECT_FALSE(source.get()->undoEnabled());
    EXPECT_FALSE(source.get()->eventsEnabled());

    // Cloning a null scene succeeds; the failure is reported when the scene is initialised.
    ASSERT_TRUE(scene.cloneScene(vantu_sdk::Scene(nullptr)));
    qx::test::LogCapture log;
    EXPECT_FALSE(scene.initSdkScene(0));
    Texts errors = texts(log, LogType::Error);
    // Compares the first three errors and drops later ones. With fewer than three, resize pads the
    // list with empty strings, so the comparison fails in the ordinary way.
    errors.resize(3);
    EXPECT_EQ(errors,
              (Texts{"Cannot render, internal scene is null.", "Cannot render, world node is null.",
                     "Cannot render, settings node is null."}));
}

} // namespace qx::vantu::test
