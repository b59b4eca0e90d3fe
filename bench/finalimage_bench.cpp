// The final image's edge-resolve pass over one full tile of sub-pixels: its bands as fixed
// splits of the rows and with row stealing, on every hardware thread. And a render's first
// display image at 512 x 512, made in strips of rows of several heights.

#include "bench.h"

#include "renderer/cameras/tonemapping.h"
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

// The display image of a 512 x 512 render after its first pass (no post-processing), as the
// render thread makes it while the workers wait. Each strip of rows is a few parallel loops,
// and on a loaded machine each loop's end waits for a preempted thread that holds a band: the
// strip height sets how many such ends an image has. Run it beside a busy loop on every core.
void displayImageStrips()
{
    const uint32_t W = 512, H = 512;
    Vsi vsi;
    if (!vsi.createProduction({W, H}, 0.0f, nullptr)) {
        qx::bench::report("display image strips", "the render state could not be allocated");
        return;
    }
    vsi.exposureScale = 1.0f;
    uint32_t state = 12345u;
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x) {
            state = state * 1664525u + 1013904223u;
            const float v = 0.05f + float(state >> 8) * (1.0f / 16777216.0f);
            vsi.buffers.newProduction.xyzSums.at(x, y) = {v, 1.1f * v, 0.9f * v};
            vsi.buffers.production.sampleCounts.at(x, y) = 1;
            for (uint32_t j = 0; j < 2; ++j)
                for (uint32_t i = 0; i < 2; ++i)
                    vsi.buffers.newProduction.subpixelSums.at(2 * x + i, 2 * y + j) = v * 0.75f;
        }
    const vsi::Linear tonemapping{1.0f};
    const uint32_t strips[] = {16, 64, 512};
    std::vector<double> seconds[3];
    // Alternated, so that every height sees the same load; the first round warms up.
    for (int round = 0; round < 16; ++round)
        for (int k = 0; k < 3; ++k) {
            vsi.stripRows = strips[k];
            const double a = qx::bench::now();
            vsi.generateProduction(qx::String("linear"), tonemapping, false, false);
            if (round > 0)
                seconds[k].push_back(qx::bench::now() - a);
        }
    char text[200];
    std::snprintf(text, sizeof text,
                  "512 x 512, %u threads, medians of 15: strips of 16 rows %.2f ms, 64 rows "
                  "%.2f ms, 512 rows %.2f ms",
                  hardwareThreads(), median(seconds[0]) * 1e3, median(seconds[1]) * 1e3,
                  median(seconds[2]) * 1e3);
    qx::bench::report("display image strips", text);
}

} // namespace

VANTU_BENCHMARK(display_image_strips)
{
    displayImageStrips();
}

VANTU_BENCHMARK(final_image_edge_resolve)
{
    finalImageEdgeResolve();
}
