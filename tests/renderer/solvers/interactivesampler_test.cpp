#include "renderer/solvers/interactivesampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace qx::vantu {
namespace {

// A sampler over tables whose sequences are the identity except for the entries a case sets.
class SamplerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tables.build(4, 2));
        for (uint32_t d = 0; d < LdsSystem::SequenceCount; ++d)
            for (uint32_t i = 0; i < LdsSystem::SequenceLength; ++i) {
                tables.sequences1d[d][i] = uint16_t(i);
                tables.sequences2d[d][i] = uint16_t(i);
            }
        sampler.sequences = &tables;
        sampler.seed(3);
        sampler.scramble = 0;
    }

    LdsSystem::Tables tables;
    LdsSystem::Sampler sampler;
};

TEST_F(SamplerTest, OneDimensionalDrawsReverseTheScrambledSequenceEntry)
{
    struct Case {
        uint16_t entry;
        double expected;
    };
    // v = scrambled entry + 1: 65535 wraps to 0; 65534 gives 65535, whose value 1 is
    // returned as 0. The table holds the entry under the dimension's scramble word.
    const Case cases[] = {
        {0, 32768.0 / 65535.0}, {1, 16384.0 / 65535.0}, {65535, 0.0}, {65534, 0.0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entry);
        tables.sequences1d[2][5] = c.entry ^ LdsSystem::dimensionWord(0, 2, false);
        sampler.sampleIndex = 5;
        sampler.dimension1d = 2;
        EXPECT_DOUBLE_EQ(sampler.nextImportance1d(), c.expected);
        EXPECT_EQ(sampler.dimension1d, 3u);
    }
}

TEST_F(SamplerTest, DrawsBeyondTheSequencesComeFromTheGenerator)
{
    // The ninth draw of a sample, and every draw of a sample from index 65536 on (which uses
    // no dimension), is the generator's next output.
    struct Case {
        uint32_t index;
        uint32_t dimension;
        uint32_t dimensionAfter;
    };
    const Case cases[] = {{7, 8, 9}, {65536, 0, 0}, {70000, 3, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.index);
        LdsSystem::Sampler twin = sampler;
        sampler.sampleIndex = c.index;
        sampler.dimension1d = c.dimension;
        const double expected = double(twin.uniformUint()) * LdsSystem::Sampler::OutputScale;
        EXPECT_DOUBLE_EQ(sampler.nextImportance1d(), expected);
        EXPECT_EQ(sampler.dimension1d, c.dimensionAfter);
    }
}

TEST_F(SamplerTest, PairsAreTheReversalAndTheSecondSobolDimension)
{
    struct Case {
        uint16_t v;
        double x, y;
    };
    const Case cases[] = {{0, 0.0, 0.0},
                          {1, 32768.0 / 65535.0, 32768.0 / 65535.0},
                          {2, 16384.0 / 65535.0, 49152.0 / 65535.0},
                          {3, 49152.0 / 65535.0, 16384.0 / 65535.0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.v);
        // Word 0 and the sequence entry that its first dimension's word turns into v - 1.
        sampler.sampleIndex = 9;
        tables.sequences2d[0][9] = uint16_t(c.v - 1) ^ LdsSystem::dimensionWord(0, 0, true);
        sampler.dimension2d = 0;
        const double2 pair = sampler.nextImportanceSample2d(0);
        EXPECT_DOUBLE_EQ(pair.x, c.x);
        EXPECT_DOUBLE_EQ(pair.y, c.y);
    }
}

// Over the pixels of an image, any two dimensions of one sample are jointly uniform: the pair
// of quarters that two draws fall in is spread evenly over the 16 combinations (chi-square over
// the pixels of a 128 x 128 image, one sample index at a time, so that the points are
// independent). Paths survive Russian roulette with the probability they are weighted by only
// when their draws are unrelated.
TEST(LdsSystemTables, DimensionsOfASampleAreJointlyUniformOverTheImage)
{
    LdsSystem::Tables tables;
    ASSERT_TRUE(tables.build(128, 128));
    LdsSystem::Sampler sampler;
    sampler.sequences = &tables;
    constexpr uint32_t Count = 2 * LdsSystem::SequenceCount;
    const uint64_t pixels = tables.pixelScrambles.count;
    // 15 degrees of freedom at significance 0.01 over 2 x 120 pairs (Wilson-Hilferty).
    const double critical = 47.1;
    const double expected = double(pixels) / 16.0;
    for (uint32_t index : {3u, 1500u}) {
        SCOPED_TRACE(index);
        // The quarter of every one-dimensional draw, then of the first coordinate of every pair.
        std::vector<uint8_t> quarters(pixels * Count);
        for (uint64_t p = 0; p < pixels; ++p) {
            sampler.scramble = tables.pixelScrambles[p];
            sampler.sampleIndex = index;
            sampler.dimension1d = sampler.dimension2d = 0;
            uint8_t *q = &quarters[p * Count];
            for (uint32_t d = 0; d < LdsSystem::SequenceCount; ++d)
                q[d] = uint8_t(std::min(3.0, 4.0 * sampler.nextImportance1d()));
            for (uint32_t d = 0; d < LdsSystem::SequenceCount; ++d) {
                double x = sampler.nextImportanceSample2d(sampler.scramble).x;
                x = x >= 1.0 ? x - 1.0 : x;
                q[LdsSystem::SequenceCount + d] = uint8_t(std::min(3.0, 4.0 * x));
            }
        }
        for (uint32_t a = 0; a < Count; ++a)
            for (uint32_t b = a + 1; b < Count; ++b) {
                uint64_t cells[16] = {};
                for (uint64_t p = 0; p < pixels; ++p)
                    ++cells[quarters[p * Count + a] * 4 + quarters[p * Count + b]];
                double chiSquare = 0.0;
                for (uint64_t n : cells)
                    chiSquare += (double(n) - expected) * (double(n) - expected) / expected;
                EXPECT_LT(chiSquare, critical) << "dimensions " << a << " and " << b;
            }
    }
}

