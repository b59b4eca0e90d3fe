#include "renderer/scene/groundsurface.h"

#include "renderer/scene/instance.h"
#include "renderer/scene/surfacecommon.h"

namespace qx::vantu {

void GroundSurface::onComputeBoundingBox(Bbox &box) const
{
    box.min = {0.0f, 0.0f, 0.0f};
    box.max = {0.0f, 0.0f, 0.0f};
}

void GroundSurface::onComputeBoundingBox(Bbox &box, unsigned) const
{
    onComputeBoundingBox(box);
}

bool GroundSurface::onIntersect(Impact &impact, const Ray &ray, double tMin, Index) const
{
    const double t = (double(height) - ray.origin.z) * ray.invDirectionZ();
    if (!(tMin < t && t < impact.t))
        return false;
    impact.t = t;
    impact.element = 0;
    impact.uv = {float(ray.origin.x + t * ray.direction.x),
                 float(ray.origin.y + t * ray.direction.y)};
    return true;
}

void GroundSurface::onUpdateImpact(double3 &position, Impact &, const Ray &ray,
                                   const Instance &instance) const
{
    const double t = (double(height) - ray.origin.z) * ray.invDirectionZ();
    position = instance.transform.transformPoint(
        {ray.origin.x + t * ray.direction.x, ray.origin.y + t * ray.direction.y, double(height)});
}

void GroundSurface::onComputeNormals(float3 &shading, float3 &geometric, const Ray &,
                                     const Impact &, const Matrix4d &) const
{
    geometric = {0.0f, 0.0f, 1.0f};
    shading = geometric;
}

void GroundSurface::onComputeUVs(float2 *uvs, float3, float2 uv, unsigned) const
{
    const float a = repeat.x * uv.x - offset.x;
    const float b = (offset.y - repeat.y) + (1.0f - uv.y) * repeat.y;
    surfacecommon::copyUVs(uvs,
                           {a * rotationCos - b * rotationSin, a * rotationSin + b * rotationCos});
}

} // namespace qx::vantu
