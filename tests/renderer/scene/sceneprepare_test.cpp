#include "renderer/scene/scene.h"

#include "renderer/core/colorconversion.h"
#include "renderer/core/randommanager.h"
#include "renderer/environment/atmosphere.h"
#include "renderer/materials/emitter.h"
#include "renderer/materials/material.h"
#include "renderer/scene/disksurface.h"
#include "renderer/scene/instance.h"
#include "renderer/scene/spheresurface.h"
#include "sdkscene.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace qx::vantu::test {

namespace {

using Texts = std::vector<std::string>;

Texts errors(const qx::test::LogCapture &log)
{
    Texts out;
    for (const auto &entry : log.entries())
        if (entry.type == LogType::Error)
            out.push_back(entry.text);
    return out;
}

// A world of transforms, each with one child, and settings without a camera.
std::string world(const std::string &statements, const std::vector<std::string> &holders)
{
    std::string text = statements + "\nxform world:\n";
    for (uint64_t i = 0; i < holders.size(); ++i)
        text += "  .children[" + std::to_string(i) + "] = " + holders[i] + ";\n";
    return text + "settings settings;\nstate state:\n  .world = world;\n"
                  "  .settings = settings;\nglobal global:\n  .states[0] = state;\n";
}

} // namespace

class PrepareTest : public SdkSceneTest {
protected:
    // Loads the text, runs the update without the camera step and prepares the render.
    bool prepare(const std::string &text, qx::test::LogCapture &log)
    {
        load(text.c_str());
        UpdateFlags flags{.materials = 1, .materialAssignment = 1, .transform = 1};
        EXPECT_TRUE(scene.updateSdkScene(flags, false)) << log.lines();
        bool rebuild = false;
        return scene.prepareToRender(UpdateFlags{.geometry = 1}, rebuild);
    }

    const Instance *placedBy(const char *transform) const
    {
        for (uint64_t i = Scene::FixedInstanceCount; i < scene.instances.count; ++i)
            if (scene.instances[i] && scene.instances[i]->node.get() ==
                                          scene.sdkScene.get()->findNode(String(transform)))
                return scene.instances[i];
        return nullptr;
    }
};

TEST_F(PrepareTest, AnEmptySceneGetsTheUnitBoxAndNoLights)
{
    qx::test::LogCapture log;
    bool rebuild = false;
    ASSERT_TRUE(scene.prepareToRender(UpdateFlags(), rebuild));
    for (const Bbox &box : {scene.sceneBounds, scene.geometryBounds}) {
        EXPECT_EQ(box.min.x, -1.0f);
        EXPECT_EQ(box.min.z, -1.0f);
        EXPECT_EQ(box.max.y, 1.0f);
    }
    EXPECT_NEAR(scene.boundsRadius, 1.7337829, 1e-7);
    EXPECT_NEAR(scene.inverseBoundsRadius, 0.9990009990009991 / std::sqrt(3.0), 1e-7);
    EXPECT_EQ(scene.boundsCentre.x, 0.0);
    EXPECT_TRUE(scene.emitters.empty());
    EXPECT_FALSE(rebuild);
}

TEST_F(PrepareTest, AFlatSceneIsWidenedAlongItsThinAxis)
{
    qx::test::LogCapture log;
    ASSERT_TRUE(prepare(world("plane sheet;\nxform holder:\n  .children[0] = sheet;", {"holder"}),
                        log))
        << log.lines();
    const Bbox &box = scene.sceneBounds;
    EXPECT_EQ(box.min.x, -0.5f);
    EXPECT_EQ(box.max.x, 0.5f);
    EXPECT_LT(box.min.z, 0.0f);
    EXPECT_GT(box.max.z, 0.0f);
    EXPECT_GE(double(box.max.z) - double(box.min.z), 1e-16);
}

