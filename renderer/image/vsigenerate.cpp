#include "renderer/image/vsigenerate.h"

#include "renderer/core/threadimageregion.h"

#include "foundation/parallel.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include <xmmintrin.h>

namespace qx::vantu {

void VsiGenerate::FilterReducing::compute(float sharpness)
{
    const float a = sharpness * 0.01f;
    const float r = a > 0.0f ? std::sqrt(a) : 0.0f;
    const float sigma = 0.55f - 0.55f * r + 0.3f * r;
    const float c = 0.3989423f / sigma;
    const float k = 1.0f / (sigma * sigma);
    // Sub-pixels are half an output pixel apart: (d - p)^2 / 4 / (2 sigma^2).
    float g[4][16];
    for (int d = 0; d < 4; ++d)
        for (int m = 0; m < 16; ++m) {
            const float p = 1.03125f + float(m) / 16.0f;
            const float offset = float(d) - p;
            g[d][m] = c * std::exp(-(offset * offset) * 0.125f * k);
        }
    double raw[16];
    double total = 0.0;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            double sum = 0.0;
            for (int m = 0; m < 16; ++m)
                for (int n = 0; n < 16; ++n)
                    sum += double(g[j][m] * g[i][n]);
            raw[i * 4 + j] = sum * (1.0 / 256.0);
            total += raw[i * 4 + j];
        }
    for (int i = 0; i < 16; ++i)
        weights[i] = float(raw[i] / total);
}

bool VsiGenerate::ReduceData::create(uint32_t n)
{
    count = n;
    for (int i = 0; i < 4; ++i) {
        // One cleared cell past the row's last: the filter reads each cell as four floats.
        if (!buffers[i].create(2 * uint64_t(n) + 3))
            return false;
        rows[i] = buffers[i].data;
    }
    return true;
}

void VsiGenerate::ReduceData::prepareRowLDR(const Vector2d<float3> &tile, unsigned row,
                                            unsigned tileColumn, unsigned bandColumn,
                                            unsigned tileRow, unsigned subRow, bool rightEdge)
{
    float3 *cells = rows[row];
    const unsigned o = bandColumn - tileColumn;
    const unsigned t = subRow - tileRow;
    const uint32_t n2 = 2 * count;
    for (uint32_t i = 0; i < n2; ++i) {
        const float3 &v = tile.at(o + i, t);
        cells[1 + i] = {std::min(v.x, 1.0f), std::min(v.y, 1.0f), std::min(v.z, 1.0f)};
    }
    // The neighbours outside the band are used as stored: tiles overlap, so inside a tile a
    // band has real neighbours except at the image edges.
    cells[0] = o == 0 ? cells[1] : tile.at(o - 1, t);
    cells[n2 + 1] = rightEdge ? cells[n2] : tile.at(o + n2, t);
}

namespace {

float brightness(const float3 &v)
{
    return (v.x + v.y + v.z) * 0.33333334f;
}

// Damping of the centre sample S(1, 1) against its eight neighbours in rows and columns 0-2.
float outlierFactor(const float3 *const rows[4], uint32_t base)
{
    const float centre = brightness(rows[1][base + 1]);
    if (double(centre) < 1e-6)
        return 1.0f;
    const float threshold = 0.25f * centre;
    const float spread = 0.75f * centre;
    const float K = 0.4f / (spread * spread);
    float N = 1.0f, acc = 0.0f;
    int cnt = 0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            if (i == 1 && j == 1)
                continue;
            const float L = brightness(rows[i][base + j]);
            if (L > centre) {
                N -= 0.4f;
                continue;
            }
            const float ratio = L / centre;
            acc += ratio * ratio;
            cnt += 1;
            if (L > threshold)
                N -= (L - threshold) * (L - threshold) * K;
        }
    if (N >= 0.25f && cnt > 0)
        return std::sqrt(acc / float(cnt)) * N + (1.0f - N);
    return 1.0f;
}

} // namespace

