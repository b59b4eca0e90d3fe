#pragma once

#include "renderer/core/spectrum.h"

namespace qx::vantu {

// Coefficients of the random-walk subsurface model.
class RandomWalk {
public:
    // The scattering and attenuation coefficients (per metre) whose random walk returns the
    // multiple-scattering albedo for the mean free path radius (metres), per lane. A radius
    // below 1e-6 gives attenuation 1000000.
    static void AlbedoToScatteringAndAttenuationParametrization(SpecF &scattering,
                                                                SpecF &attenuation,
                                                                const SpecF &albedo,
                                                                const SpecF &radius);
};

} // namespace qx::vantu
