/*
 * Checks spot emitters: how aperture and penumbra become an outer and an inner cone, how radiance
 * falls off between them, and how the output mode decides whether energy belongs to the whole
 * light or to its area. The fixture makes a node, initialises and prepares an emitter from it and
 * sets its wavelengths; tests then read the cones, ask for radiance at chosen angles, or trace
 * rays from a disk. The sampling tests rely on the outer cone as the limit of all directions, and
 * the power test integrates the emitter's own falloff to find the flux it expects.
 */
#include "renderer/materials/emittercone.h"

#include "../scene/sampling.h"
#include "emitterscene.h"
#include "renderer/scene/disksurface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace qx::vantu {
namespace {

using test::EmitterScene;

constexpr double pi = std::numbers::pi;
// Half a degree in radians, pi / 360. Multiplying a full cone angle in degrees by it gives the
// half angle whose cosine the emitter stores.
constexpr double halfDegree = 0.008726646259971648;

// Holds the scene and the wavelengths shared by the emitters of a test. Unlike an area light, the
// spot is prepared here without a scene sphere, as its directions depend on its own cone.
class EmitterConeTest : public ::testing::Test {
protected:
    vantu_sdk::Node spotNode(double aperture, double penumbra, const char *output = "absolute")
    {
        const vantu_sdk::Node node = scene.create("spotLight");
        EmitterScene::set(node, "aperture", aperture);
        EmitterScene::set(node, "penumbra", penumbra);
        EmitterScene::set(node, "output", String(output));
        return node;
    }

    std::unique_ptr<EmitterCone> prepared(const vantu_sdk::Node &node)
    {
        auto emitter = std::make_unique<EmitterCone>(node);
        emitter->initialize(node);
        emitter->onPrepare();
        emitter->onUpdateWavelengths(conversion);
        return emitter;
    }

    // A unit direction tilted from the z axis towards x. The placed disk faces z, so the argument
    // is the angle from the light's axis.
    static double3 atAngle(double degrees)
    {
        const double a = degrees * pi / 180.0;
        return {std::sin(a), 0.0, std::cos(a)};
    }

    EmitterScene scene;
    ColorConversion conversion = test::conversionAt(0.6f);
};

// The penumbra counts on both sides of the cone, so twice its value is added to the aperture. A
// positive one widens the outer cone, 60 and 10 giving 80 and 60; a negative one narrows the
// inner, 60 and -10 giving 60 and 40. Both angles are held between 0.01 and 179.99 degrees, as in
// 60 - 200 = -140, which becomes 0.01.
TEST_F(EmitterConeTest, ApertureAndPenumbraGiveTheCones)
{
    struct Case {
        double aperture, penumbra, outer, inner;
    };
    const Case cases[] = {{90, 0, 90, 90},         {60, 10, 80, 60},    {60, -10, 60, 40},
                          {60, -100, 60, 0.01},    {200, 0, 179.99, 179.99},
                          {0, 0, 0.01, 0.01},      {170, 30, 179.99, 170}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.aperture << " " << c.penumbra);
        const auto emitter = prepared(spotNode(c.aperture, c.penumbra));
        EXPECT_DOUBLE_EQ(emitter->cosOuter, std::cos(c.outer * halfDegree));
        EXPECT_DOUBLE_EQ(emitter->cosInner, std::cos(c.inner * halfDegree));
    }
}