TEST_F(PrepareTest, EmittersWhereTheyCannotBeAreRefused)
{
    struct Case {
        const char *statements;
        const char *error; // null: accepted
    };
    const Case cases[] = {
        {"sphere ball;\nxform holder:\n  .steps[0].xform = mat4(1 0 0 0 0 2 0 0 0 0 1 0 0 0 0 1);\n"
         "  .material = glow;\n  .children[0] = ball;",
         "Emitter 'glow' is attached to Xform 'holder' that requires uniform per-axis scale."},
        {"plane ball;\nxform holder:\n  .steps[0].xform = mat4(1 0 0 0 0 2 0 0 0 0 1 0 0 0 0 1);\n"
         "  .material = glow;\n  .children[0] = ball;",
         nullptr},
        {"sphere ball;\nxform holder:\n  .steps[0].xform = mat4(2 0 0 0 0 2 0 0 0 0 2 0 0 0 0 1);\n"
         "  .material = glow;\n  .children[0] = ball;",
         nullptr},
        // Axis scales within 1e-3 of their mean are one scale: a light under a rotation that
        // scene text writes to 4 decimals is taken, a real stretch of 2e-3 is not.
        {"directionalLight light;\nxform holder:\n"
         "  .steps[0].xform = mat4(0.7071 0 0.7071 0 0 -1 0 0 0.7071 0 -0.7071 0 0 0 0 1);\n"
         "  .children[0] = light;",
         nullptr},
        {"sphere ball;\nxform holder:\n"
         "  .steps[0].xform = mat4(0.7071 0.7071 0 0 -0.7071 0.7071 0 0 0 0 1 0 0 0 0 1);\n"
         "  .material = glow;\n  .children[0] = ball;",
         nullptr},
        {"sphere ball;\nxform holder:\n  .steps[0].xform = mat4(1 0 0 0 0 1.0009 0 0 0 0 1 0 0 0 0 1);\n"
         "  .material = glow;\n  .children[0] = ball;",
         nullptr},
        {"sphere ball;\nxform holder:\n  .steps[0].xform = mat4(1 0 0 0 0 1.002 0 0 0 0 1 0 0 0 0 1);\n"
         "  .material = glow;\n  .children[0] = ball;",
         "Emitter 'glow' is attached to Xform 'holder' that requires uniform per-axis scale."},
        {"mesh ball:\n  .steps[0].points = pos3f[3]{0 0 0 1 0 0 0 1 0};\n"
         "  .triangles = vec3u[1]{0 1 2};\n"
         "xform holder:\n  .materials[0].material = glow;\n"
         "  .materials[0].indices = uint32[1]{0};\n  .children[0] = ball;",
         "Emitter 'glow' is attached to Multimaterial Xform 'holder'. Emitters are not supported "
         "in multimaterial."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.statements);
        qx::test::LogCapture log;
        const bool ok =
            prepare(world(std::string("emitter glow;\n") + c.statements, {"holder"}), log);
        EXPECT_EQ(ok, c.error == nullptr) << log.lines();
        if (c.error) {
            EXPECT_EQ(errors(log).back(), c.error);
        } else {
            ASSERT_EQ(scene.emitters.count, 1u);
            EXPECT_EQ(scene.emitters[0].instance, placedBy("holder"));
            EXPECT_EQ(placedBy("holder")->emitterIndex, 0u);
        }
    }
}

// A render decodes only the energy tables its materials read: none for diffuse materials,
// the conductor tables for a metal, the dielectric ones for an interface that refracts,
// whether it is a whole material or the coat over another base.
TEST_F(PrepareTest, TheSceneAsksForTheEnergyTablesItsMaterialsRead)
{
    struct Case {
        const char *material; // statements of the material "look" (and its coat "coat")
        uint32_t tables;
    };
    const Case cases[] = {
        {"lambert look;", NoEnergyTables},
        {"orenNayar look;", NoEnergyTables},
        {"conductor look;", ConductorEnergyTables},
        {"dielectric look;", DielectricEnergyTables},
        {"layer coat:\n  .ior = 1.5;\norenNayar look:\n  .layer = coat;", DielectricEnergyTables},
        {"layer coat:\n  .ior = 1.5;\nconductor look:\n  .layer = coat;",
         ConductorEnergyTables | DielectricEnergyTables},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.material);
        qx::test::LogCapture log;
        ASSERT_TRUE(prepare(world(std::string(c.material) +
                                      "\nsphere ball;\nxform holder:\n  .material = look;\n"
                                      "  .children[0] = ball;",
                                  {"holder"}),
                            log))
            << log.lines();
        EXPECT_EQ(scene.energyTables(), c.tables);
    }
}

