#include "renderer/solvers/ldssystemdiva2.h"

#include "foundation/compression.h"
#include "foundation/logging.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

namespace qx::vantu {

namespace impl {
extern const uint8_t qmcTableStream[];
extern const uint64_t qmcTableStreamSize;
extern const uint64_t qmcTableStreamInflatedSize;
} // namespace impl

namespace {

constexpr uint64_t PcgMultiplier = 6364136223846793005ull;
constexpr uint64_t BlockBytes = LdsSystemDiva2::SamplesPerDimension * 4;

uint64_t readU64(const uint8_t *p)
{
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | p[i];
    return value;
}

// PCG32 seeded with initial state `initState` and sequence `sequence` (pcg32_srandom_r).
Rng seededPcg(uint64_t initState, uint64_t sequence)
{
    Rng rng;
    rng.inc = (sequence << 1) | 1u;
    rng.state = (rng.inc + initState) * PcgMultiplier + rng.inc;
    return rng;
}

} // namespace

bool LdsSystemDiva2::decodeTable(const uint8_t *bytes, uint64_t size, Vector<float2, true> &out)
{
    Vector<float2, true> decoded;
    if (!bytes || !decoded.create(TableSize))
        return false;
    uint64_t offset = 0;
    for (uint32_t d = 0; d < Dimensions; ++d) {
        // ".k." unpacked u64 "." packed u64 "." then the packed bytes.
        if (offset > size || size - offset < 21)
            return false;
        const uint8_t *h = bytes + offset;
        if (h[0] != '.' || h[2] != '.' || h[11] != '.' || h[20] != '.')
            return false;
        const uint64_t unpacked = readU64(h + 3);
        const uint64_t packed = readU64(h + 12);
        offset += 21;
        if (unpacked != BlockBytes || packed > size - offset)
            return false;
        // Kind 0 stores the bytes as they are, kind 1 as a zlib stream.
        const ds::Vector<uint8_t> inflated =
            h[1] == '1' ? decompress(bytes + offset, packed, false, BlockBytes)
                        : ds::Vector<uint8_t>();
        const uint8_t *block = nullptr;
        if (h[1] == '1' && inflated.count == BlockBytes)
            block = inflated.data;
        else if (h[1] == '0' && packed == BlockBytes)
            block = bytes + offset;
        offset += packed;
        if (!block)
            return false;
        for (uint32_t s = 0; s < SamplesPerDimension; ++s) {
            const uint8_t *p = block + 4 * s;
            const uint32_t x = p[0] | uint32_t(p[1]) << 8, y = p[2] | uint32_t(p[3]) << 8;
            if (x > 63 || y > 63)
                return false;
            decoded[d * SamplesPerDimension + s] = {cellValue(uint8_t(x)), cellValue(uint8_t(y))};
        }
    }
    if (offset != size)
        return false;
    out.swap(decoded);
    return true;
}

namespace {

// The embedded table decoded afresh; empty (logged) when it does not decode.
Vector<float2, true> decodeEmbeddedTable()
{
    Vector<float2, true> table;
    const ds::Vector<uint8_t> bytes = decompress(impl::qmcTableStream, impl::qmcTableStreamSize,
                                                 false, impl::qmcTableStreamInflatedSize);
    if (!LdsSystemDiva2::decodeTable(bytes.data, bytes.count, table))
        logError("The embedded QMC table is damaged.");
    return table;
}

} // namespace

const float2 *LdsSystemDiva2::embeddedTable()
{
    static const Vector<float2, true> s_table = decodeEmbeddedTable();
    return s_table.count == TableSize ? s_table.data : nullptr;
}

bool LdsSystemDiva2::create(uint32_t newSeed, uint32_t newWidth, uint32_t newHeight)
{
    seed = newSeed;
    width = height = 0;
    const uint64_t count = uint64_t(newWidth) * newHeight;
    if (count > 0xFFFFFFFFull || !scramble.create(count)) {
        scramble.free();
        logError("Insufficient memory: could not allocate the sampler's scramble table.");
        return false;
    }
    width = newWidth;
    height = newHeight;
    // The standard PCG32 seeding with initial state seed on the system's fixed stream.
    rng.inc = 0x233436ef27a1ull;
    rng.state = (rng.inc + seed) * PcgMultiplier + rng.inc;
    for (uint64_t i = 0; i < count; ++i)
        scramble[i] = rng.uniformUint();
    StandardRandomManager bounded;
    bounded.state = rng.state;
    bounded.inc = rng.inc;
    for (uint64_t i = 0; i + 1 < count; ++i) {
        const uint32_t r = bounded.uniformUint(uint32_t(count - i));
        std::swap(scramble[i], scramble[i + r]);
    }
    rng.state = bounded.state;

    cells = embeddedCells();
    return cells != nullptr;
}

const LdsSystemDiva2::Cell *LdsSystemDiva2::embeddedCells()
{
    // On cache-line boundaries, so that a sample index's cells take exactly two lines.
    alignas(64) static Cell s_cells[TableSize];
    static const bool s_filled = [] {
        // The float table is four times the size of the cells and only a step to them: it is
        // not kept.
        const Vector<float2, true> decoded = decodeEmbeddedTable();
        if (decoded.count != TableSize)
            return false;
        const float2 *table = decoded.data;
        // Every coordinate is a cell index times the cell scale, so the rounded quotient gives
        // the index back exactly.
        for (uint32_t d = 0; d < Dimensions; ++d)
            for (uint32_t k = 0; k < SamplesPerDimension; ++k) {
                const float2 &point = table[d * SamplesPerDimension + k];
                s_cells[k * Dimensions + d] = {uint8_t(point.x / CellScale + 0.5f),
                                               uint8_t(point.y / CellScale + 0.5f)};
            }
        return true;
    }();
    return s_filled ? s_cells : nullptr;
}

void LdsSystemDiva2::Sampler::create(LdsSystemDiva2 *owner, uint32_t seed, uint32_t worker)
{
    system = owner;
    cells = embeddedCells();
    for (uint32_t i = 0; i < 64; ++i)
        cellValues[i] = cellValue(uint8_t(i));
    generator = seededPcg(seed, worker);
    pixelIndex = 0;
    lightBlock = ~0ull;
    cameraActive = true;
}

namespace {

// The second Sobol' dimension's direction number of each bit of the index (the rows of
// Pascal's triangle modulo 2 from the top bit down): all in the upper half of a 64-bit
// word for indices below 2^32, so the upper half alone is kept.
constexpr std::array<uint32_t, 32> sobolDirections = [] {
    std::array<uint32_t, 32> v{};
    uint32_t bits = 1u << 31;
    for (uint32_t i = 0; i < 32; ++i, bits ^= bits >> 1)
        v[i] = bits;
    return v;
}();

// A 64-bit word of upper half high and lower half low, times 2^-64, with one rounding:
// both terms are exact, so their sum rounds as the word's own conversion would, without
// the branch an unsigned 64-bit conversion takes on the top bit.
double unitFromWords(uint32_t high, uint32_t low)
{
    return double(high) * 0x1p-32 + double(low) * 0x1p-64;
}

// The point of scrambledSobol02, inline in the pixel's set-up.
[[gnu::always_inline]] inline double2 sobol02Point(uint32_t index, uint64_t scrambleX,
                                                   uint64_t scrambleY)
{
    uint32_t sobol = 0;
    for (uint32_t k = index; k; k &= k - 1)
        sobol ^= sobolDirections[std::countr_zero(k)];
    const uint32_t x = reverseBits32(index) ^ uint32_t(scrambleX >> 32);
    const uint32_t y = sobol ^ uint32_t(scrambleY >> 32);
    // A word near 2^64 rounds to 2^64; the point stays inside [0, 1).
    constexpr double below1 = 0.99999999999999989;
    return {std::min(unitFromWords(x, uint32_t(scrambleX)), below1),
            std::min(unitFromWords(y, uint32_t(scrambleY)), below1)};
}

} // namespace

void LdsSystemDiva2::Sampler::initializePixel(uint2 pixel, uint32_t sampleIndex)
{
    cameraActive = true;
    pixelIndex = uint64_t(pixel.y) * system->width + pixel.x;
    // A worker's own running stream would make every draw depend on the pixels the worker
    // happened to take before, and the workers take chunks of pixels as they come free.
    generator = keyedRng(system->seed, pixelIndex, sampleIndex);
    uint32_t &slot = system->scramble[pixelIndex];
    if ((sampleIndex & 4095u) == 0)
        slot = uniformUint();
    const uint32_t a = slot;
    // The stream's first draws are read here without the general draw's bookkeeping.
    const uint32_t d = a & 31u;
    const FirstCells first = firstCells(a, sampleIndex);
    // The cells are read before the generator steps: a byte read may alias its state, which
    // would otherwise be written back before each read.
    const float cjx = cellValues[first.jitter[0]], cjy = cellValues[first.jitter[1]];
    const float clx = cellValues[first.lens[0]], cly = cellValues[first.lens[1]];
    const float cb = cellValues[first.bounce[0]];
    const float jx = cjx + jitterValue();
    const float jy = cjy + jitterValue();
    jitter = {jx, jy};
    const float lx = clx + jitterValue();
    const float ly = cly + jitterValue();
    lensPair = {double(lx), double(ly)};
    firstBounceValue = double(cb + jitterValue());

    const uint32_t s1 = first.state * Multiplier;
    const uint32_t s2 = s1 * Multiplier;
    const uint32_t s3 = s2 * Multiplier;
    const uint32_t s4 = s3 * Multiplier;
    firstBouncePair = sobol02Point(sampleIndex, uint64_t(s1) << 32 | s2, uint64_t(s3) << 32 | s4);
    // The first-bounce value left the y of its dimension pending.
    camera = {s4, sampleIndex, uint16_t((d + 2) | 0x8000u), uint16_t(d + 3)};
    prefetchNext(camera);
}

void LdsSystemDiva2::Sampler::setUpLightStream()
{
    cameraActive = false;
    const uint64_t path =
        uint64_t(camera.sampleIndex) * (uint64_t(system->width) * system->height) + pixelIndex;
    const uint32_t index = uint32_t(path) & 4095u;
    const uint64_t block = path >> 12;
    if (block != lightBlock || system->seed != lightSeed) {
        // Keyed apart from every camera sample's generator by the word above the seed.
        lightScramble = keyedRng(uint64_t(system->seed) | 1ull << 32, block, 0).uniformUint();
        lightBlock = block;
        lightSeed = system->seed;
    }
    light = {lightScramble >> 5, index, 0, uint16_t(lightScramble & 31u)};
    prefetchNext(light);
}

double2 scrambledSobol02(uint32_t index, uint64_t scrambleX, uint64_t scrambleY)
{
    return sobol02Point(index, scrambleX, scrambleY);
}

} // namespace qx::vantu
