#include "renderer/solvers/interactivesampler.h"

#include <gtest/gtest.h>

#include <cmath>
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
    // v = entry + 1: 65535 wraps to 0; 65534 gives 65535, whose value 1 is returned as 0.
    const Case cases[] = {
        {0, 32768.0 / 65535.0}, {1, 16384.0 / 65535.0}, {65535, 0.0}, {65534, 0.0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entry);
        tables.sequences1d[2][5] = c.entry;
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
        // Word 0 and the identity sequence at index v - 1 give v.
        sampler.sampleIndex = uint16_t(c.v - 1);
        sampler.dimension2d = 0;
        const double2 pair = sampler.nextImportanceSample2d(0);
        EXPECT_DOUBLE_EQ(pair.x, c.x);
        EXPECT_DOUBLE_EQ(pair.y, c.y);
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
