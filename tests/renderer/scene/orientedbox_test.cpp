/*
 * Checks three ways of putting an oriented box around points: minimumVolumeBox, gaussianBox, and
 * computeObb, which takes a buffer and returns a matrix and half sizes. Point sets with known
 * dimensions are turned and shifted by rotated, so the right answer is known although the box is
 * not axis-aligned. expectHolds then checks that the axes form a proper frame and the points lie
 * inside, and a brute-force search gives a volume to beat where no exact answer is known.
 */
#include "renderer/scene/orientedbox.h"

#include "renderer/core/randommanager.h"
#include "support/logcapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

using namespace qx;
using namespace qx::vantu;

namespace {

// Widens to double before multiplying, so that float rounding does not eat into the tight
// tolerances of the callers.
double dot3(float3 a, float3 b)
{
    return double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z;
}

// Unit, orthogonal, right-handed axes, and every point inside the box.
void expectHolds(const OrientedBox &box, const std::vector<float3> &points, double tolerance)
{
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(dot3(box.axes[i], box.axes[i]), 1.0, 1e-6);
        EXPECT_NEAR(dot3(box.axes[i], box.axes[(i + 1) % 3]), 0.0, 1e-6);
    }
    const float3 &a = box.axes[0], &b = box.axes[1];
    const float3 c{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    // The cross product of the first two axes must match the third; a left-handed frame would give
    // about -1 here.
    EXPECT_GT(dot3(c, box.axes[2]), 0.99);
    const float e[3] = {box.extents.x, box.extents.y, box.extents.z};
    for (const float3 &p : points) {
        const float3 d{p.x - box.center.x, p.y - box.center.y, p.z - box.center.z};
        for (int i = 0; i < 3; ++i)
            EXPECT_LE(std::fabs(dot3(box.axes[i], d)), e[i] + tolerance);
    }
}

double volume(const OrientedBox &box)
{
    // The extents are half sizes, so the volume is 2x * 2y * 2z.
    return 8.0 * double(box.extents.x) * box.extents.y * box.extents.z;
}

// The least volume of a box around the points over many random orientations.
double bruteForceVolume(const std::vector<float3> &points, int orientations)
{
    StandardRandomManager random;
    double best = 1e300;
    for (int k = 0; k < orientations; ++k) {
        // A uniform rotation from a random unit quaternion (Shoemake).
        const double u1 = random.uniformDouble(), u2 = random.uniformDouble(),
                     u3 = random.uniformDouble();
        const double a = std::sqrt(1 - u1), b = std::sqrt(u1);
        const double w = a * std::sin(2 * std::numbers::pi * u2),
                     x = a * std::cos(2 * std::numbers::pi * u2),
                     y = b * std::sin(2 * std::numbers::pi * u3),
                     z = b * std::cos(2 * std::numbers::pi * u3);
        // The rows are the box axes. They are orthonormal because the quaternion has length one: a
        // * a + b * b = (1 - u1) + u1.
        const double axes[3][3] = {
            {1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y)},
            {2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x)},
            {2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y)}};
        double v = 1.0;
        // The points' spread along an axis is the width of the tightest box in that direction, and
        // the three widths multiply to its volume. As only sampled orientations are tried, the
        // result can lie above the true minimum but not below it, apart from rounding.
        for (const auto &axis : axes) {
            double low = 1e300, high = -1e300;
            for (const float3 &p : points) {
                const double d = axis[0] * p.x + axis[1] * p.y + axis[2] * p.z;
                low = std::min(low, d);
                high = std::max(high, d);
            }
            v *= high - low;
        }
        best = std::min(best, v);
    }
    return best;
}

std::vector<float3> rotated(const std::vector<float3> &points, double angle)
{
    // About the axis (1, 2, 3) / |(1, 2, 3)|, then moved.
    const double n = std::sqrt(14.0), kx = 1 / n, ky = 2 / n, kz = 3 / n;
    // Rodrigues' formula: p * cos + (k x p) * sin + k * (k . p) * (1 - cos), with k the unit axis;
    // its length comes from 1 + 4 + 9 = 14. The shift by (0.5, -1, 2) is added after the turn.
    const double c = std::cos(angle), s = std::sin(angle);
    std::vector<float3> out;
    for (const float3 &p : points) {
        const double d = kx * p.x + ky * p.y + kz * p.z;
        const double cx = ky * p.z - kz * p.y, cy = kz * p.x - kx * p.z, cz = kx * p.y - ky * p.x;
        out.push_back({float(p.x * c + cx * s + kx * d * (1 - c) + 0.5),
                       float(p.y * c + cy * s + ky * d * (1 - c) - 1.0),
                       float(p.z * c + cz * s + kz * d * (1 - c) + 2.0)});
    }
    return out;
}

