/*
 * Checks how emitters read their node, convert energy from a photometric or radiometric unit into
 * a spectrum scale, and decide whether they can emit at all. Most cases create a node, set its
 * inputs and then build an area emitter from it, so inputs changed afterwards need another
 * initialisation. Colour and radiance also need a wavelength update first. Point and directional
 * lights appear where they differ from emitter nodes, and the last test covers emitters that have
 * no power or no area.
 */
#include "renderer/materials/emitter.h"

#include "emitterscene.h"
#include "renderer/core/randommanager.h"
#include "renderer/materials/emitterarea.h"
#include "renderer/materials/emitterdirectional.h"
#include "renderer/materials/emitterpoint.h"
#include "renderer/scene/quadsurface.h"
#include "../scene/sampling.h"
#include "support/logcapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace qx::vantu {
namespace {

using test::EmitterScene;

constexpr double pi = std::numbers::pi;

// An area emitter initialised from node.
std::unique_ptr<EmitterArea> areaOf(const vantu_sdk::Node &node)
{
    auto emitter = std::make_unique<EmitterArea>(node);
    // Constructing alone is not enough: the inputs are read here. The wavelengths are not set yet,
    // so tests that ask for a spectrum call onUpdateWavelengths themselves.
    emitter->initialize(node);
    return emitter;
}

TEST(Emitter, UnitNamesCompareWithoutCase)
{
    struct Case {
        const char *name;
        EmitterUnits units;
    };
    // The short name "cd" selects Luminance while the full "Candela" selects Candela, so the two
    // are not synonyms. An empty name falls back to Luminance.
    const Case cases[] = {{"lumen", EmitterUnits::Lumen},         {"LUX", EmitterUnits::Lux},
                          {"Candela", EmitterUnits::Candela},     {"cd", EmitterUnits::Luminance},
                          {"luminance", EmitterUnits::Luminance}, {"Watts", EmitterUnits::Watts},
                          {"exitance", EmitterUnits::Exitance},   {"intensity", EmitterUnits::Intensity},
                          {"radiance", EmitterUnits::Radiance},   {"Source", EmitterUnits::Source},
                          {"", EmitterUnits::Luminance}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Emitter::unitsFromString(String(c.name)), c.units);
    }
}

// The integrals depend on the program's sRGB emission basis; a white of roughly equal energy
// over the visible range gives about 200 lm/W.
TEST(Emitter, WhiteSpectrumIntegralsOfLightsAndEmitters)
{
    EmitterScene scene;
    EmitterPoint light(scene.create("pointLight"));
    light.initialize(light.node);
    // Wide bounds, because the absolute size depends on the emission basis; the ratio on the next
    // lines is the tighter check.
    EXPECT_GT(light.radiantIntegral, 300.0);
    EXPECT_LT(light.radiantIntegral, 400.0);
    EXPECT_NEAR(light.luminousIntegral / light.radiantIntegral, 200.0, 10.0);

    // An emitter node replaces the radiant integral by luminous integral / efficacy, with the
    // efficacy (default 198.217 lm/W) rounded to float.
    const vantu_sdk::Node node = scene.create("emitter");
    const auto emitter = areaOf(node);
    EXPECT_DOUBLE_EQ(emitter->luminousIntegral, light.luminousIntegral);
    // The expected value has to use the float constant. The double 198.217 differs from it by
    // about 2.4e-8 in relative terms, which would already break the 1e-9 tolerance.
    EXPECT_NEAR(emitter->radiantIntegral, light.luminousIntegral / double(198.217f),
                1e-9 * emitter->radiantIntegral);
    EmitterScene::set(node, "efficacy", 100.0);
    // Initialising the same object again has to replace the earlier result: the integral is
    // computed afresh from the luminous one, not rescaled.
    emitter->initialize(node);
    EXPECT_NEAR(emitter->radiantIntegral, light.luminousIntegral / 100.0,
                1e-9 * emitter->radiantIntegral);
}

