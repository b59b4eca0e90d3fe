#pragma once

#include "renderer/core/basictypes.h"

namespace qx::vantu {

// Orthonormal shading frame: local z along the normal, x along the tangent, y the bitangent.
struct TangentFrame {
    float3 normal;
    float3 tangent;
    float3 bitangent;

    TangentFrame() = default;
    // The frame of a normal and a tangent whose w is the handedness; a tangent parallel to the
    // normal (or zero) gives the frame of the normal alone.
    TangentFrame(float3 normal, float4 tangent);

    // The frame built from a unit normal alone (the frame that area samples carry).
    static TangentFrame fromNormal(float3 normal);

    // The same surface's frame seen from its other side: the tangent kept, the normal and the
    // bitangent reversed (the frame of the reversed normal and the tangent). Its own reverse.
    TangentFrame reversed() const
    {
        TangentFrame other;
        other.normal = float3{-normal.x, -normal.y, -normal.z};
        other.tangent = tangent;
        other.bitangent = float3{-bitangent.x, -bitangent.y, -bitangent.z};
        return other;
    }
};

} // namespace qx::vantu
