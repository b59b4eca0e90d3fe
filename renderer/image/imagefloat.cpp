#include "renderer/image/imagefloat.h"

#include "renderer/image/imageoutput.h"

#include "foundation/fs.h"
#include "foundation/path.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace qx::vantu {

namespace {

int64_t clampIndex(int64_t value, int64_t last)
{
    return std::clamp<int64_t>(value, 0, last);
}

} // namespace

bool ImageFloat::create(const ImageFloat &src)
{
    if (&src == this)
        return true;
    if (!create(src.width, src.height))
        return false;
    if (!src.empty())
        std::memcpy(data, src.data, src.count * sizeof(float));
    return true;
}

void ImageFloat::crop(int2 a, int2 b)
{
    if (empty())
        return;
    const int64_t lastX = int64_t(width) - 1;
    const int64_t lastY = int64_t(height) - 1;
    int64_t x0 = clampIndex(a.x, lastX), x1 = clampIndex(b.x, lastX);
    int64_t y0 = clampIndex(a.y, lastY), y1 = clampIndex(b.y, lastY);
    if (x1 < x0)
        std::swap(x0, x1);
    if (y1 < y0)
        std::swap(y0, y1);

    ImageFloat source;
    source.swap(*this);
    if (!create(uint32_t(x1 - x0 + 1), uint32_t(y1 - y0 + 1)))
        return;
    for (uint32_t y = 0; y < height; ++y)
        std::memcpy(&at(0, y), &source.at(uint32_t(x0), uint32_t(y0 + y)), width * sizeof(float));
}

bool ImageFloat::obtainRegionToReduceSymmetrically(int2 &lo, int2 &hi, float threshold)
{
    const int64_t w = width;
    const int64_t h = height;
    int64_t k = 0;
    int64_t spanX = w - 1;
    int64_t spanY = h - 1;
    auto above = [&](int64_t x, int64_t y) {
        return x >= 0 && y >= 0 && x < w && y < h && at(uint32_t(x), uint32_t(y)) > threshold;
    };
    bool found = false;
    while (!empty()) {
        for (int64_t y = k; y <= k + spanY && !found; ++y)
            found = above(k, y) || above(w - 1 - k, y);
        for (int64_t x = k; x <= k + spanX && !found; ++x)
            found = above(x, k) || above(x, h - 1 - k);
        if (found)
            break;
        spanX = std::max<int64_t>(spanX - 2, 0);
        spanY -= 2;
        if (spanY <= 0 || spanX < 1)
            break;
        ++k;
    }
    if (!found || spanX == 0 || spanY == 0) {
        release();
        return false;
    }
    lo = {int32_t(k), int32_t(k)};
    hi = {int32_t(k + spanX), int32_t(k + spanY)};
    return true;
}

void ImageFloat::resizeBilinear(uint2 newSize)
{
    ImageFloat source;
    source.swap(*this);
    if (!create(newSize.x, newSize.y) || empty() || source.empty())
        return;
    // Output index i samples the source at i * (1 / (newSize - 1)) * oldSize - 0.5; a single
    // output row or column has no spacing to divide by and samples the first.
    struct Tap {
        uint32_t i0, i1;
        float t;
    };
    auto tap = [](uint32_t index, uint32_t newCount, uint32_t oldCount) {
        const float scale = newCount > 1 ? 1.0f / float(newCount - 1) : 0.0f;
        const float f = float(index) * scale * float(oldCount) - 0.5f;
        const float lower = std::floor(f);
        const int64_t last = int64_t(oldCount) - 1;
        return Tap{uint32_t(clampIndex(int64_t(lower), last)),
                   uint32_t(clampIndex(int64_t(lower) + 1, last)), f - lower};
    };
    for (uint32_t j = 0; j < newSize.y; ++j) {
        const Tap y = tap(j, newSize.y, source.height);
        for (uint32_t i = 0; i < newSize.x; ++i) {
            const Tap x = tap(i, newSize.x, source.width);
            at(i, j) = (1.0f - y.t) *
                           ((1.0f - x.t) * source.at(x.i0, y.i0) + x.t * source.at(x.i1, y.i0)) +
                       y.t * ((1.0f - x.t) * source.at(x.i0, y.i1) + x.t * source.at(x.i1, y.i1));
        }
    }
}

