#include "renderer/scene/intersector.h"

#include "renderer/materials/material.h"
#include "renderer/scene/instance.h"
#include "renderer/scene/uvsources.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/ioutput.h"

#include <embree3/rtcore.h>

#include <cmath>

namespace qx::vantu {

Intersector::~Intersector()
{
    releaseEmbree();
}

void Intersector::releaseEmbree()
{
    if (geometryId != InvalidId && embreeScene)
        rtcDetachGeometry(embreeScene, geometryId);
    geometryId = InvalidId;
    if (embreeScene)
        rtcReleaseScene(embreeScene);
    embreeScene = nullptr;
}

bool Intersector::onGenerateElementAreaSample(SurfaceSample &, const Instance &, Index,
                                              double2) const
{
    return false;
}

double Intersector::onComputePdfAreaSample(Index element, const Instance &instance) const
{
    if (element >= instance.elementAreas.count)
        return 1.0;
    const double area = instance.elementAreas[element];
    return area >= 1e-63 ? 1.0 / area : 1.0;
}

void Intersector::onUpdateImpact(double3 &position, Impact &impact, const Ray &ray,
                                 const Instance &) const
{
    position = {ray.origin.x + impact.t * ray.direction.x,
                ray.origin.y + impact.t * ray.direction.y,
                ray.origin.z + impact.t * ray.direction.z};
}

bool Intersector::onGenerateAreaSampleDL(SurfaceSample &sample, const Instance &instance,
                                         const EmitterApertureDL *, double u, double2 u12, double,
                                         bool, bool) const
{
    return onGenerateAreaSample(sample, instance, u, u12);
}

double Intersector::onComputePdfAreaSampleDL(const Instance &instance, const double3 &, float2,
                                             unsigned element, const EmitterApertureDL *,
                                             const double3 &, float3, bool, bool) const
{
    return onComputePdfAreaSample(element, instance);
}

void Intersector::onSetupEmbree(RTCDeviceTy *)
{
}

void Intersector::onComputeUVs(float2 *, float3, float2, unsigned) const
{
}

float4 Intersector::onComputeTangent(const Impact &, const Matrix4d &, unsigned) const
{
    return {};
}

bool Intersector::onIntersect(Impact &impact, const Ray &ray, double tMin, const unsigned *elements,
                              unsigned count) const
{
    bool hit = false;
    for (unsigned i = 0; i < count; ++i)
        hit = onIntersect(impact, ray, tMin, Index(elements[i])) || hit;
    return hit;
}

bool Intersector::onIsVisibleByNormals(const double3 &, float3, const Instance &, bool, bool) const
{
    return true;
}

bool Intersector::onIsVisibleByConeAperture(EmitterDataDL &, const double3 &, double,
                                            const Instance &) const
{
    return true;
}

float4 Intersector::computeTangent(const Impact &impact, const Instance &instance,
                                   const Material &material) const
{
    int64_t channel = material.uvIndex;
    if (channel == vantu_sdk::UVIndexNamed)
        channel = namedChannel(material.uvSourceNode.get(), instance.nodeInterface);
    return onComputeInstanceTangent(impact, instance,
                                    uint64_t(channel) > 15 ? 0u : unsigned(channel));
}

int64_t Intersector::namedChannel(const vantu_sdk::interfaces::INode *source,
                                  const vantu_sdk::interfaces::INode *instanceNode)
{
    using vantu_sdk::interfaces::INode;
    const vantu_sdk::NamedUVChannelsOf channelsOf = vantu_sdk::namedUVChannelsOf();
    if (!source || !channelsOf)
        return vantu_sdk::UVIndexNone;
    // Static texts: this runs for every hit and must not allocate.
    static const String s_namedUV("namedUV");
    static const String s_uvCoord("uvCoord");
    INode *node = const_cast<INode *>(source);
    vantu_sdk::NamedUVChannelMap *map = nullptr;
    if (node->isTypeOf(s_namedUV))
        map = channelsOf(node);
    if (!map) {
        const vantu_sdk::interfaces::IInput *uvCoord =
            node->hasInput(s_uvCoord, vantu_sdk::AttrType::Null) ? node->input(s_uvCoord) : nullptr;
        vantu_sdk::interfaces::IOutput *output =
            uvCoord && uvCoord->connected() ? uvCoord->output() : nullptr;
        INode *from = output ? output->node() : nullptr;
        if (from && from->isTypeOf(s_namedUV))
            map = channelsOf(from);
    }
    const uint64_t *stored = map ? map->tryGet(instanceNode) : nullptr;
    return stored ? int64_t(*stored) : vantu_sdk::UVIndexNone;
}

void Intersector::onComputeInstanceNormals(float3 &shading, float3 &geometric, const Ray &ray,
                                           const Impact &impact, const Instance &instance) const
{
    onComputeNormals(shading, geometric, ray, impact, instance.inverseTransform);
}

float4 Intersector::onComputeInstanceTangent(const Impact &impact, const Instance &instance,
                                             unsigned channel) const
{
    return onComputeTangent(impact, instance.transform, channel);
}

float4 Surface::onComputeTangent(const Impact &, const Matrix4d &t, unsigned) const
{
    return tangentOfTransform(t);
}

float4 AxisTangentSurface::onComputeInstanceTangent(const Impact &, const Instance &instance,
                                                    unsigned) const
{
    return instance.axisTangent;
}

void PlanarSurface::onComputeInstanceNormals(float3 &shading, float3 &geometric, const Ray &,
                                             const Impact &, const Instance &instance) const
{
    geometric = instance.planeFrame.normal;
    shading = geometric;
}

} // namespace qx::vantu
