#include "renderer/solvers/divaloop.h"

#include "renderer/core/numeric.h"
#include "renderer/solvers/radiusschedule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <thread>
#include <vector>

namespace qx::vantu::diva {
namespace {

TEST(DivaLoop, WavelengthOffsetsOfTheFirstIterations)
{
    const float expected[] = {0.74999988f, 0.24999997f, 0.37499994f, 0.87499988f, 0.62499994f};
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(wavelengthOffset(i + 2), expected[i]) << "iteration " << i + 1;
    for (uint32_t c = 0; c < 100000; c += 7)
        ASSERT_LT(wavelengthOffset(c), 1.0f);
}

TEST(DivaLoop, RowBandsShareTheRowsEvenly)
{
    struct Case {
        uint32_t height, workers;
        std::vector<uint32_t> counts;
    };
    const Case cases[] = {
        {10, 4, {3, 3, 2, 2}}, {10, 1, {10}}, {9, 3, {3, 3, 3}}, {3, 4, {1, 1, 1, 0}},
        {1080, 7, {155, 155, 154, 154, 154, 154, 154}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.height);
        const Vector<RowBand, true> bands = rowBands(c.height, c.workers);
        ASSERT_EQ(bands.count, c.counts.size());
        uint32_t next = 0;
        for (uint32_t j = 0; j < bands.count; ++j) {
            EXPECT_EQ(bands[j].first, next);
            EXPECT_EQ(bands[j].count, c.counts[j]) << "worker " << j;
            next += bands[j].count;
        }
        EXPECT_EQ(next, c.height);
    }
}

// Workers that take chunks at the same time get every pixel of the region exactly once, each
// chunk within one row of the region; a reset hands the region out again.
TEST(DivaLoop, PixelChunksHandOutEveryRegionPixelOnce)
{
    struct Case {
        uint2 origin, size;
        uint32_t chunkWidth, threads;
    };
    const Case cases[] = {
        {{0, 0}, {512, 8}, 64, 4},  // rows of whole chunks
        {{100, 7}, {70, 5}, 64, 3}, // a region off the origin, rows ending in a short chunk
        {{3, 2}, {5, 9}, 64, 8},    // rows narrower than a chunk, more threads than rows
        {{0, 0}, {17, 3}, 1, 5},    // one pixel per chunk
        {{0, 0}, {0, 4}, 64, 2},    // an empty region
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.size.x << " x " << c.size.y << " at " << c.origin.x
                                        << ", " << c.origin.y);
        PixelChunks chunks;
        for (int round = 0; round < 2; ++round) {
            chunks.reset(c.origin, c.size, c.chunkWidth);
            std::vector<std::vector<uint32_t>> taken(c.threads);
            std::vector<std::thread> threads;
            for (uint32_t t = 0; t < c.threads; ++t)
                threads.emplace_back([&chunks, &c, &mine = taken[t]] {
                    uint2 start;
                    uint32_t width = 0;
                    while (chunks.next(start, width)) {
                        // Within one row of the region, never wider than a chunk.
                        if (start.x < c.origin.x || width == 0 || width > c.chunkWidth ||
                            start.x + width > c.origin.x + c.size.x || start.y < c.origin.y ||
                            start.y >= c.origin.y + c.size.y) {
                            mine.push_back(UINT32_MAX);
                            continue;
                        }
                        for (uint32_t x = start.x; x < start.x + width; ++x)
                            mine.push_back((start.y - c.origin.y) * c.size.x + x - c.origin.x);
                    }
                });
            for (std::thread &thread : threads)
                thread.join();
            std::vector<int> hits(uint64_t(c.size.x) * c.size.y, 0);
            for (const std::vector<uint32_t> &mine : taken)
                for (const uint32_t pixel : mine) {
                    ASSERT_LT(pixel, hits.size()) << "a chunk outside the region";
                    ++hits[pixel];
                }
            for (uint64_t i = 0; i < hits.size(); ++i)
                ASSERT_EQ(hits[i], 1) << "pixel " << i << " round " << round;
        }
    }
}

TEST(DivaLoop, RadiiBandsCoverEveryRegionRowOnce)
{
    for (uint32_t n = 1; n <= 9; ++n)
        for (uint32_t h : {1u, 5u, 17u, 64u}) {
            std::vector<int> hits(h, 0);
            for (uint32_t i = 0; i < n; ++i) {
                const RowRange band = radiiBand(100, h, n, i);
                if (band.empty())
                    continue;
                for (uint32_t y = band.first; y <= band.last; ++y) {
                    ASSERT_GE(y, 100u);
                    ASSERT_LT(y, 100 + h) << "n " << n << " i " << i;
                    ++hits[y - 100];
                }
            }
            for (uint32_t y = 0; y < h; ++y)
                EXPECT_EQ(hits[y], 1) << "n " << n << " h " << h << " row " << y;
        }
}

TEST(DivaLoop, EndingPredicate)
{
    struct Case {
        const char *what;
        bool stop;
        uint32_t mode;
        double elapsed;
        uint64_t samples;
        bool ended;
    };
    // 10 pixels, target 4 samples per pixel, 60 seconds.
    const Case cases[] = {
        {"stop", true, 1, 0.0, 0, true},
        {"level not reached", false, 1, 100.0, 39, false},
        {"level reached", false, 1, 0.0, 40, true},
        {"time ignores samples", false, 2, 10.0, 1000, false},
        {"time up", false, 2, 60.5, 0, true},
        {"first: samples", false, 3, 1.0, 40, true},
        {"first: time", false, 3, 61.0, 0, true},
        {"first: neither", false, 3, 59.0, 39, false},
        {"unknown mode", false, 7, 1e9, 1000, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(renderEnded(c.stop, c.mode, c.elapsed, 60.0f, c.samples, 10, 4), c.ended);
    }
}

// The product of (k + 0.9) / (k + 1) over k = first .. last, square-rooted: the radius the
// progressive schedule leaves after those iterations, over the one before them, in closed form
// (Gamma(last + 1.9) Gamma(first + 1) / (Gamma(first + 0.9) Gamma(last + 2))).
double scheduledScale(uint32_t first, uint32_t last)
{
    return std::exp(0.5 * (std::lgamma(double(last) + 1.9) - std::lgamma(double(last) + 2.0) -
                           std::lgamma(double(first) + 0.9) + std::lgamma(double(first) + 1.0)));
}

// The radii shrink after every iteration, however many there were: they stopped after 47,
// and a schedule in single precision stops by itself where its factor rounds to 1 (about 1.7
// million iterations) or where a float radius times it rounds back to itself. The closed form
// is good to a few 1e-8 at these counts (lgamma's rounding).
TEST(RadiusSchedule, ShrinksAfterEveryIterationAsTheClosedFormSays)
{
    RadiusSchedule schedule;
    EXPECT_EQ(schedule.scale(), 1.0);
    const uint32_t checks[] = {1, 2, 47, 48, 49, 1000, 1700000, 5000000, 20000000};
    uint32_t next = 0;
    double before = schedule.scale();
    for (uint32_t n = 1; n <= 20000000; ++n) {
        schedule.shrink(n);
        ASSERT_LT(schedule.scale(), before) << "after iteration " << n;
        before = schedule.scale();
        if (n == checks[next]) {
            EXPECT_NEAR(schedule.scale() / scheduledScale(1, n), 1.0, 2e-7) << "iteration " << n;
            ++next;
        }
    }
    EXPECT_EQ(next, std::size(checks));
    EXPECT_NEAR(before, 0.440, 0.001) << "r ~ n^-0.05: 0.84 after 47 iterations";
    schedule.restart();
    EXPECT_EQ(schedule.scale(), 1.0);
    // From any count on (a resumed render): the first factor is that count's.
    schedule.shrink(4000000000u);
    EXPECT_NEAR(1.0 - schedule.scale(), 0.05 / 4000000001.0, 1e-17);
}

TEST(DivaLoop, GuidingSetUpFollowsTheSwitches)
{
    struct Case {
        const char *what;
        uint32_t emitters, guided;
        bool directional, lightPaths, rr, dl, da;
        uint64_t emitterRecords, pixels, blocks;
        uint32_t flags;
    };
    const Case cases[] = {
        {"everything on", 3, 2, true, true, true, true, true, 2, 20 * 10, 3 * 2, 1 | 2 | 16},
        {"64 emitters get blocks", 64, 0, true, true, false, true, false, 0, 0, 6, 1},
        {"65 emitters get none", 65, 0, true, true, false, true, true, 0, 0, 0, 0},
        {"no directional guiding", 3, 2, false, true, false, false, false, 0, 0, 0, 0},
        {"no emitters", 0, 2, true, true, false, false, true, 0, 0, 6, 2},
        // Only light paths learn a guided emitter's table: a path-tracing mode gets no records,
        // and so its workers no grids, but keeps the rest.
        {"no light paths", 3, 2, true, false, true, true, true, 0, 20 * 10, 3 * 2, 1 | 2 | 16},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        guiding::Manager manager;
        manager.emitters.create(5);
        GuidingSetup setup;
        setup.resolution = {20, 10};
        setup.emitterCount = c.emitters;
        setup.guidedEmitterCount = c.guided;
        setup.directionalGuiding = c.directional;
        setup.lightPaths = c.lightPaths;
        setup.rrGuiding = c.rr;
        setup.dlGuiding = c.dl;
        setup.daGuiding = c.da;
        setUpGuiding(manager, setup);
        EXPECT_EQ(manager.emitters.count, c.emitterRecords);
        EXPECT_EQ(manager.pixelStats.count, c.pixels);
        EXPECT_EQ(manager.blocks.count, c.blocks);
        EXPECT_EQ(manager.flags, c.flags);
        EXPECT_EQ(manager.blocksPerRow, 3u) << "(20 + 8) / 8";
        EXPECT_EQ(manager.numLights, c.emitters);
        for (const guiding::BlockRecord &b : manager.blocks) {
            EXPECT_EQ(b.active[0] & b.active[1], ~0ull);
            EXPECT_EQ(manager.activeMask(b, 0) & manager.activeMask(b, 1), ~0ull);
        }
    }
}

TEST(DivaLoop, SplatsFromManyThreadsAllLand)
{
    VsiBuffers::NewProduction sums;
    const uint32_t width = 4, height = 3;
    ASSERT_TRUE(sums.xyzSums.create(width + 1, height + 1));
    ASSERT_TRUE(sums.subpixelSums.create(2 * width + 1, 2 * height + 1));
    const int perThread = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&sums, t] {
            for (int k = 0; k < perThread; ++k) {
                // All threads hit pixel (2, 1); the sub-pixel depends on the thread.
                const float x = 2.0f + 0.5f * float(t % 2) + 0.25f;
                const float y = 1.0f + 0.5f * float(t / 2) + 0.25f;
                splat(sums, width, x, y, {1.0f, 2.0f, 0.5f});
            }
        });
    for (std::thread &thread : threads)
        thread.join();
    const float3 &pixel = sums.xyzSums.data[1 * (width + 1) + 2];
    EXPECT_EQ(pixel.x, 4.0f * perThread);
    EXPECT_EQ(pixel.y, 8.0f * perThread);
    EXPECT_EQ(pixel.z, 2.0f * perThread);
    for (uint32_t sy : {2u, 3u})
        for (uint32_t sx : {4u, 5u})
            EXPECT_EQ(sums.subpixelSums.data[sy * (2 * width + 1) + sx], 3.5f * perThread);
    // A position outside the buffers is dropped, never written past them.
    splat(sums, width, 100.0f, 100.0f, {1, 1, 1});
}

