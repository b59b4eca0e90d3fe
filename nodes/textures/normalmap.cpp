#include "nodes/textures/normalmap.h"

#include "nodes/textures/normaltexture.h"
#include "nodes/textures/textureframe.h"

#include <algorithm>
#include <cmath>

namespace qx::nodes {

namespace {

struct NormalMapEntries {
    InputEntry<AttrType::Vec3> map{"map"};
    InputEntry<AttrType::Mat3> tangentFrame{"tangentFrame"};
    InputEntry<AttrType::Real> strength{"strength"};
    InputEntry<AttrType::Bool> flipRed{"flipRed"};
    InputEntry<AttrType::Bool> flipGreen{"flipGreen"};
    InputEntry<AttrType::Bool> fullRangeBlue{"fullRangeBlue"};
    OutputEntry outNormal{"outNormal"};

    auto inputs()
    {
        return std::tie(map, tangentFrame, strength, flipRed, flipGreen, fullRangeBlue);
    }
    auto outputs() { return std::tie(outNormal); }
};

struct NormalMapInfo {
    using Entries = NormalMapEntries;

    FileTexture texture;
    NormalMapEntries own;
    // Parities of the u and v mirrorings upstream, the sum of their repeats, the sum of their
    // rotations (radians) and the parity of the decal-mode texforms.
    bool uFlipped = false;
    bool vFlipped = false;
    Vec2d repeatSum{0.0, 0.0};
    double frameRotation = 0.0;
    bool decal = false;
    bool mapConnected = false;

