#pragma once

#include "renderer/core/basictypes.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#include <emmintrin.h>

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

    // The float next above x towards infinity, as std::nextafter gives it, without the library
    // call (one per ray query): for a finite x at or above zero it is one step up the bit
    // pattern.
    static float floatAbove(float x)
    {
        if (!(x >= 0.0f) || x == std::numeric_limits<float>::infinity())
            return std::nextafter(x, std::numeric_limits<float>::infinity());
        if (x == 0.0f)
            return std::numeric_limits<float>::denorm_min();
        return std::bit_cast<float>(std::bit_cast<uint32_t>(x) + 1u);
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

// sin(x) in the low lane and cos(x) in the high lane for x in [-pi/4, pi/4], within 4e-15 of
// the exact values.
inline __m128d sinCosOctantLanes(double x)
{
    const double y = x * x;
    // Chebyshev fits in x^2 over [0, (pi/4)^2] of sin(x)/x and cos(x), made with mpmath's
    // chebyfit at 40 digits, evaluated by Horner's rule side by side, sine in the low lane:
    // sin = x (s0 + y (s1 + ...)), cos = 1 + y (c0 + y (c1 + ...)). The sine lane's last step
    // adds -0, which leaves every value as it is.
    const __m128d yy = _mm_set1_pd(y);
    __m128d p = _mm_set_pd(2.0630454379662294e-09, -2.4756558771980391e-08);
    p = _mm_add_pd(_mm_mul_pd(p, yy), _mm_set_pd(-2.7555233884847419e-07, 2.7555271893389817e-06));
    p = _mm_add_pd(_mm_mul_pd(p, yy), _mm_set_pd(2.4801578538562985e-05, -0.00019841263298390509));
    p = _mm_add_pd(_mm_mul_pd(p, yy), _mm_set_pd(-0.0013888888869978658, 0.0083333333238781501));
    p = _mm_add_pd(_mm_mul_pd(p, yy), _mm_set_pd(0.041666666666472306, -0.16666666666616686));
    p = _mm_add_pd(_mm_mul_pd(p, yy), _mm_set_pd(-0.49999999999999251, 0.99999999999999567));
    return _mm_add_pd(_mm_mul_pd(p, _mm_set_pd(y, x)), _mm_set_pd(1.0, -0.0));
}

// sin(2 pi u) in the low lane and cos(2 pi u) in the high lane, for u in [0, 1] (other u are
// wrapped into it), within 4e-15 of the exact values: the angle of a sampled direction around an
// axis, where the library call costs more than the rest of the sample. The octant comes from u,
// so each polynomial only spans an angle of at most pi/4. The octant's swap and signs are masks,
// not branches: they follow the random number, and a branch on it was mispredicted every other
// sample.
inline __m128d sinCosTwoPiLanes(double u)
{
    // Samplers give u in [0, 1); inside (0, 1) u - floor(u) is u itself, so the floor stays off
    // the path of a sampled direction. A wrapped value that rounds up to 1 (or a NaN) is the
    // angle 0.
    double wrapped = u;
    if (!(u > 0.0 && u < 1.0)) {
        wrapped = u - std::floor(u);
        if (!(wrapped < 1.0))
            wrapped = 0.0;
    }
    const double scaled = wrapped * 8.0;
    const int quadrant = (int(scaled) + 1) >> 1;
    // The angle from the nearest multiple of pi/2, in [-pi/4, pi/4].
    const __m128d p = sinCosOctantLanes((scaled - double(quadrant * 2)) * 0.78539816339744830962);
    // Odd quadrants swap the two; the sine is negative in quadrants 2 and 3, the cosine in 1
    // and 2 (quadrant 4 is quadrant 0 again).
    const __m128d swap = _mm_castsi128_pd(_mm_set1_epi64x(-int64_t(quadrant & 1)));
    const __m128d chosen =
        _mm_or_pd(_mm_and_pd(swap, _mm_shuffle_pd(p, p, 1)), _mm_andnot_pd(swap, p));
    const __m128i signs =
        _mm_set_epi64x(int64_t((quadrant + 1) & 2) << 62, int64_t(quadrant & 2) << 62);
    return _mm_xor_pd(chosen, _mm_castsi128_pd(signs));
}

// The sector of Shirley and Chiu's low-distortion map of the square [0, 1]^2 onto the unit
// disk ("A Low Distortion Map Between Disk and Square", 1997) that (x, y) falls in: the right
// or upper half of the square (upper), whether the horizontal coordinate dominates (wide),
// the dominant coordinate of the point about the square's centre and the other one. Which
// sector a sample falls in is a coin toss, so the sector is chosen by selects, not branches.
struct DiskSector {
    bool upper;
    bool wide;
    double major;
    double minor;
};
inline DiskSector diskSector(double x, double y)
{
    const double a = 2.0 * x - 1.0;
    const double b = 2.0 * y - 1.0;
    const bool upper = a > -b;
    const bool wide = upper ? a > b : a < b;
    return {upper, wide, wide ? a : b, wide ? b : a};
}

// That map as the point's radius and angle in radians: each sector's radius is the dominant
// coordinate (negated in the left and lower sectors) and its angle a base plus or minus a
// quarter pi times the ratio of the other coordinate to it.
inline void concentricDiskPolar(double x, double y, double &radius, double &angle)
{
    const double quarterPi = 0.7853981633974483;
    const DiskSector s = diskSector(x, y);
    const double step = quarterPi * (s.minor / s.major);
    const double base =
        s.wide ? (s.upper ? 0.0 : 4.0 * quarterPi) : (s.upper ? 2.0 : 6.0) * quarterPi;
    radius = s.upper ? s.major : -s.major;
    // The centre alone (both coordinates 0, in the last sector) has no ratio.
    angle = s.wide ? (s.upper ? step : base + step) : (s.major != 0.0 ? base - step : 0.0);
}

// The point of the map without its angle: each sector's angle is a multiple of pi/2 plus or
// minus the angle pi/4 (minor / major) of at most pi/4, so its sine and cosine are that small
// angle's, swapped and signed by the sector, and the point is the dominant coordinate times
// them. This is the short chain a lens sample takes before its ray can start: one division
// and the octant polynomials, no reduction of a full turn.
inline double2 concentricDiskPoint(double x, double y)
{
    const DiskSector s = diskSector(x, y);
    const double angle = s.major != 0.0 ? 0.7853981633974483 * (s.minor / s.major) : 0.0;
    const __m128d lanes = sinCosOctantLanes(angle);
    const double sine = _mm_cvtsd_f64(lanes);
    const double cosine = _mm_cvtsd_f64(_mm_unpackhi_pd(lanes, lanes));
    // In the left and lower sectors the dominant coordinate is negative and the angle is a
    // half turn further, which negates both factors: the product stays major times them.
    return s.wide ? double2{s.major * cosine, s.major * sine}
                  : double2{s.major * sine, s.major * cosine};
}

// sin(2 pi u) and cos(2 pi u), as sinCosTwoPiLanes gives them.
inline void sinCosTwoPi(double u, double &sine, double &cosine)
{
    const __m128d lanes = sinCosTwoPiLanes(u);
    sine = _mm_cvtsd_f64(lanes);
    cosine = _mm_cvtsd_f64(_mm_unpackhi_pd(lanes, lanes));
}

} // namespace qx::vantu
