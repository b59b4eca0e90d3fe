#include "renderer/environment/colordome.h"

#include "environmentscene.h"
#include "renderer/core/randommanager.h"
#include "renderer/materials/materiallambert.h"
#include "renderer/scene/tangentframe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

namespace qx::vantu::test {
namespace {

using vantu_sdk::Rgbad;

constexpr EnumTypeIllumination purposes[] = {
    EnumTypeIllumination::Background, EnumTypeIllumination::Illumination,
    EnumTypeIllumination::Reflection, EnumTypeIllumination::Refraction};

SpecF radianceOf(const ColorDome &dome, const double3 &d,
                 EnumTypeIllumination purpose = EnumTypeIllumination::Illumination)
{
    SpecF radiance;
    for (float &lane : radiance.values)
        lane = -1.0f;
    dome.onComputeImpactRadiance(radiance, d, Impact(), float2{0.5f, 0.5f}, purpose);
    return radiance;
}

// The emission-basis spectrum of a colour at the conversion's wavelengths, cut at 0, times
// scale.
SpecF expectedSpectrum(const ColorConversion &conversion, float r, float g, float b, float scale)
{
    SpecF out;
    for (uint32_t i = 0; i < 8; ++i) {
        const Rgb &row = conversion.emissionRows[i];
        out[i] = std::max(0.0f, row.r * r + row.g * g + row.b * b) * scale;
    }
    return out;
}

void expectNear(const SpecF &value, const SpecF &expected, float relative = 1e-6f)
{
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_NEAR(value[i], expected[i], relative * std::fabs(expected[i]) + 1e-30f) << i;
}

class ColorDomeTest : public ::testing::Test {
protected:
    vantu_sdk::Node makeDome(Rgbad horizon, Rgbad zenith, double altitude = 45.0)
    {
        vantu_sdk::Node node = scene.create("colorDome", "dome");
        EnvironmentScene::set(node, "horizon", horizon);
        EnvironmentScene::set(node, "zenith", zenith);
        EnvironmentScene::set(node, "altitude", altitude);
        return node;
    }