// What a material's hits read is decided at preparation: UVs only where a connection, its own
// or one of a node it refers to (a layer, a thin film), can evaluate a texture at the hit, and
// any frame about the normal where nothing reads a tangent (no normal map, no anisotropy).
// A sphere forms its hits' surface coordinates only where something reads them: a material on
// one of its instances, or a textured medium that a path inside it reads at any surface.
TEST_F(PrepareTest, MaterialsAndSpheresReadOnlyWhatTheirHitsUse)
{
    const std::string checker = "checker tex;\n";
    struct Case {
        std::string material; // statements of the material "look"
        bool readsUvs;
        bool aboutNormal;
    };
    const Case cases[] = {
        {"lambert look;", false, true},
        {checker + "lambert look:\n  .reflectance |= tex.outColor;", true, true},
        {"conductor look:\n  .roughness = 20;", false, true},
        {"conductor look:\n  .anisotropy = 50;", false, false},
        {checker + "conductor look:\n  .anisotropy |= tex.outAlpha;", true, false},
        {checker + "conductor look:\n  .normal |= tex.outColor;", true, false},
        {"dielectric look;", false, true},
        {"metal look:\n  .type = \"gold\";\n  .roughness = 15;", false, true},
        {"glass look:\n  .roughness = 0;", false, true},
        {"thinFilm film;\nconductor look:\n  .thinFilm = film;", false, true},
        {checker + "thinFilm film:\n  .ior |= tex.outAlpha;\nconductor look:\n"
                   "  .thinFilm = film;",
         true, true},
        {"layer coat:\n  .ior = 1.5;\nconductor look:\n  .layer = coat;", false, true},
        {checker + "layer coat:\n  .ior = 1.5;\n  .transmittance |= tex.outColor;\n"
                   "conductor look:\n  .layer = coat;",
         true, true},
        {"layer coat:\n  .ior = 1.5;\n  .anisotropy = 30;\nconductor look:\n  .layer = coat;",
         false, false},
        {"subsurface look;", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.material);
        qx::test::LogCapture log;
        ASSERT_TRUE(prepare(world(c.material + "\nsphere ball;\nxform holder:\n"
                                               "  .material = look;\n  .children[0] = ball;",
                                  {"holder"}),
                            log))
            << log.lines();
        const Instance *holder = placedBy("holder");
        ASSERT_TRUE(holder && holder->material);
        EXPECT_EQ(holder->material->readsUvs, c.readsUvs);
        EXPECT_EQ(holder->material->frameAboutNormal, c.aboutNormal);
        EXPECT_EQ(static_cast<const SphereSurface &>(*holder->intersector).uvs, c.readsUvs);
    }

    // One ball under two materials, one of them textured, and another ball beside a textured
    // glass: each sphere forms its coordinates, since something reads them at its hits.
    const std::string shared = checker +
                               "lambert plain;\nlambert textured:\n  .reflectance |= "
                               "tex.outColor;\nsphere ball;\n"
                               "xform first:\n  .material = plain;\n  .children[0] = ball;\n"
                               "xform second:\n  .material = textured;\n  .children[0] = ball;";
    const std::string beside = checker +
                               "lambert plain;\ndielectric glass:\n  .transmittance |= "
                               "tex.outColor;\nsphere ball;\nsphere other;\n"
                               "xform first:\n  .material = plain;\n  .children[0] = ball;\n"
                               "xform second:\n  .material = glass;\n  .children[0] = other;";
    for (const std::string &text : {shared, beside}) {
        SCOPED_TRACE(text);
        qx::test::LogCapture log;
        ASSERT_TRUE(prepare(world(text, {"first", "second"}), log)) << log.lines();
        const Instance *first = placedBy("first");
        ASSERT_TRUE(first && first->material);
        EXPECT_FALSE(first->material->readsUvs);
        EXPECT_TRUE(static_cast<const SphereSurface &>(*first->intersector).uvs);
    }
}

