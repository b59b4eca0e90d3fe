#include "renderer/materials/materialsubstrate.h"

#include "materialscene.h"
#include "renderer/core/randommanager.h"
#include "renderer/solvers/pathvertex.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace qx::vantu;
using namespace qx::vantu::test;

namespace {

constexpr double Pi = 3.141592653589793;

// A substrate of a node of the given type, initialised, prepared and at the test wavelengths,
// with a context of its size to hit it with.
class MaterialSubstrateTest : public ::testing::Test {
protected:
    // The interface's energy tables, as every render's preparation loads them first.
    static void SetUpTestSuite() { ASSERT_TRUE(BsdfData::Prepare()); }

    MaterialSubstrate &substrateOf(const char *type, INode *node = nullptr)
    {
        if (!node)
            node = scene.create(type, type);
        substrate = std::make_unique<MaterialSubstrate>(qx::vantu_sdk::Node(node));
        EXPECT_TRUE(substrate->initialize());
        substrate->onPrepare();
        substrate->onUpdateWavelengths(testConversion());
        storage.reserve(substrate->contextSize);
        return *substrate;
    }

    MaterialContext &context() { return storage.header(); }

    // The backward volumetric evaluation for a branch in a medium of phase anisotropy g.
    void backwards(MaterialEvaluate &evaluation, float g, const double3 &direction,
                   const double3 &other)
    {
        NodeBranch branch;
        branch.phaseG = g;
        substrate->onEvaluateBtdfBackwardsVolumetric(evaluation, branch, direction, other,
                                                     {0, 0, 1}, context());
    }

    bool impact(const double3 &outgoing, const SpecF *iorOther = nullptr)
    {
        return storage.impact(*substrate, random, placed->instance, outgoing, uvs, ior, iorOther);
    }

