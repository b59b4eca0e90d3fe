#pragma once

// Private to the scene's .cpp files (and the benchmarks that trace shapes as they do): the
// Embree set-up shared by the analytic shapes, and the hit report of those that Embree traces
// through user callbacks.

#include "foundation/handoff.h"
#include "renderer/core/basictypes.h"
#include "renderer/scene/intersector.h"

#include <embree3/rtcore.h>

namespace qx::vantu {

namespace embreeuser {

// A new Embree device. Embree picks its kernels by the processor; with VANTU_EMBREE_ISA set to
// one of its instruction sets (sse2, sse4.2, avx, avx2, avx512), the device uses that one, so
// that a test run can check results on kernels other than those of the machine it runs on.
// Another value is logged as an error and leaves the choice to Embree.
RTCDevice newDevice();

// A hit found by a shape's own test: distance, local normal, (u, v) and primitive.
struct Hit {
    float t = 0.0f;
    float3 ng;
    float u = 0.0f, v = 0.0f;
    unsigned primitive = 0;
};

// The hit of a test that fills an impact record.
inline Hit hitOf(const Impact &impact)
{
    return {float(impact.t), impact.geometricNormal, impact.uv.x, impact.uv.y, impact.element};
}

// A shape's own test of one ray in its local space: the nearest hit with
// ray.tnear < t < ray.tfar.
using HitFunction = bool (*)(const void *parameters, const RTCRay &ray, Hit &hit);

// Replaces the shape's Embree scene by a new one at high build quality holding one user
// geometry of one primitive with these callbacks and parameter block. Every shape scene lets
// a context filter see its hits (shadow queries use one). Embree's builders call bounds during
// the commit, as parts of a HandOff named by parameters (see boundsCallback).
void setup(Intersector &shape, RTCDevice device, void *parameters, RTCBoundsFunction bounds,
           RTCIntersectFunctionN intersect, RTCOccludedFunctionN occluded);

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

// Offers a hit of an occlusion query to the context's filter; an accepted hit marks the ray
// occluded (tfar = -infinity).
void reportOcclusion(const RTCOccludedFunctionNArguments *args, RTCRay &ray, const Hit &hit);

// The user-geometry callbacks of a shape's own test.
template <HitFunction Test> void intersectCallback(const RTCIntersectFunctionNArguments *args)
{
    RTCRayHit *rayHit = singleRay(args);
    Hit hit;
    if (rayHit && Test(args->geometryUserPtr, rayHit->ray, hit))
        reportHit(args, *rayHit, hit.t, hit.ng, hit.u, hit.v, hit.primitive);
}

template <HitFunction Test> void occludedCallback(const RTCOccludedFunctionNArguments *args)
{
    if (args->N != 1 || args->valid[0] == 0)
        return;
    RTCRay &ray = *reinterpret_cast<RTCRay *>(args->ray);
    Hit hit;
    if (Test(args->geometryUserPtr, ray, hit))
        reportOcclusion(args, ray, hit);
}

// A shape's bounds as Embree's builders call it: what the thread that set up the shape wrote
// before the commit is handed over to it.
template <RTCBoundsFunction Bounds> void boundsCallback(const RTCBoundsFunctionArguments *args)
{
    const HandOff::Part part(args->geometryUserPtr);
    Bounds(args);
}

// Sets up a user geometry traced by Test and bounded by Bounds.
template <HitFunction Test, RTCBoundsFunction Bounds>
void setup(Intersector &shape, RTCDevice device, void *parameters)
{
    setup(shape, device, parameters, boundsCallback<Bounds>, intersectCallback<Test>,
          occludedCallback<Test>);
}

} // namespace embreeuser
} // namespace qx::vantu