    void resetDerived()
    {
        uFlipped = vFlipped = decal = mapConnected = false;
        repeatSum = Vec2d{0.0, 0.0};
        frameRotation = 0.0;
    }
};

const IInput *namedInput(const INode *node, const char *name)
{
    return static_cast<const vantu_sdk::interfaces::IInputContainer *>(node)->input(String(name));
}

template <class T> bool readInput(const INode *node, const char *name, T &value)
{
    const IInput *input = namedInput(node, name);
    return input && input->get(value, true, nullptr);
}

double readDegrees(const INode *node, const char *name)
{
    double degrees = 0.0;
    return readInput(node, name, degrees) ? degrees * DegreesToRadians : 0.0;
}

void readTexform(NormalMapInfo &info, const INode *node)
{
    if (!node->isTypeOf(String("mayaTexform"))) {
        String mode("");
        // The texform itself reads its mode ignoring case; here only the exact text counts.
        if (readInput(node, "mode", mode) && mode == String("decal"))
            info.decal = !info.decal;
    } else {
        info.frameRotation += readDegrees(node, "rotateFrame");
    }
    bool flip = false;
    if (readInput(node, "flipU", flip) && flip)
        info.uFlipped = !info.uFlipped;
    flip = false;
    if (readInput(node, "flipV", flip) && flip)
        info.vFlipped = !info.vFlipped;
    Vec2d repeat{0.0, 0.0};
    if (!readInput(node, "repeat", repeat))
        repeat = Vec2d{0.0, 0.0};
    const double rotation = readDegrees(node, "rotate");
    if (repeat.x < 0.0)
        info.uFlipped = !info.uFlipped;
    if (repeat.y < 0.0)
        info.vFlipped = !info.vFlipped;
    info.repeatSum.x += repeat.x;
    info.repeatSum.y += repeat.y;
    info.frameRotation += rotation;
}

// p rotated by the angle whose half-angle quaternion is (w, v).
Vec3d rotate(const Vec3d &p, double w, const Vec3d &v)
{
    const Vec3d t = 2.0 * cross(v, p);
    return p + w * t + cross(v, t);
}

// The shading normal turned towards the direction the map's colour encodes in the tangent
// frame.
void mappedNormal(const NormalMapInfo &info, EvalCtx *ctx, Vec3d &out)
{
    double strength = info.own.strength.current(ctx);
    const Mat3d frame = info.own.tangentFrame.current(ctx);
    Vec3d tangent = frameRow(frame, 0);
    Vec3d bitangent = frameRow(frame, 1);
    const Vec3d normal = frameRow(frame, 2);
    if (std::fabs(strength) < NegligibleAmount) {
        out = normal;
        return;
    }
    Vec3d color{0.0, 0.0, 0.0};
    if (info.mapConnected) {
        color = info.own.map.current(ctx);
    } else if (!evalFileTexture(info.texture, info.texture.outVector.output, ctx, &color)) {
        color = Vec3d{0.0, 0.0, 0.0};
    }
    if (std::fabs(color.x) < NegligibleAmount && std::fabs(color.y) < NegligibleAmount &&
        std::fabs(color.z) < NegligibleAmount) {
        out = normal;
        return;
    }
    const bool flipRed = info.own.flipRed.current(ctx);
    const bool flipGreen = info.own.flipGreen.current(ctx);
    const bool fullRangeBlue = info.own.fullRangeBlue.current(ctx);
    const bool mirrored = determinant(ctx->pathTransform()) < 0.0;

    double x = color.x - 0.5;
    if (flipRed)
        x = -x;
    if (info.uFlipped)
        x = -x;
    double y = flipGreen ? color.y - 0.5 : 0.5 - color.y;
    if (info.vFlipped)
        y = -y;
    if (mirrored)
        y = -y;
    double z = fullRangeBlue ? color.z * 0.5 : color.z - 0.5;
    z = std::max(z, 0.01);

    double rotation = info.frameRotation;
    if (info.uFlipped != info.vFlipped)
        rotation = -rotation;
    if (mirrored)
        rotation = -rotation;
    const bool oneRepeatPositive = (info.repeatSum.x > 0.0) != (info.repeatSum.y > 0.0);
    if (info.decal && oneRepeatPositive)
        rotation = -rotation;
    strength = std::clamp(strength, -1.0, 1.0);

    const double normalLength = length(normal);
    // A zero normal gives no axis to turn the frame about.
    if (std::fabs(rotation) >= NegligibleAmount && normalLength > 0.0 &&
        std::isfinite(normalLength)) {
        const double half = -rotation / 2.0;
        const double w = std::cos(half);
        const Vec3d v = (std::sin(half) / normalLength) * normal;
        tangent = rotate(tangent, w, v);
        bitangent = rotate(bitangent, w, v);
    }
    const double size = std::sqrt(x * x + y * y + z * z);
    const Vec3d d{x / size, y / size, z / size};
    const Vec3d mapped = d.z * normal + d.x * tangent + d.y * bitangent;
    out = normalizedOr((1.0 - strength) * normal + strength * mapped, normal);
}

} // namespace

} // namespace qx::nodes

using namespace qx::nodes;
using qx::String;
namespace vantu_sdk = qx::vantu_sdk;

extern "C" bool normalMapInit(INode *node, void **data)
{
    return initNormalTexture<NormalMapInfo>(node, data);
}

extern "C" bool normalMapPrep(INode *node, void *data)
{
    NormalMapInfo *record = prepNormalTexture<NormalMapInfo>(node, data);
    if (!record)
        return false;
    NormalMapInfo &info = *record;
    info.mapConnected = info.own.map.input->connected();
    INode *current = node;
    if (info.mapConnected) {
        current = upstreamNode(node, "map");
        if (!current)
            return true;
    }
    for (int visited = 0; current && visited < MaxChainLength; ++visited) {
        if (!current->hasInput(String("uvCoord"), AttrType::Null))
            break;
        if (current->isTypeOf(String("texform")))
            readTexform(info, current);
        current = upstreamNode(current, "uvCoord");
    }
    return true;
}

extern "C" bool normalMapEval(EvalCtx *ctx, void *result)
{
    return evalNormalTexture<NormalMapInfo>(ctx, result, mappedNormal);
}

extern "C" bool normalMapFree(INode *, void **data)
{
    return freeNodeInfo<NormalMapInfo>(data);
}
