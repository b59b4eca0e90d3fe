/*
 * Turns the statistics that workers gather while tracing into the tables that steer later
 * sampling: a directional distribution per emitter, masks of active lights per image block, and a
 * level per pixel. Manager::merge drives it, folding the workers' light tries first, then
 * rebuilding stale emitters through a quadtree over their summed grids, and last drawing the light
 * masks and, at intervals, the pixel levels. It reads and clears worker data without locks, so the
 * workers must be idle meanwhile. searchGuidedCell and guidedEmissionFactor are the reading side:
 * one picks a cell from a cumulative table, the other finds how strongly the table favours a given
 * direction.
 */
#include "renderer/solvers/guiding.h"

#include "renderer/core/vector2d.h"
#include "renderer/image/colorconfig.h"
#include "renderer/image/imageoutput.h"

#include "foundation/fs.h"
#include "foundation/parallel.h"
#include "foundation/path.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace qx::vantu::guiding {

namespace {

constexpr uint32_t Levels = 10; // 1 x 1 up to 512 x 512
// A level of the quadtree is used only when each of its nodes has at least this many paths, so one
// sparse node rules out the whole level.
constexpr float MinPathsPerNode = 16.0f;

uint32_t levelStart(uint32_t level)
{
    // The sum 1 + 4 + 16 + ... of the node counts of the coarser levels: level 3 starts at (64 -
    // 1) / 3 = 21. Called with Levels it gives the size of the whole tree.
    return ((1u << (2 * level)) - 1) / 3;
}

// The inner levels of a quadtree whose finest level (the summed grid) is filled in; every node
// is written.
void reduceQuadtree(std::vector<Cell> &tree)
{
    // Runs from the second finest level down to the root, because each level sums the nodes of the
    // level just below it. The decrement in the condition makes the first pass level 8, which
    // reads level 9.
    for (uint32_t level = Levels - 1; level-- > 0;) {
        const uint32_t side = 1u << level;
        const Cell *children = tree.data() + levelStart(level + 1);
        Cell *nodes = tree.data() + levelStart(level);
        for (uint32_t y = 0; y < side; ++y)
            for (uint32_t x = 0; x < side; ++x) {
                const uint32_t childSide = 2 * side;
                const Cell &a = children[2 * x + childSide * 2 * y];
                const Cell &b = children[2 * x + 1 + childSide * 2 * y];
                const Cell &c = children[2 * x + childSide * (2 * y + 1)];
                const Cell &d = children[2 * x + 1 + childSide * (2 * y + 1)];
                nodes[x + side * y] = {a.sum + b.sum + c.sum + d.sum,
                                       a.count + b.count + c.count + d.count};
            }
    }
}

// The quadtree over a summed grid, level after level, row-major inside a level.
void buildQuadtree(const Cell *grid, std::vector<Cell> &tree)
{
    tree.resize(levelStart(Levels));
    std::copy(grid, grid + CellCount, tree.begin() + levelStart(Levels - 1));
    reduceQuadtree(tree);
}

// Finds the finest level whose nodes are all well enough filled. The search can stop at the first
// level that fails: a node short of paths has children that are short too. Levels 0 and 1 count as
// no usable depth and give -1, so guiding needs at least 16 nodes of 16 paths, 256 in all.
int depthOf(const std::vector<Cell> &tree)
{
    int depth = -1;
    for (uint32_t level = 0; level < Levels; ++level) {
        const Cell *nodes = tree.data() + levelStart(level);
        const uint32_t n = 1u << (2 * level);
        const bool full =
            std::all_of(nodes, nodes + n, [](const Cell &c) { return c.count >= MinPathsPerNode; });
        if (!full)
            break;
        depth = int(level);
    }
    return depth >= 2 ? depth : -1;
}

float uniformFloat(Rng &rng)
{
    return unitFloatFromUint(rng.uniformUint());
}

// The tile averages of whole t x t tiles; true in filled when the tile had counted pixels.
void tileAverages(const Manager &manager, uint32_t t, std::vector<float> &averages,
                  std::vector<char> &filled)
{
    const uint32_t width = manager.resolution.x, height = manager.resolution.y;
    // The division drops a partial tile at the right and bottom edges: at width 100 and t = 8
    // there are 12 tiles, and the last 4 columns belong to none and keep their levels.
    const uint32_t tilesX = width / t, tilesY = height / t;
    averages.assign(size_t(tilesX) * tilesY, 0.0f);
    filled.assign(averages.size(), 0);
    for (uint32_t ty = 0; ty < tilesY; ++ty)
        for (uint32_t tx = 0; tx < tilesX; ++tx) {
            float sum = 0.0f;
            uint32_t n = 0;
            for (uint32_t y = ty * t; y < (ty + 1) * t; ++y)
                for (uint32_t x = tx * t; x < (tx + 1) * t; ++x) {
                    const PixelRecord &p = manager.pixelStats[uint64_t(y) * width + x];
                    if (p.count == 0)
                        continue;
                    // Each counted pixel enters with its own mean, so a pixel with many samples
                    // weighs no more than one with few. A sum below the smallest normal float adds
                    // zero, but the pixel still counts in n.
                    sum += p.sum >= 1.1754944e-38f ? p.sum / float(p.count) : 0.0f;
                    ++n;
                }
            if (n) {
                averages[size_t(ty) * tilesX + tx] = sum / float(n);
                filled[size_t(ty) * tilesX + tx] = 1;
            }
        }
}

void setTileLevel(Manager &manager, uint32_t t, uint32_t tx, uint32_t ty, uint8_t level)
{
    for (uint32_t y = ty * t; y < (ty + 1) * t; ++y)
        for (uint32_t x = tx * t; x < (tx + 1) * t; ++x)
            manager.pixelStats[uint64_t(y) * manager.resolution.x + x].level = level;
}

uint8_t levelOf(float value)
{
    // Levels are sixteenths: 1.0 becomes 16, and anything from about 15.94 up saturates at 255.
    // The upper bound is tested before the cast, as a larger float does not fit the byte.
    const float scaled = 16.0f * value;
    return scaled >= 255.0f ? uint8_t(255) : uint8_t(std::max(scaled, 0.0f));
}

// The developer images of every manager in the process: one counter for their names, and
// when the last one was written.
struct DeveloperImages {
    std::mutex mutex;
    uint64_t counter = 0;
    bool any = false;
    std::chrono::steady_clock::time_point last;
};

DeveloperImages &developerImages()
{
    // A local static is constructed once, on first use, even when several threads arrive together;
    // every manager then shares its mutex.
    static DeveloperImages s_images;
    return s_images;
}

// The pixel levels as grey, level / 160 (clamped to 1) in linear light, written as 8-bit RGBA
// in sRGB with opaque alpha.
void writeLevelImage(const Manager &manager, const String &path)
{
    const uint32_t width = manager.resolution.x, height = manager.resolution.y;
    Vector2d<float3> grey;
    if (!grey.create(width, height) || grey.empty())
        return;
    for (uint32_t i = 0; i < grey.count; ++i) {
        const float value = std::min(float(manager.pixelStats[i].level) * 0.00625f, 1.0f);
        grey.data[i] = {value, value, value};
    }
    Vector2d<float3> converted;
    if (!converted.create(width, height) ||
        !colorConfigTransformRgb(grey, converted, String("sRGB")))
        return;
    std::vector<float> rgba(uint64_t(converted.count) * 4);
    for (uint32_t i = 0; i < converted.count; ++i) {
        const float3 &c = converted.data[i];
        rgba[4 * uint64_t(i)] = c.x;
        rgba[4 * uint64_t(i) + 1] = c.y;
        rgba[4 * uint64_t(i) + 2] = c.z;
        rgba[4 * uint64_t(i) + 3] = 1.0f;
    }
    ImageFileRequest request;
    request.width = int32_t(width);
    request.height = int32_t(height);
    request.channels = 4;
    request.fileType = ImageFileRequest::Type::UInt8;
    request.sourceType = ImageFileRequest::Type::Float;
    request.pixels = rgba.data();
    writeImageFile(path, request);
}

// Every call counts, written or not; an image is written at the first call and then at most
// every half second.
void developerImage(const Manager &manager, unsigned iteration)
{
    DeveloperImages &images = developerImages();
    // Held through the write as well, so that two managers cannot write at the same time or both
    // pass the pause test.
    std::lock_guard lock(images.mutex);
    // Advanced before the pause test, so gaps in the file numbers show how many calls went
    // unwritten.
    const uint64_t counter = images.counter++;
    if (images.any &&
        std::chrono::steady_clock::now() - images.last < std::chrono::milliseconds(500))
        return;
    String directory;
    // The early returns for a missing directory leave any and last as they were, so a failed
    // attempt does not start a new pause.
    if (!fs::getVantuOutputDir(directory))
        return;
    directory = fs::Path::join(directory, String("guiding/roulette"));
    if (!fs::mkDir(directory))
        return;
    const String path =
        fs::Path::join(directory, String::format("output_it%u_n%llu.png", iteration,
                                                 static_cast<unsigned long long>(counter)));
    writeLevelImage(manager, path);
    // Measured from the end of the write, so that a slow write does not shorten the pause.
    images.any = true;
    images.last = std::chrono::steady_clock::now();
}

// Works in two passes over the same tile averages. The first gives each filled tile the level of
// its own average; the second replaces it with the level of the median over the surrounding 3 x 3
// tiles, unless that level is 0. A tile with a zero median thus keeps its own level, and an
// unfilled one keeps the level it had before.
void updatePixelLevels(Manager &manager, unsigned iteration)
{
    // The tiles shrink as samples accumulate: 8 pixels wide up to iteration 64, 4 up to 256, 2 up
    // to 1023, then single pixels.
    const uint32_t t = iteration <= 64 ? 8 : iteration <= 256 ? 4 : iteration <= 1023 ? 2 : 1;
    // The loops index pixelStats by the resolution, so a buffer of another size must not get past
    // this point.
    if (manager.pixelStats.count != uint64_t(manager.resolution.x) * manager.resolution.y)
        return;
    // Written before the levels change, so the image shows the levels in force until now.
    if (manager.developerImages)
        developerImage(manager, iteration);
    std::vector<float> averages;
    std::vector<char> filled;
    tileAverages(manager, t, averages, filled);
    const uint32_t tilesX = manager.resolution.x / t, tilesY = manager.resolution.y / t;
    for (uint32_t ty = 0; ty < tilesY; ++ty)
        for (uint32_t tx = 0; tx < tilesX; ++tx)
            if (filled[size_t(ty) * tilesX + tx])
                setTileLevel(manager, t, tx, ty, levelOf(averages[size_t(ty) * tilesX + tx]));

    float window[9];
    for (uint32_t ty = 0; ty < tilesY; ++ty)
        for (uint32_t tx = 0; tx < tilesX; ++tx) {
            // The window holds 9 tiles inside the image and fewer at its edges. It reads averages,
            // not the levels being written, so the order of the tiles does not matter. Unfilled
            // tiles take part as 0.
            uint32_t n = 0;
            for (uint32_t y = ty ? ty - 1 : 0; y <= std::min(ty + 1, tilesY - 1); ++y)
                for (uint32_t x = tx ? tx - 1 : 0; x <= std::min(tx + 1, tilesX - 1); ++x)
                    window[n++] = averages[size_t(y) * tilesX + x];
            // Insertion sort: at most nine values.
            for (uint32_t i = 1; i < n; ++i)
                for (uint32_t j = i; j > 0 && window[j] < window[j - 1]; --j)
                    std::swap(window[j], window[j - 1]);
            // An even window takes the mean of its two middle values: a corner with 0, 1, 2 and 9
            // gives 1.5, hence level 24, and the outlier 9 has no pull.
            const float median =
                n % 2 ? window[n / 2] : (window[n / 2 - 1] + window[n / 2]) * 0.5f;
            const uint8_t level = levelOf(median);
            if (level != 0)
                setTileLevel(manager, t, tx, ty, level);
        }
}

} // namespace

