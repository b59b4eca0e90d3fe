/*
 * Builds the sampler's lookup tables and turns their entries into sample values. Tables::build
 * fills the per-pixel words and then the shuffled sequences from one generator, and sharedTables
 * keeps the last result behind a mutex for reuse. A draw picks the entry at the current sample
 * index, mixes it with a hashed word and reverses its bits, or also maps it through the Sobol'
 * matrix for a pair. The sampler's table pointer, scramble word, sample index and dimension
 * counters must therefore be set before a table draw.
 */
#include "renderer/solvers/interactivesampler.h"

#include "foundation/logging.h"

#include <mutex>
#include <utility>

namespace qx::vantu {

namespace {

// Any fixed seed: the tables only need to be the same at every start.
constexpr uint64_t TableSeed = 0x853C49E6748FEA9Bull;
constexpr uint64_t TableSequence = 0xDA3E39CB94B95BDBull;

// Divided, not multiplied by its rounded reciprocal: 65535 must give exactly 1.
constexpr double SequenceScale = 65535.0;

void shuffle(LdsSystem::SequenceSamples &entries, uint32_t begin, uint32_t size,
             StandardRandomManager &rng)
{
    for (uint32_t i = 0; i + 1 < size; ++i) {
        const uint32_t j = i + rng.uniformUint(size - i);
        std::swap(entries[begin + i], entries[begin + j]);
    }
}

// Blocks [0, 16), [16, 32), [32, 64) ... [512, 1024), then blocks of 1024: the first 2^k
// entries are always a permutation of 0 to 2^k - 1 up to k = 10.
bool fillSequence(LdsSystem::SequenceSamples &entries, StandardRandomManager &rng)
{
    if (!entries.create(LdsSystem::SequenceLength))
        return false;
    for (uint32_t i = 0; i < LdsSystem::SequenceLength; ++i)
        entries[i] = uint16_t(i);
    shuffle(entries, 0, 16, rng);
    // Size and start are equal here, so doubling both keeps each block ending at a power of two:
    // 16 to 32, 32 to 64, up to 512 to 1024. From there the step stays 1024, which divides the
    // sequence length, so the last block ends exactly at it.
    uint32_t begin = 16, size = 16;
    while (begin < LdsSystem::SequenceLength) {
        shuffle(entries, begin, size, rng);
        begin += size;
        if (size < 1024)
            size *= 2;
    }
    return true;
}

} // namespace

uint16_t LdsSystem::dimensionWord(uint16_t pixelWord, uint32_t dimension, bool pair)
{
    // The finaliser of MurmurHash3: every input bit reaches every output bit, so the words of
    // two dimensions are unrelated across pixels.
    uint32_t h = uint32_t(pixelWord) | (dimension << 16) | (pair ? 0x80000000u : 0u);
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return uint16_t(h >> 16);
}

bool LdsSystem::Tables::build(uint32_t w, uint32_t h)
{
    // built() looks only at the sequence filled last, so the pixel words are checked by their own
    // count.
    if (built() && w == width && h == height && pixelScrambles.count == uint64_t(w) * h)
        return true;
    free();
    const uint64_t pixels = uint64_t(w) * h;
    if (pixels > 0xFFFFFFFFull) {
        logError("Insufficient memory: an image of %u x %u pixels has too many pixels for the "
                 "interactive sampler.",
                 w, h);
        return false;
    }
    StandardRandomManager rng;
    rng.state = TableSeed;
    rng.inc = TableSequence | 1u;
    // The pixel words are drawn first, so the sequences that follow depend on the resolution too.
    bool ok = pixelScrambles.create(pixels);
    for (uint64_t i = 0; ok && i < pixels; ++i)
        pixelScrambles[i] = uint16_t(rng.uniformUint());
    for (uint32_t d = 0; ok && d < SequenceCount; ++d)
        ok = fillSequence(sequences1d[d], rng);
    for (uint32_t d = 0; ok && d < SequenceCount; ++d)
        ok = fillSequence(sequences2d[d], rng);
    if (!ok) {
        free();
        logError("Insufficient memory: could not allocate the interactive sampler's tables.");
        return false;
    }
    width = w;
    height = h;
    return true;
}

std::shared_ptr<const LdsSystem::Tables> LdsSystem::sharedTables(uint32_t width, uint32_t height)
{
    static std::mutex s_mutex;
    static std::shared_ptr<const Tables> s_last;
    const std::lock_guard<std::mutex> lock(s_mutex);
    if (s_last && s_last->width == width && s_last->height == height)
        return s_last;
    // The last tables go first: two resolutions' tables need not fit at once.
    s_last.reset();
    auto tables = std::make_shared<Tables>();
    if (!tables->build(width, height))
        return nullptr;
    // Stored only on success: after a failure the cache stays empty and the next call tries again.
    s_last = tables;
    return s_last;
}

void LdsSystem::Tables::free()
{
    for (uint32_t d = 0; d < SequenceCount; ++d) {
        sequences1d[d].free();
        sequences2d[d].free();
    }
    pixelScrambles.free();
    width = height = 0;
}

void LdsSystem::Sampler::seed(uint32_t index)
{
    state = 0;
    inc = (uint64_t(index) << 1) | 1u;
    uniformUint();
    state += index;
    uniformUint();
}

double LdsSystem::Sampler::nextImportance1d()
{
    double x;
    if (sampleIndex >= PseudoRandomIndex) {
        x = pseudoRandom();
    } else {
        const uint32_t d = dimension1d++;
        if (d >= SequenceCount) {
            x = pseudoRandom();
        } else {
            // XOR with a fixed word and adding 1 modulo 65536 are both one-to-one, so a pixel's
            // 65536 samples still visit each 16-bit value once per dimension. A mixed value of 0
            // becomes 1, reverses to 32768 and gives about 0.50001.
            const uint16_t v = uint16_t(
                (dimensionWord(scramble, d, false) ^ sequences->sequences1d[d][sampleIndex]) +
                1u);
            x = double(reverseBits16(v)) / SequenceScale;
        }
    }
    // 65535 divides to exactly 1, which wraps to 0 to keep the range half-open.
    return x < 1.0 ? x : x - 1.0;
}

double2 LdsSystem::Sampler::nextImportanceSample2d(uint16_t word)
{
    // The counter advances even when the draw is pseudo-random.
    const uint32_t d = dimension2d++;
    if (d >= SequenceCount || sampleIndex >= PseudoRandomIndex) {
        const double first = pseudoRandom();
        return {first, pseudoRandom()};
    }
    // Both coordinates come from the same index, which is what makes them a stratified pair.
    const uint16_t v =
        uint16_t((dimensionWord(word, d, true) ^ sequences->sequences2d[d][sampleIndex]) + 1u);
    return {double(reverseBits16(v)) / SequenceScale, double(sobolSecond16(v)) / SequenceScale};
}

float fixedRadicalInverse(uint32_t base, uint32_t n)
{
    uint64_t m = 0xFFFFFFFFull;
    uint64_t r = 0;
    // m is the weight of the current digit. For base 2 and n = 3 the weights are 2147483647 and
    // 1073741823, whose sum scales to 0.75. A base below 2 skips the loop and gives 0, since 0
    // would divide by zero and 1 would never shrink n.
    while (n != 0 && base >= 2) {
        m /= base;
        r += uint64_t(n % base) * m;
        n /= base;
    }
    return float(double(r) * LdsSystem::Sampler::OutputScale);
}

uint16_t reverseBits16(uint16_t v)
{
    uint32_t x = v;
    // Swaps bytes, then nibbles, bit pairs and single bits: 0x0001 becomes 0x0100, 0x1000, 0x4000
    // and finally 0x8000.
    x = ((x & 0xFF00u) >> 8) | ((x & 0x00FFu) << 8);
    x = ((x & 0xF0F0u) >> 4) | ((x & 0x0F0Fu) << 4);
    x = ((x & 0xCCCCu) >> 2) | ((x & 0x3333u) << 2);
    x = ((x & 0xAAAAu) >> 1) | ((x & 0x5555u) << 1);
    return uint16_t(x);
}

uint16_t sobolSecond16(uint16_t v)
{
    uint32_t m = 0x8000u, s = 0;
    for (uint32_t bits = v; bits != 0; bits >>= 1) {
        if (bits & 1u)
            s ^= m;
        // Steps to the next bit's direction number: 0x8000, 0xC000, 0xA000, 0xF000 and so on.
        // Index 3 combines the first two into 0x4000, a quarter of the range.
        m ^= m >> 1;
    }
    return uint16_t(s);
}

} // namespace qx::vantu
