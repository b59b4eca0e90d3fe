/*
 * Checks area emitters built from scene nodes: the radiance they give for several units, the cone
 * of a projector, and the agreement between sampled directions and their reported density. The
 * fixture builds a node, turns it into an emitter and takes it through initialize, the scene
 * sphere, onPrepare and onUpdateWavelengths before a test asks for radiance or rays. Emission is
 * read through onTraceRadiance for a point on the light and through onImpactRadiance for a
 * direction of view, with a quad under an identity transform supplying the point and the area. The
 * statistical tests trace many rays and compare the result with closed forms.
 */
#include "renderer/materials/emitterarea.h"

#include "../scene/sampling.h"
#include "emitterscene.h"
#include "renderer/scene/quadsurface.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <numbers>

namespace qx::vantu {
namespace {

using test::EmitterScene;

constexpr double pi = std::numbers::pi;

// Each test gets its own scene and builds its emitters through prepared(), so the setup order is
// kept in one place. The scene member owns the nodes' context and is declared before the
// conversion that prepared() hands to the emitter.
class EmitterAreaTest : public ::testing::Test {
protected:
    // An emitter node with the unit, energy and, when aperture > 0, a projector.
    vantu_sdk::Node emitterNode(const char *unit, double energy, double aperture = 0.0,
                                const char *projectorEnergy = "focus")
    {
        const vantu_sdk::Node node = scene.create("emitter");
        EmitterScene::set(node, "unit", String(unit));
        EmitterScene::set(node, "energy", energy);
        if (aperture > 0.0) {
            const vantu_sdk::Node projector = scene.create("emitterProjector");
            EmitterScene::set(projector, "aperture", aperture);
            EmitterScene::set(projector, "energy", String(projectorEnergy));
            EmitterScene::link(node, "projector", projector);
        }
        return node;
    }

    // An emitter ready to trace: initialised, scene sphere of radius sceneRadius about the
    // origin, prepared, wavelengths set.
    std::unique_ptr<EmitterArea> prepared(const vantu_sdk::Node &node, double sceneRadius = 10.0)
    {
        // The order matters: initialize reads the node, the scene sphere must be in place before
        // onPrepare, and radiance is compared after onUpdateWavelengths has filled it for the
        // chosen wavelengths.
        auto emitter = std::make_unique<EmitterArea>(node);
        emitter->initialize(node);
        emitter->sceneCenter = {0, 0, 0};
        emitter->sceneRadius = sceneRadius;
        // Density of a uniform point on a disk with the sphere's radius, 1 / (pi r^2). It has to
        // be kept in step with sceneRadius by hand; for radius 10 it is about 0.00318.
        emitter->sceneDiskPdf = 1.0 / (pi * sceneRadius * sceneRadius);
        emitter->onPrepare();
        emitter->onUpdateWavelengths(conversion);
        return emitter;
    }