TEST_F(PrepareTest, LightsLeaveTheSceneBoundsAndDirectionalLightsMoveFarAway)
{
    qx::test::LogCapture log;
    const std::string text = world(
        "emitter glow;\nsphere lamp;\nplane floor:\n  .sizeX = 4;\n  .sizeY = 2;\n"
        "directionalLight sky;\n"
        "xform lit:\n  .steps[0].xform = mat4(1 0 0 0 0 1 0 0 0 0 1 0 0 0 3 1);\n"
        "  .material = glow;\n  .children[0] = lamp;\n"
        "xform ground:\n  .children[0] = floor;\n"
        "xform high:\n  .children[0] = sky;",
        {"lit", "ground", "high"});
    ASSERT_TRUE(prepare(text, log)) << log.lines();

    // The emitting sphere is geometry but not scene; the directional light neither.
    EXPECT_EQ(scene.geometryBounds.max.z, 3.5f);
    EXPECT_LT(scene.sceneBounds.max.z, 1e-6f);
    EXPECT_EQ(scene.sceneBounds.max.x, 2.0f);
    EXPECT_EQ(scene.sceneBounds.max.y, 1.0f);

    ASSERT_EQ(scene.emitters.count, 2u);
    const EmitterEntry &sphere = scene.emitters[0];
    const EmitterEntry &directional = scene.emitters[1];
    EXPECT_EQ(sphere.instance, placedBy("lit"));
    EXPECT_EQ(sphere.flags, 0u);
    EXPECT_EQ(sphere.directionalIndex, EmitterEntry::None);
    EXPECT_EQ(directional.instance, placedBy("high"));
    EXPECT_EQ(directional.flags, EmitterEntry::Directional);
    EXPECT_EQ(directional.directionalIndex, 0u);
    EXPECT_EQ(directional.index, 1u);
    EXPECT_EQ(directional.instanceIndex, placedBy("high")->index);

    // 100000 times the half diagonal (no camera), against the light's local z axis.
    const double h = std::sqrt(4.0 * 4.0 + 2.0 * 2.0 + 0.0) / 2.0;
    const Instance *far = placedBy("high");
    EXPECT_NEAR(far->transform(2, 3), -100000.0 * h, 1.0);
    EXPECT_EQ(far->givenTransform(2, 3), 0.0);
    EXPECT_TRUE(far->intersector->notInPartition);
    auto *disk = dynamic_cast<DiskSurface *>(far->intersector);
    ASSERT_NE(disk, nullptr);
    EXPECT_GT(disk->radius, 1.0f);

    // A second preparation starts from the user's transform again.
    bool rebuild = false;
    ASSERT_TRUE(scene.prepareToRender(UpdateFlags(), rebuild));
    EXPECT_NEAR(far->transform(2, 3), -100000.0 * h, 1.0);
}

// A light counts as a light source whatever feeds its colour: a spectrum of a temperature or
// spd node is read before the light list is built, on the first preparation and on every later
// one, and the listed light then emits.
TEST_F(PrepareTest, LightsFedBySpectraAreLightSources)
{
    struct Case {
        const char *light;  // the light's statements; its colour comes from "source"
        const char *holder; // what the transform "holder" carries
    };
    const Case lights[] = {
        {"emitter lamp:\n  .unit = \"radiance\";\n  .color |= source.outColor;\nplane panel;\n",
         "  .material = lamp;\n  .children[0] = panel;"},
        {"pointLight lamp:\n  .color |= source.outColor;\n", "  .children[0] = lamp;"},
    };
    const char *const sources[] = {
        "spd source:\n  .type = \"data\";\n  .data = \"380 1\n725 1\";\n",
        "temperature source:\n  .value = 6500;\n",
    };
    for (const Case &c : lights)
        for (const char *source : sources) {
            SCOPED_TRACE(std::string(c.light) + source);
            qx::test::LogCapture log;
            const std::string text = world(std::string(c.light) + source +
                                               "xform holder:\n" + c.holder,
                                           {"holder"});
            ASSERT_TRUE(prepare(text, log)) << log.lines();
            for (int preparation = 0; preparation < 2; ++preparation) {
                ASSERT_EQ(scene.emitters.count, 1u) << "preparation " << preparation << log.lines();
                EXPECT_EQ(scene.emitters[0].instance, placedBy("holder"));
                bool rebuild = false;
                ASSERT_TRUE(scene.prepareToRender(UpdateFlags(), rebuild));
            }
            ColorConversion conversion;
            auto *emitter = const_cast<Material *>(scene.emitters[0].material);
            emitter->onUpdateWavelengths(conversion);
            EmitterSample sample;
            sample.instance = scene.emitters[0].instance;
            sample.emitter = static_cast<const Emitter *>(emitter);
            sample.surface.normal = {0, 0, 1};
            sample.surface.tangent = {1, 0, 0};
            sample.surface.bitangent = {0, 1, 0};
            SpecF radiance;
            sample.emitter->onTraceRadiance(radiance, sample, {0, 0, 1}, nullptr);
            for (uint32_t i = 0; i < tracedWavelengthCount; ++i)
                EXPECT_GT(radiance[i], 0.0f) << "lane " << i;
        }
}

