#include "renderer/materials/materiallayer.h"

#include "bsdftesting.h"
#include "materialscene.h"
#include "renderer/core/randommanager.h"
#include "renderer/scene/intersector.h"
#include "renderer/solvers/pathvertex.h"
#include "support/logcapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

using namespace qx::vantu;
using namespace qx::vantu::test;

namespace {

using Opacity = MaterialLayer::MediumOpacity;

// A random source that returns one value and counts the draws.
class FixedRandom : public RandomManager {
public:
    explicit FixedRandom(double v) : value(v) {}
    uint32_t uniformUint() override { return ++draws, 0u; }
    uint32_t uniformUint(uint32_t) override { return ++draws, 0u; }
    double uniformDouble() override { return ++draws, value; }
    double2 uniformDouble2() override { return ++draws, double2{value, value}; }
    double uniformRandomDouble() override { return ++draws, value; }
    double2 uniformRandomDouble2() override { return ++draws, double2{value, value}; }
    float uniformFloat() override { return ++draws, float(value); }
    float2 uniformFloat2() override { return ++draws, float2{float(value), float(value)}; }

    double value;
    int draws = 0;
};

SpecF constant(float value)
{
    SpecF out;
    for (float &lane : out.values)
        lane = value;
    return out;
}

class LayeredMaterialTest : public ::testing::Test {
protected:
    // The energy tables every interface reads, as scene preparation fills them.
    static void SetUpTestSuite() { ASSERT_TRUE(BsdfData::Prepare()); }

    // A layer node: index, roughness and surface opacity in percent, medium mode.
    INode *layer(double ior, double roughness, double surfaceOpacity = 100.0,
                 const char *mediumOpacity = "inherit")
    {
        INode *node = scene.create("layer", ("layer" + std::to_string(++made)).c_str());
        MaterialScene::set(node, "ior", ior);
        MaterialScene::set(node, "roughness", roughness);
        MaterialScene::set(node, "surfaceOpacity", surfaceOpacity);
        MaterialScene::set(node, "mediumOpacity", mediumOpacity);
        return node;
    }
    // A material node of the type, coated by coat when given.
    INode *material(const char *type, INode *coat = nullptr)
    {
        INode *node = scene.create(type, (std::string(type) + std::to_string(++made)).c_str());
        if (coat) {
            EXPECT_TRUE(MaterialScene::input(node, "layer")->set(coat));
        }
        return node;
    }
    // Builds, prepares and updates the layered material of a node.
    MaterialLayer &build(INode *node)
    {
        materials.push_back(std::make_unique<MaterialLayer>(qx::vantu_sdk::Node(node)));
        MaterialLayer &m = *materials.back();
        m.initialize();
        m.onPrepare();
        m.onUpdateWavelengths(testConversion());
        return m;
    }

    // Impact and walk from outgoing (identity frame), arriving from air unless iorIncident
    // names the arriving side's index; false when either fails.
    bool impact(const MaterialLayer &m, MaterialLayer::Context &context, MaterialSamples &samples,
                const double3 &outgoing, RandomManager &source, const SpecF *iorOther = nullptr,
                const SpecF *iorIncident = nullptr, const TangentFrame &frame = identityFrame())
    {
        new (&context) MaterialLayer::Context();
        context.frame = frame;
        context.instance = &placed->instance;
        samples.random = &source;
        samples.pair = source.uniformDouble2();
        if (!m.onImpact(context, source, outgoing, {0, 0, 1}, uvs.values,
                        iorIncident ? *iorIncident : air, iorOther, samples.radiancePath))
            return false;
        m.onExtendedImpact(samples, context);
        return context.instance != nullptr;
    }

