#pragma once

#include "renderer/scene/intersector.h"

namespace qx::vantu {

// Parameters of a rectangle in the plane z = 0 centred on the origin, facing +z.
struct QuadSimple {
    float sizeX = 1.0f;
    float sizeY = 1.0f;
};

// A rectangle (plane shapes and area lights), traced by Embree as one native quad.
class QuadSurface : public PlanarSurface, public QuadSimple {
public:
    QuadSurface()
    {
        planar = true;
        nonUniformEmitterOk = true;
    }

    unsigned onGetNumElements() const override { return 1; }
    bool onGenerateAreaSample(SurfaceSample &sample, const Instance &instance, double u,
                              double2 u12) const override;
    double onComputeLocalArea(Index element) const override;
    void onPrecomputeAreas(Instance &instance) const override;
    void onComputeBoundingBox(Bbox &box) const override;
    void onComputeBoundingBox(Bbox &box, unsigned element) const override;
    bool onIntersect(Impact &impact, const Ray &ray, double tMin, Index element) const override;
    using Intersector::onIntersect;
    void onUpdateImpact(double3 &position, Impact &impact, const Ray &ray,
                        const Instance &instance) const override;
    void onComputeNormals(float3 &shading, float3 &geometric, const Ray &ray, const Impact &impact,
                          const Matrix4d &inverseTransform) const override;
    // With a small aperture footprint, samples the footprint's ellipse instead of the quad.
    bool onGenerateAreaSampleDL(SurfaceSample &sample, const Instance &instance,
                                const EmitterApertureDL *aperture, double u, double2 u12, double,
                                bool, bool) const override;
    double onComputePdfAreaSampleDL(const Instance &instance, const double3 &, float2,
                                    unsigned element, const EmitterApertureDL *aperture,
                                    const double3 &, float3, bool, bool) const override;
    void onSetupEmbree(RTCDeviceTy *device) override;
    void onComputeUVs(float2 *uvs, float3 normal, float2 uv, unsigned element) const override;
    bool onIsVisibleByNormals(const double3 &p, float3 n, const Instance &instance, bool upper,
                              bool lower) const override;
    bool onIsVisibleByConeAperture(EmitterDataDL &data, const double3 &p, double cosAperture,
                                   const Instance &instance) const override;

private:
    bool footprintIsSmall(const EmitterApertureDL *aperture) const;
};

} // namespace qx::vantu
