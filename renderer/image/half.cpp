#include "renderer/image/half.h"

#include "foundation/hwinfo.h"

#include <Imath/half.h>
#include <immintrin.h>

#include <cstring>

namespace qx::vantu {

uint16_t floatToHalf(float value)
{
    return Imath::half(value).bits();
}

float halfToFloat(uint16_t bits)
{
    Imath::half h;
    h.setBits(bits);
    return float(h);
}

namespace {

uint16_t addHalves(uint16_t a, uint16_t b)
{
    return floatToHalf(halfToFloat(a) + halfToFloat(b));
}

} // namespace

half3 half3::fromFloat(float3 value)
{
    return {floatToHalf(value.x), floatToHalf(value.y), floatToHalf(value.z)};
}

float3 half3::toFloat() const
{
    return {halfToFloat(x), halfToFloat(y), halfToFloat(z)};
}

half3 &half3::operator+=(half3 other)
{
    x = addHalves(x, other.x);
    y = addHalves(y, other.y);
    z = addHalves(z, other.z);
    return *this;
}

half4 half4::fromFloat(float4 value)
{
    return {floatToHalf(value.x), floatToHalf(value.y), floatToHalf(value.z), floatToHalf(value.w)};
}

float4 half4::toFloat() const
{
    return {halfToFloat(x), halfToFloat(y), halfToFloat(z), halfToFloat(w)};
}

half4 &half4::operator+=(half4 other)
{
    x = addHalves(x, other.x);
    y = addHalves(y, other.y);
    z = addHalves(z, other.z);
    w = addHalves(w, other.w);
    return *this;
}

namespace {

// The conversion instructions need the processor's vector state, which the AVX check covers.
// Read from the processor record rather than the compiler's feature test, which not every
// compiler offers for f16c.
const bool s_halfConversions = [] {
    const hw::impl::Info &info = hw::impl::Info::instance();
    return info.avxUsable && info.f16c;
}();

// The instructions round to nearest even, keep half subnormals and overflow to infinity as
// Imath's conversions do (quiet NaNs keep their bits too); the sum is the same single-precision
// addition.
__attribute__((target("avx,f16c"))) uint64_t addRoundedLanes(uint64_t sum, __m128 value)
{
    const __m128i rounded = _mm_cvtps_ph(value, _MM_FROUND_TO_NEAREST_INT);
    const __m128 total =
        _mm_add_ps(_mm_cvtph_ps(_mm_cvtsi64_si128(int64_t(sum))), _mm_cvtph_ps(rounded));
    return uint64_t(_mm_cvtsi128_si64(_mm_cvtps_ph(total, _MM_FROUND_TO_NEAREST_INT)));
}

// sum += Halves::fromFloat(value), with lanes holding value's floats (and zeros beyond).
template <class Halves, class Floats> void addRoundedHalves(Halves &sum, Floats value, __m128 lanes)
{
    if (!s_halfConversions) {
        sum += Halves::fromFloat(value);
        return;
    }
    uint64_t bits = 0;
    std::memcpy(&bits, &sum, sizeof(Halves));
    bits = addRoundedLanes(bits, lanes);
    std::memcpy(static_cast<void *>(&sum), &bits, sizeof(Halves));
}

} // namespace

void addRounded(half3 &sum, float3 value)
{
    addRoundedHalves(sum, value, _mm_setr_ps(value.x, value.y, value.z, 0.0f));
}

void addRounded(half4 &sum, float4 value)
{
    addRoundedHalves(sum, value, _mm_setr_ps(value.x, value.y, value.z, value.w));
}

namespace {

// Both sums of addRounded(half4 &, float4, half3 &, float3) in one call of the wide path.
__attribute__((target("avx,f16c"))) void addRoundedPair(half4 &sum4, __m128 lanes4, half3 &sum3,
                                                        __m128 lanes3)
{
    uint64_t bits4 = 0, bits3 = 0;
    std::memcpy(&bits4, &sum4, sizeof(half4));
    std::memcpy(&bits3, &sum3, sizeof(half3));
    bits4 = addRoundedLanes(bits4, lanes4);
    bits3 = addRoundedLanes(bits3, lanes3);
    std::memcpy(static_cast<void *>(&sum4), &bits4, sizeof(half4));
    std::memcpy(static_cast<void *>(&sum3), &bits3, sizeof(half3));
}

} // namespace

void addRounded(half4 &sum4, float4 value4, half3 &sum3, float3 value3)
{
    if (!s_halfConversions) {
        sum4 += half4::fromFloat(value4);
        sum3 += half3::fromFloat(value3);
        return;
    }
    addRoundedPair(sum4, _mm_setr_ps(value4.x, value4.y, value4.z, value4.w), sum3,
                   _mm_setr_ps(value3.x, value3.y, value3.z, 0.0f));
}

} // namespace qx::vantu
