#pragma once

#include "renderer/core/basictypes.h"
#include "renderer/core/numeric.h"
#include "renderer/core/randommanager.h"
#include "renderer/core/vector.h"

#include <cstdint>

namespace qx::vantu {

// The 32 bits of value in reverse order (bit 0 becomes bit 31).
inline uint32_t reverseBits32(uint32_t value)
{
    value = (value >> 16) | (value << 16);
    value = ((value & 0xff00ff00u) >> 8) | ((value & 0x00ff00ffu) << 8);
    value = ((value & 0xf0f0f0f0u) >> 4) | ((value & 0x0f0f0f0fu) << 4);
    value = ((value & 0xccccccccu) >> 2) | ((value & 0x33333333u) << 2);
    return ((value & 0xaaaaaaaau) >> 1) | ((value & 0x55555555u) << 1);
}

// The production solver's sample system: a scramble value per pixel and the QMC table
// (64 dimensions x 4096 two-dimensional samples; embeddedTable is dimension-major, the cells
// the sampler reads sample-major), with the seed and the generator that fill the scramble
// table.
class LdsSystemDiva2 {
public:
    static constexpr uint32_t Dimensions = 64;
    static constexpr uint32_t SamplesPerDimension = 4096;
    static constexpr uint32_t TableSize = Dimensions * SamplesPerDimension;
    // Two float steps below 1/64: a cell corner plus a jitter below 1/64 stays below 1.
    static constexpr float CellScale = 0.015624998f;

    // The embedded QMC table, inflated once per process: TableSize points, element (d, s) at
    // d * 4096 + s, each coordinate a 64 x 64 cell corner times 0.015624998. Null (logged once)
    // when the embedded data does not decode.
    static const float2 *embeddedTable();
    // Decodes a QMC table file (64 framed zlib blocks of 4096 little-endian (x, y) u16 cells)
    // into table (TableSize points); false when the bytes are not such a table.
    static bool decodeTable(const uint8_t *bytes, uint64_t size, Vector<float2, true> &table);

    // A table point as its two 64 x 64 cell indices. Every draw reads one point at a random
    // sample index, so the table is kept at a quarter of the float size: it then stays in a
    // core's second-level cache, where the float table missed on most draws.
    struct Cell {
        uint8_t x;
        uint8_t y;
    };
    // The embedded table as cells, built once per process from the embedded data (decoded as
    // for embeddedTable, which is not kept); null when it does not decode.
    static const Cell *embeddedCells();
    // The coordinate of a cell index: the float that embeddedTable holds for it.
    static float cellValue(uint8_t index) { return float(index) * CellScale; }

    // Seeds the generator with seed, fills the width x height scramble table with its outputs
    // and shuffles it, and points at the QMC table. False (logged) when memory runs out or the
    // table does not decode.
    bool create(uint32_t seed, uint32_t width, uint32_t height);

    // Cells are stored sample-major (the 64 dimensions of a sample index side by side, two
    // cache lines): the sample indices of a stream's next draws are known before their
    // dimensions are.
    const Cell &cell(uint32_t dimension, uint32_t sample) const
    {
        return cells[(sample & (SamplesPerDimension - 1)) * Dimensions +
                     (dimension & (Dimensions - 1))];
    }
    float2 entry(uint32_t dimension, uint32_t sample) const
    {
        const Cell &c = cell(dimension, sample);
        return {cellValue(c.x), cellValue(c.y)};
    }

    Vector<uint32_t, true> scramble;
    uint32_t width = 0;
    uint32_t height = 0;
    // The process's table (shared by every system, never written).
    const Cell *cells = nullptr;
    uint32_t seed = 0;
    Rng rng;

    class Sampler;
};

// The random numbers of one worker's pixel samples: low-discrepancy dimensions from the QMC
// table, decorrelated per pixel by the scramble value, with a pseudo-random jitter below one
// table cell; the "random" draws come from a PCG32 generator restarted for every pixel sample.
class LdsSystemDiva2::Sampler final : public RandomManager {
public:
    static constexpr uint32_t Multiplier = 0xb5262c85u;