    MaterialScene scene;
    int made = 0;
    std::vector<std::unique_ptr<MaterialLayer>> materials;
    MaterialLambert anchor;
    std::unique_ptr<PlacedInstance> placed = std::make_unique<PlacedInstance>(anchor, 3);
    HitUVs uvs;
    SpecF air = constant(1.0f);
    StandardRandomManager random;
};

TEST_F(LayeredMaterialTest, BaseAndTopFollowTheNodeType)
{
    struct Case {
        const char *type;
        uint8_t kinds;
        bool dielectric;
        bool subsurface;
        bool substrate;
    };
    const Case cases[] = {
        {"conductor", 1, false, false, true},
        {"dielectric", 7, true, false, true},
        {"orenNayar", 1, false, false, true},
        {"subsurface", 3, false, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        MaterialLayer &m = build(material(c.type, layer(1.5, 20)));
        EXPECT_FALSE(m.failed);
        EXPECT_EQ(m.scatteringKinds, c.kinds);
        EXPECT_EQ(m.baseIsDielectric, c.dielectric);
        EXPECT_EQ(m.baseIsSubsurface, c.subsurface);
        EXPECT_EQ(m.hasSubstrate, c.substrate);
        EXPECT_EQ(m.componentCount, 2u);
        EXPECT_NE(m.base, nullptr);
        // A top over an opaque base does not refract; over glass it does.
        EXPECT_EQ(m.top.onRefractive(), c.dielectric);
        EXPECT_GT(m.contextSize, 0u);
        EXPECT_LE(m.contextSize, sizeof(MaterialLayer::Context));
    }
    MaterialLayer &diffuse = build(material("orenNayar", layer(1.5, 20)));
    EXPECT_EQ(diffuse.base, &diffuse.baseOrenNayar);
    MaterialLayer &subsurface = build(material("subsurface", layer(1.5, 20)));
    EXPECT_EQ(subsurface.base, &subsurface.baseRandomWalk);

    // A sheet is its own layer, with two faces and every kind of scattering.
    MaterialLayer &sheet = build(material("sheet"));
    EXPECT_EQ(sheet.layerNode.get(), sheet.node.get());
    EXPECT_EQ(sheet.base, &sheet.baseMSA);
    EXPECT_EQ(sheet.scatteringKinds, 7);
    EXPECT_FALSE(sheet.hasSubstrate);
    EXPECT_TRUE(sheet.top.onTransparent());

    // Without a layer the substrate renders, with its own record.
    MaterialLayer &bare = build(material("conductor"));
    EXPECT_FALSE(bare.layerNode);
    EXPECT_EQ(bare.base, nullptr);
    EXPECT_EQ(bare.componentCount, 1u);
    EXPECT_EQ(bare.contextSize, bare.substrate.contextSize);
}

TEST_F(LayeredMaterialTest, InitialisationErrors)
{
    struct Case {
        const char *type;
        std::vector<std::string> errors;
        bool ok;
    };
    const Case cases[] = {
        {"emitter", {"Cannot create MaterialLayerOld from an emitter."}, false},
        {"lambert", {"Cannot create MaterialLayerOld from a lambert."}, false},
        {"scattering",
         {"Cannot retrieve layer from node of type scattering.",
          "Cannot render base material with no layers."},
         false},
        {"conductor", {}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        MaterialLayer m{qx::vantu_sdk::Node(scene.create(c.type, c.type))};
        qx::test::LogCapture log;
        EXPECT_EQ(m.initialize(), c.ok);
        EXPECT_EQ(m.failed, !c.ok);
        EXPECT_EQ(log.texts(qx::LogType::Error), c.errors);
    }
    MaterialLayer empty{qx::vantu_sdk::Node()};
    qx::test::LogCapture log;
    EXPECT_FALSE(empty.initialize());
    EXPECT_EQ(log.texts(qx::LogType::Error),
              (std::vector<std::string>{"Cannot retrieve layer from null material.",
                                        "Cannot render base material with no layers."}));
}

TEST_F(LayeredMaterialTest, LayerThatCoversNothingIsDropped)
{
    struct Case {
        const char *type;
        double opacity;
        const char *mode;
        bool kept;
        Opacity parsed;
    };
    const Case cases[] = {
        {"conductor", 0, "inherit", false, Opacity::Inherit},
        {"conductor", 0, "ignore", true, Opacity::Ignore},
        {"conductor", 0, "IGNORE", true, Opacity::Ignore},
        {"conductor", 50, "inherit", true, Opacity::Inherit},
        {"conductor", 50, "Opaque", true, Opacity::Opaque},
        {"conductor", 50, "something", true, Opacity::Disabled},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.opacity));
        MaterialLayer &m = build(material(c.type, layer(1.5, 20, c.opacity, c.mode)));
        EXPECT_EQ(bool(m.layerNode), c.kept);
        if (c.kept) {
            EXPECT_EQ(m.mediumOpacity, c.parsed);
            EXPECT_FLOAT_EQ(m.surfaceOpacity, float(c.opacity * 0.01));
            // Without a medium there is nothing to take the transmittance from.
            EXPECT_EQ(bool(m.transmittanceInput),
                      c.parsed == Opacity::Inherit || c.parsed == Opacity::Ignore);
        }
    }
    // Sheets are never dropped.
    INode *sheet = material("sheet");
    MaterialScene::set(sheet, "surfaceOpacity", 0.0);
    EXPECT_TRUE(build(sheet).layerNode);
}

TEST(LayeredMaterial, TopSelectionProbability)
{
    const std::pair<double, float> cases[] = {
        {0.0001, 0.03125f}, {0.001, 0.1f},     {0.01, 0.125f}, {0.1, 0.125f},
        {0.5, 0.5f},        {0.9, 0.875f},     {0.99, 0.875f}, {0.9995, 0.95f},
        {0.9999, 0.96875f}, {0.9999995, 1.0f}, {5e-7, 0.0f},
    };
    for (const auto &[mean, expected] : cases) {
        SCOPED_TRACE(mean);
        EXPECT_NEAR(MaterialLayer::topSelectionProbability(constant(float(mean))), expected, 2e-5f);
    }
}

TEST_F(LayeredMaterialTest, MediumFromTheLayerColour)
{
    const auto coated = [&](const char *type, const char *mode, double r, double g, double b,
                            bool scattering) -> MaterialLayer & {
        INode *coat = layer(1.5, 20, 100, mode);
        MaterialScene::setRgba(coat, "transmittance", r, g, b);
        if (scattering) {
            INode *medium = scene.create("scattering", ("medium" + std::to_string(++made)).c_str());
            EXPECT_TRUE(MaterialScene::input(coat, "scattering")->set(medium));
        }
        return build(material(type, coat));
    };
    // White without scattering is no medium; with scattering a medium that does not absorb.
    EXPECT_FALSE(coated("conductor", "inherit", 1, 1, 1, false).hasMedium);
    const MaterialLayer &clearScattering = coated("conductor", "inherit", 1, 1, 1, true);
    EXPECT_TRUE(clearScattering.hasMedium);
    EXPECT_TRUE(clearScattering.hasScattering);
    for (float lane : clearScattering.attenuation.values)
        EXPECT_EQ(lane, 0.0f);
    // An opaque medium: -ln 1e-12, halved over a base the light crosses twice.
    const MaterialLayer &overGlass = coated("dielectric", "opaque", 1, 1, 1, false);
    const MaterialLayer &overMetal = coated("conductor", "opaque", 1, 1, 1, false);
    for (uint32_t i = 0; i < 8; ++i) {
        EXPECT_FLOAT_EQ(overGlass.attenuation[i], 27.631021115928547f);
        EXPECT_FLOAT_EQ(overMetal.attenuation[i], 13.815510557964274f);
        EXPECT_EQ(overMetal.transmittance[i], 0.0f);
    }
    EXPECT_FALSE(coated("conductor", "disabled", 0.2, 0.2, 0.2, true).hasMedium);
    // A grey medium: -ln T per lane over glass.
    const MaterialLayer &grey = coated("dielectric", "ignore", 0.5, 0.5, 0.5, false);
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_NEAR(grey.attenuation[i], -std::log(grey.transmittance[i]), 1e-5);
}

TEST_F(LayeredMaterialTest, SurfaceOpacityDrawsOnlyWhenPartial)
{
    struct Case {
        double opacity;
        double number;
        int draws;
        bool skipped;
    };
    const Case cases[] = {{100, 0.1, 0, false}, {30, 0.29, 1, false}, {30, 0.31, 1, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.opacity);
        MaterialLayer &m = build(material("conductor", layer(1.5, 20, c.opacity, "ignore")));
        auto context = std::make_unique<MaterialLayer::Context>();
        context->frame = identityFrame();
        context->instance = &placed->instance;
        FixedRandom source(c.number);
        ASSERT_TRUE(
            m.onImpact(*context, source, {0, 0, 1}, {0, 0, 1}, uvs.values, air, nullptr, false));
        EXPECT_EQ(source.draws, c.draws);
        EXPECT_EQ(context->topSkipped, c.skipped);
        EXPECT_FLOAT_EQ(context->surfaceOpacity, float(c.opacity * 0.01));
        // A plain layer is one metre of medium whose longest counted path is 1000.5 m.
        EXPECT_EQ(context->medium.thickness, 1.0f);
        EXPECT_EQ(context->medium.maxPathLength, 1000.5f);
    }
}

TEST(LayeredMaterial, WalkRules)
{
    // Matching indices hide the roughness; a low index ratio hides part of it.
    SpecF one = constant(1.0f);
    SpecF ratio = constant(1.2f);
    BsdfMSA::Context interface;
    interface.roughness = {0.4f, 0.1f};
    interface.iorIncident = &one;
    interface.iorOther = &one;
    EXPECT_EQ(MaterialLayer::interfaceSmoothness(interface), 1.0f);
    interface.iorOther = &ratio;
    EXPECT_NEAR(MaterialLayer::interfaceSmoothness(interface), 0.87f, 1e-6f);
    SpecF glass = constant(1.6f);
    interface.iorOther = &glass;
    EXPECT_NEAR(MaterialLayer::interfaceSmoothness(interface), 0.6f, 1e-6f);

    MaterialLayer::Context::Medium medium;
    medium.thickness = 1e-5f;
    medium.maxPathLength = medium.thickness * 1000.5f;
    EXPECT_NEAR(MaterialLayer::pathLength(medium, 0.5), 2e-5, 1e-12);
    // Grazing paths stop at 1000.5 thicknesses.
    EXPECT_FLOAT_EQ(float(MaterialLayer::pathLength(medium, 1e-9)), 1e-5f * 1000.5f);

    medium.meanAttenuation = 2.0f;
    struct Case {
        float albedo;
        bool scatters;
        double expected;
    };
    const Case cases[] = {{0.0f, true, 1.0},
                          {1.0f, true, 0.0},
                          {0.5f, false, 1.0},
                          {0.5f, true, 0.5 * (std::exp(-2.0 * 0.5) * 0.5 + 0.5)}};
    for (const Case &c : cases) {
        medium.scatteringAlbedo = c.albedo;
        EXPECT_NEAR(MaterialLayer::crossingProbability(medium, 0.5, c.scatters), c.expected, 1e-6);
    }

    SpecF through;
    const SpecF sigma = constant(3.0f);
    MaterialLayer::transmittanceOver(through, sigma, 1e-13);
    EXPECT_EQ(through[0], 1.0f);
    MaterialLayer::transmittanceOver(through, sigma, 0.5);
    EXPECT_FLOAT_EQ(through[3], std::exp(-1.5f));
    MaterialLayer::transmittanceOver(through, constant(1e30f), 1.0);
    EXPECT_EQ(through[5], 0.0f);

    EXPECT_EQ(MaterialLayer::combineSmoothness(-1.0f, 0.3f), 0.3f);
    EXPECT_EQ(MaterialLayer::combineSmoothness(0.5f, -1.0f), 0.5f);
    EXPECT_EQ(MaterialLayer::combineSmoothness(0.5f, 0.5f), 0.25f);
}

TEST_F(LayeredMaterialTest, MediumEventCrossesOrScattersByAlbedo)
{
    const MaterialLayer &m = build(material("conductor", layer(1.5, 20)));
    MaterialLayer::Context::Medium medium;
    medium.thickness = 0.5f;
    medium.maxPathLength = 500.25f;
    medium.attenuation = constant(2.0f);
    medium.meanAttenuation = 2.0f;
    medium.scatteringColor = constant(1.0f);
    MaterialSamples samples;
    MaterialLayer::VolumetricEvent event;
    const double3 up{0, 0, 1};

    medium.scatteringAlbedo = 0.0f;
    ASSERT_TRUE(m.sampleMedium(samples, event, medium, up, 0.999, {0.3, 0.3}, true));
    EXPECT_FALSE(event.scattered);
    EXPECT_EQ(event.pdf, 1.0);
    EXPECT_FLOAT_EQ(event.weight[0], std::exp(-1.0f));

    medium.scatteringAlbedo = 1.0f;
    ASSERT_TRUE(m.sampleMedium(samples, event, medium, up, 0.0, {0.3, 0.3}, true));
    EXPECT_TRUE(event.scattered);
    EXPECT_GT(event.pdf, 0.0);

    // A path shorter than 1e-12 passes whole.
    medium.thickness = 0.0f;
    medium.scatteringAlbedo = 0.0f;
    ASSERT_TRUE(m.sampleMedium(samples, event, medium, up, 0.5, {0.3, 0.3}, true));
    EXPECT_EQ(event.weight[7], 1.0f);
}

TEST_F(LayeredMaterialTest, FresnelOfALayerIsZero)
{
    const MaterialLayer &m = build(material("conductor", layer(1.5, 20)));
    MaterialLayer::Context context;
    MaterialSamples samples;
    ASSERT_TRUE(impact(m, context, samples, {0, 0, 1}, random));
    SpecF fresnel = constant(0.7f);
    m.onComputeFresnel(fresnel, random, context, {0, 0, 1}, false);
    for (float lane : fresnel.values)
        EXPECT_EQ(lane, 0.0f);
}

// A path leaving a medium through a material without a layer: the substrate answers with the
// medium's Henyey-Greenstein phase function (anisotropy mapped as for the random walk) for the
// two directions; a material with a layer gives nothing.
TEST_F(LayeredMaterialTest, BackwardsVolumetricEvaluationReachesTheSubstrate)
{
    const MaterialLayer &bare = build(material("subsurface"));
    MaterialLayer::Context context;
    MaterialSamples samples;
    ASSERT_TRUE(impact(bare, context, samples, {0, 0, 1}, random));
    const double3 leaving = unitVector(0.3, 0.2, -1);
    const double inverseFourPi = 1.0 / (4.0 * std::numbers::pi);
    // Phase values for g = 0.5: k = 0.46905 (1.55 - 0.55 0.46905^2) = 0.67027041,
    // C = 1 - (1 - k)^2 = 0.89127840; P = (1 - C^2) / (4 pi (1 - C mu)^2).
    const double C = 0.89127840;
    struct Case {
        float g;
        double mu;
        double phase;
    };
    const Case cases[] = {{0.0f, 1.0, inverseFourPi},
                          {0.0f, -1.0, inverseFourPi},
                          {0.5f, 1.0, (1 - C * C) / ((1 - C) * (1 - C)) * inverseFourPi},
                          {0.5f, -1.0, (1 - C * C) / ((1 + C) * (1 + C)) * inverseFourPi}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "g " << c.g << " mu " << c.mu);
        NodeBranch branch;
        branch.phaseG = c.g;
        MaterialEvaluate evaluation;
        const double3 other{leaving.x * c.mu, leaving.y * c.mu, leaving.z * c.mu};
        bare.onEvaluateBtdfBackwardsVolumetric(evaluation, branch, leaving, other, {0, 0, 1},
                                               context);
        ASSERT_EQ(evaluation.count, 1u);
        const BsdfContribution &entry = evaluation.contributions[0];
        EXPECT_EQ(entry.pdf, 1.0);
        EXPECT_EQ(entry.pdfReverse, 1.0);
        EXPECT_NEAR(entry.weight[0], c.phase, 1e-6 * c.phase);
        EXPECT_EQ(entry.weightReverse[5], entry.weight[0]);
        EXPECT_EQ(entry.smoothness, c.g);
    }