// Applies the same test to a summed grid as updateEmitters does, without touching any manager; -1
// means that the grid is too sparse to guide. The grid must hold CellCount cells.
int guidingDepth(const Cell *summedGrid)
{
    std::vector<Cell> tree;
    buildQuadtree(summedGrid, tree);
    return depthOf(tree);
}

bool WorkerTries::create(uint64_t blocks, uint32_t lights, uint64_t budgetBytes)
{
    free();
    // Each block takes two families of 16-bit counters, so 16 lights cost 64 bytes a block.
    // Dividing the budget instead of multiplying the blocks keeps a huge block count from
    // overflowing the test. The old table is already gone here, so a refusal leaves the object
    // with no blocks.
    if (blocks == 0 || lights == 0 || lights > MaxBlockLights ||
        blocks > budgetBytes / (2 * sizeof(uint16_t) * lights))
        return false;
    if (!m_counts.create(blocks * 2 * lights))
        return false;
    m_blocks = blocks;
    m_lights = lights;
    clear();
    return true;
}

void WorkerTries::free()
{
    m_counts.free();
    m_blocks = 0;
    m_lights = 0;
}

void WorkerTries::clear()
{
    if (!m_counts.empty())
        std::memset(m_counts.data, 0, m_counts.count * sizeof(uint16_t));
}

