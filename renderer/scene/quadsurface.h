#pragma once

#include "renderer/scene/instance.h"
#include "renderer/scene/intersector.h"
#include "renderer/scene/vectormath.h"

#include <cmath>

namespace qx::vantu {

// Parameters of a rectangle in the plane z = 0 centred on the origin, facing +z.
struct QuadSimple {
    float sizeX = 1.0f;
    float sizeY = 1.0f;
};

// The rectangle's candidate filter, area sample and hit point on one of its instances. Light
// samples call the first two directly where the instance's rectangle is its intersector
// (Instance::rectangle), surface hits the last on any rectangle (Intersector::rectangleShape);
// the shape's virtual operations call them too.
namespace rectangle {

// Whether a receiver at p with unit normal nd (n) sees some of the rectangle on the side that
// counts: with upper, above the receiver's plane; with only lower, below it. A receiver
// behind the rectangle sees none of it.
inline bool visibleByNormals(const QuadSimple &size, const Instance &instance, const double3 &p,
                             const double3 &nd, bool upper, bool lower)
{
    // Only the local height of p matters (the third row of the inverse).
    const Matrix4d &inverse = instance.inverseTransform;
    if (inverse(2, 0) * p.x + inverse(2, 1) * p.y + inverse(2, 2) * p.z + inverse(2, 3) < 0.0)
        return false;
    if (upper && lower)
        return true;
    // The corners' heights over the receiver's plane are a +- bx +- by, with a the centre's
    // and bx, by the half edges' along n: the highest is a + |bx| + |by|, the lowest
    // a - |bx| - |by|.
    const Matrix4d &m = instance.transform;
    const double a = vecmath::dot(nd, double3{m(0, 3) - p.x, m(1, 3) - p.y, m(2, 3) - p.z});
    // Adding what is not negative never rounds below where it started: a + |bx| + |by| is at
    // least a, a - |bx| - |by| at most a. The centre alone settles most receivers.
    if (upper ? a > 0.0 : a < 0.0)
        return true;
    const double bx =
        std::fabs(vecmath::dot(nd, double3{m(0, 0), m(1, 0), m(2, 0)}) * (size.sizeX / 2.0));
    const double by =
        std::fabs(vecmath::dot(nd, double3{m(0, 1), m(1, 1), m(2, 1)}) * (size.sizeY / 2.0));
    return upper ? a + bx + by > 0.0 : a - bx - by < 0.0;
}
inline bool visibleByNormals(const QuadSimple &size, const Instance &instance, const double3 &p,
                             float3 n, bool upper, bool lower)
{
    return visibleByNormals(size, instance, p, vecmath::toDouble(n), upper, lower);
}

// The world point of a hit at uv on the rectangle.
inline double3 hitPosition(const QuadSimple &size, const Instance &instance, float2 uv)
{
    const double w = size.sizeX, h = size.sizeY;
    return instance.transform.transformPoint({w * (uv.x - 0.5), h * (0.5 - uv.y), 0.0});
}

// The point of the rectangle at u (uniform over its area, density inverseArea) with the
// instance's plane frame; false for a rectangle of no area.
inline bool areaSample(SurfaceSample &sample, const QuadSimple &size, const Instance &instance,
                       double inverseArea, double2 u)
{
    const double area = instance.totalArea;
    if (area < 1e-63)
        return false;
    const double w = size.sizeX, h = size.sizeY;
    const double x = w * u.x - w / 2.0, y = h / 2.0 - h * u.y;
    // The point's local z is 0: the transform's third column adds nothing.
    const Matrix4d &m = instance.transform;
    sample.position = {m(0, 0) * x + m(0, 1) * y + m(0, 3), m(1, 0) * x + m(1, 1) * y + m(1, 3),
                       m(2, 0) * x + m(2, 1) * y + m(2, 3)};
    sample.normal = instance.planeFrame.normal;
    sample.tangent = instance.planeFrame.tangent;
    sample.bitangent = instance.planeFrame.bitangent;
    sample.uv = {float(u.x), float(u.y)};
    sample.pdf = inverseArea;
    sample.element = 0;
    return true;
}

} // namespace rectangle

// A rectangle (plane shapes and area lights), traced by Embree as one native quad.
// Final: light samples read its filter and sample inline, past any override.
class QuadSurface final : public PlanarSurface, public QuadSimple {
public:
    QuadSurface()
    {
        planar = true;
        rectangleShape = true;
        nonUniformEmitterOk = true;
    }

    unsigned onGetNumElements() const override { return 1; }
    bool onGenerateAreaSample(SurfaceSample &sample, const Instance &instance, double u,
                              double2 u12) const override;
    double onComputeLocalArea(Index element) const override;
    void onPrecomputeAreas(Instance &instance) const override;
    void onComputeBoundingBox(Bbox &box) const override;
    void onComputeBoundingBox(Bbox &box, unsigned element) const override;
    bool onIntersect(Impact &impact, const Ray &ray, double tMin, Index element) const override;
    using Intersector::onIntersect;
    void onUpdateImpact(double3 &position, Impact &impact, const Ray &ray,
                        const Instance &instance) const override;
    void onComputeNormals(float3 &shading, float3 &geometric, const Ray &ray, const Impact &impact,
                          const Matrix4d &inverseTransform) const override;
    // With a small aperture footprint, samples the footprint's ellipse instead of the quad.
    bool onGenerateAreaSampleDL(SurfaceSample &sample, const Instance &instance,
                                const EmitterApertureDL *aperture, double u, double2 u12, double,
                                bool, bool) const override;
    double onComputePdfAreaSampleDL(const Instance &instance, const double3 &, float2,
                                    unsigned element, const EmitterApertureDL *aperture,
                                    const double3 &, float3, bool, bool) const override;
    void onSetupEmbree(RTCDeviceTy *device) override;
    void onComputeUVs(float2 *uvs, float3 normal, float2 uv, unsigned element) const override;
    bool onIsVisibleByNormals(const double3 &p, float3 n, const Instance &instance, bool upper,
                              bool lower) const override;
    bool onIsVisibleByConeAperture(EmitterDataDL &data, const double3 &p, double cosAperture,
                                   const Instance &instance) const override;

private:
    bool footprintIsSmall(const EmitterApertureDL *aperture) const;
};

} // namespace qx::vantu
