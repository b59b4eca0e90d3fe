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

// Starts loading the cache line of address for a read that comes soon. GCC 12 drops
// __builtin_prefetch (and _mm_prefetch) in some inlined callers, so x86 spells it out.
inline void prefetchLine(const void *address)
{
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char *>(address)));
#else
    __builtin_prefetch(address);
#endif
}

} // namespace qx::vantu