void Manager::foldWorkerTries()
{
    for (WorkerTries *worker : threadTries) {
        if (!worker || worker->empty())
            continue;
        const uint32_t lights = std::min(worker->lights(), MaxBlockLights);
        // A worker's table may have been made for another number of blocks; only the part both
        // sides have is folded.
        const uint64_t count = std::min(worker->blocks(), blocks.count);
        for (uint64_t b = 0; b < count; ++b)
            for (uint32_t family = 0; family < 2; ++family)
                for (uint32_t j = 0; j < lights; ++j) {
                    uint32_t &total = blocks[b].tries[family][j];
                    // Capped at every addition, so the totals stay at TriesLimit however many
                    // merges follow.
                    total = std::min(total + worker->at(b, family, j), TriesLimit);
                }
        // Without this the next merge would add the same tries again.
        worker->clear();
    }
}

bool Manager::createBlocks(uint64_t count)
{
    freeBlocks();
    // The masks take two words per block, one for each family. If either allocation fails both are
    // released, so neither is left without the other.
    if (!blocks.create(count) || !activeMasks.create(2 * count)) {
        freeBlocks();
        return false;
    }
    // All bits set: every light is active until the first merge has statistics to judge it by.
    std::fill_n(activeMasks.data, activeMasks.count, ~0ull);
    return true;
}

