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

    // Which of the scattering inputs a texture feeds, so that they are read where the medium
    // is entered (bits of texturedAtHits).
    enum TexturedInput : uint8_t {
        TexturedColour = 1,
        // scaleInput: the scale (radius form) or the albedo (physical form).
        TexturedDensity = 2,
        TexturedRadius = 4,
        TexturedAnisotropy = 8,
    };

    // The radius form: albedo colour, mean free path colour times scale, anisotropy; the
    // value of scale is read now.
    void set(const vantu_sdk::Input &radius, const vantu_sdk::Input &scale,
             const vantu_sdk::Input &color, const vantu_sdk::Input &anisotropy, float depth);
    // The physical form's scattering density per metre for a scattering node's albedo (the
    // density per millimetre).
    static double physicalDensity(double albedo);

    // Recomputes the coefficients for the traced wavelengths. extinction, the imaginary part
    // of the material's complex index per lane, replaces the inputs when given.
    void updateWavelengths(const ColorConversion &conversion, const SpecF *extinction);
    // The scattering colour (physical form) or albedo (radius form), the density or scale and
    // the mean free path's colour, those of them fed by a texture read at a hit: the
    // coefficients go into the context's medium spectra (attenuation, scattering, colour) and
    // its medium pointers. The physical form keeps the absorption the context's attenuation
    // already holds. False, nothing written, when none of them is fed by another node.
    bool readTexturedAt(MaterialContext &context, const Instance &instance,
                        const float2 *uvs) const;
    // The phase-function anisotropy at a hit: a texture's value v there gives 2v - 1, as a
    // layer's scattering takes it; anisotropy when the input is not fed by another node.
    float anisotropyAt(const Instance &instance, const float2 *uvs) const;

    // Transmittance reached at depth.
    vantu_sdk::Input transmittanceInput;
    vantu_sdk::Input radiusInput;
    // The scalar whose value density holds: the scale of the mean free path (radius form) or
    // the scattering node's albedo (physical form).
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
    // The mean free path's colour per lane, before the scale (radius form).
    SpecF radiusColour;
    float anisotropy = 0.0f;
    // 1 when attenuation and scattering hold valid values; 0 for a clear medium.
    uint8_t hasAttenuation = 0;
    uint8_t scatteringMode = None;
    // TexturedInput bits of the inputs read at hits; set with the coefficients.
    uint8_t texturedAtHits = 0;
    // Metres.
    float depth = 0.0f;
    // Scattering density per metre (physical form) or the scale (radius form).
    float density = 0.0f;
};

} // namespace qx::vantu
