#include "renderer/solvers/subpathtracing.h"

#include "pathscene.h"
#include "renderer/core/randommanager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace qx::vantu {
namespace {

using namespace vecmath;
using test::AimedCamera;
using test::frameMatrix;

// A room: floor, four walls and a ceiling light, all diffuse.
class SubpathTracingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        world.addDiffuse(4.0f, 0.5f, Matrix4d());
        world.addDiffuse(4.0f, 0.5f, frameMatrix({0, -1, 0}, {0, 0, 1}, {-1, 0, 0}, {2, 0, 2}));
        world.addDiffuse(4.0f, 0.5f, frameMatrix({0, 1, 0}, {0, 0, 1}, {1, 0, 0}, {-2, 0, 2}));
        world.addDiffuse(4.0f, 0.5f, frameMatrix({1, 0, 0}, {0, 0, 1}, {0, -1, 0}, {0, 2, 2}));
        world.addDiffuse(4.0f, 0.5f, frameMatrix({-1, 0, 0}, {0, 0, 1}, {0, 1, 0}, {0, -2, 2}));
        world.addLight(4.0f, 1.0, frameMatrix({1, 0, 0}, {0, -1, 0}, {0, 0, -1}, {0, 0, 4}));
        ASSERT_NO_FATAL_FAILURE(world.build());
        ASSERT_TRUE(thread.camera.create(64));
        ASSERT_TRUE(thread.light.create(64));
        thread.sampler = &rm;
        thread.reservedSingle = 0.125;
        thread.reservedPair = {0.25, 0.75};
    }

    // Traces one camera sample along aim; returns the deepest vertex depth.
    int32_t traceCamera(const SubpathTracer &tracer, const double3 &aim)
    {
        ImportanceTree &tree = thread.camera;
        tree.reset();
        tree.reservedRandomDepth = InvalidId;
        tree.freeRandomDepth = InvalidId;
        const AimedCamera eye({0, 0, 1}, aim, 1.0);
        ImportanceNode &aperture = tree.take(nullptr, 1);
        EXPECT_TRUE(aperture.generateOnCamera(thread.branch, tree, eye, {0, 0}, {0.5, 0.5}));
        tracer.traceImportance(thread, aperture);
        EXPECT_EQ(tree.snapshotDepth, 0u);
        int32_t deepest = 0;
        for (uint32_t i = 0; i < tree.used(); ++i)
            deepest = std::max(deepest, tree.at(i).depth);
        return deepest;
    }

    double3 randomAim()
    {
        const double2 u = rm.uniformDouble2();
        return {u.x - 0.5, u.y - 0.5, -0.5};
    }

    test::PathScene world;
    SubpathThread thread;
    StandardRandomManager rm;
};

TEST_F(SubpathTracingTest, DepthAndBounceLimitsBoundTheCameraSubpath)
{
    struct Case {
        uint32_t maxPathDepth;
        uint32_t bouncesDiffuse;
        int32_t deepest;
    };
    // No diffuse bounce allowed keeps the first hit only; one allows one more.
    const Case cases[] = {{16, 0, 2}, {16, 1, 3}, {3, 256, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.maxPathDepth * 1000 + c.bouncesDiffuse);
        SubpathSettings settings;
        settings.maxPathDepth = c.maxPathDepth;
        settings.bouncesDiffuse = c.bouncesDiffuse;
        const SubpathTracer tracer(world.tracing, settings);
        int32_t deepest = 0;
        for (int i = 0; i < 200; ++i)
            deepest = std::max(deepest, traceCamera(tracer, randomAim()));
        EXPECT_EQ(deepest, c.deepest);
    }
}

TEST_F(SubpathTracingTest, FirstVertexTakesTheReservedRandomNumbers)
{
    SubpathSettings settings;
    const SubpathTracer tracer(world.tracing, settings);
    // Long paths in a closed room: every vertex links to its parent and has its numbers.
    int32_t deepest = 0;
    for (int i = 0; i < 50; ++i) {
        deepest = std::max(deepest, traceCamera(tracer, randomAim()));
        const ImportanceTree &tree = thread.camera;
        ASSERT_GE(tree.used(), 2u);
        const ImportanceNode &first = tree.at(1);
        EXPECT_EQ(first.depth, 2);
        // The aperture's sample counts no smoothness: the weights' walks start from that.
        EXPECT_EQ(first.smoothnessProduct, PassThrough);
        EXPECT_EQ(first.dlRandom[0], 0.125);
        EXPECT_EQ(first.dlRandom[1], 0.25);
        EXPECT_EQ(first.dlRandom[2], 0.75);
        EXPECT_EQ(tree.reservedRandomDepth, 2u);
        for (uint32_t k = 2; k < tree.used(); ++k) {
            const ImportanceNode &v = tree.at(k);
            if (v.kind == VertexKind::Subordinate)
                continue;
            ASSERT_NE(v.incoming.parent, nullptr);
            EXPECT_EQ(v.depth, v.incoming.parent->depth + 1);
            EXPECT_NE(v.dlRandom[1], 0.25);
        }
        if (tree.used() > 2) {
            EXPECT_EQ(tree.freeRandomDepth, 3u);
        }
    }
    // Diffuse walls with reflectance 0.5 keep most paths going past depth 4.
    EXPECT_GT(deepest, 4);
}

