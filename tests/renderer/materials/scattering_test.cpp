/*
 * Tests the Schlick phase function: the mapping from g to the k that the density takes, two
 * samplers against that density, and the slab terms against closed expressions per lane. The
 * sampling tests go through expectSamplesFit, which draws directions, bins them over the sphere
 * and compares the histogram with the integrated density. The samplers take g while SchlickPdf
 * takes k, so these tests convert g with SchlickK first and also compare the returned density at
 * the sampled direction.
 */
#include "renderer/materials/scattering.h"

#include "materialscene.h"
#include "renderer/scene/vectormath.h"
#include "spherebins.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qx::vantu {
namespace {

using test::SphereBins;

using vecmath::dot;

constexpr auto &unit = test::unitVector;

TEST(Scattering, SchlickParameter)
{
    struct Case {
        float g;
        float k;
    };
    // Both ends stop short of a magnitude of 1, where the density would degenerate. The formula
    // below gives almost exactly 1 for g = 1, yet 0.999999 is expected; for g = -1 it gives about
    // -3, and the result is held at -0.95.
    const Case cases[] = {{0.0f, 0.0f}, {1.0f, 0.999999f}, {-1.0f, -0.95f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.g);
        EXPECT_FLOAT_EQ(Scattering::SchlickK(c.g), c.k);
    }
    // 1.55 g' - 0.55 g'^3 with g' = 0.9381 g, then 1 - (1 - k0)^2.
    const double scaled = 0.9381 * 0.4;
    const double k0 = 1.55 * scaled - 0.55 * scaled * scaled * scaled;
    // For g = 0.4, k0 is about 0.5526 and k about 0.7998.
    EXPECT_NEAR(Scattering::SchlickK(0.4f), 1.0 - (1.0 - k0) * (1.0 - k0), 1e-6);
    EXPECT_LT(Scattering::SchlickK(-0.4f), 0.0f);
    // g = 0 is isotropic.
    double3 out;
    EXPECT_NEAR(Scattering::SampleSchlick(out, {0.0, 0.0, 1.0}, 0.0f, {0.3, 0.7}),
                1.0 / (4.0 * M_PI), 1e-12);
}

TEST(Scattering, SchlickSamplesFollowTheirDensity)
{
    struct Case {
        float g;
        double3 d;
    };
    const Case cases[] = {{0.0f, unit(0.0, 0.0, 1.0)},   {0.3f, unit(0.3, -0.5, 0.81)},
                          {-0.5f, unit(-0.7, 0.2, -0.4)}, {0.7f, unit(0.1, 0.9, 0.2)},
                          {0.5f, unit(0.0, -1.0, 0.0)},   {-0.95f, unit(1.0, 0.0, 0.0)}};
    const SphereBins bins;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "g " << c.g << " d " << c.d.x << ", " << c.d.y << ", "
                                        << c.d.z);
        const float k = Scattering::SchlickK(c.g);
        // At g = 0 the 512 equal bins expect about 391 draws each. Six cases make the third
        // argument 12, so each fit is judged at significance 0.01 / 12.
        test::expectSamplesFit(
            bins, 200000, 2 * int(std::size(cases)),
            [&](double3 &v, RandomManager &random) {
                const double pdf = Scattering::SampleSchlick(v, c.d, c.g, random.uniformDouble2());
                // The tolerance is relative because the density spans a wide range: at k = -0.95
                // its largest value is 39 squared, or 1521, times its smallest.
                EXPECT_NEAR(pdf, Scattering::SchlickPdf(k, dot(v, c.d)), 1e-6 * pdf);
                return true;
            },
            [&](const double3 &v) { return Scattering::SchlickPdf(k, dot(v, c.d)); });
    }
}

