/*
 * Computes Halton coordinates by mirroring an index's digits around the radix point after a random
 * permutation of each digit. The constructor finds the prime bases, then lays out one shared
 * permutation array, which initPermutations fills and may refill later. sample just reads these
 * tables, so the permutations must not be redrawn while another thread samples.
 */
#include "renderer/solvers/haltonsampler.h"

#include "renderer/core/randommanager.h"

#include <bit>
#include <numeric>
#include <utility>

namespace qx::vantu {

namespace {

// The largest float below 1: a double just under 1 may round up to 1 as a float.
const float s_belowOne = std::bit_cast<float>(0x3F7FFFFFu);

float toUnitFloat(double value)
{
    const float narrowed = float(value);
    return narrowed < 1.0f ? narrowed : s_belowOne;
}

} // namespace

HaltonSampler::HaltonSampler()
{
    uint32_t found = 0;
    for (uint32_t candidate = 2; found < s_dimensions; ++candidate) {
        bool prime = true;
        // Trial division by the primes found so far, up to the square root: 25 is rejected when 5
        // * 5 <= 25 lets 5 be tried.
        for (uint32_t i = 0; i < found && m_bases[i] * m_bases[i] <= candidate; ++i)
            if (candidate % m_bases[i] == 0) {
                prime = false;
                break;
            }
        if (prime)
            m_bases[found++] = candidate;
    }
    uint32_t offset = 0;
    for (uint32_t d = 0; d < s_dimensions; ++d) {
        const uint64_t base = m_bases[d];
        uint32_t digits = 0;
        // Counts the digits of the largest 32-bit index: base 2 gives 32, base 3 gives 21. reach
        // needs 64 bits, as it passes 2^32 before the loop ends.
        for (uint64_t reach = 1; reach <= 0xffffffffull; reach *= base)
            ++digits;
        m_digits[d] = digits;
        m_offsets[d] = offset;
        offset += m_bases[d];
    }
    m_permutations.resize(offset);
    initPermutations(0);
}

void HaltonSampler::initPermutations(uint64_t seed)
{
    uint64_t inc = (seed << 1) | 1u;
    uint64_t state = (seed + inc) * 0x5851F42D4C957F2Dull + inc;
    // One stream serves the dimensions in turn, so a change in the order or number of draws alters
    // the later permutations too.
    for (uint32_t d = 0; d < s_dimensions; ++d) {
        uint16_t *permutation = m_permutations.data() + m_offsets[d];
        const uint32_t base = m_bases[d];
        std::iota(permutation, permutation + base, uint16_t(0));
        // Fisher-Yates with the unbiased bounded draw.
        for (uint32_t i = base - 1; i > 0; --i) {
            const uint32_t bound = i + 1;
            const uint32_t threshold = (0u - bound) % bound;
            uint32_t r = pcg32Step(state, inc);
            while (r < threshold)
                r = pcg32Step(state, inc);
            std::swap(permutation[i], permutation[r % bound]);
        }
    }
}

float HaltonSampler::sample(uint32_t dimension, uint32_t index) const
{
    if (dimension >= s_dimensions)
        return 0.0f;
    const uint32_t base = m_bases[dimension];
    const uint16_t *permutation = m_permutations.data() + m_offsets[dimension];
    const double step = 1.0 / base;
    double scale = step, value = 0.0;
    // Runs over leading zeros as well, because the permutation may map 0 to another digit. In base
    // 2 with 0 and 1 swapped, index 0 sums to 1 - 2^-32, which toUnitFloat then keeps below 1.
    for (uint32_t k = 0; k < m_digits[dimension]; ++k) {
        value += permutation[index % base] * scale;
        index /= base;
        scale *= step;
    }
    return toUnitFloat(value);
}

float HaltonSampler::radicalInverse(uint32_t base, uint32_t index)
{
    // Base 0 would divide by zero and base 1 would never shrink the index. In base 2, index 6
    // (binary 110) gives 0.25 + 0.125 = 0.375.
    if (base < 2)
        return 0.0f;
    const double step = 1.0 / base;
    double scale = step, value = 0.0;
    for (; index; index /= base, scale *= step)
        value += (index % base) * scale;
    return toUnitFloat(value);
}

} // namespace qx::vantu