    EnvironmentScene scene;
    ColorConversion conversion = conversionAt(0.37f);
    ColorDome dome;
};

// 683 x the spectrum that RGB white emits (negative values cut at 0, as the dome's radiance
// cuts them) against the Gaussian fit of V, with the sample width 345/256 while the samples lie
// 345/255 apart: a white dome then has the luminance it is given.
TEST_F(ColorDomeTest, WhiteLuminanceOfTheShippedBasis)
{
    const float *red = SpectrumTools::pWeightRedSpectrumSRGB();
    const float *green = SpectrumTools::pWeightGreenSpectrumSRGB();
    const float *blue = SpectrumTools::pWeightBlueSpectrumSRGB();
    double sum = 0.0;
    for (int i = 0; i < 256; ++i) {
        const double white = std::max(double(red[i]) + green[i] + blue[i], 0.0);
        const double micrometres = (380.0 + i * 345.0 / 255.0) / 1000.0;
        sum += white * 1.019 * std::exp(-285.4 * std::pow(micrometres - 0.559, 2));
    }
    const double expected = 683.0 * sum * 345.0 / 256.0;
    dome.initialize(vantu_sdk::Node());
    EXPECT_NEAR(dome.whiteLuminance, expected, 1e-5 * expected);
}

TEST_F(ColorDomeTest, WithoutAColorDomeNodeTheDomeIsBlack)
{
    const vantu_sdk::Node nodes[] = {vantu_sdk::Node(), scene.create("skyDome", "sky"),
                                     scene.create("imageDome", "image")};
    for (const vantu_sdk::Node &node : nodes) {
        dome.initialize(node);
        dome.onUpdateWavelengths(conversion);
        EXPECT_EQ(dome.luminanceScale, 0.0f);
        EXPECT_EQ(dome.altitudeFraction, 0.5f);
        EXPECT_FALSE(dome.hemispherical);
        for (const double3 &d : {unit(0, 0, 1), unit(1, 0, 0), unit(0.3, -0.2, -1)})
            for (EnumTypeIllumination purpose : purposes) {
                const SpecF radiance = radianceOf(dome, d, purpose);
                for (float lane : radiance.values)
                    EXPECT_EQ(lane, 0.0f);
            }
    }
}

TEST_F(ColorDomeTest, BlendsFromHorizonToZenith)
{
    dome.initialize(makeDome({0.2, 0.5, 1.0, 1.0}, {0.9, 0.1, 0.3, 1.0}));
    EnvironmentScene::set(dome.node, "luminance", 2000.0);
    EnvironmentScene::set(dome.node, "multiplier", 3.0);
    dome.initialize(dome.node);
    dome.onUpdateWavelengths(conversion);
    EXPECT_EQ(dome.altitudeFraction, 0.5f);
    EXPECT_EQ(dome.luminanceScale, 6000.0f);
    const float scale = 6000.0f / dome.whiteLuminance;
    const SpecF horizon = expectedSpectrum(conversion, 0.2f, 0.5f, 1.0f, scale);
    const SpecF zenith = expectedSpectrum(conversion, 0.9f, 0.1f, 0.3f, scale);
    expectNear(dome.horizonRadiance, horizon);
    expectNear(dome.zenithRadiance, zenith);

    // A horizontal direction sees the horizon; straight up gives the weight 0.6366198063,
    // not 1 (p = 1 at the default altitude).
    expectNear(radianceOf(dome, unit(0.6, 0.8, 0)), horizon);
    const float g = 0.6366198063f;
    SpecF up;
    for (uint32_t i = 0; i < 8; ++i)
        up[i] = (1 - g) * horizon[i] + g * zenith[i];
    expectNear(radianceOf(dome, unit(0, 0, 1)), up);
    // Every elevation above one radian sees the same.
    expectNear(radianceOf(dome, unit(0.3, 0, 1)), up);

    // The lower hemisphere mirrors the upper one.
    const SpecF above = radianceOf(dome, unit(0.2, 0.4, 0.5));
    expectNear(radianceOf(dome, unit(0.2, 0.4, -0.5)), above, 0.0f);
}

TEST_F(ColorDomeTest, AltitudeSetsTheHalfWayElevation)
{
    struct Case {
        double altitude;
        float fraction;
    };
    const Case cases[] = {{0.0, 1e-5f}, {90.0, 0.99999f}, {30.0, 30.0f * 0.011111111f},
                          {20.0, 20.0f * 0.011111111f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.altitude);
        dome.initialize(makeDome({0, 0, 0, 1}, {1, 1, 1, 1}, c.altitude));
        dome.onUpdateWavelengths(conversion);
        EXPECT_EQ(dome.altitudeFraction, c.fraction);
        if (c.altitude <= 0.0 || c.altitude >= 90.0)
            continue;
        // The elevation fraction e = altitudeFraction gives the weight 0.5.
        const double angle = 1.5707962513 - double(c.fraction) / 0.6366198063;
        const SpecF half = radianceOf(dome, unit(std::sin(angle), 0, std::cos(angle)));
        for (uint32_t i = 0; i < 8; ++i)
            EXPECT_NEAR(half[i], 0.5f * dome.zenithRadiance[i], 1e-4f * dome.zenithRadiance[i]);
    }
}

TEST_F(ColorDomeTest, HemisphericalDomeIsBlackBelowTheHorizon)
{
    dome.initialize(makeDome({1, 1, 1, 1}, {0.5, 0.5, 0.5, 1}));
    EnvironmentScene::set(dome.node, "hemispherical", true);
    dome.initialize(dome.node);
    dome.onUpdateWavelengths(conversion);
    EXPECT_TRUE(dome.hemispherical);
    for (float lane : radianceOf(dome, unit(0.3, 0, -0.5)).values)
        EXPECT_EQ(lane, 0.0f);
    expectNear(radianceOf(dome, unit(1, 0, 0)), dome.horizonRadiance, 0.0f);
}

TEST_F(ColorDomeTest, ColoursAreLimitedAboveButNotBelow)
{
    dome.initialize(makeDome({4.0, -2.0, 0.5, 1}, {1, 1, 1, 1}));
    EXPECT_EQ(dome.horizonColor[0], 1.0f);
    EXPECT_EQ(dome.horizonColor[1], -2.0f);
    EXPECT_EQ(dome.horizonColor[2], 0.5f);
    dome.onUpdateWavelengths(conversion);
    const SpecF horizon = expectedSpectrum(conversion, 1.0f, -2.0f, 0.5f,
                                           13830.0f / dome.whiteLuminance);
    expectNear(dome.horizonRadiance, horizon);
    bool someCut = false;
    for (float lane : dome.horizonRadiance.values) {
        EXPECT_GE(lane, 0.0f);
        someCut = someCut || lane == 0.0f;
    }
    EXPECT_TRUE(someCut);
}

TEST_F(ColorDomeTest, ZeroLuminanceDarkensTheDomeButNotItsSun)
{
    dome.initialize(makeDome({1, 1, 1, 1}, {1, 1, 1, 1}));
    EnvironmentScene::set(dome.node, "multiplier", 0.0);
    dome.initialize(dome.node);
    dome.onUpdateWavelengths(conversion);
    for (float lane : radianceOf(dome, unit(0, 0, 1)).values)
        EXPECT_EQ(lane, 0.0f);
    SpecF sun;
    dome.onComputeSunRadiance(sun, dome.sunDirection, 1.0f);
    for (float lane : sun.values)
        EXPECT_GT(lane, 0.0f);
}

// The sun of a colour dome: the sky model's solar radiance with turbidity 3 and albedo 0.2.
TEST_F(ColorDomeTest, SunRadianceComesFromTheSkyModel)
{
    dome.initialize(makeDome({1, 1, 1, 1}, {1, 1, 1, 1}));
    dome.sunDirection = unit(0.3, 0.1, 0.8);
    dome.sunSinElevation = dome.sunDirection.z;
    dome.sunSizeScale = 1.5f;
    dome.onUpdateWavelengths(conversion);

    arhosek::SkyModelState states[8];
    const double elevation = 1.5707963705062866 - std::acos(dome.sunDirection.z);
    for (arhosek::SkyModelState &state : states)
        arhosek::skymodelstate_alloc_init(state, elevation, 3.0, 0.2, 1.5);
    const double3 towards = unit(0.3, 0.1001, 0.8);
    const double theta = std::acos(towards.z);
    const double gamma = double(float(std::acos(towards.x * dome.sunDirection.x +
                                                towards.y * dome.sunDirection.y +
                                                towards.z * dome.sunDirection.z)));
    float expected[8];
    arhosek::skymodel_solar_radiance_full(states, expected, conversion.wavelengths.values, theta,
                                          gamma);
    SpecF sun;
    dome.onComputeSunRadiance(sun, towards, 2.5f);
    for (uint32_t i = 0; i < 8; ++i) {
        EXPECT_GT(expected[i], 0.0f);
        EXPECT_FLOAT_EQ(sun[i], expected[i] * 2.5f) << i;
    }
    // Below the horizon the sun gives nothing.
    dome.onComputeSunRadiance(sun, unit(0.3, 0.1, -0.01), 2.5f);
    for (float lane : sun.values)
        EXPECT_EQ(lane, 0.0f);
}

// The sun's states are those of the last wavelength update, however the sun fields and the
// conversion change afterwards, until the next update; and lookups racing to be the first give
// the same values.
TEST_F(ColorDomeTest, SunStatesAreThoseOfTheLastWavelengthUpdate)
{
    dome.initialize(makeDome({1, 1, 1, 1}, {1, 1, 1, 1}));
    const double3 towards = unit(0.3, 0.1001, 0.8);
    dome.sunDirection = unit(0.3, 0.1, 0.8);
    const auto sunAt = [&](const ColorConversion &at, double sinElevation, double scale) {
        arhosek::SkyModelState states[8];
        const double elevation = 1.5707963705062866 - std::acos(sinElevation);
        for (arhosek::SkyModelState &state : states)
            arhosek::skymodelstate_alloc_init(state, elevation, 3.0, 0.2, scale);
        const double gamma = double(
            float(std::acos(towards.x * dome.sunDirection.x + towards.y * dome.sunDirection.y +
                            towards.z * dome.sunDirection.z)));
        SpecF out;
        arhosek::skymodel_solar_radiance_full(states, out.values, at.wavelengths.values,
                                              std::acos(towards.z), gamma);
        return out;
    };
    dome.sunSinElevation = 0.7;
    dome.sunSizeScale = 1.5f;
    dome.onUpdateWavelengths(conversion);
    const ColorConversion first = conversion;
    const SpecF expectedFirst = sunAt(first, 0.7, 1.5);

    // Changed without an update: ignored.
    dome.sunSinElevation = 0.2;
    dome.sunSizeScale = 3.0f;
    conversion = conversionAt(0.81f);
    SpecF racing[4];
    {
        std::vector<std::thread> threads;
        for (SpecF &value : racing)
            threads.emplace_back([&] { dome.onComputeSunRadiance(value, towards, 1.0f); });
        for (std::thread &thread : threads)
            thread.join();
    }
    for (const SpecF &value : racing)
        for (uint32_t i = 0; i < 8; ++i) {
            EXPECT_EQ(value[i], racing[0][i]) << i;
            EXPECT_FLOAT_EQ(value[i], expectedFirst[i]) << i;
        }

    // The next update takes them.
    dome.onUpdateWavelengths(conversion);
    const SpecF expectedSecond = sunAt(conversion, 0.2, 3.0);
    SpecF sun;
    dome.onComputeSunRadiance(sun, towards, 1.0f);
    for (uint32_t i = 0; i < 8; ++i) {
        EXPECT_FLOAT_EQ(sun[i], expectedSecond[i]) << i;
        EXPECT_GT(std::fabs(expectedSecond[i] - expectedFirst[i]), 1e-3f * expectedFirst[i]) << i;
    }
}

// A white, non-absorbing Lambert surface under a uniform dome reflects the dome's radiance,
// whatever its orientation: the surface's own samples, weight (value x cos / pdf) times the
// dome's radiance in the sampled direction, averaged.
TEST_F(ColorDomeTest, UniformDomeUnderAWhiteFurnace)
{
    dome.initialize(makeDome({0.7, 0.7, 0.7, 1}, {0.7, 0.7, 0.7, 1}));
    dome.onUpdateWavelengths(conversion);
    MaterialLambert white;
    white.initialize(Rgb{1.0f, 1.0f, 1.0f});
    white.onPrepare();
    white.onUpdateWavelengths(conversion);
    StandardRandomManager random;
    const SpecF ior;
    const double3 normals[] = {unit(0, 0, 1), unit(1, 0, 0), unit(0.2, -0.5, -1)};
    for (const double3 &n : normals) {
        SCOPED_TRACE(testing::Message() << n.x << " " << n.y << " " << n.z);
        MaterialLambert::Context context;
        context.frame = TangentFrame::fromNormal({float(n.x), float(n.y), float(n.z)});
        const float3 t = context.frame.tangent, b = context.frame.bitangent,
                     normal = context.frame.normal;
        const int paths = 4000;
        double sum[8] = {};
        int count = 0;
        for (int s = 0; s < paths; ++s) {
            ASSERT_TRUE(white.onImpact(context, random, n, normal, nullptr, ior, nullptr, false));
            MaterialSamples samples;
            samples.pair = random.uniformDouble2();
            samples.random = &random;
            white.onSample(samples, context);
            for (uint32_t k = 0; k < samples.count; ++k) {
                const MaterialSample &sample = samples.samples[k];
                if (sample.pdf < 1e-6)
                    continue;
                const double3 &l = sample.direction;
                const double3 d{t.x * l.x + b.x * l.y + normal.x * l.z,
                                t.y * l.x + b.y * l.y + normal.y * l.z,
                                t.z * l.x + b.z * l.y + normal.z * l.z};
                const SpecF incoming = radianceOf(dome, d);
                for (uint32_t i = 0; i < 8; ++i)
                    sum[i] += double(sample.weight[i]) * incoming[i];
                ++count;
            }
        }
        EXPECT_GT(count, paths / 2);
        for (uint32_t i = 0; i < 8; ++i)
            EXPECT_NEAR(sum[i] / paths, dome.horizonRadiance[i],
                        1e-3 * dome.horizonRadiance[i]) << i;
    }
}

} // namespace
} // namespace qx::vantu::test
