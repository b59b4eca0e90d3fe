/*
 * Implements ray hits, light sampling and Embree setup for a rectangle in the local plane z = 0.
 * onPrecomputeAreas gives an instance the world area that area sampling divides by, so it has to
 * run first. For sampling limited to a cone, onIsVisibleByConeAperture stores the cone's footprint
 * on the plane, onGenerateAreaSampleDL draws points from it and onComputePdfAreaSampleDL returns
 * the matching density. Texture coordinates start at the corner (-sizeX / 2, sizeY / 2), and v
 * grows as y falls.
 */
#include "renderer/scene/quadsurface.h"

#include "renderer/materials/material.h"
#include "renderer/scene/embreeuser.h"
#include "renderer/scene/geometry.h"
#include "renderer/scene/surfacecommon.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qx::vantu {

using namespace vecmath;

bool QuadSurface::onGenerateAreaSample(SurfaceSample &sample, const Instance &instance, double,
                                       double2 u) const
{
    // A zero area makes this quotient infinite, but areaSample returns false before storing it.
    return rectangle::areaSample(sample, *this, instance, 1.0 / double(instance.totalArea), u);
}

// Both the sampler and the density function decide by this test, so they must keep sharing it. On
// a 2 by 2 quad, radii of 0.4 and 0.4 give 3.2 < 4 and count as small; radii of 0.5 give 4 and do
// not. A null aperture means the whole quad.
bool QuadSurface::footprintIsSmall(const EmitterApertureDL *aperture) const
{
    return aperture &&
           4.0 * (aperture->radiusX + aperture->radiusY) < double(sizeX) + double(sizeY);
}

bool QuadSurface::onGenerateAreaSampleDL(SurfaceSample &sample, const Instance &instance,
                                         const EmitterApertureDL *aperture, double u, double2 u12,
                                         double, bool, bool) const
{
    if (!footprintIsSmall(aperture))
        return onGenerateAreaSample(sample, instance, u, u12);
    const double w = sizeX, h = sizeY;
    const double2 disk = Geometry::concentricDisk(u12);
    const double x = aperture->centerX + aperture->radiusX * disk.x;
    const double y = aperture->centerY + aperture->radiusY * disk.y;
    // Points of the ellipse beyond the quad are rejected rather than redrawn: redrawing would
    // raise the real density above the 1 / footprintArea reported below.
    if (x < -w / 2.0 || x > w / 2.0 || y < -h / 2.0 || y > h / 2.0)
        return false;
    // The aperture's radius is in world units, unlike radiusX and radiusY, so the density is per
    // world area, as it is for the whole quad.
    const double footprintArea = std::numbers::pi * aperture->radius * aperture->radius;
    if (footprintArea < 1e-63)
        return false;
    surfacecommon::setPositionAndPlaneFrame(sample, instance.transform.transformPoint({x, y, 0.0}),
                                            instance);
    sample.uv = {float((x + w / 2.0) / w), float((h / 2.0 - y) / h)};
    sample.pdf = 1.0 / footprintArea;
    sample.element = 0;
    return true;
}

double QuadSurface::onComputePdfAreaSampleDL(const Instance &instance, const double3 &, float2,
                                             unsigned element, const EmitterApertureDL *aperture,
                                             const double3 &, float3, bool, bool) const
{
    // Has to mirror the branch in onGenerateAreaSampleDL, or samples would be weighted by a
    // density they were not drawn with.
    if (footprintIsSmall(aperture))
        return 1.0 / (std::numbers::pi * aperture->radius * aperture->radius);
    return onComputePdfAreaSample(element, instance);
}

double QuadSurface::onComputeLocalArea(Index) const
{
    return double(sizeX) * double(sizeY);
}

void QuadSurface::onPrecomputeAreas(Instance &instance) const
{
    instance.elementAreas.free();
    const Matrix4d &m = instance.transform;
    // The cross product of the transformed edges stays right under uneven scale and shear. A 2 by
    // 3 quad scaled by 2 along x has edges of length 4 and 3, hence area 12.
    const double3 e1 = m.transformVector({double(sizeX), 0.0, 0.0});
    const double3 e2 = m.transformVector({0.0, double(sizeY), 0.0});
    surfacecommon::setSingleArea(instance, float(length(cross(e1, e2))));
    instance.rectangle = this;
    instance.inverseArea = instance.totalArea >= 1e-63 ? 1.0 / double(instance.totalArea) : 0.0;
}

