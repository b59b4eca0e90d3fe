#pragma once

#include "renderer/core/array.h"
#include "renderer/core/basictypes.h"
#include "renderer/core/spectrum.h"

#include <cstdint>

namespace qx::vantu {

// The 256 samples of the spectral grid over [380, 725] nm.
constexpr uint32_t spectralGridSize = 256;

// Wavelength (nm) of grid sample k: 380 + 345 k / 255.
float spectralGridWavelength(uint32_t k);

// The eight traced wavelengths for the offset u in [0, 1): one per 43.125 nm stratum of
// [380, 725) nm, ascending.
Array<float, 8> tracedWavelengths(float u);

// Everything needed to move between RGB, spectra and CIE XYZ at the current traced
// wavelengths. The solver owns one and hands it to everything that depends on wavelengths.
struct ColorConversion {
    // Colour-matching values at each grid sample, weighted for an eight-wavelength estimate of
    // XYZ (stratum width times the normalisation of Y).
    float3 gridTable[spectralGridSize];
    float gridStart = 380.0f;
    float gridEnd = 725.0f;

    Array<float, 8> wavelengths;
    // Nearest grid sample of each traced wavelength.
    uint32_t gridIndex[tracedWavelengthCount]{};
    float3 cmfAtWavelength[tracedWavelengthCount];
    // Red, green and blue weights giving an RGB emission's value at each traced wavelength.
    Rgb emissionRows[tracedWavelengthCount];
    // The same for an RGB reflectance; the three weights sum to 1.
    Rgb reflectanceRows[tracedWavelengthCount];

    // Builds the grid table, with the traced wavelengths of offset 0.
    ColorConversion();

    // Traces the wavelengths of offset u from now on: nearest grid samples and their rows.
    void updateWavelengths(float u);

    // The reflectance at each traced wavelength, clamped to [0, 1].
    void reflectanceToSpec(SpecF &out, const Rgb &rgb) const;

    // The CIE XYZ estimate of values at the traced wavelengths, summed in single precision.
    float3 specToXyz(const SpecF &values) const;

    // Linear sRGB of a reflectance lit by the white that colour (1, 1, 1) emits, divided
    // channel by channel by that white's own linear sRGB: a flat reflectance gives its value in
    // every channel, a coloured one the colour it shows under a white light.
    float3 reflectanceToLinearSrgb(const SpecF &reflectance) const;
    // Its two parts: linear sRGB of the reflectance lit by that white, and of the white alone.
    // Converted at one set of traced wavelengths, a coloured reflectance is a few per cent
    // off; the means of both parts over sets that cover the spectrum give its colour.
    float3 litLinearSrgb(const SpecF &reflectance) const;
    float3 whiteLinearSrgb() const;
};

// CIE XYZ to linear sRGB (D65 white). Inline: images convert every cell, and the denoiser's
// albedo every sample.
inline float3 xyzToLinearSrgb(const float3 &xyz)
{
    return {3.2404542f * xyz.x - 1.5371385f * xyz.y - 0.4985314f * xyz.z,
            -0.969266f * xyz.x + 1.8760108f * xyz.y + 0.041556f * xyz.z,
            0.0556434f * xyz.x - 0.2040259f * xyz.y + 1.0572252f * xyz.z};
}
// Linear sRGB (D65 white) to CIE XYZ.
inline float3 linearSrgbToXyz(const float3 &rgb)
{
    return {0.4124564f * rgb.x + 0.3575761f * rgb.y + 0.1804375f * rgb.z,
            0.2126729f * rgb.x + 0.7151522f * rgb.y + 0.072175f * rgb.z,
            0.0193339f * rgb.x + 0.119192f * rgb.y + 0.9503041f * rgb.z};
}

} // namespace qx::vantu