TEST_F(SubpathTracingTest, LightSubpathBouncesThroughTheRoom)
{
    SubpathSettings settings;
    settings.maxPathDepth = 6;
    const SubpathTracer tracer(world.tracing, settings);
    const EmitterSample es = world.lightSample({0.3, -0.2, 4.0});
    int32_t deepest = 0;
    for (int i = 0; i < 50; ++i) {
        RadianceTree &tree = thread.light;
        tree.reset();
        RadianceNode &start = tree.take(nullptr, 1);
        MaterialSample sample;
        double3 point;
        ASSERT_TRUE(
            start.generateOnEmitter(thread.branch, point, sample, es, rm.uniformDouble2(), 1.0));
        tracer.traceRadiance(thread, start, point, &point);
        // The emitter's sample counts no smoothness: the weights' walks start from that.
        if (tree.used() > 1) {
            EXPECT_EQ(tree.at(1).depth, 2);
            EXPECT_EQ(tree.at(1).smoothnessProduct, PassThrough);
        }
        for (uint32_t k = 1; k < tree.used(); ++k) {
            const RadianceNode &v = tree.at(k);
            deepest = std::max(deepest, v.depth);
            EXPECT_EQ(v.kind, VertexKind::Surface);
            // A diffuse light path never counts as a caustic path.
            EXPECT_NE(v.incoming.caustic.code, uint32_t(CausticState::SmoothChain));
        }
        EXPECT_EQ(tree.snapshotDepth, 0u);
    }
    // Light vertices stop one below the depth limit: joining the camera adds a vertex.
    EXPECT_EQ(deepest, 5);
    EXPECT_EQ(thread.causticRecords.count, 0u);
}

// A chain camera -> x1 -> x2 -> light with the given smoothness of the events at the
// camera, x1 and x2.
struct Chain {
    Chain(float atCamera, float atX1, float atX2)
    {
        camera.kind = VertexKind::Aperture;
        camera.depth = 1;
        x1.kind = x2.kind = VertexKind::Surface;
        light.kind = VertexKind::Emitter;
        link(x1, camera, atCamera, 2.0);
        link(x2, x1, atX1, 1.0);
        link(light, x2, atX2, 1.0);
    }
    static void link(NodeTree &v, NodeTree &parent, float smoothness, double distance)
    {
        v.incoming.parent = &parent;
        v.incoming.smoothness = smoothness;
        v.distance = distance;
        v.depth = parent.depth + 1;
    }
    ImportanceNode camera, x1, x2, light;
};

