/*
 * Checks the sky dome's radiance, lane by lane, against values computed directly with the arhosek
 * sky model. The fixture writes a node's parameters, lets the sky read them, places the sun and
 * then updates the wavelengths; the tests look up single directions afterwards. Several tests
 * change the sun or its multiplier after that setup, to see the effect on the lookup alone. The
 * sky and its expected values share one colour conversion, so both use the same eight wavelengths.
 */
#include "renderer/environment/hoseksky3.h"

#include "environmentscene.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qx::vantu::test {
namespace {

using vantu_sdk::Rgbad;

class HosekSky3Test : public ::testing::Test {
protected:
    // A sky of the given lower-dome mode with its sun in direction sun.
    void build(const char *lowerDome, const double3 &sun, double turbidity = 3.0,
               Rgbad albedo = {0.2, 0.2, 0.2, 1})
    {
        node = scene.create("skyDome", "sky");
        EnvironmentScene::set(node, "lowerDome", lowerDome);
        EnvironmentScene::set(node, "turbidity", turbidity);
        EnvironmentScene::set(node, "groundAlbedo", albedo);
        // The order matters: the sun is placed after the node is read and before the wavelengths
        // are updated, because the expected model states depend on both the node's parameters and
        // the sun's elevation.
        sky.initialize(node);
        sky.sunDirection = sun;
        // A sun below the horizon counts as elevation 0, while sunDirection keeps its negative z.
        sky.sunSinElevation = std::max(sun.z, 0.0);
        sky.onUpdateWavelengths(conversion);
    }

    SpecF radianceOf(const double3 &d) const
    {
        SpecF radiance;
        // The impact and the film position are left at their defaults, so the direction is the
        // only input that varies.
        sky.onComputeImpactRadiance(radiance, d, Impact(), float2(),
                                    EnumTypeIllumination::Background);
        return radiance;
    }