// Choosing the upper direction with probability 1 - split and the lower one otherwise
// reproduces the whole phase function.
TEST(Scattering, DualSamplesSplitThePhaseFunction)
{
    struct Case {
        float g;
        double3 d;
    };
    const Case cases[] = {{0.0f, unit(0.0, 0.0, 1.0)},
                          {0.4f, unit(0.6, -0.2, 0.5)},
                          {-0.6f, unit(-0.3, 0.8, 0.3)},
                          {0.8f, unit(0.2, 0.1, 0.05)}};
    const SphereBins bins;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "g " << c.g);
        const float k = Scattering::SchlickK(c.g);
        test::expectSamplesFit(
            bins, 200000, 2 * int(std::size(cases)),
            [&](double3 &v, RandomManager &random) {
                Scattering::DualSample dual;
                Scattering::SampleSchlickDual(dual, c.d, c.g, random.uniformDouble2());
                // A zero density marks a pair too close to the plane z = 0, for which the bounds
                // below need not hold.
                if (dual.pdfUpper > 0.0) {
                    EXPECT_GE(dual.upper.z, 1e-6);
                    EXPECT_LE(dual.lower.z, -1e-6);
                    // The densities are values of the whole phase function, not divided by the
                    // chance of picking that side.
                    EXPECT_NEAR(dual.pdfUpper, Scattering::SchlickPdf(k, dot(dual.upper, c.d)),
                                1e-6 * dual.pdfUpper);
                    EXPECT_NEAR(dual.pdfLower, Scattering::SchlickPdf(k, dot(dual.lower, c.d)),
                                1e-6 * dual.pdfLower);
                }
                // The choice needs a random number of its own, independent of the pair that placed
                // the directions. It is made even when the densities are zero, so both directions
                // must still be unit vectors or the fit counts them as lost.
                v = random.uniformDouble() < dual.split ? dual.lower : dual.upper;
                return true;
            },
            [&](const double3 &v) { return Scattering::SchlickPdf(k, dot(v, c.d)); });
    }
}

TEST(Scattering, DualSampleAlongTheNormal)
{
    for (float g : {0.0f, 0.5f, -0.5f}) {
        SCOPED_TRACE(g);
        Scattering::DualSample dual;
        Scattering::SampleSchlickDual(dual, {0.0, 0.0, 1.0}, g, {0.25, 0.6});
        // Integrating the phase function over the lower hemisphere with the direction along +z
        // gives (1 - k) / 2: 0.5 for g = 0, about 0.054 for g = 0.5.
        EXPECT_NEAR(dual.split, (1.0 - Scattering::SchlickK(g)) / 2.0, 1e-12);
        // Both directions share the azimuth.
        EXPECT_NEAR(std::atan2(dual.upper.y, dual.upper.x), std::atan2(dual.lower.y, dual.lower.x),
                    1e-9);
        EXPECT_GT(dual.pdfUpper, 0.0);
    }
    // A split direction that grazes the plane gives no densities.
    Scattering::DualSample dual;
    Scattering::SampleSchlickDual(dual, {0.0, 0.0, 1.0}, 0.0f, {1e-13, 0.0});
    EXPECT_EQ(dual.pdfUpper, 0.0);
    EXPECT_EQ(dual.pdfLower, 0.0);
}

TEST(Scattering, FirstOrderSlabTerms)
{
    SpecF tau, color;
    // Optical depth rises from 0 to 1.75 while colour falls from 0.9 to 0.2, so the lanes cover
    // both clamped and unclamped results.
    for (uint32_t i = 0; i < 8; ++i) {
        tau[i] = 0.25f * float(i);
        color[i] = 0.9f - 0.1f * float(i);
    }
    SpecF backward, forward, forwardEqual;
    Scattering::FirstOrderBackwardScattering(backward, tau, color, 2.0, 3.0, 99.0);
    Scattering::FirstOrderForwardScattering(forward, tau, color, 0.5, 0.7, 99.0);
    // Equal third and fourth arguments are a case of their own: the expected factor on the
    // attenuation is 1, against 2 for the pair 0.5 and 0.7.
    Scattering::FirstOrderForwardScattering(forwardEqual, tau, color, 0.5, 0.5, 99.0);
    for (uint32_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        const double attenuation = std::exp(-double(tau[i]));
        EXPECT_NEAR(backward[i], std::min(1.0, (attenuation + 0.2) * color[i]), 1e-6);
        EXPECT_NEAR(forward[i], std::min(1.0, 2.0 * attenuation * color[i]), 1e-6);
        EXPECT_NEAR(forwardEqual[i], std::min(1.0, attenuation * color[i]), 1e-6);
    }
    // Lane 0 (no optical depth) is clamped to 1.
    EXPECT_EQ(backward[0], 1.0f);
    // Before clamping, lane 0 is (1 + 0.2) * 0.9 = 1.08 backward and 2 * 0.9 = 1.8 forward.
    EXPECT_EQ(forward[0], 1.0f);
}

} // namespace
} // namespace qx::vantu