void QuadSurface::onComputeBoundingBox(Bbox &box) const
{
    box.min = {-sizeX / 2.0f, -sizeY / 2.0f, -0.0f};
    box.max = {sizeX / 2.0f, sizeY / 2.0f, 0.0f};
}

void QuadSurface::onComputeBoundingBox(Bbox &box, unsigned) const
{
    onComputeBoundingBox(box);
}

bool QuadSurface::onIntersect(Impact &impact, const Ray &ray, double tMin, Index element) const
{
    const double w = sizeX, h = sizeY;
    const double3 &o = ray.origin;
    const double3 &d = ray.direction;
    // Rejects rays nearly parallel to the plane and quads of almost no size before the divisions
    // by d.z, w and h.
    if (std::fabs(d.z * h * w) < 1e-24)
        return false;
    // The ray is carried to z = 0 and the point mapped to 0..1. For a 2 by 2 quad, origin (0.5,
    // 0.5, 1) and direction (0, 0, -1) give u = 0.75, v = 0.25 and t = 1. The negated comparison
    // also rejects NaN.
    const float u = float((o.x - d.x * o.z / d.z + w / 2.0) / w);
    if (!(u >= 0.0f && u <= 1.0f))
        return false;
    const float v = float((h / 2.0 - o.y + d.y * o.z / d.z) / h);
    if (!(v >= 0.0f && v <= 1.0f))
        return false;
    const double t = -o.z / d.z;
    if (!(tMin < t && t < impact.t))
        return false;
    // The impact is written only after every test has passed, so a miss leaves an earlier, nearer
    // hit intact.
    impact.t = t;
    impact.uv = {u, v};
    impact.element = element;
    return true;
}

void QuadSurface::onUpdateImpact(double3 &position, Impact &impact, const Ray &,
                                 const Instance &instance) const
{
    // Rebuilding the point from uv keeps it on the rectangle; origin plus t times direction would
    // lose precision as the ray gets longer.
    position = rectangle::hitPosition(*this, instance, impact.uv);
}

void QuadSurface::onComputeNormals(float3 &shading, float3 &geometric, const Ray &, const Impact &,
                                   const Matrix4d &inverseTransform) const
{
    geometric = surfacecommon::planeNormal(inverseTransform);
    shading = geometric;
}

void QuadSurface::onSetupEmbree(RTCDeviceTy *device)
{
    // Corners ordered so that Embree's (u, v) equals the quad's UV.
    const float x = sizeX / 2.0f, y = sizeY / 2.0f;
    const float3 corners[1][4] = {{{-x, y, 0.0f}, {x, y, 0.0f}, {x, -y, 0.0f}, {-x, -y, 0.0f}}};
    embreeuser::setupQuads(*this, device, corners, 1);
}

void QuadSurface::onComputeUVs(float2 *uvs, float3, float2 uv, unsigned) const
{
    surfacecommon::copyUVs(uvs, uv);
}

bool QuadSurface::onIsVisibleByNormals(const double3 &p, float3 n, const Instance &instance,
                                       bool upper, bool lower) const
{
    return rectangle::visibleByNormals(*this, instance, p, n, upper, lower);
}

// Intersects the plane with a cone from p along the quad's normal, c being the cosine of its half
// angle, which must not be 0. With c = 0.8 the tangent is 0.75, so a world height of 2 gives
// radius 1.5, and an x scale of 3 gives rx = 0.5. The ellipse is tested by its bounding box, so
// one just past a corner still passes. The data is filled only on success.
bool QuadSurface::onIsVisibleByConeAperture(EmitterDataDL &data, const double3 &p, double c,
                                            const Instance &instance) const
{
    const double3 local = instance.inverseTransform.transformPoint(p);
    const double radius = std::sqrt(1.0 - c * c) * double(instance.axisScales.z) * local.z / c;
    const double rx = radius / double(instance.axisScales.x);
    const double ry = radius / double(instance.axisScales.y);
    const double w = sizeX, h = sizeY;
    if (local.x + rx < -w / 2.0 || local.x - rx > w / 2.0 || local.y + ry < -h / 2.0 ||
        local.y - ry > h / 2.0)
        return false;
    data.aperture = {local.x, local.y, rx, ry, radius};
    data.valid = 1;
    return true;
}

} // namespace qx::vantu