TEST(OrientedBoxTest, CornersOfABoxGiveThatBox)
{
    std::vector<float3> corners;
    // The bits of i pick the signs: i = 5 gives (1, -2, 3).
    for (int i = 0; i < 8; ++i)
        corners.push_back({i & 1 ? 1.0f : -1.0f, i & 2 ? 2.0f : -2.0f, i & 4 ? 3.0f : -3.0f});
    const OrientedBox box = minimumVolumeBox(corners.data(), corners.size());
    expectHolds(box, corners, 1e-5);
    // An axis-aligned box keeps its axes in their order.
    EXPECT_NEAR(box.extents.x, 1.0f, 1e-5f);
    EXPECT_NEAR(box.extents.y, 2.0f, 1e-5f);
    EXPECT_NEAR(box.extents.z, 3.0f, 1e-5f);
    EXPECT_NEAR(box.axes[0].x, 1.0f, 1e-6f);
    EXPECT_NEAR(box.axes[2].z, 1.0f, 1e-6f);

    const std::vector<float3> turned = rotated(corners, 0.7);
    const OrientedBox turnedBox = minimumVolumeBox(turned.data(), turned.size());
    expectHolds(turnedBox, turned, 1e-5);
    // Once the box is turned, the order of its axes is not part of the expectation, so the sizes
    // are compared sorted.
    std::vector<float> extents = {turnedBox.extents.x, turnedBox.extents.y, turnedBox.extents.z};
    std::sort(extents.begin(), extents.end());
    EXPECT_NEAR(extents[0], 1.0f, 1e-4f);
    EXPECT_NEAR(extents[1], 2.0f, 1e-4f);
    EXPECT_NEAR(extents[2], 3.0f, 1e-4f);
    // The corners were centred on the origin, so the centre must land on the shift that rotated
    // adds.
    EXPECT_NEAR(turnedBox.center.x, 0.5f, 1e-4f);
    EXPECT_NEAR(turnedBox.center.z, 2.0f, 1e-4f);
}

TEST(OrientedBoxTest, NoLargerThanBruteForceOnSmallSets)
{
    StandardRandomManager random;
    for (int count : {4, 9, 20, 60}) {
        SCOPED_TRACE(count);
        // A squashed, turned cloud, where the axis-aligned box is far from the least one.
        std::vector<float3> cloud;
        for (int i = 0; i < count; ++i)
            cloud.push_back({float(3 * random.uniformDouble()), float(random.uniformDouble()),
                             float(0.3 * random.uniformDouble())});
        const std::vector<float3> points = rotated(cloud, 0.9);
        const OrientedBox box = minimumVolumeBox(points.data(), points.size());
        expectHolds(box, points, 1e-5);
        // The least box cannot be larger than any sampled one; the factor leaves room for rounding
        // only.
        EXPECT_LE(volume(box), bruteForceVolume(points, 20000) * (1 + 1e-6));
    }
}

TEST(OrientedBoxTest, FlatAndDegenerateSets)
{
    // A flat rectangle has no thickness and its least rectangle; one point has no size.
    const std::vector<float3> flat =
        rotated({{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}, {1, 0.5f, 0}}, 0.4);
    // The 2 by 1 rectangle gives half sizes 1, 0.5 and 0, and the fifth point lies inside it and
    // changes nothing. The axes must still be unit length and right-handed although one direction
    // has no extent.
    const OrientedBox box = minimumVolumeBox(flat.data(), flat.size());
    expectHolds(box, flat, 1e-5);
    std::vector<float> extents = {box.extents.x, box.extents.y, box.extents.z};
    std::sort(extents.begin(), extents.end());
    EXPECT_NEAR(extents[0], 0.0f, 1e-5f);
    EXPECT_NEAR(extents[1], 0.5f, 1e-4f);
    EXPECT_NEAR(extents[2], 1.0f, 1e-4f);

    const float3 single{1, 2, 3};
    const OrientedBox point = minimumVolumeBox(&single, 1);
    EXPECT_EQ(point.extents.x + point.extents.y + point.extents.z, 0.0f);
    EXPECT_EQ(point.center.y, 2.0f);
}

