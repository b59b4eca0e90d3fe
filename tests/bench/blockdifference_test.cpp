#include "blockdifference.h"

#include <gtest/gtest.h>

#include <vector>

namespace qx::bench {
namespace {

// An image of width x height values from a value function.
template <class F> std::vector<float> image(uint32_t width, uint32_t height, F value)
{
    std::vector<float> values;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            values.push_back(value(x, y));
    return values;
}

TEST(BlockDifferenceTest, PairsBlockMeansByHand)
{
    // Two 4 x 4 blocks side by side, the image above the reference by 0.1 in the left block and
    // by 0.3 in the right one: the mean difference is 0.2, and the two differences' standard
    // deviation of 0.1414 gives a standard error of 0.1.
    const auto reference = image(8, 4, [](uint32_t x, uint32_t) { return 0.1f * float(x % 3); });
    const auto shifted = image(8, 4, [](uint32_t x, uint32_t) {
        return 0.1f * float(x % 3) + (x < 4 ? 0.1f : 0.3f);
    });
    const RegionDifference d = compareRegion(shifted, reference, {}, 8, 0, 0, 8, 4);
    EXPECT_EQ(d.blocks, 2u);
    EXPECT_NEAR(d.difference, 0.2, 1e-6);
    EXPECT_NEAR(d.standardError, 0.1, 1e-6);
    EXPECT_NEAR(d.z(), 2.0, 1e-4);
    // The reference's columns run 0, 0.1, 0.2, 0, 0.1, 0.2, 0, 0.1: block means 0.075 and 0.1.
    EXPECT_NEAR(d.referenceMean, 0.0875, 1e-6);
    EXPECT_NEAR(d.relative(), d.difference / d.referenceMean, 1e-12);
}

TEST(BlockDifferenceTest, KeepsToTheRegionAndLeavesClampedBlocksOut)
{
    // A 16 x 8 RGB image whose top-left block holds a light seen directly (at the clamp) in the
    // reference: only the region's other blocks are compared.
    std::vector<float> referenceRgb, brighterRgb;
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 16; ++x) {
            const bool light = x < 4 && y < 4 && x == y;
            for (int c = 0; c < 3; ++c) {
                referenceRgb.push_back(light ? 1.0f : 0.02f);
                brighterRgb.push_back(light ? 1.0f : (x >= 8 ? 0.03f : 0.025f));
            }
        }
    const std::vector<bool> clamped = clampedPixels(referenceRgb);
    const auto reference = pixelMeans(referenceRgb), brighter = pixelMeans(brighterRgb);
    ASSERT_EQ(reference.size(), 128u);
    const RegionDifference left = compareRegion(brighter, reference, clamped, 16, 0, 0, 8, 8);
    EXPECT_EQ(left.blocks, 3u);
    EXPECT_NEAR(left.difference, 0.005, 1e-7);
    EXPECT_NEAR(left.standardError, 0.0, 1e-7);
    EXPECT_NEAR(left.relative(), 0.25, 1e-5);
    const RegionDifference right = compareRegion(brighter, reference, clamped, 16, 8, 0, 16, 8);
    EXPECT_EQ(right.blocks, 4u);
    EXPECT_NEAR(right.difference, 0.01, 1e-7);
}

TEST(BlockDifferenceTest, RefusesImagesThatDoNotMatch)
{
    const auto a = image(8, 8, [](uint32_t, uint32_t) { return 0.5f; });
    const auto b = image(8, 4, [](uint32_t, uint32_t) { return 0.5f; });
    EXPECT_EQ(compareRegion(a, b, {}, 8, 0, 0, 8, 8).blocks, 0u);
    EXPECT_EQ(compareRegion(a, a, {}, 0, 0, 0, 8, 8).blocks, 0u);
    EXPECT_EQ(compareRegion(a, a, std::vector<bool>(3), 8, 0, 0, 8, 8).blocks, 0u);
    // A region smaller than a block holds none.
    EXPECT_EQ(compareRegion(a, a, {}, 8, 0, 0, 3, 8).blocks, 0u);
}

} // namespace
} // namespace qx::bench
