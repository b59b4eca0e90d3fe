/*
 * Converts albedo and mean free path to random-walk coefficients, independently for each lane.
 */
#include "renderer/materials/randomwalk.h"

#include <cmath>

namespace qx::vantu {

void RandomWalk::AlbedoToScatteringAndAttenuationParametrization(SpecF &scattering,
                                                                 SpecF &attenuation,
                                                                 const SpecF &albedo,
                                                                 const SpecF &radius)
{
    for (uint32_t i = 0; i < SpecF::size(); ++i) {
        const float a = albedo[i];
        // Chiang, Kutz and Burley 2016, the inversion of the single-scattering albedo.
        const float single = 1.0f - std::exp(((-4.31805f * a + 2.61188f) * a - 5.09406f) * a);
        // The cutoff meets the reciprocal at 1000000, so there is no jump.
        const float sigmaT = radius[i] < 1e-6f ? 1000000.0f : 1.0f / radius[i];
        attenuation[i] = sigmaT;
        // single runs from 0 at albedo 0 to about 0.9989 at albedo 1, keeping scattering below
        // attenuation.
        scattering[i] = single * sigmaT;
    }
}

} // namespace qx::vantu
