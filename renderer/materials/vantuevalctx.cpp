/*
 * Packs what a hit knows into the context that a connected input's node procedure queries, and
 * wraps the three kinds of read around it. Each reader builds a context on the stack, passes it to
 * the input's get and converts the SDK value to the renderer's type. The UV array is borrowed and
 * reinterpreted in place, which is why the size and alignment of the two coordinate types are
 * asserted equal.
 */
#include "renderer/materials/vantuevalctx.h"

#include "renderer/scene/instance.h"
#include "renderer/scene/tangentframe.h"
#include "vantu_sdk/input.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/ioutput.h"

namespace qx::vantu {

// The hit's UV sets are handed to node procedures as the SDK's coordinate type.
static_assert(sizeof(float2) == sizeof(vantu_sdk::UV) && alignof(float2) == alignof(vantu_sdk::UV));

namespace {

// The number of UV sets of every hit.
constexpr uint64_t HitUVSetCount = 16;

} // namespace

VantuEvalCtx::VantuEvalCtx(const vantu_sdk::Input &input, const Instance *instance,
                           const float2 *uvs, EvalMode mode, const TangentFrame *frame)
{
    // The chain input, output, node, data may stop at any link; whatever lies past the gap stays
    // null. The readers depend on this, since they build the context before testing the input.
    vantu_sdk::interfaces::IOutput *requested = input && input->connected() ? input->output()
                                                                            : nullptr;
    m_output = requested;
    vantu_sdk::interfaces::INode *owner = requested ? requested->node() : nullptr;
    m_data = owner ? owner->data() : nullptr;
    if (instance) {
        xformNode = instance->nodeInterface;
        pathHash = instance->key;
        // Rows and columns swap here: m[3], row 0 and column 3, takes transform(3, 0). Without an
        // instance the matrix stays the identity.
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                pathMatrix.m[4 * r + c] = instance->transform(c, r);
    }
    // The count does not depend on uvs, so a caller that passes an array must provide all 16 sets.
    uvCount = HitUVSetCount;
    uvSets = uvs;
    forScalar = mode == EvalMode::Scalar;
    forNormal = mode == EvalMode::Normal;
    if (forNormal && frame) {
        const float3 rows[3] = {frame->tangent, frame->bitangent, frame->normal};
        for (int r = 0; r < 3; ++r) {
            frameMatrix.m[3 * r + 0] = double(rows[r].x);
            frameMatrix.m[3 * r + 1] = double(rows[r].y);
            frameMatrix.m[3 * r + 2] = double(rows[r].z);
        }
    }
}

const vantu_sdk::UV *VantuEvalCtx::uvs() const
{
    return reinterpret_cast<const vantu_sdk::UV *>(uvSets);
}

void VantuEvalCtx::setUVs(const vantu_sdk::UV *uvs)
{
    uvSets = reinterpret_cast<const float2 *>(uvs);
}

double VantuEvalCtx::readReal(const vantu_sdk::Input &input, const Instance *instance,
                              const float2 *uvs)
{
    VantuEvalCtx context(input, instance, uvs, EvalMode::Scalar);
    double value = 0.0;
    // A failed get returns the default rather than value, which the call might have changed.
    if (!input || !input->get(value, true, &context))
        return 0.0;
    return value;
}

Rgb VantuEvalCtx::readColour(const vantu_sdk::Input &input, const Instance *instance,
                             const float2 *uvs)
{
    VantuEvalCtx context(input, instance, uvs, EvalMode::Colour);
    vantu_sdk::Rgbad value;
    if (!input || !input->get(value, true, &context))
        return Rgb{};
    return Rgb{float(value.r), float(value.g), float(value.b)};
}

double3 VantuEvalCtx::readNormal(const vantu_sdk::Input &input, const Instance *instance,
                                 const float2 *uvs, const TangentFrame &frame)
{
    VantuEvalCtx context(input, instance, uvs, EvalMode::Normal, &frame);
    vantu_sdk::Vec3d value;
    if (!input || !input->get(value, true, &context))
        return double3{};
    // The vector is passed on as read, without normalisation; the zero vector marks a failed read.
    return double3{value.x, value.y, value.z};
}

} // namespace qx::vantu
