#pragma once

#include "renderer/core/spectrum.h"
#include "renderer/materials/emitterlight.h"
#include "vantu_sdk/input.h"
#include "vantu_sdk/node.h"

namespace qx::vantu {

// The material of a point light: the same radiance in every direction. Rays cannot hit it;
// its geometry draws the emission direction uniformly over the sphere.
class EmitterPoint : public LightEmitter {
public:
    explicit EmitterPoint(const vantu_sdk::Node &node);
    ~EmitterPoint() override;

    bool initialize(const vantu_sdk::Node &node);

    void onPrepare() override;
    void onUpdateWavelengths(const ColorConversion &conversion) override;
    // A point cannot be hit: always false.
    bool onImpact(MaterialContext &context, RandomManager &random, const double3 &outgoing,
                  float3 geometricNormal, const float2 *uvs, const SpecF &iorIncident,
                  const SpecF *iorOther, bool radiancePath) const override;

    double onTrace(SpecF &weight, double3 &origin, const double3 &point, double3 &direction,
                   const TangentFrame &frame, double2 u) const override;
    // Leaves radiance untouched: no ray hits the light.
    void onImpactRadiance(SpecF &radiance, const MaterialContext &context,
                          const double3 &direction, const Impact &impact, float area,
                          float2 filmPosition, EnumTypeIllumination purpose) const override;
    void onTraceRadiance(SpecF &radiance, const EmitterSample &sample, const double3 &direction,
                         const float2 *uvs) const override;
    double onTracePdf(const double3 &localDirection, const double3 &point,
                      const TangentFrame &frame) const override;

    // Emitted radiance scale for the current wavelengths.
};

} // namespace qx::vantu
