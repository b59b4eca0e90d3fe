#pragma once

#include "renderer/core/basictypes.h"
#include "renderer/core/vector.h"
#include "renderer/image/vsi.h"
#include "renderer/solvers/guiding.h"

#include <atomic>
#include <cstdint>

// The bookkeeping of the production solver's render loop that does not depend on the solver
// object: wavelength offsets, row bands, the ending predicate, the guiding set-up and the
// light-tracing splats.
namespace qx::vantu::diva {

// The wavelength offset of iteration counter c (c = 2 for the first iteration): the base-2
// radical inverse of the Gray code c ^ (c >> 1), as a float below 1.
float wavelengthOffset(uint32_t c);

// Rows [first, first + count) of the image handed to one worker.
struct RowBand {
    uint32_t first = 0;
    uint32_t count = 0;
};
// The bands of `workers` workers over `height` rows: ceil(height / workers) rows each, one row
// fewer from the first worker on whose remaining workers can share the rest evenly (10 rows
// on 4 workers: 3, 3, 2, 2).
Vector<RowBand, true> rowBands(uint32_t height, uint32_t workers);

// The pixels of a render region handed out to the workers of one pool run in chunks of up to
// `chunkWidth` pixels of one row, in row-major order. A worker takes the next chunk whenever it
// has finished one, so the workers finish together however unevenly the image costs, and a
// worker the system stops for a while holds up at most one chunk.
class PixelChunks {
public:
    // Every chunk of the region is to be handed out again; not while workers take chunks.
    void reset(uint2 origin, uint2 size, uint32_t chunkWidth);
    // The next chunk: its first pixel and width. False when every chunk has been handed out.
    // Any number of threads at once.
    bool next(uint2 &start, uint32_t &width);

private:
    // The only word the workers write; on its own cache line.
    alignas(64) std::atomic<uint64_t> m_next{0};
    alignas(64) uint2 m_origin;
    uint2 m_size;
    uint32_t m_chunkWidth = 1;
    uint32_t m_chunksPerRow = 0;
    uint64_t m_count = 0;
};

// Rows first .. last (inclusive; empty when first > last) of thread i of n in the caustic
// radius pre-pass over the region rows y0 .. y0 + h - 1.
struct RowRange {
    uint32_t first = 0;
    uint32_t last = 0;
    bool empty() const { return first > last; }
};
RowRange radiiBand(uint32_t y0, uint32_t h, uint32_t n, uint32_t i);

// The ending predicate of a production render. endingMode: 1 level, 2 time, 3 first.
bool renderEnded(bool stopRequested, uint32_t endingMode, double elapsedSeconds,
                 float renderSeconds, uint64_t totalSamples, uint64_t regionPixels,
                 uint32_t targetSamplesPerPixel);

// What the guiding set-up needs of the scene and the pass.
struct GuidingSetup {
    uint2 resolution;
    uint32_t emitterCount = 0;
    // Emitters with the guiding flag set.
    uint32_t guidedEmitterCount = 0;
    bool directionalGuiding = false;
    // Whether the mode traces light subpaths: only they learn or read a guided emitter's
    // table, so the other modes get no emitter records (and their workers no grids).
    bool lightPaths = true;
    bool rrGuiding = false;
    bool dlGuiding = false;
    bool daGuiding = false;
};
// Rebuilds the manager for a render: disabled guided emitters (where light paths are traced),
// pixel records, block records (only for scenes of at most 64 emitters), flags. An allocation that fails leaves that
// structure empty.
void setUpGuiding(guiding::Manager &manager, const GuidingSetup &setup);

// Adds a light-tracing splat (X, Y, Z) at raster position (x, y) into the production sums of
// a width-pixel image: the pixel's XYZ cell and the sub-pixel's luminance cell. Atomic: many
// workers splat into the same buffers at once, and every addition lands.
void splat(VsiBuffers::NewProduction &sums, uint32_t width, float x, float y, float3 xyz);
// The cells a camera sample at position, a point of its own pixel (as Numeric::pixelPosition
// makes it), adds to: the pixel's XYZ cell and its sub-pixel's luminance cell.
struct OwnPixelCells {
    uint64_t xyz = 0;
    uint64_t subpixel = 0;
};
inline OwnPixelCells ownPixelCells(uint32_t width, uint2 pixel, float2 position)
{
    // Inside the pixel the offset from its corner is exact, so the sub-pixel is which half the
    // offset falls in: the cells splatCells finds by truncation.
    const uint64_t sx = 2 * uint64_t(pixel.x) + (position.x - float(pixel.x) >= 0.5f ? 1 : 0);
    const uint64_t sy = 2 * uint64_t(pixel.y) + (position.y - float(pixel.y) >= 0.5f ? 1 : 0);
    return {uint64_t(pixel.y) * (uint64_t(width) + 1) + pixel.x,
            sy * (2 * uint64_t(width) + 1) + sx};
}

// The additions of splat into those cells, without atomics: for renders where no light-tracing
// splat can land in the pixel while its one worker adds to it. Inline: every camera sample adds.
inline void addToOwnPixel(VsiBuffers::NewProduction &sums, uint32_t width, uint2 pixel,
                          float2 position, float3 xyz)
{
    const OwnPixelCells cells = ownPixelCells(width, pixel, position);
    if (cells.xyz >= sums.xyzSums.count || cells.subpixel >= sums.subpixelSums.count)
        return;
    float3 &sum = sums.xyzSums.data[cells.xyz];
    sum.x += xyz.x;
    sum.y += xyz.y;
    sum.z += xyz.z;
    sums.subpixelSums.data[cells.subpixel] += xyz.x + xyz.y + xyz.z;
}

} // namespace qx::vantu::diva