    const MaterialLayer &coated = build(material("subsurface", layer(1.5, 20)));
    ASSERT_TRUE(impact(coated, context, samples, {0, 0, 1}, random));
    NodeBranch branch;
    MaterialEvaluate evaluation;
    coated.onEvaluateBtdfBackwardsVolumetric(evaluation, branch, leaving, leaving, {0, 0, 1},
                                             context);
    EXPECT_EQ(evaluation.count, 0u);
}

// Shadow rays: a coating over a diffuse or subsurface base no longer blocks unconditionally;
// the material opacity lets the rest through, as for every other opaque layer.
TEST_F(LayeredMaterialTest, ShadowRaysThroughCoatedMaterials)
{
    struct Case {
        const char *type;
        double opacity;
        bool passes;
        float expected;
    };
    const Case cases[] = {
        {"orenNayar", 40, true, 0.6f},   {"subsurface", 40, true, 0.6f},
        {"orenNayar", 100, false, 0.0f}, {"conductor", 25, true, 0.75f},
        {"conductor", 100, false, 0.0f},
    };
    Impact hit;
    const TangentFrame frame = identityFrame();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.opacity));
        INode *node = material(c.type, layer(1.5, 20));
        MaterialScene::set(node, "opacity", c.opacity);
        const MaterialLayer &m = build(node);
        EXPECT_EQ(m.maybeTransparent, c.opacity < 100);
        SpecF transparency = constant(-1.0f);
        const SpecF *attenuation = nullptr;
        const SpecF *passed =
            m.onImpactTransparency(transparency, attenuation, placed->instance, {0, 0, 1}, hit,
                                   frame, uvs, air, nullptr, nullptr, -1.0f);
        EXPECT_EQ(passed != nullptr, c.passes);
        if (c.passes) {
            EXPECT_EQ(passed, &air);
            for (float lane : transparency.values)
                EXPECT_FLOAT_EQ(lane, c.expected);
        }
    }
}

// A dielectric without a layer is its embedded substrate's, also to a path that enters it
// without scattering and asks for its interior: the index and extinction of the substrate,
// read at a hit too. A coated one has the dielectric under the coat inside, as a path entering
// through the coat finds; a coat over an opaque or diffuse base has no inside. (The layered
// form, which every dielectric of a scene takes, answered that it had none, so that paths
// returning into such a dielectric never read its medium; a coated one still answered so.)
TEST_F(LayeredMaterialTest, InteriorOfADielectricIsItsSubstrates)
{
    // Water of a colour: a dielectric of index 1.33, with a coat when one is given.
    const auto water = [&](INode *coat) -> const MaterialLayer & {
        INode *node = material("dielectric", coat);
        MaterialScene::set(node, "ior", 1.33);
        MaterialScene::set(node, "transmittance", qx::vantu_sdk::Rgbad{0.2, 0.5, 0.8, 1.0});
        MaterialScene::set(node, "depth", 10.0);
        return build(node);
    };
    const MaterialLayer &m = water(nullptr);
    const SpecF *ior = nullptr, *attenuation = nullptr;
    ASSERT_TRUE(m.onInterior(ior, attenuation));
    ASSERT_TRUE(ior && attenuation);
    EXPECT_FLOAT_EQ((*ior)[0], 1.33f);
    const SpecF *substrateIor = nullptr, *substrateAttenuation = nullptr;
    ASSERT_TRUE(m.substrate.onInterior(substrateIor, substrateAttenuation));
    EXPECT_EQ(ior, substrateIor);
    EXPECT_EQ(attenuation, substrateAttenuation);
    MaterialContext context;
    ASSERT_TRUE(m.onInteriorAt(context, placed->instance, uvs.values));
    EXPECT_EQ(context.iorOther, ior);
    EXPECT_EQ(context.mediumAttenuation, attenuation);

    const MaterialLayer &coated = water(layer(1.5, 20));
    const SpecF *coatedIor = nullptr, *coatedAttenuation = nullptr;
    ASSERT_TRUE(coated.onInterior(coatedIor, coatedAttenuation));
    ASSERT_TRUE(coatedIor && coatedAttenuation);
    EXPECT_FLOAT_EQ((*coatedIor)[0], 1.33f);
    for (uint32_t i = 0; i < SpecF::size(); ++i)
        EXPECT_FLOAT_EQ((*coatedAttenuation)[i], (*attenuation)[i]) << "lane " << i;
    MaterialContext coatedContext;
    ASSERT_TRUE(coated.onInteriorAt(coatedContext, placed->instance, uvs.values));
    EXPECT_EQ(coatedContext.iorOther, coatedIor);
    ASSERT_TRUE(coatedContext.mediumAttenuation);
    EXPECT_FLOAT_EQ((*coatedContext.mediumAttenuation)[0], (*attenuation)[0]);

    for (const char *opaque : {"conductor", "orenNayar"}) {
        SCOPED_TRACE(opaque);
        const MaterialLayer &over = build(material(opaque, layer(1.5, 20)));
        EXPECT_FALSE(over.onInterior(ior, attenuation));
        EXPECT_FALSE(over.onInteriorAt(context, placed->instance, uvs.values));
    }
}

