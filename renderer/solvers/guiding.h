#pragma once

#include "renderer/core/basictypes.h"
#include "renderer/core/randommanager.h"
#include "renderer/core/spectrum.h"
#include "renderer/core/vector.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace qx::vantu::guiding {

// The emission-direction square of a guided emitter is split into CellsPerSide x CellsPerSide
// cells; cell index = x + CellsPerSide * y.
inline constexpr uint32_t CellsPerSide = 512;
inline constexpr uint32_t CellCount = CellsPerSide * CellsPerSide;
// Light indices a block record can track.
inline constexpr uint32_t MaxBlockLights = 64;
// Pixels per side of a block record.
inline constexpr uint32_t BlockSize = 8;
// A pixel record stops counting samples here.
inline constexpr uint16_t PixelCountLimit = 60000;
// A block's try counters saturate here.
inline constexpr uint32_t TriesLimit = 65535;

// Bits of Manager::flags.
namespace Flag {
constexpr uint32_t FirstFamily = 1;  // block statistics of direct lighting from first vertices
constexpr uint32_t SecondFamily = 2; // block statistics of deeper vertices
constexpr uint32_t PixelStats = 16;  // per-pixel path statistics
} // namespace Flag

// One cell of the summed statistics and of their quadtree: the light paths started from it and
// the sum of their largest recorded contributions.
struct Cell {
    float sum = 0.0f;
    float count = 0.0f;
};
// One cell of a worker's statistics grid, in integers: the light paths started from it (the top
// 24 bits) and the sum of their largest recorded contributions, each in [0, 1], in units of
// 2^-16 (the low 40 bits, which the sum of 2^24 - 1 paths' contributions never overflows). The
// sum of the workers' grids is then the same however the paths were shared among the workers
// and in whatever order each added them; float sums were not, and the table built from them,
// which chooses the light paths' directions, made two renders at the same seed differ. A cell
// of 2^24 - 1 paths takes no more (as a float count stopped growing at 2^24).
struct GridCell {
    static constexpr uint32_t SumBits = 40;
    static constexpr uint64_t MaxPaths = (1ull << (64 - SumBits)) - 1;

    uint64_t bits = 0;

    uint64_t paths() const { return bits >> SumBits; }
    // The sum in units of 2^-16.
    uint64_t sum() const { return bits & ((1ull << SumBits) - 1); }
    // Counts one light path started from the cell and its largest contribution (clamped to
    // [0, 1]; a NaN adds 0).
    void addPath(float contribution)
    {
        if (paths() >= MaxPaths)
            return;
        // Written so that a NaN adds nothing.
        const double c = contribution > 0.0f ? std::min(double(contribution), 1.0) : 0.0;
        bits += (1ull << SumBits) + uint64_t(c * 65536.0 + 0.5);
    }
};
// The statistics of one guided emitter kept by one worker: CellCount cells.
using Grid = Vector<GridCell, true>;
// All grids of one worker, one per guided emitter.
using WorkerGrids = Vector<Grid>;

// The learnt emission distribution of one guided emitter.
struct DirectionalEmitter {
    CdfValuesFloat cdf;
    // cdf is valid and the light side samples it; otherwise cells are chosen uniformly.
    bool enabled = false;
    // A light path started from the emitter since its last update (and before the first):
    // the grids it is built from are running totals that only light paths change, so an
    // update without one would build the same table again from the same 2 MiB per worker.
    bool stale = true;
};

// Per-pixel path statistic and the level shown by the developer image.
struct PixelRecord {
    float sum = 0.0f;
    uint16_t count = 0;
    uint8_t level = 0;
};

// Light statistics of an 8 x 8 pixel block, per family (first visible vertex, deeper
// vertices). Workers update tries and seen concurrently through the functions below; merge
// writes active while no worker runs.
struct BlockRecord {
    uint32_t tries[2][MaxBlockLights] = {};
    uint64_t seen[2] = {};
    uint64_t active[2] = {~0ull, ~0ull};
    uint64_t reserved = 0;

    // One more evaluation of light in the family, saturating at TriesLimit; lock-free, safe
    // from any number of workers.
    void countTry(uint32_t family, uint32_t light)
    {
        std::atomic_ref<uint32_t> counter(tries[family][light]);
        uint32_t value = counter.load(std::memory_order_relaxed);
        while (value < TriesLimit &&
               !counter.compare_exchange_weak(value, value + 1, std::memory_order_relaxed)) {
        }
    }
    // Light contributed in the family; lock-free. A bit already set is only read: most calls
    // find it set, and the locked write would take the block's line from every other worker
    // that reads the active masks beside it.
    void markSeen(uint32_t family, uint32_t light)
    {
        const uint64_t bit = 1ull << (light % MaxBlockLights);
        std::atomic_ref<uint64_t> word(seen[family]);
        if (!(word.load(std::memory_order_relaxed) & bit))
            word.fetch_or(bit, std::memory_order_relaxed);
    }
};

