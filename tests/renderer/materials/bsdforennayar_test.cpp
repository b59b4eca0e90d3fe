/*
 * Checks the Oren-Nayar diffuse BSDF from its node inputs down to single sampled directions. A
 * test first has the fixture build a node and a BSDF from it, then runs an impact to get a per-hit
 * context, and passes that context to sampling and evaluation. The context must come from the
 * current BSDF, because building another one replaces the node and BSDF that the fixture holds.
 * Later tests compare the sampler with the evaluator, with the cosine density and with the energy
 * limit of a white surface.
 */
#include "renderer/materials/bsdforennayar.h"

#include "bsdftesting.h"
#include "materialscene.h"
#include "renderer/core/randommanager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace qx::vantu;
using namespace qx::vantu::test;

namespace {

class BsdfOrenNayarTest : public ::testing::Test {
protected:
    // The BSDF of an "orenNayar" node with a constant roughness "gd" and reflectance.
    BsdfOrenNayar &bsdfOf(double gd, double reflectance = 1.0)
    {
        // Every call replaces both node and bsdf, and the returned reference is to the member. A
        // reference kept from an earlier call therefore shows the newest roughness, so loops fetch
        // it again for each case.
        node = scene.create("orenNayar", "diffuse");
        MaterialScene::set(node, "gd", gd);
        MaterialScene::setRgba(node, "reflectance", reflectance, reflectance, reflectance);
        // Starts from a default object so that nothing set for an earlier case survives into this
        // one.
        bsdf = BsdfOrenNayar();
        bsdf.initialize(qx::vantu_sdk::Node(node));
        // The BSDF keeps the address of this conversion, as SimpleOperations checks, so the
        // conversion has to outlive it.
        bsdf.onUpdateWavelengths(testConversion());
        return bsdf;
    }

    BsdfOrenNayar::Context impact(const BsdfOrenNayar &b)
    {
        BsdfOrenNayar::Context context;
        context.frame = identityFrame();
        context.instance = &placed->instance;
        // The null last argument says that the medium on the other side is unknown, which
        // ImpactFillsTheContext expects to find flagged.
        b.onImpact(context, placed->instance, uvs.values, &ior, nullptr);
        return context;
    }

    MaterialScene scene;
    INode *node = nullptr;
    BsdfOrenNayar bsdf;
    MaterialLambert anchor;
    std::unique_ptr<PlacedInstance> placed = std::make_unique<PlacedInstance>(anchor, 5);
    HitUVs uvs;
    SpecF ior;
};

TEST_F(BsdfOrenNayarTest, RoughnessTermsFromThePercentage)
{
    struct Case {
        double gd, s, a, b;
    };
    // Worked values: gd 50 is x = 0.5, so s = 4 x 0.125 = 0.5, A = 1 - 0.5 x 0.5 / (0.5 + 0.33)
    // and B = 0.45 x 0.5 / (0.5 + 0.09). For gd 100, s = 4 gives A = 1 - 2 / 4.33 and B = 1.8 /
    // 4.09.
    const Case cases[] = {
        {0, 0, 1, 0},
        {50, 0.5, 1.0 - 0.25 / 0.83, 0.225 / 0.59},
        {100, 4, 0.538106, 0.440098},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.gd);
        const BsdfOrenNayar &b = bsdfOf(c.gd);
        EXPECT_NEAR(b.roughnessTerm, c.s, 1e-12);
        EXPECT_NEAR(BsdfOrenNayar::termA(b.roughnessTerm), c.a, 1e-6);
        EXPECT_NEAR(BsdfOrenNayar::termB(b.roughnessTerm), c.b, 1e-6);
        // Both directions along the normal: beta = 0, the factor is A.
        EXPECT_NEAR(BsdfOrenNayar::factor(1.0, 1.0, 0.0, b.roughnessTerm), c.a, 1e-6);
    }
}

TEST_F(BsdfOrenNayarTest, SimpleOperations)
{
    BsdfOrenNayar &b = bsdfOf(20);
    EXPECT_TRUE(b.onHasBrdf());
    EXPECT_FALSE(b.onHasBtdf() || b.onRefractive() || b.onTransparent());
    EXPECT_EQ(b.onLowestSmoothness(), 0.0f);
    EXPECT_EQ(b.onHighestSmoothness(), 0.0f);
    EXPECT_EQ(b.onPrepare(), sizeof(BsdfOrenNayar::Context));
    EXPECT_EQ(b.onPointerIor(), nullptr);
    EXPECT_EQ(b.onPointerAttenuation(), nullptr);
    EXPECT_FALSE(b.onHasTextureReflectance());
    EXPECT_EQ(b.conversion, &testConversion());

    INode *checker = scene.create("checker", "checker");
    // The BSDF is not initialised again after this, so the next answer has to follow the node's
    // present connections and not a state stored by bsdfOf.
    MaterialScene::connect(checker, "outColor", node, "reflectance");
    EXPECT_TRUE(b.onHasTextureReflectance());
}