// A shadow ray crossing a clear sheet passes what paths that sample the sheet carry straight
// through it at the same angle, so that strategies connecting through the sheet and strategies
// sampling it see the same sheet; grazing rays are stopped.
TEST_F(LayeredMaterialTest, ShadowRaysThroughASheetPassWhatSamplingCarriesStraightThrough)
{
    const MaterialLayer &sheet = build(material("sheet"));
    EXPECT_TRUE(sheet.maybeTransparent);
    Impact hit;
    const TangentFrame frame = identityFrame();
    auto context = std::make_unique<MaterialLayer::Context>();
    StandardRandomManager source;
    for (double cosine : {1.0, 0.5, 0.2}) {
        SCOPED_TRACE(cosine);
        const double3 outgoing{std::sqrt(1.0 - cosine * cosine), 0.0, cosine};
        SpecF transparency;
        const SpecF *attenuation = nullptr;
        ASSERT_EQ(sheet.onImpactTransparency(transparency, attenuation, placed->instance, outgoing,
                                             hit, frame, uvs, air, nullptr, nullptr, -1.0f),
                  &air);
        // The mean over impacts of the weights of the samples that go on straight through.
        const int count = 20000;
        double sum = 0.0, sumSquares = 0.0;
        for (int n = 0; n < count; ++n) {
            MaterialSamples samples;
            ASSERT_TRUE(impact(sheet, *context, samples, outgoing, source));
            sheet.onSample(samples, *context);
            double straight = 0.0;
            for (uint32_t i = 0; i < samples.count; ++i) {
                const MaterialSample &sample = samples.samples[i];
                if (std::fabs(sample.direction.x + outgoing.x) < 1e-9 &&
                    std::fabs(sample.direction.z + outgoing.z) < 1e-9)
                    for (float lane : sample.weight.values)
                        straight += lane / 8.0;
            }
            sum += straight;
            sumSquares += straight * straight;
        }
        const double mean = sum / count;
        const double error = std::sqrt(std::max(0.0, sumSquares / count - mean * mean) / count);
        double passed = 0.0;
        for (float lane : transparency.values)
            passed += lane / 8.0;
        EXPECT_NEAR(passed, mean, 4.0 * error + 1e-3);
    }
    SpecF transparency;
    const SpecF *attenuation = nullptr;
    EXPECT_EQ(sheet.onImpactTransparency(transparency, attenuation, placed->instance, {1, 0, 0},
                                         hit, frame, uvs, air, nullptr, nullptr, -1.0f),
              nullptr);
}

} // namespace

namespace {

// Sampling checks of a layered material seen from one outgoing direction. The walk through the
// layer is redrawn at every impact, so the density of the samples is the evaluated density
// averaged over walks.
class LayeredSampling : public LayeredMaterialTest {
protected:
    struct Setup {
        const char *name;
        const MaterialLayer *material;
        double3 outgoing;
        bool radiancePath = false;
    };

    // Bins count samples over zBins x phiBins cells of equal (z, phi) extent and tests them
    // against the walk-averaged evaluated density, estimated per cell from a jittered grid of
    // pointsPerCell x pointsPerCell directions, each with a fresh walk. Samples of no direction (or
    // a specular one) fall into the cell of the missing mass.
    void expectSamplesFollowEvaluation(const Setup &setup, double significance, int count,
                                       int zBins, int phiBins, int pointsPerCell)
    {
        const double pi = std::numbers::pi;
        const int cells = zBins * phiBins;
        const double dz = 2.0 / zBins, dphi = 2.0 * pi / phiBins;
        std::vector<double> observed(size_t(cells) + 1, 0.0), expected(size_t(cells) + 1, 0.0);
        auto context = std::make_unique<MaterialLayer::Context>();

        StandardRandomManager sampler;
        for (int n = 0; n < count; ++n) {
            MaterialSamples samples;
            if (!impact(*setup.material, *context, samples, setup.outgoing, sampler)) {
                observed[size_t(cells)] += 1.0;
                continue;
            }
            setup.material->onSample(samples, *context);
            if (samples.count == 0 || samples.samples[0].smoothness == -1.0f) {
                observed[size_t(cells)] += 1.0;
                continue;
            }
            const double3 &d = samples.samples[0].direction;
            const double phi = std::atan2(d.y, d.x) + (d.y < 0.0 ? 2.0 * pi : 0.0);
            const int i = std::clamp(int((d.z + 1.0) / dz), 0, zBins - 1);
            const int j = std::clamp(int(phi / dphi), 0, phiBins - 1);
            observed[size_t(i * phiBins + j)] += 1.0;
        }

        StandardRandomManager walks;
        walks.state = 0x853c49e6748fea9bull;
        double total = 0.0;
        for (int i = 0; i < zBins; ++i) {
            for (int j = 0; j < phiBins; ++j) {
                double sum = 0.0;
                for (int k = 0; k < pointsPerCell * pointsPerCell; ++k) {
                    const double2 u = walks.uniformDouble2();
                    const double z = -1.0 + (i + (k / pointsPerCell + u.x) / pointsPerCell) * dz;
                    const double phi = (j + (k % pointsPerCell + u.y) / pointsPerCell) * dphi;
                    const double r = std::sqrt(std::max(0.0, 1.0 - z * z));
                    MaterialSamples samples;
                    if (!impact(*setup.material, *context, samples, setup.outgoing, walks))
                        continue;
                    MaterialEvaluate evaluation;
                    setup.material->onEvaluate(
                        evaluation, {r * std::cos(phi), r * std::sin(phi), z}, {0, 0, 1}, *context);
                    for (uint32_t c = 0; c < evaluation.count; ++c)
                        sum += evaluation.contributions[c].pdf;
                }
                const double mass = sum / (pointsPerCell * pointsPerCell) * dz * dphi;
                expected[size_t(i * phiBins + j)] = mass * count;
                total += mass;
            }
        }
        expected[size_t(cells)] = std::max(0.0, 1.0 - total) * count;
        int dof = 0;
        const double statistic = chiSquare(observed, expected, dof);
        ASSERT_GT(dof, 0);
        EXPECT_LT(statistic, chiSquareThreshold(dof, significance))
            << setup.name << ": dof " << dof << ", evaluated mass " << total;
    }

    // Every sample of an impact is one of the paths that evaluating its direction at the same
    // impact finds, with the same densities and weights, forward and reverse.
    void expectSamplesAreEvaluatedPaths(const Setup &setup, int count)
    {
        int sampled = 0;
        int matched = 0;
        auto context = std::make_unique<MaterialLayer::Context>();
        for (int n = 0; n < count; ++n) {
            MaterialSamples samples;
            samples.radiancePath = setup.radiancePath;
            if (!impact(*setup.material, *context, samples, setup.outgoing, random))
                continue;
            setup.material->onSample(samples, *context);
            if (samples.count == 0)
                continue;
            const MaterialSample &s = samples.samples[0];
            ++sampled;
            MaterialEvaluate evaluation;
            evaluation.radiancePath = setup.radiancePath;
            setup.material->onEvaluate(evaluation, s.direction, {0, 0, 1}, *context);
            for (uint32_t i = 0; i < evaluation.count; ++i) {
                const BsdfContribution &c = evaluation.contributions[i];
                const auto near = [](double a, double b) {
                    return std::fabs(a - b) <= 1e-5 * std::max(1.0, std::fabs(b));
                };
                if (near(c.pdf, s.pdf) && near(c.pdfReverse, s.pdfReverse) &&
                    near(c.weight[2], s.weight[2]) &&
                    near(c.weightReverse[2], s.weightReverse[2]) && c.context == context.get()) {
                    ++matched;
                    break;
                }
            }
        }
        EXPECT_GT(sampled, count / 2) << setup.name;
        EXPECT_EQ(matched, sampled) << setup.name;
    }

    // The mean over lanes and impacts of the weights of the samples that counts keeps (by
    // smoothness), on the side radiancePath names.
    Estimate sampledEnergy(const MaterialLayer &m, const double3 &outgoing, bool radiancePath,
                           int count, const std::function<bool(float)> &counts)
    {
        auto context = std::make_unique<MaterialLayer::Context>();
        StandardRandomManager source;
        return estimate(count, [&](double2) {
            MaterialSamples samples;
            samples.radiancePath = radiancePath;
            if (!impact(m, *context, samples, outgoing, source))
                return 0.0;
            m.onSample(samples, *context);
            double sum = 0.0;
            for (uint32_t i = 0; i < samples.count; ++i)
                if (counts(samples.samples[i].smoothness))
                    for (float lane : samples.samples[i].weight.values)
                        sum += lane / 8.0;
            return sum;
        });
    }

