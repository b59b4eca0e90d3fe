#include "renderer/solvers/guiding.h"

#include "support/scratchdir.h"

#include <OpenImageIO/imagebuf.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace qx::vantu::guiding {
namespace {

// A manager with `emitterCount` guided emitters and the grids of `workers` workers.
struct GuidedSetup {
    explicit GuidedSetup(uint32_t workers = 1, uint32_t emitterCount = 1)
    {
        manager.emitters.create(emitterCount);
        grids.resize(workers);
        manager.threadData.create(workers);
        for (uint32_t w = 0; w < workers; ++w) {
            grids[w].create(emitterCount);
            for (uint32_t e = 0; e < emitterCount; ++e)
                grids[w][e].create(CellCount);
            manager.threadData[w] = &grids[w];
        }
    }
    // Adds paths with the given sum to cell (x, y) of the worker's grid of the emitter.
    void add(uint32_t worker, uint32_t x, uint32_t y, float count, float sum, uint32_t e = 0)
    {
        GridCell &cell = grids[worker][e][x + CellsPerSide * y];
        cell.bits += (uint64_t(count) << GridCell::SumBits) + uint64_t(double(sum) * 65536.0);
    }
    // Probability of cell (x, y) under the emitter's cdf.
    double cellProbability(uint32_t x, uint32_t y, uint32_t e = 0) const
    {
        const Vector<float> &cdf = manager.emitters[e].cdf.cdf;
        const uint32_t i = x + CellsPerSide * y;
        return double(cdf[i]) - (i ? double(cdf[i - 1]) : 0.0);
    }

