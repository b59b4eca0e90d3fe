#include "renderer/image/denoiserwindows.h"

#include "renderer/core/threadimageregion.h"
#include "renderer/image/vsigenerate.h"

namespace qx::vantu::denoise {

std::vector<Block> blockOrder(uint32_t W, uint32_t H, uint32_t side, unsigned workers)
{
    const uint32_t strips = (W + side - 1) / side;
    const uint32_t least = side / 2;
    std::vector<Block> order;
    for (uint32_t y = 0; y < H;) {
        const uint32_t left = H - y;
        // Half of what is left to each worker, in rows of a strip.
        uint64_t rows = (uint64_t(left) * strips + 2 * workers - 1) / (2 * uint64_t(workers));
        rows = std::max<uint64_t>(rows, least);
        rows += rows & 1;
        if (rows + least > left)
            rows = left;
        for (uint32_t strip = 0; strip < strips; ++strip)
            order.push_back({strip * side, y, std::min(W, (strip + 1) * side), y + uint32_t(rows)});
        y += uint32_t(rows);
    }
    // The largest first: the last round takes the rows left over when they are too few to
    // halve again, and may be larger than the rounds before it.
    std::stable_sort(order.begin(), order.end(), [](const Block &a, const Block &b) {
        return uint64_t(a.x1 - a.x0) * (a.y1 - a.y0) > uint64_t(b.x1 - b.x0) * (b.y1 - b.y0);
    });
    return order;
}

// Runs body(y0, y1) over the rows [0, rows) in chunks of the given height, taken in turn by up
// to `threads` threads: a thread slowed by other work on its core holds the others up by one
// chunk at most, where fixed bands would wait for its whole band.
void runRowChunks(uint32_t rows, uint32_t chunk, unsigned threads,
                  const std::function<void(uint32_t y0, uint32_t y1)> &body)
{
    const uint32_t chunks = (rows + chunk - 1) / chunk;
    std::atomic<uint32_t> next{0};
    runImageBands(0, 0, 1, std::min<unsigned>(threads, chunks), threads, [&](ThreadImageRegion &) {
        for (uint32_t c = next++; c < chunks; c = next++)
            body(c * chunk, std::min(rows, (c + 1) * chunk));
    });
}

} // namespace qx::vantu::denoise