    // The integral over the upper hemisphere of what evaluating each direction gives (density
    // times weight, of the contributions that counts keeps), from two jittered directions in
    // each cell of a grid over (z, phi), each with a fresh walk: the difference of each cell's
    // pair estimates the error of its mean.
    Estimate evaluatedEnergy(const MaterialLayer &m, const double3 &outgoing, bool radiancePath,
                             int cells, const std::function<bool(float)> &counts)
    {
        const double pi = std::numbers::pi;
        auto context = std::make_unique<MaterialLayer::Context>();
        StandardRandomManager grid;
        const auto value = [&](int i, int j) {
            MaterialSamples walk;
            walk.radiancePath = radiancePath;
            if (!impact(m, *context, walk, outgoing, grid))
                return 0.0;
            const double2 u = grid.uniformDouble2();
            const double z = (i + u.x) / cells;
            const double phi = (j + u.y) / cells * 2.0 * pi;
            const double r = std::sqrt(std::max(0.0, 1.0 - z * z));
            MaterialEvaluate evaluation;
            evaluation.radiancePath = radiancePath;
            m.onEvaluate(evaluation, {r * std::cos(phi), r * std::sin(phi), z}, {0, 0, 1},
                         *context);
            double v = 0.0;
            for (uint32_t c = 0; c < evaluation.count; ++c) {
                const BsdfContribution &e = evaluation.contributions[c];
                if (counts(e.smoothness))
                    for (float lane : e.weight.values)
                        v += e.pdf * double(lane) / 8.0 * 2.0 * pi;
            }
            return v;
        };
        double sum = 0.0, variance = 0.0;
        for (int i = 0; i < cells; ++i)
            for (int j = 0; j < cells; ++j) {
                const double first = value(i, j), second = value(i, j);
                sum += first + second;
                variance += (first - second) * (first - second) / 4.0;
            }
        const double n = double(cells) * cells;
        return {sum / (2.0 * n), std::sqrt(variance) / n};
    }

    // Expects the samples of one side to carry on average what evaluating that side gives, both
    // kept by smoothness.
    void expectSamplesCarryTheEvaluatedEnergy(const MaterialLayer &m, const double3 &outgoing,
                                              bool radiancePath, int count, int cells,
                                              const std::function<bool(float)> &counts)
    {
        SCOPED_TRACE(std::string(radiancePath ? "light" : "camera") + " z " +
                     std::to_string(outgoing.z));
        const Estimate sampled = sampledEnergy(m, outgoing, radiancePath, count, counts);
        const Estimate integral = evaluatedEnergy(m, outgoing, radiancePath, cells, counts);
        ASSERT_GT(integral.mean, 0.1);
        EXPECT_NEAR(sampled.mean, integral.mean, 4.0 * std::hypot(sampled.error, integral.error))
            << "sampled " << sampled.mean << " +- " << sampled.error << ", integral "
            << integral.mean << " +- " << integral.error;
    }

    // The mean over lanes and impacts of the sample weight: the directional albedo, arriving
    // from air or, with inside, from the index of inside towards air.
    Estimate albedo(const MaterialLayer &m, const double3 &outgoing, int count,
                    const SpecF *inside = nullptr)
    {
        auto context = std::make_unique<MaterialLayer::Context>();
        StandardRandomManager source;
        return estimate(count, [&](double2) {
            MaterialSamples samples;
            if (!impact(m, *context, samples, outgoing, source, inside ? &air : nullptr, inside))
                return 0.0;
            m.onSample(samples, *context);
            double sum = 0.0;
            for (uint32_t i = 0; i < samples.count; ++i)
                for (float lane : samples.samples[i].weight.values)
                    sum += lane;
            return sum / 8.0;
        });
    }

    // The same values for a table of outgoing and new directions: the summed densities and
    // values (density x weight) per lane of everything each material evaluates.
    void expectSameEvaluation(const MaterialLayer &m, const MaterialLayer &reference)
    {
        auto context = std::make_unique<MaterialLayer::Context>();
        auto referenceContext = std::make_unique<MaterialLayer::Context>();
        const auto sums = [](const MaterialEvaluate &evaluation, SpecF &value) {
            double pdf = 0.0;
            value = SpecF{};
            for (uint32_t i = 0; i < evaluation.count; ++i) {
                const BsdfContribution &c = evaluation.contributions[i];
                pdf += c.pdf;
                for (uint32_t lane = 0; lane < 8; ++lane)
                    value[lane] += float(c.pdf) * c.weight[lane];
            }
            return pdf;
        };
        for (const double3 &o : {unitVector(0, 0, 1), unitVector(0.5, 0.1, 0.6)}) {
            MaterialSamples first;
            MaterialSamples second;
            ASSERT_TRUE(impact(m, *context, first, o, random));
            ASSERT_TRUE(impact(reference, *referenceContext, second, o, random));
            for (const double3 &a :
                 {unitVector(0, 0, 1), unitVector(-0.5, 0.2, 0.7), unitVector(0.3, -0.6, 0.4)}) {
                MaterialEvaluate value;
                MaterialEvaluate referenceValue;
                m.onEvaluate(value, a, {0, 0, 1}, *context);
                reference.onEvaluate(referenceValue, a, {0, 0, 1}, *referenceContext);
                ASSERT_GT(referenceValue.count, 0u);
                SpecF lanes;
                SpecF referenceLanes;
                const double pdf = sums(value, lanes);
                const double referencePdf = sums(referenceValue, referenceLanes);
                EXPECT_NEAR(pdf, referencePdf, 1e-9 * referencePdf);
                for (uint32_t lane = 0; lane < 8; ++lane)
                    EXPECT_NEAR(lanes[lane], referenceLanes[lane], 1e-6f * referenceLanes[lane]);
            }
        }
    }

    // The evaluation of direction next at a fresh impact fixed at direction fixed, on a light
    // path (radiancePath) or a camera path; empty when no impact is made.
    MaterialEvaluate evaluatedAtImpact(const MaterialLayer &m, MaterialLayer::Context &context,
                                       const double3 &fixed, const double3 &next,
                                       bool radiancePath)
    {
        MaterialSamples samples;
        samples.radiancePath = radiancePath;
        MaterialEvaluate evaluation;
        evaluation.radiancePath = radiancePath;
        const bool made = impact(m, context, samples, fixed, random);
        EXPECT_TRUE(made);
        if (made)
            m.onEvaluate(evaluation, next, {0, 0, 1}, context);
        return evaluation;
    }

