#pragma once

#include "renderer/scene/intersector.h"

namespace qx::vantu {

// One rounded edge of a bevel box: a cylinder segment along a coordinate axis.
struct BevelBoxEdge {
    float3 center;
    float radius = 0.0f;
    float length = 0.0f;
};

// The precomputed geometry of a box centred on the origin whose edges and corners are rounded
// with one radius: six flat faces, eight corner spheres and twelve edge cylinders (the block
// the Embree callbacks receive). Part indices of hits: faces 0-5, corners 6-13, edges 14-25.
struct BevelBox {
    float3 size;
    float radius = 0.0f;
    float3 innerRatio;
    float4 corners[8];
    float3 cornerCells[8];
    // Per face: the origin P0 and the ends P1, P2 of its two edges.
    float3 faces[6][3];
    BevelBoxEdge edges[12];
    float3 edgeDirections[12];
    int flatFace = -1;
    bool relative = false;

    static constexpr int PartCount = 26;
    static constexpr int FirstCorner = 6;
    static constexpr int FirstEdge = 14;

    // Rebuilds every field. A negative radius counts as 0; an absolute radius is limited to
    // half the smallest size, a relative one is a fraction (at most 1) of it. A size below
    // 1e-9 leaves the single face flatFace.
    void set(float3 size, float radius, bool relative);

    // The layout's UV of a hit on a face (0-5) at the face's own (u, v): the face's flat part
    // fills the middle of the unit square.
    float2 faceUV(unsigned face, float2 raw) const
    {
        const float first = face == 1 || face == 3 ? innerRatio.y : innerRatio.x;
        const float second = face >= 4 ? innerRatio.y : innerRatio.z;
        return {(raw.x - 0.5f) * first + 0.5f, (raw.y - 0.5f) * second + 0.5f};
    }
};

// A box with rounded edges, traced by Embree through user callbacks. Final: surface hits
// take its tangent and its faces' frames from the instance, past any override.
class BevelBoxSurface final : public AxisTangentSurface, public BevelBox {
public:
    BevelBoxSurface();

    unsigned onGetNumElements() const override { return 1; }
    bool onGenerateAreaSample(SurfaceSample &sample, const Instance &instance, double u,
                              double2 u12) const override;
    bool onGenerateAreaSampleDL(SurfaceSample &sample, const Instance &instance,
                                const EmitterApertureDL *aperture, double u, double2 u12, double,
                                bool, bool) const override;
    double onComputeLocalArea(Index) const override { return 0.0; }
    void onPrecomputeAreas(Instance &instance) const override;
    void onComputeBoundingBox(Bbox &box) const override;
    void onComputeBoundingBox(Bbox &box, unsigned element) const override;
    bool onIntersect(Impact &, const Ray &, double, Index) const override { return false; }
    using Intersector::onIntersect;
    void onUpdateImpact(double3 &position, Impact &impact, const Ray &ray,
                        const Instance &instance) const override;
    void onComputeNormals(float3 &shading, float3 &geometric, const Ray &ray, const Impact &impact,
                          const Matrix4d &inverseTransform) const override;
    // 1 / total area for every part: the area sampling spreads its points over the whole box.
    double onComputePdfAreaSample(Index element, const Instance &instance) const override;
    double onComputePdfAreaSampleDL(const Instance &instance, const double3 &, float2,
                                    unsigned element, const EmitterApertureDL *aperture,
                                    const double3 &, float3, bool, bool) const override;
    void onSetupEmbree(RTCDeviceTy *device) override;
    void onComputeUVs(float2 *uvs, float3 normal, float2 uv, unsigned element) const override;
    bool onIsVisibleByNormals(const double3 &, float3, const Instance &, bool, bool) const override
    {
        return true;
    }

    // Makes the instance's boxFaceShading for its transform (Instance::updateMatrixes calls
    // it for instances of a box).
    static void setFaceShading(Instance &instance);

    // The hit of a ray in the box's local space (what the Embree callback reports): the
    // nearest part with tMin < t < the impact's t, its index as element, its local normal
    // (zero for a face) and its raw UV.
    bool intersectLocal(Impact &impact, const Ray &ray, double tMin) const;

    // The node's values that set last received (set limits the radius it stores), so that
    // an update with unchanged values leaves the box alone.
    float3 givenSize{-1.0f, -1.0f, -1.0f};
    float givenRadius = -1.0f;
    bool givenRelative = false;
};

} // namespace qx::vantu
