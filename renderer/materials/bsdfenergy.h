#pragma once

#include <cstdint>

namespace qx::vantu {

// The numerical integration behind the interface BSDF's energy-compensation tables
// (tools/bsdftables writes them; the renderer reads the committed result). Each quantity is
// integrated over the unit square of the visible-normal sampler with a Fibonacci lattice of
// `points` points, through the BSDF's own sampling code without compensation, so that the
// tables restore exactly the energy that this code loses.
class BsdfEnergy {
public:
    // The values of one conductor cell.
    struct ConductorCell {
        // Probability that a visible normal drawn for the direction reflects it above the
        // surface.
        float single = 0.0f;
        // The energy lost by single scattering (reflectance 1), divided by the mean cosine of
        // the reflected directions (cosine lobe) or by the share of successful samples (uniform
        // lobe).
        float multipleCosine = 0.0f;
        float multipleUniform = 0.0f;
    };

    // Roughness and direction cosine at the centre of a table bin.
    static float binRoughness(uint32_t bin);
    static double binCosine(uint32_t bin);
    // The index ratio a dielectric slice stands for: the geometric middle of its bounds.
    static float sliceRatio(uint32_t slice);
    // Fibonacci numbers make the best two-dimensional lattices; the nearest at or above n.
    static uint32_t latticeSize(uint32_t n);

    // The conductor cell of isotropic roughness r for a fixed direction of cosine mu.
    static ConductorCell conductorCell(float roughness, double cosine, uint32_t points);
    // The energy lost by single scattering of a non-absorbing dielectric interface with the
    // arriving side's index etaIncident and the far side's etaOther (camera paths: weights
    // without the index-ratio factor of radiance), divided by the share of successful samples
    // (which receive it); 0 when nothing is lost.
    static float dielectricMultiple(float roughness, double cosine, float etaIncident,
                                    float etaOther, uint32_t points);
};

} // namespace qx::vantu
