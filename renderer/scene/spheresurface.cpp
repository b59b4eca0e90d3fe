/*
 * Answers ray, sampling, bounds and shading queries for an exact sphere whose centre and radius
 * are in local space, with each instance's transform taking results to world space. Hits come
 * through the two Embree callbacks or through onIntersect, and both use the same intersection
 * routine and give a local normal. Position, world normal and tangent are later derived from that
 * normal, so it must stay local and of unit length until then. onPrecomputeAreas has to set an
 * instance's total area before onGenerateAreaSample can draw from it.
 */
#include "renderer/scene/spheresurface.h"

#include "renderer/scene/embreeuser.h"
#include "renderer/scene/geometry.h"
#include "renderer/scene/surfacecommon.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qx::vantu {

using namespace vecmath;

namespace {

void sphereBoundsFunc(const RTCBoundsFunctionArguments *args)
{
    const Sphere &sphere = *static_cast<const Sphere *>(args->geometryUserPtr);
    RTCBounds &b = *args->bounds_o;
    b.lower_x = sphere.center.x - sphere.radius;
    b.lower_y = sphere.center.y - sphere.radius;
    b.lower_z = sphere.center.z - sphere.radius;
    b.upper_x = sphere.center.x + sphere.radius;
    b.upper_y = sphere.center.y + sphere.radius;
    b.upper_z = sphere.center.z + sphere.radius;
}

bool sphereHit(const void *parameters, const RTCRay &r, embreeuser::Hit &hit)
{
    const Sphere &sphere = *static_cast<const Sphere *>(parameters);
    const Ray ray = Ray::make({r.org_x, r.org_y, r.org_z}, {r.dir_x, r.dir_y, r.dir_z});
    // t goes in as the farthest distance still of interest and comes back as the hit distance, so
    // a hit beyond the closest one so far is rejected.
    double t = r.tfar;
    if (!Geometry::SphereIntersection(t, r.tnear, hit.ng, ray, sphere.center, sphere.radius))
        return false;
    hit.t = float(t);
    const float2 uv = sphere.uvs ? Geometry::sphereUv(hit.ng) : float2{0.0f, 0.0f};
    hit.u = uv.x;
    hit.v = uv.y;
    return true;
}

} // namespace

bool SphereSurface::onGenerateAreaSample(SurfaceSample &sample, const Instance &instance, double,
                                         double2 u) const
{
    const double area = instance.totalArea;
    // Refusing a vanishing area here keeps the density 1 / area below from dividing by zero.
    if (area < 1e-63)
        return false;
    const double phi = 2.0 * std::numbers::pi * u.x;
    // The sine of the polar angle whose cosine is 1 - 2 u.y: 1 at u.y = 0.5, 0 at either end.
    const double k = 2.0 * std::sqrt(u.y * (1.0 - u.y));
    const double3 q = Geometry::uniformSphereDirection(u);
    const Matrix4d &m = instance.transform;
    const float3 normal = normalizeFloat(toFloat(m.transformVector(q)));
    surfacecommon::setPositionAndFrame(
        sample, m.transformPoint(add(toDouble(center), mul(q, radius))), normal);
    // The UV poles lie on the y axis. For u = (0.5, 0.5), phi is pi and k is 1, so atan2(0, 1) and
    // asin(0) give uv (0.5, 0.5). Rounding can push k sin(phi) just past 1, where asin would
    // return NaN, hence the clamp.
    sample.uv = {
        float(std::atan2(2.0 * u.y - 1.0, -k * std::cos(phi)) / (2.0 * std::numbers::pi) + 0.5),
        float(0.5 - std::asin(std::clamp(k * std::sin(phi), -1.0, 1.0)) / std::numbers::pi)};
    sample.pdf = 1.0 / area;
    sample.element = 0;
    return true;
}

double SphereSurface::onComputeLocalArea(Index) const
{
    return 4.0 * std::numbers::pi * double(radius) * double(radius);
}

