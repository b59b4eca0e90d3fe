#pragma once

// Arithmetic of fixed-length blocks of doubles that compiles to packed instructions.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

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
