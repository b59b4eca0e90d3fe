#include "renderer/scene/geometry.h"

#include "renderer/core/numeric.h"
#include "renderer/scene/intersector.h"
#include "renderer/scene/vectormath.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numbers>

namespace qx::vantu {

using namespace vecmath;

bool Geometry::SphereRoots(double &smaller, double &larger, const Ray &ray, float3 center,
                           float radius)
{
    const double r = radius;
    const double3 &d = ray.direction;
    const double3 oc = sub(ray.origin, toDouble(center));
    const double a = dot(d, d);
    const double b = 2.0 * dot(d, oc);
    const double cc = dot(oc, oc) - r * r;
    double root0, root1;
    if (a >= 1e-75) {
        const double disc = b * b - 4.0 * a * cc;
        if (disc < 0.0)
            return false;
        const double s = std::sqrt(disc);
        root1 = (s - b) * (0.5 / a);
        root0 = (-b - s) * (0.5 / a);
    } else {
        if (std::fabs(b) < 1e-75)
            return false;
        root0 = -cc / b;
        root1 = DBL_MAX;
    }
    smaller = std::min(root0, root1);
    larger = std::max(root0, root1);
    return true;
}

bool Geometry::SphereIntersection(double &t, double tMin, float3 &normal, const Ray &ray,
                                  float3 center, float radius)
{
    const double3 c = toDouble(center);
    const double3 &d = ray.direction;
    double smaller, larger;
    if (!SphereRoots(smaller, larger, ray, center, radius))
        return false;
    if (!(larger > tMin))
        return false;
    const double hit = smaller > tMin ? smaller : larger;
    if (!(hit < t))
        return false;
    t = hit;
    // The hit lies on the sphere: its offset from the centre is the radius long (to the root's
    // rounding), so the radius's reciprocal normalises it without a second square root and
    // three divisions.
    const double3 n = mul(sub(add(ray.origin, mul(d, hit)), c), 1.0 / std::fabs(double(radius)));
    normal = toFloat(n);
    return true;
}

float2 Geometry::sphereUv(float3 normal)
{
    const float pi = std::numbers::pi_v<float>;
    return {std::atan2(-normal.y, -normal.x) / (2.0f * pi) + 0.5f,
            0.5f - std::asin(std::clamp(normal.z, -1.0f, 1.0f)) / pi};
}

namespace {

double component(const double3 &v, int axis)
{
    return axis == 0 ? v.x : (axis == 1 ? v.y : v.z);
}

float component(const float3 &v, int axis)
{
    return axis == 0 ? v.x : (axis == 1 ? v.y : v.z);
}

// The edge test about the given axis; a and b are the two other axes in the order the edge's
// normal and UV use them.
bool cylinderSection(int axis, double &t, float3 &normal, float2 &uv, float3 center, float radius,
                     float length, float3 diagonal, double tNear, const Ray &ray)
{
    const int a = axis == 0 ? 1 : 0;
    const int b = axis == 2 ? 1 : 2;
    const double3 oc = sub(ray.origin, toDouble(center));
    const double da = component(ray.direction, a), db = component(ray.direction, b);
    const double oa = component(oc, a), ob = component(oc, b);
    const double A = da * da + db * db;
    const double B = 2.0 * (da * oa + db * ob);
    const float r2 = radius * radius;
    const double C = oa * oa + ob * ob - double(r2);
    const double disc = B * B - 4.0 * A * C;
    if (!(disc >= 1e-24))
        return false;
    const double root = std::sqrt(disc);
    const double half = double(length) / 2.0;
    const float diagonalA = component(diagonal, a), diagonalB = component(diagonal, b);
    for (const double candidate : {(-B - root) * (0.5 / A), (root - B) * (0.5 / A)}) {
        if (!(candidate < t && candidate > tNear))
            continue;
        const double along = component(oc, axis) + component(ray.direction, axis) * candidate;
        if (!(along >= -half && along <= half))
            continue;
        float na = float(oa + da * candidate), nb = float(ob + db * candidate);
        const float len = std::sqrt(na * na + nb * nb);
        if (len == 0.0f)
            continue;
        na /= len;
        nb /= len;
        if (!(diagonalA * na + diagonalB * nb >= 0.70710677f))
            continue;
        t = candidate;
        constexpr double twoPi = 2.0 * std::numbers::pi;
        // A fully rounded edge has no length: its position along the axis is the middle.
        const double position = length > 0.0f ? (along + half) / double(length) : 0.5;
        if (axis == 0) {
            normal = {0.0f, na, nb};
            uv = {float(position), float(std::atan2(-double(nb), double(na)) / twoPi)};
        } else if (axis == 1) {
            normal = {na, 0.0f, nb};
            uv = {float(position), float(std::atan2(-double(nb), double(na)) / twoPi)};
        } else {
            normal = {na, nb, 0.0f};
            uv = {float(std::atan2(double(nb), double(na)) / twoPi), float(1.0 - position)};
        }
        return true;
    }
    return false;
}

} // namespace

bool Geometry::CylinderBodyX_IntersectionSection(double &t, float3 &normal, float2 &uv,
                                                 float3 center, float radius, float length,
                                                 float3 diagonal, double tNear, const Ray &ray)
{
    return cylinderSection(0, t, normal, uv, center, radius, length, diagonal, tNear, ray);
}

bool Geometry::CylinderBodyY_IntersectionSection(double &t, float3 &normal, float2 &uv,
                                                 float3 center, float radius, float length,
                                                 float3 diagonal, double tNear, const Ray &ray)
{
    return cylinderSection(1, t, normal, uv, center, radius, length, diagonal, tNear, ray);
}

bool Geometry::CylinderBodyZ_IntersectionSection(double &t, float3 &normal, float2 &uv,
                                                 float3 center, float radius, float length,
                                                 float3 diagonal, double tNear, const Ray &ray)
{
    return cylinderSection(2, t, normal, uv, center, radius, length, diagonal, tNear, ray);
}

double2 Geometry::concentricDisk(double2 u)
{
    double rho, phi;
    concentricDiskPolar(u.x, u.y, rho, phi);
    // The angle's sine and cosine as the lens's disc takes them (within 4e-15): the library's
    // pair cost more than the rest of a light sample's point on a disc.
    double sine, cosine;
    sinCosTwoPi(phi * 0.15915494309189533577, sine, cosine);
    return {rho * cosine, rho * sine};
}

double3 Geometry::uniformSphereDirection(double2 u)
{
    const double phi = 2.0 * std::numbers::pi * u.x;
    const double k = 2.0 * std::sqrt(u.y * (1.0 - u.y));
    return {k * std::cos(phi), 1.0 - 2.0 * u.y, k * std::sin(phi)};
}

} // namespace qx::vantu
