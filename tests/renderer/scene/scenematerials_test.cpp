/*
 * Checks how a render scene makes, shares and refreshes the render materials of nodes, and in the
 * last test also how environments follow from the same scene. A node passes through two steps:
 * addMaterial() creates or finds its material and registers it by node, and updateMaterial() then
 * fills it from the node's inputs. A blend looks up its sub-materials during its refresh, so these
 * have to be added first. The fixture loads a small node library for a smart material, which has
 * no material of its own but takes that of the node it names.
 */
#include "renderer/scene/scene.h"

#include "renderer/scene/updateflags.h"

#include "../materials/materialscene.h"
#include "renderer/materials/emitterarea.h"
#include "renderer/materials/emittercone.h"
#include "renderer/materials/emitterdirectional.h"
#include "renderer/materials/emitterpoint.h"
#include "renderer/materials/materialcomposition.h"
#include "renderer/materials/materiallambert.h"
#include "renderer/materials/materiallayer.h"
#include "renderer/materials/materialsubstrate.h"
#include "support/logcapture.h"
#include "support/scratchdir.h"
#include "vantu_sdk/interfaces/iscene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <typeinfo>

namespace qx::vantu::test {
namespace {

using qx::test::LogCapture;

// Compares whole lines, so a message with any extra text does not count.
bool logged(const LogCapture &log, LogType type, const std::string &text)
{
    for (const std::string &line : log.texts(type))
        if (line == text)
            return true;
    return false;
}

// A render scene over a scene with the built-in node types and, from a node library of the
// tests, "testSmartMaterial": a smart material whose "outNode" names its "target" input.
class RenderMaterialsTest : public ::testing::Test {
protected:
    // The folder and the shared library must be in place before loadDefs() reads the definitions.
    // The scene handle is then shared with the render scene, so nodes a test creates later are
    // visible to both.
    RenderMaterialsTest()
    {
        // A library's definitions come with a folder of icons beside them.
        std::filesystem::create_directory(library.path("testsmart"));
        std::filesystem::copy_file(VANTU_TEST_SMART_LIB, library.path("testsmart.so"));
        library.put("testsmart.vnd", R"({ "testSmartMaterial": {
            "bases": [ "smart", "material" ],
            "inputs": { "target": { "type": "string" } } } })");
        qx::test::LogCapture quiet;
        // An expectation and not an assertion: the ASSERT macros return from the function, which
        // GoogleTest does not support in a constructor.
        EXPECT_TRUE(nodes.scene.loadDefs(String(library.path("testsmart.vnd").c_str())))
            << quiet.lines();
        scene.sdkScene = nodes.scene;
    }

    // The target is stored as a plain string, not as a reference, so it may name a node that does
    // not exist yet, does not exist at all or is this node itself.
    vantu_sdk::Node smart(const char *name, const char *target)
    {
        vantu_sdk::Node node = nodes.node("testSmartMaterial", name);
        MaterialScene::set(node.get(), "target", String(target));
        return node;
    }

    // Appends an element to the blend's "materials" array.
    static void addElement(const vantu_sdk::Node &blend, INode *material, double opacity)
    {
        IInput *element = MaterialScene::input(blend.get(), "materials")->appendElement();
        ASSERT_NE(element, nullptr);
        // A null material leaves the element with just an opacity, the case of an unconnected
        // blend slot.
        if (material) {
            EXPECT_TRUE(element->input(String("material"))->set(material));
        }
        EXPECT_TRUE(element->input(String("opacity"))->set(opacity));
    }

    // Declared first and so destroyed last: the folder with the loaded library outlives both
    // scenes.
    qx::test::ScratchDir library;
    MaterialScene nodes;
    Scene scene;
};

