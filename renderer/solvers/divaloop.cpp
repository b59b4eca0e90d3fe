/*
 * Divides image rows and pixels among threads, decides when a render is over, prepares the guiding
 * storage and adds light-tracing splats to the image sums. The band functions fix each thread's
 * share in advance, while PixelChunks hands out work on demand through one atomic counter. Only
 * that counter and the splat sums are written by several threads at once; reset and setUpGuiding
 * change plain shared state and need the workers idle.
 */
#include "renderer/solvers/divaloop.h"

#include "renderer/solvers/divaweights.h"
#include "renderer/solvers/ldssystemdiva2.h"

#include "foundation/os.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace qx::vantu::diva {

float wavelengthOffset(uint32_t c)
{
    // For c = 2 the code is 3, reversed 0xC0000000, giving about 0.75; c = 3 gives about 0.25 and
    // c = 4 about 0.375. The factor lies slightly under 2^-32, so a reversed value that rounds up
    // to 2^32 as a float still ends below 1.
    const uint32_t gray = c ^ (c >> 1);
    return float(reverseBits32(gray)) * 2.3283062e-10f;
}

Vector<RowBand, true> rowBands(uint32_t height, uint32_t workers)
{
    Vector<RowBand, true> bands;
    if (workers == 0 || !bands.create(workers))
        return bands;
    uint32_t size = (height + workers - 1) / workers;
    uint32_t first = 0;
    for (uint32_t j = 0; j < workers; ++j) {
        const uint32_t left = workers - j;
        // Shrinks once the remaining workers fit exactly with one row fewer: for 10 rows on 4
        // workers, 3 + 3 * 2 = 9 fails and 6 + 2 * 2 = 10 holds. With 2 rows on 4 workers the
        // bands are 1, 1, 0, 0, and the size > 0 test keeps the size from wrapping afterwards.
        if (size > 0 && uint64_t(height) == first + uint64_t(left) * (size - 1))
            --size;
        bands[j] = {first, std::min(size, height - first)};
        first += bands[j].count;
    }
    return bands;
}

void PixelChunks::reset(uint2 origin, uint2 size, uint32_t chunkWidth)
{
    m_origin = origin;
    m_size = size;
    m_chunkWidth = std::max(chunkWidth, 1u);
    m_chunksPerRow = size.x / m_chunkWidth + (size.x % m_chunkWidth ? 1 : 0);
    m_count = uint64_t(m_chunksPerRow) * size.y;
    m_next.store(0, std::memory_order_relaxed);
}

bool PixelChunks::next(uint2 &start, uint32_t &width)
{
    // Workers that find the chunks used up keep adding; 64 bits never wrap.
    const uint64_t i = m_next.fetch_add(1, std::memory_order_relaxed);
    // Also covers an empty region: its count is 0, so the divisions by m_chunksPerRow, which may
    // be 0, are not reached.
    if (i >= m_count)
        return false;
    const uint32_t row = uint32_t(i / m_chunksPerRow);
    const uint32_t column = uint32_t(i % m_chunksPerRow) * m_chunkWidth;
    start = {m_origin.x + column, m_origin.y + row};
    width = std::min(m_chunkWidth, m_size.x - column);
    return true;
}

RowRange radiiBand(uint32_t y0, uint32_t h, uint32_t n, uint32_t i)
{
    if (n == 0 || h == 0)
        return {1, 0};
    // Ten rows from 0 on 4 threads give r = 2 and the ranges 0-2, 3-4, 5-6 and 7-9; the last
    // thread takes the remainder. With fewer rows than threads r is 0, and the threads between
    // first and last get empty ranges.
    const uint32_t r = h / n;
    const uint32_t first = i == 0 ? y0 : y0 + i * r + 1;
    const uint32_t last = i + 1 == n ? y0 + h - 1 : y0 + (i + 1) * r;
    return {first, last};
}

bool renderEnded(bool stopRequested, uint32_t endingMode, double elapsedSeconds,
                 float renderSeconds, uint64_t totalSamples, uint64_t regionPixels,
                 uint32_t targetSamplesPerPixel)
{
    if (stopRequested)
        return true;
    bool ended = false;
    if (endingMode == 2 || endingMode == 3)
        ended = elapsedSeconds > double(renderSeconds);
    // The level is the average over the region, so 1000 pixels with a target of 16 end at 16000
    // samples. An empty region never reaches it.
    if (!ended && (endingMode == 1 || endingMode == 3))
        ended = regionPixels != 0 && double(totalSamples) / double(regionPixels) >=
                                         double(targetSamplesPerPixel);
    return ended;
}

void setUpGuiding(guiding::Manager &manager, const GuidingSetup &setup)
{
    const uint32_t width = setup.resolution.x, height = setup.resolution.y;
    manager.resolution = setup.resolution;
    manager.threadData.free();
    manager.threadTries.free();
    manager.freeBlocks();
    manager.emitters.free();
    manager.pixelStats.free();
    if (setup.emitterCount > 0 && setup.directionalGuiding && setup.guidedEmitterCount > 0 &&
        setup.lightPaths)
        manager.emitters.create(setup.guidedEmitterCount);
    manager.flags = 0;
    if (setup.rrGuiding) {
        manager.flags = guiding::Flag::PixelStats;
        manager.pixelStats.create(uint64_t(width) * height);
    }
    // Rounds down and adds one, so a width that is an exact multiple of the block size gets a
    // spare column.
    const uint32_t blocksPerRow = (width + guiding::BlockSize) / guiding::BlockSize;
    if (setup.emitterCount <= guiding::MaxBlockLights && (setup.dlGuiding || setup.daGuiding)) {
        const uint64_t rows = (height + guiding::BlockSize) / guiding::BlockSize;
        // The family flags are set only once the blocks exist, whereas PixelStats above is set
        // even if its allocation fails, so readers must also test for empty records.
        if (manager.createBlocks(uint64_t(blocksPerRow) * rows)) {
            if (setup.dlGuiding)
                manager.flags |= guiding::Flag::FirstFamily;
            if (setup.daGuiding)
                manager.flags |= guiding::Flag::SecondFamily;
        }
    }
    manager.blocksPerRow = blocksPerRow;
    manager.numLights = setup.emitterCount;
    manager.developerImages = os::devMode2();
}

void splat(VsiBuffers::NewProduction &sums, uint32_t width, float x, float y, float3 xyz)
{
    const SplatCells cells = splatCells(x, y, width);
    // Both cells are checked before either is written, so a splat outside the image leaves the two
    // sums consistent.
    if (cells.xyz >= sums.xyzSums.count || cells.subpixel >= sums.subpixelSums.count)
        return;
    float3 &pixel = sums.xyzSums.data[cells.xyz];
    std::atomic_ref<float>(pixel.x).fetch_add(xyz.x, std::memory_order_relaxed);
    std::atomic_ref<float>(pixel.y).fetch_add(xyz.y, std::memory_order_relaxed);
    std::atomic_ref<float>(pixel.z).fetch_add(xyz.z, std::memory_order_relaxed);
    std::atomic_ref<float>(sums.subpixelSums.data[cells.subpixel])
        .fetch_add(xyz.x + xyz.y + xyz.z, std::memory_order_relaxed);
}

} // namespace qx::vantu::diva
