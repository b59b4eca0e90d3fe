/*
 * Checks ray hits, normals and bounds of a surface formed where the summed influence of several
 * blobs reaches 0.5. Expected distances come either from solving the equation of a single blob or
 * from marching the summed field in small steps, which knows nothing of the intersection code.
 * Rays are given the full list of blob indices unless a test passes its own. The lower bound is an
 * argument, while the upper bound is the distance already held in the impact, so a fresh impact is
 * needed for each search.
 */
#include "renderer/scene/blobsystem.h"

#include "renderer/core/randommanager.h"
#include "renderer/scene/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

using namespace qx::vantu;

namespace {

// A blob system holding the blobs.
struct System : BlobSystem {
    explicit System(const std::vector<Blob> &list = {})
    {
        blobs.create(list.size());
        for (size_t i = 0; i < list.size(); ++i)
            blobs[i] = list[i];
    }
};

// Lists the indices 0 to count - 1, so the result does not depend on any earlier choice of
// candidates. An empty system passes a count of zero.
bool intersectAll(const BlobSystem &blobs, Impact &impact, const Ray &ray, double tMin)
{
    std::vector<unsigned> all(blobs.blobs.count);
    std::iota(all.begin(), all.end(), 0u);
    return blobs.onIntersect(impact, ray, tMin, all.data(), unsigned(all.size()));
}

// The summed field minus the level, and its first crossing found by fine marching.
double field(const BlobSystem &blobs, const double3 &p)
{
    // Starting at -0.5 puts the surface at zero, positive inside. A blob adds weight * (1 - s)^2,
    // where s is the squared distance over the squared radius, and nothing beyond its radius.
    double sum = -0.5;
    for (uint64_t i = 0; i < blobs.blobs.count; ++i) {
        const Blob &b = blobs.blobs[i];
        const double ex = p.x - b.center.x, ey = p.y - b.center.y, ez = p.z - b.center.z;
        const double s = (ex * ex + ey * ey + ez * ez) / (double(b.radius) * b.radius);
        if (s <= 1.0)
            sum += b.weight * (1 - s) * (1 - s);
    }
    return sum;
}

double march(const BlobSystem &blobs, const Ray &ray, double tMin, double tMax)
{
    auto at = [&](double t) {
        return double3{ray.origin.x + t * ray.direction.x, ray.origin.y + t * ray.direction.y,
                       ray.origin.z + t * ray.direction.z};
    };
    const double step = 1e-3;
    double previous = field(blobs, at(tMin + 1e-9));
    for (double t = tMin + step; t < tMax; t += step) {
        const double value = field(blobs, at(t));
        // Any change of sign counts, so the same march finds an entry from outside and an exit
        // from inside. The bisection keeps low on the side where the march came from.
        if ((value > 0) != (previous > 0)) {
            double low = t - step, high = t;
            for (int k = 0; k < 60; ++k) {
                const double mid = 0.5 * (low + high);
                ((field(blobs, at(mid)) > 0) == (previous > 0) ? low : high) = mid;
            }
            return 0.5 * (low + high);
        }
        previous = value;
    }
    return -1.0;
}

TEST(BlobSystemTest, RayTable)
{
    // For weight 1 the surface lies where (1 - s)^2 = 0.5, so s = 1 - sqrt(0.5) and the distance
    // from the centre is sqrt(s) radii. With radius 2 that is 1.0824, and a ray from z = 5 hits at
    // t = 3.9176.
    const double level = std::sqrt(1.0 - std::sqrt(0.5)); // 0.5412
    struct Case {
        const char *name;
        std::vector<Blob> blobs;
        double3 origin, direction;
        double tMin;
        bool hit;
        double t;
        float3 normal;
    };
    // A weight of 0.25 peaks below 0.5 and has no surface, but three such blobs on one spot add up
    // to 0.75 and cross where (1 - s)^2 = 2/3. Distances are in units of the direction's length,
    // so doubling the direction halves t.
    const Case cases[] = {
        {"one blob through the centre",
         {{{0, 0, 0}, 2.0f, 1.0f}},
         {0, 0, 5},
         {0, 0, -1},
         0.0,
         true,
         5.0 - 2.0 * level,
         {0, 0, 1}},
        {"one blob, other centre",
         {{{1, 2, 3}, 1.0f, 1.0f}},
         {1, 2, -4},
         {0, 0, 1},
         0.0,
         true,
         7.0 - level,
         {0, 0, -1}},
        {"weak blob is never reached",
         {{{0, 0, 0}, 2.0f, 0.25f}},
         {0, 0, 5},
         {0, 0, -1},
         0.0,
         false,
         0,
         {}},
        {"three weak blobs together are",
         {{{0, 0, 0}, 2.0f, 0.25f}, {{0, 0, 0}, 2.0f, 0.25f}, {{0, 0, 0}, 2.0f, 0.25f}},
         {0, 0, 5},
         {0, 0, -1},
         0.0,
         true,
         5.0 - 2.0 * std::sqrt(1.0 - std::sqrt(2.0 / 3.0)),
         {0, 0, 1}},
        {"miss", {{{0, 0, 0}, 1.0f, 1.0f}}, {2, 0, 5}, {0, 0, -1}, 0.0, false, 0, {}},
        {"behind the lower bound",
         {{{0, 0, 0}, 1.0f, 1.0f}},
         {0, 0, 5},
         {0, 0, -1},
         7.0,
         false,
         0,
         {}},
        {"from inside to the exit",
         {{{0, 0, 0}, 2.0f, 1.0f}},
         {0, 0, 0},
         {1, 0, 0},
         1e-9,
         true,
         2.0 * level,
         {1, 0, 0}},
        {"unnormalised direction",
         {{{0, 0, 0}, 2.0f, 1.0f}},
         {0, 0, 5},
         {0, 0, -2},
         0.0,
         true,
         (5.0 - 2.0 * level) / 2,
         {0, 0, 1}},
        {"no blobs", {}, {0, 0, 5}, {0, 0, -1}, 0.0, false, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const System blobs(c.blobs);
        Impact impact;
        ASSERT_EQ(intersectAll(blobs, impact, Ray::make(c.origin, c.direction), c.tMin), c.hit);
        if (!c.hit)
            continue;
        EXPECT_NEAR(impact.t, c.t, 1e-9);
        EXPECT_NEAR(impact.geometricNormal.x, c.normal.x, 1e-6f);
        EXPECT_NEAR(impact.geometricNormal.y, c.normal.y, 1e-6f);
        EXPECT_NEAR(impact.geometricNormal.z, c.normal.z, 1e-6f);
        // Where blobs coincide, the test does not fix which one is named; the index only has to be
        // in range.
        EXPECT_LT(impact.element, c.blobs.size());
        float3 shading, geometric;
        // An equal scale must leave the normal's direction and unit length alone, and a default
        // ray is enough because the normal is taken from the impact.
        blobs.onComputeNormals(shading, geometric, Ray(), impact, Matrix4d::scale(3, 3, 3));
        EXPECT_EQ(shading.z, impact.geometricNormal.z);
        // The impact's distance bounds the search.
        Impact nearer;
        nearer.t = c.t * 0.999;
        EXPECT_FALSE(intersectAll(blobs, nearer, Ray::make(c.origin, c.direction), c.tMin));
    }
}

TEST(BlobSystemTest, MergedBlobsAgreeWithMarchingTheField)
{
    // Influence spheres overlap and weights differ, so crossings depend on several blobs at once
    // and have no simple formula to compare with.
    const System blobs({{{0, 0, 0}, 1.5f, 1.0f},
                        {{1.2f, 0.3f, 0}, 1.2f, 0.8f},
                        {{0.4f, 1.1f, 0.5f}, 1.0f, 0.6f},
                        {{-1.0f, -0.5f, 0.2f}, 0.9f, 1.3f}});
    StandardRandomManager random;
    int hits = 0;
    for (int i = 0; i < 200; ++i) {
        const double3 d = Geometry::uniformSphereDirection(random.uniformDouble2());
        const double3 aim{random.uniformDouble() * 3 - 1.5, random.uniformDouble() * 3 - 1.5,
                          random.uniformDouble() - 0.5};
        const Ray ray = Ray::make({aim.x - 5 * d.x, aim.y - 5 * d.y, aim.z - 5 * d.z}, d);
        Impact impact;
        const bool hit = intersectAll(blobs, impact, ray, 0.0);
        const double expected = march(blobs, ray, 0.0, 12.0);
        ASSERT_EQ(hit, expected >= 0.0) << i;
        if (!hit)
            continue;
        ++hits;
        EXPECT_NEAR(impact.t, expected, 1e-6) << i;
        // The normal points out: the field falls along it.
        const double3 p{ray.origin.x + impact.t * d.x, ray.origin.y + impact.t * d.y,
                        ray.origin.z + impact.t * d.z};
        const float3 n = impact.geometricNormal;
        EXPECT_LT(field(blobs, {p.x + 1e-4 * n.x, p.y + 1e-4 * n.y, p.z + 1e-4 * n.z}), 0.0) << i;
        // Seen from inside, starting just past the hit, the exit is found too.
        Impact exit;
        // Starting 1e-6 beyond the hit keeps the entry itself from being found again.
        const double expectedExit = march(blobs, ray, impact.t + 1e-6, 12.0);
        ASSERT_EQ(intersectAll(blobs, exit, ray, impact.t + 1e-6), expectedExit >= 0.0) << i;
        if (expectedExit >= 0.0) {
            EXPECT_NEAR(exit.t, expectedExit, 1e-6) << i;
        }
    }
    // At least this many of the 200 rays must hit, or the comparisons above would prove little.
    EXPECT_GT(hits, 60);
}

TEST(BlobSystemTest, TangentRaysManyBlobsAndBounds)
{
    // A ray grazing a sphere of influence on its way to a blob it hits.
    const System pair({{{0, 1, 2}, 1.0f, 1.0f}, {{0, 0, -2}, 1.0f, 1.0f}});
    Impact impact;
    // The ray runs along the z axis and touches the first blob's sphere at a single point, where
    // its influence is zero. It must pass on to the second blob and hit at 7 - 0.5412 = 6.4588.
    ASSERT_TRUE(intersectAll(pair, impact, Ray::make({0, 0, 5}, {0, 0, -1}), 0.0));
    EXPECT_NEAR(impact.t, 7.0 - std::sqrt(1.0 - std::sqrt(0.5)), 1e-9);
    EXPECT_EQ(impact.element, 1u);

    // More listed blobs than the stack arrays hold: 299 far off the ray, one on it.
    std::vector<Blob> many;
    for (int i = 0; i < 299; ++i)
        many.push_back({{float(i), 10.0f, 0.0f}, 0.5f, 1.0f});
    many.push_back({{0, 0, 0}, 1.0f, 1.0f});
    // And as many on the ray itself, all entered and left.
    for (int i = 0; i < 300; ++i)
        many.push_back({{0, 0, float(-3 - i)}, 0.2f, 0.1f});
    // Holds 299 + 1 + 300 = 600 blobs, with the one to be hit at index 299. Those behind it on the
    // ray weigh 0.1 and lie 1 apart with radius 0.2, so they neither overlap nor reach the level.
    const System crowd(many);
    Impact hit;
    ASSERT_TRUE(intersectAll(crowd, hit, Ray::make({0, 0, 5}, {0, 0, -1}), 0.0));
    EXPECT_NEAR(hit.t, 5.0 - std::sqrt(1.0 - std::sqrt(0.5)), 1e-9);
    EXPECT_EQ(hit.element, 299u);

    Bbox box;
    crowd.onComputeBoundingBox(box, 299);
    EXPECT_EQ(box.min.x, -1.0f);
    EXPECT_EQ(box.max.z, 1.0f);
    crowd.onComputeBoundingBox(box);
    // The bounds enclose the full spheres of influence, not the surface: 298 + 0.5 = 298.5 in x
    // and -302 - 0.2 = -302.2 in z.
    EXPECT_EQ(box.max.x, 298.5f);
    EXPECT_FLOAT_EQ(box.min.z, -302.2f);
    const System none;
    // The box still holds the crowd's bounds here and must come out empty, so the call replaces
    // its contents instead of extending them. Empty means the minimum is the largest float and the
    // maximum its negative.
    none.onComputeBoundingBox(box);
    EXPECT_EQ(box.min.x, 3.4028235e38f);
    EXPECT_EQ(box.max.y, -3.4028235e38f);
    none.onComputeBoundingBox(box, 0);
    EXPECT_EQ(box.min.x, 3.4028235e38f);
    EXPECT_EQ(crowd.onGetNumElements(), 600u);
    // A listed index beyond the blobs is passed over.
    const unsigned bad[2] = {700, 299};
    // 700 is past the 600 blobs, and skipping it must not stop the search from reaching 299.
    Impact listed;
    EXPECT_TRUE(crowd.onIntersect(listed, Ray::make({0, 0, 5}, {0, 0, -1}), 0.0, bad, 2));
}

} // namespace
