#include "blockdifference.h"

#include <algorithm>
#include <cmath>

namespace qx::bench {
namespace {

// Pixels at or above this are taken as clamped: a light seen directly.
constexpr float s_clampLevel = 0.9f;

} // namespace

RegionDifference compareRegion(const std::vector<float> &image,
                               const std::vector<float> &reference, uint32_t width, uint32_t x0,
                               uint32_t y0, uint32_t x1, uint32_t y1)
{
    RegionDifference result;
    if (image.size() != reference.size() || image.size() % 3 || !width)
        return result;
    const uint32_t height = uint32_t(image.size() / 3 / width);
    std::vector<double> differences;
    double referenceSum = 0.0;
    for (uint32_t by = y0; by + 4 <= std::min(y1, height); by += 4)
        for (uint32_t bx = x0; bx + 4 <= std::min(x1, width); bx += 4) {
            double a = 0.0, b = 0.0;
            bool clamped = false;
            for (uint32_t y = by; y < by + 4; ++y)
                for (uint32_t x = bx; x < bx + 4; ++x) {
                    const size_t at = (size_t(y) * width + x) * 3;
                    const float pa = (image[at] + image[at + 1] + image[at + 2]) / 3.0f;
                    const float pb =
                        (reference[at] + reference[at + 1] + reference[at + 2]) / 3.0f;
                    clamped = clamped || pa >= s_clampLevel || pb >= s_clampLevel;
                    a += pa;
                    b += pb;
                }
            if (clamped)
                continue;
            differences.push_back((a - b) / 16.0);
            referenceSum += b / 16.0;
        }
    result.blocks = uint32_t(differences.size());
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
    result.standardError = std::sqrt(squares / (n - 1.0) / n);
    return result;
}

} // namespace qx::bench
