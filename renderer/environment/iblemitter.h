#pragma once

#include "renderer/core/basictypes.h"
#include "renderer/image/imagefilesystem.h"
#include "renderer/materials/emitter.h"
#include "vantu_sdk/node.h"

#include <cstdint>

namespace qx::vantu {

// The image dome's emitter: the dome's spectral radiance from its image, for rays that leave
// the scene, for sampled dome points and for light paths that start on the dome. Filled by the
// image dome's initialisation and preparation; the lookups are const.
class IblEmitter : public Emitter {
public:
    enum Projection : uint8_t { Spherical = 0, CameraFit = 1, CameraStretch = 2 };

    IblEmitter();
    ~IblEmitter() override;

    void onPrepare() override;
    void onUpdateWavelengths(const ColorConversion &conversion) override;
    void onSample(MaterialSamples &samples, const MaterialContext &context) const override {}
    void onEvaluate(MaterialEvaluate &evaluation, const double3 &direction,
                    const double3 &geometricNormal, const MaterialContext &context) const override
    {
    }

    // A light path leaving the dome point whose unit direction point holds, aimed across a
    // disk of the scene's radius. origin is the ray's start just outside the dome's sphere;
    // the point on the sphere lies 0.01 scene radii behind it along -direction.
    double onTrace(SpecF &weight, double3 &origin, const double3 &point, double3 &direction,
                   const TangentFrame &frame, double2 u) const override;
    bool onRadianceRequireChannelsUV() const override { return false; }
    // direction points towards the viewer; impact is the lookup's hit on the dome.
    void onImpactRadiance(SpecF &radiance, const MaterialContext &context,
                          const double3 &direction, const Impact &impact, float area,
                          float2 filmPosition, EnumTypeIllumination purpose) const override;
    void onTraceRadiance(SpecF &radiance, const EmitterSample &sample, const double3 &direction,
                         const float2 *uvs) const override;
    double onTracePdf(const double3 &localDirection, const double3 &point,
                      const TangentFrame &frame) const override;

    // Linear RGB interpolated between pixel centres: columns wrap, rows are held at the ends.
    float3 getRgbBilinear(float u, float v) const;
    // Linear RGB of the pixel at (u, v) with (u, v) kept inside the given cell.
    float3 getRgbInCell(float2 uv, uint32_t cell) const;

    vantu_sdk::Node overrideNode;
    bool imageChanged = false;
    bool hemispherical = false;
    uint8_t projection = Spherical;
    float luminanceScale = 0.0f;
    float2 cameraOffset{0.0f, 0.0f};
    float2 cameraScale{0.0f, 0.0f};
    ImageSmart image;
    bool bilinear = false;

private:
    // max(0, emission row . rgb) per lane, scaled to the dome's luminance.
    void radianceOf(SpecF &radiance, const float3 &rgb) const;
};

} // namespace qx::vantu