void VsiGenerate::ReduceData::filter(float3 *out, const FilterReducing &filter, bool) const
{
    static_assert(sizeof(float3) == 3 * sizeof(float), "cells are read as consecutive floats");
    // The three channels side by side, each summed over the 16 taps in the same order as one
    // channel at a time would be (the fourth lane, the next cell's first channel, is never
    // read): every output is the same float.
    __m128 weights[16];
    for (int k = 0; k < 16; ++k)
        weights[k] = _mm_set1_ps(filter.weights[k]);
    for (uint32_t x = 0; x < count; ++x) {
        const uint32_t base = 2 * x;
        const float phi = outlierFactor(rows, base);
        __m128 sum = _mm_setzero_ps();
        for (int i = 0; i < 4; ++i) {
            const float *cells = &rows[i][base].x;
            for (int j = 0; j < 4; ++j) {
                const __m128 w =
                    i == 1 && j == 1 ? _mm_set1_ps(filter.weights[5] * phi) : weights[i * 4 + j];
                sum = _mm_add_ps(sum, _mm_mul_ps(w, _mm_loadu_ps(cells + 3 * j)));
            }
        }
        alignas(16) float lanes[4];
        _mm_store_ps(lanes, sum);
        out[x] = {lanes[0], lanes[1], lanes[2]};
    }
}

bool VsiDithering::create(uint32_t pixels)
{
    width = pixels;
    stride = pixels + 4;
    return errors.create(3 * uint64_t(stride));
}

void VsiDithering::add(Rgb error, uint32_t x)
{
    // Jarvis, Judice and Ninke (1976): weights in 48ths over the next two cells of the row and
    // five cells of each of the next two rows.
    static constexpr float s_weights[3][5] = {
        {0.0f, 0.0f, 0.0f, 0.14583333f, 0.104166664f},
        {0.0625f, 0.104166664f, 0.14583333f, 0.104166664f, 0.0625f},
        {0.020833334f, 0.0625f, 0.104166664f, 0.0625f, 0.020833334f},
    };
    for (uint32_t row = 0; row < 3; ++row) {
        Rgb *cells = errors.data + uint64_t(row) * stride + x;
        for (uint32_t k = 0; k < 5; ++k) {
            const float w = s_weights[row][k];
            if (w == 0.0f)
                continue;
            cells[k].r += error.r * w;
            cells[k].g += error.g * w;
            cells[k].b += error.b * w;
        }
    }
}

void VsiDithering::shift()
{
    Rgb *rows = errors.data;
    std::copy(rows + stride, rows + 3 * uint64_t(stride), rows);
    std::fill(rows + 2 * uint64_t(stride), rows + 3 * uint64_t(stride), Rgb{});
}

unsigned hardwareThreads()
{
    return std::max(1u, std::thread::hardware_concurrency());
}

void runImageBands(uint32_t x, uint32_t y, uint32_t width, uint32_t height, unsigned threads,
                   const std::function<void(ThreadImageRegion &band)> &body)
{
    if (height == 0)
        return;
    // The bands stay those of the thread count asked for (dithering runs within a band, so
    // they shape the image); the process's worker threads take them in turn, which spares
    // every short phase of an image the start and join of threads of its own.
    const uint32_t n = std::min(std::max(threads, 1u), height);
    runInParallel(n, [&](uint64_t part) {
        ThreadImageRegion band;
        placeBand(band, uint32_t(part), n, x, y, width, height);
        body(band);
    });
}

void runImageBandsWithStealing(
    uint32_t x, uint32_t y, uint32_t width, uint32_t height, unsigned threads,
    const std::function<void(uint32_t row, uint32_t columnBegin, uint32_t columnEnd)> &row)
{
    if (height == 0)
        return;
    ThreadImageRegionSystem system;
    if (!system.createBands(x, y, width, height, threads)) {
        // Without the band records the same rows run in fixed bands.
        runImageBands(x, y, width, height, threads, [&](ThreadImageRegion &band) {
            for (uint32_t r = band.begin.y; r < band.end.y; ++r)
                row(r, band.begin.x, band.end.x);
        });
        return;
    }
    system.runWithStealing(WorkerPool::shared(), row);
}

} // namespace qx::vantu
