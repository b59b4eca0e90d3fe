#include "renderer/scene/spacepartition.h"

#include "renderer/core/randommanager.h"
#include "renderer/scene/bevelbox.h"
#include "renderer/scene/cylindersurface.h"
#include "renderer/scene/disksurface.h"
#include "renderer/scene/groundsurface.h"
#include "renderer/scene/pointsurface.h"
#include "renderer/scene/quadsurface.h"
#include "renderer/scene/scene.h"
#include "renderer/scene/spheresurface.h"
#include "embreetrace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

using namespace qx::vantu;

namespace {

// Registers a shape the way the geometry update does: in its registry and the shape list.
template <class T> T *addShape(Scene &scene, Vector<T *> &registry)
{
    T *shape = new T();
    registry.add() = shape;
    shape->index = uint32_t(scene.intersectors.count);
    scene.intersectors.add() = shape;
    return shape;
}

Instance *place(Scene &scene, Intersector &shape, const Matrix4d &transform = Matrix4d())
{
    return scene.addOrUpdateInstance(qx::vantu_sdk::Node(), scene.instances.count, shape, transform,
                                     scene.builtInMaterial, FaceMaterials(), true);
}

void addGround(Scene &scene, float height)
{
    GroundSurface *ground = scene.groundSurface();
    ground->height = height;
    scene.setFixedInstance(0, qx::vantu_sdk::Node(), *ground, Matrix4d(), scene.builtInMaterial,
                           FaceMaterials());
}

void build(Scene &scene)
{
    ASSERT_TRUE(scene.createDeviceIfNeeded());
    ASSERT_TRUE(scene.spacePartition.startBuild(scene));
    scene.spacePartition.waitForBuild();
    ASSERT_TRUE(scene.spacePartition.isBuilt());
    scene.spacePartition.updateGround(scene);
}

Impact trace(const Scene &scene, double3 origin, double3 direction, float tNear = 0.0f)
{
    Impact impact;
    scene.spacePartition.intersect(impact, Ray::make(origin, direction), tNear, false);
    return impact;
}

TEST(SpacePartitionTest, UnbuiltPartitionAnswersTheGroundOnly)
{
    Scene scene;
    Impact miss = trace(scene, {0, 0, 5}, {0, 0, -1});
    EXPECT_EQ(miss.element, InvalidId);

    // A shape is listed but nothing was built: only the ground answers.
    SphereSurface *sphere = addShape(scene, scene.sphereSurfaces);
    place(scene, *sphere, Matrix4d::translation(0, 0, 2));
    addGround(scene, 0.0f);
    scene.spacePartition.updateGround(scene);
    const Impact ground = trace(scene, {0, 0, 5}, {0, 0, -1});
    EXPECT_EQ(ground.t, 5.0);
    EXPECT_EQ(ground.instance, 0u);
}

TEST(SpacePartitionTest, OnlyFixedSlotsBuildsAnEmptyCommittedScene)
{
    Scene scene;
    addGround(scene, 0.0f);
    build(scene);
    EXPECT_EQ(scene.spacePartition.progress.load(), 1.0f);
    EXPECT_NE(scene.spacePartition.topScene, nullptr);
    const Impact impact = trace(scene, {0, 0, 5}, {0, 0, -1});
    EXPECT_EQ(impact.t, 5.0);
    EXPECT_EQ(impact.element, 0u);
    EXPECT_EQ(impact.instance, 0u);
    EXPECT_EQ(impact.uv.x, 0.0f);
    EXPECT_EQ(impact.uv.y, 0.0f);
    EXPECT_EQ(trace(scene, {0, 0, 5}, {0, 0, 1}).element, InvalidId);
}

// Every shape placed by a transform and traced through Embree gives the analytic distance.
TEST(SpacePartitionTest, RayTableThroughEmbree)
{
    Scene scene;
    SphereSurface *sphere = addShape(scene, scene.sphereSurfaces);
    CylinderSurface *cylinder = addShape(scene, scene.cylinderSurfaces);
    cylinder->height = 2.0f;
    DiskSurface *disk = scene.addDiskSurface();
    QuadSurface *quad = scene.addQuadSurface();
    quad->sizeX = 2.0f;
    quad->sizeY = 4.0f;
    // Unit sphere at (0, 0, 10) scaled by 2; cylinder at x = 10; disk at y = 10 facing down;
    // quad at x = -10.
    const Instance *sphereInstance =
        place(scene, *sphere, Matrix4d::translation(0, 0, 10) * Matrix4d::scale(2, 2, 2));
    const Instance *cylinderInstance = place(scene, *cylinder, Matrix4d::translation(10, 0, 0));
    Matrix4d flipped = Matrix4d::translation(0, 10, 0);
    flipped(2, 2) = -1.0;
    flipped(1, 1) = -1.0;
    const Instance *diskInstance = place(scene, *disk, flipped);
    const Instance *quadInstance = place(scene, *quad, Matrix4d::translation(-10, 0, 0));
    addGround(scene, -20.0f);
    build(scene);

    struct Case {
        const char *name;
        double3 origin, direction;
        const Instance *instance;
        double t;
        float3 normal;
    };
    const Case cases[] = {
        {"sphere from above", {0, 0, 20}, {0, 0, -1}, sphereInstance, 8.0, {0, 0, 1}},
        {"sphere from inside", {0, 0, 10}, {1, 0, 0}, sphereInstance, 2.0, {1, 0, 0}},
        {"cylinder wall", {15, 0, 0}, {-1, 0, 0}, cylinderInstance, 4.0, {1, 0, 0}},
        {"cylinder bottom cap", {10, 0, -5}, {0.1, 0, 1}, cylinderInstance, 4.0, {0, 0, -1}},
        {"disk from below", {0, 10, -5}, {0, 0, 1}, diskInstance, 5.0, {0, 0, 0}},
        {"quad near a corner", {-10.999, 1.999, 5}, {0, 0, -1}, quadInstance, 5.0, {0, 0, 0}},
        {"ground between shapes", {5, 5, 5}, {0, 0, -1}, nullptr, 25.0, {0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Impact impact = trace(scene, c.origin, c.direction);
        EXPECT_NEAR(impact.t, c.t, 1e-5);
        EXPECT_EQ(impact.instance, c.instance ? c.instance->index : 0u);
        EXPECT_EQ(impact.element, 0u);
        if (c.normal.x != 0 || c.normal.z != 0) {
            EXPECT_NEAR(impact.geometricNormal.x, c.normal.x, 1e-5f);
            EXPECT_NEAR(impact.geometricNormal.z, c.normal.z, 1e-5f);
        }
    }
    // Embree's quad coordinates are the quad's UV.
    const Impact corner = trace(scene, {-9.001, -1.998, 5}, {0, 0, -1});
    EXPECT_NEAR(corner.uv.x, 0.9995f, 1e-5f);
    EXPECT_NEAR(corner.uv.y, 0.9995f, 1e-5f);
    // The nearer of shape and ground wins; an incoming limit below both keeps the impact.
    Impact limited;
    limited.t = 3.0;
    scene.spacePartition.intersect(limited, Ray::make({0, 0, 20}, {0, 0, -1}), 0.0f, true);
    EXPECT_EQ(limited.element, InvalidId);
}

// Rectangles and sharp boxes are traced as Embree's native quads: under a rotated, sheared and
// non-uniformly scaled placement a hit through the partition carries the instance, face, UV and
// distance of the shape's own scene traced in its local space, and for the rectangle those of
// its analytic test.
TEST(SpacePartitionTest, NativeQuadHitsMatchTheShapeInItsOwnSpace)
{
    Scene scene;
    QuadSurface *quad = scene.addQuadSurface();
    quad->sizeX = 1.5f;
    quad->sizeY = 0.7f;
    BevelBoxSurface *box = scene.addBevelBoxSurface();
    box->set({1.0f, 0.6f, 0.8f}, 0.0f, false);
    // A turn of 0.5 rad about z after 0.3 rad about x, a shear of y into x and uneven scales.
    const double cz = std::cos(0.5), sz = std::sin(0.5), cx = std::cos(0.3), sx = std::sin(0.3);
    Matrix4d turn;
    turn(0, 0) = cz, turn(0, 1) = -sz * cx, turn(0, 2) = sz * sx;
    turn(1, 0) = sz, turn(1, 1) = cz * cx, turn(1, 2) = -cz * sx;
    turn(2, 0) = 0.0, turn(2, 1) = sx, turn(2, 2) = cx;
    Matrix4d shear;
    shear(0, 1) = 0.4;
    const Matrix4d shape = turn * shear * Matrix4d::scale(1.3, 0.8, 2.1);
    struct Case {
        const char *name;
        const Intersector *shape;
        const Instance *instance;
        double depth; // of the local targets
    };
    const Case cases[] = {
        {"rectangle", quad, place(scene, *quad, Matrix4d::translation(-3, 1, 2) * shape), 0.0},
        {"sharp box", box, place(scene, *box, Matrix4d::translation(3, -1, 0.5) * shape), 0.8},
    };
    build(scene);

    // Embree inverts the placement in single precision, which shifts a ray through a sheared,
    // scaled one by some 1e-5 (more or less by the kernels the processor gets); a wrong face,
    // corner order or transform shifts its hit by a good part of the shape.
    const double tolerance = 1e-4;
    qx::vantu::StandardRandomManager random;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Matrix4d &toWorld = c.instance->transform;
        const Matrix4d &toLocal = c.instance->inverseTransform;
        int hits = 0;
        for (int i = 0; i < 400; ++i) {
            // From a point around the shape towards a point inside its bounds.
            const double3 target = toWorld.transformPoint(
                {1.6 * random.uniformDouble() - 0.8, 1.6 * random.uniformDouble() - 0.8,
                 c.depth * (random.uniformDouble() - 0.5)});
            const double3 from{target.x + 8 * random.uniformDouble() - 4,
                               target.y + 8 * random.uniformDouble() - 4,
                               target.z + 8 * random.uniformDouble() - 4};
            double3 d{target.x - from.x, target.y - from.y, target.z - from.z};
            const double length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
            d = {d.x / length, d.y / length, d.z / length};
            const Impact impact = trace(scene, from, d);
            const double3 o = toLocal.transformPoint(from);
            const double3 v = toLocal.transformVector(d);
            const RTCRayHit local = test::traceOne(c.shape->embreeScene, float(o.x), float(o.y),
                                                   float(o.z), float(v.x), float(v.y),
                                                   float(v.z));
            const bool localHit = local.hit.geomID != RTC_INVALID_GEOMETRY_ID;
            if (localHit != (impact.element != InvalidId)) {
                // Only a ray grazing an edge may fall either way.
                const float u = localHit ? local.hit.u : impact.uv.x;
                const float w = localHit ? local.hit.v : impact.uv.y;
                EXPECT_LT(std::min({u, 1.0f - u, w, 1.0f - w}), 1e-4f) << i;
                continue;
            }
            if (!localHit)
                continue;
            ++hits;
            ASSERT_EQ(impact.instance, c.instance->index) << i;
            EXPECT_EQ(impact.element, local.hit.primID) << i;
            // The shift of the ray moves its hit along the face by the shift over the cosine
            // of the ray with the face's normal: a slanting ray's hit moves that much further.
            const double ng[3] = {local.hit.Ng_x, local.hit.Ng_y, local.hit.Ng_z};
            const double cosine =
                std::fabs(ng[0] * v.x + ng[1] * v.y + ng[2] * v.z) /
                (std::sqrt(ng[0] * ng[0] + ng[1] * ng[1] + ng[2] * ng[2]) *
                 std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z));
            const double bound = tolerance / std::max(cosine, 0.01);
            EXPECT_NEAR(impact.t, local.ray.tfar, bound * local.ray.tfar) << i;
            EXPECT_NEAR(impact.uv.x, local.hit.u, float(bound)) << i;
            EXPECT_NEAR(impact.uv.y, local.hit.v, float(bound)) << i;
            if (c.shape == quad) {
                Impact analytic;
                ASSERT_TRUE(quad->onIntersect(analytic, Ray::make(o, v), 0.0, 0)) << i;
                EXPECT_NEAR(impact.t, analytic.t, bound * analytic.t) << i;
                EXPECT_NEAR(impact.uv.x, analytic.uv.x, float(bound)) << i;
                EXPECT_NEAR(impact.uv.y, analytic.uv.y, float(bound)) << i;
            }
        }
        EXPECT_GT(hits, 100);
    }
}

// A box that gains rounded edges between two builds is traced by its own test again, not by
// the quads of its sharp form.
TEST(SpacePartitionTest, BoxRoundedBetweenBuildsLeavesItsQuads)
{
    Scene scene;
    BevelBoxSurface *box = scene.addBevelBoxSurface();
    box->set({1.0f, 1.0f, 1.0f}, 0.0f, false);
    place(scene, *box);
    build(scene);
    // Over the corner that rounding cuts away.
    EXPECT_NEAR(trace(scene, {0.48, 0.48, 5}, {0, 0, -1}).t, 4.5, 1e-5);
    box->set({1.0f, 1.0f, 1.0f}, 0.2f, false);
    box->geometryChanged = true;
    build(scene);
    EXPECT_EQ(trace(scene, {0.48, 0.48, 5}, {0, 0, -1}).element, InvalidId);
    EXPECT_NEAR(trace(scene, {0, 0, 5}, {0, 0, -1}).t, 4.5, 1e-5);
}

// The any-hit shadow query against the list of every hit on the segment (walked with the
// closest-hit query): blocked exactly when a blocking surface lies on it, clear exactly when
// nothing does, undecided otherwise; over native quads, a sharp and a rounded box, a sphere,
// a cylinder, a disk and the ground, each either blocking or not.
TEST(SpacePartitionTest, ShadowQueryAgreesWithTheHitsOnTheSegment)
{
    Scene scene;
    QuadSurface *quad = scene.addQuadSurface();
    BevelBoxSurface *box = scene.addBevelBoxSurface();
    box->set({1.0f, 0.6f, 0.8f}, 0.0f, false);
    BevelBoxSurface *rounded = scene.addBevelBoxSurface();
    rounded->set({0.7f, 0.7f, 0.7f}, 0.15f, false);
    SphereSurface *sphere = addShape(scene, scene.sphereSurfaces);
    CylinderSurface *cylinder = addShape(scene, scene.cylinderSurfaces);
    DiskSurface *disk = scene.addDiskSurface();
    const Instance *placed[] = {
        place(scene, *quad, Matrix4d::translation(-1, -1, 0)),
        place(scene, *box, Matrix4d::translation(1, -1, 0.2)),
        place(scene, *rounded, Matrix4d::translation(-1, 1, 0.3)),
        place(scene, *sphere, Matrix4d::translation(1, 1, 0.5) * Matrix4d::scale(0.5, 0.5, 0.5)),
        place(scene, *cylinder, Matrix4d::translation(0, 0, 0.5) * Matrix4d::scale(0.3, 0.3, 0.5)),
        place(scene, *disk, Matrix4d::translation(0, 1.2, 1.0)),
    };
    addGround(scene, -0.5f);
    build(scene);

    // Blocking instances by a bit mask over the placed ones and the ground (bit 6).
    struct Query {
        const Instance *const *placed;
        uint32_t mask;
        static bool blocks(const void *user, uint32_t instance, uint32_t)
        {
            const auto &q = *static_cast<const Query *>(user);
            if (instance == 0)
                return (q.mask >> 6) & 1;
            for (int k = 0; k < 6; ++k)
                if (q.placed[k]->index == instance)
                    return (q.mask >> k) & 1;
            return true;
        }
    };
    qx::vantu::StandardRandomManager random;
    int outcomes[3] = {};
    for (int i = 0; i < 3000; ++i) {
        const Query query{placed, uint32_t(random.uniformDouble() * 128)};
        const double3 from{4 * random.uniformDouble() - 2, 4 * random.uniformDouble() - 2,
                           3 * random.uniformDouble() - 1};
        const double3 to{4 * random.uniformDouble() - 2, 4 * random.uniformDouble() - 2,
                         3 * random.uniformDouble() - 1};
        const double3 v{to.x - from.x, to.y - from.y, to.z - from.z};
        const double length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
        const Ray ray = Ray::make(from, {v.x / length, v.y / length, v.z / length});
        // Every hit on the segment, nearest first.
        bool any = false, blocking = false;
        float tNear = 0.0f;
        for (int k = 0; k < 64; ++k) {
            Impact impact;
            impact.t = length;
            scene.spacePartition.intersect(impact, ray, tNear, false);
            if (impact.element == InvalidId)
                break;
            any = true;
            blocking = blocking || Query::blocks(&query, impact.instance, impact.element);
            tNear = float(impact.t);
        }
        const SpacePartition::Shadow expected = blocking ? SpacePartition::Shadow::Blocked
                                                : any    ? SpacePartition::Shadow::Undecided
                                                         : SpacePartition::Shadow::Clear;
        const SpacePartition::Shadow shadow =
            scene.spacePartition.occluded(ray, 0.0f, length, &Query::blocks, &query);
        ASSERT_EQ(int(shadow), int(expected)) << i;
        ++outcomes[int(shadow)];
    }
    for (int count : outcomes)
        EXPECT_GT(count, 300);
}

TEST(SpacePartitionTest, TNearExcludesASurfaceAtTheOrigin)
{
    EXPECT_EQ(std::nextafter(-0.0f, 1.0f), std::numeric_limits<float>::denorm_min());
    Scene scene;
    QuadSurface *quad = scene.addQuadSurface();
    place(scene, *quad);
    build(scene);
    for (float tNear : {0.0f, -0.0f}) {
        EXPECT_EQ(trace(scene, {0, 0, 0}, {0, 0, -1}, tNear).element, InvalidId);
        // Embree's kernels differ by processor: the distance may be one ulp short of 1.
        EXPECT_NEAR(trace(scene, {0, 0, 1}, {0, 0, -1}, tNear).t, 1.0, 1e-6);
    }
}

TEST(SpacePartitionTest, ShapesOutsideThePartitionStayUnattached)
{
    Scene scene;
    PointSurface *point = addShape(scene, scene.pointSurfaces);
    point->notInPartition = true;
    const Instance *instance = place(scene, *point);
    build(scene);
    EXPECT_EQ(point->embreeScene, nullptr);
    EXPECT_EQ(instance->partitionId, InvalidId);
}

TEST(SpacePartitionTest, CancelledBuildAbandonsTheScene)
{
    Scene scene;
    ASSERT_TRUE(scene.createDeviceIfNeeded());
    SphereSurface *sphere = addShape(scene, scene.sphereSurfaces);
    const Instance *instance = place(scene, *sphere);
    build(scene);
    EXPECT_EQ(instance->partitionId, instance->index);

    scene.spacePartition.cancel.exchange(1);
    scene.spacePartition.buildInternal(scene);
    EXPECT_FALSE(scene.spacePartition.isBuilt());
    EXPECT_EQ(scene.spacePartition.topScene, nullptr);
    EXPECT_EQ(scene.spacePartition.progress.load(), 0.0f);
    EXPECT_EQ(scene.spacePartition.building.load(), 0);
    EXPECT_EQ(instance->partitionId, InvalidId);
    EXPECT_EQ(trace(scene, {0, 0, 5}, {0, 0, -1}).element, InvalidId);

    // The next build starts afresh and works again.
    build(scene);
    EXPECT_NEAR(trace(scene, {0, 0, 5}, {0, 0, -1}).t, 4.0, 1e-5);
}

// The build thread reads the scene: tearing the scene down, freeing it or starting another
// build must wait for it instead of leaving it running on freed memory.
TEST(SpacePartitionTest, BuildNeverOutlivesTheScene)
{
    for (int round = 0; round < 4; ++round) {
        auto scene = std::make_unique<Scene>();
        ASSERT_TRUE(scene->createDeviceIfNeeded());
        for (int i = 0; i < 50; ++i)
            place(*scene, *addShape(*scene, scene->sphereSurfaces),
                  Matrix4d::translation(3.0 * i, 0, 0));
        ASSERT_TRUE(scene->spacePartition.startBuild(*scene));
        // A waiter polling the building flag never sees a launched build as idle.
        EXPECT_TRUE(scene->spacePartition.building.load() == 1 ||
                    scene->spacePartition.isBuilt());
        if (round == 1) {
            ASSERT_TRUE(scene->spacePartition.startBuild(*scene));
        } else if (round == 2) {
            scene->free(true);
            EXPECT_EQ(scene->spacePartition.topScene, nullptr);
            EXPECT_FALSE(scene->spacePartition.isBuilt());
        } else if (round == 3) {
            scene->spacePartition.waitForBuild();
            EXPECT_TRUE(scene->spacePartition.isBuilt());
        }
        scene.reset();
    }
}

// A start waits for the build by its end, not by fixed ticks: the waiter wakes when the build
// ends, however long it would otherwise sleep (an hour here, which the test run's time limit
// would catch), and returns at once when no build runs.
TEST(SpacePartitionTest, AWaiterWakesWhenTheBuildEnds)
{
    Scene scene;
    ASSERT_TRUE(scene.createDeviceIfNeeded());
    // Few shapes: Embree builds them on the build thread itself, not on TBB's workers, whose
    // hand-offs ThreadSanitizer cannot see.
    for (int i = 0; i < 4; ++i)
        place(scene, *addShape(scene, scene.sphereSurfaces), Matrix4d::translation(3.0 * i, 0, 0));
    for (int round = 0; round < 20; ++round) {
        ASSERT_TRUE(scene.spacePartition.startBuild(scene));
        scene.spacePartition.waitForBuildEnd(std::chrono::hours(1));
        EXPECT_EQ(scene.spacePartition.building.load(), 0);
        EXPECT_TRUE(scene.spacePartition.isBuilt());
    }
    scene.spacePartition.waitForBuild();
    scene.spacePartition.waitForBuildEnd(std::chrono::hours(1));
}

TEST(SpacePartitionTest, FreeReleasesEveryEmbreeStructure)
{
    Scene scene;
    SphereSurface *sphere = addShape(scene, scene.sphereSurfaces);
    Instance *instance = place(scene, *sphere);
    build(scene);
    ASSERT_NE(sphere->embreeScene, nullptr);
    scene.spacePartition.free(scene);
    EXPECT_EQ(sphere->embreeScene, nullptr);
    EXPECT_EQ(sphere->geometryId, InvalidId);
    EXPECT_TRUE(sphere->geometryChanged);
    EXPECT_EQ(instance->partitionId, InvalidId);
    EXPECT_EQ(scene.spacePartition.topScene, nullptr);
    EXPECT_EQ(trace(scene, {0, 0, 5}, {0, 0, -1}).element, InvalidId);
}

} // namespace
