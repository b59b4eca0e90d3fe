#include "renderer/scene/tangentframe.h"

#include "renderer/scene/vectormath.h"

#include <cmath>

namespace qx::vantu {

using namespace vecmath;

TangentFrame TangentFrame::fromNormal(float3 n)
{
    // The |n.x| >= |n.y| choice only picks which component pairs with z: made without a branch
    // (the normals of a scene's hits choose either way at random), with the same values.
    TangentFrame frame;
    frame.normal = n;
    const bool alongX = std::fabs(n.x) >= std::fabs(n.y);
    const float a = alongX ? n.x : n.y;
    const float len = std::sqrt(a * a + n.z * n.z);
    const float safe = len == 0.0f ? 1.0f : len;
    const float z = len == 0.0f ? 0.0f : n.z / safe;
    const float minusA = len == 0.0f ? 0.0f : -a / safe;
    frame.tangent = alongX ? float3{z, 0.0f, minusA} : float3{0.0f, z, minusA};
    frame.bitangent = cross(n, frame.tangent);
    return frame;
}

TangentFrame::TangentFrame(float3 n, float4 t)
{
    // Every hit builds one, so the two lengths are taken side by side and share one division:
    // b is perpendicular to n, so |n x b| = |n| |b| and the tangent needs no length of its own.
    const double3 nd = toDouble(n);
    const double3 b = mul(cross(double3{t.x, t.y, t.z}, nd), double(t.w));
    const double bLengthSquared = dot(b, b);
    if (bLengthSquared >= 1e-12) {
        const double bLength = std::sqrt(bLengthSquared);
        const double nLength = std::sqrt(dot(nd, nd));
        const double inverse = 1.0 / (bLength * nLength);
        normal = n;
        tangent = toFloat(mul(cross(nd, b), inverse));
        bitangent = toFloat(mul(b, nLength * inverse));
        return;
    }
    *this = fromNormal(n);
}

} // namespace qx::vantu