    Manager manager;
    std::vector<WorkerGrids> grids;
};

TEST(Guiding, EmitterStaysDisabledUntilEveryCoarseNodeHasSixteenPaths)
{
    struct Case {
        const char *what;
        float pathsPerCell; // spread over every cell of the stated stride
        uint32_t stride;    // 1: every cell; 256: one cell per level-1 node
        bool quadrantOnly;
        bool enabled;
    };
    const Case cases[] = {
        {"15 paths in all", 15.0f, 512, false, false},
        {"all paths in one quadrant", 64.0f, 16, true, false},
        {"16 per level-2 node", 16.0f, 128, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        GuidedSetup setup;
        const uint32_t end = c.quadrantOnly ? CellsPerSide / 2 : CellsPerSide;
        for (uint32_t y = 0; y < end; y += c.stride)
            for (uint32_t x = 0; x < end; x += c.stride)
                setup.add(0, x, y, c.pathsPerCell, 0.0f);
        Rng rng;
        setup.manager.merge(rng, 1);
        EXPECT_EQ(setup.manager.emitters[0].enabled, c.enabled);
    }
}

TEST(Guiding, ShallowTreesBlendTheMeansWithUniformWeights)
{
    // 16 paths in every level-2 node (cell (128 i, 128 j)), none deeper: depth 2.
    GuidedSetup setup(2);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x) {
            // Worker 0 and 1 each bring half of the node's paths.
            const float mean = x == 0 && y == 0 ? 4.5f : 0.0f;
            setup.add(0, 128 * x, 128 * y, 8.0f, 8.0f * mean);
            setup.add(1, 128 * x + 1, 128 * y + 1, 8.0f, 8.0f * mean);
        }
    std::vector<Cell> summed(CellCount);
    for (uint32_t i = 0; i < CellCount; ++i) {
        const GridCell &a = setup.grids[0][0][i], &b = setup.grids[1][0][i];
        summed[i].count = float(a.paths() + b.paths());
        summed[i].sum = float(double(a.sum() + b.sum()) / 65536.0);
    }
    EXPECT_EQ(guidingDepth(summed.data()), 2);
    Rng rng;
    setup.manager.merge(rng, 1);
    ASSERT_TRUE(setup.manager.emitters[0].enabled);
    // Weights: 2/9 * 4.5 + 7/9 = 1.777... in node (0, 0), 7/9 elsewhere (above 1/9), each
    // spread over 128 x 128 cells.
    const double high = 2.0 / 9.0 * 4.5 + 7.0 / 9.0, low = 7.0 / 9.0;
    const double total = (high + 15.0 * low) * 128.0 * 128.0;
    EXPECT_NEAR(setup.cellProbability(5, 7), high / total, 1e-3 * high / total);
    // (Cells early in the table: their cumulative values are small and exact in floats.)
    EXPECT_NEAR(setup.cellProbability(300, 0), low / total, 1e-3 * low / total);
}

TEST(Guiding, FullDepthUsesThePlainMeansFlooredAtOneHundredth)
{
    GuidedSetup setup;
    for (uint32_t y = 0; y < CellsPerSide; ++y)
        for (uint32_t x = 0; x < CellsPerSide; ++x)
            setup.add(0, x, y, 16.0f, x == 3 && y == 2 ? 16.0f * 2.0f : 0.0f);
    Rng rng;
    setup.manager.merge(rng, 1);
    ASSERT_TRUE(setup.manager.emitters[0].enabled);
    const double total = 2.0 + 0.01 * (CellCount - 1);
    EXPECT_NEAR(setup.cellProbability(3, 2), 2.0 / total, 1e-3 * 2.0 / total);
    EXPECT_NEAR(setup.cellProbability(4, 2), 0.01 / total, 2e-3 * 0.01 / total);
}

TEST(Guiding, MergedTableIsThatOfTheGridsSummedInWorkerOrder)
{
    // Float sums depend on their order: eight workers' grids must give the table of one grid
    // holding their sums taken worker after worker, whichever threads do the summing.
    GuidedSetup workers(8), summed(1);
    Rng values{7, 11};
    for (uint32_t i = 0; i < CellCount; ++i) {
        GridCell &total = summed.grids[0][0][i];
        for (uint32_t w = 0; w < 8; ++w) {
            GridCell &cell = workers.grids[w][0][i];
            // 16 to 23 paths with a sum below 3.
            cell.bits = uint64_t(16 + values.uniformUint() % 8) << GridCell::SumBits |
                        values.uniformUint() % (3u << 16);
            total.bits += cell.bits;
        }
    }
    Rng rng;
    workers.manager.merge(rng, 1);
    summed.manager.merge(rng, 1);
    const CdfValuesFloat &a = workers.manager.emitters[0].cdf;
    const CdfValuesFloat &b = summed.manager.emitters[0].cdf;
    ASSERT_TRUE(workers.manager.emitters[0].enabled);
    ASSERT_EQ(a.cdf.count, b.cdf.count);
    EXPECT_EQ(std::memcmp(a.cdf.data, b.cdf.data, a.cdf.count * sizeof(float)), 0);
    EXPECT_EQ(a.invTotal, b.invTotal);
}

TEST(Guiding, MergedTableDoesNotDependOnHowThePathsWereSharedOut)
{
    // The workers take pixels as they come free: the same light paths, each adding its
    // contribution to its cell, shared out among 1, 3 or 7 workers in any order, must give the
    // same table bit for bit (float sums of the workers' grids did not).
    struct Path {
        uint32_t cell;
        float contribution;
    };
    std::vector<Path> paths;
    Rng values{3, 5};
    for (uint32_t i = 0; i < 40 * CellCount; ++i) {
        // Every cell gets paths, a few cells many more of them with large contributions.
        const uint32_t cell = i < 16 * CellCount ? i % CellCount : values.uniformUint() % 4096;
        paths.push_back({cell, unitFloatFromUint(values.uniformUint()) *
                                   (cell < 4096 ? 1.0f : 0.01f)});
    }
    struct Case {
        uint32_t workers;
        bool reversed;
    };
    const Case cases[] = {{1, false}, {3, true}, {7, false}};
    std::vector<float> first;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.workers);
        GuidedSetup setup(c.workers);
        for (uint64_t k = 0; k < paths.size(); ++k) {
            const Path &p = paths[c.reversed ? paths.size() - 1 - k : k];
            GridCell &cell = setup.grids[(k * 2654435761u) % c.workers][0][p.cell];
            cell.addPath(p.contribution);
        }
        Rng rng;
        setup.manager.merge(rng, 1);
        const CdfValuesFloat &cdf = setup.manager.emitters[0].cdf;
        ASSERT_TRUE(setup.manager.emitters[0].enabled);
        const std::vector<float> table(cdf.cdf.data, cdf.cdf.data + cdf.cdf.count);
        if (first.empty())
            first = table;
        else
            EXPECT_TRUE(table == first);
    }
}

