#pragma once

// Shared by the medium tests: an analogue random walk through a slab, as the path code walks a
// medium behind a surface.

#include "renderer/core/randommanager.h"
#include "renderer/materials/scattering.h"

#include <cmath>

namespace qx::vantu::test {

struct WalkResult {
    double reflected = 0.0;
    double transmitted = 0.0;
    // Paths still inside after the step limit.
    int unfinished = 0;
};

// Light enters the slab -thickness < z < 0 from above, cosine-distributed (a uniform dome seen
// through an index-matched surface), and walks with the coefficients sigmaS and sigmaT (per
// metre) and the Schlick phase function of g; each path's weight is multiplied by the albedo
// at each scattering event. Returns the mean weights leaving through the top and the bottom.
inline WalkResult walkSlab(double sigmaS, double sigmaT, float g, double thickness, int paths)
{
    StandardRandomManager random;
    WalkResult out;
    const double albedo = sigmaS / sigmaT;
    for (int p = 0; p < paths; ++p) {
        const double2 u = random.uniformDouble2();
        const double radius = std::sqrt(u.x);
        const double phi = 2.0 * M_PI * u.y;
        double3 d{radius * std::cos(phi), radius * std::sin(phi), -std::sqrt(1.0 - u.x)};
        double z = 0.0;
        double weight = 1.0;
        int step = 0;
        for (; step < 1000000 && weight > 1e-9; ++step) {
            z += -std::log(1.0 - random.uniformDouble()) / sigmaT * d.z;
            if (z >= 0.0) {
                out.reflected += weight;
                break;
            }
            if (z <= -thickness) {
                out.transmitted += weight;
                break;
            }
            weight *= albedo;
            double3 next;
            Scattering::SampleSchlick(next, d, g, random.uniformDouble2());
            d = next;
        }
        if (step == 1000000)
            ++out.unfinished;
    }
    out.reflected /= paths;
    out.transmitted /= paths;
    return out;
}

} // namespace qx::vantu::test