void Manager::freeBlocks()
{
    blocks.free();
    activeMasks.free();
}

void Manager::merge(Rng &rng, unsigned iteration)
{
    // Must come before updateRouletteData, which reads the totals this adds to.
    foldWorkerTries();
    updateEmitters();
    updateRouletteData(rng, iteration);
}

// Rebuilds the distribution of each emitter marked stale and leaves the others alone. One tree
// serves all of them: each pass overwrites the whole finest level and then every inner node, so
// nothing carries over from the emitter before.
void Manager::updateEmitters()
{
    std::vector<Cell> tree;
    for (uint64_t e = 0; e < emitters.count; ++e) {
        if (!emitters[e].stale)
            continue;
        emitters[e].stale = false;
        if (tree.empty())
            tree.resize(levelStart(Levels));
        // The workers' grids summed straight into the finest level. The merge runs after every
        // pool run while the workers wait, and the sum reads every worker's 2 MiB grid: its
        // bands go to the process's threads. The integer sums are exact, so the finest level
        // does not depend on which worker traced which path.
        Cell *summed = tree.data() + levelStart(Levels - 1);
        constexpr uint32_t bands = 32;
        // The bands cover disjoint ranges of cells and only read the workers' grids, so they need
        // no lock. Multiplying before dividing makes each band start where the last one ended,
        // with the final one ending at CellCount.
        runInParallel(bands, [&](uint64_t band) {
            const uint32_t first = uint32_t(band * CellCount / bands);
            const uint32_t end = uint32_t((band + 1) * CellCount / bands);
            for (uint32_t i = first; i < end; ++i) {
                uint64_t sum = 0, count = 0;
                for (WorkerGrids *grids : threadData) {
                    // Skips workers without grids, with fewer emitters than this one, or whose
                    // grid for it is not allocated at full size.
                    if (!grids || e >= grids->count || (*grids)[e].count != CellCount)
                        continue;
                    sum += (*grids)[e].data[i].sum();
                    count += (*grids)[e].data[i].paths();
                }
                // The integer sums are fixed point with 16 fractional bits: 98304 stands for 1.5.
                summed[i].sum = float(double(sum) * 0x1p-16);
                summed[i].count = float(count);
            }
        });
        reduceQuadtree(tree);
        const int depth = depthOf(tree);
        DirectionalEmitter &emitter = emitters[e];
        // Too few paths for a usable depth: the emitter goes unguided, and is looked at again only
        // once it is marked stale.
        if (depth < 0) {
            emitter.enabled = false;
            continue;
        }
        const float d = float(depth);
        // Trust in the measurements grows with depth: depth 3 mixes a third of the measured mean
        // with two thirds of a constant 1, while depth 9 uses practically the mean alone.
        const float blend = d * 0.11111111f;
        // Keeps every cell reachable, even one whose paths brought nothing: at depth 9, where the
        // constant share is gone, a zero mean still gets 1 / 100.
        const float floor = 1.0f / ((d + 1.0f) * (d + 1.0f));
        const uint32_t side = 1u << depth;
        // The width in cells of one node: at depth 3 there are 8 nodes a side, each spreading its
        // weight over 64 x 64 cells.
        const uint32_t span = CellsPerSide / side;
        const Cell *nodes = tree.data() + levelStart(uint32_t(depth));
        PdfValuesDouble weights;
        if (!weights.create(CellCount)) {
            emitter.enabled = false;
            // Marked stale again so that the next merge retries, since the data is fine and only
            // the allocation failed.
            emitter.stale = true;
            continue;
        }
        for (uint32_t y = 0; y < side; ++y)
            for (uint32_t x = 0; x < side; ++x) {
                const Cell &node = nodes[x + side * y];
                const float mean = node.count >= 1e-24f ? node.sum / node.count : 0.0f;
                const double weight = std::max(mean * blend + (1.0f - blend), floor);
                for (uint32_t cy = y * span; cy < (y + 1) * span; ++cy)
                    for (uint32_t cx = x * span; cx < (x + 1) * span; ++cx)
                        weights[cx + CellsPerSide * cy] = weight;
            }
        emitter.cdf.createFromPdf(weights);
        // Enabled only with a complete table; guidedEmissionFactor checks the same count and
        // otherwise treats the emission as unguided.
        emitter.enabled = emitter.cdf.cdf.count == CellCount;
    }
}