TEST_F(BsdfOrenNayarTest, ImpactFillsTheContext)
{
    const BsdfOrenNayar &b = bsdfOf(50, 0.5);
    BsdfOrenNayar::Context context = impact(b);
    EXPECT_NE(context.flags & MaterialFlag::IorOtherMissing, 0u);
    // Stays null even though impact passes an ior.
    EXPECT_EQ(context.iorIncident, nullptr);
    EXPECT_FLOAT_EQ(context.roughnessTerm, 0.5f);
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(context.reflectance[i], b.reflectance[i]);

    // A textured roughness is the fraction itself, clamped to [0, 1]: s = 4 x^3.
    INode *number = scene.create("number", "number");
    struct Case {
        double value;
        float s;
    };
    const Case cases[] = {{0.5, 0.5f}, {1.7, 4.0f}, {-3.0, 0.0f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        MaterialScene::set(number, "value", c.value);
        // Only the impact is repeated after this, so a connected roughness has to be read per hit
        // and not stored at initialisation.
        MaterialScene::connect(number, "outValue", node, "gd");
        context = impact(b);
        EXPECT_FLOAT_EQ(context.roughnessTerm, c.s);
    }
}

TEST_F(BsdfOrenNayarTest, SmoothSurfaceIsLambertian)
{
    const BsdfOrenNayar &b = bsdfOf(0, 0.6);
    const BsdfOrenNayar::Context context = impact(b);
    StandardRandomManager random;
    const double3 fixed = unitVector(0.5, 0.1, 0.4);
    for (int n = 0; n < 50; ++n) {
        BsdfSample s;
        ASSERT_TRUE(b.sample(s, context, fixed, random.uniformDouble2()));
        BsdfContribution e;
        b.evaluate(e, s.direction, fixed, context);
        for (uint32_t i = 0; i < 8; ++i) {
            // Exact comparison works because s = 0 makes A = 1 and B = 0. The weight is value x
            // cosine / density, here (reflectance / pi) x z / (z / pi), which leaves the bare
            // reflectance.
            EXPECT_EQ(s.weight[i], context.reflectance[i]);
            EXPECT_EQ(s.weightReverse[i], context.reflectance[i]);
            EXPECT_EQ(e.weight[i], context.reflectance[i]);
        }
        EXPECT_DOUBLE_EQ(s.pdf, s.direction.z * InvPi);
        // The reverse density belongs to the swapped pair, so it uses the cosine of the fixed
        // direction.
        EXPECT_DOUBLE_EQ(s.pdfReverse, fixed.z * InvPi);
        EXPECT_EQ(s.transmittedIor, nullptr);
        EXPECT_EQ(s.smoothness, 0.0f);
        EXPECT_EQ(s.indexWavelength, 255);
        EXPECT_EQ(s.marked, 0);
    }
}

TEST_F(BsdfOrenNayarTest, GrazingDirectionsGiveNothing)
{
    const BsdfOrenNayar &b = bsdfOf(100);
    const BsdfOrenNayar::Context context = impact(b);
    // u.x = 1 gives cos = 0: the sample fails.
    BsdfSample s;
    EXPECT_FALSE(b.sample(s, context, {0, 0, 1}, {1.0, 0.25}));
    // A fixed direction in the surface fails too (no reverse density).
    EXPECT_FALSE(b.sample(s, context, {1, 0, 0}, {0.5, 0.25}));

    BsdfContribution e;
    // A marker value: for a rejected direction evaluate sets pdf to zero but leaves the weights as
    // they were, so a caller has to test pdf before reading them.
    e.weight[0] = 42.0f;
    // The cosine of 0.5e-6 is positive yet rejected, so the cutoff lies above it and not at zero.
    b.evaluate(e, {1, 0, 0.5e-6}, {0, 0, 1}, context);
    EXPECT_EQ(e.pdf, 0.0);
    EXPECT_EQ(e.weight[0], 42.0f);
    // Below the surface counts by its absolute cosine.
    b.evaluate(e, unitVector(0, 0.6, -0.8), {0, 0, 1}, context);
    EXPECT_DOUBLE_EQ(e.pdf, 0.8 * InvPi);
}

TEST_F(BsdfOrenNayarTest, SamplesFollowTheCosineDensity)
{
    const BsdfOrenNayar &b = bsdfOf(70);
    const BsdfOrenNayar::Context context = impact(b);
    const double3 fixed = unitVector(-0.3, 0.2, 0.6);
    // The cosine density integrates to 1 over the upper hemisphere, so nearly no draw may fail,
    // and a sample below the surface lands in a cell that expects none. Roughness changes the
    // weights only, not this density.
    expectSamplesFollowPdf(
        [&](double2 u) -> std::optional<DrawnDirection> {
            BsdfSample s;
            if (!b.sample(s, context, fixed, u))
                return std::nullopt;
            return DrawnDirection{s.direction, s.pdf};
        },
        [](const double3 &d) { return d.z > 0.0 ? d.z * InvPi : 0.0; }, 0.01);
}

TEST_F(BsdfOrenNayarTest, WeightsMatchEvaluationAndAreReciprocal)
{
    const BsdfOrenNayar &b = bsdfOf(100, 0.8);
    const BsdfOrenNayar::Context context = impact(b);
    StandardRandomManager random;
    int rough = 0;
    for (int n = 0; n < 300; ++n) {
        const double3 fixed = uniformHemisphere(random.uniformDouble2());
        BsdfSample s;
        if (!b.sample(s, context, fixed, random.uniformDouble2()))
            continue;
        BsdfContribution forward;
        b.evaluate(forward, s.direction, fixed, context);
        // Sampling and evaluation compute these numbers separately; a change to the density or the
        // factor in one has to be made in the other.
        EXPECT_NEAR(forward.pdf, s.pdf, 1e-12);
        EXPECT_NEAR(forward.pdfReverse, s.pdfReverse, 1e-12);
        EXPECT_FLOAT_EQ(forward.weight[0], s.weight[0]);
        EXPECT_FLOAT_EQ(forward.weightReverse[0], s.weightReverse[0]);

        BsdfContribution backward;
        b.evaluate(backward, fixed, s.direction, context);
        // Undoes the weighting to get the plain BRDF value: weight x density / cosine. A
        // Lambertian surface of reflectance 0.8 would give 0.8 / pi = 0.2546 for any pair.
        // Swapping the two directions must not change it.
        const double value = forward.weight[0] * forward.pdf / s.direction.z;
        EXPECT_NEAR(backward.weight[0] * backward.pdf / fixed.z, value, 1e-5 * value);
        // Counts the pairs whose value differs from the Lambertian one, since reciprocity would
        // hold trivially if the factor were always 1.
        rough += std::fabs(value - context.reflectance[0] * InvPi) > 1e-3;
    }
    // The pairs really exercise the roughness factor.
    EXPECT_GT(rough, 100);
}

TEST_F(BsdfOrenNayarTest, NoEnergyGain)
{
    // Directional albedo of a white surface: the mean sample weight. Smooth surfaces return
    // everything; rough ones return less, never more, down to grazing fixed directions.
    struct Case {
        double gd, fixedZ;
    };
    const Case cases[] = {{0, 0.7},    {30, 1.0},  {30, 0.05}, {80, 0.5},
                          {100, 0.2},  {100, 0.01}, {100, 1.0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.gd << " " << c.fixedZ);
        const BsdfOrenNayar &b = bsdfOf(c.gd, 1.0);
        const BsdfOrenNayar::Context context = impact(b);
        // Read back from the context because the spectrum of a white colour need not be exactly 1
        // in this lane.
        const float albedo = context.reflectance[0];
        const double3 fixed{std::sqrt(1.0 - c.fixedZ * c.fixedZ), 0.0, c.fixedZ};
        // A failed draw counts as zero, so lost samples lower the mean instead of being averaged
        // away.
        const Estimate e = estimate(100000, [&](double2 u) {
            BsdfSample s;
            return b.sample(s, context, fixed, u) ? double(s.weight[0]) : 0.0;
        });
        if (c.gd == 0.0) {
            EXPECT_NEAR(e.mean, albedo, 1e-9);
        }
        // One-sided with four standard errors of slack, so noise alone is unlikely to look like an
        // energy gain.
        EXPECT_LE(e.mean, albedo + 4.0 * e.error);
        // Guards against a factor that collapses: at gd 100 the A term alone is still 0.538.
        EXPECT_GT(e.mean, 0.45 * albedo);
    }
}

} // namespace
