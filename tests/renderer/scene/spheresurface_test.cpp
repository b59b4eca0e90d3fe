#include "renderer/scene/spheresurface.h"

#include "renderer/materials/material.h"
#include "renderer/scene/embreeuser.h"
#include "renderer/scene/geometry.h"
#include "renderer/scene/instance.h"
#include "embreetrace.h"
#include "sampling.h"

#include <gtest/gtest.h>

#include <cstring>

#include <cmath>
#include <memory>
#include <numbers>

using namespace qx::vantu;

namespace {

constexpr double Pi = std::numbers::pi;

TEST(SphereSurfaceTest, RayTable)
{
    SphereSurface sphere;
    sphere.center = {0, 0, 0};
    sphere.radius = 1.0f;
    struct Case {
        const char *name;
        double3 origin, direction;
        bool hit;
        double t;
        float3 normal;
    };
    const Case cases[] = {
        {"from above", {0, 0, 5}, {0, 0, -1}, true, 4.0, {0, 0, 1}},
        {"from inside hits the far side", {0, 0, 0}, {1, 0, 0}, true, 1.0, {1, 0, 0}},
        {"tangential", {1, 0, 5}, {0, 0, -1}, true, 5.0, {1, 0, 0}},
        {"beside", {1.01, 0, 5}, {0, 0, -1}, false, 0, {}},
        {"pointing away", {0, 0, 5}, {0, 0, 1}, false, 0, {}},
        {"unnormalised direction", {0, 0, 5}, {0, 0, -2}, true, 2.0, {0, 0, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Impact impact;
        const bool hit = sphere.onIntersect(impact, Ray::make(c.origin, c.direction), 1e-9, 0);
        ASSERT_EQ(hit, c.hit);
        if (!hit)
            continue;
        EXPECT_NEAR(impact.t, c.t, 1e-12);
        EXPECT_NEAR(impact.geometricNormal.x, c.normal.x, 1e-6f);
        EXPECT_NEAR(impact.geometricNormal.z, c.normal.z, 1e-6f);
        EXPECT_EQ(impact.element, 0u);
    }
    // A hit beyond the impact's distance is not taken.
    Impact near;
    near.t = 3.0;
    EXPECT_FALSE(sphere.onIntersect(near, Ray::make({0, 0, 5}, {0, 0, -1}), 0.0, 0));
}

// A sphere whose UVs nothing reads leaves its hits' surface coordinates out, in its own test
// and in Embree's, and is otherwise the same hit bit for bit; one whose UVs are read gives the
// longitude and latitude of the hit's normal.
TEST(SphereSurfaceTest, SurfaceCoordinatesOnlyWhereRead)
{
    SphereSurface sphere;
    sphere.center = {0.1f, -0.2f, 0.3f};
    sphere.radius = 0.7f;
    RTCDevice device = embreeuser::newDevice();
    sphere.onSetupEmbree(device);
    ASSERT_NE(sphere.embreeScene, nullptr);
    struct Case {
        double3 origin, direction;
        bool known; // the coordinates below are those of the hit (not at a pole)
        float2 uv;
    };
    const Case cases[] = {
        {{0.1, -0.2, 5.0}, {0, 0, -1}, false, {}},
        {{-5.0, -0.2, 0.3}, {1, 0, 0}, true, {0.5f, 0.5f}},
        {{0.1, -5.0, 0.3}, {0, 1, 0}, true, {0.75f, 0.5f}},
        {{0.1, 5.0, 0.3}, {0, -1, 0}, true, {0.25f, 0.5f}},
        {{0.1, -0.2, 0.3}, {0, 0, -1}, false, {}},
        {{2.0, 1.5, -1.0}, {-0.6, -0.5, 0.4}, false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.origin.x << " " << c.origin.y << " " << c.origin.z);
        const Ray ray = Ray::make(c.origin, c.direction);
        Impact impacts[2];
        RTCRayHit traced[2];
        for (const bool read : {true, false}) {
            sphere.onDecideUvs(read);
            ASSERT_TRUE(sphere.onIntersect(impacts[read], ray, 1e-9, 0));
            traced[read] = test::traceOne(sphere.embreeScene, float(c.origin.x), float(c.origin.y),
                                          float(c.origin.z), float(c.direction.x),
                                          float(c.direction.y), float(c.direction.z));
            ASSERT_EQ(traced[read].hit.geomID, 0u);
        }
        EXPECT_EQ(impacts[0].t, impacts[1].t);
        EXPECT_EQ(
            std::memcmp(&impacts[0].geometricNormal, &impacts[1].geometricNormal, sizeof(float3)),
            0);
        EXPECT_EQ(traced[0].ray.tfar, traced[1].ray.tfar);
        EXPECT_EQ(traced[0].hit.Ng_x, traced[1].hit.Ng_x);
        EXPECT_EQ(traced[0].hit.Ng_z, traced[1].hit.Ng_z);
        EXPECT_EQ(impacts[0].uv.x, 0.0f);
        EXPECT_EQ(impacts[0].uv.y, 0.0f);
        EXPECT_EQ(traced[0].hit.u, 0.0f);
        EXPECT_EQ(traced[0].hit.v, 0.0f);
        const float2 expected = Geometry::sphereUv(impacts[1].geometricNormal);
        EXPECT_EQ(impacts[1].uv.x, expected.x);
        EXPECT_EQ(impacts[1].uv.y, expected.y);
        if (c.known) {
            EXPECT_NEAR(expected.x, c.uv.x, 1e-6f);
            EXPECT_NEAR(expected.y, c.uv.y, 1e-6f);
        }
        const float2 fromEmbree =
            Geometry::sphereUv({traced[1].hit.Ng_x, traced[1].hit.Ng_y, traced[1].hit.Ng_z});
        EXPECT_EQ(traced[1].hit.u, fromEmbree.x);
        EXPECT_EQ(traced[1].hit.v, fromEmbree.y);
    }
    sphere.onSetupEmbree(device);
    rtcReleaseDevice(device);
}

TEST(SphereSurfaceTest, AreaAndSamplesAgreeWithThePdf)
{
    SphereSurface sphere;
    sphere.center = {0.5f, 0, 0};
    sphere.radius = 1.0f;
    EXPECT_NEAR(sphere.onComputeLocalArea(0), 4.0 * Pi, 1e-12);
    const Matrix4d transform = Matrix4d::translation(1, 2, 3) * Matrix4d::scale(2, 2, 2);
    const auto owned = test::placed(sphere, transform);
    const Instance &instance = *owned;
    ASSERT_EQ(instance.elementAreas.count, 1u);
    EXPECT_NEAR(instance.totalArea, 16.0 * Pi, 1e-4);
    EXPECT_NEAR(sphere.onComputePdfAreaSample(0, instance), 1.0 / (16.0 * Pi), 1e-9);

    const double3 centre{2, 2, 3};
    // Equal-area bins: ten bands of z (Archimedes) times ten sectors of longitude.
    test::expectFitsBins(100000, test::uniformBins(100), [&](double2 u) {
        SurfaceSample s;
        if (!sphere.onGenerateAreaSample(s, instance, 0.0, u))
            return -1;
        const double x = (s.position.x - centre.x) / 2, y = (s.position.y - centre.y) / 2,
                     z = (s.position.z - centre.z) / 2;
        if (std::fabs(x * x + y * y + z * z - 1.0) > 1e-9 ||
            std::fabs(s.pdf * 16.0 * Pi - 1.0) > 1e-6)
            return -1;
        if (std::fabs(s.normal.x - x) > 1e-5 || std::fabs(s.normal.z - z) > 1e-5)
            return -1;
        const double phi = std::atan2(y, x) / (2 * Pi) + 0.5;
        return test::binOf((z + 1) / 2, 10) * 10 + test::binOf(phi, 10);
    });
}

TEST(SphereSurfaceTest, NonUniformScaleCannotBeSampled)
{
    SphereSurface sphere;
    const auto owned = test::placed(sphere, Matrix4d::scale(1, 2, 1));
    const Instance &instance = *owned;
    EXPECT_EQ(instance.elementAreas.count, 0u);
    SurfaceSample sample;
    EXPECT_FALSE(sphere.onGenerateAreaSample(sample, instance, 0.0, {0.3, 0.3}));
}

TEST(SphereSurfaceTest, HitPositionNormalsAndVisibility)
{
    SphereSurface sphere;
    sphere.radius = 1.0f;
    const auto owned = test::placed(sphere, Matrix4d::translation(0, 0, 10));
    const Instance &instance = *owned;
    const Ray local = Ray::make({0, 0, 5}, {0, 0, -1});
    Impact impact;
    ASSERT_TRUE(sphere.onIntersect(impact, local, 0.0, 0));
    double3 position;
    sphere.onUpdateImpact(position, impact, local, instance);
    EXPECT_NEAR(position.z, 11.0, 1e-12);
    float3 shading, geometric;
    sphere.onComputeNormals(shading, geometric, local, impact, instance.inverseTransform);
    EXPECT_NEAR(geometric.z, 1.0f, 1e-6f);
    // Receiver below the sphere looking up sees it; looking down does not.
    EXPECT_TRUE(sphere.onIsVisibleByNormals({0, 0, 0}, {0, 0, 1}, instance, true, false));
    EXPECT_FALSE(sphere.onIsVisibleByNormals({0, 0, 0}, {0, 0, -1}, instance, true, false));
    EXPECT_TRUE(sphere.onIsVisibleByNormals({0, 0, 0}, {0, 0, -1}, instance, true, true));
    const float4 tangent = sphere.onComputeTangent(impact, instance.transform, 0);
    EXPECT_FLOAT_EQ(tangent.x, 1.0f);
}

} // namespace
