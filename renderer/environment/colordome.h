#pragma once

#include "renderer/environment/atmosphere.h"

namespace qx::vantu {

// A dome whose radiance blends a horizon colour into a zenith colour with the elevation of the
// view direction, scaled to a luminance in cd/m2. Initialised without a "colorDome" node it is
// the black environment of a scene without one.
class ColorDome : public Atmosphere {
public:
    // Reads a "colorDome" node; any other node, or none, gives a black dome.
    void initialize(const vantu_sdk::Node &domeNode);

    bool onIsUnidirectional() const override { return true; }
    void onPrepare(const Scene &scene) override;
    void onUpdateWavelengths(const ColorConversion &conversion) override;
    void onComputeImpactRadiance(SpecF &radiance, const double3 &d, const Impact &impact,
                                 float2 filmPosition, EnumTypeIllumination purpose) const override;
    void onComputeSunRadiance(SpecF &radiance, const double3 &d, float scale) const override;

    SpecF horizonRadiance;
    SpecF zenithRadiance;
    float luminanceScale = 0.0f;
    float altitudeFraction = 0.5f;
    float whiteLuminance = 0.0f;
    float horizonColor[3] = {0.0f, 0.0f, 0.0f};
    float zenithColor[3] = {0.0f, 0.0f, 0.0f};
    bool hemispherical = false;
};

} // namespace qx::vantu
