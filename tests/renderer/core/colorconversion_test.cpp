#include "renderer/core/colorconversion.h"

#include <gtest/gtest.h>

#include <cmath>

using qx::vantu::Array;
using qx::vantu::ColorConversion;
using qx::vantu::float3;
using qx::vantu::Rgb;
using qx::vantu::SpecF;
using qx::vantu::spectralGridWavelength;
using qx::vantu::SpectrumTools;
using qx::vantu::tracedWavelengths;
using qx::vantu::xyzToLinearSrgb;

namespace {

const float baseWavelengths[8] = {380.0f, 423.125f, 466.25f, 509.375f,
                                  552.5f, 595.625f, 638.75f, 681.875f};

TEST(TracedWavelengths, OnePerStratumAlwaysBelow725)
{
    const float offsets[] = {0.0f, 0.25f, 0.5f, 0.74999988f, 0.99999994f};
    for (float u : offsets) {
        SCOPED_TRACE(u);
        const Array<float, 8> wavelengths = tracedWavelengths(u);
        for (int i = 0; i < 8; ++i) {
            // The sum may round up onto the next stratum's first wavelength.
            EXPECT_GE(wavelengths[i], baseWavelengths[i]);
            EXPECT_LE(wavelengths[i], baseWavelengths[i] + 43.125f);
            if (i > 0) {
                EXPECT_GT(wavelengths[i], wavelengths[i - 1]);
            }
            if (u < 0.9f) {
                EXPECT_EQ(wavelengths[i], baseWavelengths[i] + 43.125f * u);
            }
        }
        EXPECT_LT(wavelengths[7], 725.0f);
    }
    EXPECT_EQ(tracedWavelengths(0.0f)[0], 380.0f);
}

// The eight wavelengths of a uniform offset sample [380, 725) nm with the density 1/345:
// binned at strata-aligned widths, every bin gets its share and the density integrates to 1.
TEST(TracedWavelengths, SamplerDensityIntegratesToOne)
{
    constexpr int offsets = 4000;
    constexpr int bins = 40; // five per stratum
    constexpr double binWidth = 345.0 / bins;
    int counts[bins] = {};
    int outside = 0;
    for (int j = 0; j < offsets; ++j) {
        const Array<float, 8> wavelengths = tracedWavelengths(float((j + 0.5) / offsets));
        for (float wavelength : wavelengths) {
            const int bin = int(std::floor((wavelength - 380.0) / binWidth));
            if (bin < 0 || bin >= bins)
                ++outside;
            else
                ++counts[bin];
        }
    }
    EXPECT_EQ(outside, 0);
    double integral = 0.0;
    for (int bin = 0; bin < bins; ++bin) {
        SCOPED_TRACE(bin);
        const double density = counts[bin] / (8.0 * offsets * binWidth);
        EXPECT_NEAR(density * 345.0, 1.0, 0.01);
        integral += density * binWidth;
    }
    EXPECT_NEAR(integral, 1.0, 1e-12);

    // The weighted colour-matching values at the traced wavelengths estimate the normalised
    // integral of y-bar over [380, 725] nm, on average over the offsets.
    ColorConversion conversion;
    double estimate = 0.0;
    for (int j = 0; j < offsets; ++j) {
        conversion.updateWavelengths(float((j + 0.5) / offsets));
        for (int i = 0; i < 8; ++i)
            estimate += conversion.cmfAtWavelength[i].y;
    }
    estimate /= offsets;
    double integralOfY = 0.0;
    for (int w = 380; w < 725; ++w)
        integralOfY += 0.5 * (SpectrumTools::colorMatching(float(w)).y +
                              SpectrumTools::colorMatching(float(w + 1)).y);
    EXPECT_NEAR(estimate, 0.00860598311505499 * integralOfY, 2e-3 * estimate);
}

TEST(ColorConversion, GridTableWeightsTheColourMatchingFunctions)
{
    const ColorConversion conversion;
    EXPECT_EQ(conversion.gridStart, 380.0f);
    EXPECT_EQ(conversion.gridEnd, 725.0f);
    EXPECT_EQ(spectralGridWavelength(0), 380.0f);
    EXPECT_EQ(spectralGridWavelength(255), 725.0f);
    EXPECT_EQ(spectralGridWavelength(32), float(380.0 + 345.0 * 32.0 / 255.0));
    // Sample 0 lies exactly on the 380 nm row.
    const float row380[3] = {0.000159952f, 0.000017364f, 0.000704776f};
    const float grid[3] = {conversion.gridTable[0].x, conversion.gridTable[0].y,
                           conversion.gridTable[0].z};
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(grid[c], float(double(row380[c] * 43.125f) * 0.00860598311505499));
}

TEST(ColorConversion, TracedWavelengthsTakeTheirNearestGridSample)
{
    ColorConversion conversion;
    const float *reflectanceGreen = SpectrumTools::pWeightGreenReflectanceSpectrumSRGB();
    const float *emissionBlue = SpectrumTools::pWeightBlueSpectrumSRGB();
    for (int j = 0; j < 500; ++j) {
        const float u = float(j) / 500.0f;
        conversion.updateWavelengths(u);
        for (uint32_t i = 0; i < 8; ++i) {
            const float wavelength = conversion.wavelengths[i];
            ASSERT_EQ(wavelength, tracedWavelengths(u)[i]);
            uint32_t nearest = 0;
            for (uint32_t k = 1; k < 256; ++k) {
                // A tie goes to the upper sample.
                if (std::fabs(spectralGridWavelength(k) - wavelength) <=
                    std::fabs(spectralGridWavelength(nearest) - wavelength))
                    nearest = k;
            }
            SCOPED_TRACE(wavelength);
            ASSERT_EQ(conversion.gridIndex[i], nearest);
            EXPECT_EQ(conversion.cmfAtWavelength[i].y, conversion.gridTable[nearest].y);
            EXPECT_EQ(conversion.reflectanceRows[i].g, reflectanceGreen[nearest]);
            EXPECT_EQ(conversion.emissionRows[i].b, emissionBlue[nearest]);
        }
    }
    conversion.updateWavelengths(0.0f);
    EXPECT_EQ(conversion.gridIndex[0], 0u);
    EXPECT_EQ(conversion.gridIndex[1], 32u);
}

TEST(ColorConversion, ReflectanceToSpecIsClampedToZeroOne)
{
    struct Case {
        Rgb rgb;
        float expected; // < 0: the reflectance rows' own mix
    };
    const Case cases[] = {
        {{1, 1, 1}, 1.0f}, {{0, 0, 0}, 0.0f},   {{-1, 0, 0}, 0.0f},
        {{2, 2, 2}, 1.0f}, {{NAN, 0, 0}, 0.0f}, {{0.2f, 0.5f, 0.1f}, -1.0f},
    };
    ColorConversion conversion;
    for (float u : {0.0f, 0.3f, 0.99999994f}) {
        conversion.updateWavelengths(u);
        for (const Case &c : cases) {
            SCOPED_TRACE(c.rgb.r);
            SpecF out;
            conversion.reflectanceToSpec(out, c.rgb);
            for (uint32_t i = 0; i < 8; ++i) {
                const Rgb &row = conversion.reflectanceRows[i];
                const float expected = c.expected >= 0.0f
                                           ? c.expected
                                           : c.rgb.r * row.r + c.rgb.g * row.g + c.rgb.b * row.b;
                EXPECT_NEAR(out[i], expected, 1e-6f);
                EXPECT_GE(out[i], 0.0f);
                EXPECT_LE(out[i], 1.0f);
            }
        }
    }
}

// A grey is its own value in every lane at any traced wavelengths: the reflectance rows sum to
// one but for their rounding, and a grey medium whose lanes came out an ulp apart was traced as
// a chromatic one.
TEST(ColorConversion, AGreyIsTheSameInEveryLane)
{
    ColorConversion conversion;
    for (uint32_t k = 0; k < 256; ++k) {
        const float u = float(k) / 256.0f;
        conversion.updateWavelengths(u);
        for (float value : {0.05f, 0.3f, 0.5f, 0.8f, 1.0f}) {
            SpecF out;
            conversion.reflectanceToSpec(out, Rgb{value, value, value});
            for (uint32_t i = 0; i < 8; ++i)
                ASSERT_EQ(out[i], value) << "offset " << u << ", lane " << i;
        }
    }
}

// A reflectance is shown as under a white light: a flat one keeps its value in every channel
// at any traced wavelengths, a coloured one comes back near its RGB.
TEST(ColorConversion, ReflectancesConvertRelativeToTheWhite)
{
    ColorConversion conversion;
    for (float u : {0.0f, 0.5f, 0.99999994f}) {
        SCOPED_TRACE(u);
        conversion.updateWavelengths(u);
        for (float value : {0.0f, 0.25f, 0.5f, 1.0f}) {
            SpecF flat;
            for (uint32_t i = 0; i < 8; ++i)
                flat[i] = value;
            const float3 rgb = conversion.reflectanceToLinearSrgb(flat);
            EXPECT_NEAR(rgb.x, value, 1e-6f) << value;
            EXPECT_NEAR(rgb.y, value, 1e-6f) << value;
            EXPECT_NEAR(rgb.z, value, 1e-6f) << value;
        }
    }
}

// RGB to spectrum to XYZ to RGB: averaged over the wavelength offsets, an RGB emission comes
// back as itself, and a reflectance lit by white emission as the reflectance.
TEST(ColorConversion, RgbRoundTripsThroughSpectra)
{
    struct Case {
        Rgb rgb;
    };
    const Case cases[] = {{{1, 0, 0}}, {{0, 1, 0}}, {{0, 0, 1}}, {{1, 1, 1}}, {{0.2f, 0.7f, 0.4f}}};
    constexpr int offsets = 2000;
    ColorConversion conversion;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.rgb.r << ' ' << c.rgb.g << ' ' << c.rgb.b);
        double emitted[3] = {}, reflected[3] = {};
        for (int j = 0; j < offsets; ++j) {
            conversion.updateWavelengths(float((j + 0.5) / offsets));
            SpecF emission, white, reflectance, lit;
            for (uint32_t i = 0; i < 8; ++i) {
                const Rgb &row = conversion.emissionRows[i];
                emission[i] = c.rgb.r * row.r + c.rgb.g * row.g + c.rgb.b * row.b;
                white[i] = row.r + row.g + row.b;
            }
            conversion.reflectanceToSpec(reflectance, c.rgb);
            for (uint32_t i = 0; i < 8; ++i)
                lit[i] = reflectance[i] * white[i];
            const float3 a = xyzToLinearSrgb(conversion.specToXyz(emission));
            const float3 b = xyzToLinearSrgb(conversion.specToXyz(lit));
            emitted[0] += a.x, emitted[1] += a.y, emitted[2] += a.z;
            reflected[0] += b.x, reflected[1] += b.y, reflected[2] += b.z;
        }
        const float expected[3] = {c.rgb.r, c.rgb.g, c.rgb.b};
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(emitted[k] / offsets, expected[k], 0.005);
            EXPECT_NEAR(reflected[k] / offsets, expected[k], 0.005);
        }
    }
    // D65 white.
    const float3 white = xyzToLinearSrgb({0.95047f, 1.0f, 1.08883f});
    EXPECT_NEAR(white.x, 1.0f, 1e-3f);
    EXPECT_NEAR(white.y, 1.0f, 1e-3f);
    EXPECT_NEAR(white.z, 1.0f, 1e-3f);
}

} // namespace