TEST_F(EmitterConeTest, SoftEdgeFalloff)
{
    DiskSurface disk;
    const auto instance = test::placed(disk, Matrix4d());
    // The half angles are 40 degrees outside and 30 inside. "scaleByArea" keeps the disk's area
    // out of the radiance, so the ratio to the stored value is the falloff alone.
    const auto emitter = prepared(spotNode(60, 10, "scaleByArea"));
    struct Case {
        double degrees;
        float falloff;
    };
    // The falloff is the square of the position between the edges, measured in cosines. At 35
    // degrees that is (0.8192 - 0.7660) / (0.8660 - 0.7660) = 0.531, squared 0.282.
    const double s = (std::cos(35 * pi / 180) - std::cos(40 * pi / 180)) /
                     (std::cos(30 * pi / 180) - std::cos(40 * pi / 180));
    // The -1 is a marker, not a falloff: just inside the outer edge the value must be positive but
    // below a thousandth of the full radiance. At 39.9 degrees the square is about 0.00013.
    const Case cases[] = {{0, 1.0f}, {29, 1.0f}, {35, float(s * s)}, {39.9, -1}, {41, 0.0f}};
    EXPECT_NEAR(s * s, 0.282, 0.001);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.degrees);
        SpecF radiance;
        emitter->onTraceRadiance(radiance, test::sampleFacingUp(*instance), atAngle(c.degrees), nullptr);
        if (c.falloff < 0.0f) {
            EXPECT_GT(radiance[3], 0.0f);
            EXPECT_LT(radiance[3], 0.001f * emitter->radiance[3]);
            continue;
        }
        for (uint32_t i = 0; i < tracedWavelengthCount; ++i)
            EXPECT_FLOAT_EQ(radiance[i], emitter->radiance[i] * c.falloff);
    }

    // A ray that sees the disk gets no soft edge: full radiance up to the outer cone.
    MaterialContext context;
    context.frame = test::frameOf({0, 0, 1});
    SpecF seen;
    // At 39 degrees a light sample would be almost dark, but a direct view takes the full
    // radiance. At 41 degrees, beyond the outer cone, both are 0.
    emitter->onImpactRadiance(seen, context, atAngle(39), Impact(), 1.0f, {},
                              EnumTypeIllumination::Background);
    EXPECT_EQ(seen[0], emitter->radiance[0]);
    emitter->onImpactRadiance(seen, context, atAngle(41), Impact(), 1.0f, {},
                              EnumTypeIllumination::Background);
    EXPECT_EQ(seen[0], 0.0f);
}

// A spot of radius 0 has no area: the whole light's units give its power to the point, and
// an emission per unit of area gives it none.
TEST_F(EmitterConeTest, OutputChoosesTheUnits)
{
    // A radius of 2 gives the area 4 pi, about 12.57, large enough that a missing or doubled
    // division by the area shows clearly.
    DiskSurface disk;
    disk.radius = 2.0f;
    const auto instance = test::placed(disk, Matrix4d());
    const float area = instance->totalArea;
    ASSERT_NEAR(area, 4.0 * pi, 1e-5);
    DiskSurface point;
    point.radius = 0.0f;
    const auto pointInstance = test::placed(point, Matrix4d());
    struct Case {
        const char *output;
        EmitterUnits units;
        bool wholeLight;
    };
    // The third row differs in its capital letter and must select the same mode, so the case of
    // the name does not matter.
    const Case cases[] = {{"absolute", EmitterUnits::Lumen, true},
                          {"scaleByArea", EmitterUnits::Lux, false},
                          {"ScaleByArea", EmitterUnits::Lux, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.output);
        const vantu_sdk::Node node = spotNode(90, 0, c.output);
        EmitterScene::set(node, "intensity", 2.0);
        EmitterScene::set(node, "multiplier", 3.0);
        const auto emitter = prepared(node);
        // Intensity 2 times multiplier 3 is 6, and the emitter's energy carries a further factor
        // of 4, which gives 24.
        EXPECT_EQ(emitter->energy, 24.0f);
        EXPECT_EQ(emitter->units, c.units);
        EXPECT_EQ(bool(emitter->emitterFlags & EmitterFlag::WholeLightUnit), c.wholeLight);
        const SpecF white = emitter->colorSpectrum(1, 1, 1);
        SpecF radiance;
        emitter->onTraceRadiance(radiance, test::sampleFacingUp(*instance), {0, 0, 1}, nullptr);
        // The scale before the area is applied: energy over pi and the luminous integral.
        // "absolute" then divides it by the disk's area; for the point, whose area is 0, it is
        // used undivided.
        const float scale = float(24.0 / (emitter->luminousIntegral * pi));
        for (uint32_t i = 0; i < tracedWavelengthCount; ++i)
            EXPECT_FLOAT_EQ(radiance[i], white[i] * scale / (c.wholeLight ? area : 1.0f));
        emitter->onTraceRadiance(radiance, test::sampleFacingUp(*pointInstance), {0, 0, 1},
                                 nullptr);
        for (uint32_t i = 0; i < tracedWavelengthCount; ++i)
            EXPECT_FLOAT_EQ(radiance[i], c.wholeLight ? white[i] * scale : 0.0f);
    }
}

