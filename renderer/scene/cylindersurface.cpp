#include "renderer/scene/cylindersurface.h"

#include "renderer/scene/embreeuser.h"
#include "renderer/scene/geometry.h"
#include "renderer/scene/surfacecommon.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qx::vantu {

using namespace vecmath;

namespace {

// The roots of the unbounded cylinder; false for grazing rays (discriminant below 1e-16).
bool wallRoots(const Cylinder &c, const double3 &o, const double3 &d, double &t0, double &t1)
{
    const double r2 = double(c.radius * c.radius);
    const double a = d.x * d.x + d.y * d.y;
    const double b = 2.0 * (o.x * d.x + o.y * d.y);
    const double cc = o.x * o.x + o.y * o.y - r2;
    const double disc = b * b - 4.0 * a * cc;
    if (!(disc >= 1e-16))
        return false;
    const double s = std::sqrt(disc);
    t0 = (-b - s) * (0.5 / a);
    t1 = (s - b) * (0.5 / a);
    return true;
}

float3 wallNormal(const double3 &o, const double3 &d, double t)
{
    return normalizeFloat({float(o.x + d.x * t), float(o.y + d.y * t), 0.0f});
}

// The test of the Embree callback: near or far wall, or the entry or exit cap. Writes the
// hit distance and the local normal.
bool intersectCylinder(const Cylinder &c, const double3 &o, const double3 &d, double tNear,
                       double tFar, double &t, float3 &normal)
{
    double t0, t1;
    if (!wallRoots(c, o, d, t0, t1))
        return false;
    if (t1 <= tNear)
        return false;
    const double half = double(c.height) / 2.0;
    const double invDz = std::fabs(d.z) < 1e-24 ? 1e24 : 1.0 / d.z;
    const double sigma = d.z >= 0.0 ? 1.0 : -1.0;
    const double z0 = o.z + d.z * t0;
    const double z1 = o.z + d.z * t1;
    const double zeta0 = sigma * z0;
    const double zeta1 = sigma * z1;
    const double entryHeight = -sigma * half;
    const double exitHeight = sigma * half;
    auto capNormal = [](double height) { return float3{0.0f, 0.0f, height < 0.0 ? -1.0f : 1.0f}; };
    auto exitCapOrWall = [&]() {
        if (zeta1 >= half) {
            const double tx = (exitHeight - o.z) * invDz;
            if (tNear < tx && tx < tFar) {
                t = tx;
                normal = capNormal(exitHeight);
                return true;
            }
            return false;
        }
        if (t1 < tFar) {
            t = t1;
            normal = wallNormal(o, d, t1);
            return true;
        }
        return false;
    };
    if (zeta0 < -half) {
        if (zeta1 < -half)
            return false;
        const double te = (entryHeight - o.z) * invDz;
        if (te >= tFar)
            return false;
        if (te > tNear) {
            t = te;
            normal = capNormal(entryHeight);
            return true;
        }
        return exitCapOrWall();
    }
    if (zeta0 >= half)
        return false;
    if (t0 > tNear) {
        if (t0 < tFar) {
            t = t0;
            normal = wallNormal(o, d, t0);
            return true;
        }
        return false;
    }
    return exitCapOrWall();
}

void cylinderBoundsFunc(const RTCBoundsFunctionArguments *args)
{
    const Cylinder &c = *static_cast<const Cylinder *>(args->geometryUserPtr);
    RTCBounds &b = *args->bounds_o;
    b.lower_x = b.lower_y = std::min(c.radius, -c.radius);
    b.upper_x = b.upper_y = std::max(c.radius, -c.radius);
    b.lower_z = std::min(c.height / 2.0f, -c.height / 2.0f);
    b.upper_z = std::max(c.height / 2.0f, -c.height / 2.0f);
}

bool cylinderHit(const void *parameters, const RTCRay &r, embreeuser::Hit &hit)
{
    const Cylinder &c = *static_cast<const Cylinder *>(parameters);
    double t = 0.0;
    if (!intersectCylinder(c, {r.org_x, r.org_y, r.org_z}, {r.dir_x, r.dir_y, r.dir_z}, r.tnear,
                           r.tfar, t, hit.ng))
        return false;
    hit.t = float(t);
    return true;
}

} // namespace

