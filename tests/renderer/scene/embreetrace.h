#pragma once

// Shared by the tests that trace a shape's own Embree scene: one ray, closest hit.

#include <embree3/rtcore.h>

namespace qx::vantu::test {

inline RTCRayHit traceOne(RTCScene scene, float ox, float oy, float oz, float dx, float dy,
                          float dz)
{
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    RTCRayHit rayHit{};
    rayHit.ray.org_x = ox;
    rayHit.ray.org_y = oy;
    rayHit.ray.org_z = oz;
    rayHit.ray.dir_x = dx;
    rayHit.ray.dir_y = dy;
    rayHit.ray.dir_z = dz;
    rayHit.ray.tfar = 1e30f;
    rayHit.ray.mask = 0xffffffffu;
    rayHit.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(scene, &context, &rayHit);
    return rayHit;
}

} // namespace qx::vantu::test