TEST(Guiding, GridCellsCountPathsAndContributionsApart)
{
    struct Case {
        const char *what;
        uint64_t startPaths;
        float contribution;
        uint64_t paths;
        uint64_t sum;
    };
    const Case cases[] = {
        {"a full contribution", 0, 1.0f, 1, 65536},
        {"half, to the nearest step", 0, 0.5f + 1e-7f, 1, 32768},
        {"above 1 counts as 1", 0, 7.0f, 1, 65536},
        {"below 0 counts as 0", 0, -2.0f, 1, 0},
        {"a NaN counts as 0", 0, std::nanf(""), 1, 0},
        {"the last path a cell takes", GridCell::MaxPaths - 1, 1.0f, GridCell::MaxPaths, 65536},
        {"a full cell takes no more", GridCell::MaxPaths, 1.0f, GridCell::MaxPaths, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        GridCell cell;
        cell.bits = c.startPaths << GridCell::SumBits;
        cell.addPath(c.contribution);
        EXPECT_EQ(cell.paths(), c.paths);
        EXPECT_EQ(cell.sum(), c.sum);
    }
    // The largest sum a cell can hold stays below the path count's bits.
    GridCell full;
    full.bits = (GridCell::MaxPaths - 1) << GridCell::SumBits | (GridCell::MaxPaths - 1) * 65536;
    full.addPath(1.0f);
    EXPECT_EQ(full.paths(), GridCell::MaxPaths);
    EXPECT_EQ(full.sum(), GridCell::MaxPaths * 65536);
}

TEST(Guiding, MergesGiveTheTablesOfAFullRebuildWhicheverEmittersLightPathsChanged)
{
    // Two emitters over two workers, every cell with 16 paths (full depth) and a hot cell each.
    // Then runs that start light paths from emitter 0 alone, from neither, and from both: after
    // every merge each table must be the one a fresh manager builds from the same totals.
    constexpr uint32_t workers = 2, emitterCount = 2;
    GuidedSetup setup(workers, emitterCount);
    // The same paths go into totals, from which each fresh manager copies its grids.
    GuidedSetup totals(workers, emitterCount);
    const auto addToBoth = [&](uint32_t worker, uint32_t x, uint32_t y, float count, float sum,
                               uint32_t e) {
        setup.add(worker, x, y, count, sum, e);
        totals.add(worker, x, y, count, sum, e);
    };
    for (uint32_t e = 0; e < emitterCount; ++e)
        for (uint32_t y = 0; y < CellsPerSide; ++y)
            for (uint32_t x = 0; x < CellsPerSide; ++x)
                addToBoth((x + y) % workers, x, y, 16.0f, x == 3 + e && y == 2 ? 32.0f : 0.0f, e);
    struct Run {
        const char *what;
        bool started[emitterCount];
    };
    const Run runs[] = {{"the first merge", {false, false}},
                        {"light paths of emitter 0", {true, false}},
                        {"no light paths", {false, false}},
                        {"light paths of both", {true, true}}};
    Rng rng;
    uint32_t run = 0;
    for (const Run &r : runs) {
        SCOPED_TRACE(r.what);
        // Each run that starts paths from an emitter makes a cell of it hotter.
        for (uint32_t e = 0; e < emitterCount; ++e)
            if (r.started[e]) {
                addToBoth(run % workers, 100 + run, 50, 4.0f, 40.0f, e);
                setup.manager.noteLightPath(e);
            }
        const bool built = setup.manager.emitters[0].enabled;
        const double before = built ? setup.cellProbability(100 + run, 50, 0) : 0.0;
        setup.manager.merge(rng, run + 1);
        GuidedSetup fresh(workers, emitterCount);
        for (uint32_t w = 0; w < workers; ++w)
            for (uint32_t e = 0; e < emitterCount; ++e)
                std::memcpy(fresh.grids[w][e].data, totals.grids[w][e].data,
                            CellCount * sizeof(GridCell));
        fresh.manager.merge(rng, run + 1);
        for (uint32_t e = 0; e < emitterCount; ++e) {
            SCOPED_TRACE(e);
            const CdfValuesFloat &a = setup.manager.emitters[e].cdf;
            const CdfValuesFloat &b = fresh.manager.emitters[e].cdf;
            ASSERT_TRUE(setup.manager.emitters[e].enabled);
            ASSERT_EQ(a.cdf.count, b.cdf.count);
            EXPECT_EQ(std::memcmp(a.cdf.data, b.cdf.data, a.cdf.count * sizeof(float)), 0);
            EXPECT_EQ(a.invTotal, b.invTotal);
        }
        // A run's new light paths moved the table (the comparison above is not between two
        // stale tables).
        if (r.started[0] && built) {
            EXPECT_GT(setup.cellProbability(100 + run, 50, 0), before);
        }
        ++run;
    }
}

TEST(Guiding, GuidedCellSearchFindsTheFirstEntryAboveTheDraw)
{
    GuidedSetup setup;
    StandardRandomManager random;
    PdfValuesDouble weights;
    weights.create(CellCount);
    for (uint32_t i = 0; i < CellCount; ++i)
        weights[i] = i % 1000 < 3 ? 0.0 : random.uniformDouble();
    CdfValuesFloat cdf;
    cdf.createFromPdf(weights);
    for (int k = 0; k < 2000; ++k) {
        const float t = float(random.uniformDouble()) * cdf.belowTotal;
        uint32_t expected = 0;
        while (cdf.cdf[expected] <= t)
            ++expected;
        ASSERT_EQ(searchGuidedCell(cdf, t), expected) << t;
    }
    EXPECT_EQ(searchGuidedCell(cdf, 0.0f), 3u) << "leading empty cells are never chosen";
    EXPECT_EQ(searchGuidedCell(cdf, cdf.belowTotal), CellCount - 1);
}

// Shirley and Chiu's concentric mapping of [-1, 1]^2 onto the unit disk.
double2 concentric(double x, double y)
{
    constexpr double quarterPi = 0.78539816339744831;
    if (x == 0.0 && y == 0.0)
        return {};
    double r, phi;
    if (std::abs(x) > std::abs(y)) {
        r = x;
        phi = quarterPi * (y / x);
    } else {
        r = y;
        phi = 2.0 * quarterPi - quarterPi * (x / y);
    }
    return {r * std::cos(phi), r * std::sin(phi)};
}

TEST(Guiding, InverseConcentricMappingUndoesTheMapping)
{
    StandardRandomManager random;
    for (int k = 0; k < 10000; ++k) {
        const double x = 2.0 * random.uniformDouble() - 1.0, y = 2.0 * random.uniformDouble() - 1.0;
        const double2 disk = concentric(x, y);
        const double2 square = inverseConcentricMapping(disk.x, disk.y);
        ASSERT_NEAR(square.x, x, 1e-9) << x << ' ' << y;
        ASSERT_NEAR(square.y, y, 1e-9) << x << ' ' << y;
    }
}

TEST(Guiding, GuidedEmissionFactorReadsTheCellTheSegmentCrosses)
{
    PdfValuesDouble weights;
    weights.create(CellCount);
    for (uint32_t i = 0; i < CellCount; ++i)
        weights[i] = 1.0;
    // Disk centre: square (0, 0), cell row 256, column 256.
    weights[256 * CellsPerSide + 256] = 5.0;
    CdfValuesFloat cdf;
    cdf.createFromPdf(weights);
    const double total = double(CellCount) + 4.0;
    // Emitter above the centre; the segment to v passes through the centre region.
    const double3 centre{0, 0, 0}, y{0, 0, 10}, t1{1, 0, 0}, t2{0, 1, 0};
    EXPECT_NEAR(guidedEmissionFactor(cdf, centre, 4.0, y, {0.001, 0.001, -10}, t1, t2),
                5.0 / total * CellCount, 1e-3);
    EXPECT_NEAR(guidedEmissionFactor(cdf, centre, 4.0, y, {2, 1, -10}, t1, t2),
                1.0 / total * CellCount, 1e-3);
    // Crossing the plane outside the bounding disk's square: no cell.
    EXPECT_EQ(guidedEmissionFactor(cdf, centre, 4.0, y, {100, 0, -10}, t1, t2), 0.0);
}

// The draw the roulette uses for a generator in this state.
float rouletteDraw(Rng rng)
{
    return unitFloatFromUint(rng.uniformUint());
}

// A generator whose roulette draw lies in [low, high).
Rng generatorDrawing(float low, float high)
{
    for (uint64_t seed = 1;; ++seed) {
        Rng rng{seed * 0x9E3779B97F4A7C15ull, 0xb47c73972972b7b7ull};
        const float r = rouletteDraw(rng);
        if (r >= low && r < high)
            return rng;
    }
}

TEST(Guiding, RouletteKeepsLightsThatMayStillContribute)
{
    // 3 x 3 blocks: block 4 is the only inner one.
    struct Case {
        const char *what;
        uint32_t blockIndex;
        uint32_t tries;
        bool seenHere;
        bool seenByNeighbour;
        float drawLow, drawHigh;
        bool active;
    };
    const Case cases[] = {
        {"fewer than 512 tries", 4, 511, false, false, 0.99f, 1.0f, true},
        {"32768 fruitless tries, draw above 1/16", 4, 32768, false, false, 0.07f, 0.18f, false},
        {"32768 fruitless tries, draw below 1/16", 4, 32768, false, false, 0.0f, 0.06f, true},
        {"neighbour saw it: 3/16", 4, 32768, false, true, 0.07f, 0.18f, true},
        {"neighbour saw it, draw above 3/16", 4, 32768, false, true, 0.19f, 0.5f, false},
        {"border block: every neighbour counts as seen", 1, 32768, false, false, 0.07f, 0.18f,
         true},
        {"seen here", 4, 65535, true, false, 0.99f, 1.0f, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Manager manager;
        ASSERT_TRUE(manager.createBlocks(9));
        manager.blocksPerRow = 3;
        manager.numLights = 2;
        BlockRecord &block = manager.blocks[c.blockIndex];
        block.tries[1][1] = c.tries;
        if (c.seenHere)
            block.seen[1] = 2;
        if (c.seenByNeighbour)
            manager.blocks[c.blockIndex - 1].seen[1] = 2;
        Rng rng = generatorDrawing(c.drawLow, c.drawHigh);
        manager.updateRouletteData(rng, 5);
        EXPECT_EQ((block.active[1] >> 1) & 1, c.active ? 1u : 0u);
        EXPECT_EQ(block.active[0] & 3, 3u) << "no tries: both lights active";
        EXPECT_EQ(block.active[1] >> 2, 0u) << "lights beyond numLights are cleared";
        // The workers read the masks through the manager.
        for (const BlockRecord &b : manager.blocks)
            for (uint32_t family = 0; family < 2; ++family)
                EXPECT_EQ(manager.activeMask(b, family), b.active[family]);
    }
}

TEST(Guiding, PixelLevelsFollowTheTileSizeOfTheIteration)
{
    struct Case {
        unsigned iteration;
        bool changes;
        uint32_t tile;
    };
    const Case cases[] = {{40, false, 0}, {48, true, 8}, {128, true, 4}, {512, true, 2},
                          {1024, true, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.iteration);
        Manager manager;
        manager.resolution = {16, 16};
        manager.flags = Flag::PixelStats;
        manager.pixelStats.create(256);
        // One pixel with mean 64 at (9, 9); every other pixel counted with mean 0.
        for (PixelRecord &p : manager.pixelStats)
            p.count = 1;
        manager.pixelStats[9 * 16 + 9] = {192.0f, 3, 0};
        Rng rng;
        manager.updateRouletteData(rng, c.iteration);
        const uint8_t level = manager.pixelStats[9 * 16 + 9].level;
        if (!c.changes) {
            EXPECT_EQ(level, 0);
            continue;
        }
        // The tile average spreads the pixel's mean over its tile; the 3 x 3 median of mostly
        // empty tiles then leaves the tile's own level.
        const uint32_t expected = uint32_t(16.0f * (64.0f / float(c.tile * c.tile)));
        EXPECT_EQ(level, std::min(expected, 255u));
        EXPECT_EQ(manager.pixelStats[9 * 16 + 8].level, c.tile > 1 ? level : 0)
            << "the pixel's tile neighbour shares its level";
    }
}

// The names of the files in folder.
std::vector<std::string> filesIn(const std::string &folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    return names;
}

// With the developer images on, every level update of the per-pixel statistics counts and
// shows the levels it starts from, at most every half second, in the output folder; off, it
// writes nothing.
TEST(Guiding, DeveloperImageShowsThePixelLevelsAtMostEveryHalfSecond)
{
    test::ScratchDir scratch;
    ASSERT_TRUE(scratch.ok());
    test::UserDirGuard userDir(scratch.dir());
    const std::string folder = scratch.path("output/guiding/roulette");
    // Smaller than a tile: the update leaves the levels as they are.
    const uint8_t levels[] = {0, 1, 40, 100, 159, 160, 255, 7};
    auto makeManager = [&](bool developerImages) {
        Manager manager;
        manager.resolution = {4, 2};
        manager.flags = Flag::PixelStats;
        manager.pixelStats.create(8);
        for (uint32_t i = 0; i < 8; ++i)
            manager.pixelStats[i].level = levels[i];
        manager.developerImages = developerImages;
        return manager;
    };
    Rng rng;

    Manager off = makeManager(false);
    off.merge(rng, 16);
    EXPECT_FALSE(std::filesystem::exists(scratch.path("output/guiding")));

    Manager on = makeManager(true);
    on.merge(rng, 16);
    // The counter is the process's: take its value from the first name.
    std::vector<std::string> names = filesIn(folder);
    ASSERT_EQ(names.size(), 1u);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(names[0], match, std::regex("output_it16_n([0-9]+)\\.png")))
        << names[0];
    const unsigned long long first = std::stoull(match[1]);

    OIIO::ImageBuf image(folder + "/" + names[0]);
    ASSERT_TRUE(image.read(0, 0, true, OIIO::TypeDesc::UINT8));
    ASSERT_EQ(image.spec().width, 4);
    ASSERT_EQ(image.spec().height, 2);
    ASSERT_EQ(image.spec().nchannels, 4);
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(int(levels[i]));
        const double linear = std::min(levels[i] * 0.00625, 1.0);
        const double encoded =
            linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
        float pixel[4];
        image.getpixel(i % 4, i / 4, pixel, 4);
        for (int channel = 0; channel < 3; ++channel)
            EXPECT_NEAR(pixel[channel] * 255.0, encoded * 255.0, 0.51);
        EXPECT_EQ(pixel[3], 1.0f);
    }

    // Right after an image: counted, not written. Iteration 40 updates no levels and does not
    // count.
    on.merge(rng, 32);
    on.merge(rng, 40);
    EXPECT_EQ(filesIn(folder).size(), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    on.merge(rng, 48);
    EXPECT_TRUE(
        std::filesystem::exists(folder + "/output_it48_n" + std::to_string(first + 2) + ".png"));
    EXPECT_EQ(filesIn(folder).size(), 2u);
}

TEST(Guiding, BlockCountersFromManyThreadsLoseNothing)
{
    BlockRecord block;
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < 4; ++t)
        threads.emplace_back([&block, t] {
            for (int k = 0; k < 20000; ++k) {
                block.countTry(0, 5);
                block.countTry(1, t);
                block.markSeen(t % 2, 10 + t);
            }
        });
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(block.tries[0][5], TriesLimit) << "80000 tries saturate";
    for (uint32_t t = 0; t < 4; ++t)
        EXPECT_EQ(block.tries[1][t], 20000u);
    EXPECT_EQ(block.seen[0], (1ull << 10) | (1ull << 12));
    EXPECT_EQ(block.seen[1], (1ull << 11) | (1ull << 13));
}