bool CylinderSurface::onGenerateAreaSample(SurfaceSample &sample, const Instance &instance, double,
                                           double2 u) const
{
    const double s = instance.uniformScale;
    if (!(s > 0.0))
        return false;
    constexpr double pi = std::numbers::pi;
    const double r = radius, h = height;
    const double capArea = pi * (r * s) * (r * s);
    const double totalArea = 2.0 * pi * s * s * (r + h) * r;
    const double pc = capArea / totalArea;
    double3 point;
    float3 localNormal;
    if (u.x < 2.0 * pc) {
        const bool top = u.x >= pc;
        const double2 disk = Geometry::concentricDisk({top ? (u.x - pc) / pc : u.x / pc, u.y});
        point = {r * disk.x, r * disk.y, top ? h / 2.0 : -h / 2.0};
        localNormal = {0.0f, 0.0f, top ? 1.0f : -1.0f};
        sample.pdf = pc / capArea;
    } else {
        const double wallArea = totalArea - 2.0 * capArea;
        const double pw = wallArea / totalArea;
        const double phi = 2.0 * pi * (u.x - 2.0 * pc) / pw;
        point = {r * std::cos(phi), r * std::sin(phi), h * (u.y - 0.5)};
        localNormal = normalizeFloat({float(std::cos(phi)), float(std::sin(phi)), 0.0f});
        sample.pdf = pw / wallArea;
    }
    const Matrix4d &m = instance.transform;
    surfacecommon::setPositionAndFrame(
        sample, m.transformPoint(point),
        normalizeFloat(toFloat(m.transformVector(toDouble(localNormal)))));
    sample.uv = {0.0f, 0.0f};
    sample.element = 0;
    return true;
}

double CylinderSurface::onComputeLocalArea(Index) const
{
    return 2.0 * std::numbers::pi * (double(radius) + double(height)) * double(radius);
}

void CylinderSurface::onPrecomputeAreas(Instance &instance) const
{
    instance.elementAreas.free();
    const float s = instance.uniformScale;
    if (s > 0.0f)
        surfacecommon::setSingleArea(instance, 2.0f * std::numbers::pi_v<float> * s * s *
                                                   (radius + height) * radius);
    else
        instance.totalArea = 0.0f;
}

void CylinderSurface::onComputeBoundingBox(Bbox &box) const
{
    box.min = {std::min(radius, -radius), std::min(radius, -radius),
               std::min(height / 2.0f, -height / 2.0f)};
    box.max = {std::max(radius, -radius), std::max(radius, -radius),
               std::max(height / 2.0f, -height / 2.0f)};
}

void CylinderSurface::onComputeBoundingBox(Bbox &box, unsigned) const
{
    onComputeBoundingBox(box);
}

bool CylinderSurface::onIntersect(Impact &impact, const Ray &ray, double tMin, Index) const
{
    const double3 &o = ray.origin;
    const double3 &d = ray.direction;
    double t0, t1;
    if (!wallRoots(*this, o, d, t0, t1))
        return false;
    const double half = double(height) / 2.0;
    const double z0 = o.z + d.z * t0;
    const double z1 = o.z + d.z * t1;
    double t;
    float3 normal;
    if (z0 < -half) {
        if (std::fabs(d.z) < 1e-20 || z1 < -half)
            return false;
        t = (-half - o.z) / d.z;
        normal = {0.0f, 0.0f, -1.0f};
    } else if (z0 > half) {
        if (std::fabs(d.z) < 1e-20 || z1 > half)
            return false;
        t = (half - o.z) / d.z;
        normal = {0.0f, 0.0f, 1.0f};
    } else {
        t = t0;
        normal = wallNormal(o, d, t0);
    }
    if (!(tMin < t && t < impact.t))
        return false;
    impact.t = t;
    impact.uv = {0.0f, 0.0f};
    impact.element = 0;
    impact.geometricNormal = normal;
    return true;
}

void CylinderSurface::onComputeNormals(float3 &shading, float3 &geometric, const Ray &,
                                       const Impact &impact, const Matrix4d &inverseTransform) const
{
    geometric = toFloat(
        normalize(inverseTransform.transposeTransformVector(toDouble(impact.geometricNormal))));
    shading = geometric;
}

void CylinderSurface::onSetupEmbree(RTCDeviceTy *device)
{
    embreeuser::setup<cylinderHit, cylinderBoundsFunc>(*this, device,
                                                       static_cast<Cylinder *>(this));
}

void CylinderSurface::onComputeUVs(float2 *uvs, float3, float2 uv, unsigned) const
{
    surfacecommon::copyUVs(uvs, uv);
}

} // namespace qx::vantu
