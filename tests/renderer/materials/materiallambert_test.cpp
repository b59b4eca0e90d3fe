/*
 * Checks the diffuse reflection material against closed-form results: its reflectance per traced
 * wavelength, its sampling and evaluation, and its use by several threads. Most tests build a node
 * in a scene, construct a material from it, run onUpdateWavelengths to turn colours into spectral
 * lanes, and then call onImpact. The impact fills a context, and onSample and onEvaluate work from
 * that context rather than from the hit. Sampled and evaluated results are then compared with each
 * other and with the cosine law, where density is cosine / pi and weight is the reflectance.
 */
#include "renderer/materials/materiallambert.h"

#include "bsdftesting.h"
#include "materialscene.h"
#include "renderer/core/randommanager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

using namespace qx::vantu;
using namespace qx::vantu::test;

namespace {

// Fixture that holds the scene, one placed instance and the hit inputs that the impact helper
// passes on. In its identity frame local and world directions coincide, so a direction's z is its
// cosine to the normal.
class MaterialLambertTest : public ::testing::Test {
protected:
    // A Lambert of a "lambert" node with a constant reflectance, updated to the test
    // wavelengths.
    MaterialLambert &lambertOf(double r, double g, double b)
    {
        INode *node = scene.create("lambert", "lambert");
        MaterialScene::setRgba(node, "reflectance", r, g, b);
        // Each call replaces the material held by the fixture, so a reference returned by an
        // earlier call dangles afterwards.
        material = std::make_unique<MaterialLambert>(qx::vantu_sdk::Node(node));
        material->onPrepare();
        material->onUpdateWavelengths(testConversion());
        return *material;
    }

    // Impact with the identity shading frame from the given outgoing direction.
    bool impact(const Material &m, MaterialLambert::Context &context, const double3 &outgoing,
                bool radiancePath = false)
    {
        // Starting from a new context keeps values of an earlier impact out of this one. The frame
        // and instance are inputs and have to be set before onImpact runs.
        context = MaterialLambert::Context();
        context.frame = identityFrame();
        context.instance = &placed->instance;
        return m.onImpact(context, random, outgoing, {0, 0, 1}, uvs.values, ior, nullptr,
                          radiancePath);
    }

    // The forward and reverse value x cosine of one evaluated pair (world = local here).
    static bool evaluate(const Material &m, const MaterialContext &context,
                         const double3 &direction, BsdfContribution &out,
                         bool radiancePath = false)
    {
        MaterialEvaluate evaluation;
        evaluation.radiancePath = radiancePath;
        m.onEvaluate(evaluation, direction, {0, 0, 1}, context);
        // A refused direction adds no contribution. In that case out keeps its old contents, so
        // callers must look at the return value first.
        if (evaluation.count != 1)
            return false;
        out = evaluation.contributions[0];
        return true;
    }

