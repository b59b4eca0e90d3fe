#pragma once

#include "renderer/scene/intersector.h"

namespace qx::vantu {

// Parameters of a disk in the plane z = 0 facing +z.
struct Disk {
    float radius = 1.0f;
};

// A disk intersected exactly (disk shapes, spot and directional lights). A disk of radius 0 is
// a point in its plane (a spot light of radius 0): no ray meets it, it has no area, and its one
// sample lies at its centre with the density 1 of a point light's, its plane's frame kept for
// the cone it shines into.
class DiskSurface : public PlanarSurface, public Disk {
public:
    DiskSurface() { planar = true; }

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
    bool onIsVisibleByNormals(const double3 &p, float3 n, const Instance &instance, bool upper,
                              bool lower) const override;
    bool onIsAreaZero() const override { return !(radius > 0.0f); }
};

} // namespace qx::vantu