void SphereSurface::onPrecomputeAreas(Instance &instance) const
{
    instance.elementAreas.free();
    const double s = instance.uniformScale;
    if (s > 0.0) {
        const double scaled = double(radius) * s;
        // Area grows with the square of the scale: radius 2 at scale 3 gives 4 pi 36, about 452.4.
        surfacecommon::setSingleArea(instance, float(4.0 * std::numbers::pi * scaled * scaled));
    }
}

void SphereSurface::onComputeBoundingBox(Bbox &box) const
{
    box.min = {center.x - radius, center.y - radius, center.z - radius};
    box.max = {center.x + radius, center.y + radius, center.z + radius};
}

void SphereSurface::onComputeBoundingBox(Bbox &box, unsigned) const
{
    onComputeBoundingBox(box);
}

bool SphereSurface::onIntersect(Impact &impact, const Ray &ray, double tMin, Index) const
{
    // impact is written only once a hit is confirmed, so a miss leaves the earlier closest hit
    // intact.
    double t = impact.t;
    float3 normal;
    if (!Geometry::SphereIntersection(t, tMin, normal, ray, center, radius))
        return false;
    impact.t = t;
    impact.geometricNormal = normal;
    impact.uv = uvs ? Geometry::sphereUv(normal) : float2{0.0f, 0.0f};
    impact.element = 0;
    return true;
}

void SphereSurface::onUpdateImpact(double3 &position, Impact &impact, const Ray &,
                                   const Instance &instance) const
{
    // Rebuilt from the normal so that the point lies exactly on the sphere.
    position = instance.transform.transformPoint(
        add(toDouble(center), mul(toDouble(impact.geometricNormal), radius)));
}

void SphereSurface::onComputeNormals(float3 &shading, float3 &geometric, const Ray &,
                                     const Impact &impact, const Matrix4d &inverseTransform) const
{
    geometric = surfacecommon::worldNormal(inverseTransform, impact.geometricNormal);
    shading = geometric;
}

void SphereSurface::onSetupEmbree(RTCDeviceTy *device)
{
    // The callbacks cast their untyped pointer straight to Sphere. Sphere is the second base and
    // does not start at this, so the cast here must stay.
    embreeuser::setup<sphereHit, sphereBoundsFunc>(*this, device, static_cast<Sphere *>(this));
}

void SphereSurface::onComputeUVs(float2 *uvs, float3, float2 uv, unsigned) const
{
    surfacecommon::copyUVs(uvs, uv);
}

float4 SphereSurface::onComputeTangent(const Impact &impact, const Matrix4d &transform,
                                       unsigned) const
{
    const float3 &n = impact.geometricNormal;
    // The cross product of +z and the normal, which follows the circle of latitude: normal (1, 0,
    // 0) gives (0, 1, 0). It shrinks to zero at the z poles, where the fixed +x direction below
    // replaces it.
    const double3 t = transform.transformVector({-double(n.y), double(n.x), 0.0});
    if (dot(t, t) < 1e-16)
        return {1.0f, 0.0f, 0.0f, 1.0f};
    const double3 unit = normalize(t);
    return {float(unit.x), float(unit.y), float(unit.z), 1.0f};
}

bool SphereSurface::onIsVisibleByNormals(const double3 &p, float3 n, const Instance &instance,
                                         bool upper, bool lower) const
{
    if (upper && lower)
        return true;
    const double3 nd = toDouble(n);
    const double3 cw = instance.transform.transformPoint(toDouble(center));
    // A mirroring instance may have a negative scale, but the radius must stay positive.
    const double r = std::fabs(double(instance.uniformScale)) * radius;
    // Signed height, above the plane through p with unit normal n, of the sphere's farthest point
    // along n. With p at the origin, n = +z, centre height -1 and radius 2, d is 1, so upper holds
    // although the centre is below the plane.
    const double d = dot(nd, sub(add(cw, mul(nd, r)), p));
    return upper ? d > 0.0 : d < 0.0;
}

} // namespace qx::vantu