    // One quasi-random stream: the scrambled state, the sample index, the dimension whose y
    // coordinate is pending (0 none; bit 15 marks it) and the next dimension.
    struct Stream {
        uint32_t state = 0;
        uint32_t sampleIndex = 0;
        uint16_t pending = 0;
        uint16_t next = 0;
    };

    // Points the sampler at the system and seeds its generator for worker `worker` (PCG32
    // with initial state seed and stream worker).
    void create(LdsSystemDiva2 *system, uint32_t seed, uint32_t worker);

    // Prepares the camera stream and the reserved camera values of one pixel sample. The
    // generator restarts at the sample's own key (the system's seed, the pixel, the sample
    // index): which worker takes the sample, and what it sampled before, changes no draw.
    // The pixel's scramble value is drawn afresh at samples 0, 4096, 8192, ...
    void initializePixel(uint2 pixel, uint32_t sampleIndex);
    // Starts loading the scramble value of a pixel set up soon.
    void prefetchPixel(uint2 pixel) const
    {
        const uint64_t index = uint64_t(pixel.y) * system->width + pixel.x;
        if (index < system->scramble.count)
            prefetchLine(&system->scramble[index]);
    }
    // Starts loading the table cells that initializePixel reads first for a pixel sample set up
    // soon (its scramble value should be in the cache by now: see prefetchPixel). A sample
    // that draws a new scramble value is left alone: its value is not known yet.
    void prefetchPixelCells(uint2 pixel, uint32_t sampleIndex) const
    {
        const uint64_t index = uint64_t(pixel.y) * system->width + pixel.x;
        if ((sampleIndex & 4095u) == 0 || index >= system->scramble.count)
            return;
        const FirstCells first = firstCells(system->scramble[index], sampleIndex);
        prefetchLine(first.jitter);
        prefetchLine(first.lens);
        prefetchLine(first.bounce);
    }
    // Switches to the light stream for the light subpath of the pixel sample set up last. The
    // light subpaths are numbered over the image, sample index times pixel count plus the
    // pixel's row-major index; path n reads table sample n AND 4095, and the 4096 paths of
    // one block of numbers share one scramble value drawn from the seed and the block, so that
    // the light subpaths of neighbouring pixels stratify each other whoever traces them.
    void setUpLightStream();

    uint32_t uniformUint() override { return pcg32Step(generator.state, generator.inc); }
    uint32_t uniformUint(uint32_t) override { return 0; }
    // Inline, as are the stream's helpers: the production tracer calls the draws through this
    // type, and every vertex takes several.
    double uniformDouble() override
    {
        Stream &s = activeStream();
        s.state *= Multiplier;
        const uint8_t *row = rowOf(s.state + s.sampleIndex);
        float value;
        if (s.pending != 0) {
            value = cellValues[row[2 * (s.pending & (Dimensions - 1)) + 1]];
            s.pending = 0;
        } else {
            value = cellValues[row[2 * (s.next & (Dimensions - 1))]];
            s.pending = uint16_t(s.next | 0x8000u);
            ++s.next;
        }
        prefetchAfterNext(s);
        return double(value + jitterValue());
    }
    double2 uniformDouble2() override
    {
        Stream &s = activeStream();
        const uint32_t d = s.next;
        s.state *= Multiplier;
        const uint8_t *point = rowOf(s.state + s.sampleIndex) + 2 * (d & (Dimensions - 1));
        const float x = cellValues[point[0]] + jitterValue();
        const float y = cellValues[point[1]] + jitterValue();
        ++s.next;
        prefetchAfterNext(s);
        return {double(x), double(y)};
    }
    double uniformRandomDouble() override
    {
        return double(uniformUint()) * 2.328306437080797e-10;
    }
    double2 uniformRandomDouble2() override
    {
        const double first = uniformRandomDouble();
        return {first, uniformRandomDouble()};
    }
    float uniformFloat() override { return 0.0f; }
    float2 uniformFloat2() override { return {}; }

