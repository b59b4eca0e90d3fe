#pragma once

#include "foundation/bufref.h"
#include "foundation/mathtypes.h"
#include "foundation/string.h"
#include "renderer/core/vector.h"
#include "renderer/scene/embreebuffer.h"
#include "renderer/scene/intersector.h"
#include "vantu_sdk/input.h"

namespace qx::vantu {

// The intersector of a "mesh" node: its triangles (first motion step) read in place from the
// node's buffers, or, when "renderAs" names a simple shape, a proxy of that shape sized from
// the oriented box of the points, to which every shape operation is forwarded.
class MeshNode : public Surface {
public:
    MeshNode();
    ~MeshNode() override;

    // Brings the intersector up to date with the node (nothing happens for the current,
    // clean node); valid afterwards tells whether it can be placed.
    void createOrUpdate(vantu_sdk::Node node);

    unsigned onGetNumElements() const override;
    bool onGenerateAreaSample(SurfaceSample &sample, const Instance &instance, double u,
                              double2 u12) const override;
    bool onGenerateElementAreaSample(SurfaceSample &sample, const Instance &instance, Index element,
                                     double2 u12) const override;
    double onComputePdfAreaSample(Index element, const Instance &instance) const override;
    double onComputeLocalArea(Index element) const override;
    void onPrecomputeAreas(Instance &instance) const override;
    void onComputeBoundingBox(Bbox &box) const override;
    void onComputeBoundingBox(Bbox &box, unsigned element) const override;
    bool onIntersect(Impact &impact, const Ray &ray, double tMin, Index element) const override;
    bool onIntersect(Impact &impact, const Ray &ray, double tMin, const unsigned *elements,
                     unsigned count) const override;
    void onUpdateImpact(double3 &position, Impact &impact, const Ray &ray,
                        const Instance &instance) const override;
    void onComputeNormals(float3 &shading, float3 &geometric, const Ray &ray, const Impact &impact,
                          const Matrix4d &inverseTransform) const override;
    void onSetupEmbree(RTCDeviceTy *device) override;
    void onFixIfNeeded() override;
    void onComputeUVs(float2 *uvs, float3 normal, float2 uv, unsigned element) const override;
    float4 onComputeTangent(const Impact &impact, const Matrix4d &transform,
                            unsigned channel) const override;

    // The one-triangle test (Moeller-Trumbore in double precision).
    bool intersect(Impact &impact, const Ray &ray, double tMin, Index element, unsigned) const;

    // The kinds "renderAs" may name.
    static const StringVector &types();

    vantu_sdk::Input steps;
    BufRefT<math::PosT<3, float>> points;
    BufRefT<math::VecT<3, float>> normals;
    BufRefT<math::VecT<2, float>> uvs;
    BufRefT<math::VecT<3, uint32_t>> triangles;
    bool flipU = false;
    bool flipV = false;
    String renderAs;
    String rounding;
    double radius = 0.0;
    Matrix4d boxFrame;
    double3 boxSize;
    Intersector *proxy = nullptr;
    bool hasNormals = false;
    Vector<float3> faceNormals;
    BufRefT<math::VecT<4, float>> tangents;
    uint32_t numChannels = 0;

private:
    void runProxyStep(const String &oldKind, const String &newKind);
    double3 localPoint(Index element, double b1, double b2) const;
    bool fillSample(SurfaceSample &sample, const Instance &instance, Index element,
                    double2 u12) const;

    // Embree reads vertices and indices with 16-byte loads past the last item, so it gets
    // padded copies rather than the node's exact-size blocks.
    SharedVertexBuffer m_embreeVertices;
    SharedVertexBuffer m_embreeIndices;
};

} // namespace qx::vantu
