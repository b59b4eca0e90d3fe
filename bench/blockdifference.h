#pragma once

// Paired comparison of two renders of one image, region by region: the differences of their
// 4 x 4 pixel block means, whose spread gives the standard error (neighbouring pixels share
// samples, so single pixels would understate it).

#include <cstdint>
#include <vector>

namespace qx::bench {

// One region's comparison of an image with the reference: paired means of 4 x 4 pixel blocks.
struct RegionDifference {
    // Blocks compared (those holding a left-out pixel are not).
    uint32_t blocks = 0;
    double referenceMean = 0.0;
    // Mean of image - reference over the blocks, and its standard error from their spread.
    double difference = 0.0;
    double standardError = 0.0;
    double z() const { return standardError > 0.0 ? difference / standardError : 0.0; }
    double relative() const { return referenceMean > 0.0 ? difference / referenceMean : 0.0; }
};

// One value a pixel: the mean of the three channels of each pixel of a linear RGB image.
std::vector<float> pixelMeans(const std::vector<float> &rgb);

// Whether each pixel of a linear RGB image is at the clamp (a light seen directly).
std::vector<bool> clampedPixels(const std::vector<float> &rgb);

// The region x0 <= x < x1, y0 <= y < y1 of two images of one value a pixel and the given width,
// leaving out the blocks that hold a pixel marked in leftOut (one flag a pixel, or empty).
RegionDifference compareRegion(const std::vector<float> &image,
                               const std::vector<float> &reference,
                               const std::vector<bool> &leftOut, uint32_t width, uint32_t x0,
                               uint32_t y0, uint32_t x1, uint32_t y1);

} // namespace qx::bench
