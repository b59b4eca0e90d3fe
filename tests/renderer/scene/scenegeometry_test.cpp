/*
 * Updates a render scene from small scene texts and checks which surfaces, instances and materials
 * come out. A test loads text through the shared fixture, captures the log, runs a first
 * initSdkScene() or an updateSdkScene() with chosen flags, and then looks results up by node in
 * the scene's maps. Instances of the text's nodes follow the fixed ones, so the first placed shape
 * sits at index FixedInstanceCount. Some tests edit inputs between two updates to check what is
 * removed, reused or assigned anew.
 */
#include "renderer/scene/scene.h"

#include "renderer/materials/material.h"
#include "renderer/scene/disksurface.h"
#include "renderer/scene/pointsurface.h"
#include "renderer/scene/quadsurface.h"
#include "sdkscene.h"

#include <string>

namespace qx::vantu::test {

namespace {

// A world holding one transform "holder" with one child.
std::string sceneWith(const std::string &leafStatements, const char *leaf)
{
    // The leaf is declared ahead of the holder that refers to it, and the remaining nodes likewise
    // come before their first use. The leaf argument must name a node declared in the leaf
    // statements.
    return leafStatements + "\nxform holder:\n  .children[0] = " + leaf +
           ";\nxform world:\n  .children[0] = holder;\nsettings settings;\nstate state:\n"
           "  .world = world;\n  .settings = settings;\nglobal global:\n  .states[0] = state;\n";
}

// Materials and geometry without the camera, which these scenes lack.
UpdateFlags withoutCamera()
{
    return UpdateFlags{.materials = 1, .materialAssignment = 1, .transform = 1};
}

} // namespace

TEST_F(SdkSceneTest, ShapeParametersHaveTheirMinimums)
{
    struct Case {
        const char *statements;
        const char *leaf;
        float expected; // the stored size or radius
    };
    // A size of 0 is raised to 0.001, and a radius of 1e-12 to 1e-9, while 0.25 and 0.75 pass
    // unchanged. A directional light without any radius given gets a disk of radius 1.
    const Case cases[] = {
        {"plane p:\n  .sizeX = 0;", "p", 0.001f},
        {"areaLight p:\n  .sizeX = 0;", "p", 0.001f},
        // A spot of radius 0 is a point, one of a positive radius a disk of at least 1e-9.
        {"spotLight p:\n  .radius = 0;", "p", 0.0f},
        {"spotLight p:\n  .radius = 0.000000000001;", "p", 1e-9f},
        {"spotLight p:\n  .radius = 0.25;", "p", 0.25f},
        {"directionalLight p;", "p", 1.0f},
        {"disk p:\n  .radius = 0.75;", "p", 0.75f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.statements);
        // Each case names its node p, so the load has to start from a new scene; the instance
        // count at the end of the loop would grow otherwise.
        load(sceneWith(c.statements, c.leaf).c_str());
        qx::test::LogCapture log;
        UpdateFlags flags = withoutCamera();
        ASSERT_TRUE(scene.updateSdkScene(flags, false)) << log.lines();
        Surface *const *shape = scene.surfacesByNode.tryGet(vantu_sdk::Node(node(c.leaf)));
        ASSERT_TRUE(shape && *shape);
        if (auto *quad = dynamic_cast<QuadSurface *>(*shape)) {
            EXPECT_EQ(quad->sizeX, c.expected);
        } else if (auto *disk = dynamic_cast<DiskSurface *>(*shape)) {
            EXPECT_EQ(disk->radius, c.expected);
            // Only the spot with radius 0 is expected to report a zero area; it is still a disk
            // surface.
            EXPECT_EQ(disk->onIsAreaZero(), c.expected == 0.0f);
        } else {
            ADD_FAILURE() << "unexpected shape";
        }
        EXPECT_EQ(scene.instances.count, Scene::FixedInstanceCount + 1);
    }
}

TEST_F(SdkSceneTest, AnAreaLightEmitsThroughAnEmitterNodeOfItsOwn)
{
    struct Case {
        const char *output;
        const char *unit;
    };
    for (const Case &c : {Case{"absolute", "lumen"}, Case{"scaleByArea", "lux"}}) {
        SCOPED_TRACE(c.output);
        const std::string light = std::string("areaLight panel:\n  .intensity = 2;\n"
                                              "  .multiplier = 3;\n  .color = rgba(1 0.5 0.25 1);\n"
                                              "  .output = \"") +
                                  c.output + "\";";
        load(sceneWith(light, "panel").c_str());
        qx::test::LogCapture log;
        UpdateFlags flags = withoutCamera();
        ASSERT_TRUE(scene.updateSdkScene(flags, false)) << log.lines();
        INode *emitter = node("panel_e");
        ASSERT_NE(emitter, nullptr);
        EXPECT_EQ(std::string(emitter->type().buf()), "emitter");
        double energy = 0.0;
        ASSERT_TRUE(emitter->input(String("energy"))->get(energy, false, nullptr));
        // Both modes expect an energy of 48, so the output mode shows in the unit alone.
        EXPECT_EQ(energy, 48.0);
        String unit;
        ASSERT_TRUE(emitter->input(String("unit"))->get(unit, false, nullptr));
        EXPECT_EQ(std::string(unit.buf()), c.unit);
        vantu_sdk::Rgbad colour;
        ASSERT_TRUE(emitter->input(String("color"))->get(colour, false, nullptr));
        EXPECT_EQ(colour.g, 0.5);

        const Instance *placed = scene.instances[Scene::FixedInstanceCount];
        ASSERT_NE(placed, nullptr);
        // The instance's material is the one registered under the generated emitter node; for the
        // point light below it is the light's own node that counts.
        EXPECT_EQ(placed->material, scene.materialsByNode.at(vantu_sdk::Node(emitter)));
        EXPECT_TRUE(placed->material->isEmitter);

        // A second update refreshes the same node rather than making another.
        ASSERT_TRUE(at("panel", "intensity")->setReal(2.0));
        ASSERT_TRUE(scene.updateSdkScene(flags, false));
        EXPECT_EQ(scene.sdkScene.nodes(String("emitter"), false).size(), 1u);
    }
}

TEST_F(SdkSceneTest, APointLightStaysOutOfThePartition)
{
    load(sceneWith("pointLight lamp;", "lamp").c_str());
    qx::test::LogCapture log;
    UpdateFlags flags = withoutCamera();
    ASSERT_TRUE(scene.updateSdkScene(flags, false)) << log.lines();
    ASSERT_EQ(scene.pointSurfaces.count, 1u);
    EXPECT_TRUE(scene.pointSurfaces[0]->notInPartition);
    EXPECT_EQ(scene.instances[Scene::FixedInstanceCount]->material,
              scene.materialsByNode.at(vantu_sdk::Node(node("lamp"))));
}

TEST_F(SdkSceneTest, InstancesOfPathsThatWentAreRemoved)
{
    load(SmallSceneText);
    {
        qx::test::LogCapture quiet;
        ASSERT_TRUE(scene.initSdkScene(0));
    }
    const uint64_t count = scene.instances.count;
    const Instance *right = scene.instances[Scene::FixedInstanceCount + 1];
    // Copied out now, because the instance is gone after the update and the pointer must not be
    // read then.
    const uint64_t key = right->key;
    ASSERT_TRUE(scene.instancesByKey.contains(key));

    // The "right" transform leaves the world: its instance goes, its shape stays (shared).
    vantu_sdk::interfaces::IInput *children = at("world", "children");
    ASSERT_TRUE(children->input(1)->setNode(nullptr));
    qx::test::LogCapture log;
    UpdateFlags flags{.geometry = 1};
    ASSERT_TRUE(scene.updateSdkScene(flags, false)) << log.lines();
    EXPECT_EQ(scene.instances.count, count - 1);
    EXPECT_FALSE(scene.instancesByKey.contains(key));
    EXPECT_EQ(scene.meshNodes.count, 1u);
    // Removing an instance from among the others changes positions in the list, so each stored
    // index has to match the new position.
    for (uint64_t i = Scene::FixedInstanceCount; i < scene.instances.count; ++i)
        EXPECT_EQ(scene.instances[i]->index, i);
}

// The small scene with the given nodes declared before it.
std::string withNodes(const char *nodes)
{
    std::string text(nodes);
    text += SmallSceneText;
    return text;
}

TEST_F(SdkSceneTest, FaceMaterialIndicesBeyondTheMeshAreIgnored)
{
    // Element 0 of the one-triangle mesh gets "paint"; index 2000000000 names no triangle and
    // must not size the instance's per-element table.
    load(withNodes("lambert paint;\n").c_str());
    ASSERT_TRUE(at("left", "materials[0].material")->setNode(node("paint")));
    const uint32_t indices[2] = {0, 2000000000u};
    // The view counts elements but strides in bytes: two indices, four bytes apart. Its pointer
    // type is not const, hence the cast.
    BufRef view;
    view.ptr = reinterpret_cast<uint8_t *>(const_cast<uint32_t *>(indices));
    view.type = DataType::UInt32;
    view.count = 2;
    view.stride = sizeof(uint32_t);
    ASSERT_TRUE(at("left", "materials[0].indices")->setBuffer(view));
    qx::test::LogCapture log;
    ASSERT_TRUE(scene.initSdkScene(0)) << log.lines();
    const Instance *left = nullptr;
    for (uint64_t i = Scene::FixedInstanceCount; i < scene.instances.count; ++i)
        if (scene.instances[i]->node.get() == node("left"))
            left = scene.instances[i];
    ASSERT_NE(left, nullptr);
    // A table sized by the largest index would have 2000000001 entries; sized by the mesh it has
    // one. The assertion that follows guards the access to element 0, which an expectation alone
    // would not.
    EXPECT_EQ(left->elementMaterials.count, 1u);
    ASSERT_GT(left->elementMaterials.count, 0u);
    EXPECT_EQ(left->elementMaterials[0], scene.materialsByNode.at(vantu_sdk::Node(node("paint"))));
}

TEST_F(SdkSceneTest, PathMaterialsAndTheOverride)
{
    load(withNodes("lambert paint;\nlambert cover;\nemitter glow;\n").c_str());
    ASSERT_TRUE(at("left", "material")->setNode(node("paint")));
    ASSERT_TRUE(at("right", "material")->setNode(node("glow")));
    qx::test::LogCapture log;
    ASSERT_TRUE(scene.initSdkScene(0)) << log.lines();
    // Finds the instance by its transform node, so the test does not depend on instance order.
    // Null means no instance was placed for it.
    const auto materialOf = [&](const char *transform) -> const Material * {
        for (uint64_t i = Scene::FixedInstanceCount; i < scene.instances.count; ++i)
            if (scene.instances[i]->node.get() == node(transform))
                return scene.instances[i]->material;
        return nullptr;
    };
    const auto registered = [&](const char *name) {
        return scene.materialsByNode.at(vantu_sdk::Node(node(name)));
    };
    EXPECT_EQ(materialOf("left"), registered("paint"));
    EXPECT_EQ(materialOf("right"), registered("glow"));
    // Nothing assigns a material to middle, so the scene's first material serves.
    EXPECT_EQ(materialOf("middle"), scene.materials[0]);

    // An override replaces every material but emitters; changing it alone re-places every
    // path.
    ASSERT_TRUE(at("settings", "overrideMaterial")->setNode(node("cover")));
    // Clears the change marks on all other nodes, so that the update sees just the settings and
    // the new cover material as changed. Without this, leftover marks could re-place the paths and
    // hide a fault in the override handling.
    for (const vantu_sdk::Node &n : scene.sdkScene.nodes(String(), false))
        if (n.get() != node("settings") && n.get() != node("cover"))
            n.get()->setDirty(false);
    UpdateFlags flags{.materials = 1, .materialAssignment = 1};
    ASSERT_TRUE(scene.updateSdkScene(flags, false)) << log.lines();
    EXPECT_EQ(materialOf("left"), registered("cover"));
    EXPECT_EQ(materialOf("middle"), registered("cover"));
    EXPECT_EQ(materialOf("right"), registered("glow"));
}

} // namespace qx::vantu::test