    MaterialScene scene;
    std::unique_ptr<MaterialSubstrate> substrate;
    ImpactContext storage;
    MaterialLambert anchor;
    std::unique_ptr<PlacedInstance> placed = std::make_unique<PlacedInstance>(anchor, 3);
    StandardRandomManager random;
    HitUVs uvs;
    SpecF ior{{1, 1, 1, 1, 1, 1, 1, 1}};
};

TEST_F(MaterialSubstrateTest, NodeTypeChoosesTheBsdf)
{
    constexpr uint8_t R = ScatteringKind::Reflection, T = ScatteringKind::Transmission,
                      F = ScatteringKind::Refraction;
    struct Case {
        const char *type;
        uint8_t kinds;
        int32_t priority;
        int bsdf; // 0 interface, 1 random walk, 2 Oren-Nayar
        uint32_t contextSize;
    };
    const Case cases[] = {{"conductor", R, 0, 0, sizeof(BsdfMSA::Context)},
                          {"dielectric", R | T | F, 1, 0, sizeof(BsdfMSA::Context)},
                          {"subsurface", T, 0, 1, sizeof(BssdfRW::Context)},
                          {"orenNayar", R, 0, 2, sizeof(BsdfOrenNayar::Context)}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        const MaterialSubstrate &s = substrateOf(c.type);
        EXPECT_EQ(s.scatteringKinds, c.kinds);
        EXPECT_EQ(s.priority, c.priority);
        EXPECT_EQ(s.componentCount, 1u);
        EXPECT_TRUE(s.prepared);
        const Bsdf *expected[] = {&s.interfaceBsdf, &s.randomWalk, &s.orenNayar};
        EXPECT_EQ(s.activeBsdf, expected[c.bsdf]);
        EXPECT_EQ(s.contextSize, c.contextSize);
        if (c.bsdf != 0) {
            EXPECT_EQ(s.lowestSmoothness, 0.0f);
            EXPECT_EQ(s.highestSmoothness, 0.0f);
        }
    }

    // A node of any other type is refused.
    MaterialSubstrate lambert(scene.node("lambert", "lambert"));
    EXPECT_FALSE(lambert.initialize());
}

// The random walk's surface is crossed alike by camera and light paths: the same cosine sample
// below the surface, whose reverse density is the cosine of the arriving direction over pi, as
// its evaluation gives it. (Light paths took no sample, and the camera's had a reverse density
// of 0 while its evaluations had the cosine's: light tracing lost the walk's light and
// bidirectional weights counted strategies that were never made.)
TEST_F(MaterialSubstrateTest, RandomWalkIsCrossedByCameraAndLightPathsAlike)
{
    substrateOf("subsurface");
    const SpecF other{{1.3f, 1.3f, 1.3f, 1.3f, 1.3f, 1.3f, 1.3f, 1.3f}};
    // Arriving at a cosine of 0.6.
    ASSERT_TRUE(impact(unitVector(0, 0.8, 0.6), &other));

    for (bool radiancePath : {false, true}) {
        SCOPED_TRACE(radiancePath);
        MaterialSamples samples;
        samples.random = &random;
        samples.pair = {0.36, 0.25};
        samples.radiancePath = radiancePath;
        substrate->onSample(samples, context());
        ASSERT_EQ(samples.count, 1u);
        const MaterialSample &s = samples.samples[0];
        EXPECT_NEAR(s.direction.x, -0.6, 1e-12);
        EXPECT_NEAR(s.direction.y, 0.0, 1e-12);
        EXPECT_NEAR(s.direction.z, -0.8, 1e-12);
        EXPECT_NEAR(s.pdf, 0.8 / Pi, 1e-12);
        EXPECT_NEAR(s.pdfReverse, 0.6 / Pi, 1e-12);
        EXPECT_EQ(s.weight[4], 1.0f);
        EXPECT_EQ(s.weightReverse[4], 1.0f);
        EXPECT_EQ(s.transmittedIor, &other);
        EXPECT_EQ(s.context, &context());
    }

    // Only directions below the surface evaluate, with the samples' reverse density.
    MaterialEvaluate above;
    substrate->onEvaluate(above, unitVector(0, 0.6, 0.8), {0, 0, 1}, context());
    EXPECT_EQ(above.count, 0u);
    MaterialEvaluate below;
    substrate->onEvaluate(below, unitVector(0, 0.6, -0.8), {0, 0, 1}, context());
    ASSERT_EQ(below.count, 1u);
    EXPECT_NEAR(below.contributions[0].pdf, 0.8 / Pi, 1e-12);
    EXPECT_NEAR(below.contributions[0].pdfReverse, 0.6 / Pi, 1e-12);
}

TEST_F(MaterialSubstrateTest, RestrictedListsAndWrongSidesGiveNothing)
{
    for (const char *type : {"conductor", "dielectric", "subsurface", "orenNayar"}) {
        SCOPED_TRACE(type);
        substrateOf(type);
        ASSERT_TRUE(impact(unitVector(0.2, 0, 1)));
        MaterialSamples samples;
        samples.random = &random;
        samples.pair = {0.3, 0.6};
        samples.restricted = true;
        substrate->onSample(samples, context());
        EXPECT_EQ(samples.count, 0u);
    }
    // Conductors and diffuse surfaces only reflect.
    for (const char *type : {"conductor", "orenNayar"}) {
        SCOPED_TRACE(type);
        substrateOf(type);
        ASSERT_TRUE(impact(unitVector(0.2, 0, 1)));
        MaterialEvaluate evaluation;
        substrate->onEvaluate(evaluation, unitVector(0, 0.5, -1), {0, 0, 1}, context());
        EXPECT_EQ(evaluation.count, 0u);
    }
}

TEST_F(MaterialSubstrateTest, BackwardsVolumetricIsANormalisedPhaseFunction)
{
    substrateOf("subsurface");
    ASSERT_TRUE(impact(unitVector(0, 0, 1)));
    const double3 outgoing{1.0, 0.0, 0.0};

    MaterialEvaluate isotropic;
    backwards(isotropic, 0.0f, unitVector(0.3, 0.2, -1), outgoing);
    ASSERT_EQ(isotropic.count, 1u);
    EXPECT_EQ(isotropic.contributions[0].pdf, 1.0);
    EXPECT_EQ(isotropic.contributions[0].pdfReverse, 1.0);
    for (uint32_t lane = 0; lane < tracedWavelengthCount; ++lane)
        EXPECT_FLOAT_EQ(isotropic.contributions[0].weight[lane], float(1.0 / (4.0 * Pi)));

    // Above the surface: no entry.
    MaterialEvaluate above;
    backwards(above, 0.0f, unitVector(0.3, 0.2, 1), outgoing);
    EXPECT_EQ(above.count, 0u);

    // The lower hemisphere holds half of a phase function symmetric about a horizontal
    // direction, whatever its anisotropy; forward scattering dominates for g > 0.
    for (float g : {-0.5f, 0.3f, 0.8f}) {
        SCOPED_TRACE(g);
        const int steps = 400;
        double integral = 0.0;
        for (int i = 0; i < steps; ++i) {
            const double z = -(i + 0.5) / steps;
            for (int j = 0; j < steps; ++j) {
                const double phi = 2.0 * Pi * (j + 0.5) / steps;
                const double r = std::sqrt(1.0 - z * z);
                MaterialEvaluate evaluation;
                backwards(evaluation, g, {r * std::cos(phi), r * std::sin(phi), z}, outgoing);
                ASSERT_EQ(evaluation.count, 1u);
                integral += evaluation.contributions[0].weight[0] * (2.0 * Pi / steps) *
                            (1.0 / steps);
            }
        }
        EXPECT_NEAR(integral, 0.5, 2e-3);
        MaterialEvaluate forward, backward;
        backwards(forward, g, unitVector(1, 0, -0.01), outgoing);
        backwards(backward, g, unitVector(-1, 0, -0.01), outgoing);
        ASSERT_EQ(forward.count + backward.count, 2u);
        EXPECT_EQ(forward.contributions[0].weight[0] > backward.contributions[0].weight[0],
                  g > 0.0f);
        EXPECT_FLOAT_EQ(forward.contributions[0].smoothness, std::fabs(g));
    }
}

TEST_F(MaterialSubstrateTest, AlbedoOfEachBsdf)
{
    INode *diffuse = scene.create("orenNayar", "diffuse");
    MaterialScene::setRgba(diffuse, "reflectance", 0.2, 0.4, 0.6);
    substrateOf("orenNayar", diffuse);
    ASSERT_TRUE(impact(unitVector(0, 0, 1)));
    SpecF albedo;
    ASSERT_TRUE(substrate->onAlbedo(albedo, context()));
    for (uint32_t lane = 0; lane < tracedWavelengthCount; ++lane)
        EXPECT_EQ(albedo[lane], static_cast<BsdfOrenNayar::Context &>(context()).reflectance[lane]);

    // A constant scattering colour, each component at most 1.
    INode *wax = scene.create("subsurface", "wax");
    MaterialScene::setRgba(wax, "color", 2.0, 0.5, 0.25);
    substrateOf("subsurface", wax);
    ASSERT_TRUE(impact(unitVector(0, 0, 1)));
    ASSERT_TRUE(substrate->onAlbedo(albedo, context()));
    SpecF expected;
    testConversion().reflectanceToSpec(expected, Rgb{1.0f, 0.5f, 0.25f});
    for (uint32_t lane = 0; lane < tracedWavelengthCount; ++lane)
        EXPECT_EQ(albedo[lane], expected[lane]);

    // A smooth interface reflects everything it does not transmit: albedo 1.
    substrateOf("dielectric");
    ASSERT_TRUE(impact(unitVector(0, 0, 1)));
    ASSERT_TRUE(substrate->onAlbedo(albedo, context()));
    for (uint32_t lane = 0; lane < tracedWavelengthCount; ++lane)
        EXPECT_EQ(albedo[lane], 1.0f);
}

// Shadow rays pass glass only where the indices on both sides of its surface match, as paths
// cross it there without refracting; leaving glass into air still blocks. (The ray inside the
// glass used to pass whatever lay behind the surface.)
TEST_F(MaterialSubstrateTest, ShadowRaysPassGlassOnlyBetweenEqualIndices)
{
    const MaterialSubstrate &glass = substrateOf("dielectric");
    const SpecF *index = glass.interfaceBsdf.onPointerIor();
    ASSERT_NE(index, nullptr);
    const SpecF inside = *index;
    const SpecF sameBehind = *index;
    const SpecF outside{{1, 1, 1, 1, 1, 1, 1, 1}};
    const SpecF attenuationOther{};
    const Impact hit{};
    const TangentFrame frame = identityFrame();

    struct Case {
        const char *name;
        const SpecF &incident;
        const SpecF *far;
        const SpecF *attenuationOther;
        const SpecF *result;
        const SpecF *attenuation;
    };
    const Case cases[] = {
        {"into glass of the same index behind", inside, &sameBehind, &attenuationOther,
         &sameBehind, &attenuationOther},
        {"into its own inside, from the same index", inside, nullptr, nullptr, index,
         glass.interfaceBsdf.onPointerAttenuation()},
        {"out of the glass into air", inside, &outside, nullptr, nullptr, nullptr},
        {"into the glass from air", outside, nullptr, nullptr, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SpecF transparency;
        const SpecF *attenuation = nullptr;
        EXPECT_EQ(glass.onImpactTransparency(transparency, attenuation, placed->instance,
                                             {0, 0, 1}, hit, frame, uvs, c.incident, c.far,
                                             c.attenuationOther, -1.0f),
                  c.result);
        if (!c.result)
            continue;
        EXPECT_EQ(attenuation, c.attenuation);
        for (uint32_t lane = 0; lane < tracedWavelengthCount; ++lane)
            EXPECT_EQ(transparency[lane], 1.0f);
    }
}

TEST_F(MaterialSubstrateTest, InterfaceSamplesMatchTheirEvaluation)
{
    // An anisotropic, turned conductor: sampling works in the turned frame, evaluation takes
    // the unturned directions, and both must agree on every sampled direction.
    INode *metal = scene.create("conductor", "metal");
    MaterialScene::set(metal, "roughness", 40.0);
    MaterialScene::set(metal, "anisotropy", 60.0);
    MaterialScene::set(metal, "rotation", 30.0);
    substrateOf("conductor", metal);
    const double3 outgoing = unitVector(0.3, -0.2, 0.9);
    ASSERT_TRUE(impact(outgoing));
    ASSERT_NE(static_cast<BsdfMSA::Context &>(context()).rotation, 0.0f);

    int sampled = 0;
    for (int i = 0; i < 200; ++i) {
        MaterialSamples samples;
        samples.random = &random;
        samples.pair = random.uniformDouble2();
        substrate->onSample(samples, context());
        if (samples.count == 0)
            continue;
        ASSERT_EQ(samples.count, 1u);
        const MaterialSample &s = samples.samples[0];
        EXPECT_EQ(s.context, &context());
        if (!(s.pdf >= 1e-6))
            continue;
        ++sampled;
        MaterialEvaluate evaluation;
        substrate->onEvaluate(evaluation, s.direction, {0, 0, 1}, context());
        ASSERT_EQ(evaluation.count, 1u) << i;
        const BsdfContribution &e = evaluation.contributions[0];
        EXPECT_NEAR(e.pdf / s.pdf, 1.0, 1e-4) << i;
        EXPECT_NEAR(e.pdfReverse / s.pdfReverse, 1.0, 1e-4) << i;
        EXPECT_NEAR(e.weight[0] / s.weight[0], 1.0, 1e-4) << i;
        EXPECT_EQ(e.context, &context());
    }
    EXPECT_GT(sampled, 150);
}

TEST_F(MaterialSubstrateTest, InterfaceAlbedoAndFresnelTransmittance)
{
    // Rough glass of index 1.5 seen from air: the normal-incidence reflectance, 0.04.
    INode *frosted = scene.create("dielectric", "frosted");
    MaterialScene::set(frosted, "roughness", 50.0);
    MaterialScene::set(frosted, "ior", 1.5);
    substrateOf("dielectric", frosted);
    const SpecF glassIndex{{1.5f, 1.5f, 1.5f, 1.5f, 1.5f, 1.5f, 1.5f, 1.5f}};
    ASSERT_TRUE(impact(unitVector(0, 0, 1), &glassIndex));
    SpecF albedo;
    ASSERT_TRUE(substrate->onAlbedo(albedo, context()));
    for (uint32_t lane = 0; lane < tracedWavelengthCount; ++lane)
        EXPECT_NEAR(albedo[lane], 0.04f, 1e-4);

    // Back across a smooth interface along its normal: all but the reflected 4 %.
    substrateOf("dielectric", scene.create("dielectric", "clear"));
    ASSERT_TRUE(impact(unitVector(0, 0, 1), &glassIndex));
    SpecF transmitted;
    substrate->onComputeFresnel(transmitted, random, context(), {0, 0, 1}, false);
    for (uint32_t lane = 0; lane < tracedWavelengthCount; ++lane)
        EXPECT_NEAR(transmitted[lane], 0.96f, 1e-3);

    // Nothing crosses a subsurface or a diffuse substrate this way.
    for (const char *type : {"subsurface", "orenNayar"}) {
        SCOPED_TRACE(type);
        substrateOf(type);
        ASSERT_TRUE(impact(unitVector(0, 0, 1)));
        transmitted[0] = 1.0f;
        substrate->onComputeFresnel(transmitted, random, context(), {0, 0, 1}, false);
        EXPECT_EQ(transmitted[0], 0.0f);
    }
}

} // namespace