TEST_F(PrepareTest, PassColoursComeFromTheirStreamAndStay)
{
    qx::test::LogCapture log;
    ASSERT_TRUE(prepare(world("sphere a;\nsphere b;\nxform x:\n  .children[0] = a;\n"
                              "xform y:\n  .children[0] = b;",
                              {"x", "y"}),
                        log))
        << log.lines();
    uint64_t state = 0x0E9841B3CDE73BA0ull;
    const float first[3] = {0.15f + float(pcg32Step(state, 0x622AB215ull)) * 1.7462297e-10f,
                            0.15f + float(pcg32Step(state, 0x622AB215ull)) * 1.7462297e-10f,
                            0.15f + float(pcg32Step(state, 0x622AB215ull)) * 1.7462297e-10f};
    const Instance *x = placedBy("x");
    ASSERT_NE(x, nullptr);
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(x->passColour[c], first[c]);
    const Instance *y = placedBy("y");
    for (float channel : y->passColour) {
        EXPECT_GE(channel, 0.15f);
        EXPECT_LE(channel, 0.9f);
    }
    for (const Material *material : scene.materials) {
        if (material) {
            EXPECT_GE(material->passColour[0], 0.15f);
        }
    }

    const float kept[3] = {y->passColour[0], y->passColour[1], y->passColour[2]};
    bool rebuild = false;
    ASSERT_TRUE(scene.prepareToRender(UpdateFlags(), rebuild));
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(y->passColour[c], kept[c]);
}

// The developer switch is read once per process: the report is made in a child process of its
// own, which exits with 0 when the lines were as expected.
[[noreturn]] void exitWithDeveloperReport()
{
    setenv("VANTU_LOG_DEV", "1", 1);
    Scene scene;
    vantu_sdk::Scene source;
    qx::test::LogCapture log;
    source.loadDefs(String());
    source.get()->parse(String(SmallSceneText));
    scene.cloneScene(source);
    bool rebuild = false;
    if (!scene.initSdkScene(0) || !scene.prepareToRender(UpdateFlags{.geometry = 1}, rebuild))
        std::_Exit(2);
    const Texts expected = {"Scene Data:",
                            "  Num Intersectors: 4",
                            "  Num Instances:    13",
                            "  Intersectors:",
                            "    2: elems: 1",
                            "    3: elems: 1",
                            "  Instances:",
                            "    10: elems: 1",
                            "    11: elems: 1",
                            "    12: elems: 1",
                            "  Total Elements Intersectors: 2",
                            "  Total Elements Instances:    3"};
    Texts report;
    bool inReport = false;
    for (const auto &entry : log.entries()) {
        inReport = inReport || entry.text == "Scene Data:";
        if (inReport && entry.type == LogType::Info)
            report.push_back(entry.text);
    }
    report.resize(std::min(report.size(), expected.size()));
    std::_Exit(report == expected ? 0 : 1);
}

TEST_F(PrepareTest, TheDeveloperReportCountsShapesAndInstances)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exitWithDeveloperReport(), ::testing::ExitedWithCode(0), "");
}