// One worker's try counts of the current pool run per block, family and light, folded into
// the block records by Manager::merge: no locked write per evaluation, and no cache line that
// workers take from each other. Counts saturate at TriesLimit, so the folded total is the
// one the shared counters would reach.
class WorkerTries {
public:
    // Counts for blocks x 2 x lights; false, empty, when that needs more than budgetBytes or
    // the allocation fails (the worker then counts into the shared records).
    bool create(uint64_t blocks, uint32_t lights, uint64_t budgetBytes);
    void free();
    bool empty() const { return m_counts.empty(); }
    uint64_t blocks() const { return m_blocks; }
    uint32_t lights() const { return m_lights; }

    // False, counting nothing, when the block or the light lies outside the counts.
    bool count(uint64_t block, uint32_t family, uint32_t light)
    {
        if (block >= m_blocks || light >= m_lights)
            return false;
        uint16_t &n = m_counts[(block * 2 + (family & 1)) * m_lights + light];
        n = uint16_t(n + (n < TriesLimit ? 1 : 0));
        return true;
    }
    uint32_t at(uint64_t block, uint32_t family, uint32_t light) const
    {
        return m_counts[(block * 2 + family) * m_lights + light];
    }
    void clear();

private:
    Vector<uint16_t, true> m_counts;
    uint64_t m_blocks = 0;
    uint32_t m_lights = 0;
};

// Emitter guiding and light roulette of the production solver: statistics the workers collect
// during a pool run, turned into sampling tables by merge between two runs.
class Manager {
public:
    // Between two pool runs, while no worker runs: the emitter update, then the roulette data.
    void merge(Rng &rng, unsigned iteration);
    // Rebuilds the cdf of every guided emitter whose light paths changed the workers' running
    // totals since its last update.
    void updateEmitters();
    // A worker started a light path from guided emitter e (its grid cell is about to change);
    // lock-free. The flag is only read once set, so the line stays shared among the workers.
    void noteLightPath(uint64_t e)
    {
        if (e >= emitters.count)
            return;
        std::atomic_ref<bool> flag(emitters[e].stale);
        if (!flag.load(std::memory_order_relaxed))
            flag.store(true, std::memory_order_relaxed);
    }
    // The block masks from one draw of rng and, every 16 iterations, the per-pixel levels.
    void updateRouletteData(Rng &rng, unsigned iteration);
    // Adds the workers' try counts to the block records (saturating) and clears them.
    void foldWorkerTries();

    Vector<DirectionalEmitter> emitters;
    // Replaces the block records by count fresh ones (zero counts and seen masks, every light
    // active); false, with none, when memory runs out.
    bool createBlocks(uint64_t count);
    void freeBlocks();
    // The lights the path evaluation may still evaluate in the family at a vertex of block,
    // one of blocks.
    uint64_t activeMask(const BlockRecord &block, uint32_t family) const
    {
        const uint64_t index = 2 * uint64_t(&block - blocks.data) + (family & 1);
        return index < activeMasks.count ? activeMasks[index] : block.active[family & 1];
    }
    // Where activeMask reads, for a prefetch.
    const void *activeMaskAddress(uint64_t block) const
    {
        return 2 * block < activeMasks.count ? static_cast<const void *>(&activeMasks[2 * block])
                                             : &blocks[block].active;
    }

    Vector<PixelRecord, true> pixelStats;
    Vector<BlockRecord, true> blocks;
    // The blocks' active masks again, two per block side by side, written with the records'
    // own: the workers read one at every camera vertex, of blocks all over the image, and at
    // 16 bytes a block they stay in the cache where the records do not.
    Vector<uint64_t, true> activeMasks;
    uint32_t blocksPerRow = 0;
    uint2 resolution;
    uint32_t numLights = 0;
    uint32_t flags = 0;
    // Per worker index: that worker's grids (one per entry of emitters).
    Vector<WorkerGrids *, true> threadData;
    // Per worker index: that worker's try counts, or null.
    Vector<WorkerTries *, true> threadTries;
    // Every level update also writes the levels it starts from as a developer image into
    // "guiding/roulette" of the output folder, at most every half second (the solver sets it
    // from the second developer switch).
    bool developerImages = false;
};

// The depth d (2 to 9) of the quadtree over a summed grid whose nodes down to level d all
// hold at least 16 paths, or -1 when the root, level 1 or level 2 hold fewer.
int guidingDepth(const Cell *summedGrid);

// The cell that the guided light side chooses for t = r * cdf.belowTotal: the first k with
// cdf[k] > t, found by an 8-ary coarse search and a forward scan.
uint32_t searchGuidedCell(const CdfValuesFloat &cdf, float t);

// The square coordinates in [-1, 1]^2 that the concentric disk mapping takes to the disk point
// (a, b) (its inverse).
double2 inverseConcentricMapping(double a, double b);

// The pdf factor of guided emission towards receiver v from emitter point y: the cell of the
// emitter's table where the segment y-v crosses the plane through the scene's bounding-sphere
// centre perpendicular to the direction towards it, as (cdf[i] - cdf[i - 1]) * CellCount.
// tangent1 and tangent2 complete the unit direction from y to the centre.
double guidedEmissionFactor(const CdfValuesFloat &cdf, const double3 &centre, double radius,
                            const double3 &y, const double3 &v, const double3 &tangent1,
                            const double3 &tangent2);

} // namespace qx::vantu::guiding
