// Splitting matrices into rotation, scale and position and composing them again: every
// regular matrix made of rotations, scales (mirrors included) and a translation comes back.
#include "vantu_gui/autoui/xformmath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qx::gui {
namespace {

using vantu_sdk::Mat3d;
using vantu_sdk::Mat4d;
using vantu_sdk::Pos3d;
using vantu_sdk::Vec3d;

constexpr double degree = 0.017453292519943295;

Vec3d degrees(double x, double y, double z)
{
    return Vec3d{x * degree, y * degree, z * degree};
}

Mat3d mat3(std::initializer_list<double> values)
{
    Mat3d m;
    int i = 0;
    for (double v : values)
        m.m[i++] = v;
    return m;
}

template <int N> void expectNear(const math::MatT<N, double> &a, const math::MatT<N, double> &b)
{
    for (int i = 0; i < N * N; ++i)
        EXPECT_NEAR(a.m[i], b.m[i], 1e-12) << "element " << i;
}

void expectNear(const Vec3d &a, const Vec3d &b, double tolerance = 1e-12)
{
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

TEST(XformMath, ComposeFollowsScaleThenXThenYThenZ)
{
    // A row vector (1, 0, 0) scaled by 2, turned 90 degrees about Z, lands on (0, 2, 0).
    const Mat3d m = composeXform(degrees(0, 0, 90), Vec3d{2, 1, 1});
    EXPECT_NEAR(m.m[0], 0.0, 1e-15);
    EXPECT_NEAR(m.m[1], 2.0, 1e-15);
    // Row 0 of rotation (0, 30, 30): (cos30 cos30, cos30 sin30, -sin30).
    const Mat3d r = composeXform(degrees(0, 30, 30), Vec3d{1, 1, 1});
    EXPECT_NEAR(r.m[0], 0.75, 1e-15);
    EXPECT_NEAR(r.m[1], 0.4330127018922193, 1e-15);
    EXPECT_NEAR(r.m[2], -0.5, 1e-15);
    const Mat4d t = composeXform(Pos3d{1, 2, 3}, degrees(0, 0, 0), Vec3d{1, 1, 1});
    expectNear(t, Mat4d{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1}});
}

TEST(XformMath, IdentityGivesZeroAnglesAndUnitScale)
{
    Vec3d rotation{9, 9, 9}, scale{9, 9, 9};
    ASSERT_TRUE(decompose(Mat3d::identity, rotation, scale));
    expectNear(rotation, Vec3d{0, 0, 0}, 0.0);
    expectNear(scale, Vec3d{1, 1, 1}, 0.0);
    Pos3d position{9, 9, 9};
    ASSERT_TRUE(decompose(Mat4d::identity, position, rotation, scale));
    EXPECT_EQ(position.x, 0.0);
    EXPECT_EQ(position.y, 0.0);
    EXPECT_EQ(position.z, 0.0);
}

// Composed, split and composed again: the matrix comes back, whatever the angles.
TEST(XformMath, RoundTripsRotationsScalesAndMirrors)
{
    struct Case {
        Vec3d rotationDeg;
        Vec3d scale;
    };
    const Case cases[] = {
        {{0, 30, 30}, {1, 1, 1}},      // row 0 has a negative element product
        {{10, 88, 20}, {1, 1, 1}},     // close to the pole
        {{-170, 89.9, 45}, {2, 3, 4}}, // closer still
        {{25, -60, 135}, {0.5, 2, 7}},
        {{0, 90, 0}, {1, 1, 1}},       // on the pole
        {{40, -90, 0}, {1, 2, 1}},
        {{0, 0, 0}, {-1, 1, 1}},       // plain mirrors
        {{0, 0, 0}, {1, -1, 1}},
        {{0, 0, 0}, {1, 1, -1}},
        {{30, 20, -75}, {-2, 1, 0.5}}, // mirrored and turned
        {{0, 0, 0}, {-1, -1, -1}},     // point reflection
        {{120, 5, 5}, {1e-3, 1e3, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.rotationDeg.x << " " << c.rotationDeg.y << " "
                                        << c.rotationDeg.z << " / " << c.scale.x << " "
                                        << c.scale.y << " " << c.scale.z);
        const Vec3d rotation = degrees(c.rotationDeg.x, c.rotationDeg.y, c.rotationDeg.z);
        const Mat3d m3 = composeXform(rotation, c.scale);
        Vec3d r3, s3;
        ASSERT_TRUE(decompose(m3, r3, s3));
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(composeXform(r3, s3).m[i], m3.m[i], 1e-9 * std::max(1.0, std::fabs(m3.m[i])));

        const Pos3d position{1.5, -2, 1e4};
        const Mat4d m4 = composeXform(position, rotation, c.scale);
        Pos3d p4;
        Vec3d r4, s4;
        ASSERT_TRUE(decompose(m4, p4, r4, s4));
        for (int i = 0; i < 16; ++i)
            EXPECT_NEAR(composeXform(p4, r4, s4).m[i], m4.m[i], 1e-9 * std::max(1.0, std::fabs(m4.m[i])));
        EXPECT_EQ(p4.z, 1e4);
    }
}

TEST(XformMath, PlainAnglesAndScalesComeBackAsGiven)
{
    // Positive scales and |y| below 90 degrees: the angles themselves come back.
    const Vec3d rotation = degrees(10, 88, 20);
    Vec3d r, s;
    ASSERT_TRUE(decompose(composeXform(rotation, Vec3d{1, 2, 3}), r, s));
    expectNear(r, rotation, 1e-9);
    expectNear(s, Vec3d{1, 2, 3}, 1e-12);
    // A mirror shows as the mirrored axis with a negative factor, not as a turn.
    ASSERT_TRUE(decompose(mat3({-1, 0, 0, 0, 1, 0, 0, 0, 1}), r, s));
    expectNear(r, Vec3d{0, 0, 0});
    expectNear(s, Vec3d{-1, 1, 1});
    ASSERT_TRUE(decompose(mat3({1, 0, 0, 0, 1, 0, 0, 0, -2}), r, s));
    expectNear(r, Vec3d{0, 0, 0});
    expectNear(s, Vec3d{1, 1, -2});
}

TEST(XformMath, PoleMatricesTakeZAsZero)
{
    Vec3d r, s;
    ASSERT_TRUE(decompose(mat3({0, 0, -1, 0.6, 0.8, 0, 0.8, -0.6, 0}), r, s));
    expectNear(r, Vec3d{std::atan2(0.6, 0.8), 1.5707963267948966, 0});
    expectNear(s, Vec3d{1, 1, 1});
    ASSERT_TRUE(decompose(mat3({0, 0, 1, -0.6, 0.8, 0, -0.8, -0.6, 0}), r, s));
    expectNear(r, Vec3d{std::atan2(0.6, 0.8), -1.5707963267948966, 0});
}

TEST(XformMath, HomogeneousWeightIsDividedOut)
{
    // Weight 2 over an orthonormal block: the same mapping as half the block and half the
    // translation with weight 1.
    const Mat4d m{{0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 4, 6, 8, 2}};
    Pos3d p;
    Vec3d r, s;
    ASSERT_TRUE(decompose(m, p, r, s));
    expectNear(s, Vec3d{0.5, 0.5, 0.5});
    EXPECT_DOUBLE_EQ(p.x, 2);
    EXPECT_DOUBLE_EQ(p.y, 3);
    EXPECT_DOUBLE_EQ(p.z, 4);
    expectNear(r, degrees(0, 0, 90));
}

TEST(XformMath, SingularMatricesAreRefusedAndLeaveTheOutputsAlone)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Mat3d singular3[] = {
        Mat3d{},                                   // all zero
        mat3({1, 2, 3, 0, 0, 0, 0, 0, 1}),         // a zero row
        mat3({1, 2, 3, 2, 4, 6, 0, 0, 1}),         // two parallel rows
        mat3({1e-5, 0, 0, 0, 1e-5, 0, 0, 0, 1e-3}), // determinant 1e-13
        mat3({nan, 0, 0, 0, 1, 0, 0, 0, 1}),
    };
    for (const Mat3d &m : singular3) {
        Vec3d r{7, 8, 9}, s{4, 5, 6};
        EXPECT_FALSE(decompose(m, r, s));
        expectNear(r, Vec3d{7, 8, 9}, 0.0);
        expectNear(s, Vec3d{4, 5, 6}, 0.0);
    }
    Mat4d flat = Mat4d::identity;
    flat.m[10] = 0; // the Z row is zero
    const Mat4d singular4[] = {Mat4d{}, flat, composeXform(Pos3d{1, 2, 3}, degrees(10, 20, 30), Vec3d{1, 0, 1})};
    for (const Mat4d &m : singular4) {
        Pos3d p{1, 2, 3};
        Vec3d r{7, 8, 9}, s{4, 5, 6};
        EXPECT_FALSE(decompose(m, p, r, s));
        EXPECT_EQ(p.x, 1);
        expectNear(r, Vec3d{7, 8, 9}, 0.0);
        expectNear(s, Vec3d{4, 5, 6}, 0.0);
    }
    // The determinant of the whole 4 x 4 decides: a zero weight with a zero column 3 is singular.
    Mat4d noWeight = Mat4d::identity;
    noWeight.m[15] = 0;
    Pos3d p;
    Vec3d r, s;
    EXPECT_FALSE(decompose(noWeight, p, r, s));
}

} // namespace
} // namespace qx::gui
