/*
 * Checks that an environment map turns directions into image coordinates and cells, and turns
 * cells back into directions. Most round trips draw a direction from a cell with sampleCell and
 * feed it to onGenerateImpactWithAtmosphere through one helper, which also checks the fields
 * common to such impacts. The image is a grid of 1024 rows by 2048 columns, numbered row by row
 * from the zenith. Further tests hold the row weights to the areas on the sphere, and the geometry
 * queries to those of a shape that is not hit and has no extent.
 */
#include "renderer/environment/iblsphericalmap.h"

#include "environmentscene.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qx::vantu::test {
namespace {

// The largest float below 1. At the nadir v stops here, so v * 1024 truncates to row 1023 and
// stays inside the grid.
constexpr float k = 0.99999994f;

float2 mapped(const IblSphericalMap &map, const double3 &d, uint32_t *cell = nullptr)
{
    Impact impact;
    map.onGenerateImpactWithAtmosphere(impact, d, 7);
    EXPECT_EQ(impact.instance, 7u);
    EXPECT_EQ(impact.t, map.sceneRadius);
    if (cell)
        *cell = impact.element;
    return impact.uv;
}

TEST(IblSphericalMap, DirectionsToImageCoordinates)
{
    IblSphericalMap map;
    map.sceneRadius = 3.0;
    struct Case {
        double3 d;
        float u, v;
    };
    // With z up, u starts at -y and runs through -x (a quarter) and +y (a half) to +x (three
    // quarters). At the poles, where the azimuth is undefined, u is expected to be 0.
    const Case cases[] = {
        {{0, 0, 1}, 0.0f, 0.0f},         {{0, 0, -1}, 0.0f, k},
        {{1, 0, 0}, 0.75f * k, 0.5f * k}, {{0, -1, 0}, 0.0f, 0.5f * k},
        {{0, 1, 0}, 0.5f * k, 0.5f * k},  {{-1, 0, 0}, 0.25f * k, 0.5f * k},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.d.x << " " << c.d.y << " " << c.d.z);
        uint32_t cell = 0;
        const float2 uv = mapped(map, c.d, &cell);
        EXPECT_NEAR(uv.x, c.u, 1e-7f);
        EXPECT_NEAR(uv.y, c.v, 1e-7f);
        // Derived from the returned uv, not from the table: the equator's v lies beside the border
        // of rows 511 and 512, where the tolerance alone could change the row.
        EXPECT_EQ(cell, uint32_t(uv.y * 1024) * 2048 + uint32_t(uv.x * 2048));
    }
    // An elevation of 30 degrees lies a third of the way from the zenith to the horizon.
    EXPECT_NEAR(mapped(map, unit(0, -std::sqrt(3.0), 1)).y, (1.0f / 3.0f) * k, 1e-6f);
}

TEST(IblSphericalMap, CellsMapBackToThemselves)
{
    IblSphericalMap map;
    double3 d;
    const float2 corner = map.sampleCell(d, 0, {0.0, 0.0});
    EXPECT_EQ(corner.x, 0.0f);
    EXPECT_EQ(corner.y, 0.0f);
    EXPECT_NEAR(d.z, 1.0, 1e-12);

    // With a rotation the directions turn but still map back; the 2-D transform is left out
    // of the round trip, whose image coordinates are those before it.
    for (bool rotated : {false, true}) {
        SCOPED_TRACE(rotated);
        if (rotated) {
            const double c = std::cos(0.7), s = std::sin(0.7);
            // The inverse of a rotation is its transpose. Both matrices have to be set together,
            // since one direction of the round trip would otherwise turn without the other.
            const double xform[9] = {c, 0, s, 0, 1, 0, -s, 0, c};
            const double inverse[9] = {c, 0, -s, 0, 1, 0, s, 0, c};
            std::copy(xform, xform + 9, map.xform);
            std::copy(inverse, inverse + 9, map.xformInverse);
            map.hasXform = true;
        }
        for (uint32_t cell = 0; cell < IblSphericalMap::cellCount; cell += 997) {
            // The middle of the cell leaves half a cell, about 2.4e-4 in u, on either side, so
            // rounding cannot move the direction into a neighbour.
            const float2 uv = map.sampleCell(d, cell, {0.5, 0.5});
            ASSERT_NEAR(d.x * d.x + d.y * d.y + d.z * d.z, 1.0, 1e-9);
            uint32_t back = 0;
            const float2 again = mapped(map, d, &back);
            ASSERT_EQ(back, cell) << cell;
            ASSERT_NEAR(again.x, uv.x, 2e-6f);
            ASSERT_NEAR(again.y, uv.y, 2e-6f);
        }
    }
}

