/*
 * Checks a rounded box's set-up, ray hits, normals, UVs, areas and area sampling against
 * hand-worked numbers and an independent distance field. That field yields the other two
 * references: its normalised slope stands in for the normal, and stepping along a ray by its value
 * finds the first hit. The same box is also traced through Embree, where the primitive index must
 * equal the part index of the direct test. Parts are numbered faces 0 to 5, corners 6 to 13, edges
 * 14 to 25, and the expected values rely on that order. A box must be set before it is
 * intersected, placed in an instance or given to Embree.
 */
#include "renderer/scene/bevelbox.h"

#include "renderer/scene/embreeuser.h"
#include "renderer/scene/geometry.h"
#include "renderer/scene/instance.h"
#include "renderer/scene/vectormath.h"
#include "embreetrace.h"
#include "sampling.h"

#include <embree3/rtcore.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

using namespace qx::vantu;
using qx::vantu::vecmath::toDouble;
using qx::vantu::vecmath::toFloat;

namespace {

constexpr double Pi = std::numbers::pi;

// Signed distance to the rounded box (exact): negative inside.
double distance(const BevelBox &box, double3 p)
{
    // The box is treated as a smaller inner box, shrunk by the radius on each side, with a skin of
    // that radius around it. For size 2 and radius 0.5 the inner half extent is 0.5, so the point
    // (0, 0, 5) gives qz = 4.5 and a distance of 4.5 - 0.5 = 4.
    const double r = box.radius;
    const double qx = std::fabs(p.x) - (box.size.x / 2.0 - r);
    const double qy = std::fabs(p.y) - (box.size.y / 2.0 - r);
    const double qz = std::fabs(p.z) - (box.size.z / 2.0 - r);
    const double ox = std::max(qx, 0.0), oy = std::max(qy, 0.0), oz = std::max(qz, 0.0);
    // The root covers points outside the inner box, the min term those within it, and one of the
    // two is zero. At the centre of the same box the sum is 0 - 0.5 - 0.5 = -1, the depth below
    // the nearest face.
    return std::sqrt(ox * ox + oy * oy + oz * oz) + std::min(std::max({qx, qy, qz}), 0.0) - r;
}

// Outward unit normal near the surface, from central differences of the distance. The division by
// 2h is left out because normalising cancels it. The point must lie where the distance has a
// slope: at the box centre the differences cancel and the length would be zero.
double3 gradient(const BevelBox &box, double3 p)
{
    const double h = 1e-6;
    const double3 g{distance(box, {p.x + h, p.y, p.z}) - distance(box, {p.x - h, p.y, p.z}),
                    distance(box, {p.x, p.y + h, p.z}) - distance(box, {p.x, p.y - h, p.z}),
                    distance(box, {p.x, p.y, p.z + h}) - distance(box, {p.x, p.y, p.z - h})};
    const double l = std::sqrt(g.x * g.x + g.y * g.y + g.z * g.z);
    return {g.x / l, g.y / l, g.z / l};
}

// The first crossing of the surface along the ray by marching and bisection; -1 for none.
double march(const BevelBox &box, const Ray &ray)
{
    auto at = [&](double t) {
        return double3{ray.origin.x + t * ray.direction.x, ray.origin.y + t * ray.direction.y,
                       ray.origin.z + t * ray.direction.z};
    };
    double t = 0.0;
    // The distance is exact, so a step of that length cannot jump over the surface. The origin
    // must lie outside the box, since a negative distance would pass for an arrival at once. The
    // limit of 40 ends rays that miss; the caller starts 8 units from its aim point.
    for (int i = 0; i < 4000 && t < 40.0; ++i) {
        const double d = distance(box, at(t));
        if (d < 1e-4) {
            // Brackets the crossing: low is still outside, or at the origin, and high moves on
            // until it is inside. The 80 halvings then shrink the bracket to the resolution of a
            // double.
            double low = std::max(0.0, t - 2e-4), high = t + 1e-4;
            while (distance(box, at(high)) > 0)
                high += 1e-4;
            for (int k = 0; k < 80; ++k) {
                const double mid = 0.5 * (low + high);
                (distance(box, at(mid)) > 0 ? low : high) = mid;
            }
            return 0.5 * (low + high);
        }
        t += d;
    }
    return -1.0;
}

// An absolute radius is limited to half the shortest side, and a relative one is a fraction of
// that half. For size (2, 4, 6) the half is 1, so 5 absolute becomes 1 and 0.25 relative becomes
// 0.25. A side of zero length drops the rounding and names the one face that remains; -1 means the
// box has volume.
TEST(BevelBoxTest, SetClampsTheRadiusAndFlattens)
{
    struct Case {
        const char *name;
        float3 size;
        float radius;
        bool relative;
        float expectedRadius;
        int flatFace;
    };
    const Case cases[] = {
        {"absolute", {2, 2, 2}, 0.5f, false, 0.5f, -1},
        {"absolute clamped", {2, 4, 6}, 5.0f, false, 1.0f, -1},
        {"relative whole", {2, 4, 6}, 1.0f, true, 1.0f, -1},
        {"relative quarter", {2, 4, 6}, 0.25f, true, 0.25f, -1},
        {"relative above one", {2, 4, 6}, 3.0f, true, 1.0f, -1},
        {"negative", {2, 4, 6}, -1.0f, false, 0.0f, -1},
        {"flat y", {2, 0, 6}, 0.5f, false, 0.0f, 0},
        {"flat x", {0, 4, 6}, 0.5f, false, 0.0f, 1},
        {"flat z", {2, 4, 0}, 0.5f, false, 0.0f, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BevelBox box;
        box.set(c.size, c.radius, c.relative);
        EXPECT_FLOAT_EQ(box.radius, c.expectedRadius);
        EXPECT_EQ(box.flatFace, c.flatFace);
        // A flat box has a zero side that could turn a ratio into NaN or infinity. Adding the
        // three components lets one check catch either in any of them.
        EXPECT_TRUE(std::isfinite(box.innerRatio.x + box.innerRatio.y + box.innerRatio.z));
    }
    BevelBox box;
    box.set({2, 2, 2}, 0.5f, false);
    EXPECT_FLOAT_EQ(box.innerRatio.x, 0.5f);
    // Corner entries hold the centre of the corner sphere, which is a corner of the inner box at 1
    // - 0.5 = 0.5 from the middle, with the radius in w.
    EXPECT_FLOAT_EQ(box.corners[6].x, 0.5f);
    EXPECT_FLOAT_EQ(box.corners[6].z, -0.5f);
    EXPECT_FLOAT_EQ(box.corners[6].w, 0.5f);
    // -0.75 is halfway between the inner box at -0.5 and the outer side at -1.
    EXPECT_FLOAT_EQ(box.cornerCells[0].x, -0.75f);
    // The straight part of an edge is the side less a radius at both ends: 2 - 2 * 0.5 = 1.
    EXPECT_FLOAT_EQ(box.edges[4].length, 1.0f);
    EXPECT_FLOAT_EQ(box.edges[4].center.x, 0.5f);
    EXPECT_FLOAT_EQ(box.edges[4].center.z, 0.5f);
    EXPECT_FLOAT_EQ(box.edgeDirections[9].y, -0.70710677f);
    EXPECT_FLOAT_EQ(box.faces[4][1].x, 0.5f);
    EXPECT_FLOAT_EQ(box.faces[4][2].y, -0.5f);
}

// The distances follow from the part that is met. For edge 4 the ray at x = 0.75 passes 0.25 from
// the edge axis at x = z = 0.5, so it meets the cylinder at z = 0.5 + sqrt(0.25 - 0.0625) = 0.933,
// which is t = 4.067 with normal x 0.25 / 0.5 = 0.5. In the sphere-shaped box all eight corner
// centres coincide, and corner 0, part 6, is the one expected. The flat box keeps its -y normal
// even for a ray coming down from +y, so normals are not turned towards the ray.
TEST(BevelBoxTest, RayTable)
{
    struct Case {
        const char *name;
        float3 size;
        float radius;
        double3 origin, direction;
        bool hit;
        double t;
        unsigned part;
        float3 normal; // world normal under the identity
    };
    const double s3 = std::sqrt(3.0);
    const Case cases[] = {
        {"face 4", {2, 2, 2}, 0.5f, {0, 0, 5}, {0, 0, -1}, true, 4.0, 4, {0, 0, 1}},
        {"edge 4 beside the flat part",
         {2, 2, 2},
         0.5f,
         {0.75, 0, 5},
         {0, 0, -1},
         true,
         5.0 - (0.5 + std::sqrt(0.1875)),
         18,
         {0.5f, 0, 0.8660254f}},
        {"corner 2 along the diagonal",
         {2, 2, 2},
         0.5f,
         {5, 5, 5},
         {-1 / s3, -1 / s3, -1 / s3},
         true,
         5 * s3 - std::sqrt(0.75) - 0.5,
         8,
         {0.57735f, 0.57735f, 0.57735f}},
        {"face 1 from outside",
         {2, 2, 2},
         0.5f,
         {5, 0.2, -0.1},
         {-1, 0, 0},
         true,
         4.0,
         1,
         {1, 0, 0}},
        {"beside the box", {2, 2, 2}, 0.5f, {1.01, 0, 5}, {0, 0, -1}, false, 0, 0, {}},
        {"sharp box near its corner",
         {2, 2, 2},
         0.0f,
         {0.99, 0.99, 5},
         {0, 0, -1},
         true,
         4.0,
         4,
         {0, 0, 1}},
        {"flat box", {2, 0, 2}, 0.5f, {0.9, 5, 0.9}, {0, -1, 0}, true, 5.0, 0, {0, -1, 0}},
        {"flat box edge-on", {2, 0, 2}, 0.5f, {0, 0.5, 5}, {0, 0, -1}, false, 0, 0, {}},
        {"sphere-shaped box", {1, 1, 1}, 1.0f, {0, 0, 5}, {0, 0, -1}, true, 4.5, 6, {0, 0, 1}},
        {"from inside", {2, 2, 2}, 0.5f, {0, 0, 0}, {0, 0, 1}, true, 1.0, 4, {0, 0, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BevelBoxSurface box;
        // Radii below 1 are lengths; 1 rounds the box fully.
        box.set(c.size, c.radius, c.radius >= 1.0f);
        Impact impact;
        const Ray ray = Ray::make(c.origin, c.direction);
        ASSERT_EQ(box.intersectLocal(impact, ray, 1e-9), c.hit);
        if (!c.hit)
            continue;
        EXPECT_NEAR(impact.t, c.t, 1e-6);
        EXPECT_EQ(impact.element, c.part);
        float3 shading, geometric;
        box.onComputeNormals(shading, geometric, ray, impact, Matrix4d());
        EXPECT_NEAR(geometric.x, c.normal.x, 1e-5f);
        EXPECT_NEAR(geometric.y, c.normal.y, 1e-5f);
        EXPECT_NEAR(geometric.z, c.normal.z, 1e-5f);
        EXPECT_EQ(shading.z, geometric.z);
        // A nearer bound or a higher lower bound rejects the hit.
        Impact nearer;
        // The distance already in the impact is the upper limit of the search, so a value 1% short
        // of the hit must leave nothing to find.
        nearer.t = c.t * 0.99;
        EXPECT_FALSE(box.intersectLocal(nearer, ray, 1e-9));
        Impact beyond;
        // With the lower bound past the first hit the ray may still report the far side of the
        // box, for instance at t = 6 for the first case. Only a hit before the bound is an error.
        EXPECT_FALSE(box.intersectLocal(beyond, ray, c.t + 1e-6) && beyond.t < c.t + 1e-6);
    }
}

TEST(BevelBoxTest, HitsAgreeWithTheDistanceField)
{
    BevelBoxSurface box;
    box.set({2, 3, 4}, 0.4f, false);
    qx::vantu::StandardRandomManager random;
    const auto owned = test::placed(box, Matrix4d());
    int hits = 0;
    for (int i = 0; i < 400; ++i) {
        const double3 d = Geometry::uniformSphereDirection(random.uniformDouble2());
        // The aim points reach 0.2 beyond each side of the box, so both hits and misses occur.
        // Each origin lies 8 units back along the direction, which is outside the box as the
        // distance march requires.
        const double3 aim{random.uniformDouble() * 2.4 - 1.2, random.uniformDouble() * 3.4 - 1.7,
                          random.uniformDouble() * 4.4 - 2.2};
        const Ray ray = Ray::make({aim.x - 8 * d.x, aim.y - 8 * d.y, aim.z - 8 * d.z}, d);
        Impact impact;
        const bool hit = box.intersectLocal(impact, ray, 1e-9);
        const double expected = march(box, ray);
        ASSERT_EQ(hit, expected >= 0.0) << i;
        if (!hit)
            continue;
        ++hits;
        EXPECT_NEAR(impact.t, expected, 1e-5) << i;
        double3 position;
        box.onUpdateImpact(position, impact, ray, *owned);
        EXPECT_NEAR(distance(box, position), 0.0, 1e-5) << i;
        float3 shading, geometric;
        box.onComputeNormals(shading, geometric, ray, impact, Matrix4d());
        const double3 g = gradient(box, position);
        // A dot product above 0.9999 keeps the two unit normals within about 0.8 degrees.
        EXPECT_GT(g.x * geometric.x + g.y * geometric.y + g.z * geometric.z, 0.9999) << i;
        qx::vantu::float2 uvs[16];
        box.onComputeUVs(uvs, geometric, impact.uv, impact.element);
        EXPECT_TRUE(std::isfinite(uvs[0].x) && std::isfinite(uvs[0].y)) << i;
        // The last of the 16 UV sets must carry the same coordinate as the first.
        EXPECT_EQ(uvs[15].x, uvs[0].x);
    }
    // Guards against a run in which almost all rays miss and the comparisons above are skipped.
    EXPECT_GT(hits, 150);
}

TEST(BevelBoxTest, EmbreeReportsThePart)
{
    BevelBoxSurface box;
    box.set({2, 2, 2}, 0.5f, false);
    RTCDevice device = embreeuser::newDevice();
    box.onSetupEmbree(device);
    ASSERT_NE(box.embreeScene, nullptr);
    const RTCRayHit rayHit = test::traceOne(box.embreeScene, 0.75f, 0, 5, 0, 0, -1);
    // Same ray as the edge 4 case of the ray table: 14 + 4 = 18.
    EXPECT_EQ(rayHit.hit.primID, 18u);
    EXPECT_NEAR(rayHit.ray.tfar, 5.0 - (0.5 + std::sqrt(0.1875)), 1e-5);
    EXPECT_NEAR(rayHit.hit.Ng_z, 0.8660254f, 1e-6f);
    // A second set-up on a box that already has a scene must work too.
    box.onSetupEmbree(device);
    rtcReleaseDevice(device);
}

// A sharp box is traced by Embree as native quads; its hits must be those of the box's own
// parallelogram test: same face, distance, raw UV and normal, from outside and from inside,
// for every face's orientation (Embree's own normal is not used for a face).
TEST(BevelBoxTest, SharpBoxQuadsHitLikeTheFaceTest)
{
    BevelBoxSurface box;
    box.set({0.55f, 1.1f, 0.8f}, 0.0f, false);
    RTCDevice device = embreeuser::newDevice();
    box.onSetupEmbree(device);
    ASSERT_NE(box.embreeScene, nullptr);
    qx::vantu::StandardRandomManager random;
    int hits[6] = {};
    for (int i = 0; i < 4000; ++i) {
        const double3 d = Geometry::uniformSphereDirection(random.uniformDouble2());
        // Half of the rays start inside the box.
        const double reach = i % 2 ? 0.9 : 0.2;
        // The factors 1, 2 and 1.5 roughly follow the sides 0.55, 1.1 and 0.8. With a reach of 0.2
        // the points stay within 0.1, 0.2 and 0.15 of the centre, well inside; with 0.9 they pass
        // the sides, so some outer rays miss.
        const double3 aim{(random.uniformDouble() - 0.5) * reach,
                          (random.uniformDouble() - 0.5) * 2 * reach,
                          (random.uniformDouble() - 0.5) * 1.5 * reach};
        const double back = i % 2 ? 3.0 : 0.0;
        const float3 o =
            toFloat(double3{aim.x - back * d.x, aim.y - back * d.y, aim.z - back * d.z});
        const float3 dir = toFloat(d);
        // The direct test gets the ray after rounding to float, as Embree does. Tracing the
        // unrounded doubles would compare two slightly different rays.
        const Ray ray = Ray::make(toDouble(o), toDouble(dir));
        Impact expected;
        expected.t = 1e30;
        const bool hit = box.intersectLocal(expected, ray, 0.0);
        const RTCRayHit traced =
            test::traceOne(box.embreeScene, o.x, o.y, o.z, dir.x, dir.y, dir.z);
        ASSERT_EQ(traced.hit.geomID != RTC_INVALID_GEOMETRY_ID, hit) << i;
        if (!hit)
            continue;
        // Rays that meet an edge may take either face.
        const float u = expected.uv.x, v = expected.uv.y;
        if (std::min({u, v, 1.0f - u, 1.0f - v}) < 1e-4f)
            continue;
        ++hits[expected.element];
        ASSERT_EQ(traced.hit.primID, expected.element) << i;
        EXPECT_NEAR(traced.ray.tfar, expected.t, 1e-6 * (1.0 + expected.t)) << i;
        EXPECT_NEAR(traced.hit.u, u, 2e-6f) << i;
        EXPECT_NEAR(traced.hit.v, v, 2e-6f) << i;
        // Carries Embree's own normal along on purpose. The exact comparisons below hold only if
        // the face normal is derived from the part index, not from that vector.
        Impact fromEmbree;
        fromEmbree.t = traced.ray.tfar;
        fromEmbree.element = traced.hit.primID;
        fromEmbree.uv = {traced.hit.u, traced.hit.v};
        fromEmbree.geometricNormal = {traced.hit.Ng_x, traced.hit.Ng_y, traced.hit.Ng_z};
        float3 shading, geometric, shadingExpected, geometricExpected;
        box.onComputeNormals(shading, geometric, ray, fromEmbree, Matrix4d());
        box.onComputeNormals(shadingExpected, geometricExpected, ray, expected, Matrix4d());
        EXPECT_EQ(geometric.x, geometricExpected.x);
        EXPECT_EQ(geometric.y, geometricExpected.y);
        EXPECT_EQ(geometric.z, geometricExpected.z);
    }
    for (int f = 0; f < 6; ++f)
        EXPECT_GT(hits[f], 100) << f;
    // Rounded and flat boxes keep the callback and its part indices.
    box.set({0.55f, 0.0f, 0.8f}, 0.0f, false);
    box.onSetupEmbree(device);
    // The box is now flat in y, so a ray from height 5 meets its single face, number 0, at
    // distance 5.
    const RTCRayHit flat = test::traceOne(box.embreeScene, 0.1f, 5, 0.1f, 0, -1, 0);
    EXPECT_EQ(flat.hit.primID, 0u);
    EXPECT_NEAR(flat.ray.tfar, 5.0f, 1e-6f);
    rtcReleaseDevice(device);
}

// For size 2 and radius 0.5 a face is 1 * 1, a corner is an eighth of a sphere, 4 * Pi * 0.25 / 8
// = Pi / 8, and an edge is a quarter cylinder, Pi / 2 * 0.5 * 1 = Pi / 4. The 6 faces, 8 corners
// and 12 edges add up to 6 + Pi + 3 * Pi.
TEST(BevelBoxTest, AreasAndUVs)
{
    BevelBoxSurface box;
    box.set({2, 2, 2}, 0.5f, false);
    const auto owned = test::placed(box, Matrix4d());
    ASSERT_EQ(owned->elementAreas.count, 26u);
    EXPECT_FLOAT_EQ(owned->elementAreas[4], 1.0f);
    EXPECT_FLOAT_EQ(owned->elementAreas[6], float(Pi / 8));
    EXPECT_FLOAT_EQ(owned->elementAreas[14], float(Pi / 4));
    EXPECT_NEAR(owned->totalArea, 6 + 4 * Pi, 1e-5);

    BevelBoxSurface ball;
    ball.set({1, 1, 1}, 1.0f, true);
    // Full rounding makes a ball of radius 0.5, which the scale doubles to 1. Its faces shrink to
    // points and have no area.
    const auto ballOwned = test::placed(ball, Matrix4d::scale(2, 2, 2));
    EXPECT_NEAR(ballOwned->totalArea, 4 * Pi, 1e-5);
    EXPECT_EQ(ballOwned->elementAreas[0], 0.0f);

    // Unequal scaling would turn the round parts into ellipsoids. Such an instance reports zero
    // area, and sampling it must fail.
    const auto stretched = test::placed(box, Matrix4d::scale(1, 2, 1));
    EXPECT_EQ(stretched->totalArea, 0.0f);
    SurfaceSample sample;
    EXPECT_FALSE(box.onGenerateAreaSample(sample, *stretched, 0.5, {0.5, 0.5}));

    // The flat part of every face fills the middle of the unit square.
    qx::vantu::float2 uvs[16];
    for (unsigned face = 0; face < 6; ++face) {
        box.onComputeUVs(uvs, {}, {0.5f, 0.5f}, face);
        EXPECT_FLOAT_EQ(uvs[7].x, 0.5f);
        EXPECT_FLOAT_EQ(uvs[7].y, 0.5f);
        // The flat part takes up half of each side here, so a face parameter of 1 maps to 0.5 +
        // 0.5 * 0.5 = 0.75 and 0 maps to 0.25.
        box.onComputeUVs(uvs, {}, {1.0f, 0.0f}, face);
        EXPECT_FLOAT_EQ(uvs[0].x, 0.75f);
        EXPECT_FLOAT_EQ(uvs[0].y, 0.25f);
    }
}

TEST(BevelBoxTest, SamplesSpreadByAreaOnTheSurface)
{
    BevelBoxSurface box;
    box.set({2, 3, 4}, 0.4f, false);
    // The scale is applied before the translation, so going back to box space subtracts 1 from x
    // first and then halves.
    const auto owned = test::placed(box, Matrix4d::translation(1, 0, 0) * Matrix4d::scale(2, 2, 2));
    const Instance &instance = *owned;
    const double total = instance.totalArea;
    // Each part split in two halves of equal area.
    std::vector<double> probabilities;
    for (int part = 0; part < 26; ++part)
        for (int half = 0; half < 2; ++half)
            probabilities.push_back(instance.elementAreas[uint64_t(part)] / total / 2);
    qx::vantu::StandardRandomManager pick;
    // The bin is part * 2 + half, the order in which the probabilities were pushed; -1 marks a
    // sample that breaks a rule. The separate random source chooses the part, while u places the
    // point on it.
    test::expectFitsBins(100000, probabilities, [&](double2 u) {
        SurfaceSample s;
        if (!box.onGenerateAreaSample(s, instance, pick.uniformDouble(), u))
            return -1;
        const double3 local{(s.position.x - 1) / 2, s.position.y / 2, s.position.z / 2};
        // Samples are uniform over the whole surface, so the density is 1 / total on each part.
        if (std::fabs(distance(box, local)) > 1e-5 || std::fabs(s.pdf * total - 1) > 1e-9)
            return -1;
        // Both density queries answer the generator's density: light paths that start on the
        // box are weighed with the first.
        const double pdf = box.onComputePdfAreaSampleDL(instance, s.position, s.uv, s.element,
                                                        nullptr, {}, {}, true, true);
        if (std::fabs(pdf - s.pdf) > 1e-12 ||
            std::fabs(box.onComputePdfAreaSample(s.element, instance) - s.pdf) > 1e-12)
            return -1;
        // The normal can be compared in box space because an equal scale without rotation leaves
        // directions unchanged.
        const double3 g = gradient(box, local);
        if (g.x * s.normal.x + g.y * s.normal.y + g.z * s.normal.z < 0.9999)
            return -1;
        // Halves: faces by their first parameter, corners by height within the octant,
        // edges by their position along the axis.
        int half;
        if (s.element < 6) {
            const float3 *face = box.faces[s.element];
            const double3 e1{face[1].x - face[0].x, face[1].y - face[0].y, face[1].z - face[0].z};
            const double along = (local.x - face[0].x) * e1.x + (local.y - face[0].y) * e1.y +
                                 (local.z - face[0].z) * e1.z;
            // The projection is not divided by the length of e1, so the midpoint is half of its
            // squared length.
            half = along < 0.5 * (e1.x * e1.x + e1.y * e1.y + e1.z * e1.z) ? 0 : 1;
        } else if (s.element < 14) {
            const float4 &c = box.corners[s.element - 6];
            // Equal heights on a sphere cut off equal areas, so half the radius halves the
            // octant's area.
            half = std::fabs(local.z - c.z) < 0.5 * box.radius ? 0 : 1;
        } else {
            // Edges come in fours by axis: parts 14 to 17 run along x, 18 to 21 along y and 22 to
            // 25 along z. They are centred on the origin, so the sign of the coordinate splits
            // them evenly.
            const int axis = int(s.element - 14) / 4;
            const double coordinate = axis == 0 ? local.x : (axis == 1 ? local.y : local.z);
            half = coordinate < 0 ? 0 : 1;
        }
        return int(s.element) * 2 + half;
    });
}

} // namespace
