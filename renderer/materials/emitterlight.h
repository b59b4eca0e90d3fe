#pragma once

#include "renderer/core/spectrum.h"
#include "renderer/materials/emitter.h"
#include "vantu_sdk/input.h"
#include "vantu_sdk/node.h"

namespace qx::vantu {

// What the emitters made from light and emitter nodes share: they scatter no light, and they
// emit the colour of their "color" input (a constant, a texture, or the spectrum of the node
// that feeds it) scaled by their energy.
class LightEmitter : public Emitter {
public:
    using Emitter::Emitter;

    // An emitter does not scatter light: no samples, no contributions.
    void onSample(MaterialSamples &, const MaterialContext &) const override {}
    void onEvaluate(MaterialEvaluate &, const double3 &, const double3 &,
                    const MaterialContext &) const override
    {
    }
    bool onRadianceRequireChannelsUV() const override { return texturedColour(); }

    // The "color" input; a temperature or spd node that feeds it is in derivedSpectrum.
    vantu_sdk::Input colorInput;
    // Radiance for the current wavelengths, before the factors of the emitter's shape, its
    // cone or its area.
    SpecF radiance;
    // The radiance scale of the energy value in the emitter's unit.
    float energy = 0.0f;
    Rgb color;
};

} // namespace qx::vantu