    EnvironmentScene scene;
    vantu_sdk::Node node;
    ColorConversion conversion = conversionAt(0.61f);
    HosekSky3 sky;
};

TEST_F(HosekSky3Test, ReadsItsNode)
{
    struct Case {
        const char *lowerDome;
        double turbidity;
        int32_t mode;
        float expectedTurbidity;
    };
    // Turbidity is held to 1..10: 0.5 becomes 1, 12 becomes 10 and 4.5 stays. Mode names are
    // case-sensitive, and "Extend" falls back to black.
    const Case cases[] = {{"extend", 0.5, HosekSky3::LowerDomeExtend, 1.0f},
                          {"reflect", 12.0, HosekSky3::LowerDomeReflect, 10.0f},
                          {"black", 4.5, HosekSky3::LowerDomeBlack, 4.5f},
                          {"Extend", 3.0, HosekSky3::LowerDomeBlack, 3.0f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lowerDome);
        build(c.lowerDome, unit(0, 0.5, 1), c.turbidity);
        EXPECT_EQ(sky.lowerDome, c.mode);
        EXPECT_EQ(sky.turbidity, c.expectedTurbidity);
    }
    // No node: turbidity 1, black ground, black lower dome.
    sky.initialize(vantu_sdk::Node());
    EXPECT_EQ(sky.turbidity, 1.0f);
    EXPECT_EQ(sky.lowerDome, HosekSky3::LowerDomeBlack);
    for (uint64_t j = 0; j < sky.groundAlbedoSpectrum.values.count; ++j)
        EXPECT_EQ(sky.groundAlbedoSpectrum.values[j], 0.0);
}

// Each lane is the sky model of its own wavelength, from a state whose ground albedo is the
// albedo spectrum at that wavelength.
TEST_F(HosekSky3Test, RadiancePerTracedWavelength)
{
    // A strongly coloured albedo makes the reflectance differ between wavelengths; a grey one
    // could hide a state shared by all lanes.
    build("black", unit(0.4, -0.3, 0.7), 4.0, {0.9, 0.3, 0.1, 1});
    sky.sunMultiplier = 1.5f;
    const double3 d = unit(-0.2, 0.5, 0.6);
    const SpecF radiance = radianceOf(d);
    // The arcsine written as pi/2 - acos, then rounded to float, since the lanes are compared at
    // float precision.
    const double elevation = float(1.5707963267948966 - std::acos(sky.sunSinElevation));
    const double gamma = std::acos(d.x * sky.sunDirection.x + d.y * sky.sunDirection.y +
                                   d.z * sky.sunDirection.z);
    float previousAlbedo = -1.0f;
    bool albedoVaries = false;
    for (uint32_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        // The reflectance of (0.9, 0.3, 0.1) at the lane's wavelength.
        const Rgb &row = conversion.reflectanceRows[i];
        const float albedo = sky.groundAlbedo[i];
        EXPECT_NEAR(albedo, std::clamp(row.r * 0.9f + row.g * 0.3f + row.b * 0.1f, 0.0f, 1.0f),
                    0.02f);
        // The start value of -1 keeps the first lane from counting as a change.
        albedoVaries = albedoVaries || (previousAlbedo >= 0 && albedo != previousAlbedo);
        previousAlbedo = albedo;
        arhosek::SkyModelState state;
        // Takes the sky's own albedo, so the 0.02 tolerance above does not leak into the radiance
        // comparison.
        arhosek::skymodelstate_alloc_init(state, elevation, 4.0, albedo, 1.0);
        const double expected =
            arhosek::skymodel_radiance(state, std::acos(d.z), gamma, conversion.wavelengths[i]) *
            1.5;
        EXPECT_GT(expected, 0.0);
        EXPECT_FLOAT_EQ(radiance[i], float(expected));
    }
    EXPECT_TRUE(albedoVaries);
}

TEST_F(HosekSky3Test, SkyDarkensAfterSunset)
{
    const double3 d = unit(0.3, 0.2, 0.5);
    build("black", unit(1, 0, 0));
    const SpecF onHorizon = radianceOf(d);
    // The same state with the sun 0.1 below: only the darkening differs.
    sky.sunDirection = {std::sqrt(1 - 0.01), 0, -0.1};
    const SpecF below = radianceOf(d);
    for (uint32_t i = 0; i < 8; ++i) {
        EXPECT_GT(onHorizon[i], 0.0f);
        // The angle follows the lowered sun, although the state does not. The cosine is about 0.40
        // here, so the clamp changes nothing.
        const double gammaBelow = std::acos(std::clamp(
            d.x * std::sqrt(0.99) + d.z * -0.1, 1e-9, 1.0));
        arhosek::SkyModelState state;
        arhosek::skymodelstate_alloc_init(state, 0.0, 3.0, sky.groundAlbedo[i], 1.0);
        const double expected = arhosek::skymodel_radiance(state, std::acos(d.z), gammaBelow,
                                                           conversion.wavelengths[i]) *
                                std::pow(0.9, 32);
        EXPECT_NEAR(below[i], expected, 1e-5 * expected) << i;
    }
    // Shows the size of the darkening: a sun at z = -0.1 gives (1 - 0.1)^32, about 3.4% of the
    // radiance.
    EXPECT_NEAR(std::pow(0.9, 32), 0.0343, 1e-4);
}

TEST_F(HosekSky3Test, BlackAndReflectedLowerDome)
{
    build("black", unit(0.2, 0.3, 0.6));
    for (float lane : radianceOf(unit(0.5, 0.1, -0.2)).values)
        EXPECT_EQ(lane, 0.0f);
    // A direction exactly on the horizon belongs to the upper dome, even in black mode.
    for (float lane : radianceOf(unit(0.5, 0.1, 0)).values)
        EXPECT_GT(lane, 0.0f);

    build("reflect", unit(0.2, 0.3, 0.6));
    const SpecF up = radianceOf(unit(0.5, 0.1, 0.2));
    const SpecF down = radianceOf(unit(0.5, 0.1, -0.2));
    for (uint32_t i = 0; i < 8; ++i) {
        EXPECT_GT(up[i], 0.0f);
        // Exact equality holds because the two directions differ only in the sign of z.
        EXPECT_EQ(up[i], down[i]);
    }
}

TEST_F(HosekSky3Test, ExtendedLowerDomeFadesToGrey)
{
    build("extend", unit(0.2, 0.3, 0.6));
    // Widened from float, so the direction lies at the float value of the band's edge and not at
    // the slightly different double 0.025.
    const double band = double(0.025f);
    // At the top of the band nothing changes: the plain sky at z = 0.025.
    const double3 atBand{std::sqrt(1 - band * band), 0, band};
    const SpecF top = radianceOf(atBand);
    build("black", unit(0.2, 0.3, 0.6));
    const SpecF plain = radianceOf(atBand);
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(top[i], plain[i]);

    // At z = -0.975 the radiance is fully grey, scaled by (1 - 0.99)^2.
    build("extend", unit(0.2, 0.3, 0.6));
    // This lies 1.0 below the top of the band, 0.025 - (-0.975).
    const double3 low{std::sqrt(1 - 0.975 * 0.975), 0, -0.975};
    const SpecF grey = radianceOf(low);
    SpecF sky1e4;
    {
        // The horizon-band sky in the same x, y, times 1e-4.
        build("black", unit(0.2, 0.3, 0.6));
        // Only z is replaced and the vector is not normalised again: its length is about 0.22, and
        // the expected value relies on the extended lookup doing the same.
        const SpecF horizon = radianceOf({low.x, low.y, band});
        for (uint32_t i = 0; i < 8; ++i)
            sky1e4[i] = horizon[i] * float((1 - 0.99) * (1 - 0.99));
    }
    // The expected grey keeps only the luminance of the dimmed sky: its spectrum goes to XYZ, then
    // to linear sRGB, and the three channels are weighted into one number.
    const float3 rgb = xyzToLinearSrgb(conversion.specToXyz(sky1e4));
    const float luminance = 0.2126f * rgb.x + 0.7152f * rgb.y + 0.0722f * rgb.z;
    for (uint32_t i = 0; i < 8; ++i) {
        const Rgb &row = conversion.emissionRows[i];
        // The emission of white (1, 1, 1) in this lane is the sum of the row, held at 0 in case
        // the sum is negative.
        const float white = std::max(0.0f, row.r + row.g + row.b);
        EXPECT_NEAR(grey[i], white * luminance, 1e-4f * white * luminance) << i;
    }
}

TEST_F(HosekSky3Test, SunRadianceIsSkyPlusScaledDirectRadiance)
{
    const double3 sun = unit(0.3, -0.1, 0.5);
    build("black", sun);
    sky.sunMultiplier = 0.0f;
    // A zero multiplier blackens the sky but not the sun's own term.
    for (float lane : radianceOf(unit(0, 0, 1)).values)
        EXPECT_EQ(lane, 0.0f);
    SpecF radiance;
    sky.onComputeSunRadiance(radiance, sun, 2.0f);
    float direct[8];
    // Rounding can push the dot product of a unit vector with itself just above 1, where acos
    // would return NaN.
    const double gamma = std::acos(std::clamp(
        sun.x * sun.x + sun.y * sun.y + sun.z * sun.z, 1e-9, 1.0));
    arhosek::skymodel_solar_radiance_full(sky.skyStates, direct, conversion.wavelengths.values,
                                          std::acos(sun.z), gamma);
    for (uint32_t i = 0; i < 8; ++i) {
        EXPECT_GT(direct[i], 0.0f);
        // With the sky black, what remains is the direct radiance times the third argument, 2.
        EXPECT_FLOAT_EQ(radiance[i], 2.0f * direct[i]);
    }

    sky.sunMultiplier = 1.0f;
    // The same output is passed again, still holding the first result; the expected sum has no
    // trace of it, so the call must overwrite and not accumulate.
    sky.onComputeSunRadiance(radiance, sun, 2.0f);
    const SpecF behind = radianceOf(sun);
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_FLOAT_EQ(radiance[i], behind[i] + 2.0f * direct[i]);
}

// A sun low enough that its disc lies in the horizon band: the sky there is read at the band's
// edge, the sun's disc at the direction itself (off the disc's centre, where the angle from the
// sun matters).
TEST_F(HosekSky3Test, SunRadianceInTheHorizonBand)
{
    const char *modes[] = {"extend", "reflect", "black"};
    for (const char *mode : modes) {
        SCOPED_TRACE(mode);
        build(mode, unit(0.8, 0.6, 0.005));
        // Both z values, 0.005 for the sun and 0.008 here, are below the band's edge of 0.025 but
        // above the horizon, so even black mode must show sky and sun.
        const double3 d = unit(0.8, 0.6, 0.008);
        SpecF radiance;
        sky.onComputeSunRadiance(radiance, d, 2.0f);
        const double gamma = std::acos(std::clamp(
            d.x * sky.sunDirection.x + d.y * sky.sunDirection.y + d.z * sky.sunDirection.z,
            1e-9, 1.0));
        float direct[8];
        arhosek::skymodel_solar_radiance_full(sky.skyStates, direct,
                                              conversion.wavelengths.values, std::acos(d.z),
                                              gamma);
        // The sky part comes from the ordinary lookup of the same direction, which makes an exact
        // comparison possible in each mode.
        const SpecF behind = radianceOf(d);
        for (uint32_t i = 0; i < 8; ++i) {
            EXPECT_GT(direct[i], 0.0f) << i;
            EXPECT_EQ(radiance[i], behind[i] + 2.0f * direct[i]) << i;
        }
    }
}

TEST_F(HosekSky3Test, SunRadianceBelowTheHorizon)
{
    const double3 d = unit(0.6, 0.2, -0.3);
    build("black", unit(0.3, -0.1, 0.5));
    SpecF radiance;
    // In black mode the sun's own term vanishes below the horizon together with the sky.
    sky.onComputeSunRadiance(radiance, d, 1.0f);
    for (float lane : radiance.values)
        EXPECT_EQ(lane, 0.0f);

    // "extend": the horizon's sky radiance and theta = pi/2.
    build("extend", unit(0.3, -0.1, 0.5));
    sky.onComputeSunRadiance(radiance, d, 3.0f);
    // Flattened without normalising: x and y keep their values from d, leaving a length of about
    // 0.90. The angle to the sun below uses this shortened vector, so its cosine has no z term.
    const double3 horizon{d.x, d.y, 0.0};
    const SpecF sky0 = radianceOf(horizon);
    const double gamma = std::acos(std::clamp(
        horizon.x * sky.sunDirection.x + horizon.y * sky.sunDirection.y, 1e-9, 1.0));
    float direct[8];
    arhosek::skymodel_solar_radiance_full(sky.skyStates, direct, conversion.wavelengths.values,
                                          1.5707963267948966, gamma);
    for (uint32_t i = 0; i < 8; ++i) {
        // Catches a NaN or an infinity from evaluating the model at the very edge of its range,
        // theta = pi/2.
        EXPECT_TRUE(std::isfinite(radiance[i]));
        EXPECT_FLOAT_EQ(radiance[i], sky0[i] + 3.0f * direct[i]);
    }
}

} // namespace
} // namespace qx::vantu::test
