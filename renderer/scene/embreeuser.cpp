#include "renderer/scene/embreeuser.h"

#include "renderer/scene/intersector.h"

namespace qx::vantu::embreeuser {

void setup(Intersector &shape, RTCDevice device, void *parameters, RTCBoundsFunction bounds,
           RTCIntersectFunctionN intersect)
{
    if (shape.geometryId != InvalidId && shape.embreeScene)
        rtcDetachGeometry(shape.embreeScene, shape.geometryId);
    shape.geometryId = InvalidId;
    if (shape.embreeScene)
        rtcReleaseScene(shape.embreeScene);
    RTCScene scene = rtcNewScene(device);
    shape.embreeScene = scene;
    rtcSetSceneBuildQuality(scene, RTC_BUILD_QUALITY_HIGH);
    RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_USER);
    shape.geometryId = rtcAttachGeometry(scene, geometry);
    rtcSetGeometryUserPrimitiveCount(geometry, 1);
    rtcSetGeometryUserData(geometry, parameters);
    rtcSetGeometryBoundsFunction(geometry, bounds, nullptr);
    rtcSetGeometryIntersectFunction(geometry, intersect);
    rtcCommitGeometry(geometry);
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

} // namespace qx::vantu::embreeuser
