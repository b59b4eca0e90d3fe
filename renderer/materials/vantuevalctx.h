#pragma once

#include "renderer/core/basictypes.h"
#include "vantu_sdk/evalctx.h"

#include <cstdint>

namespace qx::vantu_sdk {
class Input;
}

namespace qx::vantu {

class Instance;
struct TangentFrame;

// What a material asks of a textured input at a hit.
enum class EvalMode : uint8_t {
    Colour, // reflectance and other colours: neither flag set
    Scalar, // opacity, weights
    Normal, // a shading normal: the tangent frame is handed to the network
};

// The evaluation context of the renderer: tells the node procedure behind a connected input
// where it is evaluated (instance, transform, UV sets, tangent frame). Built on the stack for
// one evaluation; it only points at the instance, the UV array and SDK objects, which outlive
// the call. It allocates nothing.
class VantuEvalCtx : public vantu_sdk::EvalCtx {
public:
    // The empty context: no output, no instance, no UV sets, identity matrices.
    VantuEvalCtx() = default;
    // The context of input at a hit: the output it is connected to with that output's node
    // data, the instance's node, hash and world transform, the hit's 16 UV sets. frame is read
    // only in normal mode (tangent, bitangent, normal as rows).
    VantuEvalCtx(const vantu_sdk::Input &input, const Instance *instance, const float2 *uvs,
                 EvalMode mode, const TangentFrame *frame = nullptr);

    bool hasXform() const override { return xformNode != nullptr; }
    vantu_sdk::interfaces::INode *xform() const override { return xformNode; }
    vantu_sdk::Mat4d pathTransform() const override { return pathMatrix; }
    uint64_t hash() const override { return pathHash; }
    bool isForScalar() const override { return forScalar; }
    bool isForNormal() const override { return forNormal; }
    uint64_t numUVs() const override { return uvCount; }
    const vantu_sdk::UV *uvs() const override;
    void setUVs(const vantu_sdk::UV *uvs) override;
    vantu_sdk::Mat3d tangentFrame() const override { return frameMatrix; }
    vantu_sdk::Pos2d barycentricCoord() const override { return barycentric; }
    vantu_sdk::Pos3d sampleWorldPos() const override { return worldPosition; }
    uint64_t primIdx() const override { return primitive; }
    uint64_t vtx0Idx() const override { return vertex0; }
    uint64_t vtx1Idx() const override { return vertex1; }
    uint64_t vtx2Idx() const override { return vertex2; }

    // Reads of an input at a hit through a context of the matching mode; the reader's default
    // (0, black, the zero vector) when the read fails.
    static double readReal(const vantu_sdk::Input &input, const Instance *instance,
                           const float2 *uvs);
    static Rgb readColour(const vantu_sdk::Input &input, const Instance *instance,
                          const float2 *uvs);
    static double3 readNormal(const vantu_sdk::Input &input, const Instance *instance,
                              const float2 *uvs, const TangentFrame &frame);

    vantu_sdk::interfaces::INode *xformNode = nullptr;
    uint64_t pathHash = 0;
    bool forScalar = false;
    bool forNormal = false;
    uint64_t uvCount = 0;
    const float2 *uvSets = nullptr;
    // The instance's world transform, transposed: element (r, c) is the instance's (c, r).
    vantu_sdk::Mat4d pathMatrix = vantu_sdk::Mat4d::identity;
    vantu_sdk::Mat3d frameMatrix = vantu_sdk::Mat3d::identity;
    vantu_sdk::Pos2d barycentric;
    vantu_sdk::Pos3d worldPosition;
    uint64_t primitive = 0;
    uint64_t vertex0 = 0;
    uint64_t vertex1 = 0;
    uint64_t vertex2 = 0;
};

} // namespace qx::vantu
