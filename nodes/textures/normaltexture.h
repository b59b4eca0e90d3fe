#pragma once

#include "nodes/nodeinfo.h"
#include "nodes/textures/filetexturerecord.h"
#include "nodes/textures/textureframe.h"

// What the bump and normal maps share: small vector arithmetic on the tangent frame, the
// determinant of the instance transform and the step up a chain of connected nodes.
namespace qx::nodes {

using vantu_sdk::Mat3d;
using vantu_sdk::Mat4d;
using vantu_sdk::Vec3d;

inline Vec3d operator+(const Vec3d &a, const Vec3d &b)
{
    return Vec3d{a.x + b.x, a.y + b.y, a.z + b.z};
}

inline Vec3d operator*(double s, const Vec3d &a)
{
    return Vec3d{s * a.x, s * a.y, s * a.z};
}

inline Vec3d cross(const Vec3d &a, const Vec3d &b)
{
    return Vec3d{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

double length(const Vec3d &a);

// Row i of the frame: 0 the tangent, 1 the bitangent, 2 the normal.
Vec3d frameRow(const Mat3d &frame, int row);

// v / |v|, or fallback when v has no finite, non-zero length: a zero or degenerate frame
// never turns into a NaN normal.
Vec3d normalizedOr(const Vec3d &v, const Vec3d &fallback);

// Determinant of the full 4 x 4 matrix; negative for a mirroring transform.
double determinant(const Mat4d &m);

// The node whose output feeds input name of node, or null when node has no such input or
// it is not connected.
INode *upstreamNode(const INode *node, const char *name);

// Upper bound on the nodes a Prep walks up a chain, so a cyclic graph cannot hold it forever.
constexpr int MaxChainLength = 1024;

// Init of a bump or normal map, whose record Info begins with the FileTexture `texture` it
// runs the file texture's procedures on, followed by its own entries `own` (of type
// Info::Entries) and derived members that resetDerived() clears.
template <class Info> bool initNormalTexture(INode *node, void **data)
{
    Info *record = recordForInit<Info>(node, data);
    if (!record)
        return false;
    Info &info = *record;
    // The record is in place, so the file texture treats its image as always needed.
    if (!bindFileTexture(node, info.texture, true))
        return false;
    void *own = &info.own;
    if (!initNodeInfo<typename Info::Entries>(node, &own))
        return false;
    info.resetDerived();
    return true;
}

// Head of the Prep of a bump or normal map: the file texture's Prep, then the own entries;
// the record with its derived members cleared, or null after a logged failure.
template <class Info> Info *prepNormalTexture(INode *node, void *data)
{
    Info *record = recordForPrep<Info>(node, data);
    if (!record)
        return nullptr;
    Info &info = *record;
    if (!prepFileTexture(node, &info.texture))
        return nullptr;
    if (!prepNodeInfo<typename Info::Entries>(node, &info.own))
        return nullptr;
    info.resetDerived();
    return &info;
}

// Eval of a bump or normal map: the file texture's own outputs are evaluated as the file
// texture does, and the normal output by normalOf(info, ctx, out).
template <class Info, class NormalOf>
bool evalNormalTexture(EvalCtx *ctx, void *result, const NormalOf &normalOf)
{
    const Info *info = textureRecord<Info>(ctx);
    if (!info)
        return false;
    if (ctx->output() != info->own.outNormal.output)
        return evalFileTexture(info->texture, ctx->output(), ctx, result);
    if (!result)
        return false;
    normalOf(*info, ctx, *static_cast<Vec3d *>(result));
    return true;
}

} // namespace qx::nodes