TEST_F(PrepareTest, ShapesNoInstancePlacesAreDropped)
{
    load(SmallSceneText);
    {
        qx::test::LogCapture quiet;
        ASSERT_TRUE(scene.initSdkScene(0));
    }
    ASSERT_TRUE(at("world", "children")->input(2)->setNode(nullptr));
    qx::test::LogCapture log;
    UpdateFlags flags{.geometry = 1};
    ASSERT_TRUE(scene.updateSdkScene(flags, false)) << log.lines();
    EXPECT_EQ(scene.sphereSurfaces.count, 1u);
    bool rebuild = false;
    ASSERT_TRUE(scene.prepareToRender(flags, rebuild));
    EXPECT_EQ(scene.sphereSurfaces.count, 0u);
    EXPECT_EQ(scene.intersectors.count, Scene::FixedIntersectorCount + 1);
    EXPECT_FALSE(scene.surfacesByNode.contains(vantu_sdk::Node(node("ball"))));
    EXPECT_FALSE(rebuild);
}

// Every preparation replaces the sun disks' fixed instances. The atmospheres' emitter lists of
// the last preparation must not outlive them: a second preparation read the freed sun instance
// (seen under AddressSanitizer; the normal build mostly gets the same block back), so a moved
// sun could also be taken from where it was before.
TEST_F(PrepareTest, EveryPreparationTakesTheSunFromItsCurrentInstance)
{
    qx::test::LogCapture log;
    load("skyDome sky:\n  .hour = 16u;\nsphere ball;\nxform holder:\n  .children[0] = ball;\n"
         "xform world:\n  .children[0] = holder;\nsettings settings:\n  .environment = sky;\n"
         "state state:\n  .world = world;\n  .settings = settings;\n"
         "global global:\n  .states[0] = state;\n");
    UpdateFlags flags{.materials = 1, .materialAssignment = 1, .transform = 1};
    ASSERT_TRUE(scene.updateSdkScene(flags, false)) << log.lines();

    const auto live = [this](const Instance *instance) {
        for (uint64_t i = 0; i < scene.instances.count; ++i)
            if (scene.instances[i] == instance)
                return true;
        return false;
    };
    // The illumination purpose's sun, from the instance in its slot.
    const auto prepareAndCheck = [&](const char *when) {
        SCOPED_TRACE(when);
        bool rebuild = false;
        EXPECT_TRUE(scene.prepareToRender(UpdateFlags{.geometry = 1}, rebuild)) << log.lines();
        for (uint32_t p = 0; p < AtmospherePurposeCount; ++p)
            for (const AtmosphereEmitter &entry : scene.environment.atmospheres[p]->emitters)
                EXPECT_TRUE(live(entry.instance)) << "purpose " << p;
        const Atmosphere &sky = *scene.environment.atmospheres[1];
        const Instance *sun = scene.instances[5];
        EXPECT_NE(sun, nullptr);
        if (!sun)
            return double3{};
        EXPECT_EQ(scene.environment.data[1].sunInstance, sun);
        const double *m = sun->inverseTransform.m;
        const double x = m[8] + m[12], y = m[9] + m[13], z = m[10] + m[14];
        const double length = std::sqrt(x * x + y * y + z * z);
        EXPECT_NEAR(sky.sunDirection.x, -x / length, 1e-12);
        EXPECT_NEAR(sky.sunDirection.y, -y / length, 1e-12);
        EXPECT_NEAR(sky.sunDirection.z, -z / length, 1e-12);
        return sky.sunDirection;
    };

    const double3 afternoon = prepareAndCheck("first preparation");
    EXPECT_GT(afternoon.z, 0.0);
    EXPECT_LT(afternoon.z, 0.99);
    const double3 again = prepareAndCheck("second preparation");
    EXPECT_EQ(again.x, afternoon.x);
    EXPECT_EQ(again.y, afternoon.y);
    EXPECT_EQ(again.z, afternoon.z);
    // A later hour moves the sun; the next preparation follows it.
    ASSERT_TRUE(at("sky", "hour")->setUInt(18));
    ASSERT_TRUE(scene.updateSdkScene(flags, false)) << log.lines();
    const double3 evening = prepareAndCheck("after the sun moved");
    EXPECT_LT(evening.z, afternoon.z);
    prepareAndCheck("fourth preparation");
}

} // namespace qx::vantu::test
