#include "renderer/core/numeric.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

using qx::vantu::Numeric;

namespace {

TEST(Numeric, SignificantBitsAreTheBitLength)
{
    struct Case {
        uint32_t value;
        uint32_t bits;
    };
    const Case cases[] = {
        {0, 0},
        {1, 1},
        {2, 2},
        {3, 2},
        {4, 3},
        {7, 3},
        {8, 4},
        {255, 8},
        {256, 9},
        {65535, 16},
        {65536, 17},
        {0x00FFFFFF, 24},
        {0x01000000, 25},
        {2147483647, 31},
        {2147483648u, 32},
        {4294967295u, 32},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(Numeric::GetNumberOfSignificantBits(c.value), c.bits);
    }
}

TEST(Numeric, SmallestPowerOfTwoNotBelow)
{
    struct Case {
        uint32_t n;
        uint32_t power;
    };
    const Case cases[] = {{1, 1}, {2, 2}, {5, 8}, {8, 8}, {9, 16}, {0x80000000u, 0x80000000u}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(1u << Numeric::GetNumberOfSignificantBits(c.n - 1), c.power);
    }
}

TEST(Numeric, PixelPositionsStayInsideTheirPixel)
{
    // float(36) + 0.99999994f rounds to 37: such a sample would land in the next pixel.
    ASSERT_EQ(36.0f + 0.99999994f, 37.0f);
    for (uint32_t pixel : {0u, 1u, 36u, 1023u, 16383u}) {
        SCOPED_TRACE(pixel);
        for (float offset : {0.0f, 0.5f, 0.99999f, 0.99999994f, 1.0f}) {
            const float p = Numeric::pixelPosition(pixel, offset);
            EXPECT_GE(p, float(pixel));
            EXPECT_LT(p, float(pixel) + 1.0f) << offset;
            EXPECT_EQ(uint32_t(p), pixel) << offset;
        }
        EXPECT_EQ(Numeric::pixelPosition(pixel, 0.5f), float(pixel) + 0.5f);
    }
    // The largest position is the float next below the pixel's far edge, also where the edge
    // rounds to the pixel itself (from 2^24 on).
    for (uint32_t pixel : {0u, 36u, 16777215u, 16777216u, 16777218u, 4294967295u}) {
        const float p = float(pixel);
        EXPECT_EQ(Numeric::pixelPosition(pixel, 1.0f), std::nextafter(p + 1.0f, p)) << pixel;
    }
}

TEST(Numeric, FloatAboveIsTheLibrarysNextFloatTowardsInfinity)
{
    // Signed zeros, the smallest and largest subnormals, the start of a ray, a binade edge,
    // negative values (stepping towards zero), the largest float and infinities.
    const float inf = std::numeric_limits<float>::infinity();
    const float cases[] = {0.0f,
                           -0.0f,
                           std::numeric_limits<float>::denorm_min(),
                           -std::numeric_limits<float>::denorm_min(),
                           1.1754942e-38f,
                           1.1754943508222875e-38f,
                           1.0f,
                           0.99999994f,
                           -1.0f,
                           -1.1754943508222875e-38f,
                           std::numeric_limits<float>::max(),
                           -std::numeric_limits<float>::max(),
                           inf,
                           -inf};
    for (float t : cases) {
        SCOPED_TRACE(t);
        const float expected = std::nextafter(t, inf);
        EXPECT_EQ(std::bit_cast<uint32_t>(Numeric::floatAbove(t)),
                  std::bit_cast<uint32_t>(expected));
    }
    EXPECT_TRUE(std::isnan(Numeric::floatAbove(std::numeric_limits<float>::quiet_NaN())));
}

TEST(Numeric, SinCosOfTurnsMatchTheLibraryInEveryOctant)
{
    // Octant edges, where the reduction changes polynomial and sign, and values outside [0, 1].
    struct Case {
        double u, sine, cosine;
    };
    const Case cases[] = {
        {0.0, 0.0, 1.0},       {0.125, std::sqrt(0.5), std::sqrt(0.5)},
        {0.25, 1.0, 0.0},      {0.375, std::sqrt(0.5), -std::sqrt(0.5)},
        {0.5, 0.0, -1.0},      {0.625, -std::sqrt(0.5), -std::sqrt(0.5)},
        {0.75, -1.0, 0.0},     {0.875, -std::sqrt(0.5), std::sqrt(0.5)},
        {1.0, 0.0, 1.0},       {-0.25, -1.0, 0.0},
        {1.25, 1.0, 0.0},      {std::nextafter(1.0, 0.0), 0.0, 1.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.u);
        double s = 2.0, k = 2.0;
        qx::vantu::sinCosTwoPi(c.u, s, k);
        EXPECT_NEAR(s, c.sine, 1e-14);
        EXPECT_NEAR(k, c.cosine, 1e-14);
    }
    // A dense sweep: within 1e-14 of the library and of unit length, so a sampled direction
    // keeps the density its sampler states.
    double worst = 0.0, worstNorm = 0.0;
    for (int i = 0; i <= 1 << 20; ++i) {
        const double u = double(i) / double(1 << 20);
        double s, k;
        qx::vantu::sinCosTwoPi(u, s, k);
        const double angle = 6.283185307179586 * u;
        worst = std::max({worst, std::fabs(s - std::sin(angle)), std::fabs(k - std::cos(angle))});
        worstNorm = std::max(worstNorm, std::fabs(s * s + k * k - 1.0));
    }
    EXPECT_LT(worst, 1e-14);
    EXPECT_LT(worstNorm, 1e-14);
}

TEST(Numeric, ConcentricDiskMapsEachSectorAndItsEdges)
{
    // The four sectors meet on the diagonals; each side's midpoint is the sector's centre line,
    // its corners lie on the sector edges, and the square's centre maps to the disk's.
    const double pi = 3.141592653589793;
    struct Case {
        double x, y, radius, angle;
    };
    const Case cases[] = {
        {1.0, 0.5, 1.0, 0.0},
        {0.75, 0.625, 0.5, pi / 8.0},
        {1.0, 1.0, 1.0, pi / 4.0},
        {0.5, 1.0, 1.0, pi / 2.0},
        {0.375, 0.75, 0.5, 5.0 * pi / 8.0},
        {0.0, 1.0, 1.0, 3.0 * pi / 4.0},
        {0.0, 0.5, 1.0, pi},
        {0.25, 0.375, 0.5, 9.0 * pi / 8.0},
        {0.0, 0.0, 1.0, 5.0 * pi / 4.0},
        {0.5, 0.0, 1.0, 3.0 * pi / 2.0},
        {0.625, 0.25, 0.5, 13.0 * pi / 8.0},
        {1.0, 0.0, 1.0, 7.0 * pi / 4.0},
        {0.5, 0.5, 0.0, 0.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
        double radius = -1.0, angle = -1.0;
        qx::vantu::concentricDiskPolar(c.x, c.y, radius, angle);
        EXPECT_NEAR(radius, c.radius, 1e-15);
        EXPECT_NEAR(angle, c.angle, 1e-14);
    }
    // The radius is the point's Chebyshev distance from the centre, and along a ring of the
    // square the angle grows in proportion to the distance walked (the right sector's lower
    // half, past the corner at 7 pi / 4, takes angles below 0).
    for (int i = 0; i < 64; ++i) {
        // The ring at Chebyshev distance 0.25 walked counter-clockwise from (1, 0) times 0.25.
        const double t = double(i) / 64.0 * 8.0;
        double x, y;
        if (t < 1.0) {
            x = 1.0;
            y = t;
        } else if (t < 3.0) {
            x = 2.0 - t;
            y = 1.0;
        } else if (t < 5.0) {
            x = -1.0;
            y = 4.0 - t;
        } else if (t < 7.0) {
            x = t - 6.0;
            y = -1.0;
        } else {
            x = 1.0;
            y = t - 8.0;
        }
        double radius, angle;
        qx::vantu::concentricDiskPolar(0.5 + 0.125 * x, 0.5 + 0.125 * y, radius, angle);
        EXPECT_NEAR(radius, 0.25, 1e-15) << i;
        EXPECT_NEAR(angle, pi / 4.0 * (t > 7.0 ? t - 8.0 : t), 1e-14) << i;
    }
    // The point form is the polar form's point, over the square, its edges, diagonals and
    // centre line: a sector whose sine and cosine were swapped or signed wrongly lands the
    // point a quarter or half turn away.
    double worst = 0.0;
    for (int i = 0; i <= 64; ++i)
        for (int j = 0; j <= 64; ++j) {
            const double x = double(i) / 64.0, y = double(j) / 64.0;
            double radius, angle;
            qx::vantu::concentricDiskPolar(x, y, radius, angle);
            const qx::vantu::double2 p = qx::vantu::concentricDiskPoint(x, y);
            worst = std::max({worst, std::fabs(p.x - radius * std::cos(angle)),
                              std::fabs(p.y - radius * std::sin(angle))});
        }
    // The octant polynomials' own error.
    EXPECT_LT(worst, 1e-14);
}

} // namespace
