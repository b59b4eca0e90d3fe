/*
 * Compares two renders through one value a pixel: pixelMeans reduces RGB to it, and clampedPixels
 * yields flags in the form compareRegion takes as leftOut. compareRegion averages both images over
 * 4 x 4 blocks and treats each block's difference as one sample of a paired comparison.
 */
#include "blockdifference.h"

#include <algorithm>
#include <cmath>

namespace qx::bench {
namespace {

// Pixels at or above this are taken as clamped: a light seen directly.
constexpr float s_clampLevel = 0.9f;

} // namespace

std::vector<float> pixelMeans(const std::vector<float> &rgb)
{
    std::vector<float> values(rgb.size() / 3);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = (rgb[3 * i] + rgb[3 * i + 1] + rgb[3 * i + 2]) / 3.0f;
    return values;
}

std::vector<bool> clampedPixels(const std::vector<float> &rgb)
{
    std::vector<bool> clamped(rgb.size() / 3);
    // The brightest channel decides: (0.95, 0.1, 0.1) counts as clamped though its mean is only
    // 0.38.
    for (size_t i = 0; i < clamped.size(); ++i)
        clamped[i] = std::max({rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]}) >= s_clampLevel;
    return clamped;
}

RegionDifference compareRegion(const std::vector<float> &image,
                               const std::vector<float> &reference,
                               const std::vector<bool> &leftOut, uint32_t width, uint32_t x0,
                               uint32_t y0, uint32_t x1, uint32_t y1)
{
    RegionDifference result;
    // The zero width test must precede the modulo. Mismatched input returns a result with 0
    // blocks.
    if (image.size() != reference.size() || !width || image.size() % width ||
        (!leftOut.empty() && leftOut.size() != image.size()))
        return result;
    const uint32_t height = uint32_t(image.size() / width);
    std::vector<double> differences;
    double referenceSum = 0.0;
    // Blocks start at x0, y0 and must fit whole: x from 2 to 12 gives blocks at 2 and 6, leaving
    // columns 10 and 11 out.
    for (uint32_t by = y0; by + 4 <= std::min(y1, height); by += 4)
        for (uint32_t bx = x0; bx + 4 <= std::min(x1, width); bx += 4) {
            double a = 0.0, b = 0.0;
            bool excluded = false;
            for (uint32_t y = by; y < by + 4; ++y)
                for (uint32_t x = bx; x < bx + 4; ++x) {
                    const size_t at = size_t(y) * width + x;
                    // One marked pixel drops the block from both images, which keeps the pairs
                    // matched.
                    excluded = excluded || (!leftOut.empty() && leftOut[at]);
                    a += image[at];
                    b += reference[at];
                }
            if (excluded)
                continue;
            differences.push_back((a - b) / 16.0);
            referenceSum += b / 16.0;
        }
    result.blocks = uint32_t(differences.size());
    // The spread divides by n - 1, so a single block leaves every figure at 0.
    if (result.blocks < 2)
        return result;
    const double n = double(result.blocks);
    double mean = 0.0;
    for (double d : differences)
        mean += d;
    mean /= n;
    double squares = 0.0;
    for (double d : differences)
        squares += (d - mean) * (d - mean);
    result.referenceMean = referenceSum / n;
    result.difference = mean;
    // Sample variance over n, then the root: differences 1 and 3 have mean 2 and squares 2, so the
    // error is sqrt(2 / 1 / 2) = 1.
    result.standardError = std::sqrt(squares / (n - 1.0) / n);
    return result;
}

} // namespace qx::bench
