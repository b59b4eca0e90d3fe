#pragma once

#include "renderer/core/spectrum.h"
#include "vantu_sdk/input.h"

#include <cstdint>

namespace qx::vantu {

struct ColorConversion;
struct MaterialContext;
class Instance;

// The participating medium behind a transmitting surface: attenuation and scattering
// coefficients per traced wavelength (per metre) and the phase-function anisotropy.
class Medium {
public:
    enum ScatteringMode : uint8_t {
        // Absorption only.
        None = 0,
        // Scattering colour times density.
        Physical = 1,
        // Albedo and mean free path.
        Radius = 2,
    };

    // The radius form: albedo colour, mean free path colour times scale, anisotropy; the
    // value of scale is read now.
    void set(const vantu_sdk::Input &radius, const vantu_sdk::Input &scale,
             const vantu_sdk::Input &color, const vantu_sdk::Input &anisotropy, float depth);

    // Recomputes the coefficients for the traced wavelengths. extinction, the imaginary part
    // of the material's complex index per lane, replaces the inputs when given.
    void updateWavelengths(const ColorConversion &conversion, const SpecF *extinction);
    // The scattering colour (physical form) or albedo (radius form) fed by a texture, read at
    // a hit: the coefficients go into the context's medium spectra (attenuation, scattering,
    // colour) and its medium pointers. The physical form keeps the absorption the context's
    // attenuation already holds. False, nothing written, when the colour is not fed by another
    // node.
    bool readColourAt(MaterialContext &context, const Instance &instance, const float2 *uvs) const;

    // Transmittance reached at depth.
    vantu_sdk::Input transmittanceInput;
    vantu_sdk::Input radiusInput;
    // Scale of the mean free path (radius form); its value is kept in density.
    vantu_sdk::Input scaleInput;
    // Scattering colour (physical form) or albedo (radius form).
    vantu_sdk::Input scatteringColorInput;
    vantu_sdk::Input anisotropyInput;
    const ColorConversion *conversion = nullptr;
    SpecF scatteringColor;
    SpecF attenuation;
    SpecF scattering;
    // Mean free path per lane in metres (radius form).
    SpecF radius;
    float anisotropy = 0.0f;
    // 1 when attenuation and scattering hold valid values; 0 for a clear medium.
    uint8_t hasAttenuation = 0;
    uint8_t scatteringMode = None;
    // Metres.
    float depth = 0.0f;
    // Scattering density per metre (physical form) or the scale (radius form).
    float density = 0.0f;
};

} // namespace qx::vantu
