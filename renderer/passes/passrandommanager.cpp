/*
 * Gives each pixel a shuffled random word and derives from it the digital shifts that scramble the
 * Sobol points drawn for that pixel. The table has to be built before samplers read it, and
 * initializePixel has to run before a camera sample's draws, since it resets the dimension and
 * shift word they advance. Past the last Sobol dimension, or without matrices, draws come from the
 * sampler's own PCG32 stream.
 */
#include "renderer/passes/passrandommanager.h"

#include "renderer/passes/sobolmatrices.h"

#include <new>
#include <utility>

namespace qx::vantu {

namespace {

constexpr uint64_t s_pcgMultiplier = 0x5851F42D4C957F2Dull;

// PCG32 seeded with an initial state and a stream.
void seedPcg(uint64_t &state, uint64_t &inc, uint64_t initialState, uint64_t stream)
{
    // The increment must be odd for the generator to reach its full period.
    inc = 2 * stream + 1;
    state = (inc + initialState) * s_pcgMultiplier + inc;
}

// The 52-bit digital shift made from a shift word with two multipliers.
uint64_t digitalShift(uint32_t word, uint32_t high, uint32_t low)
{
    // The products wrap at 32 bits; the low 20 bits of one land above the 32 bits of the other, 52
    // in all.
    return (uint64_t((word * high) & 0xfffffu) << 32) | uint64_t(word * low);
}

// Point `index` of one Sobol dimension, shifted, as a double in [0, 1).
double sobolValue(const uint64_t *columns, uint32_t index, uint64_t shift)
{
    uint64_t x = shift;
    // Each set bit of the index XORs in one column, so index 5 (binary 101) uses columns 0 and 2.
    for (uint32_t k = 0; index; ++k, index >>= 1)
        if (index & 1u)
            x ^= columns[k];
    return double(x) * 2.2204460492503131e-16; // 2^-52
}

} // namespace

bool PassRandomManager::create(uint2 size, unsigned seed)
{
    m_words.reset();
    m_width = m_height = m_count = 0;
    const uint64_t count = uint64_t(size.x) * size.y;
    if (count == 0 || count > 0xffffffffull)
        return false;
    m_words.reset(new (std::nothrow) uint32_t[count]);
    if (!m_words)
        return false;
    m_width = size.x;
    m_height = size.y;
    m_count = uint32_t(count);
    uint64_t state = 0, inc = 0;
    seedPcg(state, inc, 0, seed);
    for (uint32_t i = 0; i < m_count; ++i)
        m_words[i] = pcg32Step(state, inc);
    // Fisher-Yates with the unbiased bounded draw.
    for (uint32_t i = 0; m_count >= 2 && i + 1 < m_count; ++i) {
        const uint32_t b = m_count - i;
        // This is 2^32 mod b. Redrawing values below it leaves a multiple of b outcomes, so r % b
        // has no bias; for b = 3 it is 1 and just r = 0 is redrawn.
        const uint32_t threshold = (0u - b) % b;
        uint32_t r = pcg32Step(state, inc);
        while (r < threshold)
            r = pcg32Step(state, inc);
        std::swap(m_words[i], m_words[i + r % b]);
    }
    return true;
}

PassRandomManager::Sampler::Sampler(const PassRandomManager *table, uint32_t workerIndex)
    : m_table(table), m_matrices(sobol::Matrices::matrices())
{
    seedPcg(m_state, m_inc, 0, workerIndex);
}

void PassRandomManager::Sampler::initializePixel(uint2 pixel, unsigned sample)
{
    m_dimension = 8;
    // Index 0 would XOR in no column and return the bare shift, so samples count from 1.
    m_sampleIndex = sample + 1;
    // Without a table, or outside it, the word is 0; the shifts are then 0 and the Sobol points
    // stay unscrambled.
    const uint32_t word =
        m_table && pixel.x < m_table->width() && pixel.y < m_table->height()
            ? m_table->word(pixel.x, pixel.y)
            : 0;
    m_shiftWord = word * 0x1438D3F9u;
}

uint32_t PassRandomManager::Sampler::uniformUint(uint32_t bound)
{
    if (bound == 0)
        return 0;
    const uint32_t threshold = (0u - bound) % bound;
    for (;;) {
        const uint32_t value = uniformUint();
        if (value >= threshold)
            return value % bound;
    }
}

double PassRandomManager::Sampler::uniformDouble()
{
    if (m_dimension > s_lastSobolDimension || !m_matrices)
        return uniformRandomDouble();
    const uint64_t shift = digitalShift(m_shiftWord, 0xB5262C85u, 0x5139FD19u);
    m_shiftWord *= 0x5139FD19u;
    const double value =
        sobolValue(m_matrices + uint64_t(m_dimension) * sobol::Matrices::size, m_sampleIndex, shift);
    ++m_dimension;
    return value;
}

double2 PassRandomManager::Sampler::uniformDouble2()
{
    if (m_dimension > s_lastSobolDimension || !m_matrices)
        return uniformRandomDouble2();
    const uint64_t first = digitalShift(m_shiftWord, 0xB5262C85u, 0x5139FD19u);
    const uint64_t second = digitalShift(m_shiftWord, 0x6956C9FDu, 0x815C6C71u);
    // Both shifts come from the same word, so it advances once for the two dimensions.
    m_shiftWord *= 0x815C6C71u;
    const uint64_t *columns = m_matrices + uint64_t(m_dimension) * sobol::Matrices::size;
    const double2 values{sobolValue(columns, m_sampleIndex, first),
                         sobolValue(columns + sobol::Matrices::size, m_sampleIndex, second)};
    m_dimension += 2;
    return values;
}

double2 PassRandomManager::Sampler::uniformRandomDouble2()
{
    const double first = uniformRandomDouble();
    return {first, uniformRandomDouble()};
}

float2 PassRandomManager::Sampler::uniformFloat2()
{
    const float first = uniformFloat();
    return {first, uniformFloat()};
}

} // namespace qx::vantu