    // Members are built in this order and destroyed in reverse: the scene outlives the material
    // made from its node, and anchor exists before placed is constructed from it.
    MaterialScene scene;
    std::unique_ptr<MaterialLambert> material;
    MaterialLambert anchor;
    std::unique_ptr<PlacedInstance> placed = std::make_unique<PlacedInstance>(anchor, 3);
    StandardRandomManager random;
    HitUVs uvs;
    SpecF ior;
};

TEST_F(MaterialLambertTest, InitialisesFromItsNode)
{
    INode *node = scene.create("lambert", "lambert");
    MaterialScene::set(node, "priority", 7LL);
    const MaterialLambert lambert{qx::vantu_sdk::Node(node)};
    EXPECT_EQ(lambert.priority, 7);
    EXPECT_EQ(lambert.componentCount, 1u);
    EXPECT_EQ(lambert.contextSize, sizeof(MaterialLambert::Context));
    EXPECT_EQ(lambert.lowestSmoothness, 0.0f);
    EXPECT_EQ(lambert.highestSmoothness, 0.0f);
    EXPECT_EQ(lambert.scatteringKinds, ScatteringKind::Reflection);
    EXPECT_TRUE(lambert.reflectanceInput);
    // Construction alone does not mark the material as prepared.
    EXPECT_FALSE(lambert.prepared);
}

TEST_F(MaterialLambertTest, ReflectanceAtTheTracedWavelengths)
{
    const ColorConversion &conversion = testConversion();
    // A white reflectance gives each lane the sum of its reflectance row, clamped to 1.
    const MaterialLambert &white = lambertOf(1, 1, 1);
    for (uint32_t i = 0; i < 8; ++i) {
        const Rgb &row = conversion.reflectanceRows[i];
        EXPECT_FLOAT_EQ(white.reflectance[i], std::min(1.0f, row.r + row.g + row.b)) << i;
    }

    // Without a node the default colour is used: black, or what the scene initialises with.
    MaterialLambert builtIn;
    builtIn.onUpdateWavelengths(conversion);
    for (float lane : builtIn.reflectance.values)
        EXPECT_EQ(lane, 0.0f);
    builtIn.initialize(Rgb{0.5f, 0.5f, 0.5f});
    // The new default colour is converted by a second wavelength update before the lanes are
    // compared.
    builtIn.onUpdateWavelengths(conversion);
    SpecF grey;
    conversion.reflectanceToSpec(grey, Rgb{0.5f, 0.5f, 0.5f});
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(builtIn.reflectance[i], grey[i]);

    MaterialLambert::Context context;
    ASSERT_TRUE(impact(builtIn, context, {0, 0, 1}));
    SpecF albedo;
    ASSERT_TRUE(builtIn.onAlbedo(albedo, context));
    EXPECT_EQ(albedo[4], grey[4]);
    // The material keeps the address of the conversion, so the conversion has to live as long as
    // the material uses it.
    EXPECT_EQ(builtIn.conversion, &conversion);
}

TEST_F(MaterialLambertTest, TexturedReflectanceIsReadAtTheHit)
{
    // A checker reading UV set 2: cell (0, 0) gives color1, cell (1, 0) color2.
    INode *node = scene.create("lambert", "lambert");
    INode *checker = scene.create("checker", "checker");
    INode *defaultUVs = scene.create("defaultUVs", "defaultUVs");
    MaterialScene::setRgba(checker, "color1", 1, 1, 1);
    MaterialScene::setRgba(checker, "color2", 0, 0, 0);
    MaterialScene::connect(defaultUVs, "uv2", checker, "uvCoord");
    MaterialScene::connect(checker, "outColor", node, "reflectance");
    // The checker is connected before construction and onPrepare is not called, so the constructor
    // itself has to find the texture and its UV set.
    MaterialLambert lambert{qx::vantu_sdk::Node(node)};
    EXPECT_EQ(lambert.uvIndex, 2);
    lambert.onUpdateWavelengths(testConversion());

    SpecF white;
    testConversion().reflectanceToSpec(white, Rgb{1, 1, 1});
    MaterialLambert::Context context;
    uvs[2] = {0.25f, 0.25f};
    ASSERT_TRUE(impact(lambert, context, {0, 0, 1}));
    EXPECT_EQ(context.reflectance[0], white[0]);
    // Only u changes, from 0.25 to 0.75, which moves the hit from the white cell to the black one.
    uvs[2] = {0.75f, 0.25f};
    ASSERT_TRUE(impact(lambert, context, {0, 0, 1}));
    EXPECT_EQ(context.reflectance[0], 0.0f);
    // Other UV sets do not matter.
    uvs[0] = {0.25f, 0.25f};
    // Set 0 now points at the white cell while set 2 still points at the black one, so a lane of 0
    // shows that set 2 is the one read.
    ASSERT_TRUE(impact(lambert, context, {0, 0, 1}));
    EXPECT_EQ(context.reflectance[0], 0.0f);
}

// Whether the reflectance is textured is settled when a render prepares the material, so a
// texture connected after the material was built is read from the next render on.
TEST_F(MaterialLambertTest, ReflectanceTextureConnectedAfterConstructionIsReadOncePrepared)
{
    INode *node = scene.create("lambert", "lambert");
    // The constant is black and the checker below is white in both cells, so the final lane tells
    // which of the two was used, whatever cell is hit.
    MaterialScene::setRgba(node, "reflectance", 0, 0, 0);
    MaterialLambert lambert{qx::vantu_sdk::Node(node)};
    lambert.onPrepare();
    INode *checker = scene.create("checker", "checker");
    MaterialScene::setRgba(checker, "color1", 1, 1, 1);
    MaterialScene::setRgba(checker, "color2", 1, 1, 1);
    MaterialScene::connect(checker, "outColor", node, "reflectance");
    // The first onPrepare saw a plain constant; this one has to notice the connection and replace
    // that decision.
    lambert.onPrepare();
    lambert.onUpdateWavelengths(testConversion());

    SpecF white;
    testConversion().reflectanceToSpec(white, Rgb{1, 1, 1});
    MaterialLambert::Context context;
    uvs[0] = {0.25f, 0.25f};
    ASSERT_TRUE(impact(lambert, context, {0, 0, 1}));
    EXPECT_EQ(context.reflectance[0], white[0]);
}

TEST_F(MaterialLambertTest, RenderThreadsShareOneMaterial)
{
    // Worker threads run impacts of one material at once, each with its own records.
    INode *node = scene.create("lambert", "lambert");
    INode *checker = scene.create("checker", "checker");
    INode *defaultUVs = scene.create("defaultUVs", "defaultUVs");
    INode *number = scene.create("number", "number");
    MaterialScene::setRgba(checker, "color1", 1, 1, 1);
    MaterialScene::setRgba(checker, "color2", 0, 0, 0);
    // 0.5 is exact in binary floating point, so the threads can compare the opacity with != and no
    // tolerance.
    MaterialScene::set(number, "value", 0.5);
    MaterialScene::connect(defaultUVs, "uv0", checker, "uvCoord");
    MaterialScene::connect(checker, "outColor", node, "reflectance");
    MaterialScene::connect(number, "outValue", node, "opacity");
    MaterialLambert lambert{qx::vantu_sdk::Node(node)};
    lambert.onPrepare();
    lambert.onUpdateWavelengths(testConversion());
    SpecF white;
    testConversion().reflectanceToSpec(white, Rgb{1, 1, 1});

    // One counter per thread: each thread writes only its own element, so no lock is needed, and
    // the expectations run on the main thread after the joins.
    std::vector<int> wrong(4, 0);
    std::vector<std::thread> threads;
    // t is captured by value because the loop goes on changing it. The rest is captured by
    // reference and stays alive until the threads are joined.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            StandardRandomManager ownRandom;
            HitUVs ownUVs;
            for (int n = 0; n < 500; ++n) {
                // Neighbouring threads start in opposite cells: at n = 0 thread 0 is in the white
                // cell and thread 1 in the black one. Hit data kept in the shared material instead
                // of the context could then surface as a wrong lane.
                const bool inWhiteCell = (n + t) % 2 == 0;
                ownUVs[0] = {inWhiteCell ? 0.25f : 0.75f, 0.25f};
                MaterialLambert::Context context;
                context.frame = identityFrame();
                context.instance = &placed->instance;
                if (!lambert.onImpact(context, ownRandom, {0, 0, 1}, {0, 0, 1}, ownUVs.values,
                                      ior, nullptr, false) ||
                    context.reflectance[5] != (inWhiteCell ? white[5] : 0.0f) ||
                    context.opacity != 0.5f)
                    ++wrong[size_t(t)];
            }
        });
    for (std::thread &thread : threads)
        thread.join();
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(wrong[size_t(t)], 0) << t;
}

