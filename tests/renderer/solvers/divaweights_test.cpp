#include "renderer/solvers/divaweights.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace qx::vantu::diva {
namespace {

SpecF uniformSpec(float value)
{
    SpecF s;
    for (uint32_t i = 0; i < tracedWavelengthCount; ++i)
        s[i] = value;
    return s;
}

TEST(DivaWeights, SmoothnessClassesAndBounceFade)
{
    struct Ramp {
        float s, ramp;
    };
    const Ramp ramps[] = {{-1.0f, 0.0f}, {0.55f, 0.0f}, {0.65f, 0.25f}, {0.75f, 1.0f}, {1.0f, 1.0f}};
    for (const Ramp &r : ramps) {
        SCOPED_TRACE(r.s);
        EXPECT_NEAR(smoothProbability(r.s), r.ramp, 1e-6f);
        EXPECT_NEAR(receptionFactor(r.s, 0.2f, 0.8f), 0.2f + 0.6f * r.ramp, 1e-6f);
    }

    // "bouncesDiffuse" 1 with counters (1, 0): a diffuse lobe is dropped, a specular one keeps
    // fade 1 while "bouncesSpecular" >= 1.
    struct Fade {
        float s;
        float diffuseLimit, specularLimit;
        float fade;
    };
    const Fade fades[] = {
        {0.3f, 1.0f, 256.0f, 0.0f}, {0.8f, 1.0f, 1.0f, 1.0f}, {0.8f, 1.0f, 0.0f, 0.0f},
        {0.65f, 1.0f, 256.0f, 0.75f}, // half an extra diffuse bounce: p = 0.25
        {-1.0f, 0.0f, 0.0f, 0.0f},    // pass-through adds nothing; (1, 0) over limit 0
        {0.3f, 256.0f, 256.0f, 1.0f},
    };
    for (const Fade &f : fades) {
        SCOPED_TRACE(f.s);
        ControlBounces counters{1.0f, 0.0f};
        counters.update(f.s);
        EXPECT_NEAR(bounceFade(bounceExcess(counters, f.diffuseLimit, f.specularLimit)), f.fade,
                    1e-5f);
    }
}

TEST(DivaWeights, ContinuationProbabilityFollowsTheSideRules)
{
    struct Case {
        const char *what;
        float weight;
        unsigned n;
        float sp;
        bool lightSide;
        double q;
    };
    const Case cases[] = {
        {"camera side: first four bounces free", 0.01f, 3, 0.0f, false, 1.0},
        {"light side: first three bounces free", 0.01f, 2, 0.0f, true, 1.0},
        {"light side: fourth bounce", 0.5f, 3, 0.0f, true, 0.5},
        {"camera floor", 0.01f, 4, 0.0f, false, 0.35},
        {"light floor", 0.01f, 3, 0.0f, true, 0.125},
        {"nearly specular path", 0.01f, 9, 0.93f, false, 1.0},
        {"blend towards 1", 0.5f, 9, 0.5f, false, 0.75},
        {"no blend past 15 bounces", 0.5f, 16, 0.5f, false, 0.5},
        {"ceiling", 2.0f, 9, 0.0f, false, 0.99},
        {"sp of -1 enters the blend as -1", 0.9f, 9, -1.0f, false, 0.8},
        {"vanishing weight", 1e-10f, 0, 1.0f, false, 0.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(continuationProbability(uniformSpec(c.weight), c.n, c.sp, c.lightSide), c.q,
                    1e-6);
    }
    SpecF oneLane;
    oneLane[5] = 0.6f;
    EXPECT_NEAR(continuationProbability(oneLane, 5, 0.0f, false), 0.6, 1e-6) << "largest lane";
    // Early bounces are free only for a weight that carries light in some lane, whichever.
    EXPECT_EQ(continuationProbability(oneLane, 2, 0.0f, false), 1.0) << "dark first lane";
    EXPECT_EQ(continuationProbability(oneLane, 9, 0.95f, false), 1.0) << "dark first lane";
    SpecF firstNan = uniformSpec(0.5f);
    firstNan[0] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(continuationProbability(firstNan, 2, 0.0f, false), 0.0) << "NaN first lane";

    unsigned n = 0;
    float sp = -1.0f;
    countBounce(n, sp, -1.0f);
    EXPECT_EQ(n, 0u);
    countBounce(n, sp, 0.5f);
    countBounce(n, sp, 0.5f);
    EXPECT_EQ(n, 2u);
    EXPECT_FLOAT_EQ(sp, 0.25f);
}

// A weight's walk along a subpath, from the first vertex past the aperture or the emitter,
// reads at each vertex the roulette the tracer sampled there: the tracer continues from a
// vertex of depth d and smoothness product sp (a pass-through at the first vertex, which the
// aperture's or emitter's sample does not enter) by an event of smoothness s with the
// probability at (d, sp combined with s). A walk that counted the first vertex's event twice,
// or the aperture's or emitter's sample, read another probability on glossy paths past the
// free bounces.
TEST(DivaWeights, WalksReadTheRouletteTheTracerSampled)
{
    struct Path {
        const char *name;
        std::vector<float> events;
    };
    const Path paths[] = {
        {"near-specular", {0.97f, 0.97f, 0.97f, 0.97f, 0.97f, 0.97f}},
        {"glossy", {0.8f, 0.8f, 0.8f, 0.8f, 0.8f, 0.8f, 0.8f}},
        {"glossy then rough", {0.9f, 0.95f, 0.9f, 0.3f, 0.9f, 0.9f}},
        {"rough", {0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},
        {"first event smooth", {0.965f, 0.99f, 0.99f, 0.99f, 0.99f}},
        {"pass-throughs between", {0.9f, -1.0f, 0.9f, 0.9f, -1.0f, 0.9f, 0.9f, 0.9f}},
        {"long glossy", std::vector<float>(20, 0.99f)}};
    const SpecF w = uniformSpec(0.2f);
    for (const bool lightSide : {false, true}) {
        SCOPED_TRACE(lightSide ? "light side" : "camera side");
        for (const Path &path : paths) {
            SCOPED_TRACE(path.name);
            int32_t depth = 2;
            float product = PassThrough;
            unsigned n = FirstVertexBounces;
            float sp = FirstVertexSmoothness;
            for (size_t k = 0; k < path.events.size(); ++k) {
                SCOPED_TRACE(k);
                const float s = path.events[k];
                const float sampled = combineSmoothness(product, s);
                countBounce(n, sp, s);
                if (s != PassThrough) {
                    EXPECT_EQ(n, unsigned(depth));
                    EXPECT_NEAR(sp, sampled, 1e-6f);
                    EXPECT_NEAR(continuationProbability(w, n, sp, lightSide),
                                continuationProbability(w, unsigned(depth), sampled, lightSide),
                                1e-6);
                }
                product = sampled;
                depth += s == PassThrough ? 0 : 1;
            }
        }
    }
}

TEST(DivaWeights, MediumSegmentsWeighTheLanesBySpectralAlbedo)
{
    SpecF sigmaT = uniformSpec(2.0f), sigmaS = uniformSpec(1.0f);
    sigmaT[3] = 0.0f; // a lane without extinction: albedo 0, transmittance 1
    const SpecF albedo = mediumAlbedo(sigmaT, sigmaS);
    EXPECT_EQ(albedo[3], 0.0f);
    EXPECT_FLOAT_EQ(albedo[0], 0.5f);
    SpecF spectral = uniformSpec(1.0f);
    const MediumSegment passed = mediumSegment(spectral, sigmaT, albedo, 0.5, false);
    EXPECT_EQ(passed.transmittance[3], 1.0f);
    // Seven lanes of probability 1/7 each pass with exp(-1).
    EXPECT_NEAR(passed.distanceFactor, std::exp(-1.0), 1e-6);
    EXPECT_NEAR(spectral[0], std::exp(-1.0), 1e-6);
    SpecF again = uniformSpec(1.0f);
    EXPECT_NEAR(mediumSegment(again, sigmaT, albedo, 0.5, true).distanceFactor,
                2.0 * std::exp(-1.0), 1e-6)
        << "a sampled scattering distance: density sigmaT T";
    SpecF dark;
    EXPECT_NEAR(mediumSegment(dark, sigmaT, albedo, 0.5, false).distanceFactor,
                (7.0 * std::exp(-1.0) + 1.0) / 8.0, 1e-6)
        << "no albedo-weighted lane: 1/8 each";
    EXPECT_EQ(mediumTransmittance(uniformSpec(1e3f), 1.0)[0], 0.0f) << "below -708.4";

    EXPECT_DOUBLE_EQ(mediumEffectiveLength(0.01), 0.01);
    EXPECT_NEAR(mediumEffectiveLength(0.0015 * (1.0 - 1e-12)), 0.0015, 1e-8)
        << "both lengths agree at 0.0015";
    EXPECT_NEAR(mediumEffectiveLength(1e-6), 0.0146036 * std::pow(1e-6, 0.35), 1e-12);
}

// The factor is the adjoint's ratio |ns.wIn| |ng.wOut| / (|ns.wOut| |ng.wIn|), unclamped.
// (Clamped as a whole, a normal that the camera side turned until all but perpendicular to the
// camera direction was cut to 64 where it is about 500, and light tracing drew such points
// nearly black; with the arrival's ratio clamped to 64, a light half a degree above a mapped
// floor whose normal leans towards it lost a third of its light.)
TEST(DivaWeights, ShadingNormalFactorIsTheUnclampedAdjointRatio)
{
    const double3 up{0, 0, 1};
    const double s = std::sqrt(0.5);
    EXPECT_FLOAT_EQ(shadingNormalFactor(up, up, {s, 0, s}, {0, 0, 1}), 1.0f);
    const double3 tilted{s, 0, s};
    // |ns.wIn| |ng.wOut| / (|ns.wOut| |ng.wIn|) = (1 * 1) / (s * s)
    EXPECT_NEAR(shadingNormalFactor(tilted, up, {s, 0, s}, {0, 0, 1}), 2.0, 1e-6);
    EXPECT_EQ(shadingNormalFactor(up, up, {0, 0, 1}, {1e-3, 0, 1}), 1.0f);
    // Arriving 1e-3 above the surface: (s (1 + 1e-3) / 1e-3) / s, far beyond 64.
    const double norm = std::sqrt(1.0 + 1e-6);
    const double3 grazing{1.0 / norm, 0, 1e-3 / norm};
    EXPECT_NEAR(shadingNormalFactor(tilted, up, grazing, {0, 0, 1}), 1001.0, 1e-4 * 1001.0);
    EXPECT_EQ(shadingNormalFactor(up, up, {1, 0, 0}, {0, 0, 1}), 0.0f)
        << "an arrival along the surface, of no measure";
    EXPECT_EQ(shadingNormalFactor(tilted, up, {-s, 0, s}, {0, 0, 1}), 0.0f)
        << "an arrival along the shading horizon carries nothing";
    // A normal turned until 0.1 degree above the camera direction wOut, 30 degrees above the
    // surface: (0.866 * 0.5) / sin 0.1 degree, about 248.
    const double e = std::sin(0.1 * 3.14159265358979 / 180.0), c = std::sqrt(1.0 - e * e);
    const double3 wOut{std::sqrt(0.75), 0, 0.5};
    const double3 turned{-0.5 * c + e * wOut.x, 0, std::sqrt(0.75) * c + e * wOut.z};
    const double expected = turned.z * 0.5 / e;
    EXPECT_GT(expected, 200.0);
    EXPECT_NEAR(shadingNormalFactor(turned, up, {0, 0, 1}, wOut), expected, 1e-4 * expected);
}

TEST(DivaWeights, PowerHeuristicAndUniqueUnion)
{
    EXPECT_FLOAT_EQ(powerHeuristic({4.0, 0}, {12.0, 0}), 0.25f);
    EXPECT_EQ(powerHeuristic({1e-257, 0}, {1e-300, 0}), 0.0f) << "tiny numerator";
    // Terms 2^1024 apart: the smaller one is dropped.
    EXPECT_FLOAT_EQ(powerHeuristic({1.0, 1024}, {1.0, 0}), 1.0f);
    EXPECT_EQ(powerHeuristic({0.0, 0}, {0.0, 0}), 0.0f);

    EXPECT_TRUE(uniqueUnionAccepts(false, 5, 3, 2, 1));
    EXPECT_TRUE(uniqueUnionAccepts(true, 2, 1, 2, 1));
    EXPECT_FALSE(uniqueUnionAccepts(true, 2, 0, 2, 1));
    EXPECT_FALSE(uniqueUnionAccepts(true, 3, 1, 2, 1));
}

TEST(DivaWeights, SplatCellsOfARasterPosition)
{
    const SplatCells cells = splatCells(10.6f, 3.2f, 16);
    EXPECT_EQ(cells.xyz, 3u * 17 + 10);
    EXPECT_EQ(cells.subpixel, 6u * 33 + 21);
    const SplatCells corner = splatCells(15.99f, 0.0f, 16);
    EXPECT_EQ(corner.xyz, 15u);
    EXPECT_EQ(corner.subpixel, 31u);
}

} // namespace
} // namespace qx::vantu::diva