TEST_F(RenderMaterialsTest, EachNodeTypeGetsItsMaterialOnceInListOrder)
{
    struct Case {
        const char *type;
        const std::type_info &material;
    };
    const Case cases[] = {{"lambert", typeid(MaterialLambert)},
                          {"blendMaterial", typeid(MaterialComposition)},
                          {"emitter", typeid(EmitterArea)},
                          {"areaLight", typeid(EmitterArea)},
                          {"pointLight", typeid(EmitterPoint)},
                          {"spotLight", typeid(EmitterCone)},
                          {"directionalLight", typeid(EmitterDirectional)},
                          // Derived from "directionalLight".
                          {"sun", typeid(EmitterDirectional)}};
    qx::test::LogCapture quiet;
    // Materials of nodes are appended after the fixed ones, and each case adds exactly one.
    uint64_t expectedIndex = Scene::FixedMaterialCount;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        const vantu_sdk::Node node = nodes.node(c.type, (std::string(c.type) + "1").c_str());
        Material *material = scene.addMaterial(node);
        ASSERT_NE(material, nullptr);
        // typeid compares the exact dynamic type; a cast would also accept a class derived from
        // the expected one.
        EXPECT_EQ(typeid(*material), c.material);
        // Light samples take the radiance of these inline, past onTraceRadiance.
        if (material->isEmitter) {
            // Must be true for the two EmitterArea rows and false for the point, cone and
            // directional emitters. The isEmitter check above is what makes the static cast valid.
            EXPECT_EQ(static_cast<Emitter *>(material)->areaRadiance,
                      c.material == typeid(EmitterArea));
        }
        EXPECT_EQ(material->sceneIndex, int32_t(expectedIndex));
        ASSERT_EQ(scene.materials.count, expectedIndex + 1);
        EXPECT_EQ(scene.materials[expectedIndex], material);
        // Shared, never re-made.
        EXPECT_EQ(scene.addMaterial(node), material);
        EXPECT_EQ(scene.materials.count, expectedIndex + 1);
        EXPECT_TRUE(scene.updateMaterial(node));
        ++expectedIndex;
    }
}

TEST_F(RenderMaterialsTest, UnrecognizedTypesAndUnregisteredNodes)
{
    LogCapture log;
    const vantu_sdk::Node dome = nodes.node("colorDome", "dome");
    Material *material = scene.addMaterial(dome);
    // An unknown type still gets a Lambert material, which is registered like any other, so that
    // the second call finds it again.
    EXPECT_EQ(typeid(*material), typeid(MaterialLambert));
    EXPECT_EQ(scene.addMaterial(dome), material);
    EXPECT_TRUE(scene.updateMaterial(dome));
    // Once per call.
    const std::vector<std::string> errors = log.texts(LogType::Error);
    // Three lines: two calls of addMaterial() and one of updateMaterial(), as the type is looked
    // up even when the material is already registered.
    EXPECT_EQ(std::count(errors.begin(), errors.end(), "Unrecognized material type: colorDome"),
              3);

    // Never added: nothing to refresh, nothing logged.
    const vantu_sdk::Node lambert = nodes.node("lambert", "never");
    const vantu_sdk::Node otherDome = nodes.node("colorDome", "otherDome");
    // Drops the three errors from above, so the last check sees just what the refreshes of
    // unregistered nodes log.
    log.clear();
    EXPECT_FALSE(scene.updateMaterial(lambert));
    EXPECT_FALSE(scene.updateMaterial(otherDome));
    EXPECT_TRUE(log.entries().empty());
}

TEST_F(RenderMaterialsTest, LayeredTypesBecomeLayeredMaterials)
{
    LogCapture log;
    const vantu_sdk::Node glass = nodes.node("dielectric", "glass");
    Material *material = scene.addMaterial(glass);
    ASSERT_NE(material, nullptr);
    ASSERT_EQ(typeid(*material), typeid(MaterialLayer));
    EXPECT_TRUE(scene.updateMaterial(glass));
    EXPECT_EQ(scene.addMaterial(glass), material);
    EXPECT_EQ(material->node, glass);
    // Without a layer the glass renders through its substrate, and nothing is complained of.
    const auto *layered = static_cast<MaterialLayer *>(material);
    EXPECT_FALSE(layered->failed);
    EXPECT_FALSE(layered->layerNode);
    EXPECT_EQ(layered->scatteringKinds, ScatteringKind::Reflection |
                                            ScatteringKind::Transmission |
                                            ScatteringKind::Refraction);
    EXPECT_TRUE(log.entries().empty());
}

