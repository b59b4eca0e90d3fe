#pragma once

#include "renderer/core/basictypes.h"
#include "renderer/core/vector.h"
#include "renderer/core/vector2d.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace qx::vantu {

class ThreadImageRegion;

// The last steps of the final image: the 4 x 4 reduction of a supersampled tile to output
// pixels and the row buffers it runs over.
struct VsiGenerate {
    // 4 x 4 reduction weights, row by row: row i and column j weigh the sub-pixel in row
    // 2y - 1 + i and column 2x - 1 + j for output pixel (x, y). They sum to 1.
    struct FilterReducing {
        float weights[16] = {};

        // A Gaussian whose deviation follows the sensor sharpness (0 to 100: 0.55 to 0.3
        // output pixels), averaged over the positions between the footprint's two middle
        // sub-pixels.
        void compute(float sharpness);
    };

    // The four sub-pixel rows of one band of output pixels. Cell 0 of a row holds the
    // sub-pixel left of the band, cells 1 to 2n its sub-pixels, cell 2n + 1 the one right of it.
    struct ReduceData {
        Vector<float3> buffers[4];
        float3 *rows[4] = {};
        uint32_t count = 0;

        // Allocates the four row buffers for n output pixels; false when memory runs out.
        bool create(uint32_t n);
        // Fills row buffer `row` from sub-pixel row subRow of the tile; tileColumn and tileRow
        // are twice the tile origin, bandColumn twice the band's first column.
        void prepareRowLDR(const Vector2d<float3> &tile, unsigned row, unsigned tileColumn,
                           unsigned bandColumn, unsigned tileRow, unsigned subRow, bool rightEdge);
        // Writes `count` output pixels from out on; a sub-pixel much brighter than its eight
        // neighbours has its weight damped.
        void filter(float3 *out, const FilterReducing &filter, bool = false) const;
    };
};

// Jarvis-Judice-Ninke error diffusion over one band of rows: the errors carried into the
// current row and the next two, with two spare cells at each end of a row.
struct VsiDithering {
    uint32_t width = 0;
    uint32_t stride = 0;
    Vector<Rgb> errors;

    // Zeroed rows for width pixels; false when memory runs out.
    bool create(uint32_t pixels);
    // The error carried into pixel x of the current row.
    Rgb &carried(uint32_t x) { return errors[x + 2]; }
    // Spreads the error of pixel x of the current row.
    void add(Rgb error, uint32_t x);
    // Moves to the next row.
    void shift();
};

// Pixels a tile of the final image adds on each side that has a neighbour region.
constexpr uint32_t TileOverlap = 32;

// One region of an image axis and the tile that processes it (the region plus overlap).
struct TileSpan {
    uint32_t regionStart = 0;
    uint32_t regionLength = 0;
    uint32_t tileStart = 0;
    uint32_t tileLength = 0;
};

// The regions of an axis of `size` pixels: one when size is at most maxRegion, else
// ceil(size / maxRegion) of equal length (the last one cut at size).
std::vector<TileSpan> tileSpans(uint32_t size, uint32_t maxRegion);

// The progress steps of the final image's post-process: their number and the step numbers of
// diffraction and bloom (the tiles report step 0).
struct PostProcessSteps {
    unsigned total = 1;
    unsigned diffraction = 0;
    unsigned bloom = 0;
};
PostProcessSteps postProcessSteps(bool diffraction, bool bloom, bool denoise);

// The number of hardware threads, at least 1.
unsigned hardwareThreads();

// Runs body for min(threads, height) bands of rows of the rectangle on the process's worker
// threads and the caller (runInParallel), and waits for all. Bands may run one after another
// on one thread: a band must never wait for another.
void runImageBands(uint32_t x, uint32_t y, uint32_t width, uint32_t height, unsigned threads,
                   const std::function<void(ThreadImageRegion &band)> &body);
// Runs row(y, x0, x1) for every row of the rectangle in the same min(threads, height) bands,
// where a band that finishes takes the lower half of the rows left to the band with the most
// (the rows cost unevenly: an edge-resolve row with many edges takes several times a plain
// one). Each row is processed exactly once whichever band takes it.
void runImageBandsWithStealing(
    uint32_t x, uint32_t y, uint32_t width, uint32_t height, unsigned threads,
    const std::function<void(uint32_t row, uint32_t columnBegin, uint32_t columnEnd)> &row);

} // namespace qx::vantu