TEST_F(MaterialLambertTest, SampleEdgeCases)
{
    const MaterialLambert &lambert = lambertOf(0.5, 0.5, 0.5);
    MaterialLambert::Context context;
    ASSERT_TRUE(impact(lambert, context, unitVector(0, 0.6, 0.8)));

    MaterialSamples samples;
    // A first number of 0 gives the normal itself, so the forward density is 1 / pi = 0.3183. The
    // reverse density uses the outgoing cosine instead, 0.8 / pi.
    samples.pair = {0.0, 0.3};
    lambert.onSample(samples, context);
    ASSERT_EQ(samples.count, 1u);
    const MaterialSample &s = samples.samples[0];
    EXPECT_EQ(s.direction.x, 0.0);
    EXPECT_EQ(s.direction.y, 0.0);
    EXPECT_EQ(s.direction.z, 1.0);
    EXPECT_EQ(s.pdf, 0.3183098861837907);
    EXPECT_DOUBLE_EQ(s.pdfReverse, 0.8 * InvPi);
    // The weight is value x cosine / density = (r / pi x cosine) / (cosine / pi) = r, so it equals
    // the reflectance in both directions.
    EXPECT_EQ(s.weight[2], context.reflectance[2]);
    EXPECT_EQ(s.weightReverse[2], context.reflectance[2]);
    EXPECT_EQ(s.transmittedIor, nullptr);
    EXPECT_EQ(s.smoothness, 0.0f);
    EXPECT_EQ(s.indexWavelength, 255);
    EXPECT_EQ(s.marked, 0);
    EXPECT_EQ(s.context, &context);

    // u1 = 1 gives a grazing direction: no sample.
    samples.count = 0;
    samples.pair = {1.0, 0.3};
    lambert.onSample(samples, context);
    EXPECT_EQ(samples.count, 0u);

    // An outgoing direction 0.5e-6 above the surface: no sample on an emitter subpath, a
    // sample on a camera subpath.
    context.outgoingLocal = {std::sqrt(1.0 - 0.25e-12), 0.0, 0.5e-6};
    samples.pair = {0.5, 0.5};
    samples.radiancePath = true;
    lambert.onSample(samples, context);
    EXPECT_EQ(samples.count, 0u);
    samples.radiancePath = false;
    lambert.onSample(samples, context);
    EXPECT_EQ(samples.count, 1u);
}

