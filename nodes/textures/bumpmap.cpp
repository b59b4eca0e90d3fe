#include "nodes/textures/bumpmap.h"

#include "nodes/textures/normaltexture.h"
#include "nodes/textures/textureframe.h"

#include <cmath>

namespace qx::nodes {

namespace {

struct BumpMapEntries {
    InputEntry<AttrType::Real> map{"map"};
    InputEntry<AttrType::Vec3> normal{"normal"};
    InputEntry<AttrType::Mat3> tangentFrame{"tangentFrame"};
    InputEntry<AttrType::Real> strength{"strength"};
    OutputEntry outNormal{"outNormal"};

    auto inputs() { return std::tie(map, normal, tangentFrame, strength); }
    auto outputs() { return std::tie(outNormal); }
};

struct BumpMapInfo {
    using Entries = BumpMapEntries;

    FileTexture texture;
    BumpMapEntries own;
    // Texel counts in u and v, the scale of the UVs found upstream, the difference step.
    Vec2d resolution{0.0, 0.0};
    Vec2d uvScale{1.0, 1.0};
    Vec2d uvStep{0.0, 0.0};
    bool normalConnected = false;
    bool mapConnected = false;

    void resetDerived()
    {
        resolution = Vec2d{0.0, 0.0};
        uvScale = Vec2d{1.0, 1.0};
        uvStep = Vec2d{0.0, 0.0};
        normalConnected = mapConnected = false;
    }
};

// The number of UV sets the renderer hands to a normal evaluation; any other count leaves
// the normal as it is.
constexpr uint64_t UVSetCount = 16;

bool isZero(const Vec2d &v)
{
    return std::fabs(v.x) < NegligibleAmount && std::fabs(v.y) < NegligibleAmount;
}

Vec2d readVec2(const INode *node, const char *name)
{
    Vec2d value{0.0, 0.0};
    const IInput *input =
        static_cast<const vantu_sdk::interfaces::IInputContainer *>(node)->input(String(name));
    if (!input || !input->get(value, true, nullptr))
        return Vec2d{0.0, 0.0};
    return value;
}

// Walks up from the node feeding map: UV repeats and coverages scale the height differences,
// and the first image resolution found sets the difference step.
void walkHeightSource(BumpMapInfo &info, INode *node)
{
    for (int visited = 0; node && visited < MaxChainLength; ++visited) {
        const bool hasMap = node->hasInput(String("map"), AttrType::Null);
        if (!hasMap && !node->hasInput(String("uvCoord"), AttrType::Null))
            return;
        if (node->hasInput(String("repeat"), AttrType::Vec2)) {
            const Vec2d repeat = readVec2(node, "repeat");
            // A single zero component would make that axis' gradient infinite; the repeat
            // is then left out as a whole.
            if (std::fabs(repeat.x) >= NegligibleAmount &&
                std::fabs(repeat.y) >= NegligibleAmount) {
                info.uvScale.x *= std::fabs(repeat.x);
                info.uvScale.y *= std::fabs(repeat.y);
            }
        }
        if (node->hasInput(String("coverage"), AttrType::Vec2)) {
            const Vec2d coverage = readVec2(node, "coverage");
            if (!isZero(coverage)) {
                info.uvScale.x *= 1.0 / std::fabs(coverage.x);
                info.uvScale.y *= 1.0 / std::fabs(coverage.y);
            }
        }
        if (isZero(info.resolution) && node->hasOutput(String("outRes"), AttrType::Vec2)) {
            Vec2d resolution{0.0, 0.0};
            if (!node->output(String("outRes"))->eval(resolution, nullptr))
                resolution = Vec2d{0.0, 0.0};
            info.resolution = resolution;
        }
        node = upstreamNode(node, hasMap ? "map" : "uvCoord");
    }
}

// The height at the context's UVs: the connected map, or the node's own image.
double height(const BumpMapInfo &info, EvalCtx *ctx)
{
    if (info.mapConnected)
        return info.own.map.current(ctx);
    double value = 0.0;
    if (!evalFileTexture(info.texture, info.texture.outAverage.output, ctx, &value))
        return 0.0;
    return value;
}

// The shading normal tilted by the height's gradient along the tangent frame.
void bumpedNormal(const BumpMapInfo &info, EvalCtx *ctx, Vec3d &out)
{
    const Mat3d frame = info.own.tangentFrame.current(ctx);
    const Vec3d tangent = frameRow(frame, 0);
    const Vec3d bitangent = frameRow(frame, 1);
    Vec3d normal = frameRow(frame, 2);
    if (info.normalConnected)
        normal = info.own.normal.current(ctx);
    const vantu_sdk::UV *uvs = ctx->uvs();
    if (!uvs || ctx->numUVs() != UVSetCount) {
        out = normal;
        return;
    }
    const double strength = info.own.strength.current(ctx);
    if (std::fabs(strength) < NegligibleAmount) {
        out = normal;
        return;
    }
    // The context keeps the pointer it is given, so the shifted sets written below are what
    // the next evaluations read.
    vantu_sdk::UV shifted[UVSetCount];
    ctx->setUVs(shifted);
    for (uint64_t i = 0; i < UVSetCount; ++i)
        shifted[i] = vantu_sdk::UV{float(double(uvs[i].x) + info.uvStep.x), uvs[i].y};
    const double heightU = height(info, ctx);
    for (uint64_t i = 0; i < UVSetCount; ++i)
        shifted[i] = vantu_sdk::UV{uvs[i].x, float(double(uvs[i].y) + info.uvStep.y)};
    const double heightV = height(info, ctx);
    ctx->setUVs(uvs);
    const double height0 = height(info, ctx);

    // The gain grows with the cube of the strength and keeps its sign.
    const double k = strength * strength * 140.0 * strength;
    const double gradientU = (height0 - heightU) * k / info.uvScale.x;
    double gradientV = (height0 - heightV) * k / info.uvScale.y;
    if (determinant(ctx->pathTransform()) < 0.0)
        gradientV = -gradientV;
    out = normalizedOr(normal + gradientU * tangent + gradientV * bitangent, normal);
}

} // namespace

} // namespace qx::nodes

using namespace qx::nodes;
using qx::String;
namespace vantu_sdk = qx::vantu_sdk;

extern "C" bool bumpMapInit(INode *node, void **data)
{
    return initNormalTexture<BumpMapInfo>(node, data);
}

extern "C" bool bumpMapPrep(INode *node, void *data)
{
    BumpMapInfo *record = prepNormalTexture<BumpMapInfo>(node, data);
    if (!record)
        return false;
    BumpMapInfo &info = *record;
    info.normalConnected = info.own.normal.input->connected();
    info.mapConnected = info.own.map.input->connected();
    if (info.mapConnected)
        walkHeightSource(info, upstreamNode(node, "map"));
    if (isZero(info.resolution)) {
        Vec2d resolution{0.0, 0.0};
        if (info.texture.outRes.output->eval(resolution, nullptr))
            info.resolution = resolution;
    }
    if (isZero(info.resolution))
        info.resolution = Vec2d{2048.0, 2048.0};
    info.uvStep = Vec2d{1.0 / info.resolution.x, 1.0 / info.resolution.y};
    return true;
}

extern "C" bool bumpMapEval(EvalCtx *ctx, void *result)
{
    return evalNormalTexture<BumpMapInfo>(ctx, result, bumpedNormal);
}

extern "C" bool bumpMapFree(INode *, void **data)
{
    return freeNodeInfo<BumpMapInfo>(data);
}
