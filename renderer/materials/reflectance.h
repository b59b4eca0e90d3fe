#pragma once

#include "foundation/bufref.h"
#include "foundation/mathtypes.h"
#include "renderer/core/array.h"
#include "renderer/core/spectrum.h"

namespace qx::vantu {

// A tabulated complex index of refraction n + ik on the uniform 380-725 nm grid. Spectra
// without values mean that no table is loaded.
struct ComplexIor {
    UniformSpectrum n;
    UniformSpectrum k;
};

// Fresnel reflectance per traced wavelength and the loading of complex-index tables.
class Reflectance {
public:
    // (wavelength in nm, value) pairs in ascending wavelength order.
    using Table = BufRefT<math::VecT<2, double>>;

    // Unpolarised reflectance, in [0, 1], of light arriving at cosTheta from a medium of index
    // etaI onto one of index etaT with extinction kT (null for a dielectric), optionally under
    // a thin film of filmThickness nm (0: none) and index filmIor. onVacuum makes the conductor
    // form take 1 as the incident index.
    static void ComputeFresnel(SpecF &out, double cosTheta, const SpecF &etaI, const SpecF &etaT,
                               const SpecF *kT, const Array<float, 8> &wavelengths,
                               float filmThickness, float filmIor, bool onVacuum);

    // Normal-incidence reflectance of a conductor n + ik seen from vacuum.
    static void FresnelConductorPerpendicularOnVacuum(SpecF &out, const SpecF &n, const SpecF &k);

    // The probability of choosing reflection over transmission at an interface whose Fresnel
    // spectrum is fresnel: the mean over the lanes, kept away from 0 and 1 unless it is
    // (nearly) exactly 0 or 1, so that the rarer event is still sampled.
    static float reflectionProbability(const SpecF &fresnel);

    // Resamples the tables onto the uniform grid; false (out left empty) when n has three or
    // fewer samples inside 380-725 nm. A missing k table loads as k = 0.
    static bool LoadComplexIor(ComplexIor &out, const Table &n, const Table &k);
};

} // namespace qx::vantu
