/*
 * Checks a flat rectangular light and shape through ray hits, area sampling, direct light sampling
 * and visibility tests. Most tests place one shared quad with a matrix, then compare its answers
 * with values worked out by hand or from its corners. Sampling is judged twice: the reported
 * density must match the area, and a histogram of many samples must fit equal bins. The last test
 * changes the matrix of an existing instance, to see that what the instance keeps for its
 * transform is renewed with it.
 */
#include "renderer/scene/quadsurface.h"

#include "renderer/materials/material.h"
#include "renderer/materials/materiallambert.h"
#include "renderer/scene/geometry.h"
#include "renderer/scene/instance.h"
#include "renderer/scene/surfacecommon.h"
#include "sampling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>

using namespace qx::vantu;

namespace {

constexpr double Pi = std::numbers::pi;

struct QuadSurfaceTest : ::testing::Test {
    // The quad lies in the z = 0 plane, centred on the origin, so x runs from -1 to 1 and y from
    // -2 to 2. The expected numbers below rest on these sizes.
    QuadSurfaceTest()
    {
        quad.sizeX = 2.0f;
        quad.sizeY = 4.0f;
    }
    QuadSurface quad;
};

TEST_F(QuadSurfaceTest, RayTable)
{
    struct Case {
        const char *name;
        double3 origin, direction;
        bool hit;
        // Read only for hits; the rows that miss leave t and uv at zero.
        double t;
        float2 uv;
    };
    // The uv origin is the corner at low x and high y, so v grows as y falls: (1, -2) gives (1,
    // 1). The two outside rows miss an edge by only 0.01.
    const Case cases[] = {
        {"corner (-w/2, h/2)", {-1, 2, 5}, {0, 0, -1}, true, 5.0, {0.0f, 0.0f}},
        {"corner (w/2, -h/2)", {1, -2, 5}, {0, 0, -1}, true, 5.0, {1.0f, 1.0f}},
        {"centre from below", {0, 0, -3}, {0, 0, 1}, true, 3.0, {0.5f, 0.5f}},
        {"outside in x", {1.01, 0, 5}, {0, 0, -1}, false, 0, {}},
        {"outside in y", {0, 2.01, 5}, {0, 0, -1}, false, 0, {}},
        {"parallel", {0, 0, 1}, {1, 0, 0}, false, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Impact impact;
        // The last argument is handed through: a hit must report 4 as its element.
        const bool hit = quad.onIntersect(impact, Ray::make(c.origin, c.direction), 1e-9, 4);
        ASSERT_EQ(hit, c.hit);
        if (!hit)
            continue;
        EXPECT_NEAR(impact.t, c.t, 1e-12);
        EXPECT_FLOAT_EQ(impact.uv.x, c.uv.x);
        EXPECT_FLOAT_EQ(impact.uv.y, c.uv.y);
        EXPECT_EQ(impact.element, 4u);
    }
}

TEST_F(QuadSurfaceTest, AreaAndSamplesAgreeWithThePdf)
{
    EXPECT_EQ(quad.onComputeLocalArea(0), 8.0);
    // A non-uniform scale keeps the quad sampleable.
    const auto owned =
        test::placed(quad, Matrix4d::translation(0, 0, 1) * Matrix4d::scale(2, 3, 1));
    const Instance &instance = *owned;
    EXPECT_NEAR(instance.totalArea, 48.0, 1e-5);

    SurfaceSample corner;
    // The pair (0, 0) picks the same corner as uv (0, 0): local (-1, 2) scaled by (2, 3) is (-2,
    // 6).
    ASSERT_TRUE(quad.onGenerateAreaSample(corner, instance, 0.0, {0.0, 0.0}));
    EXPECT_EQ(corner.position.x, -2.0);
    EXPECT_EQ(corner.position.y, 6.0);
    ASSERT_TRUE(quad.onGenerateAreaSample(corner, instance, 0.0, {1.0, 1.0}));
    EXPECT_EQ(corner.position.x, 2.0);
    EXPECT_EQ(corner.position.y, -6.0);

    test::expectFitsBins(100000, test::uniformBins(100), [&](double2 u) {
        SurfaceSample s;
        // A density other than 1/48 returns -1, which the helper counts as a lost sample and so
        // fails the test.
        if (!quad.onGenerateAreaSample(s, instance, 0.0, u) || std::fabs(s.pdf * 48.0 - 1.0) > 1e-9)
            return -1;
        if (s.normal.z != 1.0f || s.position.z != 1.0)
            return -1;
        // The scaled quad spans 4 by 12, so shifting by 2 and 6 brings both coordinates to 0 to 1
        // for a 10 by 10 grid of equal areas.
        return test::binOf((s.position.x + 2.0) / 4.0, 10) * 10 +
               test::binOf((s.position.y + 6.0) / 12.0, 10);
    });
}

TEST_F(QuadSurfaceTest, ConeApertureFootprint)
{
    // With the placement left at its default, the quad stays in z = 0 and the receiver's z is its
    // height above it.
    const auto owned = test::placed(quad, Matrix4d());
    const Instance &instance = *owned;
    EmitterDataDL data;
    // A receiver far off to the side with a narrow cone misses the quad.
    EXPECT_FALSE(quad.onIsVisibleByConeAperture(data, {10, 0, 1}, 0.9, instance));
    EXPECT_EQ(data.valid, 0);
    // 45 degrees at height 0.1: footprint radius 0.1 around (0.5, 0.5).
    const double c = std::sqrt(0.5);
    // The cone is given by its cosine. The tangent of 45 degrees is 1, so radius equals height;
    // the cone that missed had cosine 0.9 at height 1, a radius of about 0.48 around x = 10, far
    // from the edge at 1.
    ASSERT_TRUE(quad.onIsVisibleByConeAperture(data, {0.5, 0.5, 0.1}, c, instance));
    EXPECT_EQ(data.valid, 1);
    EXPECT_NEAR(data.aperture.radius, 0.1, 1e-12);
    EXPECT_EQ(data.aperture.centerX, 0.5);

    // The small footprint is sampled instead of the quad, with the footprint's density.
    const double footprintPdf = 1.0 / (Pi * 0.01);
    EXPECT_NEAR(
        quad.onComputePdfAreaSampleDL(instance, {}, {}, 0, &data.aperture, {}, {}, false, false),
        footprintPdf, 1e-9);
    test::expectFitsBins(100000, test::uniformBins(10), [&](double2 u) {
        SurfaceSample s;
        if (!quad.onGenerateAreaSampleDL(s, instance, &data.aperture, 0.0, u, 0.0, false, false))
            return -1;
        if (std::fabs(s.pdf - footprintPdf) > 1e-9)
            return -1;
        const double dx = s.position.x - 0.5, dy = s.position.y - 0.5;
        // For points uniform in a disc the squared distance over the squared radius is uniform, so
        // ten equal steps are rings of equal area. A point outside the disc gives more than 1 and
        // counts as lost.
        return test::binOf((dx * dx + dy * dy) / 0.01, 10);
    });

    // A footprint as large as the quad is ignored.
    const EmitterApertureDL large{0, 0, 1, 1, 1};
    EXPECT_NEAR(quad.onComputePdfAreaSampleDL(instance, {}, {}, 0, &large, {}, {}, false, false),
                1.0 / 8.0, 1e-9);
}

TEST_F(QuadSurfaceTest, ReceiverBehindNeverSeesIt)
{
    const auto owned = test::placed(quad, Matrix4d());
    const Instance &instance = *owned;
    // The two flags ask for light from above and from below the receiver's plane. Both are set
    // here, yet a receiver at z = -1 is refused because the quad shines only towards +z.
    EXPECT_FALSE(quad.onIsVisibleByNormals({0, 0, -1}, {0, 0, 1}, instance, true, true));
    EXPECT_TRUE(quad.onIsVisibleByNormals({0, 0, 1}, {0, 0, -1}, instance, true, false));
    EXPECT_FALSE(quad.onIsVisibleByNormals({0, 0, 1}, {0, 0, 1}, instance, true, false));
}

// Whether any corner lies above (or below) the receiver's plane, against the corners
// themselves, under turned, stretched and moved placements and receivers all around.
TEST_F(QuadSurfaceTest, VisibilityByNormalsFollowsTheCorners)
{
    qx::vantu::StandardRandomManager random;
    // Indexed by whether the quad was seen above and below the receiver's plane, to prove that the
    // random cases reach all four outcomes.
    int answers[2][2] = {};
    for (int i = 0; i < 3000; ++i) {
        const double3 axis = Geometry::uniformSphereDirection(random.uniformDouble2());
        const double angle = 2 * Pi * random.uniformDouble();
        const double c = std::cos(angle), s = std::sin(angle), k = 1 - c;
        Matrix4d m;
        // Rodrigues' rotation, then a stretch along x and a move.
        const double r[3][3] = {{c + axis.x * axis.x * k, axis.x * axis.y * k - axis.z * s,
                                 axis.x * axis.z * k + axis.y * s},
                                {axis.y * axis.x * k + axis.z * s, c + axis.y * axis.y * k,
                                 axis.y * axis.z * k - axis.x * s},
                                {axis.z * axis.x * k - axis.y * s, axis.z * axis.y * k + axis.x * s,
                                 c + axis.z * axis.z * k}};
        for (int row = 0; row < 3; ++row) {
            // Scaling column 0 stretches the quad along its own x axis before the rotation acts,
            // so the sides stay perpendicular.
            for (int column = 0; column < 3; ++column)
                m(row, column) = r[row][column] * (column == 0 ? 1.5 : 1.0);
            m(row, 3) = random.uniformDouble() - 0.5;
        }
        const auto owned = test::placed(quad, m);
        const Instance &instance = *owned;
        const double3 p{4 * random.uniformDouble() - 2, 4 * random.uniformDouble() - 2,
                        4 * random.uniformDouble() - 2};
        const double3 nd = Geometry::uniformSphereDirection(random.uniformDouble2());
        const float3 n{float(nd.x), float(nd.y), float(nd.z)};
        // In the quad's own space the side the receiver is on is just the sign of z, whatever the
        // placement.
        const double3 local = instance.inverseTransform.transformPoint(p);
        double highest = -1e30, lowest = 1e30;
        for (const double3 corner :
             {double3{-1, -2, 0}, double3{1, -2, 0}, double3{-1, 2, 0}, double3{1, 2, 0}}) {
            const double3 w = m.transformPoint(corner);
            // Signed distance of the corner from the receiver's plane; the quad is flat and
            // convex, so its extremes lie at corners.
            const double side = n.x * (w.x - p.x) + n.y * (w.y - p.y) + n.z * (w.z - p.z);
            highest = std::max(highest, side);
            lowest = std::min(lowest, side);
        }
        // Near zero, rounding alone could decide the sign, and the two computations might rightly
        // differ, so such cases are skipped.
        if (std::fabs(local.z) < 1e-9 || std::fabs(highest) < 1e-9 || std::fabs(lowest) < 1e-9)
            continue;
        const bool front = local.z >= 0.0;
        EXPECT_EQ(quad.onIsVisibleByNormals(p, n, instance, true, true), front) << i;
        EXPECT_EQ(quad.onIsVisibleByNormals(p, n, instance, true, false), front && highest > 0)
            << i;
        EXPECT_EQ(quad.onIsVisibleByNormals(p, n, instance, false, true), front && lowest < 0) << i;
        // Receivers behind the quad all land in [0][0]. One in front has a corner above or below
        // its plane, since near-zero cases were skipped.
        ++answers[front && highest > 0][front && lowest < 0];
    }
    // Every combination of answers was met.
    for (const auto &row : answers)
        for (int count : row)
            EXPECT_GT(count, 50);
}

} // namespace

// Light samples and hits read the frame, normal and tangent the instance keeps for its
// transform: after the transform changes they are the ones formed from the new transform.
TEST_F(QuadSurfaceTest, FrameNormalAndTangentFollowTheTransform)
{
    // Starts from the identity, so a frame left over from it would differ from the expected one
    // after the updates below.
    const auto owned = test::placed(quad, Matrix4d::identity());
    Instance &instance = *owned;
    const double c = std::cos(0.7), s = std::sin(0.7);
    Matrix4d turned;
    turned(0, 0) = c;
    turned(0, 2) = s;
    turned(2, 0) = -s;
    turned(2, 2) = c;
    // The mirror flips handedness, and the 0.3 adds a shear, so the transformed z axis is no
    // longer the normal; only the inverse transform gives it correctly.
    Matrix4d mirrored = Matrix4d::scale(1.0, -1.0, 0.5) * turned;
    mirrored(0, 1) = 0.3;
    const Matrix4d transforms[] = {turned * Matrix4d::scale(2, 3, 1),
                                   Matrix4d::translation(1, 2, 3) * mirrored};
    for (const Matrix4d &transform : transforms) {
        // The matrices come first, as the areas are computed from the instance's new placement.
        instance.updateMatrixes(transform, true);
        quad.onPrecomputeAreas(instance);
        const TangentFrame expected =
            TangentFrame::fromNormal(surfacecommon::planeNormal(instance.inverseTransform));
        // The whole quad, and a small footprint of a narrow light cone.
        const EmitterApertureDL footprint{0.1, -0.2, 0.1, 0.1, 0.1};
        for (const EmitterApertureDL *aperture : {(const EmitterApertureDL *)nullptr, &footprint}) {
            SurfaceSample sample;
            ASSERT_TRUE(quad.onGenerateAreaSampleDL(sample, instance, aperture, 0.3, {0.2, 0.6},
                                                    10.0, true, false));
            // Compares bytes, not values within a tolerance: the kept frame must be the very
            // result of forming it anew, down to the sign of a zero.
            EXPECT_EQ(std::memcmp(&sample.normal, &expected.normal, sizeof(float3)), 0);
            EXPECT_EQ(std::memcmp(&sample.tangent, &expected.tangent, sizeof(float3)), 0);
            EXPECT_EQ(std::memcmp(&sample.bitangent, &expected.bitangent, sizeof(float3)), 0);
        }
        float3 shading, geometric, shadingFormed, geometricFormed;
        const Ray ray = Ray::make({0, 0, 5}, {0, 0, -1});
        // This call takes the instance, the next one only the inverse matrix; both must agree bit
        // for bit.
        quad.onComputeInstanceNormals(shading, geometric, ray, Impact(), instance);
        quad.onComputeNormals(shadingFormed, geometricFormed, ray, Impact(),
                              instance.inverseTransform);
        EXPECT_EQ(std::memcmp(&geometric, &geometricFormed, sizeof(float3)), 0);
        EXPECT_EQ(std::memcmp(&shading, &shadingFormed, sizeof(float3)), 0);
        MaterialLambert material;
        const float4 tangent = quad.computeTangent(Impact(), instance, material);
        // Naming the base class bypasses virtual dispatch, so this runs the general tangent
        // computation as a reference for the quad's own.
        const float4 formed = quad.Surface::onComputeTangent(Impact(), instance.transform, 0);
        EXPECT_EQ(std::memcmp(&tangent, &formed, sizeof(float4)), 0);
    }
}
