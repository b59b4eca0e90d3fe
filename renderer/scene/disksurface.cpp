#include "renderer/scene/disksurface.h"

#include "renderer/scene/embreeuser.h"
#include "renderer/scene/geometry.h"
#include "renderer/scene/surfacecommon.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qx::vantu {

using namespace vecmath;

namespace {

// The plane test shared by the callback and the one-element test: false for rays parallel to
// the disk and points beyond its rim.
bool intersectDisk(float radius, const double3 &o, const double3 &d, double invDz, double tNear,
                   double tFar, double &t, double3 &p)
{
    if (std::fabs(d.z) < 1e-16)
        return false;
    t = -o.z * invDz;
    if (!(tNear < t && t < tFar))
        return false;
    p = add(o, mul(d, t));
    return p.x * p.x + p.y * p.y + p.z * p.z <= double(radius * radius);
}

void DiskBoundsFunc(const RTCBoundsFunctionArguments *args)
{
    const Disk &disk = *static_cast<const Disk *>(args->geometryUserPtr);
    RTCBounds &b = *args->bounds_o;
    b.lower_x = b.lower_y = -disk.radius;
    b.upper_x = b.upper_y = disk.radius;
    b.lower_z = -1e-24f;
    b.upper_z = 1e-24f;
}

bool diskHit(const void *parameters, const RTCRay &r, embreeuser::Hit &hit)
{
    const Disk &disk = *static_cast<const Disk *>(parameters);
    if (!(disk.radius > 0.0f))
        return false;
    const double3 o{r.org_x, r.org_y, r.org_z};
    const double3 d{r.dir_x, r.dir_y, r.dir_z};
    double t;
    double3 p;
    if (!intersectDisk(disk.radius, o, d, 1.0 / d.z, r.tnear, r.tfar, t, p))
        return false;
    const float scale = 0.5f / disk.radius;
    hit.t = float(t);
    hit.u = float(p.x * scale + 0.5);
    hit.v = float(0.5 - p.y * scale);
    return true;
}

} // namespace

bool DiskSurface::onGenerateAreaSample(SurfaceSample &sample, const Instance &instance, double,
                                       double2 u) const
{
    if (!(radius > 0.0f)) {
        const Matrix4d &m = instance.transform;
        surfacecommon::setPositionAndPlaneFrame(sample, {m(0, 3), m(1, 3), m(2, 3)}, instance);
        sample.uv = {0.5f, 0.5f};
        sample.pdf = 1.0;
        sample.element = 0;
        return true;
    }
    const double2 disk = Geometry::concentricDisk(u);
    const double r = radius;
    const double x = r * disk.x, y = r * disk.y;
    // The point's local z is 0: the transform's third column adds nothing.
    const Matrix4d &m = instance.transform;
    surfacecommon::setPositionAndPlaneFrame(sample,
                                            {m(0, 0) * x + m(0, 1) * y + m(0, 3),
                                             m(1, 0) * x + m(1, 1) * y + m(1, 3),
                                             m(2, 0) * x + m(2, 1) * y + m(2, 3)},
                                            instance);
    // x / 2r is half the disc's coordinate: no division per sample.
    sample.uv = {float(disk.x * 0.5 + 0.5), float(0.5 - disk.y * 0.5)};
    const double area = instance.totalArea;
    if (area < 1e-63)
        return false;
    sample.pdf = 1.0 / area;
    sample.element = 0;
    return true;
}

double DiskSurface::onComputeLocalArea(Index) const
{
    return std::numbers::pi * double(radius) * double(radius);
}

void DiskSurface::onPrecomputeAreas(Instance &instance) const
{
    instance.elementAreas.free();
    const float s = instance.uniformScale;
    if (s > 0.0f)
        surfacecommon::setSingleArea(instance,
                                     std::numbers::pi_v<float> * (s * radius) * (s * radius));
}

void DiskSurface::onComputeBoundingBox(Bbox &box) const
{
    box.min = {std::min(radius, -radius), std::min(radius, -radius), -0.0f};
    box.max = {std::max(radius, -radius), std::max(radius, -radius), -0.0f};
}

void DiskSurface::onComputeBoundingBox(Bbox &box, unsigned) const
{
    onComputeBoundingBox(box);
}

bool DiskSurface::onIntersect(Impact &impact, const Ray &ray, double tMin, Index) const
{
    if (!(radius > 0.0f))
        return false;
    double t;
    double3 p;
    if (!intersectDisk(radius, ray.origin, ray.direction, ray.invDirectionZ(), tMin, impact.t, t, p))
        return false;
    const float scale = 0.5f / radius;
    impact.t = t;
    impact.element = 0;
    impact.uv = {float(p.x * scale + 0.5), float(0.5 - p.y * scale)};
    return true;
}

void DiskSurface::onUpdateImpact(double3 &position, Impact &impact, const Ray &,
                                 const Instance &instance) const
{
    const double r = radius;
    position = instance.transform.transformPoint(
        {2.0 * r * (impact.uv.x - 0.5), 2.0 * r * (0.5 - impact.uv.y), 0.0});
}

void DiskSurface::onComputeNormals(float3 &shading, float3 &geometric, const Ray &, const Impact &,
                                   const Matrix4d &inverseTransform) const
{
    geometric = surfacecommon::planeNormal(inverseTransform);
    shading = geometric;
}

void DiskSurface::onSetupEmbree(RTCDeviceTy *device)
{
    embreeuser::setup<diskHit, DiskBoundsFunc>(*this, device, static_cast<Disk *>(this));
}

void DiskSurface::onComputeUVs(float2 *uvs, float3, float2 uv, unsigned) const
{
    surfacecommon::copyUVs(uvs, uv);
}

bool DiskSurface::onIsVisibleByNormals(const double3 &p, float3 n, const Instance &instance,
                                       bool upper, bool lower) const
{
    const double3 local = instance.inverseTransform.transformPoint(p);
    if (local.z <= 0.0)
        return false;
    if (upper && lower)
        return true;
    const double3 side = upper ? toDouble(n) : mul(toDouble(n), -1.0);
    // The receiver's plane normal in the disk's frame: M^T (n', 1), first three components.
    const Matrix4d &m = instance.transform;
    double3 q;
    double *out[3] = {&q.x, &q.y, &q.z};
    for (int c = 0; c < 3; ++c)
        *out[c] = m(0, c) * side.x + m(1, c) * side.y + m(2, c) * side.z + m(3, c);
    return dot(q, sub(mul(q, double(radius)), local)) > 0.0;
}

} // namespace qx::vantu
