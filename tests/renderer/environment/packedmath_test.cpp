#include "renderer/environment/packedmath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace qx::vantu {
namespace {

// Signed distance of value from the exact e^x in units in the last place of the double nearest
// to it.
long double ulpError(double value, double x)
{
    const long double exact = std::exp((long double)x);
    const double nearest = double(exact);
    const double spacing = std::nextafter(nearest, INFINITY) - nearest;
    return ((long double)value - exact) / (long double)spacing;
}

TEST(PackedMath, ExpWithinAnUlpOverItsRange)
{
    // Uniform over the whole range, dense around 0 (the reduction's first interval) and at the
    // ends of the packed range.
    std::mt19937_64 random(85);
    std::uniform_real_distribution<double> whole(-708.0, 709.0), small(-1.0, 1.0);
    std::uniform_real_distribution<double> low(-708.0, -700.0), high(701.0, 709.0);
    long double worst = 0;
    for (uint32_t round = 0; round < 50000; ++round) {
        double in[16], out[16];
        for (uint32_t i = 0; i < 16; ++i) {
            switch (i % 4) {
            case 0: in[i] = whole(random); break;
            case 1: in[i] = small(random); break;
            case 2: in[i] = low(random); break;
            default: in[i] = high(random); break;
            }
        }
        expOfBlock<16>(in, out);
        for (uint32_t i = 0; i < 16; ++i) {
            const long double error = std::fabs(ulpError(out[i], in[i]));
            worst = std::max(worst, error);
            ASSERT_LT(error, 1.0) << in[i];
            // The library is within about half an ulp, so the two are at most one step apart.
            ASSERT_LE(std::fabs(out[i] - std::exp(in[i])),
                      std::nextafter(std::exp(in[i]), INFINITY) - std::exp(in[i]))
                << in[i];
        }
    }
    RecordProperty("worstUlps", testing::PrintToString(double(worst)));
}

TEST(PackedMath, ExpAtAndBeyondTheEndsOfItsRange)
{
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        double x;
        double expected; // NaN: the result is NaN
    };
    const Case cases[] = {
        {-infinity, 0.0},
        {-1000.0, 0.0},
        {-745.2, 0.0},                     // below half the least subnormal
        {-745.1, 4.9406564584124654e-324}, // the least subnormal
        {-720.0, std::exp(-720.0)},        // subnormal
        {std::nextafter(-708.0, -infinity), std::exp(std::nextafter(-708.0, -infinity))},
        {-708.0, std::exp(-708.0)},
        {0.0, 1.0},
        {-0.0, 1.0},
        {4.9406564584124654e-324, 1.0},
        {1e-300, 1.0},
        {709.0, std::exp(709.0)},
        {std::nextafter(709.0, infinity), std::exp(std::nextafter(709.0, infinity))},
        {709.78, std::exp(709.78)}, // the largest results
        {709.79, infinity},         // overflow
        {1000.0, infinity},
        {infinity, infinity},
        {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.x);
        // Among ordinary values, which keep the results they have in a block of their own.
        double in[4] = {1.5, c.x, -3.25, c.x}, out[4];
        expOfBlock<4>(in, out);
        const double ordinary[4] = {1.5, 0.0, -3.25, 0.0};
        double ordinaryOut[4];
        expOfBlock<4>(ordinary, ordinaryOut);
        for (const uint32_t i : {1u, 3u}) {
            if (std::isnan(c.expected)) {
                EXPECT_TRUE(std::isnan(out[i]));
            } else if (c.x >= -708.0 && c.x <= 709.0) {
                EXPECT_LT(std::fabs(ulpError(out[i], c.x)), 1.0);
            } else {
                EXPECT_EQ(out[i], c.expected);
            }
        }
        EXPECT_EQ(out[0], ordinaryOut[0]);
        EXPECT_EQ(out[2], ordinaryOut[2]);
    }
}

TEST(PackedMath, AcosWithinAnUlpOfTheExactAngle)
{
    // Uniform over the domain, dense at the ends (where the angle is a root's), at either side
    // of +-1/2 (where the approximation changes its form) and around 0.
    std::mt19937_64 random(41);
    std::uniform_real_distribution<double> whole(-1.0, 1.0), nearOne(0.0, 1e-6),
        nearHalf(-1e-9, 1e-9), nearZero(-1e-12, 1e-12);
    long double worst = 0;
    for (uint32_t round = 0; round < 400000; ++round) {
        double x = 0.0;
        switch (round % 5) {
        case 0: x = whole(random); break;
        case 1: x = 1.0 - nearOne(random); break;
        case 2: x = -1.0 + nearOne(random); break;
        case 3: x = (round % 2 ? 0.5 : -0.5) + nearHalf(random); break;
        default: x = nearZero(random); break;
        }
        const double value = acosWithinAnUlp(x);
        const long double exact = std::acos((long double)x);
        const double nearest = double(exact);
        const double spacing = std::nextafter(nearest, INFINITY) - nearest;
        const long double error = std::fabs(((long double)value - exact) / spacing);
        worst = std::max(worst, error);
        ASSERT_LT(error, 1.0) << x;
    }
    RecordProperty("worstUlps", testing::PrintToString(double(worst)));

    const double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        double x;
        double expected; // NaN: the result is NaN
    };
    const Case cases[] = {
        {1.0, 0.0},
        {-1.0, std::acos(-1.0)},
        {0.0, std::acos(0.0)},
        {-0.0, std::acos(0.0)},
        {0.5, std::acos(0.5)},
        {-0.5, std::acos(-0.5)},
        {std::nextafter(1.0, 0.0), std::acos(std::nextafter(1.0, 0.0))},
        {std::nextafter(1.0, 2.0), std::numeric_limits<double>::quiet_NaN()},
        {-1.5, std::numeric_limits<double>::quiet_NaN()},
        {infinity, std::numeric_limits<double>::quiet_NaN()},
        {-infinity, std::numeric_limits<double>::quiet_NaN()},
        {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.x);
        if (std::isnan(c.expected))
            EXPECT_TRUE(std::isnan(acosWithinAnUlp(c.x)));
        else
            EXPECT_NEAR(acosWithinAnUlp(c.x), c.expected,
                        std::nextafter(c.expected, INFINITY) - c.expected);
    }
}

} // namespace
} // namespace qx::vantu
