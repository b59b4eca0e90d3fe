#include "nodes/utility/gratingfilter.h"

#include "nodes/nodeinfo.h"

#include "foundation/bufref.h"
#include "foundation/logging.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace qx::nodes {

bool GratingImage::create(uint64_t newWidth, uint64_t newHeight)
{
    release();
    const uint64_t pixels = newWidth * newHeight;
    if (newWidth == 0 || newHeight == 0 || newWidth > UINT32_MAX || newHeight > UINT32_MAX ||
        pixels > UINT32_MAX)
        return false;
    data = static_cast<Rgb8 *>(std::malloc(pixels * sizeof(Rgb8)));
    if (!data)
        return false;
    std::fill(data, data + pixels, Rgb8{255, 255, 255});
    width = uint32_t(newWidth);
    height = uint32_t(newHeight);
    count = uint32_t(pixels);
    return true;
}

void GratingImage::release()
{
    std::free(data);
    data = nullptr;
    width = height = count = 0;
}

void GratingImage::plot(float x, float y, Rgb8 colour)
{
    if (x >= 0.0f && y >= 0.0f && x < float(width) && y < float(height))
        data[uint64_t(y) * width + uint64_t(x)] = colour;
}

namespace gratingFilters {

void line(GratingImage &image, float x0, float y0, float x1, float y1, Rgb8 colour)
{
    image.plot(x0, y0, colour);
    const float dx = std::fabs(x1 - x0), dy = std::fabs(y1 - y0);
    const float sx = x0 < x1 ? 1.0f : -1.0f, sy = y0 < y1 ? 1.0f : -1.0f;
    float x = x0, y = y0;
    if (dx >= dy) {
        if (x0 == x1)
            return;
        float err = 2 * dy - dx;
        while (x != x1) {
            if (err >= 0)
                y += sy;
            const float increment = err < 0 ? 2 * dy : 2 * (dy - dx);
            x += sx;
            image.plot(x, y, colour);
            err += increment;
        }
    } else {
        float err = 2 * dx - dy;
        while (y != y1) {
            if (err >= 0)
                x += sx;
            const float increment = err < 0 ? 2 * dx : 2 * (dx - dy);
            y += sy;
            image.plot(x, y, colour);
            err += increment;
        }
    }
}

void line(GratingImage &image, float x0, float y0, float x1, float y1, float thickness, Rgb8 colour)
{
    line(image, x0, y0, x1, y1, colour);
    const float dx = x1 - x0, dy = y1 - y0;
    const float length = std::sqrt(dx * dx + dy * dy);
    const float w = length * (thickness - 1.0f);
    const bool steep = dy / dx >= 1.0f;
    const float quotient = steep ? w / (2.0f * std::fabs(dy)) : w / (2.0f * std::fabs(dx));
    if (!std::isfinite(quotient) || quotient < 1.0f)
        return;
    // Shifts past the image draw nothing: a huge thickness must not loop for ages.
    const float limit = float(image.width) + float(image.height) + 1.0f;
    const uint32_t count = uint32_t(std::min(std::trunc(quotient), limit));
    for (uint32_t i = 0; i < count; ++i) {
        const float shift = float(i);
        if (steep) {
            line(image, x0 - shift, y0, x1 - shift, y1, colour);
            line(image, x0 + shift, y0, x1 + shift, y1, colour);
        } else {
            line(image, x0, y0 - shift, x1, y1 - shift, colour);
            line(image, x0, y0 + shift, x1, y1 + shift, colour);
        }
    }
}

} // namespace gratingFilters

namespace {

using namespace gratingFilters;

struct GratingFilterInfo {
    InputEntry<AttrType::String> type{"type"};
    InputEntry<AttrType::UInt> resolution{"resolution"};
    InputEntry<AttrType::Real> rotation{"rotation"};
    InputEntry<AttrType::Real> opacity{"opacity"};
    InputEntry<AttrType::UInt> lineThickness{"lineThickness"};
    InputEntry<AttrType::UInt> lineSpacing{"lineSpacing"};
    InputEntry<AttrType::UInt> randomLines{"randomLines"};
    OutputEntry outBuffer{"outBuffer"};
    GratingImage image;

    auto inputs()
    {
        return std::tie(type, resolution, rotation, opacity, lineThickness, lineSpacing,
                        randomLines);
    }
    auto outputs() { return std::tie(outBuffer); }
};

// PCG32 (XSH-RR), each output taken from the state before it advances.
struct Pcg32 {
    uint64_t state = 7009800821677620407ull;
    static constexpr uint64_t increment = 3;