TEST(Emitter, EmitterNodeUnitsAndFlags)
{
    struct Case {
        const char *unit;
        EmitterUnits units;
        uint16_t flags;
    };
    // The flag marks units that describe the light as a whole, whose radiance depends on the
    // emitting area. Lux, luminance, exitance and radiance are already per area and leave it
    // clear.
    const Case cases[] = {
        {"lumen", EmitterUnits::Lumen, EmitterFlag::WholeLightUnit},
        {"lux", EmitterUnits::Lux, 0},
        {"Candela", EmitterUnits::Candela, EmitterFlag::WholeLightUnit},
        {"cd", EmitterUnits::Luminance, 0},
        {"watts", EmitterUnits::Watts, EmitterFlag::WholeLightUnit},
        {"exitance", EmitterUnits::Exitance, 0},
        {"intensity", EmitterUnits::Intensity, EmitterFlag::WholeLightUnit},
        {"radiance", EmitterUnits::Radiance, 0},
        // Only the exact text "source" marks a source colour.
        {"source", EmitterUnits::Source, EmitterFlag::SourceColor},
        {"Source", EmitterUnits::Source, 0},
    };
    EmitterScene scene;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.unit);
        const vantu_sdk::Node node = scene.create("emitter");
        EmitterScene::set(node, "unit", String(c.unit));
        const auto emitter = areaOf(node);
        EXPECT_EQ(emitter->units, c.units);
        EXPECT_EQ(emitter->emitterFlags, c.flags);
        EXPECT_TRUE(emitter->isEmitter);
        EXPECT_TRUE(emitter->isSubpathOrigin);
        EXPECT_EQ(emitter->priority, 2147483646);
    }
}

TEST(Emitter, SpectralColourIsNoSourceColour)
{
    EmitterScene scene;
    const vantu_sdk::Node node = scene.create("emitter");
    EmitterScene::set(node, "unit", String("source"));
    // The unit text is the exact "source", but the colour now comes from a connected temperature
    // node, and that must keep the flag off.
    EmitterScene::connect(node, "color", scene.create("temperature"), "outColor");
    EXPECT_FALSE(areaOf(node)->emitterFlags & EmitterFlag::SourceColor);
}

TEST(Emitter, DistanceRampFromRampNode)
{
    EmitterScene scene;
    const vantu_sdk::Node node = scene.create("emitter");
    const vantu_sdk::Node ramp = scene.create("rampInOut");
    // Centimetres are scaled by 0.01, so the input 10 is stored as 0.1.
    EmitterScene::set(ramp, "unit", String("centimeter"));
    EmitterScene::set(ramp, "in.start", 10.0);
    EmitterScene::set(ramp, "in.end", 20.0);
    EmitterScene::set(ramp, "out.start", 30.0);
    EmitterScene::set(ramp, "out.end", 40.0);
    EmitterScene::link(node, "radius", ramp);
    const auto emitter = areaOf(node);
    EXPECT_NEAR(emitter->radiusInStart, 0.1, 1e-12);
    EXPECT_NEAR(emitter->radiusInEnd, 0.2, 1e-12);
    EXPECT_NEAR(emitter->radiusOutStart, 0.3, 1e-12);
    EXPECT_NEAR(emitter->radiusOutEnd, 0.4, 1e-12);
    EXPECT_TRUE(emitter->emitterFlags & EmitterFlag::RadiusRamp);

    struct Case {
        double distance, weight;
    };
    // One distance for each part of the ramp. 0.15 is halfway from 0.1 to 0.2 and gives (0.15 -
    // 0.1) / 0.1 = 0.5; 0.25 lies on the plateau; 0.35 is halfway down from 0.3 to 0.4 and gives
    // 0.5 again. Outside the ramp the weight is zero.
    const Case cases[] = {{0.05, 0.0}, {0.15, 0.5}, {0.25, 1.0}, {0.35, 0.5}, {0.45, 0.0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.distance);
        EXPECT_NEAR(emitter->radiusRampWeight(c.distance), c.weight, 1e-9);
    }

    // Without a ramp every distance has weight 1.
    const auto plain = areaOf(scene.create("emitter"));
    EXPECT_EQ(plain->radiusRampWeight(1e6), 1.0);
    EXPECT_EQ(plain->radiusRampWeight(0.0), 1.0);
}

TEST(Emitter, RadiusNodeOfAnotherTypeIsReported)
{
    EmitterScene scene;
    const vantu_sdk::Node node = scene.create("emitter");
    EmitterScene::link(node, "radius", scene.create("emitterProjector", "cone"));
    // The capture has to exist before the emitter is built, since the message is logged while the
    // node is read.
    qx::test::LogCapture log;
    const auto emitter = areaOf(node);
    EXPECT_NE(log.lines().find("Unexpected emitterProjector node (cone) found at "
                               "emitter[\"radius\"] (expected rampInOut)."),
              std::string::npos)
        << log.lines();
    // After the report the emitter goes on without a ramp and keeps its default radius values.
    EXPECT_FALSE(emitter->emitterFlags & EmitterFlag::RadiusRamp);
    EXPECT_EQ(emitter->radiusOutEnd, 1.0);
}

