#pragma once

#include "renderer/core/spectrum.h"
#include "renderer/environment/atmosphere.h"

#include <cstdint>

namespace qx::vantu {

// The physical sky: the spectral sky model evaluated at every traced wavelength from a state of
// its own per lane, so the ground albedo may differ per wavelength. Its brightness follows the
// sun's multiplier, it darkens steeply once the sun sets, and the lower dome is black, an
// extension of the horizon or a mirror of the upper dome.
class HosekSky3 : public Atmosphere {
public:
    // What the sky reads from its "skyDome" node: turbidity, ground albedo and lower dome.
    void initialize(const vantu_sdk::Node &skyNode);

    bool onIsUnidirectional() const override { return true; }
    void onPrepare(const Scene &scene) override;
    void onUpdateWavelengths(const ColorConversion &conversion) override;
    void onComputeImpactRadiance(SpecF &radiance, const double3 &d, const Impact &impact,
                                 float2 filmPosition, EnumTypeIllumination purpose) const override;
    // The sky radiance behind the sun plus the scaled direct solar radiance.
    void onComputeSunRadiance(SpecF &radiance, const double3 &d, float scale) const override;

    enum LowerDome : int32_t { LowerDomeBlack = 0, LowerDomeExtend = 1, LowerDomeReflect = 2 };

    UniformSpectrum groundAlbedoSpectrum;
    SpecF groundAlbedo;
    float turbidity = 3.0f;
    int32_t lowerDome = LowerDomeExtend;
    SpecF whiteSpectrum;
    // The sky of skyStates at the conversion's wavelengths.
    arhosek::SkyLanes skyLanes;

private:
    // The sky towards d; returns the cosine of the angle from the sun it read, or -1 when it
    // read none or read it for a direction other than d.
    double skyRadiance(SpecF &radiance, const double3 &d) const;
};

} // namespace qx::vantu
