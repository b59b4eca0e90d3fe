#pragma once

#include "renderer/scene/intersector.h"

namespace qx::vantu {

// Parameters of a sphere (the block its Embree callbacks receive).
struct Sphere {
    float3 center;
    float radius = 1.0f;
    // Whether a hit's surface coordinates are formed (two inverse trigonometric functions a
    // hit): false when nothing reads the sphere's UVs.
    bool uvs = true;
};

// A sphere intersected exactly.
class SphereSurface : public Surface, public Sphere {
public:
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
    void onSetupEmbree(RTCDeviceTy *device) override;
    void onComputeUVs(float2 *uvs, float3 normal, float2 uv, unsigned element) const override;
    void onDecideUvs(bool read) override { uvs = read; }
    float4 onComputeTangent(const Impact &impact, const Matrix4d &transform,
                            unsigned channel) const override;
    bool onIsVisibleByNormals(const double3 &p, float3 n, const Instance &instance, bool upper,
                              bool lower) const override;
};

} // namespace qx::vantu