TEST_F(RenderMaterialsTest, SmartMaterialsShareTheMaterialOfTheNodeTheyName)
{
    const vantu_sdk::Node inner = nodes.node("lambert", "inner");
    // outer names middle before that node exists, which works because the name is looked up when
    // the material is added.
    const vantu_sdk::Node outer = smart("outer", "middle");
    const vantu_sdk::Node middle = smart("middle", "inner");
    Material *material = scene.addMaterial(outer);
    ASSERT_NE(material, nullptr);
    // One material for three nodes: the chain outer, middle, inner is followed to the Lambert
    // node, and each node on the way is registered with the result.
    EXPECT_EQ(scene.materials.count, Scene::FixedMaterialCount + 1);
    EXPECT_EQ(scene.materialsByNode.at(inner), material);
    EXPECT_EQ(scene.materialsByNode.at(middle), material);
    EXPECT_EQ(scene.materialsByNode.at(outer), material);
    EXPECT_EQ(scene.addMaterial(middle), material);
    EXPECT_TRUE(scene.updateMaterial(outer));

    // A name that matches no node: the material registered for the empty node.
    LogCapture log;
    Material *missing = scene.addMaterial(smart("lost", "nothing"));
    EXPECT_EQ(typeid(*missing), typeid(MaterialLambert));
    EXPECT_EQ(scene.materialsByNode.at(vantu_sdk::Node()), missing);
    // The message ends after the colon because the empty node has no type name to print.
    EXPECT_TRUE(logged(log, LogType::Error, "Unrecognized material type: "));
}

