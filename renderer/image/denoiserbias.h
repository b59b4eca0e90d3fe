#pragma once

// The denoiser's bias step, run after each of its passes. Private to the denoiser's units.

#include "renderer/core/threadimageregion.h"
#include "renderer/image/vsigenerate.h"
#include "renderer/image/denoiserwindows.h"

namespace qx::vantu::denoise {

// The fit's own bias: where its mean over a small box differs from the input's by more
// than the input's noise allows (the rims a wide window leaves beside a shadow's edge),
// the difference is taken off, shrunk by how much of it the noise may explain. On flat
// noisy ground the difference is noise and the fit stays as it is. Only the fits of about
// the pixel's own level count: across a step of the fit (an edge it keeps) the differences
// belong to another level. Measured on the fits in the output, each pixel's correction is
// handed to write (x, y, its index, the correction); false without memory.
template <typename FitAt, typename ReceivesAt, typename Write>
bool correctBias(unsigned threads, uint32_t bw, uint32_t bh, const FitAt &fitAt, const float *input,
                 const float *noiseOf, const ReceivesAt &receivesAt, Write &&write)
{
    constexpr uint32_t boxSide = 2 * s_biasRadius + 1;
    // A row's fits minus their inputs and the fits' luminance (infinite where a pixel has no
    // samples, so that it never counts), in records of four floats.
    const auto residualRow = [&](uint32_t qy, float *r) {
        for (uint32_t x = 0; x < bw; ++x, r += 4) {
            const uint64_t i = uint64_t(qy) * bw + x;
            const float *fit = fitAt(x, qy);
            for (int k = 0; k < 3; ++k)
                r[k] = fit[k] - input[3 * i + k];
            r[3] = receivesAt(i) ? luminance(fit) : INFINITY;
        }
    };
    // The rows are corrected in chunks taken in turn, each measuring the residuals of its
    // boxes' rows as it goes, in a ring (no plane of the whole tile). A chunk reads rows up
    // to the box's radius beyond its edges, whose fits its neighbour may already have
    // corrected (write may change what fitAt reads): the rows beside every edge between
    // two chunks are measured first, before any chunk writes.
    const uint32_t chunk =
        std::max<uint32_t>(2 * boxSide, (bh + 3 * threads - 1) / (3 * threads));
    const uint32_t chunks = (bh + chunk - 1) / chunk;
    constexpr uint32_t seamRows = 2 * s_biasRadius;
    // The rows [c chunk - radius, c chunk + radius) beside the edge c, for 0 < c < chunks.
    std::unique_ptr<float[]> seams;
    try {
        seams.reset(new float[4 * uint64_t(bw) * seamRows * (chunks - 1)]);
    } catch (const std::bad_alloc &) {
        return false;
    }
    const auto seamRow = [&](uint32_t qy) -> float * {
        const uint32_t c = (qy + s_biasRadius) / chunk;
        if (c == 0 || c >= chunks || qy >= c * chunk + s_biasRadius)
            return nullptr;
        const uint64_t row = uint64_t(c - 1) * seamRows + (qy + s_biasRadius - c * chunk);
        return &seams[4 * row * bw];
    };
    runRowChunks(chunks - 1, 1, threads, [&](uint32_t c0, uint32_t c1) {
        for (uint32_t c = c0 + 1; c <= c1; ++c)
            for (uint32_t qy = c * chunk - s_biasRadius;
                 qy < std::min(bh, c * chunk + s_biasRadius); ++qy)
                residualRow(qy, seamRow(qy));
    });
    // Where every fit of the box is near the pixel's level (flat ground, most of an image), the
    // box's sums are those of the whole box: kept by rows of the box's width, with the fits'
    // least and greatest luminance, for the box's rows in a ring.
    std::atomic<uint32_t> nextChunk{0}, ready{0};
    runImageBands(0, 0, 1, std::min(threads, chunks), threads, [&](ThreadImageRegion &) {
        std::vector<float> ring, residual;
        try {
            ring.resize(6 * uint64_t(boxSide) * bw);
            residual.resize(4 * uint64_t(boxSide) * bw);
        } catch (const std::bad_alloc &) {
            // A worker without memory for its rings leaves the chunks to the others.
            return;
        }
        ready.fetch_add(1);
        const auto residualOf = [&](uint32_t qy) {
            return &residual[4 * uint64_t(qy % boxSide) * bw];
        };
        const auto rowSums = [&](uint32_t qy) {
            float *row = residualOf(qy);
            if (const float *seam = seamRow(qy))
                std::copy(seam, seam + 4 * uint64_t(bw), row);
            else
                residualRow(qy, row);
            float *out = &ring[6 * uint64_t(qy % boxSide) * bw];
            for (uint32_t x = 0; x < bw; ++x, out += 6) {
                const uint32_t qx0 = x > s_biasRadius ? x - s_biasRadius : 0;
                const uint32_t qx1 = std::min<uint32_t>(bw - 1, x + s_biasRadius);
                const float *r = &row[4 * uint64_t(qx0)];
                Lanes sums = {0.0f, 0.0f, 0.0f, 0.0f};
                float least = INFINITY, most = -INFINITY;
                for (uint32_t qx = qx0; qx <= qx1; ++qx, r += 4) {
                    sums += colourAndOne(r);
                    least = std::min(least, r[3]);
                    most = std::max(most, r[3]);
                }
                std::memcpy(out, &sums, sizeof sums);
                out[4] = least;
                out[5] = most;
            }
        };
        // The rows of the chunks this worker takes, one after another.
        for (uint32_t y = 0, y1 = 0;; ++y) {
            if (y == y1) {
                const uint32_t c = nextChunk++;
                if (c >= chunks)
                    break;
                y = c * chunk;
                y1 = std::min(bh, y + chunk);
                const uint32_t first = y > s_biasRadius ? y - s_biasRadius : 0;
                for (uint32_t qy = first; qy < std::min<uint32_t>(bh, y + s_biasRadius); ++qy)
                    rowSums(qy);
            }
            if (y + s_biasRadius < bh)
                rowSums(y + s_biasRadius);
            const uint32_t qy0 = y > s_biasRadius ? y - s_biasRadius : 0;
            const uint32_t qy1 = std::min<uint32_t>(bh - 1, y + s_biasRadius);
            // The ring's rows of the box, top to bottom, found once for the whole row.
            const float *boxRows[boxSide];
            const float *residualRows[boxSide];
            uint32_t boxHeight = 0;
            for (uint32_t qy = qy0; qy <= qy1; ++qy) {
                residualRows[boxHeight] = residualOf(qy);
                boxRows[boxHeight++] = &ring[6 * uint64_t(qy % boxSide) * bw];
            }
            const auto measure = [&](uint32_t x, uint64_t i, float *fix) {
                const float noise = noiseOf[i];
                if (!(noise > 0.0f))
                    return;
                const float level = luminance(fitAt(x, y));
                const float near = s_biasLevel * noise;
                // The colour's sums and the count as four lanes.
                Lanes total = {0.0f, 0.0f, 0.0f, 0.0f};
                float least = INFINITY, most = -INFINITY;
                for (uint32_t row = 0; row < boxHeight; ++row) {
                    const float *v = boxRows[row] + 6 * uint64_t(x);
                    total += loadLanes(v);
                    least = std::min(least, v[4]);
                    most = std::max(most, v[5]);
                }
                if (!((least - level) * (least - level) <= near &&
                      (most - level) * (most - level) <= near)) {
                    // Only the records near the pixel's level count.
                    total = Lanes{0.0f, 0.0f, 0.0f, 0.0f};
                    const uint32_t qx0 = x > s_biasRadius ? x - s_biasRadius : 0;
                    const uint32_t qx1 = std::min<uint32_t>(bw - 1, x + s_biasRadius);
                    for (uint32_t row = 0; row < boxHeight; ++row) {
                        const float *r = residualRows[row] + 4 * uint64_t(qx0);
                        for (uint32_t qx = qx0; qx <= qx1; ++qx, r += 4) {
                            const float apart = r[3] - level;
                            const float counts = apart * apart <= near ? 1.0f : 0.0f;
                            total += counts * colourAndOne(r);
                        }
                    }
                }
                const float sum[3] = {total[0], total[1], total[2]}, count = total[3];
                if (!(count > 0.5f))
                    return;
                const float bias[3] = {sum[0] / count, sum[1] / count, sum[2] / count};
                const float shift = luminance(bias);
                const float chance = s_biasDamping * noise / count;
                if (!(shift * shift > chance))
                    return;
                const float keep = 1.0f - chance / (shift * shift);
                for (int k = 0; k < 3; ++k)
                    fix[k] = -keep * bias[k];
            };
            for (uint32_t x = 0; x < bw; ++x) {
                const uint64_t i = uint64_t(y) * bw + x;
                float fix[3] = {0.0f, 0.0f, 0.0f};
                measure(x, i, fix);
                write(x, y, i, fix);
            }
        }
    });
    return ready.load() > 0;
}

} // namespace qx::vantu::denoise
