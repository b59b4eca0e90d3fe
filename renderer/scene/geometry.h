#pragma once

#include "renderer/core/basictypes.h"

namespace qx::vantu {

struct Ray;

// Double-precision ray-shape tests and sample mappings shared by the analytic shapes and
// their Embree callbacks.
namespace Geometry {

// The two distances at which the ray meets the sphere, ordered; a ray with a vanishing
// quadratic term gives its one root and DBL_MAX. False when the ray misses.
bool SphereRoots(double &smaller, double &larger, const Ray &ray, float3 center, float radius);

// Ray-sphere test: a hit needs tMin < t < the incoming t; writes t and the unit normal.
bool SphereIntersection(double &t, double tMin, float3 &normal, const Ray &ray, float3 center,
                        float radius);
// The sphere's (u, v) at a hit of that unit normal: longitude and latitude, each in [0, 1].
float2 sphereUv(float3 normal);

// The rounded-edge tests of the bevel box: a cylinder of the radius about an axis through
// center, cut to length along the axis and to the quarter within 45 degrees of the edge's
// outward diagonal. A hit needs tNear < t < the incoming t; it writes t, the local normal and
// the edge's raw (u, v). The near root is tried first, then the far one.
bool CylinderBodyX_IntersectionSection(double &t, float3 &normal, float2 &uv, float3 center,
                                       float radius, float length, float3 diagonal, double tNear,
                                       const Ray &ray);
bool CylinderBodyY_IntersectionSection(double &t, float3 &normal, float2 &uv, float3 center,
                                       float radius, float length, float3 diagonal, double tNear,
                                       const Ray &ray);
bool CylinderBodyZ_IntersectionSection(double &t, float3 &normal, float2 &uv, float3 center,
                                       float radius, float length, float3 diagonal, double tNear,
                                       const Ray &ray);

// Shirley-Chiu concentric mapping of the unit square onto the unit disk.
double2 concentricDisk(double2 u);

// A uniform direction on the unit sphere: (k cos phi, 1 - 2 u2, k sin phi).
double3 uniformSphereDirection(double2 u);

} // namespace Geometry

} // namespace qx::vantu
