#pragma once

#include "renderer/core/basictypes.h"
#include "renderer/scene/matrix4d.h"
#include "vantu_sdk/node.h"

#include <cmath>
#include <cstdint>

struct RTCDeviceTy;
struct RTCSceneTy;

namespace qx::vantu {

class Instance;
class Material;
struct EmitterApertureDL;
struct EmitterDataDL;

constexpr uint32_t InvalidId = 0xffffffffu;
constexpr float LargestFloat = 3.4028235e38f;

// A ray in double precision. invDirectionZ is 1/direction.z, 1e24 where its magnitude is
// below 1e-24: the planar shapes and the ground divide by it, formed where they ask (most rays
// meet neither, and a ray that kept it paid a division for nothing; nothing divides by the
// other components).
struct Ray {
    double3 origin;
    double3 direction;

    static Ray make(const double3 &origin, const double3 &direction) { return {origin, direction}; }
    static double inverseZ(double z) { return std::fabs(z) < 1e-24 ? 1e24 : 1.0 / z; }
    double invDirectionZ() const { return inverseZ(direction.z); }
};

// A hit record. Callers set t to the largest accepted distance (1e24) and element and
// instance to all ones, then test element.
struct Impact {
    double t = 1e24;
    float3 geometricNormal;
    float2 uv;
    uint32_t element = InvalidId;
    uint32_t instance = InvalidId;
};

// A point sampled on a shape's surface, in world space.
struct SurfaceSample {
    double3 position;
    double pdf = 0.0;
    float2 uv;
    float3 normal;
    float3 tangent;
    float3 bitangent;
    uint32_t element = 0;
};

// Axis-aligned box; the default is the empty box.
struct Bbox {
    float3 min{LargestFloat, LargestFloat, LargestFloat};
    float3 max{-LargestFloat, -LargestFloat, -LargestFloat};
};

// A shape in its own local space that rays hit and lights sample. Shapes are placed in the
// world by instances; the render-thread operations are const and only write the caller's
// records.
class Intersector {
public:
    Intersector() = default;
    virtual ~Intersector();
    Intersector(const Intersector &) = delete;
    Intersector &operator=(const Intersector &) = delete;

    virtual unsigned onGetNumElements() const = 0;
    virtual bool onGenerateAreaSample(SurfaceSample &sample, const Instance &instance, double u,
                                      double2 u12) const = 0;
    virtual bool onGenerateElementAreaSample(SurfaceSample &sample, const Instance &instance,
                                             Index element, double2 u12) const;
    // 1 / the element's world area; 1 for an element of zero area.
    virtual double onComputePdfAreaSample(Index element, const Instance &instance) const;
    virtual double onComputeLocalArea(Index element) const = 0;
    virtual void onPrecomputeAreas(Instance &instance) const = 0;
    virtual void onComputeBoundingBox(Bbox &box) const = 0;
    virtual void onComputeBoundingBox(Bbox &box, unsigned element) const = 0;
    // Intersects one element with a ray in local space: a hit needs tMin < t < impact.t.
    virtual bool onIntersect(Impact &impact, const Ray &ray, double tMin, Index element) const = 0;
    virtual void onUpdateImpact(double3 &position, Impact &impact, const Ray &ray,
                                const Instance &instance) const;
    virtual void onComputeNormals(float3 &shading, float3 &geometric, const Ray &ray,
                                  const Impact &impact, const Matrix4d &inverseTransform) const = 0;
    // onComputeNormals for a hit on an instance of the shape: planar shapes read their normal
    // from the instance instead of normalising it at every hit.
    virtual void onComputeInstanceNormals(float3 &shading, float3 &geometric, const Ray &ray,
                                          const Impact &impact, const Instance &instance) const;
    virtual bool onGenerateAreaSampleDL(SurfaceSample &sample, const Instance &instance,
                                        const EmitterApertureDL *aperture, double u, double2 u12,
                                        double, bool, bool) const;
    virtual double onComputePdfAreaSampleDL(const Instance &instance, const double3 &, float2,
                                            unsigned element, const EmitterApertureDL *aperture,
                                            const double3 &, float3, bool, bool) const;
    virtual void onSetupEmbree(RTCDeviceTy *device);
    virtual bool onIsAreaZero() const { return false; }
    virtual void onFixIfNeeded() {}
    // Writes one UV per channel into the 16-entry array.
    virtual void onComputeUVs(float2 *uvs, float3 normal, float2 uv, unsigned element) const;
    // Whether anything reads the UVs of this shape's hits (a material on one of its instances,
    // an emitter, a textured medium a path may return into), decided by the render scene at
    // each preparation of its materials. A shape whose intersection forms the hit's surface
    // coordinates may then leave them out; Impact::uv is then unset.
    virtual void onDecideUvs(bool read) { (void)read; }
    virtual float4 onComputeTangent(const Impact &impact, const Matrix4d &transform,
                                    unsigned channel) const;
    // onComputeTangent for an instance of the shape: shapes whose tangent is a constant of
    // the transform read it from the instance instead of forming it at every hit.
    virtual float4 onComputeInstanceTangent(const Impact &impact, const Instance &instance,
                                            unsigned channel) const;
    // Intersects the listed elements in order; later ones win only when nearer.
    virtual bool onIntersect(Impact &impact, const Ray &ray, double tMin, const unsigned *elements,
                             unsigned count) const;
    virtual bool onProjectToEdges(double3 *, Index, float2, const Matrix4x4d &) const
    {
        return false;
    }
    virtual void onGenerateImpactWithAtmosphere(Impact &, double3, Index) const {}
    virtual bool onIsVisibleByNormals(const double3 &p, float3 n, const Instance &instance,
                                      bool upper, bool lower) const;
    virtual bool onIsVisibleByConeAperture(EmitterDataDL &data, const double3 &p,
                                           double cosAperture, const Instance &instance) const;