TEST(OrientedBoxTest, GaussianFitFollowsTheSpreadAndHoldsThePoints)
{
    StandardRandomManager random;
    std::vector<float3> cloud;
    // Uniform in a 4 by 1 by 0.2 block, so the half sizes should come near 2, 0.5 and 0.1. The
    // tolerances are wide because random points need not reach the faces and the fitted axes can
    // tilt a little.
    for (int i = 0; i < 500; ++i)
        cloud.push_back({float(4 * random.uniformDouble() - 2), float(random.uniformDouble() - 0.5),
                         float(0.2 * random.uniformDouble() - 0.1)});
    const std::vector<float3> points = rotated(cloud, 0.5);
    OrientedBox box;
    ASSERT_TRUE(gaussianBox(points.data(), points.size(), box));
    expectHolds(box, points, 1e-5);
    std::vector<float> extents = {box.extents.x, box.extents.y, box.extents.z};
    std::sort(extents.begin(), extents.end());
    EXPECT_NEAR(extents[0], 0.1f, 0.02f);
    EXPECT_NEAR(extents[1], 0.5f, 0.05f);
    EXPECT_NEAR(extents[2], 2.0f, 0.1f);
    // The fit reports failure through its return value, both for no points and for a coordinate
    // that is not a number.
    EXPECT_FALSE(gaussianBox(points.data(), 0, box));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float3 bad[2] = {{0, 0, 0}, {nan, 1, 1}};
    EXPECT_FALSE(gaussianBox(bad, 2, box));
}

TEST(OrientedBoxTest, ComputeObbFromBuffers)
{
    std::vector<float> corners;
    // z runs from 2 to 4 while x and y are centred on 0, so the half size in z is 1 and the centre
    // lies at z = 3.
    for (int i = 0; i < 8; ++i)
        corners.insert(corners.end(),
                       {i & 1 ? 1.0f : -1.0f, i & 2 ? 2.0f : -2.0f, i & 4 ? 4.0f : 2.0f});
    BufRef view;
    view.ptr = reinterpret_cast<uint8_t *>(corners.data());
    view.type = DataType::Pos3f;
    view.count = 8;
    view.stride = 12;
    Matrix4d frame;
    double3 half;
    computeObb(view, frame, half);
    EXPECT_NEAR(half.x, 1.0, 1e-5);
    EXPECT_NEAR(half.y, 2.0, 1e-5);
    EXPECT_NEAR(half.z, 1.0, 1e-5);
    // Rows 0 to 2 the axes, row 3 the centre.
    EXPECT_NEAR(frame(0, 0), 1.0, 1e-6);
    EXPECT_NEAR(frame(3, 2), 3.0, 1e-5);
    EXPECT_EQ(frame(3, 3), 1.0);
    EXPECT_EQ(frame(0, 3), 0.0);

    struct Case {
        const char *name;
        DataType type;
        uint64_t count;
        std::string message;
    };
    // computeObb returns nothing, so a refused buffer shows in one error line, a frame without
    // turn or shift, and zero half sizes. A type code without a name must still yield a readable
    // message.
    const Case cases[] = {
        {"empty", DataType::Vec3f, 0, "Empty buffer passed to computeObb."},
        {"two components", DataType::Vec2f, 4,
         "Incompatible buffer type (Vec2f) passed to computeObb."},
        {"bad code", DataType(99), 4, "Incompatible buffer type (<unknown>) passed to computeObb."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Works on a copy, because view is used again after the loop with its type and stride
        // intact.
        BufRef bad = view;
        bad.type = c.type;
        bad.count = c.count;
        qx::test::LogCapture log;
        // Before the first case, half still holds 1, 2, 1 from the good box, so the zero sum below
        // shows that it was overwritten.
        computeObb(bad, frame, half);
        EXPECT_EQ(log.texts(LogType::Error), std::vector<std::string>{c.message});
        EXPECT_EQ(frame(3, 0), 0.0);
        EXPECT_EQ(frame(1, 1), 1.0);
        EXPECT_EQ(half.x + half.y + half.z, 0.0);
    }

    // Past 128 points the Gaussian fit takes over; a cloud with a NaN fails it: unit box.
    std::vector<float> many(3 * 200, 0.5f);
    // Index 7 is 3 * 2 + 1, the y of point 2; a single bad coordinate among 200 points is enough.
    many[7] = std::numeric_limits<float>::quiet_NaN();
    view.ptr = reinterpret_cast<uint8_t *>(many.data());
    view.count = 200;
    computeObb(view, frame, half);
    // A failed fit ends in half sizes of 1, unlike a refused buffer, which ends in 0.
    EXPECT_EQ(half.x, 1.0);
    EXPECT_EQ(half.z, 1.0);
    EXPECT_EQ(frame(3, 0), 0.0);
}

} // namespace