void ImageFloat::downSamplingNearestBase(uint2 factor)
{
    if (factor.x == 0 || factor.y == 0)
        return;
    ImageFloat source;
    source.swap(*this);
    const uint32_t newWidth = uint32_t(std::ceil(float(source.width) / float(factor.x)));
    const uint32_t newHeight = uint32_t(std::ceil(float(source.height) / float(factor.y)));
    if (!create(newWidth, newHeight) || empty() || source.empty())
        return;
    const uint64_t lastX = source.width - 1;
    const uint64_t lastY = source.height - 1;
    for (uint32_t outY = 0; outY < newHeight; ++outY) {
        const uint64_t y0 = std::min<uint64_t>(uint64_t(outY) * factor.y, lastY);
        const uint64_t y1 = std::min<uint64_t>(y0 + factor.y, lastY);
        for (uint32_t outX = 0; outX < newWidth; ++outX) {
            const uint64_t x0 = std::min<uint64_t>(uint64_t(outX) * factor.x, lastX);
            const uint64_t x1 = std::min<uint64_t>(x0 + factor.x, lastX);
            float sum = 0.0f;
            for (uint64_t y = y0; y <= y1; ++y)
                for (uint64_t x = x0; x <= x1; ++x)
                    sum += source.at(uint32_t(x), uint32_t(y));
            at(outX, outY) = sum / float((x1 - x0 + 1) * (y1 - y0 + 1));
        }
    }
}

void ImageFloat::gaussianFiltering(uint2 kernelSize, float sigma)
{
    if (empty())
        return;
    const uint32_t kw = kernelSize.x;
    const uint32_t kh = kernelSize.y;
    if (kw == 0 || kh == 0) {
        std::fill(data, data + count, 0.0f);
        return;
    }
    // A zero-width Gaussian is the identity; the formula would divide 0 by 0 at the centre.
    if (!(sigma > 0.0f))
        return;

    std::vector<float> kernel(uint64_t(kw) * kh);
    auto offset = [](uint32_t index, uint32_t size) {
        return size % 2 == 1 ? float(index) - float((size - 1) / 2)
                             : float(index) - float(size / 2) + 0.5f;
    };
    float sum = 0.0f;
    for (uint32_t r = 0; r < kh; ++r) {
        const float dy = offset(r, kh);
        for (uint32_t c = 0; c < kw; ++c) {
            const float dx = offset(c, kw);
            const float value = std::exp(-0.5f * (dx * dx + dy * dy) / (sigma * sigma));
            kernel[uint64_t(r) * kw + c] = value;
            sum += value;
        }
    }
    if (sum > 0.0f)
        for (float &value : kernel)
            value /= sum;

    ImageFloat source;
    source.swap(*this);
    if (!create(source.width, source.height))
        return;
    const int64_t lastX = int64_t(width) - 1;
    const int64_t lastY = int64_t(height) - 1;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            float value = 0.0f;
            for (uint32_t r = 0; r < kh; ++r) {
                const uint32_t sy = uint32_t(clampIndex(int64_t(y) - kh / 2 + r, lastY));
                for (uint32_t c = 0; c < kw; ++c) {
                    const uint32_t sx = uint32_t(clampIndex(int64_t(x) - kw / 2 + c, lastX));
                    value += kernel[uint64_t(r) * kw + c] * source.at(sx, sy);
                }
            }
            at(x, y) = value;
        }
}

bool ImageFloat::savePNG(const String &name, float, bool) const
{
    // Only a plain file name: the image never lands outside the debug folder.
    if (name.isEmpty() || name.contains(String("/")) || name.contains(String("\\")) ||
        name == String("..") || empty())
        return false;
    String userDir;
    if (!fs::getVantuUserDir(userDir, true))
        return false;
    const String dir = fs::Path::join(userDir, String("debug_images"));
    if (!fs::mkDir(dir))
        return false;

    std::vector<uint8_t> grey(uint64_t(width) * height * 3);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const float scaled = at(x, y) * 255.0f;
            const uint8_t value = uint8_t(scaled > 0.0f ? std::min(scaled, 255.0f) : 0.0f);
            uint8_t *pixel = &grey[(uint64_t(y) * width + x) * 3];
            pixel[0] = pixel[1] = pixel[2] = value;
        }
    ImageFileRequest request;
    request.width = int32_t(width);
    request.height = int32_t(height);
    request.channels = 3;
    request.pixels = grey.data();
    return writeImageFile(fs::Path::join(dir, name), request);
}

} // namespace qx::vantu
