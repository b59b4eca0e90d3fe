#pragma once

// Arithmetic of fixed-length blocks of doubles that compiles to packed instructions.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qx::vantu {

// e^x for x in [-708, 709], where the result is a normal number, within one unit in the last
// place: the library's exp costs a call, an errno wrapper and table lookups, and none of them
// vectorise, while the sky evaluates dozens per view. Argument reduction by a multiple of
// ln 2 in two parts and a rational approximation of e^r on |r| <= ln2 / 2 (the classic
// reduction and minimax coefficients of the freely distributable fdlibm); no special cases, so
// a loop of these compiles to packed arithmetic. Outside the range the result is wrong.
//
// The reduction and coefficients: Copyright (C) 1993 by Sun Microsystems, Inc. All rights
// reserved. Developed at SunPro, a Sun Microsystems, Inc. business. Permission to use, copy,
// modify, and distribute this software is freely granted, provided that this notice is
// preserved.
inline double expOfNormalResult(double x)
{
    constexpr double invLn2 = 1.44269504088896338700e+00;
    // ln 2 in two parts, the first with 32 significant bits: k ln2High is exact.
    constexpr double ln2High = 6.93147180369123816490e-01;
    constexpr double ln2Low = 1.90821492927058770002e-10;
    constexpr double p1 = 1.66666666666666019037e-01;
    constexpr double p2 = -2.77777777770155933842e-03;
    constexpr double p3 = 6.61375632143793436117e-05;
    constexpr double p4 = -1.65339022054652515390e-06;
    constexpr double p5 = 4.13813679705723846039e-08;
    // Adding 1.5 * 2^52 rounds to an integer, which the low bits of the sum then hold.
    constexpr double shifter = 6755399441055744.0;
    const double shifted = x * invLn2 + shifter;
    const double k = shifted - shifter;
    const double high = x - k * ln2High;
    const double low = k * ln2Low;
    const double r = high - low;
    const double t = r * r;
    const double c = r - t * (p1 + t * (p2 + t * (p3 + t * (p4 + t * p5))));
    const double y = 1.0 - ((low - (r * c) / (2.0 - c)) - high);
    // 2^k from k's low bits moved into the exponent field; k is within [-1022, 1023] here.
    const uint64_t scaleBits =
        (std::bit_cast<uint64_t>(shifted) << 52) + std::bit_cast<uint64_t>(1.0);
    return y * std::bit_cast<double>(scaleBits);
}

