#pragma once

#include "renderer/core/vector.h"
#include "renderer/scene/intersector.h"

#include <cstdint>

namespace qx::vantu {

// A sphere of influence: its field at a point at distance e from the centre is
// weight * (1 - e^2 / radius^2)^2 inside the sphere and 0 outside.
struct Blob {
    float3 center;
    float radius = 1.0f;
    float weight = 1.0f;
};

// Where a ray enters or leaves one blob's sphere: the blob index with the top bit set for an
// exit, and the distance.
struct BlobIntersect {
    uint32_t index = 0;
    double t = 0.0;
};

// A blobby surface: the level set 0.5 of the summed fields of its blobs. It has no Embree
// geometry and is intersected through its own onIntersect; each blob is one element.
class BlobSystem : public Surface {
public:
    static constexpr uint32_t ExitBit = 0x80000000u;
    // Working storage that lives on the stack; larger calls use storage of their own.
    static constexpr unsigned MaxActive = 256;
    static constexpr unsigned MaxEvents = 512;

    unsigned onGetNumElements() const override { return unsigned(blobs.count); }
    bool onGenerateAreaSample(SurfaceSample &, const Instance &, double, double2) const override
    {
        return false;
    }
    double onComputePdfAreaSample(Index, const Instance &) const override { return 0.0; }
    double onComputeLocalArea(Index) const override { return 0.0; }
    void onPrecomputeAreas(Instance &instance) const override;
    void onComputeBoundingBox(Bbox &box) const override;
    void onComputeBoundingBox(Bbox &box, unsigned element) const override;
    bool onIntersect(Impact &impact, const Ray &ray, double tMin, Index element) const override;
    // The first crossing of the level set beyond tMin and below the impact's t, among the
    // listed blobs; the impact's normal is the outward direction in the ray's space.
    bool onIntersect(Impact &impact, const Ray &ray, double tMin, const unsigned *elements,
                     unsigned count) const override;
    void onComputeNormals(float3 &shading, float3 &geometric, const Ray &ray, const Impact &impact,
                          const Matrix4d &inverseTransform) const override;
    bool onIsVisibleByNormals(const double3 &, float3, const Instance &, bool, bool) const override
    {
        return true;
    }

    Vector<Blob> blobs;

private:
    bool intersectWith(Impact &impact, const Ray &ray, double tMin, const unsigned *elements,
                       unsigned count, uint32_t *active, BlobIntersect *events) const;
};

} // namespace qx::vantu
