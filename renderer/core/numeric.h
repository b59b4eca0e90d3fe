#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>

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
        const float edge = p + 1.0f;
        // The float next below the edge, as nextafter(edge, p) gives it without the library
        // call (two per sample): the edge is at least 1, so one step down is the bit pattern
        // below; where the edge rounds to p itself nextafter returns p.
        const float below = edge > p ? std::bit_cast<float>(std::bit_cast<uint32_t>(edge) - 1u) : p;
        return std::min(p + offset, below);
    }

    // The float next above t towards +infinity, as nextafter(t, infinity) gives it, without
    // the library call that every ray query would pay.
    static float floatAbove(float t)
    {
        const uint32_t bits = std::bit_cast<uint32_t>(t);
        if (t >= 0.0f) // +0 and -0 both step to the smallest positive float
            return t == HUGE_VALF ? t : std::bit_cast<float>((bits & 0x7fffffffu) + 1u);
        if (t < 0.0f)
            return std::bit_cast<float>(bits - 1u);
        return t;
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

// Room for N values of a plain type, left as it is: scratch arrays on hot paths whose element
// type clears itself on construction would otherwise be cleared on every call. Write an element
// before reading it.
template <class T, size_t N> struct ScratchArray {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                  "ScratchArray holds plain values only.");
    alignas(T) unsigned char bytes[sizeof(T) * N];

    T *data() { return reinterpret_cast<T *>(bytes); }
    T &operator[](size_t i) { return data()[i]; }
};

// sin(2 pi u) and cos(2 pi u) for u in [0, 1] (other u are wrapped into it), within 4e-15 of
// the exact values: the angle of a sampled direction around an axis, where the library call
// costs more than the rest of the sample. The octant comes from u, so each polynomial only
// spans an angle of at most pi/4, and no branch depends on the random number.
inline void sinCosTwoPi(double u, double &sine, double &cosine)
{
    const double scaled = (u - std::floor(u)) * 8.0;
    const int quadrant = (std::min(int(scaled), 7) + 1) >> 1;
    // The angle from the nearest multiple of pi/2, in [-pi/4, pi/4].
    const double x = (scaled - 2.0 * double(quadrant)) * 0.78539816339744830962;
    const double y = x * x;
    // Chebyshev fits in x^2 over [0, (pi/4)^2] of sin(x)/x and cos(x), made with mpmath's
    // chebyfit at 40 digits.
    const double s =
        x * (0.99999999999999567 +
             y * (-0.16666666666616686 +
                  y * (0.0083333333238781501 +
                       y * (-0.00019841263298390509 +
                            y * (2.7555271893389817e-06 + y * -2.4756558771980391e-08)))));
    const double c =
        1.0 + y * (-0.49999999999999251 +
                   y * (0.041666666666472306 +
                        y * (-0.0013888888869978658 +
                             y * (2.4801578538562985e-05 +
                                  y * (-2.7555233884847419e-07 + y * 2.0630454379662294e-09)))));
    const bool swap = quadrant & 1;
    const double a = swap ? c : s, b = swap ? s : c;
    sine = (quadrant & 2) ? -a : a;
    cosine = ((quadrant + 1) & 2) ? -b : b;
}

} // namespace qx::vantu
