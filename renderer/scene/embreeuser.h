#pragma once

// Private to the scene's .cpp files: the Embree set-up shared by the analytic shapes, and the
// hit report of those that Embree traces through user callbacks.

#include "renderer/core/basictypes.h"

#include <embree3/rtcore.h>

namespace qx::vantu {

class Intersector;

namespace embreeuser {

// Replaces the shape's Embree scene by a new one at high build quality holding one user
// geometry of one primitive with these callbacks and parameter block.
void setup(Intersector &shape, RTCDevice device, void *parameters, RTCBoundsFunction bounds,
           RTCIntersectFunctionN intersect);

// Replaces the shape's Embree scene by a new robust one at high build quality holding count
// native quads, quad i with corners[i] (Embree's (u, v) is (0, 0) at corner 0, (1, 0) at 1,
// (1, 1) at 2 and (0, 1) at 3) and primitive id i.
void setupQuads(Intersector &shape, RTCDevice device, const float3 (*corners)[4], unsigned count);

// The single ray of a callback (N = 1), or null when its lane is not valid.
RTCRayHit *singleRay(const RTCIntersectFunctionNArguments *args);

// Offers a hit at distance t on primitive primitiveId to the context's filter and keeps it
// unless the filter rejects it.
void reportHit(const RTCIntersectFunctionNArguments *args, RTCRayHit &rayHit, float t, float3 ng,
               float u, float v, unsigned primitiveId = 0);

} // namespace embreeuser
} // namespace qx::vantu