// Decides for each block and family which lights stay active. A light already seen there always
// stays; an unseen one survives with a probability that falls as its fruitless tries add up,
// raised a little if a neighbouring block has seen it. The pixel levels follow their own schedule
// and do not depend on there being blocks.
void Manager::updateRouletteData(Rng &rng, unsigned iteration)
{
    if (!blocks.empty() && blocksPerRow != 0) {
        // One draw serves the whole merge, so a light kept at some probability is also kept
        // wherever its probability is higher.
        const float r = uniformFloat(rng);
        const uint64_t rows = blocks.count / blocksPerRow;
        const uint32_t lights = std::min(numLights, MaxBlockLights);
        for (uint64_t b = 0; b < blocks.count; ++b) {
            const uint64_t column = b % blocksPerRow, row = b / blocksPerRow;
            const bool border =
                column == 0 || column + 1 >= blocksPerRow || row == 0 || row + 1 >= rows;
            // A border block lacks some neighbours, so it counts every light as seen next door,
            // which gives it the raised probability. It also keeps the neighbour lookup below
            // within the array, a partial last row included.
            uint64_t neighbours[2] = {~0ull, ~0ull};
            if (!border) {
                neighbours[0] = neighbours[1] = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        if (dx == 0 && dy == 0)
                            continue;
                        const BlockRecord &n = blocks[(row + dy) * blocksPerRow + column + dx];
                        neighbours[0] |= n.seen[0];
                        neighbours[1] |= n.seen[1];
                    }
            }
            BlockRecord &block = blocks[b];
            for (uint32_t family = 0; family < 2; ++family) {
                uint64_t kept = 0;
                for (uint32_t j = 0; j < lights; ++j) {
                    const uint64_t bit = 1ull << j;
                    if (block.seen[family] & bit)
                        continue;
                    const uint32_t n = block.tries[family][j] / 64;
                    // Fewer than 512 tries keep the light for certain. From there each doubling
                    // takes off 0.125: 512 tries give 0.75 and 2048 give 0.5, down to a floor of
                    // 0.0625, so an unseen light still gets a chance to return.
                    float p = n < 8 ? 1.0f
                                    : std::max(0.0625f, 1.125f - 0.125f * std::log2(float(n)));
                    // For example, 4096 tries give 0.375, which a neighbour that has seen the
                    // light raises to 0.5.
                    if ((neighbours[family] & bit) && p < 0.5f)
                        p = std::min(1.0f, p + 0.125f);
                    if (p >= r)
                        kept |= bit;
                }
                block.active[family] = block.seen[family] | kept;
                // Copies the result into the flat mask array, with the two families of a block
                // side by side.
                if (2 * b + 1 < activeMasks.count)
                    activeMasks[2 * b + family] = block.active[family];
            }
        }
    }
    if (iteration != 0 && iteration % 16 == 0 && (flags & Flag::PixelStats))
        updatePixelLevels(*this, iteration);
}

