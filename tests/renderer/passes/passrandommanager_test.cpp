/*
 * Pins the random numbers of the passes to exact values. A table holds one shuffled PCG32 word per
 * pixel; a sampler turns the pixel's word into a shift that randomises Sobol points, and once
 * those dimensions are used up it draws from a PCG32 stream of its own. Expected values are
 * recomputed here from the generator and the Sobol matrices, so a change to a constant or to the
 * order of draws shows up as a mismatch.
 */
#include "renderer/passes/passrandommanager.h"

#include "renderer/passes/sobolmatrices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace qx::vantu {
namespace {

// PCG32 outputs of initial state 0 on a stream.
std::vector<uint32_t> pcgOutputs(uint64_t stream, uint32_t count)
{
    // The increment must be odd for the generator to reach its full period.
    uint64_t inc = 2 * stream + 1;
    // Standard PCG seeding written out: a step from state 0 leaves inc, the initial state 0 is
    // added, and a second step multiplies and adds inc again.
    uint64_t state = (inc + 0) * 0x5851F42D4C957F2Dull + inc;
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < count; ++i)
        out.push_back(pcg32Step(state, inc));
    return out;
}

TEST(PassRandomManager, TableHoldsTheStreamsWordsShuffled)
{
    PassRandomManager table;
    // A single word cannot be shuffled, so it must equal the stream's first output.
    ASSERT_TRUE(table.create({1, 1}, 0));
    EXPECT_EQ(table.count(), 1u);
    EXPECT_EQ(table.word(0, 0), pcgOutputs(0, 1)[0]);

    ASSERT_TRUE(table.create({7, 5}, 3));
    EXPECT_EQ(table.width(), 7u);
    EXPECT_EQ(table.height(), 5u);
    std::vector<uint32_t> words, expected = pcgOutputs(3, 35);
    for (uint32_t y = 0; y < 5; ++y)
        for (uint32_t x = 0; x < 7; ++x)
            words.push_back(table.word(x, y));
    EXPECT_NE(words, expected) << "not shuffled";
    // Equal once sorted means the table is a permutation of the 35 outputs, with none lost or
    // repeated.
    std::sort(words.begin(), words.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(words, expected);

    // 65536 x 65536 is 2^32, one more than 32 bits can count; the refusal also drops the 7 x 5
    // table made before.
    EXPECT_FALSE(table.create({65536, 65536}, 0));
    EXPECT_EQ(table.count(), 0u);
    EXPECT_FALSE(table.create({0, 4}, 0));
}

TEST(PassRandomManager, FirstSampleIsTheShiftedFirstColumn)
{
    PassRandomManager table;
    ASSERT_TRUE(table.create({4, 4}, 0));
    PassRandomManager::Sampler sampler(&table, 0);
    sampler.initializePixel({2, 1}, 0);
    EXPECT_EQ(sampler.dimension(), 8u);
    const uint32_t word = table.word(2, 1) * 0x1438D3F9u;
    // The shift has 52 bits: 20 from one product above 32 from the other. Scaling by 2^-52
    // therefore gives a value in [0, 1).
    const uint64_t shift =
        (uint64_t((word * 0xB5262C85u) & 0xfffffu) << 32) | uint64_t(word * 0x5139FD19u);
    // Sample 0 combines exactly one matrix column, the first of dimension 8, where a pixel's draws
    // begin.
    const uint64_t column = sobol::Matrices::matrices()[8 * sobol::Matrices::size];
    EXPECT_EQ(sampler.uniformDouble(), double(shift ^ column) * 0x1p-52);
    EXPECT_EQ(sampler.dimension(), 9u);
    const double2 pair = sampler.uniformDouble2();
    EXPECT_EQ(sampler.dimension(), 11u);
    EXPECT_GE(pair.x, 0.0);
    EXPECT_LT(pair.y, 1.0);

    // Same pixel and sample: the same values; another pixel: others.
    PassRandomManager::Sampler other(&table, 5);
    // The sampler number differs (5 instead of 0) but must not affect Sobol draws, so the image
    // does not depend on which worker renders a pixel.
    other.initializePixel({2, 1}, 0);
    EXPECT_EQ(other.uniformDouble(), double(shift ^ column) * 0x1p-52);
    other.initializePixel({3, 1}, 0);
    EXPECT_NE(other.uniformDouble(), double(shift ^ column) * 0x1p-52);
}

TEST(PassRandomManager, SobolDimensionsEndAt511)
{
    PassRandomManager table;
    ASSERT_TRUE(table.create({2, 2}, 0));
    PassRandomManager::Sampler sampler(&table, 1);
    sampler.initializePixel({0, 0}, 6);
    while (sampler.dimension() < 511)
        sampler.uniformDouble();
    sampler.uniformDouble2(); // dimensions 511 and 512
    EXPECT_EQ(sampler.dimension(), 513u);
    // From here on the worker's stream: the next outputs of PCG32 on stream 1.
    const std::vector<uint32_t> stream = pcgOutputs(1, 3);
    // The stream's very first output comes next, so none of the Sobol draws above consumed any of
    // it.
    EXPECT_EQ(sampler.uniformDouble(), unitDoubleFromUint(stream[0]));
    const double2 pair = sampler.uniformDouble2();
    EXPECT_EQ(pair.x, unitDoubleFromUint(stream[1]));
    EXPECT_EQ(pair.y, unitDoubleFromUint(stream[2]));
    // The dimension stays put while the stream is in use.
    EXPECT_EQ(sampler.dimension(), 513u);
}

// Over many pixels the randomised points of each dimension are uniform, and the draws that
// are not Sobol points are random rather than constant.
TEST(PassRandomManager, DrawsAreUniformAndNeverConstant)
{
    PassRandomManager table;
    ASSERT_TRUE(table.create({64, 64}, 0));
    PassRandomManager::Sampler sampler(&table, 2);
    const uint32_t bins = 8;
    std::vector<uint32_t> histogram(bins);
    double floatSum = 0.0, boundedSum = 0.0;
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 64; ++x) {
            // Restarts the dimensions for each pixel, so the histogram collects one and the same
            // dimension across 4096 pixels.
            sampler.initializePixel({x, y}, 0);
            const double value = sampler.uniformDouble();
            ASSERT_GE(value, 0.0);
            // Also keeps the bin index below 8 in the histogram line.
            ASSERT_LT(value, 1.0);
            ++histogram[uint32_t(value * bins)];
            floatSum += sampler.uniformFloat() + sampler.uniformFloat2().y;
            boundedSum += sampler.uniformUint(10);
        }
    // 512 hits are expected per bin, with a tolerance of four times the square root of that, about
    // 90.
    for (uint32_t count : histogram)
        EXPECT_NEAR(count, 4096.0 / bins, 4.0 * std::sqrt(4096.0 / bins)) << "bin";
    EXPECT_NEAR(floatSum / (2 * 4096.0), 0.5, 0.02);
    // Draws bounded by 10 run from 0 to 9, with mean 4.5.
    EXPECT_NEAR(boundedSum / 4096.0, 4.5, 0.15);
    EXPECT_EQ(sampler.uniformUint(0), 0u);
}

} // namespace
} // namespace qx::vantu