TEST(Emitter, DiffuseAndSpecularFractions)
{
    struct Case {
        double diffuse, specular;
        float diffuseFraction, specularFraction;
        bool filter;
    };
    // Percentages become fractions limited to the range 0 to 1: 150 gives 1, 50 gives 0.5 and -20
    // gives 0. The filter flag is decided after the limit, so 150 with 100 counts as unfiltered.
    const Case cases[] = {{150, 100, 1.0f, 1.0f, false},
                          {50, 100, 0.5f, 1.0f, true},
                          {100, -20, 1.0f, 0.0f, true}};
    EmitterScene scene;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.diffuse);
        const vantu_sdk::Node node = scene.create("emitter");
        EmitterScene::set(node, "diffuse", c.diffuse);
        EmitterScene::set(node, "specular", c.specular);
        const auto emitter = areaOf(node);
        EXPECT_EQ(emitter->diffuseFraction, c.diffuseFraction);
        EXPECT_EQ(emitter->specularFraction, c.specularFraction);
        EXPECT_EQ(bool(emitter->emitterFlags & EmitterFlag::DiffuseSpecularFilter), c.filter);
    }
}

TEST(Emitter, LightNodesGetLuminanceAndNoFlags)
{
    EmitterScene scene;
    EmitterPoint point(scene.create("pointLight"));
    point.initialize(point.node);
    const vantu_sdk::Node directionalNode = scene.create("directionalLight");
    // Unlike the point light, this one is only constructed, so the values checked below must
    // already be in place without initialize.
    EmitterDirectional directional(directionalNode);
    // The casts give both list elements the same pointer type, which the braced list needs.
    for (const Emitter *emitter : {static_cast<const Emitter *>(&point),
                                   static_cast<const Emitter *>(&directional)}) {
        EXPECT_EQ(emitter->units, EmitterUnits::Luminance);
        EXPECT_EQ(emitter->emitterFlags, 0);
        EXPECT_EQ(emitter->diffuseFraction, 1.0f);
        EXPECT_EQ(emitter->specularFraction, 1.0f);
    }
}

TEST(Emitter, UnitScales)
{
    EmitterScene scene;
    const auto emitter = areaOf(scene.create("emitter"));
    // Photometric units divide by the luminous integral and radiometric ones by the radiant
    // integral, so a mix-up between the two would show as a factor of roughly the efficacy.
    const double li = emitter->luminousIntegral, ri = emitter->radiantIntegral;
    struct Case {
        EmitterUnits units;
        double scale;
    };
    // Flux units carry an extra 1 / (2 pi), so the same energy in lumen gives about 6.28 times
    // less than in candela. Lumen and lux share one scale because the emitting area is not part of
    // it. A source colour passes its energy through unchanged.
    const Case cases[] = {{EmitterUnits::Lumen, 100 / (2 * pi * li)},
                          {EmitterUnits::Lux, 100 / (2 * pi * li)},
                          {EmitterUnits::Candela, 100 / li},
                          {EmitterUnits::Luminance, 100 / li},
                          {EmitterUnits::Watts, 100 / (2 * pi * ri)},
                          {EmitterUnits::Exitance, 100 / (2 * pi * ri)},
                          {EmitterUnits::Intensity, 100 / ri},
                          {EmitterUnits::Radiance, 100 / ri},
                          {EmitterUnits::Source, 100}};
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.units));
        // Overwriting the member is enough, because unitScale looks at the unit on each call.
        emitter->units = c.units;
        EXPECT_DOUBLE_EQ(emitter->unitScale(100.0), c.scale);
    }
}

TEST(Emitter, MissingEfficacyMakesRadiometricUnitsDark)
{
    EmitterScene scene;
    vantu_sdk::Node node = scene.create("emitter");
    // Without the input the efficacy counts as zero, and dividing the luminous integral by it
    // gives infinity. Dividing an energy by that infinity then gives exactly 0, so the radiometric
    // units go dark without producing NaN.
    node.removeInput(String("efficacy"));
    const auto emitter = areaOf(node);
    EXPECT_TRUE(std::isinf(emitter->radiantIntegral));
    for (EmitterUnits units : {EmitterUnits::Watts, EmitterUnits::Exitance,
                               EmitterUnits::Intensity, EmitterUnits::Radiance}) {
        emitter->units = units;
        EXPECT_EQ(emitter->unitScale(1000.0), 0.0);
    }
    emitter->units = EmitterUnits::Lumen;
    // Lumen uses the luminous integral, which does not depend on the efficacy.
    EXPECT_GT(emitter->unitScale(1000.0), 0.0);
}

TEST(Emitter, ColourSpectrumUsesEmissionRowsClampedAtZero)
{
    EmitterScene scene;
    const auto emitter = areaOf(scene.create("emitter"));
    const ColorConversion conversion = test::conversionAt(0.3f);
    // Has to come before colorSpectrum, which combines the emission rows of this conversion.
    emitter->onUpdateWavelengths(conversion);
    const SpecF spectrum = emitter->colorSpectrum(1.0f, 0.5f, -1.0f);
    for (uint32_t i = 0; i < tracedWavelengthCount; ++i) {
        const Rgb &row = conversion.emissionRows[i];
        // The limit applies to the finished sum of a lane, not to each colour channel: the
        // negative blue first reduces red and green, and only a negative total becomes zero.
        EXPECT_EQ(spectrum[i], std::max(0.0f, row.r + 0.5f * row.g - row.b)) << i;
    }
}

