#pragma once

#include "renderer/core/basictypes.h"
#include "renderer/scene/tangentframe.h"

#include <cmath>

// Small vector helpers of the scene code, in the precision of their arguments.
namespace qx::vantu::vecmath {

inline double3 toDouble(const float3 &v)
{
    return {double(v.x), double(v.y), double(v.z)};
}
inline float3 toFloat(const double3 &v)
{
    return {float(v.x), float(v.y), float(v.z)};
}
inline double3 add(const double3 &a, const double3 &b)
{
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline double3 sub(const double3 &a, const double3 &b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline double3 mul(const double3 &a, double s)
{
    return {a.x * s, a.y * s, a.z * s};
}
inline double dot(const double3 &a, const double3 &b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline float dot(const float3 &a, const float3 &b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline double3 cross(const double3 &a, const double3 &b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float3 cross(const float3 &a, const float3 &b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double length(const double3 &a)
{
    return std::sqrt(dot(a, a));
}
// Unit vector in single precision; the zero vector stays zero.
inline float3 normalizeFloat(const float3 &v)
{
    const float len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    if (len == 0.0f)
        return v;
    return {v.x / len, v.y / len, v.z / len};
}
// Unit vector in double precision; the zero vector stays zero.
inline double3 normalize(const double3 &v)
{
    const double len = length(v);
    if (len == 0.0)
        return v;
    return {v.x / len, v.y / len, v.z / len};
}

// The world direction v in the coordinates of a shading frame (tangent, bitangent, normal).
inline double3 toLocal(const double3 &v, const TangentFrame &frame)
{
    return {dot(v, toDouble(frame.tangent)), dot(v, toDouble(frame.bitangent)),
            dot(v, toDouble(frame.normal))};
}

} // namespace qx::vantu::vecmath