    EmitterScene scene;
    ColorConversion conversion = test::conversionAt(0.4f);
};

// A 90 degree aperture has a half angle of 45 degrees. "focus" gathers the light into the cone and
// multiplies the radiance by 1 / (1 - cos 45), about 3.414, while "waste" leaves it as it is;
// outside the cone both give exactly 0.
TEST_F(EmitterAreaTest, ProjectorFactor)
{
    QuadSurface quad;
    const auto instance = test::placed(quad, Matrix4d());
    // The angles are in radians: 0.5 is about 28.6 degrees, inside the 45 degree half angle, and
    // 0.9 is about 51.6 degrees, outside it.
    const double3 inside{std::sin(0.5), 0, std::cos(0.5)};
    const double3 outside{std::sin(0.9), 0, std::cos(0.9)};
    struct Case {
        const char *energy;
        float insideFactor;
    };
    const Case cases[] = {{"focus", float(1.0 / (1.0 - std::cos(pi / 4)))}, {"waste", 1.0f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.energy);
        const auto emitter = prepared(emitterNode("lux", 100.0, 90.0, c.energy));
        EXPECT_NEAR(emitter->cosHalfAperture, 0.7071067811865476, 1e-12);
        SpecF in, out;
        emitter->onTraceRadiance(in, test::sampleFacingUp(*instance), inside, nullptr);
        emitter->onTraceRadiance(out, test::sampleFacingUp(*instance), outside, nullptr);
        for (uint32_t i = 0; i < tracedWavelengthCount; ++i) {
            EXPECT_NEAR(in[i], emitter->radiance[i] * c.insideFactor, 1e-6f * in[i]);
            EXPECT_EQ(out[i], 0.0f);
        }
    }
    EXPECT_NEAR(1.0 / (1.0 - std::cos(pi / 4)), 3.414, 0.001);
}

// The full aperture is held between 0.1 and 179.9999 degrees before the cosine is taken, so the
// half angle stays above 0 and below 90 degrees. An aperture of 60 passes through unchanged.
TEST_F(EmitterAreaTest, ProjectorApertureIsClamped)
{
    struct Case {
        double aperture, degrees;
    };
    const Case cases[] = {{180.0, 179.9999}, {0.05, 0.1}, {60.0, 60.0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.aperture);
        const auto emitter = prepared(emitterNode("lux", 1.0, c.aperture));
        // The factor is pi / 360, which halves the full angle and converts it to radians in one
        // step: 60 degrees becomes 0.5236, whose cosine is 0.866.
        EXPECT_DOUBLE_EQ(emitter->cosHalfAperture, std::cos(c.degrees * 0.008726646259971648));
    }
}

// The stored radiance holds the flux without the area, and the division by the area happens when
// radiance is asked for. With 1000 lumen on an area of 2, both calls give half of the stored
// value.
TEST_F(EmitterAreaTest, LumenRadianceIsSharedOverTheArea)
{
    QuadSurface quad;
    quad.sizeX = 2.0f;
    const auto instance = test::placed(quad, Matrix4d());
    ASSERT_FLOAT_EQ(instance->totalArea, 2.0f);
    const auto emitter = prepared(emitterNode("lumen", 1000.0));
    const SpecF white = emitter->colorSpectrum(1.0f, 1.0f, 1.0f);
    // A surface of radiance L sends pi L per unit area from one side, so the 2 pi here spreads the
    // stated lumen over two sides. The luminous integral turns the photometric amount into a scale
    // for the spectrum.
    const float scale = float(1000.0 / (2.0 * pi * emitter->luminousIntegral));
    SpecF traced, seen;
    emitter->onTraceRadiance(traced, test::sampleFacingUp(*instance), {0, 0, 1}, nullptr);
    EmitterAreaContext context;
    context.frame = test::frameOf({0, 0, 1});
    // The area comes in as an argument here, where the trace call takes it from the sample's
    // instance. The view is tilted, with cosine 0.8, and the expected value is still the same, as
    // the emission does not depend on angle without a projector.
    emitter->onImpactRadiance(seen, context, {0, 0.6, 0.8}, Impact(), instance->totalArea, {},
                              EnumTypeIllumination::Background);
    for (uint32_t i = 0; i < tracedWavelengthCount; ++i) {
        EXPECT_EQ(emitter->radiance[i], white[i] * scale);
        EXPECT_FLOAT_EQ(traced[i], white[i] * scale / 2.0f);
        EXPECT_FLOAT_EQ(seen[i], white[i] * scale / 2.0f);
    }
}

// Light samples take the radiance inline; it must be what the emitter's own call gives, for
// every unit, area and projector, from the direction the sample reaches it.
TEST_F(EmitterAreaTest, InlineRadianceIsTheCalledOne)
{
    QuadSurface quad;
    quad.sizeX = 3.0f;
    const auto instance = test::placed(quad, Matrix4d());
    struct Case {
        const char *unit;
        double aperture;
        float area;
        double angle;
    };
    // The two "lux" rows with aperture 90 lie on either side of the 45 degree cone edge, and the
    // "lumen" row with area 0 covers the case where there is no area to divide by.
    const Case cases[] = {{"lux", 0.0, 3.0f, 0.3},   {"lumen", 0.0, 3.0f, 0.3},
                          {"lumen", 0.0, 0.0f, 0.3}, {"watts", 0.0, 0.5f, 1.2},
                          {"lux", 90.0, 3.0f, 0.5},  {"lux", 90.0, 3.0f, 0.9},
                          {"lumen", 60.0, 2.0f, 0.2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.unit << " aperture " << c.aperture << " area "
                                        << c.area << " angle " << c.angle);
        const auto emitter = prepared(emitterNode(c.unit, 250.0, c.aperture));
        // The area is overwritten directly on the instance, so one quad can stand for several
        // areas, including 0. The sample is taken after this and refers to the same instance.
        instance->totalArea = c.area;
        const EmitterSample sample = test::sampleFacingUp(*instance);
        const double3 leaving{std::sin(c.angle), 0, std::cos(c.angle)};
        SpecF called, inlined;
        emitter->onTraceRadiance(called, sample, leaving, nullptr);
        // The inline call takes the direction in which light arrives at the emitter's point, the
        // reverse of the leaving direction that onTraceRadiance takes, hence the negation. Passing
        // the same vector to both would compare opposite sides of the surface.
        emitter->traceRadiance(inlined, sample, {-leaving.x, -leaving.y, -leaving.z}, nullptr);
        // Comparing the bit patterns is stricter than comparing floats: it tells 0 from -0, and it
        // still works for a NaN, which is not equal to itself.
        for (uint32_t i = 0; i < tracedWavelengthCount; ++i)
            EXPECT_EQ(std::bit_cast<uint32_t>(inlined[i]), std::bit_cast<uint32_t>(called[i]))
                << "lane " << i;
    }
    // A sample may have no instance and therefore no area to read. Both calls must cope with the
    // null pointer and agree, even for a unit that is shared over the area.
    EmitterSample alone = test::sampleFacingUp(*instance);
    alone.instance = nullptr;
    const auto lumen = prepared(emitterNode("lumen", 250.0));
    SpecF called, inlined;
    lumen->onTraceRadiance(called, alone, {0, 0, 1}, nullptr);
    lumen->traceRadiance(inlined, alone, {0, 0, -1}, nullptr);
    for (uint32_t i = 0; i < tracedWavelengthCount; ++i)
        EXPECT_EQ(inlined[i], called[i]) << "without an instance, lane " << i;
}

// Red 2.0 is cut to 1.0, but blue -1.0 stays negative and goes into the spectrum as it is. With
// the unit "source" and energy 1 the radiance is the colour's spectrum with no further scale.
TEST_F(EmitterAreaTest, ColourIsClampedAboveOnly)
{
    const vantu_sdk::Node node = emitterNode("source", 1.0);
    EmitterScene::setColour(node, 2.0, 0.5, -1.0);
    const auto emitter = prepared(node);
    EXPECT_EQ(emitter->color.r, 1.0f);
    EXPECT_EQ(emitter->color.g, 0.5f);
    EXPECT_EQ(emitter->color.b, -1.0f);
    const SpecF expected = emitter->colorSpectrum(1.0f, 0.5f, -1.0f);
    for (uint32_t i = 0; i < tracedWavelengthCount; ++i)
        EXPECT_EQ(emitter->radiance[i], expected[i]);
}

// The point (1, 2, 3) is about 3.74 from the centre, well inside the radius of 10, so directions
// follow the cosine about the normal rather than being aimed at the sphere.
TEST_F(EmitterAreaTest, InsideTheSceneSphereEmitsACosineLobe)
{
    const auto emitter = prepared(emitterNode("lux", 1.0));
    const TangentFrame frame = test::frameOf({0, 0, 1});
    SpecF weight;
    double3 origin, direction;
    // The first random number sets the height, z = sqrt(1 - 0.36) = 0.8, and the density is z /
    // pi. The weight is the cosine over the density, 0.8 / (0.8 / pi) = pi, the same for all
    // directions of the lobe.
    const double pdf = emitter->onTrace(weight, origin, {1, 2, 3}, direction, frame, {0.36, 0.2});
    EXPECT_NEAR(direction.z, 0.8, 1e-12);
    EXPECT_NEAR(pdf, 0.8 / pi, 1e-12);
    EXPECT_EQ(weight[0], float(pi));
    EXPECT_EQ(weight[7], float(pi));
    EXPECT_EQ(origin.x, 1.0);
}

// Without a projector the smoothness is 0. With one it follows the cosine of the half aperture up
// to a cap: 90 degrees gives 0.7071, while 10 degrees would give cos 5 = 0.9962 and is held at
// 0.994.
TEST_F(EmitterAreaTest, Smoothness)
{
    EXPECT_EQ(prepared(emitterNode("lux", 1.0))->onSmoothness(), 0.0f);
    EXPECT_EQ(prepared(emitterNode("lux", 1.0, 10.0))->onSmoothness(), 0.9940000047683716f);
    EXPECT_FLOAT_EQ(prepared(emitterNode("lux", 1.0, 90.0))->onSmoothness(), 0.70710678f);
}

// Compares traced directions with the density the emitter reports, in each of its ways of choosing
// a direction. The cosine passed to the helper bounds the region that is divided into rings, so it
// has to take in all directions the emitter can choose.
TEST_F(EmitterAreaTest, DirectionSamplingFollowsItsPdf)
{
    struct Case {
        const char *name;
        double aperture;
        double3 point;
        float3 normal;
    };
    const Case cases[] = {
        {"cosine lobe", 0.0, {1, 0, 0}, {0, 0, 1}},
        {"projector", 60.0, {1, 0, 0}, {0, 1, 1}},
        // Outside the scene sphere (radius 10): aimed at the sphere.
        {"aimed far", 0.0, {0, 0, 30}, {0.3f, 0, -1}},
        {"aimed near", 0.0, {0, 0, 11}, {0, 0, -1}},
        // Part of the cone towards the sphere lies behind the surface.
        {"aimed sideways", 0.0, {0, 0, 11}, {1, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto emitter = prepared(emitterNode("lux", 1.0, c.aperture));
        const TangentFrame frame = test::frameOf(c.normal);
        if (c.aperture > 0.0) {
            test::expectTraceFollowsPdf(*emitter, c.point, frame, emitter->cosHalfAperture);
        } else if (vecmath::length(c.point) < 10.0) {
            test::expectTraceFollowsPdf(*emitter, c.point, frame, 0.0);
        } else {
            // Rings about the direction to the sphere, from the edge of its cone.
            const double d = vecmath::length(c.point);
            const TangentFrame towards = test::frameOf(vecmath::toFloat(vecmath::mul(c.point, -1.0)));
            // Seen from distance d the sphere fills a cone with sine 10 / d, so its edge has the
            // cosine sqrt(1 - 100 / d^2): about 0.943 at 30 and 0.417 at 11. The small margin
            // keeps directions that round onto the edge inside the outermost ring.
            test::expectTraceFollowsPdf(*emitter, c.point, frame,
                                        std::sqrt(1.0 - 100.0 / (d * d)) - 1e-9, &towards);
        }
    }
}

// The direction density of a far emitter stays finite: the cone towards a tiny sphere is
// narrow, not empty.
TEST_F(EmitterAreaTest, FarEmitterPdfIsFinite)
{
    // The sine of the cone is 1e-3 / 1e6 = 1e-9 and its square 1e-18, which vanishes when
    // subtracted from 1 in double precision. A solid angle computed as 1 - cosine would be 0 and
    // the density infinite.
    const auto emitter = prepared(emitterNode("lux", 1.0), 1e-3);
    const TangentFrame frame = test::frameOf({0, 0, -1});
    const double3 point{0, 0, 1e6};
    const double pdf = emitter->onTracePdf({0, 0, 1}, point, frame);
    EXPECT_TRUE(std::isfinite(pdf));
    // For so small a cone the solid angle is pi r^2 / d^2, so the density is d^2 / (pi r^2), about
    // 3.18e17. The tolerance is relative because of that size.
    EXPECT_NEAR(pdf, 1e12 / (pi * 1e-6), 1e-6 * pdf);
    // A direction 45 degrees off the axis misses the cone, so its density is exactly 0.
    EXPECT_EQ(emitter->onTracePdf({0, std::sqrt(0.5), std::sqrt(0.5)}, point, frame), 0.0);
}

// Adds up the power carried by traced rays and compares it with the flux each unit stands for,
// which ties the radiance, the sampling weights and the densities together. An error in one of
// them that the others do not cancel shows up here.
TEST_F(EmitterAreaTest, TracedPowerMatchesTheUnits)
{
    QuadSurface quad;
    quad.sizeX = 2.0f;
    const auto instance = test::placed(quad, Matrix4d());
    const auto samplePoint = [&](SurfaceSample &sample, double2 u) {
        return quad.onGenerateAreaSample(sample, *instance, 0.0, u);
    };
    const double c = std::cos(pi / 6);
    struct Case {
        const char *unit;
        double aperture;
        const char *projectorEnergy;
        // Luminous flux over the stated energy 1000; a one-sided surface sends half of the
        // whole-light units, and a projector its cone's share.
        double fluxShare;
    };
    // The area is 2, which doubles the units stated per area. For 60 degrees c is cos 30 = 0.866:
    // the cone holds 1 - c^2 = 0.25 of the flux, so "waste" gives 0.125, and "focus" divides that
    // by 1 - c and gives 0.933.
    const Case cases[] = {{"lumen", 0.0, "focus", 0.5},
                          {"lux", 0.0, "focus", 0.5 * 2.0},
                          {"candela", 0.0, "focus", pi},
                          {"luminance", 0.0, "focus", pi * 2.0},
                          {"lumen", 60.0, "focus", 0.5 * (1.0 + c)},
                          {"lumen", 60.0, "waste", 0.5 * (1.0 - c * c)}};
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << k.unit << " " << k.aperture << " " << k.projectorEnergy);
        const auto emitter = prepared(emitterNode(k.unit, 1000.0, k.aperture, k.projectorEnergy));
        double flux = 0.0;
        const int offsets = 32;
        // One set of wavelengths sees the spectrum at few points, so the flux is averaged over 32
        // evenly spaced offsets, from 0.5 / 32 to 31.5 / 32. The emitter is prepared once and just
        // has its wavelengths updated.
        for (int j = 0; j < offsets; ++j) {
            const ColorConversion wavelengths = test::conversionAt((j + 0.5f) / offsets);
            emitter->onUpdateWavelengths(wavelengths);
            flux += test::luminousFlux(test::tracedPower(*emitter, *instance, 2000, samplePoint),
                                       wavelengths) /
                    offsets;
        }
        EXPECT_NEAR(flux / 1000.0, k.fluxShare, 0.02 * k.fluxShare);
    }
}

TEST_F(EmitterAreaTest, ApertureRestrictsDirectLightSampling)
{
    QuadSurface quad;
    const auto instance = test::placed(quad, Matrix4d());
    // The cone test applies to planar shapes, so the flag has to be set by hand for this part; it
    // is cleared again further down to show the other case.
    instance->renderFlags |= RenderFlag::Planar;
    const auto narrow = prepared(emitterNode("lux", 1.0, 20.0));
    EmitterDataDL data;
    data.valid = 1;
    // The half angle is 10 degrees. The first point lies about 84 degrees off the normal and is
    // refused; the second, at 0.2 beside the axis, is close enough to the quad to be lit.
    EXPECT_FALSE(narrow->onIsVisibleByAperture(data, {10, 0, 1}, *instance));
    EXPECT_TRUE(narrow->onIsVisibleByAperture(data, {0.2, 0, 1}, *instance));
    EXPECT_EQ(data.valid, 1);
    // At a height of 1 above the surface the cone has the radius tan 10 = 0.176, which is handed
    // on for sampling while valid stays 1.
    EXPECT_NEAR(data.aperture.radius, std::tan(10.0 * pi / 180.0), 1e-9);
    // The choice of a light sample must ask a narrow projector.
    EXPECT_FALSE(narrow->noApertureTest);

    // Wide projectors, and shapes without the cone test, light every point: the choice need
    // not ask them.
    const auto wide = prepared(emitterNode("lux", 1.0, 175.0));
    // This point is more than 89.9 degrees off the normal, outside even the 87.5 degree half
    // angle, and is still accepted: for so wide a cone the test is skipped and valid is cleared
    // from 1 to 0.
    EXPECT_TRUE(wide->onIsVisibleByAperture(data, {10, 0, 0.01}, *instance));
    EXPECT_EQ(data.valid, 0);
    EXPECT_TRUE(wide->noApertureTest);
    EXPECT_TRUE(prepared(emitterNode("lux", 1.0, 0.0))->noApertureTest);
    instance->renderFlags &= ~RenderFlag::Planar;
    // The same point was refused while the flag was set, so the shape alone decides the
    // difference.
    EXPECT_TRUE(narrow->onIsVisibleByAperture(data, {10, 0, 1}, *instance));
    EXPECT_EQ(data.valid, 0);
}

} // namespace
} // namespace qx::vantu
