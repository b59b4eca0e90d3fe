#pragma once

#include "renderer/core/spectrum.h"
#include "renderer/materials/emitterlight.h"
#include "renderer/scene/instance.h"
#include "renderer/scene/vectormath.h"
#include "vantu_sdk/input.h"
#include "vantu_sdk/node.h"

#include <cstdint>

namespace qx::vantu {

// The per-impact context of an area emitter: the radiance of a connected colour at the hit.
struct EmitterAreaContext : MaterialContext {
    SpecF textureRadiance;
};

// The material of an emitting surface ("emitter" nodes and area lights): a cosine lobe on the
// front side, or with an "emitterProjector" a uniform cone about the normal with a sharp edge.
// Emitter subpaths from outside the scene's bounding sphere are aimed at the sphere.
class EmitterArea : public LightEmitter {
public:
    explicit EmitterArea(const vantu_sdk::Node &node);
    ~EmitterArea() override;

    bool initialize(const vantu_sdk::Node &node);

    void onPrepare() override;
    void onUpdateWavelengths(const ColorConversion &conversion) override;
    bool onImpact(MaterialContext &context, RandomManager &random, const double3 &outgoing,
                  float3 geometricNormal, const float2 *uvs, const SpecF &iorIncident,
                  const SpecF *iorOther, bool radiancePath) const override;

    double onTrace(SpecF &weight, double3 &origin, const double3 &point, double3 &direction,
                   const TangentFrame &frame, double2 u) const override;
    void onImpactRadiance(SpecF &radiance, const MaterialContext &context,
                          const double3 &direction, const Impact &impact, float area,
                          float2 filmPosition, EnumTypeIllumination purpose) const override;
    void onTraceRadiance(SpecF &radiance, const EmitterSample &sample, const double3 &direction,
                         const float2 *uvs) const override;
    // EmitterArea's own onTraceRadiance, without the call for the plain colour without
    // projector that every light sample of a lamp asks for; towards is the unit direction from
    // the receiver to the point, asked for only by a projector.
    void traceRadiance(SpecF &out, const EmitterSample &sample, const double3 &towards,
                       const float2 *uvs) const
    {
        if (projectorMode != 0 || texturedColour()) {
            EmitterArea::onTraceRadiance(out, sample, vecmath::mul(towards, -1.0), uvs);
            return;
        }
        float p = 1.0f;
        if (emitterFlags & EmitterFlag::WholeLightUnit) {
            const float area = sample.instance ? sample.instance->totalArea : 0.0f;
            p = area > 0.0f ? p / area : 0.0f;
        }
        for (uint32_t i = 0; i < tracedWavelengthCount; ++i)
            out[i] = radiance[i] * p;
    }
    double onTracePdf(const double3 &localDirection, const double3 &point,
                      const TangentFrame &frame) const override;
    float onSmoothness() const override;
    bool onIsVisibleByAperture(EmitterDataDL &data, const double3 &point,
                               const Instance &instance) const override;

    // 0 no projector, 1 cone projector.
    int32_t projectorMode = 0;
    // Cosine of half the projector's aperture; 0 without projector.
    double cosHalfAperture = 0.0;
    // The projector concentrates the light's energy into its cone.
    bool focusEnergy = false;

private:
    // The projector factor along the unit direction d for the normal n; 0 outside the cone.
    float projectorFactor(const float3 &normal, const double3 &direction) const;
    // The radiance scale of a colour evaluated at a hit.
    SpecF textureSpectrum(const Instance *instance, const float2 *uvs) const;
};

} // namespace qx::vantu
