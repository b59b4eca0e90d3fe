#include "renderer/scene/groundsurface.h"

#include "renderer/materials/materiallambert.h"
#include "renderer/scene/instance.h"

#include <gtest/gtest.h>

using namespace qx::vantu;

namespace {

TEST(GroundSurfaceTest, IntersectionAndUVs)
{
    GroundSurface ground;
    EXPECT_TRUE(ground.isGround);
    EXPECT_TRUE(ground.notInPartition);
    Impact impact;
    const Ray ray = Ray::make({3, 4, 5}, {0, 0, -1});
    ASSERT_TRUE(ground.onIntersect(impact, ray, 0.0, 0));
    EXPECT_EQ(impact.t, 5.0);
    EXPECT_EQ(impact.uv.x, 3.0f);
    EXPECT_EQ(impact.uv.y, 4.0f);
    Impact upwards;
    EXPECT_FALSE(ground.onIntersect(upwards, Ray::make({0, 0, 5}, {0, 0, 1}), 0.0, 0));

    struct Case {
        const char *name;
        float2 repeat, offset;
        float sine, cosine;
        float2 expected;
    };
    const Case cases[] = {
        {"plain", {1, 1}, {0, 0}, 0, 1, {3, -4}},
        {"repeat and offset", {2, 0.5f}, {1, 1}, 0, 1, {5, -1}},
        {"quarter turn", {1, 1}, {0, 0}, 1, 0, {4, 3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ground.repeat = c.repeat;
        ground.offset = c.offset;
        ground.rotationSin = c.sine;
        ground.rotationCos = c.cosine;
        float2 uvs[16];
        ground.onComputeUVs(uvs, {}, impact.uv, 0);
        EXPECT_FLOAT_EQ(uvs[0].x, c.expected.x);
        EXPECT_FLOAT_EQ(uvs[0].y, c.expected.y);
        EXPECT_FLOAT_EQ(uvs[15].x, c.expected.x);
    }

    MaterialLambert material;
    const Instance instance(0, qx::vantu_sdk::Node(), 0, ground, Matrix4d(), material,
                            FaceMaterials(), 256);
    SurfaceSample sample;
    EXPECT_FALSE(ground.onGenerateAreaSample(sample, instance, 0.0, {0.5, 0.5}));
    EXPECT_EQ(ground.onComputePdfAreaSample(0, instance), 0.0);
}

} // namespace