TEST_F(MaterialLambertTest, EvaluationNeedsBothSurfacesOnTheSameSide)
{
    const MaterialLambert &lambert = lambertOf(0.5, 0.5, 0.5);
    MaterialLambert::Context context;
    ASSERT_TRUE(impact(lambert, context, unitVector(0.3, 0, 1)));
    const double c = context.outgoingLocal.z;

    BsdfContribution out;
    // (0, 0.4, 0.3) has length 0.5 and normalises to (0, 0.8, 0.6), hence the cosine of 0.6 in the
    // forward density. The reverse density depends only on the outgoing cosine c.
    ASSERT_TRUE(evaluate(lambert, context, unitVector(0, 0.4, 0.3), out));
    EXPECT_DOUBLE_EQ(out.pdf, 0.6 * InvPi);
    EXPECT_DOUBLE_EQ(out.pdfReverse, c * InvPi);
    EXPECT_EQ(out.weight[1], context.reflectance[1]);
    EXPECT_EQ(out.weightReverse[1], context.reflectance[1]);
    EXPECT_EQ(out.smoothness, 0.0f);
    EXPECT_EQ(out.context, &context);

    // Below the shading surface: Lambert does not transmit.
    EXPECT_FALSE(evaluate(lambert, context, unitVector(0, 0.4, -0.3), out));
    // Above the shading surface but below the geometric one.
    MaterialEvaluate evaluation;
    // Called directly because the helper fixes the geometric normal at (0, 0, 1). The direction
    // (0, 0.8, 0.6) has z above 0, but its dot product with the tilted normal is about -0.74.
    lambert.onEvaluate(evaluation, unitVector(0, 0.4, 0.3), unitVector(0, -1, 0.1), context);
    EXPECT_EQ(evaluation.count, 0u);
}

TEST_F(MaterialLambertTest, SamplesFollowTheCosineDensity)
{
    const MaterialLambert &lambert = lambertOf(0.7, 0.7, 0.7);
    MaterialLambert::Context context;
    ASSERT_TRUE(impact(lambert, context, unitVector(0.5, -0.2, 0.7)));
    // The expected density, z / pi above the surface and 0 below, integrates to 1 over the
    // hemisphere. A draw that yields no sample is reported as empty instead of as a direction.
    expectSamplesFollowPdf(
        [&](double2 u) -> std::optional<DrawnDirection> {
            MaterialSamples samples;
            samples.pair = u;
            lambert.onSample(samples, context);
            if (samples.count != 1)
                return std::nullopt;
            return DrawnDirection{samples.samples[0].direction, samples.samples[0].pdf};
        },
        [](const double3 &d) { return d.z > 0.0 ? d.z * InvPi : 0.0; }, 0.01);
}