// acos(x) for x in [-1, 1] within one unit in the last place, NaN outside: the library's is a
// call through an errno wrapper of 45-80 instructions; this is its rational approximation
// inline. The three ranges and their coefficients are those of the freely distributable
// fdlibm: Copyright (C) 1993 by Sun Microsystems, Inc. All rights reserved. Developed at
// SunPro, a Sun Microsystems, Inc. business. Permission to use, copy, modify, and distribute
// this software is freely granted, provided that this notice is preserved.
inline double acosWithinAnUlp(double x)
{
    constexpr double pi = 3.14159265358979311600e+00;
    constexpr double halfPiHigh = 1.57079632679489655800e+00;
    constexpr double halfPiLow = 6.12323399573676603587e-17;
    // asin(s) = s + s R(s^2) on [0, 0.5], R = z P(z) / Q(z).
    const auto ratio = [](double z) {
        constexpr double p0 = 1.66666666666666657415e-01;
        constexpr double p1 = -3.25565818622400915405e-01;
        constexpr double p2 = 2.01212532134862925881e-01;
        constexpr double p3 = -4.00555345006794114027e-02;
        constexpr double p4 = 7.91534994289814532176e-04;
        constexpr double p5 = 3.47933107596021167570e-05;
        constexpr double q1 = -2.40339491173441421878e+00;
        constexpr double q2 = 2.02094576023350569471e+00;
        constexpr double q3 = -6.88283971605453293030e-01;
        constexpr double q4 = 7.70381505559019352791e-02;
        const double p = z * (p0 + z * (p1 + z * (p2 + z * (p3 + z * (p4 + z * p5)))));
        const double q = 1.0 + z * (q1 + z * (q2 + z * (q3 + z * q4)));
        return p / q;
    };
    const double magnitude = std::fabs(x);
    if (magnitude < 0.5) {
        const double z = x * x;
        return halfPiHigh - (x - (halfPiLow - x * ratio(z)));
    }
    if (!(magnitude < 1.0)) {
        // +-1 exactly, or NaN for everything beyond and for NaN.
        if (x == 1.0)
            return 0.0;
        if (x == -1.0)
            return pi + 2.0 * halfPiLow;
        return std::numeric_limits<double>::quiet_NaN();
    }
    if (x < 0.0) {
        // acos(x) = pi - 2 asin(sqrt((1 + x) / 2)).
        const double z = (1.0 + x) * 0.5;
        const double s = std::sqrt(z);
        const double w = ratio(z) * s - halfPiLow;
        return pi - 2.0 * (s + w);
    }
    // acos(x) = 2 asin(sqrt((1 - x) / 2)), the root split into a head with its low 32 bits
    // cleared, whose square is exact, and a correction.
    const double z = (1.0 - x) * 0.5;
    const double s = std::sqrt(z);
    const double head = std::bit_cast<double>(std::bit_cast<uint64_t>(s) & 0xffffffff00000000ull);
    const double c = (z - head * head) / (s + head);
    const double w = ratio(z) * s + c;
    return 2.0 * (head + w);
}

// e^x of in[0 ... Count) into out, Count even, equal to std::exp within one unit in the last
// place: the common range in packed arithmetic, the rest (overflow, subnormal results,
// infinities, NaN) through the library once the clamping has changed an argument.
template <uint32_t Count> inline void expOfBlock(const double *in, double *out)
{
    static_assert(Count % 2 == 0);
    alignas(16) double clamped[Count];
    // maxpd and minpd spelt out: x > low ? x : low is what maxpd(x, low) gives, signed zeros
    // included, and it compiles to packed compares and blends at whatever width the caller is
    // built for, where the library's min and max would keep their IEEE semantics with several
    // instructions each. NaN becomes -708 here and fails the range test below.
    for (uint32_t i = 0; i < Count; ++i) {
        const double x = in[i];
        const double above = x > -708.0 ? x : -708.0;
        clamped[i] = above < 709.0 ? above : 709.0;
    }
    // A reduction of its own, in integers: a flag set inside the clamping loop keeps it scalar.
    uint64_t inside = 1;
    for (uint32_t i = 0; i < Count; ++i)
        inside &= uint64_t(in[i] >= -708.0) & uint64_t(in[i] <= 709.0);
    const bool changed = inside == 0;
    // A separate loop: fused with the clamping, the compiler branches on the clamped ends and
    // vectorises neither.
    for (uint32_t i = 0; i < Count; ++i)
        out[i] = expOfNormalResult(clamped[i]);
    if (!changed) [[likely]]
        return;
    for (uint32_t i = 0; i < Count; ++i)
        if (!(in[i] >= -708.0 && in[i] <= 709.0))
            out[i] = std::exp(in[i]);
}

// sqrt of in[0 ... Count) into out, Count even. With errno in force a loop of std::sqrt keeps
// a branch per value and stays scalar; the packed root rounds the same.
template <uint32_t Count> inline void sqrtOfBlock(const double *in, double *out)
{
    static_assert(Count % 2 == 0);
#if defined(__SSE2__)
    for (uint32_t i = 0; i < Count; i += 2)
        _mm_storeu_pd(out + i, _mm_sqrt_pd(_mm_loadu_pd(in + i)));
#else
    for (uint32_t i = 0; i < Count; ++i)
        out[i] = std::sqrt(in[i]);
#endif
}

} // namespace qx::vantu