TEST(IblSphericalMap, ScaleAndOffsetRoundTrip)
{
    IblSphericalMap map;
    map.uvTransform = true;
    // Whole scales: the image repeats a whole number of times, so the way back is unique.
    map.uvScale = {2.0f, 3.0f};
    map.uvScaleInverse = {0.5f, 1.0f / 3.0f};
    map.uvOffset = {0.3f, -0.1f};
    for (uint32_t cell = 5; cell < IblSphericalMap::cellCount; cell += 4099) {
        double3 d;
        const float2 uv = map.sampleCell(d, cell, {0.5, 0.5});
        const float2 again = mapped(map, d);
        // Compared on the torus: coordinates wrap.
        EXPECT_NEAR(std::remainder(again.x - uv.x, 1.0f), 0.0f, 1e-5f) << cell;
        EXPECT_NEAR(std::remainder(again.y - uv.y, 1.0f), 0.0f, 1e-5f) << cell;
    }
}

TEST(IblSphericalMap, RowWeightsAreTheSphereAreaOfEachRow)
{
    IblSphericalMap map;
    map.uvTransform = true;
    map.uvScale = {3.0f, 3.0f};
    map.uvScaleInverse = {1.0f / 3.0f, 1.0f / 3.0f};
    // Runs with the transform switched on: the weights must still be those of the plain rows, and
    // the flag must be set again afterwards.
    map.computeRowWeights();
    EXPECT_TRUE(map.uvTransform);
    double sum = 0.0;
    for (uint32_t i = 0; i < IblSphericalMap::rows; ++i) {
        // A band between two polar angles covers (cos top - cos bottom) / 2 of the sphere. Row 0
        // gets about 2.35e-6.
        const double top = std::cos(3.141592653589793 * i / 1024.0);
        const double bottom = std::cos(3.141592653589793 * (i + 1) / 1024.0);
        ASSERT_NEAR(map.rowWeights[i], (top - bottom) / 2.0, 1e-8) << i;
        sum += map.rowWeights[i];
    }
    EXPECT_NEAR(sum, 1.0, 1e-6);
    EXPECT_EQ(map.rowWeights[3], map.rowWeights[1020]);
}

TEST(IblSphericalMap, NeverHitAndWithoutExtent)
{
    IblSphericalMap map;
    Impact impact;
    const Ray ray = Ray::make({0, 0, 0}, {0, 0, 1});
    EXPECT_FALSE(map.onIntersect(impact, ray, 0.0, 0));
    const unsigned elements[] = {0, 1, 2};
    EXPECT_FALSE(map.onIntersect(impact, ray, 0.0, elements, 3));
    Bbox box;
    map.onComputeBoundingBox(box);
    map.onComputeBoundingBox(box, 3);
    EXPECT_EQ(box.min.x, LargestFloat);
    EXPECT_EQ(box.max.z, -LargestFloat);
    EXPECT_EQ(map.onGetNumElements(), 2097152u);
    EXPECT_EQ(map.onComputeLocalArea(5), 0.0);
    // Without a table nothing can be drawn.
    uint32_t cell = 0;
    double probability = 0.0;
    EXPECT_FALSE(map.searchCell(cell, probability, 0.5));
}

} // namespace
} // namespace qx::vantu::test
