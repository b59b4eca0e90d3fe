#include "nodes/textures/bitmaptexture.h"

#include "nodes/nodeinfo.h"
#include "nodes/textures/textureframe.h"

#include "foundation/logging.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace qx::nodes {

namespace {

struct BitmapTextureInfo {
    InputEntry<AttrType::Vec2> uvCoord{"uvCoord"};
    InputEntry<AttrType::String> colorSpace{"colorSpace"};
    InputEntry<AttrType::String> interpolation{"interpolation"};
    InputEntry<AttrType::Rgba> borderColor{"borderColor"};
    InputEntry<AttrType::UInt> xRes{"xRes"};
    InputEntry<AttrType::UInt> yRes{"yRes"};
    InputEntry<AttrType::Buffer> ldrRgb{"ldrRgb"};
    InputEntry<AttrType::Buffer> ldrRgba{"ldrRgba"};
    InputEntry<AttrType::Buffer> hdrRgb{"hdrRgb"};
    InputEntry<AttrType::Buffer> hdrRgba{"hdrRgba"};
    OutputEntry outColor{"outColor"};
    OutputEntry outVector{"outVector"};
    OutputEntry outAlpha{"outAlpha"};
    OutputEntry outRes{"outRes"};
    OutputEntry outMin{"outMin"};
    OutputEntry outMax{"outMax"};
    OutputEntry outAverage{"outAverage"};

    auto inputs()
    {
        return std::tie(uvCoord, colorSpace, interpolation, borderColor, xRes, yRes, ldrRgb,
                        ldrRgba, hdrRgb, hdrRgba);
    }
    auto outputs()
    {
        return std::tie(outColor, outVector, outAlpha, outRes, outMin, outMax, outAverage);
    }

    bool hasImage = false;
    bool isLdr = false;
    bool isHdr = false;
    int32_t channels = 0;
    BufRef pixels;
    // Whole pixels the chosen buffer holds.
    uint64_t pixelCount = 0;
    bool borderConnected = false;
};

// A buffer is read as bytes or floats, whatever its declared element type: one whose
// components are of another type (or an unknown type, or items that do not hold whole
// components) would be read past its end or as garbage, so it is refused.
bool readableAs(const BufRef &buffer, DataType component)
{
    const uint64_t itemSize = typeSize(buffer.type);
    return itemSize != 0 && typeElemType(buffer.type) == component && buffer.ptr &&
           (buffer.stride == 0 || buffer.stride == itemSize);
}

void choosePixels(BitmapTextureInfo &info, INode *node)
{
    info.hasImage = info.isLdr = info.isHdr = false;
    info.channels = 0;
    info.pixels = BufRef();
    info.pixelCount = 0;
    info.borderConnected = info.borderColor.input->connected();
    struct Choice {
        const InputEntry<AttrType::Buffer> *entry;
        bool hdr;
        int32_t channels;
    };
    const Choice choices[] = {{&info.hdrRgba, true, 4},
                              {&info.hdrRgb, true, 3},
                              {&info.ldrRgba, false, 4},
                              {&info.ldrRgb, false, 3}};
    for (const Choice &choice : choices) {
        const BufRef &buffer = choice.entry->value;
        if (buffer.count == 0)
            continue;
        if (!readableAs(buffer, choice.hdr ? DataType::Float : DataType::Byte)) {
            logWarning("Buffer '%s' of node '%s' holds %s items, which it cannot read.",
                       choice.entry->name.buf(), node->name().buf(), typeName(buffer.type));
            continue;
        }
        const uint64_t pixelCount = buffer.count * typeElemCount(buffer.type) / choice.channels;
        if (pixelCount == 0)
            continue;
        info.pixels = buffer;
        info.pixelCount = pixelCount;
        info.channels = choice.channels;
        info.isHdr = choice.hdr;
        info.isLdr = !choice.hdr;
        info.hasImage = true;
        return;
    }
}

// The texel's channels, alpha 1 for three channels.
Rgbad readTexel(const BitmapTextureInfo &info, uint64_t pixel)
{
    const uint64_t first = pixel * uint64_t(info.channels);
    float c[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    const uint8_t *base = info.pixels.ptr + info.pixels.offset;
    for (int32_t i = 0; i < info.channels; ++i) {
        if (info.isHdr) {
            c[i] = reinterpret_cast<const float *>(base)[first + uint64_t(i)];
        } else {
            // The single-precision value nearest 1/255.
            c[i] = float(base[first + uint64_t(i)]) * 0.003921569f;
        }
    }
    return Rgbad{c[0], c[1], c[2], c[3]};
}

} // namespace

} // namespace qx::nodes