TEST_F(RenderMaterialsTest, SmartMaterialCyclesAreRefused)
{
    struct Case {
        const char *name;
        std::vector<std::pair<const char *, const char *>> chain;
    };
    const Case cases[] = {{"self", {{"self", "self"}}},
                          {"ping", {{"ping", "pong"}, {"pong", "ping"}}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Targets given as strings make it possible to close the loop: self points to itself, and
        // ping and pong to each other. The handles are not kept, as the nodes are found by name
        // below.
        for (const auto &[name, target] : c.chain)
            smart(name, target);
        LogCapture log;
        const vantu_sdk::Node first = nodes.scene.findNode(String(c.name));
        Material *material = scene.addMaterial(first);
        ASSERT_NE(material, nullptr);
        EXPECT_EQ(typeid(*material), typeid(MaterialLambert));
        EXPECT_TRUE(logged(log, LogType::Error,
                           std::string("Smart material '") + c.name +
                               "' refers back to itself through its output node."));
        // Every node of the loop shares the one fallback material, so pong, which was never added
        // itself, is registered too.
        for (const auto &[name, target] : c.chain)
            EXPECT_EQ(scene.materialsByNode.at(nodes.scene.findNode(String(name))), material);
    }
}

TEST_F(RenderMaterialsTest, BlendRefreshRecordsItsElements)
{
    const vantu_sdk::Node smooth = nodes.node("lambert", "smooth");
    const vantu_sdk::Node rough = nodes.node("lambert", "rough");
    const vantu_sdk::Node blend = nodes.node("blendMaterial", "blend");
    MaterialScene::set(blend.get(), "mixing", String("unordered"));
    addElement(blend, smooth.get(), 40.0);
    // The middle element has no material and is skipped, so rough moves from element 2 to
    // sub-material 1 and brings its own weight of 60 along.
    addElement(blend, nullptr, 100.0);
    addElement(blend, rough.get(), 60.0);
    Material *first = scene.addMaterial(smooth);
    Material *second = scene.addMaterial(rough);
    auto *composition = dynamic_cast<MaterialComposition *>(scene.addMaterial(blend));
    ASSERT_NE(composition, nullptr);
    // The sub-materials are refreshed before their smoothness is written by hand, so that no
    // refresh replaces the values before the blend reads them.
    ASSERT_TRUE(scene.updateMaterial(smooth) && scene.updateMaterial(rough));
    first->lowestSmoothness = 0.2f;
    first->highestSmoothness = 0.5f;
    second->lowestSmoothness = 0.4f;
    second->highestSmoothness = 0.9f;
    ASSERT_TRUE(scene.updateMaterial(blend));

    EXPECT_FALSE(composition->ordered);
    ASSERT_EQ(composition->subMaterials.count, 2u);
    EXPECT_EQ(composition->subMaterials[0].material, first);
    EXPECT_EQ(composition->subMaterials[0].node, smooth);
    EXPECT_EQ(composition->subMaterials[1].material, second);
    // The blend's range spans those of its parts: the lower of 0.2 and 0.4, the higher of 0.5 and
    // 0.9.
    EXPECT_EQ(composition->lowestSmoothness, 0.2f);
    EXPECT_EQ(composition->highestSmoothness, 0.9f);
    double weight = 0.0;
    ASSERT_TRUE(composition->subMaterials[1].weightInput);
    // The weight is read through the stored input and comes back as the raw opacity 60, not as a
    // share of the total.
    EXPECT_TRUE(composition->subMaterials[1].weightInput->get(weight, false, nullptr));
    EXPECT_EQ(weight, 60.0);

    // Refreshed from scratch: the defaults again ("ordered"), no elements, an empty range.
    const vantu_sdk::Node empty = nodes.node("blendMaterial", "empty");
    auto *none = dynamic_cast<MaterialComposition *>(scene.addMaterial(empty));
    ASSERT_TRUE(none && scene.updateMaterial(empty));
    EXPECT_TRUE(none->ordered);
    EXPECT_EQ(none->subMaterials.count, 0u);
    // Lowest above highest is how a range with nothing in it looks.
    EXPECT_EQ(none->lowestSmoothness, 1.0f);
    EXPECT_EQ(none->highestSmoothness, 0.0f);
}

TEST_F(RenderMaterialsTest, BlendFaultsAreBoundedAndReported)
{
    LogCapture log;
    // More elements than a blend holds: the first seven are kept.
    const vantu_sdk::Node crowded = nodes.node("blendMaterial", "crowded");
    std::vector<Material *> added;
    for (int i = 0; i < 9; ++i) {
        const vantu_sdk::Node sub =
            nodes.node("lambert", ("sub" + std::to_string(i)).c_str());
        added.push_back(scene.addMaterial(sub));
        addElement(crowded, sub.get(), 100.0);
    }
    auto *blend = dynamic_cast<MaterialComposition *>(scene.addMaterial(crowded));
    ASSERT_NE(blend, nullptr);
    EXPECT_TRUE(scene.updateMaterial(crowded));
    ASSERT_EQ(blend->subMaterials.count, MaterialComposition::MaxSubMaterials);
    for (uint32_t i = 0; i < MaterialComposition::MaxSubMaterials; ++i)
        EXPECT_EQ(blend->subMaterials[i].material, added[i]);
    EXPECT_TRUE(logged(log, LogType::Warning,
                       "Blend material 'crowded' blends at most 7 materials; the others are "
                       "left out."));

    // A sub-material that was never added: the default material stands in, no exception.
    const vantu_sdk::Node orphan = nodes.node("lambert", "orphan");
    const vantu_sdk::Node partial = nodes.node("blendMaterial", "partial");
    addElement(partial, orphan.get(), 50.0);
    auto *withDefault = dynamic_cast<MaterialComposition *>(scene.addMaterial(partial));
    ASSERT_NE(withDefault, nullptr);
    // An unregistered sub-material leads to a warning but not to a failed refresh, and the element
    // keeps its place in the blend.
    EXPECT_TRUE(scene.updateMaterial(partial));
    ASSERT_EQ(withDefault->subMaterials.count, 1u);
    EXPECT_EQ(withDefault->subMaterials[0].material, &scene.builtInMaterial);
    EXPECT_TRUE(logged(log, LogType::Warning,
                       "Material 'orphan' of blend material 'partial' has no render material; "
                       "the default material stands in for it."));
}

} // namespace
} // namespace qx::vantu::test