    // The tangent in the UV channel of the material's normal map for this instance.
    float4 computeTangent(const Impact &impact, const Instance &instance,
                          const Material &material) const;
    // The channel that the channel map of a named-UV source (the "namedUV" node itself, or
    // the node whose "uvCoord" it feeds) holds for the instance's node; -1 without one.
    static int64_t namedChannel(const vantu_sdk::interfaces::INode *source,
                                const vantu_sdk::interfaces::INode *instanceNode);

    vantu_sdk::Node node;
    bool valid = true;
    Bbox bounds;
    float localArea = 0.0f;
    uint32_t index = 0;
    uint8_t scaleClass = 0;
    bool notInPartition = false;
    bool planar = false;
    // Set by the rectangle shape alone (QuadSurface, which is final): surface hits then form
    // its point, normals, UVs and tangent from the instance without the virtual operations.
    bool rectangleShape = false;
    // Set by the box shape alone (BevelBoxSurface, which is final): its tangent is the
    // instance's axis tangent on every part, and hits on its faces read their normals and
    // shading frames from the instance (Instance::boxFaceShading).
    bool bevelBoxShape = false;
    // onComputeInstanceNormals gives both normals normalised in single precision already (a
    // mesh's): a hit takes them as they are instead of normalising them a second time.
    bool unitNormals = false;
    bool geometryChanged = true;
    bool boundsChanged = true;
    RTCSceneTy *embreeScene = nullptr;
    uint32_t geometryId = InvalidId;
    bool nonUniformEmitterOk = false;
    bool isGround = false;
    bool noEmitter = false;

protected:
    // Drops the shape's own Embree geometry and scene.
    void releaseEmbree();
};

// A shape with a surface: its tangent defaults to the world direction of its local x axis.
class Surface : public Intersector {
public:
    float4 onComputeTangent(const Impact &impact, const Matrix4d &transform,
                            unsigned channel) const override;
};

// A surface whose tangent everywhere is its local x axis (it keeps Surface's
// onComputeTangent): hits read the tangent the instance keeps for its transform.
class AxisTangentSurface : public Surface {
public:
    float4 onComputeInstanceTangent(const Impact &impact, const Instance &instance,
                                    unsigned channel) const override;
};

// A flat shape in its local z = 0 plane whose normal is planeNormal of the inverse: hits read
// the normal the instance keeps for its transform.
class PlanarSurface : public AxisTangentSurface {
public:
    void onComputeInstanceNormals(float3 &shading, float3 &geometric, const Ray &ray,
                                  const Impact &impact, const Instance &instance) const override;
};

} // namespace qx::vantu