// Returns the first cell whose cumulative value exceeds t, or the last cell when none does; an
// empty table gives 0. The values must not decrease. With 0.25, 0.5, 0.5, 1 and t = 0.5 the result
// is cell 3: cell 2 has no share of its own and is passed over.
uint32_t searchGuidedCell(const CdfValuesFloat &cdf, float t)
{
    const float *c = cdf.cdf.data;
    const uint64_t m = cdf.cdf.count;
    if (m == 0)
        return 0;
    // The coarse search narrows [base, base + block) down to blocks of fewer than 128 entries;
    // found is the last probe at or below t (base - 1 when none).
    int64_t base = 0, found = -1;
    uint64_t block = m;
    while (block > 127) {
        // Each round probes the last entry of every eighth of the block, so 262144 entries shrink
        // to 32768, 4096, 512 and 64 before the linear walk takes over.
        const uint64_t step = block / 8;
        found = base - 1;
        for (uint64_t probe = base + step - 1; probe < uint64_t(base) + block && probe < m;
             probe += step) {
            if (std::abs(c[probe]) > t)
                break;
            found = int64_t(probe);
        }
        base = found + 1;
        block = step;
    }
    uint64_t k = uint64_t(found + 1);
    // Not bounded by block, so entries left over when a block does not divide by eight are still
    // reached. Stopping at the last entry covers a t at or above the final value.
    while (k + 1 < m && c[k] <= t)
        ++k;
    return uint32_t(k);
}

