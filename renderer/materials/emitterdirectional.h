#pragma once

#include "renderer/core/spectrum.h"
#include "renderer/materials/emitterlight.h"
#include "vantu_sdk/input.h"
#include "vantu_sdk/node.h"

namespace qx::vantu {

class Atmosphere;

// The material of a light that arrives from one direction (directional lights, suns and the
// sun of a sky), placed on a disk far outside the scene that every scene point sees under the
// light's angular size. A sun takes its radiance from the environment it belongs to; emitter
// subpaths leave the disk aimed at the scene's bounding sphere.
class EmitterDirectional : public LightEmitter {
public:
    // Constructs and initialises from the node.
    explicit EmitterDirectional(const vantu_sdk::Node &node);
    ~EmitterDirectional() override;

    // Sets the emitter up from a sun, another solar-context node or a directional light, and
    // unbinds it from any environment; an empty node leaves it without a node.
    bool initialize(const vantu_sdk::Node &node);
    // The full angular diameter of the light in radians.
    double computeAngularSizeLight() const;

    void onPrepare() override;
    void onUpdateWavelengths(const ColorConversion &conversion) override;

    double onTrace(SpecF &weight, double3 &origin, const double3 &point, double3 &direction,
                   const TangentFrame &frame, double2 u) const override;
    void onImpactRadiance(SpecF &radiance, const MaterialContext &context,
                          const double3 &direction, const Impact &impact, float area,
                          float2 filmPosition, EnumTypeIllumination purpose) const override;
    void onTraceRadiance(SpecF &radiance, const EmitterSample &sample, const double3 &direction,
                         const float2 *uvs) const override;
    double onTracePdf(const double3 &localDirection, const double3 &point,
                      const TangentFrame &frame) const override;
    bool onIsSun() const override;

    // The environment whose sun this is; null for a plain directional light. Cleared by
    // initialize, set by the render scene after it.
    const Atmosphere *environment = nullptr;
    // The node's "multiplier" as read by onPrepare.
    float multiplier = 0.0f;
    bool isSun = false;

private:
    // The radiance along the unit direction leaving the light.
    void emitted(SpecF &out, const double3 &direction) const;
};

} // namespace qx::vantu
