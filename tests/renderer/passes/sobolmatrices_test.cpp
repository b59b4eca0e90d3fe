#include "renderer/passes/sobolmatrices.h"

#include <gtest/gtest.h>

#include <vector>

namespace qx::vantu::sobol {
namespace {

double point(uint32_t dimension, uint32_t index)
{
    const uint64_t *columns = Matrices::matrices() + uint64_t(dimension) * Matrices::size;
    uint64_t x = 0;
    for (uint32_t k = 0; index; ++k, index >>= 1)
        if (index & 1u)
            x ^= columns[k];
    return double(x) / double(uint64_t(1) << 52);
}

TEST(SobolMatrices, FirstDimensionsAreTheKnownOnes)
{
    const uint64_t *m = Matrices::matrices();
    ASSERT_NE(m, nullptr);
    for (uint32_t k = 0; k < Matrices::size; ++k)
        EXPECT_EQ(m[k], uint64_t(1) << (51 - k)) << k;
    const uint64_t *first = m + Matrices::size;
    EXPECT_EQ(first[0], uint64_t(1) << 51);
    EXPECT_EQ(first[1], uint64_t(3) << 50);
    EXPECT_EQ(first[2], uint64_t(5) << 49);
    EXPECT_EQ(first[3], uint64_t(15) << 48);
    // Points of the three-dimensional Sobol sequence of these direction numbers, by index
    // (the published sequence lists them in Gray-code order: index 3 is its third point,
    // index 6 its fifth).
    const struct {
        uint32_t index;
        double x, y, z;
    } expected[] = {{0, 0.0, 0.0, 0.0},     {1, 0.5, 0.5, 0.5},        {2, 0.25, 0.75, 0.75},
                    {3, 0.75, 0.25, 0.25},  {6, 0.375, 0.375, 0.625}};
    for (const auto &e : expected) {
        EXPECT_EQ(point(0, e.index), e.x) << e.index;
        EXPECT_EQ(point(1, e.index), e.y) << e.index;
        EXPECT_EQ(point(2, e.index), e.z) << e.index;
    }
}

// Every dimension puts its first 2^k points one in each of 2^k equal intervals, and column k
// is an odd direction number of k + 1 bits placed at bit 51 - k.
TEST(SobolMatrices, EveryDimensionIsStratifiedAndColumnsKeepTo52Bits)
{
    const uint64_t *m = Matrices::matrices();
    ASSERT_NE(m, nullptr);
    for (uint32_t d = 0; d < Matrices::numDimensions; ++d) {
        for (uint32_t k = 0; k < Matrices::size; ++k) {
            const uint64_t column = m[uint64_t(d) * Matrices::size + k];
            ASSERT_EQ(column >> 52, 0u) << d << " " << k;
            ASSERT_EQ((column >> (51 - k)) & 1u, 1u) << d << " " << k;
            ASSERT_EQ(column & ((uint64_t(1) << (51 - k)) - 1), 0u) << d << " " << k;
        }
        const uint32_t n = 1u << 10;
        std::vector<char> seen(n);
        for (uint32_t i = 0; i < n; ++i)
            seen[uint32_t(point(d, i) * n)] = 1;
        uint32_t covered = 0;
        for (char cell : seen)
            covered += cell;
        ASSERT_EQ(covered, n) << "dimension " << d;
    }
}

// The first two dimensions form a (0, m, 2)-net: 2^m points, one in each elementary box of
// every shape 2^a x 2^(m-a).
TEST(SobolMatrices, FirstTwoDimensionsAreANet)
{
    for (uint32_t d : {0u}) {
        const uint32_t m = 8, n = 1u << m;
        for (uint32_t a = 0; a <= m; ++a) {
            std::vector<char> seen(n);
            for (uint32_t i = 0; i < n; ++i) {
                const uint32_t x = uint32_t(point(d, i) * (1u << a));
                const uint32_t y = uint32_t(point(d + 1, i) * (1u << (m - a)));
                seen[(y << a) | x] = 1;
            }
            uint32_t covered = 0;
            for (char cell : seen)
                covered += cell;
            EXPECT_EQ(covered, n) << "dimensions " << d << "," << d + 1 << " a " << a;
        }
    }
}

} // namespace
} // namespace qx::vantu::sobol