    // A rough clear coat of index 1.5 (or the given one) over a material node.
    MaterialLayer &coated(INode *base, double ior = 1.5, double roughness = 20)
    {
        INode *coat = layer(ior, roughness);
        EXPECT_TRUE(MaterialScene::input(base, "layer")->set(coat));
        return build(base);
    }
    // A white Lambertian surface (Oren-Nayar of roughness 0).
    INode *whiteDiffuse()
    {
        INode *node = material("orenNayar");
        MaterialScene::setRgba(node, "reflectance", 1, 1, 1);
        MaterialScene::set(node, "gd", 0.0);
        return node;
    }
    INode *roughConductor(double roughness = 30)
    {
        INode *node = material("conductor");
        MaterialScene::setRgba(node, "reflectance", 0.95, 0.9, 0.85);
        MaterialScene::set(node, "roughness", roughness);
        return node;
    }
    INode *roughGlass()
    {
        INode *node = material("dielectric");
        MaterialScene::set(node, "roughness", 50.0);
        MaterialScene::set(node, "ior", 1.5);
        MaterialScene::setRgba(node, "transmittance", 1, 1, 1);
        return node;
    }
};

TEST_F(LayeredSampling, SamplesFollowTheEvaluatedDensity)
{
    // The coat over glass matches the index of the arriving side, so that the paths through
    // the glass leave the layer unbent and every sampled path is one that evaluation knows.
    // The coats reflect so little that the choice between coat and base has the same
    // probability at every walk.
    const Setup setups[] = {
        {"clear coat over Lambert", &coated(whiteDiffuse(), 1.5, 40), unitVector(0.4, 0.2, 0.9)},
        {"clear coat over a rough conductor", &coated(roughConductor(30), 1.5, 40),
         unitVector(0.4, 0.2, 0.9)},
        {"index-matched coat over rough glass", &coated(roughGlass(), 1.0),
         unitVector(-0.5, 0.1, 0.7)},
    };
    for (const Setup &setup : setups)
        expectSamplesFollowEvaluation(setup, 0.01 / 3.0, 100000, 12, 24, 16);
}

// A material that decides at preparation to take any frame about the normal must scatter alike
// in every such frame: in the identity frame, turned about the normal and mirrored, the means of
// the sampled world directions' weights times a function that tells azimuths apart agree within
// their errors. An anisotropic conductor, which keeps the shape's tangent, shows the difference.
TEST_F(LayeredSampling, MaterialsThatTakeAnyFrameAboutTheNormalScatterAlikeInEachFrame)
{
    INode *anisotropic = roughConductor(40);
    MaterialScene::set(anisotropic, "anisotropy", 90.0);
    INode *gold = material("complexMaterial");
    MaterialScene::set(gold, "type", qx::String("gold"));
    MaterialScene::set(gold, "roughness", 15.0);
    ASSERT_TRUE(gold->nodePrep());
    struct Case {
        const char *name;
        const MaterialLayer *material;
        bool aboutNormal;
    };
    const Case cases[] = {
        {"rough conductor", &build(roughConductor(30)), true},
        {"gold", &build(gold), true},
        {"rough glass", &build(roughGlass()), true},
        {"coated rough conductor", &coated(roughConductor(30), 1.5, 40), true},
        {"anisotropic conductor", &build(anisotropic), false},
    };
    const double c = std::cos(1.1), s = std::sin(1.1);
    TangentFrame turned = identityFrame();
    turned.tangent = {float(c), float(s), 0.0f};
    turned.bitangent = {float(-s), float(c), 0.0f};
    TangentFrame mirrored = turned;
    mirrored.bitangent = {float(s), float(-c), 0.0f};
    const double3 outgoing = unitVector(0.5, 0.2, 0.8);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(k.material->frameAboutNormal, k.aboutNormal);
        Estimate means[3];
        int f = 0;
        for (const TangentFrame &frame : {identityFrame(), turned, mirrored}) {
            auto context = std::make_unique<MaterialLayer::Context>();
            StandardRandomManager source;
            means[f++] = estimate(100000, [&](double2) {
                MaterialSamples samples;
                if (!impact(*k.material, *context, samples, outgoing, source, nullptr, nullptr,
                            frame))
                    return 0.0;
                k.material->onSample(samples, *context);
                double sum = 0.0;
                for (uint32_t i = 0; i < samples.count; ++i) {
                    const double3 &l = samples.samples[i].direction;
                    const double3 d{frame.tangent.x * l.x + frame.bitangent.x * l.y,
                                    frame.tangent.y * l.x + frame.bitangent.y * l.y, l.z};
                    double weight = 0.0;
                    for (float lane : samples.samples[i].weight.values)
                        weight += lane;
                    sum += weight / 8.0 * (1.0 + d.x * d.x - d.y * d.y + 0.5 * d.x * d.y);
                }
                return sum;
            });
        }
        double largest = 0.0;
        for (int g = 1; g < 3; ++g)
            largest = std::max(largest, std::fabs(means[g].mean - means[0].mean) /
                                            std::hypot(means[g].error, means[0].error));
        if (k.aboutNormal)
            EXPECT_LT(largest, 4.5)
                << means[0].mean << " " << means[1].mean << " " << means[2].mean;
        else
            EXPECT_GT(largest, 10.0);
    }
}

TEST_F(LayeredSampling, SamplesAreEvaluatedPaths)
{
    const double3 outgoing = unitVector(-0.3, 0.5, 0.8);
    const MaterialLayer &lambert = coated(whiteDiffuse());
    const MaterialLayer &conductor = coated(roughConductor());
    // A light path's sample on a coated diffuse base is the path its evaluation finds too:
    // it carried the top's transmittance at the light's direction as well.
    const Setup setups[] = {
        {"clear coat over Lambert", &lambert, outgoing},
        {"clear coat over a rough conductor", &conductor, outgoing},
        {"clear coat over Lambert, light path", &lambert, outgoing, true},
        {"clear coat over a rough conductor, light path", &conductor, outgoing, true},
    };
    for (const Setup &setup : setups)
        expectSamplesAreEvaluatedPaths(setup, 2000);
}

// On either side of a path, the mean weight of a rough conductor's samples is the integral of
// what evaluating the same directions gives (density times weight), estimated over a jittered
// grid of the hemisphere: the sampler redraws visible normals whose mirror direction falls
// below the surface, and the density it reports must be the one those redraws sample, most of
// all from grazing directions, which redraw the most and from which light paths leave a tilted
// shading normal.
TEST_F(LayeredSampling, RoughConductorSamplesCarryTheEvaluatedEnergy)
{
    const auto all = [](float) { return true; };
    for (const double roughness : {30.0, 75.0}) {
        const MaterialLayer &m = build(roughConductor(roughness));
        for (const double3 &outgoing :
             {unitVector(0.3, 0.1, 0.9), unitVector(0.8, -0.2, 0.3), unitVector(0.9, 0.3, 0.06)}) {
            SCOPED_TRACE(roughness);
            for (const bool radiancePath : {false, true})
                expectSamplesCarryTheEvaluatedEnergy(m, outgoing, radiancePath, 400000, 256, all);
        }
    }
}

// On either side of a path, the mean weight of the light a coated diffuse base returns from
// under its coat is the integral of what evaluating the same directions gives. Both sides
// evaluate the top's transmittance at the camera's direction only; a light path's samples took
// it at the light's direction too, and carried 4 % (near the normal) to 16 % (grazing) less
// than their evaluation: light tracing read a box with two coated diffuse spheres up to 3 %
// darker than path tracing. The coat's own reflection (the samples and contributions that are
// not diffuse) is left out.
TEST_F(LayeredSampling, CoatedDiffuseSamplesCarryTheEvaluatedEnergyOnBothSides)
{
    const auto diffuse = [](float smoothness) { return smoothness == 0.0f; };
    for (const double roughness : {0.0, 10.0, 40.0}) {
        INode *base = material("orenNayar");
        MaterialScene::setRgba(base, "reflectance", 0.6, 0.3, 0.2);
        const MaterialLayer &m = coated(base, 1.5, roughness);
        for (const double3 &outgoing : {unitVector(0.3, 0.1, 0.9), unitVector(0.6, 0.3, 0.6),
                                        unitVector(0.8, -0.2, 0.3), unitVector(0.9, 0.3, 0.1)}) {
            SCOPED_TRACE(roughness);
            for (const bool radiancePath : {false, true})
                expectSamplesCarryTheEvaluatedEnergy(m, outgoing, radiancePath, 200000, 64,
                                                     diffuse);
        }
    }
}

