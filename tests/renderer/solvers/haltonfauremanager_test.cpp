/*
 * Checks that the quasi-random manager hands out its numbers in an exact, reproducible order.
 * Expected values come from a separately seeded HaltonSampler or from a PCG32 state stepped by
 * hand, so a skipped or extra draw shows up as a mismatch. Each draw reads the dimension map at a
 * running counter until 256 draws are used, then the PCG32 stream takes over.
 */
#include "renderer/solvers/haltonfauremanager.h"

#include <gtest/gtest.h>

#include <vector>

namespace qx::vantu {
namespace {

TEST(HaltonFaureManager, DrawsFollowTheDimensionMapThenThePcgStream)
{
    HaltonFaureManager manager;
    manager.initialize();
    manager.sampleIndex = 37;
    HaltonSampler reference;
    reference.initPermutations(7369937085ull);
    EXPECT_EQ(manager.uniformDouble(), double(reference.sample(2, 37)));
    const double2 pair = manager.uniformDouble2();
    EXPECT_EQ(pair.x, double(reference.sample(3, 37)));
    EXPECT_EQ(pair.y, double(reference.sample(4, 37)));
    // Three draws are used by now, so this takes draws 3 to 253, which map to dimensions 5 to 255,
    // the last the sampler has.
    while (manager.dimension < 254)
        manager.uniformDouble();
    // Draws 254 and 255 map to dimensions 256 and 257, which the sampler does not have.
    EXPECT_EQ(manager.uniformDouble(), 0.0);
    EXPECT_EQ(manager.uniformFloat(), 0.0f);
    EXPECT_EQ(manager.dimension, 256u);
    // From draw 256 on: the fixed PCG32 stream, the dimension no longer moving.
    uint64_t state = 0x94a4fa4e892363ull;
    const uint64_t inc = 0xe40738bbull;
    // Matches only if the mapped draws before it left the stream unstepped.
    EXPECT_EQ(manager.uniformDouble(), unitDoubleFromUint(pcg32Step(state, inc)));
    EXPECT_EQ(manager.uniformFloat(), unitFloatFromUint(pcg32Step(state, inc)));
    EXPECT_EQ(manager.dimension, 256u);
}

TEST(HaltonFaureManager, LongInitialisationFillsTheMapAboveTheGivenDimensions)
{
    const struct {
        std::vector<uint32_t> first;
        // First value after the given entries: one above their largest, wherever it stands (9
        // gives 10), and 3 for an empty list.
        uint32_t next;
    } cases[] = {{{4, 5, 6, 7, 8, 9}, 10}, {{2, 3, 8, 9, 4, 5, 6, 7}, 10}, {{}, 3}};
    HaltonFaureManager manager;
    manager.initialize();
    for (const auto &c : cases) {
        manager.initializeLong(5, 9, 11, c.first);
        ASSERT_EQ(manager.dimensionMap.size(), 256u);
        for (size_t j = 0; j < c.first.size(); ++j)
            EXPECT_EQ(manager.dimensionMap[j], c.first[j]);
        EXPECT_EQ(manager.dimensionMap[c.first.size()], c.next);
        // The fill counts up by one per slot: six given entries end at 10 + 255 - 6 = 259.
        EXPECT_EQ(manager.dimensionMap[255], c.next + 255 - c.first.size());
    }
    // The stream: PCG32 with initial state 5 on stream 9.
    const uint64_t inc = 2 * 9 + 1;
    // PCG32 seeding written out: stepping from zero leaves inc, the initial state 5 is added, and
    // a second step multiplies and adds inc again.
    uint64_t state = (5 + inc) * 0x5851F42D4C957F2Dull + inc;
    EXPECT_EQ(manager.uniformUint(), pcg32Step(state, inc));
    // A map longer than 256 is cut, never written past.
    manager.initializeLong(5, 9, 11, std::vector<uint32_t>(300, 4));
    EXPECT_EQ(manager.dimensionMap.size(), 256u);
}

TEST(HaltonFaureManager, BoundedDrawsStayBelowTheBound)
{
    HaltonFaureManager manager;
    manager.initialize();
    // Initialised alike, so both streams stay in step as long as they consume equally many
    // outputs.
    HaltonFaureManager twin;
    twin.initialize();
    EXPECT_EQ(manager.uniformUint(1), 0u);
    twin.uniformUint();
    EXPECT_EQ(manager.uniformUint(), twin.uniformUint()) << "bound 1 consumes one output";
    for (int i = 0; i < 1000; ++i)
        ASSERT_LT(manager.uniformUint(6), 6u);
    // A zero bound has no valid result below it; 0 is returned.
    EXPECT_EQ(manager.uniformUint(0), 0u);
}

TEST(RudevovaRandomManager, ModesChooseTheSource)
{
    RudevovaRandomManager manager;
    manager.haltonFaure.initialize();
    manager.mode = 0;
    for (int i = 0; i < 10; ++i) {
        const float2 pair = manager.uniformFloat2();
        ASSERT_LT(pair.x, 1.0f);
        manager.uniformDouble();
    }
    EXPECT_EQ(manager.haltonFaure.dimension, 0u) << "mode 0 never touches the Halton draws";
    manager.mode = 1;
    manager.haltonFaure.sampleIndex = 3;
    HaltonFaureManager reference;
    reference.initialize();
    reference.sampleIndex = 3;
    // Equal only because the counter still stands at 0 after the mode 0 draws.
    EXPECT_EQ(manager.uniformDouble(), reference.uniformDouble());
    EXPECT_EQ(manager.uniformFloat(), reference.uniformFloat());
    EXPECT_EQ(manager.haltonFaure.dimension, 2u);
    manager.mode = 7;
    EXPECT_EQ(manager.uniformDouble(), 0.0);
    EXPECT_EQ(manager.uniformFloat(), 0.0f);
}

} // namespace
} // namespace qx::vantu