// Maps a point of the unit disk back to the square from -1 to 1, undoing the concentric mapping,
// which takes squares around the centre to circles. Each quarter of the disk belongs to one side
// of the square: the radius gives the coordinate towards that side and the angle the one along it.
// The disk point at radius 0.5 and 45 degrees comes out as (0.5, 0.5).
double2 inverseConcentricMapping(double a, double b)
{
    constexpr double pi = 3.14159265358979323846;
    constexpr double k = 1.2732395447351628; // 4 / pi
    double phi = std::atan2(b, a);
    // Shifts the angle to start at -pi / 4, so that the four quarters follow one another and plain
    // upper bounds tell them apart.
    if (phi < -pi / 4.0)
        phi += 2.0 * pi;
    const double sinPhi = std::sin(phi), cosPhi = std::cos(phi);
    // Recovers the radius by dividing by the larger of the two, which is never near zero.
    double r = std::abs(sinPhi) <= std::abs(cosPhi) ? a / cosPhi : b / sinPhi;
    if (phi < pi / 4.0)
        return {r, k * phi * r};
    if (phi < 3.0 * pi / 4.0)
        return {(2.0 - k * phi) * r, r};
    // The left and bottom sides have negative coordinates: (-0.5, 0) has angle pi and comes out as
    // (-0.5, 0).
    r = -r;
    if (phi < 5.0 * pi / 4.0)
        return {r, (k * phi - 4.0) * r};
    return {(6.0 - k * phi) * r, r};
}

// Finds how much more likely guiding makes the ray from y to v than uniform cells would. The ray
// is cut with the plane through centre that faces y, the crossing is mapped from disk to square,
// and the cell there is looked up. Without a full table, a positive radius or a distance between y
// and centre, it returns 1, which leaves the emission unchanged.
double guidedEmissionFactor(const CdfValuesFloat &cdf, const double3 &centre, double radius,
                            const double3 &y, const double3 &v, const double3 &tangent1,
                            const double3 &tangent2)
{
    if (cdf.cdf.count != CellCount || !(radius > 0.0))
        return 1.0;
    auto dot = [](const double3 &a, const double3 &b) { return a.x * b.x + a.y * b.y + a.z * b.z; };
    const double3 toCentre{centre.x - y.x, centre.y - y.y, centre.z - y.z};
    const double length = std::sqrt(dot(toCentre, toCentre));
    if (!(length > 0.0))
        return 1.0;
    const double3 w{toCentre.x / length, toCentre.y / length, toCentre.z / length};
    const double3 yc{-toCentre.x, -toCentre.y, -toCentre.z};
    const double3 vc{v.x - centre.x, v.y - centre.y, v.z - centre.z};
    const double denominator = dot(yc, w) - dot(vc, w);
    // The line runs parallel to the disk's plane and never crosses it.
    if (denominator == 0.0)
        return 0.0;
    // Positions are relative to centre, so the crossing is where the component along w vanishes;
    // lambda is 0 at y and 1 at v.
    const double lambda = dot(yc, w) / denominator;
    const double3 p{(1.0 - lambda) * yc.x + lambda * vc.x, (1.0 - lambda) * yc.y + lambda * vc.y,
                    (1.0 - lambda) * yc.z + lambda * vc.z};
    const double2 square = inverseConcentricMapping(dot(p, tangent1) / radius,
                                                    dot(p, tangent2) / radius);
    // Moves -1 to 1 onto 0 to 512: 0 falls in cell 256 and 0.5 in cell 384. y selects the row,
    // matching the layout in which updateEmitters fills the weights.
    const double row = std::floor(256.0 * square.y + 256.0);
    const double column = std::floor(256.0 * square.x + 256.0);
    // A crossing outside the bounding disk has no cell: the guided side never emits there.
    if (!(row >= 0.0 && row < CellsPerSide && column >= 0.0 && column < CellsPerSide))
        return 0.0;
    const uint32_t index = uint32_t(row) * CellsPerSide + uint32_t(column);
    const double below = index > 0 ? double(cdf.cdf[index - 1]) : 0.0;
    // The cell's share is its step in the cumulative table. Times the cell count, an average cell
    // gives 1 and one with twice the average share gives 2.
    return (double(cdf.cdf[index]) - below) * double(CellCount);
}

} // namespace qx::vantu::guiding
