#pragma once

#include "renderer/core/spectrum.h"
#include "renderer/materials/emitterlight.h"
#include "vantu_sdk/input.h"
#include "vantu_sdk/node.h"

namespace qx::vantu {

// The material of a spot light's disk: uniform emission into a cone about the normal, with a
// soft edge (penumbra) between the inner and the outer cone, in a constant colour or a
// texture projected across the cone.
class EmitterCone : public LightEmitter {
public:
    explicit EmitterCone(const vantu_sdk::Node &node);
    ~EmitterCone() override;

    bool initialize(const vantu_sdk::Node &node);

    void onPrepare() override;
    void onUpdateWavelengths(const ColorConversion &conversion) override;

    double onTrace(SpecF &weight, double3 &origin, const double3 &point, double3 &direction,
                   const TangentFrame &frame, double2 u) const override;
    // A ray that sees the disk gets neither the soft edge nor the texture.
    void onImpactRadiance(SpecF &radiance, const MaterialContext &context,
                          const double3 &direction, const Impact &impact, float area,
                          float2 filmPosition, EnumTypeIllumination purpose) const override;
    void onTraceRadiance(SpecF &radiance, const EmitterSample &sample, const double3 &direction,
                         const float2 *uvs) const override;
    double onTracePdf(const double3 &localDirection, const double3 &point,
                      const TangentFrame &frame) const override;
    bool onIsVisibleByAperture(EmitterDataDL &data, const double3 &point,
                               const Instance &instance) const override;

    // The soft-edge weight for the cosine c between a direction and the normal: 0 at the
    // outer edge, 1 inside the inner cone, quadratic between.
    float falloff(double c) const;

    // Cosines of half the outer cone (no light outside) and of half the inner cone.
    double cosOuter = 1.0;
    double cosInner = 1.0;

private:
    bool insideCone(const float3 &normal, const double3 &direction) const;
};

} // namespace qx::vantu
