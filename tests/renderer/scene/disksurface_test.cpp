#include "renderer/scene/disksurface.h"

#include "renderer/materials/material.h"
#include "renderer/scene/instance.h"
#include "sampling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace qx::vantu;

namespace {

constexpr double Pi = std::numbers::pi;

TEST(DiskSurfaceTest, RayTable)
{
    DiskSurface disk;
    disk.radius = 1.0f;
    struct Case {
        const char *name;
        double3 origin, direction;
        bool hit;
        double t;
        float2 uv;
    };
    const Case cases[] = {
        {"centre", {0, 0, 5}, {0, 0, -1}, true, 5.0, {0.5f, 0.5f}},
        {"rim", {1, 0, 5}, {0, 0, -1}, true, 5.0, {1.0f, 0.5f}},
        {"from below", {0, -0.5, -2}, {0, 0, 1}, true, 2.0, {0.5f, 0.75f}},
        {"beyond the rim", {1.01, 0, 5}, {0, 0, -1}, false, 0, {}},
        {"parallel", {0, 0, 0}, {1, 0, 0}, false, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Impact impact;
        const bool hit = disk.onIntersect(impact, Ray::make(c.origin, c.direction), 1e-9, 0);
        ASSERT_EQ(hit, c.hit);
        if (!hit)
            continue;
        EXPECT_NEAR(impact.t, c.t, 1e-12);
        EXPECT_NEAR(impact.uv.x, c.uv.x, 1e-6f);
        EXPECT_NEAR(impact.uv.y, c.uv.y, 1e-6f);
    }
}

TEST(DiskSurfaceTest, AreaAndSamplesAgreeWithThePdf)
{
    DiskSurface disk;
    disk.radius = 2.0f;
    EXPECT_NEAR(disk.onComputeLocalArea(0), 4.0 * Pi, 1e-12);
    const auto owned =
        test::placed(disk, Matrix4d::translation(0, 0, 3) * Matrix4d::scale(3, 3, 3));
    const Instance &instance = *owned;
    const double area = Pi * 36.0;
    EXPECT_NEAR(instance.totalArea, area, 1e-4);

    SurfaceSample centre;
    ASSERT_TRUE(disk.onGenerateAreaSample(centre, instance, 0.0, {0.5, 0.5}));
    EXPECT_EQ(centre.position.x, 0.0);
    EXPECT_EQ(centre.uv.x, 0.5f);
    EXPECT_EQ(centre.uv.y, 0.5f);
    EXPECT_EQ(centre.normal.z, 1.0f);

    // Equal-area bins: ten rings (uniform in r^2) times ten sectors.
    test::expectFitsBins(100000, test::uniformBins(100), [&](double2 u) {
        SurfaceSample s;
        if (!disk.onGenerateAreaSample(s, instance, 0.0, u) || std::fabs(s.pdf * area - 1.0) > 1e-6)
            return -1;
        if (std::fabs(s.position.z - 3.0) > 1e-12)
            return -1;
        const double r2 = (s.position.x * s.position.x + s.position.y * s.position.y) / 36.0;
        const double phi = std::atan2(s.position.y, s.position.x) / (2 * Pi) + 0.5;
        return test::binOf(r2, 10) * 10 + test::binOf(phi, 10);
    });
}

// A disk of radius 0 (a spot light of radius 0) is a point: no area, no ray meets it, and its
// one sample is its centre with the density 1 of a point, in the frame of its plane.
TEST(DiskSurfaceTest, RadiusZeroIsAPointInItsPlane)
{
    DiskSurface disk;
    disk.radius = 0.0f;
    // Turned a quarter about x: the plane's normal is -y.
    Matrix4d turn;
    turn(1, 1) = turn(2, 2) = 0.0;
    turn(1, 2) = -1.0;
    turn(2, 1) = 1.0;
    const auto owned = test::placed(disk, Matrix4d::translation(1, 2, 3) * turn);
    const Instance &instance = *owned;
    EXPECT_NEAR(instance.planeFrame.normal.y, -1.0f, 1e-6f);
    EXPECT_TRUE(disk.onIsAreaZero());
    EXPECT_EQ(instance.totalArea, 0.0f);
    for (const double2 u : {double2{0.5, 0.5}, double2{0.1, 0.9}}) {
        SurfaceSample s;
        ASSERT_TRUE(disk.onGenerateAreaSample(s, instance, 0.0, u));
        EXPECT_EQ(s.pdf, 1.0);
        EXPECT_NEAR(s.position.x, 1.0, 1e-12);
        EXPECT_NEAR(s.position.y, 2.0, 1e-12);
        EXPECT_NEAR(s.position.z, 3.0, 1e-12);
        EXPECT_EQ(s.normal.x, instance.planeFrame.normal.x);
        EXPECT_EQ(s.normal.y, instance.planeFrame.normal.y);
        EXPECT_EQ(s.normal.z, instance.planeFrame.normal.z);
    }
    EXPECT_EQ(disk.onComputePdfAreaSample(0, instance), 1.0);
    Impact impact;
    impact.t = 1e24;
    Ray ray;
    ray.origin = {0, 0, 1};
    ray.direction = {0, 0, -1};
    EXPECT_FALSE(disk.onIntersect(impact, ray, 0.0, Index(0)));
    disk.radius = 1e-9f;
    EXPECT_FALSE(disk.onIsAreaZero());
}

TEST(DiskSurfaceTest, ReceiverBehindNeverSeesIt)
{
    DiskSurface disk;
    const auto owned = test::placed(disk, Matrix4d());
    const Instance &instance = *owned;
    const bool flags[][2] = {{false, false}, {true, false}, {true, true}};
    for (const auto &f : flags) {
        EXPECT_FALSE(disk.onIsVisibleByNormals({0, 0, -1}, {0, 0, 1}, instance, f[0], f[1]));
        EXPECT_FALSE(disk.onIsVisibleByNormals({0, 0, 0}, {0, 0, 1}, instance, f[0], f[1]));
    }
    EXPECT_TRUE(disk.onIsVisibleByNormals({0, 0, 1}, {0, 0, -1}, instance, true, true));
}

} // namespace