    uint32_t next()
    {
        const uint64_t old = state;
        state = old * 6364136223846793005ull + increment;
        const uint32_t xorshifted = uint32_t(((old >> 18) ^ old) >> 27);
        const uint32_t rotation = uint32_t(old >> 59);
        return (xorshifted >> rotation) | (xorshifted << ((32 - rotation) & 31));
    }
};

uint8_t lineGrey(double opacity)
{
    const double g = 255.0 + opacity * -2.5500000000000003;
    // A value that is not a number, or one far out of range, has no defined integer part.
    if (!std::isfinite(g))
        return 0;
    return uint8_t(int64_t(std::clamp(g, -1e15, 1e15)) & 255);
}

void drawFamilies(GratingImage &image, const String &type, uint64_t spacing, float thickness,
                  Rgb8 colour)
{
    const uint64_t W = image.width, H = image.height;
    const float w1 = float(W) - 1.0f, h1 = float(H) - 1.0f;
    const auto family = [&](uint64_t bound, auto &&ends) {
        for (uint64_t k = 0; k == 0 || k < bound; k += spacing) {
            float a[4];
            ends(float(k), a);
            line(image, a[0], a[1], a[2], a[3], thickness, colour);
        }
    };
    const auto horizontal = [&] {
        family(H, [&](float k, float *a) { a[0] = 0, a[1] = k, a[2] = w1, a[3] = k; });
    };
    const auto vertical = [&] {
        family(W, [&](float k, float *a) { a[0] = k, a[1] = 0, a[2] = k, a[3] = h1; });
    };
    const auto diagonalLeft = [&] {
        family(H, [&](float k, float *a) { a[0] = 0, a[1] = k, a[2] = w1 - k, a[3] = h1; });
    };
    const auto diagonalTop = [&] {
        family(W, [&](float k, float *a) { a[0] = k, a[1] = 0, a[2] = w1, a[3] = h1 - k; });
    };
    const auto antiRight = [&] {
        family(H, [&](float k, float *a) { a[0] = w1, a[1] = k, a[2] = k, a[3] = h1; });
    };
    const auto antiTop = [&] {
        family(W, [&](float k, float *a) { a[0] = k, a[1] = 0, a[2] = 0, a[3] = k; });
    };
    horizontal();
    if (type == String("parallel"))
        return;
    vertical();
    if (type == String("6star")) {
        diagonalLeft();
        diagonalTop();
    } else if (type == String("8star")) {
        diagonalLeft();
        antiRight();
        diagonalTop();
        antiTop();
    }
}

void drawRandom(GratingImage &image, uint32_t lines)
{
    Pcg32 rng;
    const float k = 0x1.fffffep-33f;
    const float sx = float(image.width - 1) * k - 0x1.8ffffep-27f;
    const float sy = float(image.height - 1) * k - 0x1.8ffffep-27f;
    // Below 51 pixels the margin of 25 makes the scales negative: the end points are kept
    // inside the image rather than wrapped.
    const auto coordinate = [](float u, float scale, uint32_t size) {
        return std::clamp(std::trunc(u * scale + 25.0f), 0.0f, float(size) - 1.0f);
    };
    for (uint32_t i = 0; i < lines; ++i) {
        float u[6];
        for (float &value : u)
            value = float(rng.next());
        const float x0 = coordinate(u[0], sx, image.width);
        const float y0 = coordinate(u[1], sy, image.height);
        const float x1 = coordinate(u[2], sx, image.width);
        const float y1 = coordinate(u[3], sy, image.height);
        const uint8_t grey = uint8_t(std::trunc(u[4] * 0x1.fdfffep-25f));
        const float thickness = u[5] * 0x1.1ffffep-29f + 1.0f;
        line(image, x0, y0, x1, y1, thickness, Rgb8{grey, grey, grey});
    }
}

} // namespace

} // namespace qx::nodes

QX_NODE_INIT_FREE(gratingFilter, qx::nodes::GratingFilterInfo)

extern "C" bool gratingFilterPrep(qx::nodes::INode *node, void *data)
{
    using namespace qx;
    using namespace qx::nodes;
    GratingFilterInfo *info = prepNodeInfo<GratingFilterInfo>(node, data);
    if (!info)
        return false;
    const uint8_t g = lineGrey(info->opacity.value);
    const Rgb8 colour{g, g, g};
    const String &type = info->type.value;
    const bool star = type == String("4star") || type == String("6star") || type == String("8star");
    if (!star && type != String("parallel") && type != String("random")) {
        logError("Invalid gratingFilter type: %s", type.buf());
        return true;
    }
    const uint64_t resolution = uint32_t(info->resolution.value);
    const uint64_t spacing = uint32_t(info->lineSpacing.value);
    if (spacing == 0 && type != String("random")) {
        // The families would never advance.
        logError("Invalid gratingFilter line spacing: 0.");
        return false;
    }
    const uint64_t side = star ? (resolution + spacing - 1) / spacing * spacing : resolution;
    if (!info->image.create(side, side))
        return true;
    if (type == String("random"))
        drawRandom(info->image, uint32_t(info->randomLines.value));
    else
        drawFamilies(info->image, type, spacing, float(uint32_t(info->lineThickness.value)),
                     colour);
    return true;
}

extern "C" bool gratingFilterEval(qx::vantu_sdk::EvalCtx *ctx, void *result)
{
    using namespace qx::nodes;
    GratingFilterInfo *info = evalNodeInfo<GratingFilterInfo>(ctx, result);
    if (!info || ctx->output() != info->outBuffer.output)
        return false;
    qx::BufRef &buffer = *static_cast<qx::BufRef *>(result);
    buffer.ptr = reinterpret_cast<uint8_t *>(info->image.data);
    buffer.type = qx::DataType::Rgb8;
    buffer.count = uint64_t(info->image.width) * info->image.height;
    buffer.stride = 3;
    buffer.offset = 0;
    return true;
}
