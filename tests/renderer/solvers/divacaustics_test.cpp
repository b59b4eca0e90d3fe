#include "renderer/solvers/divacaustics.h"

#include "renderer/solvers/divatracer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace qx::vantu {
namespace {

CausticRecord recordAt(float x, float power)
{
    CausticRecord record{};
    for (float &lane : record.throughput)
        lane = power;
    record.direction[2] = 1.0f;
    record.facingNormal[2] = 1.0f;
    record.position[0] = x;
    return record;
}

// The records of every worker become the photons, worker by worker, and the workers start the
// next iteration with none; an iteration without records leaves no photon of the one before.
TEST(CausticPhotons, CollectMovesTheWorkersRecordsIntoTheGrid)
{
    DivaThread first, second;
    first.paths.causticRecords.add() = recordAt(0.0f, 1.0f);
    first.paths.causticRecords.add() = recordAt(0.5f, 2.0f);
    second.paths.causticRecords.add() = recordAt(0.02f, 3.0f);
    DivaThread *workers[] = {&first, &second};

    CausticPhotons photons;
    ASSERT_TRUE(photons.createRadii(4, 4));
    for (uint32_t i = 0; i < photons.radii.count; ++i)
        photons.radii.data[i] = 0.1f;
    photons.updateMaxRadius();
    ASSERT_TRUE(photons.collect(workers, 2, 7));
    EXPECT_TRUE(photons.active());
    EXPECT_EQ(photons.paths, 7u);
    ASSERT_EQ(photons.payloads.count, 3u);
    EXPECT_EQ(photons.payloads[1].throughput[0], 2.0f);
    EXPECT_EQ(photons.payloads[2].throughput[0], 3.0f);
    EXPECT_EQ(photons.positions[1].x, 0.5f);
    EXPECT_EQ(first.paths.causticRecords.count, 0u);
    EXPECT_EQ(second.paths.causticRecords.count, 0u);

    Vector<unsigned int, false> found;
    photons.grid.findNearestsInDisc(found, {0.0, 0.0, 0.0}, {0, 0, 1}, 0.1f);
    EXPECT_EQ(found.count, 2u) << "the photons at 0 and 0.02, not the one at 0.5";

    ASSERT_TRUE(photons.collect(workers, 2, 5));
    EXPECT_EQ(photons.payloads.count, 0u);
    EXPECT_EQ(photons.paths, 5u);
    photons.grid.findNearestsInDisc(found, {0.0, 0.0, 0.0}, {0, 0, 1}, 0.1f);
    EXPECT_EQ(found.count, 0u);
}

TEST(CausticPhotons, RadiiShrinkAfterEveryIterationAndAreReadClamped)
{
    CausticPhotons photons;
    ASSERT_TRUE(photons.createRadii(3, 2));
    photons.radii.data[0] = 0.0f;
    photons.radii.data[5] = 0.2f;
    photons.updateMaxRadius();
    EXPECT_FLOAT_EQ(photons.maxRadius, 0.2f);
    struct Case {
        int64_t x, y;
        float radius;
    };
    // Outside the region the nearest pixel answers; an empty pixel gives the smallest radius.
    const Case cases[] = {{0, 0, 1e-7f}, {2, 1, 0.2f}, {9, 9, 0.2f}, {-3, -1, 1e-7f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
        EXPECT_FLOAT_EQ(photons.radiusAt(c.x, c.y), c.radius);
    }
    // The radii of hidden lights' photons, which are the only strategy of their paths, and of
    // every other caustic photon keep shrinking: they stopped after 47 iterations, and the
    // photons' bias stayed what it was then. Past about 1.7 million a float schedule stops
    // by itself.
    double expected = 0.2;
    float before = photons.radiusAt(2, 1);
    for (uint32_t n = 1; n <= 2000000; ++n) {
        photons.shrinkRadii(n);
        expected *= std::sqrt((double(n) + 0.9) / (double(n) + 1.0));
        if (n == 60 || n == 1000 || n == 2000000) {
            SCOPED_TRACE(n);
            const float radius = photons.radiusAt(2, 1);
            EXPECT_NEAR(radius / expected, 1.0, 1e-6);
            EXPECT_NEAR(photons.maxRadius / expected, 1.0, 1e-6);
            EXPECT_LT(radius, before);
            before = radius;
        }
    }
    EXPECT_LT(expected, 0.2 * 0.5) << "r ~ n^-0.05";
    EXPECT_FLOAT_EQ(photons.radiusAt(0, 0), 1e-7f);
    // A new radius image starts the schedule again.
    ASSERT_TRUE(photons.createRadii(3, 2));
    photons.radii.data[5] = 0.2f;
    EXPECT_FLOAT_EQ(photons.radiusAt(2, 1), 0.2f);
}

} // namespace
} // namespace qx::vantu