TEST_F(MaterialLambertTest, WeightsMatchEvaluationAndAreReciprocal)
{
    const MaterialLambert &lambert = lambertOf(0.9, 0.4, 0.1);
    // The directions come from their own generator, so numbers an impact takes from the fixture's
    // generator do not shift them.
    StandardRandomManager pairs;
    for (int n = 0; n < 200; ++n) {
        const double3 wo = uniformHemisphere(pairs.uniformDouble2());
        MaterialLambert::Context context;
        if (!impact(lambert, context, wo))
            continue;
        MaterialSamples samples;
        samples.pair = pairs.uniformDouble2();
        lambert.onSample(samples, context);
        if (samples.count != 1)
            continue;
        const MaterialSample &s = samples.samples[0];
        BsdfContribution forward;
        ASSERT_TRUE(evaluate(lambert, context, s.direction, forward));
        // The sampler and the evaluation have to report the same densities for the same pair,
        // forward and reverse, or estimates that combine the two would be biased.
        EXPECT_NEAR(forward.pdf, s.pdf, 1e-12);
        EXPECT_NEAR(forward.pdfReverse, s.pdfReverse, 1e-12);
        for (uint32_t i = 0; i < 8; ++i) {
            EXPECT_FLOAT_EQ(s.weight[i], forward.weight[i]);
            EXPECT_FLOAT_EQ(s.weightReverse[i], forward.weightReverse[i]);
        }

        // Swapping the directions swaps value x cosine / cosine, i.e. the value.
        MaterialLambert::Context swapped;
        ASSERT_TRUE(impact(lambert, swapped, s.direction));
        BsdfContribution backward;
        ASSERT_TRUE(evaluate(lambert, swapped, wo, backward));
        // Weight x density is value x cosine, so dividing by the new direction's cosine leaves the
        // value: r x (z / pi) / z = r / pi, the same for every pair.
        const double valueForward = forward.weight[0] * forward.pdf / s.direction.z;
        const double valueBackward = backward.weight[0] * backward.pdf / wo.z;
        EXPECT_NEAR(valueForward, valueBackward, 1e-6 * valueForward);
        // The reverse half describes the same value seen from the other end, so it is divided by
        // the cosine of wo.
        EXPECT_NEAR(forward.weightReverse[0] * forward.pdfReverse / wo.z, valueForward,
                    1e-6 * valueForward);
    }
}

TEST_F(MaterialLambertTest, WhiteFurnaceAndNoEnergyGain)
{
    // The reflected radiance under a uniform dome of radiance 1 is the integral of value x
    // cosine over the hemisphere, estimated with uniform directions.
    struct Case {
        double reflectance;
        double outgoingZ;
    };
    const Case cases[] = {{1.0, 1.0}, {1.0, 0.2}, {0.6, 0.5}, {0.0, 0.9}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reflectance);
        MaterialLambert::Context context;
        const MaterialLambert &lambert = lambertOf(c.reflectance, c.reflectance, c.reflectance);
        ASSERT_TRUE(impact(lambert, context,
                           {std::sqrt(1.0 - c.outgoingZ * c.outgoingZ), 0.0, c.outgoingZ}));
        // The expected albedo is read from the context because a lane comes from converting the
        // RGB colour and need not equal the number in the case.
        const float albedo = context.reflectance[0];
        const Estimate e = estimate(100000, [&](double2 u) {
            BsdfContribution out;
            if (!evaluate(lambert, context, uniformHemisphere(u), out))
                return 0.0;
            // Uniform directions have density 1 / (2 pi), so each term is multiplied by 2 pi. It
            // becomes 2 r x cosine, and as the mean cosine over the hemisphere is 0.5, the average
            // is r.
            return out.weight[0] * out.pdf * 2.0 * std::numbers::pi;
        });
        EXPECT_NEAR(e.mean, albedo, 4.0 * e.error + 1e-9);
        EXPECT_LE(e.mean, 1.0 + 4.0 * e.error);
        // Importance sampling returns the albedo exactly in every sample.
        MaterialSamples samples;
        samples.pair = {0.3, 0.6};
        lambert.onSample(samples, context);
        // A black surface still returns a sample, with a weight of 0.
        ASSERT_EQ(samples.count, 1u);
        EXPECT_EQ(samples.samples[0].weight[0], albedo);
    }
}

TEST_F(MaterialLambertTest, CommandsAndAlbedo)
{
    MaterialLambert &lambert = lambertOf(0.25, 0.5, 0.75);
    // A copy, not a reference, so it keeps the lanes as they were before the commands.
    const SpecF before = lambert.reflectance;
    // Command names are case sensitive: "REF" is accepted and "ref" is not. Even the accepted one
    // leaves the reflectance lanes unchanged.
    EXPECT_TRUE(lambert.onApplyCommand(qx::String("REF"), qx::String("a"), qx::String("b")));
    EXPECT_FALSE(lambert.onApplyCommand(qx::String("ref"), qx::String(), qx::String()));
    EXPECT_FALSE(lambert.onApplyCommand(qx::String("OTHER"), qx::String(), qx::String()));
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(lambert.reflectance[i], before[i]);
}

} // namespace
