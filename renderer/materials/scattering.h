#pragma once

#include "renderer/core/basictypes.h"
#include "renderer/core/spectrum.h"

namespace qx::vantu {

// Phase-function sampling (Schlick's approximation of Henyey-Greenstein) and the first-order
// slab terms of layered media.
class Scattering {
public:
    // One direction on each side of the surface plane for the same azimuth.
    struct DualSample {
        // On the side of the split with the larger phase cosine (above the surface).
        double3 upper;
        double3 lower;
        double pdfUpper = 0.0;
        double pdfLower = 0.0;
        // Phase-function probability of the lower part.
        double split = 0.0;
    };

    // Schlick's k for the anisotropy g, in [-0.95, 0.999999].
    static float SchlickK(float g);
    // Solid-angle density of a direction at cosine cosTheta from the propagation direction.
    static double SchlickPdf(float k, double cosTheta);

    // Samples a direction around the propagation direction d; returns its density.
    static double SampleSchlick(double3 &out, const double3 &d, float g, const double2 &u);
    // Samples the parts of the phase function above and below the plane z = 0 for one
    // azimuth; d must point above the plane. Both densities are 0 when either direction lies
    // within 1e-6 of the plane or on the wrong side.
    static void SampleSchlickDual(DualSample &out, const double3 &d, float g, const double2 &u);

    static void FirstOrderBackwardScattering(SpecF &out, const SpecF &tau, const SpecF &color,
                                             double a, double b, double);
    static void FirstOrderForwardScattering(SpecF &out, const SpecF &tau, const SpecF &color,
                                            double a, double b, double);
};

} // namespace qx::vantu
