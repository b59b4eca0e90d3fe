#pragma once

#include <cstdint>
#include <vector>

namespace qx::vantu {

// The Halton sequence over the first 256 prime bases with randomly permuted digits. Each
// dimension has one permutation of its base's digits, applied to every digit of the index
// (leading zeros included, up to the digits that any 32-bit index needs), so the first b^k
// points of a dimension in base b still fall one in each interval of width b^-k.
class HaltonSampler {
public:
    static constexpr uint32_t s_dimensions = 256;

    HaltonSampler();

    // Draws the digit permutations of every dimension from a 64-bit seed; the same seed
    // gives the same permutations.
    void initPermutations(uint64_t seed);

    // Coordinate `dimension` of point `index`, in [0, 1); 0 for dimensions from 256 on.
    float sample(uint32_t dimension, uint32_t index) const;

    // The plain radical inverse of index in a base (no permutation), in [0, 1).
    static float radicalInverse(uint32_t base, uint32_t index);

    uint32_t base(uint32_t dimension) const { return m_bases[dimension]; }

private:
    uint32_t m_bases[s_dimensions] = {};
    // Digits of a 32-bit index in each base.
    uint32_t m_digits[s_dimensions] = {};
    // Where each dimension's permutation starts in m_permutations.
    uint32_t m_offsets[s_dimensions] = {};
    std::vector<uint16_t> m_permutations;
};

} // namespace qx::vantu