// A coat over an opaque base gives each pair one value on both sides of a path, and each
// record's reverse half (which the walks of a bidirectional render read for the other side's
// roulette and weights) describes the value its forward half does.
// - The coat's own glossy reflection is the same for every walk: the camera's record defines
//   it, and the light's record of the reversed pair, forward and reverse, gives the same. Its
//   multiple-scattering energy took the reflectance of the walk's facet (drawn about the fixed
//   direction) instead of the pair's own, so the value changed from walk to walk and from side
//   to side, by up to 7 % at roughness 40 towards grazing, and the light side read the coat
//   brighter where its own direction was the more grazing one.
// - Every contribution's reverse half gives its forward half's value; the base's reflection
//   under the coat kept the top's transmission probability in the reverse density but not its
//   inverse in the reverse weight, and read 12 % low at the normal, more towards grazing.
TEST_F(LayeredSampling, CoatedOpaqueBaseRecordsDescribeOneValue)
{
    // The light's and the camera's cosines of pairs about the mirror direction, an azimuth of
    // 0.05 off it; the one or the other towards grazing.
    const auto at = [](double z, double phi) {
        const double r = std::sqrt(1.0 - z * z);
        return double3{r * std::cos(phi), r * std::sin(phi), z};
    };
    const double cosines[][2] = {{0.9, 0.85}, {0.6, 0.5},  {0.34, 0.45},
                                 {0.1, 0.15}, {0.5, 0.34}, {0.2, 0.1}};
    std::vector<std::array<double3, 2>> pairs;
    for (const auto &c : cosines)
        pairs.push_back({at(c[0], 0.3), at(c[1], 0.3 + std::numbers::pi + 0.05)});
    const auto glossy = [](float smoothness) { return smoothness != 0.0f; };
    struct Sums {
        double value = 0.0, reverse = 0.0;
    };
    // Lane 3's value (density times weight over the new direction's cosine) and reverse value
    // of the contributions that counts keeps.
    const auto sums = [](const MaterialEvaluate &e, const double3 &a, const double3 &o,
                         const std::function<bool(float)> &counts) {
        Sums out;
        for (uint32_t i = 0; i < e.count; ++i) {
            const BsdfContribution &c = e.contributions[i];
            if (!counts(c.smoothness))
                continue;
            out.value += c.pdf * double(c.weight[3]) / a.z;
            out.reverse += c.pdfReverse * double(c.weightReverse[3]) / o.z;
        }
        return out;
    };
    for (const double roughness : {25.0, 40.0, 75.0}) {
        INode *base = material("orenNayar");
        MaterialScene::setRgba(base, "reflectance", 0.6, 0.3, 0.2);
        const MaterialLayer &m = coated(base, 1.5, roughness);
        auto context = std::make_unique<MaterialLayer::Context>();
        for (const auto &pair : pairs) {
            // a the light's direction, o the camera's.
            const double3 &a = pair[0];
            const double3 &o = pair[1];
            double value = -1.0;
            for (int walk = 0; walk < 6; ++walk) {
                for (const bool radiancePath : {false, true}) {
                    SCOPED_TRACE(testing::Message()
                                 << "roughness " << roughness << ", light " << a.z << ", camera "
                                 << o.z << (radiancePath ? ", light path" : ", camera path"));
                    // A camera path is fixed at the camera's direction, a light path at the
                    // light's.
                    const double3 &fixed = radiancePath ? a : o;
                    const double3 &next = radiancePath ? o : a;
                    const MaterialEvaluate evaluation =
                        evaluatedAtImpact(m, *context, fixed, next, radiancePath);
                    const Sums coat = sums(evaluation, next, fixed, glossy);
                    ASSERT_GT(coat.value, 1e-3);
                    if (value < 0.0)
                        value = coat.value;
                    EXPECT_NEAR(coat.value, value, 1e-6 * value);
                    EXPECT_NEAR(coat.reverse, value, 1e-6 * value);
                    for (uint32_t i = 0; i < evaluation.count; ++i) {
                        const BsdfContribution &c = evaluation.contributions[i];
                        const double part = c.pdf * double(c.weight[3]) / next.z;
                        EXPECT_NEAR(c.pdfReverse * double(c.weightReverse[3]) / fixed.z, part,
                                    1e-6 * part)
                            << "contribution " << i << " of smoothness " << c.smoothness;
                    }
                }
            }
        }
    }
}

// A coat over an opaque base gives each pair of directions one density per lobe, whichever
// walk asks and from whichever side: the light's walk, fixed at the light's direction, finds as
// its density what the camera's walk gives as its reverse one, and the other way round. The
// split between the coat and the base was the walk's, from the reflectance at a facet drawn
// about the fixed direction, so the camera's densities changed from walk to walk and the two
// sides of a bidirectional path weighed it with different ones, whose weights then did not add
// up to one (the walls of a box of coated spheres read 0.14 % dark against path tracing).
TEST_F(LayeredSampling, CoatedOpaqueBaseDensitiesAreOnePerPair)
{
    const auto at = [](double z, double phi) {
        const double r = std::sqrt(1.0 - z * z);
        return double3{r * std::cos(phi), r * std::sin(phi), z};
    };
    const double cosines[][2] = {{0.9, 0.85}, {0.6, 0.3}, {0.34, 0.45}, {0.15, 0.8}};
    // Density and reverse density of each lobe, the lobes told apart by their smoothness.
    struct Densities {
        std::vector<std::array<double, 3>> lobes;
        const std::array<double, 3> *lobe(double smoothness) const
        {
            for (const auto &l : lobes)
                if (l[0] == smoothness)
                    return &l;
            return nullptr;
        }
    };
    const auto densities = [](const MaterialEvaluate &e) {
        Densities out;
        for (uint32_t i = 0; i < e.count; ++i) {
            const BsdfContribution &c = e.contributions[i];
            bool found = false;
            for (auto &l : out.lobes) {
                if (l[0] == double(c.smoothness)) {
                    l[1] += c.pdf;
                    l[2] += c.pdfReverse;
                    found = true;
                }
            }
            if (!found)
                out.lobes.push_back({double(c.smoothness), c.pdf, c.pdfReverse});
        }
        return out;
    };
    struct Case {
        const char *name;
        std::function<INode *()> base;
        double coatRoughness;
    };
    const auto coloured = [&] {
        INode *base = material("orenNayar");
        MaterialScene::setRgba(base, "reflectance", 0.6, 0.3, 0.2);
        return base;
    };
    const Case cases[] = {
        {"coloured Oren-Nayar under a smooth coat", coloured, 10.0},
        {"coloured Oren-Nayar under a rough coat", coloured, 40.0},
        {"rough conductor under a coat", [&] { return roughConductor(30); }, 15.0},
    };
    for (const Case &test : cases) {
        const MaterialLayer &m = coated(test.base(), 1.5, test.coatRoughness);
        auto context = std::make_unique<MaterialLayer::Context>();
        for (const auto &c : cosines) {
            // a the light's direction, o the camera's.
            const double3 a = at(c[0], 0.3);
            const double3 o = at(c[1], 0.3 + std::numbers::pi + 0.2);
            Densities camera0;
            for (int walk = 0; walk < 6; ++walk) {
                SCOPED_TRACE(testing::Message() << test.name << ", light " << a.z << ", camera "
                                                << o.z << ", walk " << walk);
                const Densities camera = densities(evaluatedAtImpact(m, *context, o, a, false));
                ASSERT_EQ(camera.lobes.size(), 2u);
                if (walk == 0)
                    camera0 = camera;
                const Densities light = densities(evaluatedAtImpact(m, *context, a, o, true));
                ASSERT_EQ(light.lobes.size(), 2u);
                for (const auto &l : camera.lobes) {
                    SCOPED_TRACE(testing::Message() << "lobe of smoothness " << l[0]);
                    const auto *first = camera0.lobe(l[0]);
                    const auto *other = light.lobe(l[0]);
                    ASSERT_TRUE(first && other);
                    EXPECT_NEAR(l[1], (*first)[1], 1e-6 * (*first)[1]);
                    EXPECT_NEAR(l[2], (*first)[2], 1e-6 * (*first)[2]);
                    EXPECT_NEAR((*other)[1], l[2], 1e-6 * l[2]);
                    EXPECT_NEAR((*other)[2], l[1], 1e-6 * l[1]);
                }
            }
        }
    }
}

TEST_F(LayeredSampling, WhiteFurnace)
{
    const MaterialLayer &clear = coated(whiteDiffuse());
    INode *tintedCoat = layer(1.5, 20);
    MaterialScene::setRgba(tintedCoat, "transmittance", 0.6, 0.6, 0.6);
    INode *tintedBase = whiteDiffuse();
    ASSERT_TRUE(MaterialScene::input(tintedBase, "layer")->set(tintedCoat));
    const MaterialLayer &tinted = build(tintedBase);
    for (double z : {0.95, 0.6, 0.3}) {
        SCOPED_TRACE(z);
        const double3 outgoing = unitVector(std::sqrt(1.0 - z * z), 0.0, z);
        const Estimate white = albedo(clear, outgoing, 40000);
        // A coating that does not absorb over a white base returns all the light.
        EXPECT_NEAR(white.mean, 1.0, 0.02 + 4.0 * white.error);
        // Absorption only removes light.
        const Estimate absorbed = albedo(tinted, outgoing, 40000);
        EXPECT_LT(absorbed.mean + 4.0 * std::max(absorbed.error, white.error), white.mean);
        EXPECT_GT(absorbed.mean, 0.0);
    }
}

// A scattering coat over clear glass absorbs nothing: whether a path arrives from the air or
// from inside the glass, all of its light leaves the impact again, also when total internal
// reflection at the top keeps scattered light in the coat, and when the coat's index matches
// the glass so that the interface between them only passes light.
TEST_F(LayeredSampling, ScatteringCoatOverGlassReturnsAllLightFromBothSides)
{
    struct Case {
        const char *label;
        double coatIor;
        double albedo;
        bool fromInside;
    };
    const Case cases[] = {
        {"matched coat, from the air", 1.5, 1.0, false},
        {"matched coat, from inside", 1.5, 1.0, true},
        {"matched, partly scattering coat, from inside", 1.5, 0.5, true},
        {"lower-index coat, from inside", 1.3, 1.0, true},
    };
    const SpecF glassIor = constant(1.5f);
    for (const Case &c : cases) {
        INode *coat = layer(c.coatIor, 12.5);
        INode *scattering = scene.create("scattering", ("s" + std::to_string(++made)).c_str());
        MaterialScene::set(scattering, "albedo", c.albedo);
        ASSERT_TRUE(MaterialScene::input(coat, "scattering")->set(scattering));
        INode *glass = material("dielectric", coat);
        MaterialScene::setRgba(glass, "transmittance", 1, 1, 1);
        MaterialScene::set(glass, "ior", 1.5);
        const MaterialLayer &m = build(glass);
        // Steep and beyond the critical angle of the glass.
        for (double z : {0.95, 0.6}) {
            SCOPED_TRACE(std::string(c.label) + ", cosine " + std::to_string(z));
            const double3 outgoing = unitVector(std::sqrt(1.0 - z * z), 0.0, z);
            const Estimate returned =
                albedo(m, outgoing, 20000, c.fromInside ? &glassIor : nullptr);
            EXPECT_NEAR(returned.mean, 1.0, 0.01 + 4.0 * returned.error);
        }
    }
}

