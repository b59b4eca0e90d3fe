#pragma once

// Private to the analytic shapes' .cpp files: small steps they share.

#include "renderer/scene/instance.h"
#include "renderer/scene/intersector.h"
#include "renderer/scene/tangentframe.h"
#include "renderer/scene/vectormath.h"

#include <algorithm>

namespace qx::vantu::surfacecommon {

// Writes position, unit normal and the normal-only frame into a sample.
inline void setPositionAndFrame(SurfaceSample &sample, const double3 &position, float3 normal)
{
    const TangentFrame frame = TangentFrame::fromNormal(normal);
    sample.position = position;
    sample.normal = frame.normal;
    sample.tangent = frame.tangent;
    sample.bitangent = frame.bitangent;
}

// Writes position and the instance's plane frame (the frame setPositionAndFrame would form
// from planeNormal, made once per transform) into a sample.
inline void setPositionAndPlaneFrame(SurfaceSample &sample, const double3 &position,
                                     const Instance &instance)
{
    sample.position = position;
    sample.normal = instance.planeFrame.normal;
    sample.tangent = instance.planeFrame.tangent;
    sample.bitangent = instance.planeFrame.bitangent;
}

// A local normal mapped to world space by the transpose of the world-to-object matrix and
// normalised in single precision.
inline float3 worldNormal(const Matrix4d &inverseTransform, float3 local)
{
    return vecmath::normalizeFloat(
        vecmath::toFloat(inverseTransform.transposeTransformVector(vecmath::toDouble(local))));
}

// The image of the local +z axis as a normal: the normalised third row of the world-to-object
// matrix.
inline float3 planeNormal(const Matrix4d &inverseTransform)
{
    return vecmath::normalizeFloat({float(inverseTransform(2, 0)), float(inverseTransform(2, 1)),
                                    float(inverseTransform(2, 2))});
}

// The same UV in all 16 channels.
inline void copyUVs(float2 *uvs, float2 uv)
{
    for (int channel = 0; channel < 16; ++channel)
        uvs[channel] = uv;
}

// Grows a box to hold another.
inline void grow(Bbox &box, const Bbox &other)
{
    box.min = {std::min(box.min.x, other.min.x), std::min(box.min.y, other.min.y),
               std::min(box.min.z, other.min.z)};
    box.max = {std::max(box.max.x, other.max.x), std::max(box.max.y, other.max.y),
               std::max(box.max.z, other.max.z)};
}

// Sets a single element area (and the total) on an instance.
inline void setSingleArea(Instance &instance, float area)
{
    if (instance.elementAreas.create(1))
        instance.elementAreas[0] = area;
    instance.totalArea = area;
}

} // namespace qx::vantu::surfacecommon