// A sample of a pixel's own worker lands in the cells a splat at its position reaches: at the
// pixel's corner, on and beside the middle, at the last float of the pixel, and in the last
// pixel of the image.
TEST(DivaLoop, OwnPixelSamplesLandWhereSplatsDo)
{
    const uint32_t width = 5, height = 3;
    struct Case {
        uint32_t x, y;
        float offsetX, offsetY;
    };
    const Case cases[] = {{0, 0, 0.0f, 0.0f},
                          {2, 1, 0.5f, 0.49999997f},
                          {3, 2, 0.50000006f, 0.5f},
                          {1, 2, 0.99999994f, 0.25f},
                          {4, 2, 0.99999994f, 0.99999994f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.x << ", " << c.y << ": " << c.offsetX << ", " << c.offsetY);
        VsiBuffers::NewProduction splatted, added;
        for (VsiBuffers::NewProduction *sums : {&splatted, &added}) {
            ASSERT_TRUE(sums->xyzSums.create(width + 1, height + 1));
            ASSERT_TRUE(sums->subpixelSums.create(2 * width + 1, 2 * height + 1));
        }
        const float2 position{Numeric::pixelPosition(c.x, c.offsetX),
                              Numeric::pixelPosition(c.y, c.offsetY)};
        splat(splatted, width, position.x, position.y, {1.0f, 2.0f, 0.5f});
        addToOwnPixel(added, width, {c.x, c.y}, position, {1.0f, 2.0f, 0.5f});
        for (uint64_t i = 0; i < added.xyzSums.count; ++i) {
            EXPECT_EQ(added.xyzSums.data[i].x, splatted.xyzSums.data[i].x) << i;
            EXPECT_EQ(added.xyzSums.data[i].z, splatted.xyzSums.data[i].z) << i;
        }
        for (uint64_t i = 0; i < added.subpixelSums.count; ++i)
            EXPECT_EQ(added.subpixelSums.data[i], splatted.subpixelSums.data[i]) << i;
    }
}

} // namespace
} // namespace qx::vantu::diva
