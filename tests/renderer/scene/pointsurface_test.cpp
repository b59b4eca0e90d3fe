/*
 * Checks a light that has no area: a ray aimed straight at it misses, while light sampling still
 * yields its position, a density of 1 and a normal.
 */
#include "renderer/scene/pointsurface.h"

#include "renderer/materials/materiallambert.h"
#include "renderer/scene/instance.h"
#include "sampling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace qx::vantu;

namespace {

TEST(PointSurfaceTest, SamplesAndDirectLight)
{
    PointSurface point;
    MaterialLambert material;
    Instance instance(10, qx::vantu_sdk::Node(), 1, point, Matrix4d::translation(1, 2, 3), material,
                      FaceMaterials(), 256);
    point.onPrecomputeAreas(instance);
    EXPECT_EQ(instance.totalArea, 0.0f);
    EXPECT_TRUE(point.onIsAreaZero());
    Impact impact;
    EXPECT_FALSE(point.onIntersect(impact, Ray::make({1, 2, 5}, {0, 0, -1}), 0.0, 0));

    // Normals are uniform over the sphere: equal-area bins in z and longitude.
    test::expectFitsBins(100000, test::uniformBins(64), [&](double2 u) {
        SurfaceSample s;
        if (!point.onGenerateAreaSample(s, instance, 0.0, u) || s.pdf != 1.0 || s.position.z != 3.0)
            return -1;
        // atan2 spans -pi to pi, so this maps longitude to 0 to 1; a normal along +x gives 0.5
        // and, with z = 0, bin 4 * 8 + 4 = 36.
        const double phi = std::atan2(s.normal.y, s.normal.x) / (2 * std::numbers::pi) + 0.5;
        return test::binOf((s.normal.z + 1.0) / 2.0, 8) * 8 + test::binOf(phi, 8);
    });

    SurfaceSample towards;
    // On entry this is the receiver, 10 above the light; the call replaces it with the light's
    // position.
    towards.position = {1, 2, 13};
    ASSERT_TRUE(
        point.onGenerateAreaSampleDL(towards, instance, nullptr, 0.0, {}, 0.0, false, false));
    EXPECT_EQ(towards.position.z, 3.0);
    EXPECT_EQ(towards.normal.z, 1.0f);
    SurfaceSample atTheLight;
    // A receiver on the light leaves no direction between them, so sampling must fail.
    atTheLight.position = {1, 2, 3};
    EXPECT_FALSE(
        point.onGenerateAreaSampleDL(atTheLight, instance, nullptr, 0.0, {}, 0.0, false, false));
}

} // namespace