TEST(CausticWeightTest, CausticSettingsWeightASmoothThenRoughPath)
{

    TracingScene scene;
    struct Case {
        const char *name;
        EnumCausticMode caustics;
        float atX1, atX2;
        // The light's projected area: 0.001 is a small light, far below the complexity's
        // threshold at any of these chains' lengths.
        double value;
        float weight;
    };
    // Light -> x2 smooth -> x1 rough is a caustic seen from the camera; light -> x2 smooth ->
    // x1 smooth is a light the camera sees through smooth surfaces, which no setting damps.
    const Case cases[] = {
        {"none, caustic", EnumCausticMode::None, 0.2f, 0.95f, 100.0, 0.0f},
        {"none, rough first", EnumCausticMode::None, 0.95f, 0.2f, 100.0, 1.0f},
        {"only direct, product taken", EnumCausticMode::OnlyDirect, 0.2f, 0.95f, 100.0, 0.0f},
        {"complexity, long caustic", EnumCausticMode::ComplexityBased, 0.2f, 0.95f, 100.0, 1.0f},
        {"complexity, small caustic", EnumCausticMode::ComplexityBased, 0.2f, 0.95f, 0.001, 0.0f},
        {"none, seen through smooth surfaces", EnumCausticMode::None, 0.95f, 0.95f, 100.0, 1.0f},
        {"only direct, seen through smooth surfaces", EnumCausticMode::OnlyDirect, 0.95f, 0.95f,
         0.001, 1.0f},
        {"complexity, small light seen through smooth surfaces", EnumCausticMode::ComplexityBased,
         0.95f, 0.95f, 0.001, 1.0f},
        {"complexity, small light seen in one smooth surface", EnumCausticMode::ComplexityBased,
         0.95f, -1.0f, 0.001, 1.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SubpathSettings settings;
        settings.caustics = c.caustics;
        const SubpathTracer tracer(scene, settings);
        Chain chain(0.0f, c.atX1, c.atX2);
        CausticState state;
        EXPECT_FLOAT_EQ(
            tracer.computeWeightResumingCausticPath(state, chain.light, c.value, c.caustics),
            c.weight);
    }
}

// The recursion makes each vertex after the first over the record the previous sample left,
// with the branch made in it: what vertex creation leaves unwritten on a path (the hit of a
// medium point, the UV channels and surface of an escape) must read as a fresh record's.
TEST(SubpathRecordsTest, VerticesMadeOverUsedRecordsReadAsFreshOnes)
{
    test::PathScene world;
    const Instance *floor = world.addDiffuse(10.0f, 0.5f, Matrix4d());
    ASSERT_NO_FATAL_FAILURE(world.build());
    SubpathThread thread;
    StandardRandomManager rm;
    thread.sampler = &rm;
    ImportanceTree &tree = thread.camera;
    ASSERT_TRUE(tree.create(64));
    const SubpathTracer tracer(world.tracing, SubpathSettings());
    SpecF sigma;
    for (uint32_t i = 0; i < tracedWavelengthCount; ++i)
        sigma[i] = 0.5f;

    int escapes = 0, mediumPoints = 0;
    for (int k = 0; k < 400; ++k) {
        const bool inMedium = k % 2 == 1;
        SCOPED_TRACE(k);
        tree.reset();
        while (tree.used() < tree.capacity()) {
            NodeTree &used = tree.take(nullptr, 1);
            used.distance = 9.0;
            used.hitNormal = {9.0f, 9.0f, 9.0f};
            used.surfaceUv = {9.0f, 9.0f};
            used.primitive = 7;
            used.instanceIndex = 7;
            for (float2 &uv : used.uvs.values)
                uv = {9.0f, 9.0f};
            used.instance = floor;
            used.material = floor->material;
            used.geometricNormal = used.facingNormal = {9.0f, 9.0f, 9.0f};
            used.nestedIndex = 7;
            used.context = reinterpret_cast<MaterialContext *>(&used);
        }
        tree.reset();
        tree.reservedRandomDepth = InvalidId;
        tree.freeRandomDepth = InvalidId;
        const double2 u = rm.uniformDouble2();
        const AimedCamera eye({0, 0, 1}, {u.x - 0.5, u.y - 0.5, -1.0}, 1.0);
        ImportanceNode &aperture = tree.take(nullptr, 1);
        ASSERT_TRUE(aperture.generateOnCamera(thread.branch, tree, eye, {0, 0}, {0.5, 0.5}));
        if (inMedium)
            thread.branch.sigmaT = thread.branch.sigmaS = &sigma;
        tracer.traceImportance(thread, aperture);
        for (uint32_t i = 1; i < tree.used(); ++i) {
            const ImportanceNode &v = tree.at(i);
            const bool escape = (v.flags & VertexFlag::Escaped) != 0;
            if (!v.isMedium() && !escape)
                continue;
            (escape ? escapes : mediumPoints) += 1;
            for (const float2 &uv : v.uvs.values)
                ASSERT_TRUE(uv.x == 0.0f && uv.y == 0.0f) << "vertex " << i;
            EXPECT_EQ(v.nestedIndex, InvalidId);
            if (escape) {
                // No environment: no surface, material or context.
                EXPECT_EQ(v.instance, nullptr);
                EXPECT_EQ(v.material, nullptr);
                EXPECT_EQ(v.context, nullptr);
                continue;
            }
            EXPECT_EQ(v.instance, nullptr);
            EXPECT_EQ(v.geometricNormal.z, 0.0f);
            EXPECT_EQ(v.facingNormal.x, 0.0f);
            EXPECT_EQ(v.primitive, InvalidId);
            EXPECT_EQ(v.instanceIndex, InvalidId);
            EXPECT_EQ(v.hitNormal.x, 0.0f);
            EXPECT_EQ(v.surfaceUv.y, 0.0f);
        }
    }
    EXPECT_GT(escapes, 50);
    EXPECT_GT(mediumPoints, 50);
}

} // namespace
} // namespace qx::vantu