TEST(Guiding, WorkerTriesFoldIntoTheBlocksAsSharedCountersWould)
{
    // Per case: the block's total before the run, and the tries of two workers in the run.
    struct Case {
        const char *what;
        uint32_t before;
        uint32_t first, second;
        uint32_t after;
    };
    const Case cases[] = {
        {"plain sums", 7, 100, 23, 130},
        {"one worker saturates its own count", 0, 70000, 0, TriesLimit},
        {"the sum saturates", 60000, 3000, 3000, TriesLimit},
        {"already saturated", TriesLimit, 1, 0, TriesLimit},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Manager manager;
        manager.blocks.create(6);
        manager.blocksPerRow = 3;
        manager.numLights = 3;
        WorkerTries first, second;
        ASSERT_TRUE(first.create(6, 3, 1 << 20));
        ASSERT_TRUE(second.create(6, 3, 1 << 20));
        manager.threadTries.create(3);
        manager.threadTries[0] = &first;
        manager.threadTries[1] = nullptr;
        manager.threadTries[2] = &second;
        BlockRecord shared;
        manager.blocks[4].tries[1][2] = c.before;
        shared.tries[1][2] = c.before;
        for (uint32_t k = 0; k < c.first; ++k) {
            EXPECT_TRUE(first.count(4, 1, 2));
            shared.countTry(1, 2);
        }
        for (uint32_t k = 0; k < c.second; ++k) {
            EXPECT_TRUE(second.count(4, 1, 2));
            shared.countTry(1, 2);
        }
        first.count(5, 0, 0);
        manager.foldWorkerTries();
        EXPECT_EQ(manager.blocks[4].tries[1][2], c.after);
        EXPECT_EQ(manager.blocks[4].tries[1][2], shared.tries[1][2]);
        EXPECT_EQ(manager.blocks[5].tries[0][0], 1u);
        EXPECT_EQ(manager.blocks[4].tries[0][2], 0u) << "families stay apart";
        // A second fold adds nothing: the workers' counts were cleared.
        manager.foldWorkerTries();
        EXPECT_EQ(manager.blocks[4].tries[1][2], c.after);
        EXPECT_EQ(manager.blocks[5].tries[0][0], 1u);
    }
}

TEST(Guiding, WorkerTriesRefuseWhatTheyDoNotCover)
{
    WorkerTries tries;
    EXPECT_FALSE(tries.create(1000, 64, 1000 * 2 * 64 * 2 - 1)) << "over the budget";
    EXPECT_TRUE(tries.empty());
    EXPECT_FALSE(tries.count(0, 0, 0)) << "an empty worker counts nothing";
    EXPECT_FALSE(tries.create(10, 0, 1 << 20));
    EXPECT_FALSE(tries.create(10, MaxBlockLights + 1, 1 << 20));
    ASSERT_TRUE(tries.create(1000, 64, 1000 * 2 * 64 * 2));
    EXPECT_FALSE(tries.count(1000, 0, 0)) << "a block past the end";
    EXPECT_FALSE(tries.count(0, 0, 64)) << "a light past the end";
    EXPECT_TRUE(tries.count(999, 1, 63));
    EXPECT_EQ(tries.at(999, 1, 63), 1u);
}

} // namespace
} // namespace qx::vantu::guiding