// Removing the input is not the same as leaving it at its default: the energy becomes 0 and the
// light is dark.
TEST_F(EmitterConeTest, MissingMultiplierGivesNoEnergy)
{
    vantu_sdk::Node node = spotNode(90, 0);
    node.removeInput(String("multiplier"));
    EXPECT_EQ(prepared(node)->energy, 0.0f);
}

TEST_F(EmitterConeTest, DirectionSamplingFollowsItsPdf)
{
    // With a penumbra of 5 the outer cones are 10.5, 70 and 179.99 degrees, the last cut down from
    // 189. They cover a narrow beam, an ordinary spot and nearly the whole hemisphere.
    for (const double aperture : {0.5, 60.0, 179.0}) {
        SCOPED_TRACE(aperture);
        const auto emitter = prepared(spotNode(aperture, 5));
        test::expectTraceFollowsPdf(*emitter, {1, 2, 3}, test::frameOf({1, -1, 0.5f}),
                                    emitter->cosOuter);
    }
}

// The light's power leaves its disk, and a spot of radius 0, a point, sends the same.
TEST_F(EmitterConeTest, TracedPowerMatchesTheEnergy)
{
    struct Case {
        float radius;
        double aperture, penumbra;
    };
    // The rows cover a hard edge, a soft edge outside the aperture, one inside it, and a point.
    // The last repeats the second row's cone, so its flux must agree with a disk of radius 0.5.
    const Case cases[] = {{0.5f, 90, 0}, {0.5f, 60, 10}, {0.5f, 120, -30}, {0.0f, 60, 10}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.radius << " " << c.aperture << " " << c.penumbra);
        DiskSurface disk;
        disk.radius = c.radius;
        const auto instance = test::placed(disk, Matrix4d());
        const auto samplePoint = [&](SurfaceSample &sample, double2 u) {
            return disk.onGenerateAreaSample(sample, *instance, 0.0, u);
        };
        const vantu_sdk::Node node = spotNode(c.aperture, c.penumbra);
        EmitterScene::set(node, "intensity", 250.0);
        const auto emitter = prepared(node);
        // Luminous flux of radiance energy / (pi area) over the cone, with the soft edge:
        // 2 energy times the integral of falloff(c) c dc from the outer edge to 1.
        double share = 0.0;
        // The midpoint rule in the cosine, from the outer edge to 1. For the hard 90 degree cone
        // the sum tends to 1 - cos^2 45 = 0.5, so a flux of 500 is expected there.
        const int steps = 100000;
        const double width = (1.0 - emitter->cosOuter) / steps;
        for (int k = 0; k < steps; ++k) {
            const double cosine = emitter->cosOuter + (k + 0.5) * width;
            share += 2.0 * double(emitter->falloff(cosine)) * cosine * width;
        }
        double flux = 0.0;
        const int offsets = 32;
        // Averaging over evenly spaced wavelength offsets replaces the few wavelengths of one
        // trace with a fine cover of the spectrum, which the flux needs to come within 2 percent.
        for (int j = 0; j < offsets; ++j) {
            const ColorConversion wavelengths = test::conversionAt((j + 0.5f) / offsets);
            emitter->onUpdateWavelengths(wavelengths);
            flux += test::luminousFlux(test::tracedPower(*emitter, *instance, 4000, samplePoint),
                                       wavelengths) /
                    offsets;
        }
        // The intensity of 250 becomes an energy of 1000 through the factor of 4, and the share is
        // the part of it that the cone and its soft edge let through.
        EXPECT_NEAR(flux, 1000.0 * share, 0.02 * 1000.0 * share);
    }
}

} // namespace
} // namespace qx::vantu
