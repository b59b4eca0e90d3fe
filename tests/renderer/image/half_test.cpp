#include "renderer/image/half.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace qx::vantu {
namespace {

TEST(Half, AccumulationRoundsEverySumBackToHalf)
{
    const float subnormal = std::ldexp(1.0f, -24); // the smallest positive half
    struct Case {
        const char *what;
        float a, b, sum;
    };
    const Case cases[] = {
        {"exact", 1.0f, 2.0f, 3.0f},
        {"spacing 2 at 2048: a tie rounds to even", 2048.0f, 1.0f, 2048.0f},
        {"above the tie rounds up", 2048.0f, 3.0f, 2052.0f},
        {"overflow", 65504.0f, 65504.0f, std::numeric_limits<float>::infinity()},
        {"subnormals add exactly", subnormal, subnormal, 2.0f * subnormal},
        {"below the smallest subnormal rounds to zero", subnormal, -0.75f * subnormal, 0.0f},
        {"negative", -1.5f, 0.25f, -1.25f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        half3 a3 = half3::fromFloat({c.a, c.a, 0.0f});
        a3 += half3::fromFloat({c.b, 0.0f, c.b});
        const float3 r3 = a3.toFloat();
        EXPECT_EQ(r3.x, c.sum);
        EXPECT_EQ(r3.y, halfToFloat(floatToHalf(c.a)));
        EXPECT_EQ(r3.z, halfToFloat(floatToHalf(c.b)));

        half4 a4 = half4::fromFloat({0.0f, 0.0f, 0.0f, c.a});
        a4 += half4::fromFloat({0.0f, 0.0f, 0.0f, c.b});
        EXPECT_EQ(a4.toFloat().w, c.sum);
    }
}

// The processor's conversions, where addRounded uses them, give the bits of the portable
// accumulation: every half sum with values across the whole float range (subnormal halves,
// ties, overflow, values that round to zero, both signs, infinities and a quiet NaN).
TEST(Half, AddRoundedIsTheAccumulationOfTheRoundedValue)
{
    std::vector<float> values = {0.0f,
                                 -0.0f,
                                 1.0f,
                                 2049.0f,
                                 65504.0f,
                                 65519.996f,
                                 65520.0f,
                                 std::ldexp(1.0f, -25),
                                 std::ldexp(1.5f, -25),
                                 std::ldexp(3.0f, -26),
                                 std::ldexp(1.0f, -130),
                                 std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(),
                                 std::numeric_limits<float>::quiet_NaN()};
    uint32_t state = 12345u;
    for (int k = 0; k < 64; ++k) {
        state = state * 1664525u + 1013904223u;
        // Exponents from 2^-30 to 2^17, any mantissa, either sign.
        const uint32_t exponent = 97u + (state >> 8) % 48u;
        uint32_t bits = (state & 0x80000000u) | exponent << 23 | (state * 2654435761u >> 9);
        float value;
        std::memcpy(&value, &bits, sizeof(value));
        values.push_back(value);
    }
    const auto same = [](uint16_t a, uint16_t b) {
        // NaN bit patterns other than the quiet ones arithmetic makes are not compared.
        return a == b || (std::isnan(halfToFloat(a)) && std::isnan(halfToFloat(b)));
    };
    for (uint32_t h = 0; h < 65536; ++h) {
        const uint16_t start = uint16_t(h);
        for (const float v : values) {
            half4 expected{start, start, 0x3c00, start};
            expected += half4::fromFloat({v, -v, 1.0f, 0.5f * v});
            half4 got{start, start, 0x3c00, start};
            addRounded(got, {v, -v, 1.0f, 0.5f * v});
            half3 expected3{start, 0x0001, start};
            expected3 += half3::fromFloat({-v, v, 3.0f * v});
            half3 got3{start, 0x0001, start};
            addRounded(got3, {-v, v, 3.0f * v});
            // Both sums in one call.
            half4 pair{start, start, 0x3c00, start};
            half3 pair3{start, 0x0001, start};
            addRounded(pair, {v, -v, 1.0f, 0.5f * v}, pair3, {-v, v, 3.0f * v});
            if (!(same(got.x, expected.x) && same(got.y, expected.y) && got.z == expected.z &&
                  same(got.w, expected.w) && same(got3.x, expected3.x) &&
                  same(got3.y, expected3.y) && same(got3.z, expected3.z) && same(pair.x, got.x) &&
                  same(pair.y, got.y) && pair.z == got.z && same(pair.w, got.w) &&
                  same(pair3.x, got3.x) && same(pair3.y, got3.y) && same(pair3.z, got3.z))) {
                ADD_FAILURE() << "half " << h << " + " << v;
                return;
            }
        }
    }
}

TEST(Half, ConversionMatchesTheBinary16Layout)
{
    EXPECT_EQ(floatToHalf(1.0f), 0x3c00);
    EXPECT_EQ(floatToHalf(-2.0f), 0xc000);
    EXPECT_EQ(floatToHalf(65504.0f), 0x7bff);
    EXPECT_EQ(floatToHalf(std::numeric_limits<float>::infinity()), 0x7c00);
    EXPECT_EQ(halfToFloat(0x0001), std::ldexp(1.0f, -24));
    EXPECT_TRUE(std::isnan(halfToFloat(floatToHalf(std::nanf("")))));
}

} // namespace
} // namespace qx::vantu