using namespace qx::nodes;

QX_NODE_INIT_FREE(bitmapTexture, BitmapTextureInfo)

extern "C" bool bitmapTexturePrep(INode *node, void *data)
{
    BitmapTextureInfo *info = prepNodeInfo<BitmapTextureInfo>(node, data);
    if (!info)
        return false;
    choosePixels(*info, node);
    return true;
}

extern "C" bool bitmapTextureEval(EvalCtx *ctx, void *result)
{
    const BitmapTextureInfo *info = evalNodeInfo<BitmapTextureInfo>(ctx, result);
    if (!info)
        return false;
    const IOutput *asked = ctx->output();
    const uint64_t xRes = info->xRes.current(ctx);
    const uint64_t yRes = info->yRes.current(ctx);
    if (asked == info->outRes.output) {
        *static_cast<Vec2d *>(result) = Vec2d{double(float(xRes)), double(float(yRes))};
        return true;
    }
    const Vec2d uv = info->uvCoord.current(ctx);
    const Rgbad border = info->borderColor.current(ctx);
    const bool inside = info->hasImage && uv.x >= 0.0 && uv.x <= 1.0 && uv.y >= 0.0 && uv.y <= 1.0;
    if (!inside) {
        if (asked == info->outVector.output) {
            *static_cast<qx::vantu_sdk::Vec3d *>(result) =
                qx::vantu_sdk::Vec3d{border.r, border.g, border.b};
            return true;
        }
        if (asked == info->outAlpha.output) {
            *static_cast<double *>(result) = info->borderConnected ? border.a : 0.0;
            return true;
        }
        return writeColorOutputs(asked, info->outColor, info->outMin, info->outMax,
                                 info->outAverage, border,
                                 ((border.g + border.b) + border.r) * OneThird, result);
    }
    // u = 1 and v = 1 belong to the image: they read the last column and row, never the
    // first pixel of the next row.
    const uint64_t column =
        xRes == 0 ? 0 : std::min<uint64_t>(uint64_t(uv.x * double(xRes)), xRes - 1);
    const uint64_t row =
        yRes == 0 ? 0 : std::min<uint64_t>(uint64_t(uv.y * double(yRes)), yRes - 1);
    uint64_t pixel = row * xRes + column;
    if (pixel >= info->pixelCount)
        pixel = info->pixelCount - 1;
    const Rgbad texel = readTexel(*info, pixel);
    if (asked == info->outVector.output) {
        *static_cast<qx::vantu_sdk::Vec3d *>(result) =
            qx::vantu_sdk::Vec3d{texel.r, texel.g, texel.b};
        return true;
    }
    const double a = texel.a;
    Rgbad c = texel;
    if (std::fabs(1.0 - a) >= NegligibleAmount) {
        c.r = border.r * (1.0 - a) + texel.r * a;
        c.g = border.g * (1.0 - a) + texel.g * a;
        c.b = border.b * (1.0 - a) + texel.b * a;
    }
    const double mean = ((c.g + c.r) + c.b) * OneThird;
    if (asked == info->outAlpha.output) {
        *static_cast<double *>(result) = info->channels == 4 ? a : mean;
        return true;
    }
    return writeColorOutputs(asked, info->outColor, info->outMin, info->outMax, info->outAverage, c,
                             mean, result);
}