namespace qx::vantu::test {
namespace {

// The material and environment steps of a render-scene update over a scene read from text:
// a blend of a Lambert and an emitter, a material of a layered type and two image domes whose
// reflection overrides would form a cycle.
TEST_F(RenderMaterialsTest, SceneTextBecomesRenderMaterialsAndEnvironments)
{
    LogCapture log;
    // far is declared without its override and reopened by the "with" block, because both domes
    // must exist before each can refer to the other. The reference from near to far is read first
    // and accepted, so the one from far to near is refused.
    nodes.scene.parse(String("# vantu scene\n"
                             "lambert diffuse:\n"
                             "  .reflectance = rgba(0.8 0.2 0.2 1);\n"
                             "\n"
                             "emitter lamp;\n"
                             "blendMaterial mix:\n"
                             "  .mixing = \"unordered\";\n"
                             "  .materials[0].material = diffuse;\n"
                             "  .materials[0].opacity = 70f;\n"
                             "  .materials[1].material = lamp;\n"
                             "  .materials[1].opacity = 30f;\n"
                             "\n"
                             "dielectric glass;\n"
                             "imageDome far;\n"
                             "imageDome near:\n"
                             "  .overrides.reflection = far;\n"
                             "\n"
                             "with far:\n"
                             "  .overrides.reflection = near;\n"));
    const std::vector<std::string> errors = log.texts(LogType::Error);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors[0], "Cannot assign 'near' to 'far.overrides.reflection', as it would "
                         "create a cycle.");

    // The material step: every material node added, then each refreshed.
    const vantu_sdk::NodeVector materialNodes = nodes.scene.nodes(String("material"), true);
    // These are diffuse, lamp, mix and glass; the two image domes are not materials. Passing true
    // takes in types derived from "material".
    ASSERT_EQ(materialNodes.size(), 4u);
    // Two loops and not one, because the blend's refresh looks up its sub-materials: a lamp not
    // yet added would be replaced by the default material.
    for (const vantu_sdk::Node &node : materialNodes)
        ASSERT_NE(scene.addMaterial(node), nullptr);
    for (const vantu_sdk::Node &node : materialNodes)
        EXPECT_TRUE(scene.updateMaterial(node)) << node->name().buf();
    const auto materialOf = [this](const char *name) {
        return scene.materialsByNode.at(nodes.scene.findNode(String(name)));
    };
    const Material *diffuse = materialOf("diffuse");
    ASSERT_NE(diffuse, nullptr);
    EXPECT_EQ(typeid(*diffuse), typeid(MaterialLambert));
    const Material *lamp = materialOf("lamp");
    ASSERT_NE(lamp, nullptr);
    EXPECT_EQ(typeid(*lamp), typeid(EmitterArea));
    auto *mix = dynamic_cast<MaterialComposition *>(materialOf("mix"));
    ASSERT_NE(mix, nullptr);
    EXPECT_FALSE(mix->ordered);
    ASSERT_EQ(mix->subMaterials.count, 2u);
    EXPECT_EQ(mix->subMaterials[0].material, materialOf("diffuse"));
    EXPECT_EQ(mix->subMaterials[1].material, materialOf("lamp"));
    const Material *glass = materialOf("glass");
    ASSERT_NE(glass, nullptr);
    EXPECT_EQ(typeid(*glass), typeid(MaterialLayer));
    EXPECT_EQ(scene.materials.count, Scene::FixedMaterialCount + 4);
    // What the layered material embeds for the glass: a substrate of its interface.
    MaterialSubstrate substrate(nodes.scene.findNode(String("glass")));
    ASSERT_TRUE(substrate.initialize());
    substrate.onPrepare();
    EXPECT_EQ(substrate.activeBsdf, &substrate.interfaceBsdf);
    EXPECT_EQ(substrate.scatteringKinds, ScatteringKind::Reflection |
                                             ScatteringKind::Transmission |
                                             ScatteringKind::Refraction);
    EXPECT_EQ(substrate.priority, 1);

    // The environment step: the refused reference leaves a chain that ends at "far".
    const vantu_sdk::Node near = nodes.scene.findNode(String("near"));
    UpdateFlags flags;
    ASSERT_TRUE(scene.environment.set(scene, near, scene.sunNode(), flags));
    for (uint32_t p = 0; p < AtmospherePurposeCount; ++p) {
        SCOPED_TRACE(p);
        EXPECT_EQ(scene.environment.atmospheres[p], &scene.environment.data[p].imageDome);
        // Just the reflection purpose, p == 2, has an override on near, so it ends at far; the
        // others stay with near.
        EXPECT_EQ(scene.environment.data[p].imageDome.node->name(),
                  String(p == 2 ? "far" : "near"));
    }
}

} // namespace
} // namespace qx::vantu::test
