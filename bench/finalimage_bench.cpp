// The final image's edge-resolve pass over one full tile of sub-pixels: its bands as fixed
// splits of the rows and with row stealing, on every hardware thread.

#include "bench.h"

#include "renderer/core/threadimageregion.h"
#include "renderer/image/vsi.h"
#include "renderer/image/vsigenerate.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using namespace qx::vantu;

// A 960 x 540 tile (the largest) as a render leaves it: a noisy upper part where a lamp and
// objects give the pass edges to resolve on most sub-pixels, and a smooth lower part (floor and
// walls) where nearly every sub-pixel keeps its clamped value. Rows cost unevenly, as in the
// renders.
bool fillTile(Vsi &vsi, uint2 size2)
{
    if (!vsi.createProduction({size2.x / 2, size2.y / 2}, 0.0f, nullptr))
        return false;
    VsiBuffers::NewProduction &tiles = vsi.buffers.newProduction;
    if (!tiles.tileHdr.create(size2.x, size2.y) || !tiles.tileLdr.create(size2.x, size2.y) ||
        !tiles.tileOut.create(size2.x, size2.y))
        return false;
    uint32_t state = 12345u;
    for (uint32_t y = 0; y < size2.y; ++y)
        for (uint32_t x = 0; x < size2.x; ++x) {
            state = state * 1664525u + 1013904223u;
            const float noise = float(state >> 8) * (1.0f / 16777216.0f);
            const bool busy = y < size2.y * 2 / 5;
            const float v = busy ? (noise < 0.1f ? 4.0f : 0.2f + noise) : 0.4f;
            const float3 hdr{v, 0.9f * v, 0.8f * v};
            tiles.tileHdr.at(x, y) = hdr;
            tiles.tileLdr.at(x, y) = {std::min(hdr.x, 1.0f), std::min(hdr.y, 1.0f),
                                      std::min(hdr.z, 1.0f)};
        }
    return true;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void finalImageEdgeResolve()
{
    const uint2 size2{1920, 1080};
    Vsi vsi;
    if (!fillTile(vsi, size2)) {
        qx::bench::report("final image edge resolve", "the tile could not be allocated");
        return;
    }
    const unsigned threads = hardwareThreads();
    const auto fixed = [&] {
        runImageBands(0, 0, size2.x, size2.y, threads, [&](ThreadImageRegion &band) {
            for (uint32_t y = band.begin.y; y < band.end.y; ++y)
                vsi.resolveEdgesRow(y, band.begin.x, band.end.x, size2);
        });
    };
    const auto stealing = [&] {
        runImageBandsWithStealing(
            0, 0, size2.x, size2.y, threads,
            [&](uint32_t y, uint32_t x0, uint32_t x1) { vsi.resolveEdgesRow(y, x0, x1, size2); });
    };
    // Alternated, so that both see the same load; the first round warms the pool and the tile.
    std::vector<double> fixedSeconds, stealingSeconds;
    for (int round = 0; round < 12; ++round) {
        const double a = qx::bench::now();
        fixed();
        const double b = qx::bench::now();
        stealing();
        const double c = qx::bench::now();
        if (round > 0) {
            fixedSeconds.push_back(b - a);
            stealingSeconds.push_back(c - b);
        }
    }
    const double f = median(fixedSeconds), s = median(stealingSeconds);
    char text[200];
    std::snprintf(text, sizeof text,
                  "1920 x 1080 sub-pixels, %u threads: fixed bands %.2f ms, with row stealing "
                  "%.2f ms (%.2fx), medians of 11",
                  threads, f * 1e3, s * 1e3, f / s);
    qx::bench::report("final image edge resolve", text);
}

} // namespace

VANTU_BENCHMARK(final_image_edge_resolve)
{
    finalImageEdgeResolve();
}
