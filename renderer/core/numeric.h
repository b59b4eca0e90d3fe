#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace qx::vantu {

// Small numeric functions of the renderer.
struct Numeric {
    // The number of binary digits of value without leading zeros: 0 for 0, 32 for 2^31 and
    // above. 1 << GetNumberOfSignificantBits(n - 1) is the smallest power of two not below n.
    static constexpr uint32_t GetNumberOfSignificantBits(uint32_t value)
    {
        return uint32_t(std::bit_width(value));
    }

    // The film coordinate of a sample at `offset` in [0, 1] inside pixel `pixel`. The sum is
    // kept below pixel + 1: rounded to float it reaches the next pixel's edge for offsets
    // within half a unit in the last place of 1 (about 2e-6 at pixel 36), and the sample
    // would then be accumulated in the neighbouring pixel.
    static float pixelPosition(uint32_t pixel, float offset)
    {
        const float p = float(pixel);
        return std::min(p + offset, std::nextafter(p + 1.0f, p));
    }
};

} // namespace qx::vantu
