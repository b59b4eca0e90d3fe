#include "renderer/core/colorconversion.h"

#include <cmath>

namespace qx::vantu {

namespace {

constexpr float strataWidth = 43.125f;
constexpr float lowestWavelength = 380.0f;
constexpr float highestWavelength = 725.0f;

} // namespace

float spectralGridWavelength(uint32_t k)
{
    return float(380.0 + 345.0 * double(k) / 255.0);
}

Array<float, 8> tracedWavelengths(float u)
{
    // The largest offsets round the last wavelength up to 725 nm itself, outside its stratum.
    const float belowHighest = std::nextafter(highestWavelength, 0.0f);
    Array<float, 8> wavelengths;
    for (uint32_t i = 0; i < tracedWavelengthCount; ++i) {
        const float wavelength = (lowestWavelength + strataWidth * float(i)) + strataWidth * u;
        wavelengths[i] = std::fmin(wavelength, belowHighest);
    }
    return wavelengths;
}

ColorConversion::ColorConversion()
{
    // The normalisation makes Y of the constant spectrum 1 about 1.
    constexpr double normalisation = 0.00860598311505499;
    for (uint32_t k = 0; k < spectralGridSize; ++k) {
        const float3 cmf = SpectrumTools::colorMatching(spectralGridWavelength(k));
        gridTable[k] = {float(double(cmf.x * strataWidth) * normalisation),
                        float(double(cmf.y * strataWidth) * normalisation),
                        float(double(cmf.z * strataWidth) * normalisation)};
    }
    updateWavelengths(0.0f);
}

void ColorConversion::updateWavelengths(float u)
{
    wavelengths = tracedWavelengths(u);
    // One ascending walk of the grid; a tie between two samples goes to the upper one.
    uint32_t j = 0;
    for (uint32_t i = 0; i < tracedWavelengthCount; ++i) {
        const float wavelength = wavelengths[i];
        while (j + 1 < spectralGridSize && spectralGridWavelength(j) < wavelength)
            ++j;
        uint32_t nearest = j;
        if (j > 0 &&
            wavelength - spectralGridWavelength(j - 1) < spectralGridWavelength(j) - wavelength)
            nearest = j - 1;
        gridIndex[i] = nearest;
    }

    const float *emission[3] = {SpectrumTools::pWeightRedSpectrumSRGB(),
                                SpectrumTools::pWeightGreenSpectrumSRGB(),
                                SpectrumTools::pWeightBlueSpectrumSRGB()};
    const float *reflectance[3] = {SpectrumTools::pWeightRedReflectanceSpectrumSRGB(),
                                   SpectrumTools::pWeightGreenReflectanceSpectrumSRGB(),
                                   SpectrumTools::pWeightBlueReflectanceSpectrumSRGB()};
    for (uint32_t i = 0; i < tracedWavelengthCount; ++i) {
        const uint32_t k = gridIndex[i];
        cmfAtWavelength[i] = gridTable[k];
        emissionRows[i] = {emission[0][k], emission[1][k], emission[2][k]};
        reflectanceRows[i] = {reflectance[0][k], reflectance[1][k], reflectance[2][k]};
    }
}

void ColorConversion::reflectanceToSpec(SpecF &out, const Rgb &rgb) const
{
    // The rows sum to one at every wavelength but for their rounding: a grey is its value in
    // every lane, exactly. (Its lanes came out an ulp apart at three wavelength sets in four,
    // and a white fog of that extinction was traced as a chromatic medium, whose points take
    // no light samples.)
    if (rgb.r == rgb.g && rgb.g == rgb.b) {
        const float value = rgb.r;
        for (uint32_t i = 0; i < tracedWavelengthCount; ++i)
            out[i] = value > 0.0f ? (value < 1.0f ? value : 1.0f) : 0.0f;
        return;
    }
    for (uint32_t i = 0; i < tracedWavelengthCount; ++i) {
        const Rgb &row = reflectanceRows[i];
        const float value = rgb.r * row.r + rgb.g * row.g + rgb.b * row.b;
        // Written so that NaN becomes 0.
        out[i] = value > 0.0f ? (value < 1.0f ? value : 1.0f) : 0.0f;
    }
}

float3 ColorConversion::specToXyz(const SpecF &values) const
{
    float3 xyz;
    for (uint32_t i = 0; i < tracedWavelengthCount; ++i) {
        xyz.x += values[i] * cmfAtWavelength[i].x;
        xyz.y += values[i] * cmfAtWavelength[i].y;
        xyz.z += values[i] * cmfAtWavelength[i].z;
    }
    return xyz;
}

namespace {

// The spectrum that colour (1, 1, 1) emits at the traced wavelengths.
SpecF emittedWhite(const Rgb *rows)
{
    SpecF white;
    for (uint32_t i = 0; i < tracedWavelengthCount; ++i)
        white[i] = std::fmax(rows[i].r + rows[i].g + rows[i].b, 0.0f);
    return white;
}

} // namespace

float3 ColorConversion::litLinearSrgb(const SpecF &reflectance) const
{
    SpecF lit = emittedWhite(emissionRows);
    for (uint32_t i = 0; i < tracedWavelengthCount; ++i)
        lit[i] = reflectance[i] * lit[i];
    return xyzToLinearSrgb(specToXyz(lit));
}

float3 ColorConversion::whiteLinearSrgb() const
{
    return xyzToLinearSrgb(specToXyz(emittedWhite(emissionRows)));
}

float3 ColorConversion::reflectanceToLinearSrgb(const SpecF &reflectance) const
{
    // A bare reflectance spectrum converts as if lit by the equal-energy white, which the D65
    // matrix shows pink: a grey of 0.5 came out (0.603, 0.483, 0.442).
    const float3 seen = litLinearSrgb(reflectance);
    const float3 reference = whiteLinearSrgb();
    const auto relative = [](float value, float whiteValue) {
        return whiteValue > 0.0f ? value / whiteValue : 0.0f;
    };
    return {relative(seen.x, reference.x), relative(seen.y, reference.y),
            relative(seen.z, reference.z)};
}

} // namespace qx::vantu
