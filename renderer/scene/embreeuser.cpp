#include "renderer/scene/embreeuser.h"

#include "foundation/logging.h"
#include "renderer/scene/intersector.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace qx::vantu::embreeuser {

namespace {

void release(Intersector &shape)
{
    if (shape.geometryId != InvalidId && shape.embreeScene)
        rtcDetachGeometry(shape.embreeScene, shape.geometryId);
    shape.geometryId = InvalidId;
    if (shape.embreeScene)
        rtcReleaseScene(shape.embreeScene);
    shape.embreeScene = nullptr;
}

} // namespace

RTCDevice newDevice()
{
    std::string config;
    if (const char *isa = std::getenv("VANTU_EMBREE_ISA"); isa && *isa) {
        bool known = false;
        for (const char *name : {"sse2", "sse4.2", "avx", "avx2", "avx512"})
            known = known || std::strcmp(isa, name) == 0;
        if (known)
            config = std::string("isa=") + isa;
        else
            logError("VANTU_EMBREE_ISA names no instruction set of Embree: '%s'.", isa);
    }
    return rtcNewDevice(config.empty() ? nullptr : config.c_str());
}

void setup(Intersector &shape, RTCDevice device, void *parameters, RTCBoundsFunction bounds,
           RTCIntersectFunctionN intersect, RTCOccludedFunctionN occluded)
{
    release(shape);
    RTCScene scene = rtcNewScene(device);
    shape.embreeScene = scene;
    rtcSetSceneBuildQuality(scene, RTC_BUILD_QUALITY_HIGH);
    rtcSetSceneFlags(scene, RTC_SCENE_FLAG_CONTEXT_FILTER_FUNCTION);
    RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_USER);
    shape.geometryId = rtcAttachGeometry(scene, geometry);
    rtcSetGeometryUserPrimitiveCount(geometry, 1);
    rtcSetGeometryUserData(geometry, parameters);
    rtcSetGeometryBoundsFunction(geometry, bounds, nullptr);
    rtcSetGeometryIntersectFunction(geometry, intersect);
    rtcSetGeometryOccludedFunction(geometry, occluded);
    rtcCommitGeometry(geometry);
    rtcReleaseGeometry(geometry);
    const HandOff handOff(parameters);
    handOff.handOver();
    rtcCommitScene(scene);
    handOff.join();
}

void setupQuads(Intersector &shape, RTCDevice device, const float3 (*corners)[4], unsigned count)
{
    release(shape);
    RTCScene scene = rtcNewScene(device);
    shape.embreeScene = scene;
    rtcSetSceneBuildQuality(scene, RTC_BUILD_QUALITY_HIGH);
    rtcSetSceneFlags(scene, RTC_SCENE_FLAG_ROBUST | RTC_SCENE_FLAG_CONTEXT_FILTER_FUNCTION);
    RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_QUAD);
    // Buffers Embree allocates itself are padded as it needs.
    auto *vertices = static_cast<float *>(rtcSetNewGeometryBuffer(
        geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float), 4 * count));
    auto *indices = static_cast<unsigned *>(rtcSetNewGeometryBuffer(
        geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT4, 4 * sizeof(unsigned), count));
    for (unsigned i = 0; i < count; ++i)
        for (unsigned k = 0; k < 4; ++k) {
            const float3 &p = corners[i][k];
            float *vertex = vertices + 3 * (4 * i + k);
            vertex[0] = p.x;
            vertex[1] = p.y;
            vertex[2] = p.z;
            indices[4 * i + k] = 4 * i + k;
        }
    rtcCommitGeometry(geometry);
    shape.geometryId = rtcAttachGeometry(scene, geometry);
    rtcReleaseGeometry(geometry);
    rtcCommitScene(scene);
}

RTCRayHit *singleRay(const RTCIntersectFunctionNArguments *args)
{
    if (args->N != 1 || args->valid[0] == 0)
        return nullptr;
    return reinterpret_cast<RTCRayHit *>(args->rayhit);
}

void reportHit(const RTCIntersectFunctionNArguments *args, RTCRayHit &rayHit, float t, float3 ng,
               float u, float v, unsigned primitiveId)
{
    RTCHit hit{};
    hit.Ng_x = ng.x;
    hit.Ng_y = ng.y;
    hit.Ng_z = ng.z;
    hit.u = u;
    hit.v = v;
    hit.primID = primitiveId;
    // The shape's only geometry, attached first to its own scene: id 0.
    hit.geomID = args->geomID;
    hit.instID[0] = args->context->instID[0];
    const float oldFar = rayHit.ray.tfar;
    rayHit.ray.tfar = t;
    int valid = -1;
    RTCFilterFunctionNArguments filter;
    filter.valid = &valid;
    filter.geometryUserPtr = args->geometryUserPtr;
    filter.context = args->context;
    filter.ray = reinterpret_cast<RTCRayN *>(&rayHit.ray);
    filter.hit = reinterpret_cast<RTCHitN *>(&hit);
    filter.N = 1;
    rtcFilterIntersection(args, &filter);
    if (valid == -1)
        rayHit.hit = hit;
    else
        rayHit.ray.tfar = oldFar;
}

void reportOcclusion(const RTCOccludedFunctionNArguments *args, RTCRay &ray, const Hit &hit)
{
    RTCHit record{};
    record.Ng_x = hit.ng.x;
    record.Ng_y = hit.ng.y;
    record.Ng_z = hit.ng.z;
    record.u = hit.u;
    record.v = hit.v;
    record.primID = hit.primitive;
    record.geomID = args->geomID;
    record.instID[0] = args->context->instID[0];
    const float oldFar = ray.tfar;
    ray.tfar = hit.t;
    int valid = -1;
    RTCFilterFunctionNArguments filter;
    filter.valid = &valid;
    filter.geometryUserPtr = args->geometryUserPtr;
    filter.context = args->context;
    filter.ray = reinterpret_cast<RTCRayN *>(&ray);
    filter.hit = reinterpret_cast<RTCHitN *>(&record);
    filter.N = 1;
    rtcFilterOcclusion(args, &filter);
    ray.tfar = valid == -1 ? -std::numeric_limits<float>::infinity() : oldFar;
}

} // namespace qx::vantu::embreeuser
