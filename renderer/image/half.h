#pragma once

#include "renderer/core/basictypes.h"

#include <cstdint>

namespace qx::vantu {

// IEEE 754 binary16 values kept as their bit patterns (the layout of OpenEXR's half).
// Accumulation converts both sides to float, adds in single precision and rounds the sum back
// to nearest even, overflowing to infinity and underflowing through the subnormals to zero.
uint16_t floatToHalf(float value);
float halfToFloat(uint16_t bits);

struct half3 {
    uint16_t x = 0, y = 0, z = 0;

    static half3 fromFloat(float3 value);
    float3 toFloat() const;
    half3 &operator+=(half3 other);
};

struct half4 {
    uint16_t x = 0, y = 0, z = 0, w = 0;

    static half4 fromFloat(float4 value);
    float4 toFloat() const;
    half4 &operator+=(half4 other);
};

static_assert(sizeof(half3) == 6 && sizeof(half4) == 8, "stored as consecutive halves");

// sum += fromFloat(value), bit for bit, with the processor's half conversions where it has
// them: a sample's accumulation then takes a few instructions instead of a dozen conversions.
void addRounded(half3 &sum, float3 value);
void addRounded(half4 &sum, float4 value);
// Both at once, as the two calls would: a sample's denoiser sums take one call.
void addRounded(half4 &sum4, float4 value4, half3 &sum3, float3 value3);

} // namespace qx::vantu