// A layer that covers nothing (surface opacity 0) leaves the base as it is, whether the
// layer is dropped (its medium inherits the surface opacity) or kept (it does not).
TEST_F(LayeredSampling, LayerThatCoversNothingBehavesLikeItsBase)
{
    const MaterialLayer &bare = build(roughConductor());
    for (const char *mode : {"inherit", "ignore"}) {
        SCOPED_TRACE(mode);
        INode *base = roughConductor();
        ASSERT_TRUE(MaterialScene::input(base, "layer")->set(layer(1.5, 20, 0, mode)));
        const MaterialLayer &covered = build(base);
        expectSameEvaluation(covered, bare);
        // And returns the same energy.
        const double3 outgoing = unitVector(0.3, 0.0, 0.8);
        const Estimate coatedAlbedo = albedo(covered, outgoing, 20000);
        const Estimate bareAlbedo = albedo(bare, outgoing, 20000);
        EXPECT_NEAR(coatedAlbedo.mean, bareAlbedo.mean,
                    4.0 * std::hypot(coatedAlbedo.error, bareAlbedo.error));
    }
}

// A complex-index layer (gold) over an opaque base shows no interface of its own; its medium
// absorbs over its thickness. With no thickness the material is its base; with some, the
// metal absorbs.
TEST_F(LayeredSampling, LayerOfZeroThicknessBehavesLikeItsBase)
{
    const auto goldOver = [&](double thickness) -> const MaterialLayer & {
        INode *coat = scene.create("complexLayer", ("gold" + std::to_string(++made)).c_str());
        MaterialScene::set(coat, "type", "gold");
        MaterialScene::set(coat, "thickness", thickness);
        EXPECT_TRUE(coat->nodePrep());
        INode *base = whiteDiffuse();
        EXPECT_TRUE(MaterialScene::input(base, "layer")->set(coat));
        return build(base);
    };
    const MaterialLayer &bare = build(whiteDiffuse());
    const MaterialLayer &none = goldOver(0.0);
    EXPECT_TRUE(none.hasMedium);

    auto context = std::make_unique<MaterialLayer::Context>();
    MaterialSamples samples;
    ASSERT_TRUE(impact(none, *context, samples, {0, 0, 1}, random));
    EXPECT_EQ(context->medium.thickness, 0.0f);
    expectSameEvaluation(none, bare);
    const double3 outgoing = unitVector(0.3, 0.0, 0.8);
    const Estimate bareAlbedo = albedo(bare, outgoing, 20000);
    const Estimate noneAlbedo = albedo(none, outgoing, 20000);
    EXPECT_NEAR(noneAlbedo.mean, bareAlbedo.mean,
                4.0 * std::hypot(noneAlbedo.error, bareAlbedo.error));
    const Estimate thin = albedo(goldOver(0.01), outgoing, 20000);
    EXPECT_LT(thin.mean + 4.0 * thin.error, noneAlbedo.mean);
}

// Every base, with clear, absorbing and scattering media, on camera and light paths and from
// both sides: samples and contributions are finite, with densities that are either positive
// or absent, and the context they point to is the impact's.
TEST_F(LayeredSampling, EveryWalkGivesFiniteResults)
{
    struct Case {
        const char *type;
        const char *medium;
    };
    const Case cases[] = {
        {"conductor", "clear"},       {"conductor", "absorbing"},  {"conductor", "scattering"},
        {"orenNayar", "clear"},       {"orenNayar", "scattering"}, {"subsurface", "clear"},
        {"subsurface", "scattering"}, {"dielectric", "clear"},     {"dielectric", "absorbing"},
        {"dielectric", "scattering"}, {"sheet", "clear"},          {"sheet", "scattering"},
    };
    const SpecF glass = constant(1.5f);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.medium);
        const bool sheet = std::string(c.type) == "sheet";
        INode *node = material(c.type);
        INode *coat = sheet ? node : layer(1.4, 30, 80, "ignore");
        MaterialScene::set(coat, "roughness", 30.0);
        if (std::string(c.medium) != "clear")
            MaterialScene::setRgba(coat, "transmittance", 0.7, 0.5, 0.3);
        if (std::string(c.medium) == "scattering") {
            INode *medium = scene.create("scattering", ("medium" + std::to_string(++made)).c_str());
            MaterialScene::set(medium, "albedo", 0.6);
            MaterialScene::set(medium, "anisotropy", 0.3);
            EXPECT_TRUE(MaterialScene::input(coat, "scattering")->set(medium));
        }
        if (std::string(c.type) == "conductor" || std::string(c.type) == "dielectric")
            MaterialScene::set(node, "roughness", 40.0);
        if (!sheet) {
            EXPECT_TRUE(MaterialScene::input(node, "layer")->set(coat));
        }
        const MaterialLayer &m = build(node);
        ASSERT_FALSE(m.failed);
        EXPECT_EQ(m.hasScattering, std::string(c.medium) == "scattering");

        auto context = std::make_unique<MaterialLayer::Context>();
        int sampled = 0;
        for (int n = 0; n < 400; ++n) {
            const bool radiance = n % 2 == 1;
            const bool fromInside = (n / 2) % 2 == 1 && (m.baseIsDielectric || sheet);
            const double3 o = unitVector(0.3 * std::cos(n * 0.7), 0.3 * std::sin(n * 0.7),
                                         0.2 + 0.8 * ((n * 37) % 100) / 100.0);
            MaterialSamples samples;
            samples.radiancePath = radiance;
            if (!impact(m, *context, samples, o, random, fromInside ? &glass : nullptr))
                continue;
            m.onSample(samples, *context);
            ASSERT_LE(samples.count, 1u);
            for (uint32_t i = 0; i < samples.count; ++i) {
                const MaterialSample &s = samples.samples[i];
                ++sampled;
                EXPECT_EQ(s.context, context.get());
                EXPECT_TRUE(std::isfinite(s.pdf) && s.pdf > 0.0) << s.pdf;
                EXPECT_TRUE(std::isfinite(s.pdfReverse) && s.pdfReverse >= 0.0);
                EXPECT_NEAR(std::hypot(s.direction.x, s.direction.y, s.direction.z), 1.0, 1e-6);
                for (uint32_t lane = 0; lane < 8; ++lane) {
                    EXPECT_TRUE(std::isfinite(s.weight[lane]) && s.weight[lane] >= 0.0f);
                    EXPECT_TRUE(std::isfinite(s.weightReverse[lane]) &&
                                s.weightReverse[lane] >= 0.0f);
                }
            }
            for (const double3 &a : {unitVector(0.2, 0.1, 0.9), unitVector(-0.6, 0.3, 0.4),
                                     unitVector(0.1, -0.2, -0.9), unitVector(0.5, 0.5, -0.3)}) {
                MaterialEvaluate evaluation;
                evaluation.radiancePath = radiance;
                m.onEvaluate(evaluation, a, {0, 0, 1}, *context);
                ASSERT_LE(evaluation.count, 6u);
                for (uint32_t i = 0; i < evaluation.count; ++i) {
                    const BsdfContribution &e = evaluation.contributions[i];
                    EXPECT_EQ(e.context, context.get());
                    EXPECT_TRUE(std::isfinite(e.pdf) && e.pdf > 0.0);
                    EXPECT_TRUE(std::isfinite(e.pdfReverse) && e.pdfReverse >= 0.0);
                    for (uint32_t lane = 0; lane < 8; ++lane)
                        EXPECT_TRUE(std::isfinite(e.weight[lane]) && e.weight[lane] >= 0.0f);
                }
            }
        }
        EXPECT_GT(sampled, 40);
    }
}

} // namespace
