/*
 * Tests the scrambled Halton points from the bare digit reversal up to the seeded permutations.
 * Exact cases fix the radical inverse and the prime bases, then counting points per cell shows
 * that permuting digits keeps them evenly spread.
 */
#include "renderer/solvers/haltonsampler.h"

#include <gtest/gtest.h>

#include <vector>

namespace qx::vantu {
namespace {

TEST(HaltonSampler, RadicalInverseOfKnownIndices)
{
    // The digits of the index are mirrored behind the point: 8 is 11 in base 7, giving 1/7 + 1/49
    // = 0.163; 5 is 12 in base 3, giving 2/3 + 1/9 = 7/9.
    const struct {
        uint32_t base, index;
        double expected;
    } cases[] = {{7, 1, 0.14285714}, {23, 1, 0.04347826}, {7, 8, 0.16326531},
                 {2, 1, 0.5},        {2, 3, 0.75},        {3, 5, 7.0 / 9.0},
                 {2, 0, 0.0}};
    for (const auto &c : cases)
        EXPECT_NEAR(HaltonSampler::radicalInverse(c.base, c.index), c.expected, 1e-7)
            << c.base << " " << c.index;
    // The exact value, 1 - 2^-32, rounds to 1.0f in single precision, so the result has to be held
    // below one.
    EXPECT_LT(HaltonSampler::radicalInverse(2, 0xffffffffu), 1.0f);
}

TEST(HaltonSampler, BasesAreTheFirst256Primes)
{
    HaltonSampler sampler;
    EXPECT_EQ(sampler.base(0), 2u);
    EXPECT_EQ(sampler.base(1), 3u);
    EXPECT_EQ(sampler.base(5), 13u);
    EXPECT_EQ(sampler.base(255), 1619u);
}

// Permuted digits keep the stratification of every dimension: the first b^k points fall one
// in each interval of width b^-k. Dimensions from 256 on give 0.
TEST(HaltonSampler, ScrambledDimensionsStayStratified)
{
    HaltonSampler sampler;
    sampler.initPermutations(7369937085ull);
    for (uint32_t d : {0u, 1u, 7u, 60u, 255u}) {
        const uint32_t base = sampler.base(d);
        // Two digits for small bases, such as 19 * 19 = 361 points, and one digit for large ones.
        const uint32_t n = base < 40 ? base * base : base;
        std::vector<char> seen(n);
        for (uint32_t i = 0; i < n; ++i) {
            const float value = sampler.sample(d, i);
            ASSERT_GE(value, 0.0f);
            ASSERT_LT(value, 1.0f);
            seen[uint32_t(double(value) * n)] = 1;
        }
        uint32_t covered = 0;
        for (char cell : seen)
            covered += cell;
        // With n points and n cells, full coverage means that no two points share a cell.
        EXPECT_EQ(covered, n) << "dimension " << d;
    }
    EXPECT_EQ(sampler.sample(256, 5), 0.0f);
    EXPECT_EQ(sampler.sample(0xffffffffu, 5), 0.0f);
    EXPECT_LT(sampler.sample(0, 0xffffffffu), 1.0f);
}

// Two-dimensional discrepancy of a pair of scrambled dimensions: every cell of a 16 x 16 grid
// holds close to its share of 4096 points.
TEST(HaltonSampler, PairsOfDimensionsFillTheSquareEvenly)
{
    HaltonSampler sampler;
    sampler.initPermutations(42);
    std::vector<uint32_t> cells(256);
    for (uint32_t i = 0; i < 4096; ++i) {
        // Stays within 0 to 15 only because samples are below 1.
        const uint32_t x = uint32_t(sampler.sample(2, i) * 16.0f);
        const uint32_t y = uint32_t(sampler.sample(3, i) * 16.0f);
        ++cells[y * 16 + x];
    }
    for (uint32_t count : cells)
        EXPECT_NEAR(count, 16.0, 6.0);
}

TEST(HaltonSampler, PermutationsFollowTheSeed)
{
    HaltonSampler a, b;
    a.initPermutations(1);
    b.initPermutations(1);
    EXPECT_EQ(a.sample(10, 123), b.sample(10, 123));
    b.initPermutations(2);
    bool differs = false;
    // Several indices are compared, since two different permutations can still agree on a single
    // one.
    for (uint32_t i = 0; i < 16; ++i)
        differs |= a.sample(10, i) != b.sample(10, i);
    EXPECT_TRUE(differs);
}

} // namespace
} // namespace qx::vantu
