#pragma once

#include "renderer/materials/material.h"

namespace qx::vantu {

// The pseudo-material of the camera-aperture vertex that starts every camera subpath: the
// camera model produces its directions and weights, so it answers every scattering query with
// nothing. It takes the highest priority and marks itself as a subpath origin.
class MaterialAperture : public Material {
public:
    MaterialAperture() : Material(vantu_sdk::Node()) {}
    ~MaterialAperture() override = default;

    // Always true.
    bool initialize();

    void onPrepare() override {}
    void onUpdateWavelengths(const ColorConversion &newConversion) override
    {
        conversion = &newConversion;
    }
    bool onImpact(MaterialContext &, RandomManager &, const double3 &, float3, const float2 *,
                  const SpecF &, const SpecF *, bool) const override
    {
        return true;
    }
    void onSample(MaterialSamples &, const MaterialContext &) const override {}
    void onEvaluate(MaterialEvaluate &, const double3 &, const double3 &,
                    const MaterialContext &) const override
    {
    }
};

} // namespace qx::vantu