TEST(LdsSystemTables, SequencesArePermutationsWithinTheirBlocksAndRebuildAlike)
{
    LdsSystem::Tables tables;
    ASSERT_TRUE(tables.build(7, 3));
    EXPECT_EQ(tables.pixelScrambles.count, 21u);
    const auto permutation = [](const LdsSystem::SequenceSamples &s, uint32_t begin,
                                uint32_t end) {
        std::vector<bool> seen(end - begin, false);
        for (uint32_t i = begin; i < end; ++i) {
            if (s[i] < begin || s[i] >= end || seen[s[i] - begin])
                return false;
            seen[s[i] - begin] = true;
        }
        return true;
    };
    bool shuffled = false;
    for (uint32_t d = 0; d < LdsSystem::SequenceCount; ++d) {
        SCOPED_TRACE(d);
        for (const LdsSystem::SequenceSamples *s : {&tables.sequences1d[d], &tables.sequences2d[d]}) {
            EXPECT_TRUE(permutation(*s, 0, 16));
            EXPECT_TRUE(permutation(*s, 0, 1024));
            EXPECT_TRUE(permutation(*s, 1024, 2048));
            EXPECT_TRUE(permutation(*s, 64512, 65536));
            shuffled = shuffled || (*s)[3] != 3;
        }
    }
    EXPECT_TRUE(shuffled);

    LdsSystem::Tables again;
    ASSERT_TRUE(again.build(7, 3));
    for (uint32_t i = 0; i < 21; ++i)
        EXPECT_EQ(again.pixelScrambles[i], tables.pixelScrambles[i]);
    for (uint32_t i = 0; i < LdsSystem::SequenceLength; i += 97)
        EXPECT_EQ(again.sequences2d[5][i], tables.sequences2d[5][i]);

    // An image of 2^32 pixels or more gets no tables, and says so.
    EXPECT_FALSE(again.build(65536, 65536));
    EXPECT_FALSE(again.built());
}

// Solvers share the tables of their resolution: another size must get its own tables (never
// the last size's), and a solver keeps the tables it took when another size is asked for.
TEST(LdsSystemTables, SharedTablesAreThoseOfTheResolutionAskedFor)
{
    const auto sameAsBuilt = [](const LdsSystem::Tables &shared, uint32_t w, uint32_t h) {
        LdsSystem::Tables built;
        if (!built.build(w, h) || shared.width != w || shared.height != h ||
            shared.pixelScrambles.count != built.pixelScrambles.count)
            return false;
        for (uint64_t i = 0; i < built.pixelScrambles.count; ++i)
            if (shared.pixelScrambles[i] != built.pixelScrambles[i])
                return false;
        for (uint32_t d = 0; d < LdsSystem::SequenceCount; ++d)
            for (uint32_t i = 0; i < LdsSystem::SequenceLength; ++i)
                if (shared.sequences1d[d][i] != built.sequences1d[d][i] ||
                    shared.sequences2d[d][i] != built.sequences2d[d][i])
                    return false;
        return true;
    };
    const std::shared_ptr<const LdsSystem::Tables> first = LdsSystem::sharedTables(7, 3);
    ASSERT_TRUE(first);
    EXPECT_TRUE(sameAsBuilt(*first, 7, 3));
    EXPECT_EQ(LdsSystem::sharedTables(7, 3), first);

    struct Case {
        uint32_t width, height;
    };
    // Same pixel count, transposed, larger, back to the first size.
    const Case cases[] = {{3, 7}, {21, 1}, {40, 30}, {7, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        const std::shared_ptr<const LdsSystem::Tables> tables =
            LdsSystem::sharedTables(c.width, c.height);
        ASSERT_TRUE(tables);
        EXPECT_TRUE(sameAsBuilt(*tables, c.width, c.height));
    }
    EXPECT_TRUE(sameAsBuilt(*first, 7, 3));
    EXPECT_FALSE(LdsSystem::sharedTables(65536, 65536));
}

TEST(FixedRadicalInverse, DigitsWeighTheTruncatedPowersOfTheBase)
{
    const double m0 = 4294967295.0;
    struct Case {
        uint32_t base, n;
        double expected;
    };
    const Case cases[] = {
        {7, 1, std::floor(m0 / 7) / m0},
        {23, 1, std::floor(m0 / 23) / m0},
        {7, 8, (std::floor(m0 / 7) + std::floor(m0 / 49)) / m0},
        {2, 1, std::floor(m0 / 2) / m0},
        {7, 0, 0.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.base << " " << c.n);
        EXPECT_EQ(fixedRadicalInverse(c.base, c.n), float(c.expected));
    }
    EXPECT_NEAR(fixedRadicalInverse(7, 1), 0.14285714, 1e-7);
    EXPECT_NEAR(fixedRadicalInverse(23, 1), 0.04347826, 1e-7);
    EXPECT_NEAR(fixedRadicalInverse(7, 8), 0.16326531, 1e-7);
}

} // namespace
} // namespace qx::vantu