TEST(Emitter, ImpactOnlyFromTheFront)
{
    EmitterScene scene;
    const auto emitter = areaOf(scene.create("emitter"));
    struct Case {
        double3 outgoing;
        bool accepted;
    };
    // The normal is +z, so z is the cosine. The last case is slightly positive and still refused,
    // which places the cutoff above 0.9e-6.
    const Case cases[] = {{{0, 0, 1}, true},
                          {{0.6, 0, 0.8}, true},
                          {{1, 0, 0}, false},
                          {{0, 0.6, -0.8}, false},
                          {{1, 0, 0.9e-6}, false}};
    StandardRandomManager random;
    const SpecF ior;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.outgoing.x);
        EmitterAreaContext context;
        context.frame = test::frameOf({0, 0, 1});
        // A value other than 1, so the check below proves that onImpact resets the opacity, for
        // refused directions as well.
        context.opacity = 0.25f;
        EXPECT_EQ(emitter->onImpact(context, random, c.outgoing, {0, 0, 1}, nullptr, ior,
                                    nullptr, false),
                  c.accepted);
        EXPECT_EQ(context.opacity, 1.0f);
        if (c.accepted) {
            // The local direction is checked for accepted hits only; with the normal along +z the
            // local z equals the world z.
            EXPECT_NEAR(context.outgoingLocal.z, c.outgoing.z, 1e-7);
        }
    }
}

// Emitters without power, or whose whole-light radiance would be spread over no area, are
// left out of light selection and return zero rather than NaN.
TEST(Emitter, DegenerateEmittersEmitNothing)
{
    EmitterScene scene;
    QuadSurface quad;
    const auto instance = test::placed(quad, Matrix4d());
    ASSERT_GT(instance->totalArea, 0.0f);
    const ColorConversion conversion = test::conversionAt(0.5f);

    const vantu_sdk::Node lit = scene.create("emitter");
    const auto emitter = areaOf(lit);
    emitter->onUpdateWavelengths(conversion);
    // Establishes that the emitter is lit to begin with, so the refusal after the next change can
    // only come from the area.
    EXPECT_TRUE(emitter->canEmit(*instance));

    instance->totalArea = 0.0f;
    EXPECT_FALSE(emitter->canEmit(*instance));
    EmitterSample sample;
    sample.instance = instance.get();
    // A valid frame facing the outgoing direction, so a zero result cannot be explained by looking
    // at the back.
    sample.surface.normal = {0, 0, 1};
    sample.surface.tangent = {1, 0, 0};
    sample.surface.bitangent = {0, 1, 0};
    SpecF radiance;
    // Called although canEmit has just refused: the radiance methods must handle a zero area
    // themselves and not rely on light selection to skip the emitter.
    emitter->onTraceRadiance(radiance, sample, {0, 0, 1}, nullptr);
    EmitterAreaContext context;
    context.frame = test::frameOf({0, 0, 1});
    SpecF seen;
    emitter->onImpactRadiance(seen, context, {0, 0, 1}, Impact(), 0.0f, {},
                              EnumTypeIllumination::Illumination);
    for (uint32_t i = 0; i < tracedWavelengthCount; ++i) {
        // A NaN compares unequal to everything, so these checks reject it as well as any leftover
        // light.
        EXPECT_EQ(radiance[i], 0.0f);
        EXPECT_EQ(seen[i], 0.0f);
    }
    // Gives the instance an area again, so that the refusals below are due to the energy or the
    // colour alone.
    instance->totalArea = 1.0f;

    for (const char *input : {"energy", "color"}) {
        SCOPED_TRACE(input);
        const vantu_sdk::Node dark = scene.create("emitter");
        // The std::string makes this a comparison of text; two plain char pointers would be
        // compared by address.
        if (input == std::string("energy"))
            EmitterScene::set(dark, "energy", 0.0);
        else
            EmitterScene::setColour(dark, 0, 0, 0);
        EXPECT_FALSE(areaOf(dark)->canEmit(*instance));
    }

    EmitterPoint point(scene.create("pointLight"));
    point.initialize(point.node);
    // The lit point light is the counterpart to the one below, whose multiplier of 0 removes all
    // its power.
    EXPECT_TRUE(point.canEmit(*instance));
    const vantu_sdk::Node off = scene.create("pointLight");
    EmitterScene::set(off, "multiplier", 0.0);
    EmitterPoint dark(off);
    dark.initialize(off);
    EXPECT_FALSE(dark.canEmit(*instance));
}

} // namespace
} // namespace qx::vantu