    LdsSystemDiva2 *system = nullptr;
    // The process's table (as the system's), and the float of each cell index: a draw then
    // reads its coordinate with two loads, without a conversion and a product.
    const Cell *cells = nullptr;
    float cellValues[Dimensions] = {};
    double2 lensPair;
    double2 firstBouncePair;
    double firstBounceValue = 0.0;
    float2 jitter;
    Stream camera;
    // Light subpath numbers: emitter point, emission direction, first light-side scattering,
    // emitter choice.
    double u1 = 0.0, u2 = 0.0, u3 = 0.0, u4 = 0.0, u5 = 0.0, u6 = 0.0, u0 = 0.0;
    Stream light;
    // The row-major index of the pixel of the current sample.
    uint64_t pixelIndex = 0;
    // The block of light-path numbers and the seed whose scramble value lightScramble holds.
    uint64_t lightBlock = ~0ull;
    uint32_t lightSeed = 0;
    uint32_t lightScramble = 0;
    Rng generator;
    bool cameraActive = true;

private:
    // The cells of a pixel sample's first draws from its scramble value a: a pair for the
    // jitter, a pair for the lens and the x of the first-bounce value, those of a fresh stream
    // at dimension a AND 31 (below 32, so that none wraps), each from the next state; state is
    // the stream's state after them.
    struct FirstCells {
        const uint8_t *jitter;
        const uint8_t *lens;
        const uint8_t *bounce;
        uint32_t state;
    };
    FirstCells firstCells(uint32_t a, uint32_t sampleIndex) const
    {
        const uint32_t d = a & 31u;
        const uint32_t t1 = (a >> 5) * Multiplier;
        const uint32_t t2 = t1 * Multiplier;
        const uint32_t t3 = t2 * Multiplier;
        return {rowOf(t1 + sampleIndex) + 2 * d, rowOf(t2 + sampleIndex) + 2 * (d + 1),
                rowOf(t3 + sampleIndex) + 2 * (d + 2), t3};
    }
    // The cells of the sample index k's 64 dimensions, x and y of each side by side.
    const uint8_t *rowOf(uint32_t k) const
    {
        return &cells[(k & (SamplesPerDimension - 1)) * Dimensions].x;
    }
    // Starts loading the table points of the stream's next three draws: their sample indices
    // are known ahead, and the load otherwise stalls the draw (the index is random, the table
    // is not in the first-level cache). Their dimensions are at most two further, almost
    // always on the same line.
    void prefetchNext(const Stream &s) const
    {
        const uint32_t dimension = (s.pending != 0 ? s.pending : s.next) & (Dimensions - 1);
        const uint32_t first = s.state * Multiplier;
        const uint32_t second = first * Multiplier;
        prefetchLine(rowOf(first + s.sampleIndex) + 2 * dimension);
        prefetchLine(rowOf(second + s.sampleIndex) + 2 * dimension);
        prefetchLine(rowOf(second * Multiplier + s.sampleIndex) + 2 * dimension);
    }
    // A draw starts the load of the third draw after it: the two before that were started by
    // the draws before (or by the stream's set-up). Draws come in short bursts a ray and a
    // material apart, and a load started only one draw ahead was still waited for at the
    // start of the next burst. The third draw's dimension is at most two further, on the same
    // line but where it crosses the middle of the sample's 64.
    void prefetchAfterNext(const Stream &s) const
    {
        const uint32_t dimension = (s.pending != 0 ? s.pending : s.next) & (Dimensions - 1);
        const uint32_t third = s.state * (Multiplier * Multiplier * Multiplier);
        prefetchLine(rowOf(third + s.sampleIndex) + 2 * dimension);
    }
    // A jitter below 1/64, one table cell.
    float jitterValue() { return float(uniformUint()) * 3.6379786e-12f; }
    Stream &activeStream() { return cameraActive ? camera : light; }
};

// The point of a scrambled (0,2)-sequence for sample index k: bit-reversed k and the second
// Sobol' dimension, each XORed with a 64-bit scramble word and scaled by 2^-64 (at most the
// largest double below 1).
double2 scrambledSobol02(uint32_t index, uint64_t scrambleX, uint64_t scrambleY);

} // namespace qx::vantu
