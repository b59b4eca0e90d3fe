#include "renderer/solvers/treeconnection.h"

#include "divascene.h"
#include "imagedomescene.h"
#include "../scene/sampling.h"
#include "pathscene.h"
#include "renderer/cameras/nodevalues.h"
#include "renderer/core/randommanager.h"
#include "renderer/materials/materiallayer.h"
#include "renderer/materials/vantuevalctx.h"
#include "renderer/scene/pointsurface.h"
#include "renderer/scene/quadsurface.h"
#include "renderer/solvers/lensconnection.h"
#include "renderer/solvers/subpathtracing.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace qx::vantu {
namespace {

using namespace vecmath;
using test::AimedCamera;
using test::frameMatrix;

// A diffuse floor (z = 0), a diffuse wall at x = 1.5 facing -x and a 1 x 1 light at z = 3
// facing down.
class TreeConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        floor = world.addDiffuse(10.0f, 0.5f, Matrix4d());
        wall = world.addDiffuse(4.0f, 0.8f,
                                frameMatrix({0, -1, 0}, {0, 0, 1}, {-1, 0, 0}, {1.5, 0, 1}));
        world.addLight(1.0f, 2.0, frameMatrix({1, 0, 0}, {0, -1, 0}, {0, 0, -1}, {0.5, 0.0, 3.0}));
        ASSERT_NO_FATAL_FAILURE(world.build());
        ASSERT_TRUE(camera.create(16));
        ASSERT_TRUE(light.create(16));
        visibility.create(8, NestedBranch{nullptr, &unitSpectrum(), nullptr, nullptr, 0.0f, 0});
    }

    // The first camera vertex along aim from the camera at eye.
    ImportanceNode *cameraHit(const double3 &eye, const double3 &aim)
    {
        camera.reset();
        const AimedCamera lens(eye, aim, 1.5);
        ImportanceNode &aperture = camera.take(nullptr, 1);
        NodeBranch branch;
        if (!aperture.generateOnCamera(branch, camera, lens, {0, 0}, {0.5, 0.5}))
            return nullptr;
        return traceImportance(world.tracing, camera, aperture, rm, branch);
    }

    // A light path from es that first lands on the wall.
    RadianceNode *lightHitOnWall(const EmitterSample &es)
    {
        for (int i = 0; i < 64; ++i) {
            light.reset();
            RadianceNode &start = light.take(nullptr, 1);
            NodeBranch branch;
            MaterialSample sample;
            double3 point;
            const double2 u{(i % 8 + 0.5) / 8.0, (i / 8 + 0.5) / 8.0};
            if (!start.generateOnEmitter(branch, point, sample, es, u, 1.0))
                continue;
            RadianceNode *v = traceRadiance(world.tracing, light, start, rm, branch, &point);
            if (v && v->instanceIndex == wall->index)
                return v;
        }
        return nullptr;
    }

    // The path camera -> a (floor) -> b (wall) -> L (light), made two ways: a camera subpath
    // to a joined to a light subpath L -> b, and a camera subpath a -> b lit directly from L.
    // Each estimate times the area densities of its sampled vertices is the path's
    // contribution, which must not depend on the way; nor must the densities of any segment,
    // whichever side sampled it. continued is the camera subpath's vertex at b.
    void expectWaysMeet(const EmitterSample &es, ImportanceNode &a, RadianceNode &b)
    {
        continued = nullptr;
        TreeConnection indirect;
        ASSERT_TRUE(indirect.connectIndirect(a, b));
        indirect.evaluateIndirect();
        ASSERT_TRUE(indirect.checkVisibility(visibility, world.scene, &camera));
        ASSERT_EQ(indirect.fromEvaluation.count, 1u);
        const BsdfContribution &atA = indirect.fromEvaluation.contributions[0];
        const MaterialEvaluate &lightLobes = indirect.lightLobesFor(atA);
        ASSERT_EQ(lightLobes.count, 1u);
        const BsdfContribution &atB = lightLobes.contributions[0];
        EXPECT_GT(indirect.cosineFrom, 0.0);
        EXPECT_GT(indirect.cosineTo, 0.0);

        // Way 2: continue the camera path from a along the connection.
        ImportanceNode *bCamera = traceImportance(world.tracing, camera, a, rm,
                                                  continuation(a, atA, indirect.direction));
        ASSERT_NE(bCamera, nullptr);
        ASSERT_EQ(bCamera->instanceIndex, wall->index);
        EXPECT_NEAR(length(sub(bCamera->position, b.position)), 0.0, 1e-4);

        TreeConnection direct;
        ASSERT_TRUE(direct.connectDL(world.tracing, *bCamera, es));
        direct.evaluateDL();
        ASSERT_TRUE(direct.checkVisibility(visibility, world.scene, &camera));
        ASSERT_EQ(direct.fromEvaluation.count, 1u);
        const BsdfContribution &atBCamera = direct.fromEvaluation.contributions[0];
        SpecF emitted;
        world.light->onTraceRadiance(emitted, es, mul(direct.direction, -1.0), nullptr);

        for (uint32_t i : {0u, 5u}) {
            SCOPED_TRACE(i);
            const double wayOne = double(a.throughput[i]) * atA.weight[i] * atA.pdf *
                                  atB.weight[i] * atB.pdf * indirect.inverseLengthSquared *
                                  b.throughput[i] * visibility.transmittance[i] *
                                  a.pdfArea.value * b.pdfArea.value;
            const double wayTwo = double(bCamera->throughput[i]) * atBCamera.weight[i] *
                                  atBCamera.pdf * emitted[i] * direct.cosineTo *
                                  direct.inverseLengthSquared * bCamera->pdfArea.value;
            EXPECT_GT(wayOne, 0.0);
            EXPECT_NEAR(wayOne / wayTwo, 1.0, 1e-3);
        }

        // The camera branch a -> b and the connection's evaluation at a, the light's
        // evaluation at b and the camera's at the same point with the roles of the two
        // directions swapped.
        EXPECT_NEAR(bCamera->incoming.pdfForward, atA.pdf, 1e-9);
        EXPECT_NEAR(bCamera->incoming.pdfReverse, atA.pdfReverse, 1e-9);
        EXPECT_NEAR(atBCamera.pdf, atB.pdfReverse, 1e-4 * atB.pdfReverse);
        EXPECT_NEAR(atBCamera.pdfReverse, atB.pdf, 1e-4 * atB.pdf);
        continued = bCamera;
    }

    // The branch by which v's path goes on along direction by the event of lobe (one of v's
    // evaluated lobes), as though v's material had sampled it there.
    static NodeBranch continuation(const NodeTree &v, const BsdfContribution &lobe,
                                   const double3 &direction)
    {
        MaterialSample s;
        s.direction = direction;
        s.pdf = lobe.pdf;
        s.pdfReverse = lobe.pdfReverse;
        s.weight = lobe.weight;
        s.weightReverse = lobe.weightReverse;
        s.transmittedIor = nullptr;
        s.smoothness = lobe.smoothness;
        s.marked = 0;
        s.context = v.context;
        return NodeBranch(v, v.incoming.bounces, &v.incoming.medium(), s,
                          std::fabs(dot(toDouble(v.geometricNormal), direction)), 1.0f, nullptr);
    }

    test::PathScene world;
    Instance *floor = nullptr;
    Instance *wall = nullptr;
    ImportanceTree camera;
    RadianceTree light;
    ConnectionVisibility visibility;
    StandardRandomManager rm;
    ImportanceNode *continued = nullptr;
};

TEST_F(TreeConnectionTest, CameraAndLightSubpathsMeetWithTheSameThroughputBothWays)
{
    const EmitterSample es = world.lightSample({0.6, 0.1, 3.0});
    ImportanceNode *a = cameraHit({0, 0, 2}, {0.2, 0.3, -2});
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->instanceIndex, floor->index);
    RadianceNode *b = lightHitOnWall(es);
    ASSERT_NE(b, nullptr);
    expectWaysMeet(es, *a, *b);
    // And the light's first branch carries the emitter's own density.
    const TangentFrame frame = TangentFrame::fromNormal(es.surface.normal);
    EXPECT_NEAR(b->incoming.pdfForward,
                world.light->onTracePdf(test::toLocal(frame, b->incoming.direction),
                                        es.surface.position, frame),
                1e-6 * b->incoming.pdfForward);
}

TEST_F(TreeConnectionTest, SegmentAndShadowRayBounds)
{
    TreeConnection c;
    // Two points closer than 1e-24 never connect.
    EXPECT_FALSE(c.connect({0, 0, 0}, {0, 0, 1}, 1.0, {1e-25, 0, 0}, {0, 0, 1}, false));
    // A far end that faces away is refused when facing is required.
    EXPECT_FALSE(c.connect({0, 0, 0}, {0, 0, 1}, 1.0, {0, 0, 2}, {0, 0, 1}, true));
    ASSERT_TRUE(c.connect({0, 0, 0}, {0, 0, 1}, 1.0, {0, 0, 2}, {0, 0, -1}, true));
    EXPECT_EQ(c.length, 2.0);
    EXPECT_EQ(c.inverseLengthSquared, 0.25);
    EXPECT_EQ(c.direction.z, 1.0);
    // Both ends moved 2^-16 off their surfaces; the ray stops 64 float steps short.
    const double l = 2.0 - 2.0 * 1.52587890625e-05;
    EXPECT_EQ(c.ray.origin.z, 1.52587890625e-05);
    EXPECT_EQ(std::bit_cast<int32_t>(float(l)) - std::bit_cast<int32_t>(float(c.ray.tmax)), 64);
    EXPECT_EQ(c.ray.tmin, 1.1754943508222875e-38);
    // Without an offset the near end stays.
    ASSERT_TRUE(c.connect({0, 0, 0}, {0, 0, 1}, 0.0, {0, 0, 2}, {0, 0, -1}, false));
    EXPECT_EQ(c.ray.origin.z, 0.0);
}

TEST_F(TreeConnectionTest, DirectLightingFromBehindTheLightOrFromADistantLight)
{
    ImportanceNode *a = cameraHit({0, 0, 2}, {0.2, 0.3, -2});
    ASSERT_NE(a, nullptr);
    TreeConnection c;
    EmitterSample behind = world.lightSample({0.5, 0.0, 3.0});
    behind.surface.normal = {0, 0, 1};
    EXPECT_FALSE(c.connectDL(world.tracing, *a, behind));

    // A surface vertex without a material, lit from below its surface, is refused.
    EmitterSample below = world.lightSample({0.5, 0.0, -3.0});
    below.surface.normal = {0, 0, 1};
    const Material *material = a->material;
    a->material = nullptr;
    EXPECT_FALSE(c.connectDL(world.tracing, *a, below));
    a->material = material;

    const EmitterSample es = world.lightSample({0.5, 0.0, 3.0});
    ASSERT_TRUE(c.connectDL(world.tracing, *a, es));
    EXPECT_LT(c.ray.tmax, 4.0);
    EXPECT_EQ(c.type, uint32_t(TreeConnection::DirectLighting));
    const Intersector *distant[] = {world.lightInstance->intersector};
    world.tracing.distantIntersectors = distant;
    world.tracing.distantIntersectorCount = 1;
    ASSERT_TRUE(c.connectDL(world.tracing, *a, es));
    EXPECT_EQ(c.ray.tmax, 1e24);
    world.tracing.distantIntersectorCount = 0;
}

TEST_F(TreeConnectionTest, ShadowRaysStopAtOpaqueSurfacesAndPassTintingOnes)
{
    // A sheet between the floor and the light at z = 1.5.
    Instance *sheet = world.addDiffuse(3.0f, 0.5f, Matrix4d::translation(0.5, 0, 1.5));
    Material &sheetMaterial = *world.materials.back();
    ASSERT_NO_FATAL_FAILURE(world.build());
    ImportanceNode *a = cameraHit({-1, 0, 1}, {1.2, 0.1, -1});
    ASSERT_NE(a, nullptr);
    const EmitterSample es = world.lightSample({0.5, 0.0, 3.0});
    TreeConnection c;
    ASSERT_TRUE(c.connectDL(world.tracing, *a, es));

    struct Case {
        const char *name;
        uint32_t flagsOff;
        bool transparent;
        bool visible;
        float transmittance;
    };
    const Case cases[] = {
        {"opaque", 0, false, false, 0.0f},
        {"lets a quarter through", 0, true, true, 0.25f},
        {"not seen by indirect rays", RenderFlag::VisibleToIndirect, false, true, 1.0f},
        {"captures shadows", RenderFlag::CaptureShadows, false, true, 1.0f},
    };
    const uint32_t flags = sheet->renderFlags;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        sheet->renderFlags = k.flagsOff == RenderFlag::CaptureShadows
                                 ? flags | RenderFlag::CaptureShadows
                                 : flags & ~k.flagsOff;
        sheetMaterial.maybeTransparent = k.transparent;
        sheetMaterial.opacity = 0.75f;
        EXPECT_EQ(c.checkVisibility(visibility, world.scene, &camera), k.visible);
        if (k.visible) {
            EXPECT_NEAR(visibility.transmittance[3], k.transmittance, 1e-6f);
        }
    }
}

// A shadow ray from inside glass that leaves it into water of lower precedence, which the
// camera path entered while inside the glass (so without scattering): from the glass's surface
// on it runs in the water's extinction read there, with the water's instance, whatever record
// the stack entry of the water holds. The water's transmittance is a colour drawn per object,
// so the extinction read at any of its hits is that of water of that constant colour. The same
// with the materials in the layered form the renderer gives every dielectric of a scene (a
// node without a layer renders through its embedded substrate). (Layered materials answered
// that they had no interior, so that nothing read the water there, neither shadow rays nor
// camera paths.)
void expectShadowRayReadsTheWaterItReturnsInto(bool layered)
{
    test::DivaScene scene;
    const auto dielectric = [&](bool asLayer, long long priority, double depth,
                                const vantu_sdk::Node &texture,
                                const vantu_sdk::Rgbad &colour) -> Material & {
        const vantu_sdk::Node node = scene.emitters.create("dielectric");
        test::EmitterScene::set(node, "ior", 1.0);
        test::EmitterScene::set(node, "priority", priority);
        test::EmitterScene::set(node, "transmittance", colour);
        if (texture)
            test::EmitterScene::connect(node, "transmittance", texture, "outColor");
        test::EmitterScene::set(node, "depth", depth);
        if (asLayer)
            return scene.prepared(std::make_unique<MaterialLayer>(node));
        return scene.prepared(std::make_unique<MaterialSubstrate>(node));
    };
    const vantu_sdk::Rgbad white{1.0, 1.0, 1.0, 1.0}, grey{0.9, 0.9, 0.9, 1.0};
    Material &water = dielectric(layered, 1, 10.0, scene.emitters.create("randomColor"), white);
    Material &glass = dielectric(layered, 0, 1000.0, vantu_sdk::Node(), grey);
    // The ray runs up the y axis from the glass ball's centre, which the water ball holds too:
    // 0.5 in the glass, then 0.4 in the water up to the water ball's top, then in the air.
    const Instance *glassBall = scene.sphere(glass, 0.5);
    const Instance *waterBall = scene.sphere(water, 0.5, {0, 0.4, 0});
    scene.finish(2.0);

    // The media as plain dielectrics give them, the water's of the colour at its hits.
    const HitUVs uvs;
    const Rgb drawn = VantuEvalCtx::readColour(nodevalues::input(water.node, "transmittance"),
                                               waterBall, uvs.values);
    const Material &plainWater =
        dielectric(false, 1, 10.0, vantu_sdk::Node(), {drawn.r, drawn.g, drawn.b, 1.0});
    const Material &plainGlass = dielectric(false, 0, 1000.0, vantu_sdk::Node(), grey);
    const SpecF *glassIor = nullptr, *waterIor = nullptr, *glassSigma = nullptr,
                *waterSigma = nullptr;
    ASSERT_TRUE(plainGlass.onInterior(glassIor, glassSigma) && glassSigma);
    ASSERT_TRUE(plainWater.onInterior(waterIor, waterSigma) && waterSigma);

    ImportanceTree tree;
    ASSERT_TRUE(tree.create(16));
    ConnectionVisibility visibility;
    ASSERT_TRUE(
        visibility.create(8, NestedBranch{nullptr, &unitSpectrum(), nullptr, nullptr, 0.0f, 0}));
    ImportanceNode from;
    from.kind = VertexKind::Surface;
    const NestedBranch inGlass{&glass, glassIor, glassSigma, nullptr, 0.0f, 0};
    from.incoming.nested = &inGlass;
    TreeConnection c;
    ASSERT_TRUE(c.connect({0, 0, 0}, {0, 1, 0}, 0.0, {0, 1.5, 0}, {0, -1, 0}, false));
    c.from = &from;
    c.cosineFrom = 1.0;
    c.type = TreeConnection::DirectLighting;

    // What the water's stack entry may hold: its constant extinction (the texture read without
    // a hit) or one read where the path met the water elsewhere, or nothing.
    const SpecF other{{5, 5, 5, 5, 5, 5, 5, 5}};
    const NestedBranch otherRecord{&water, waterIor, &other, nullptr, 0.0f, 0};
    for (const NestedBranch *held : {&otherRecord, static_cast<const NestedBranch *>(nullptr)}) {
        SCOPED_TRACE(held ? "another extinction held" : "none held");
        NestedDielectrics &stack = tree.stack();
        stack.reset();
        *stack.add() = {waterBall, &water, waterBall->index, held, true};
        stack.currentMedium = int32_t(glassBall->index);
        ASSERT_TRUE(c.checkVisibility(visibility, scene.scene, &tree));
        for (uint32_t i = 0; i < tracedWavelengthCount; ++i) {
            const double expected =
                std::exp(-0.5 * double((*glassSigma)[i]) - 0.4 * double((*waterSigma)[i]));
            EXPECT_NEAR(visibility.transmittance[i], expected, 1e-4 * expected + 1e-7) << i;
        }
    }
}

TEST(TreeConnectionMedia, ShadowRayLeavingGlassReadsTheWaterItReturnsInto)
{
    for (bool layered : {false, true}) {
        SCOPED_TRACE(layered ? "layered" : "substrate");
        expectShadowRayReadsTheWaterItReturnsInto(layered);
    }
}

// Shadow rays through a ball of thick fog (the air's index, a mean free path of 50 micrometres)
// count its medium from vertex to vertex, and measure the crossing from the near vertex, as the
// connection's length is: out of the ball's top from a surface in the fog, whose end is moved
// 15 micrometres off it, into the ball from far above down to a surface in the fog and down to
// a point in it 10 micrometres below the top, nearer than the 64 float steps (30 micrometres
// at a length of 4) a shadow ray stops short of a far end on a surface. (Cut at the moved
// ends, connections left out a third of a mean free path at each surface in the fog; the
// crossing just before a point in the fog went unseen, and its stretch unattenuated: light
// tracing read a thick fog ball 70 % bright.)
TEST(TreeConnectionMedia, AShadowRayCountsAThickFogFromVertexToVertex)
{
    test::DivaScene scene;
    const vantu_sdk::Node glass = scene.emitters.create("dielectric");
    test::EmitterScene::set(glass, "ior", 1.0);
    test::EmitterScene::set(glass, "transmittance", vantu_sdk::Rgbad{1.0, 1.0, 1.0, 1.0});
    const vantu_sdk::Node node = scene.emitters.create("scattering");
    // The density is the albedo per millimetre.
    test::EmitterScene::set(node, "albedo", 20.0);
    ASSERT_TRUE(test::MaterialScene::input(glass.get(), "scattering")->set(node.get()));
    ASSERT_TRUE(BsdfData::Prepare());
    const Material &fog = scene.prepared(std::make_unique<MaterialSubstrate>(glass));
    const Instance *ball = scene.sphere(fog, 0.5);
    scene.finish(5.0);
    const SpecF *ior = nullptr, *sigma = nullptr;
    ASSERT_TRUE(fog.onInterior(ior, sigma) && sigma);
    ASSERT_NEAR((*sigma)[0], 2e4, 1.0);

    ImportanceTree tree;
    ASSERT_TRUE(tree.create(16));
    ConnectionVisibility visibility;
    const NestedBranch outside{nullptr, &unitSpectrum(), nullptr, nullptr, 0.0f, 0};
    ASSERT_TRUE(visibility.create(8, outside));
    const NestedBranch inFog{&fog, ior, sigma, nullptr, 0.0f, 0};

    struct Case {
        const char *name;
        double3 from;
        float3 nFrom;
        double3 to;
        float3 nTo;
        // The near end is in the ball.
        bool inside;
        // The fog's length between the vertices, and how far from the near vertex the ray
        // crosses the ball's surface.
        double inFog, crossing;
    };
    const double top = 0.5;
    const Case cases[] = {
        {"out of the fog from a surface in it", {0, top - 1e-4, 0}, {0, 1, 0}, {0, 4.5, 0},
         {0, -1, 0}, true, 1e-4, 1e-4},
        {"into the fog down to a surface in it", {0, 4.5, 0}, {0, -1, 0}, {0, top - 1e-4, 0},
         {0, 1, 0}, false, 1e-4, 4.0},
        {"into the fog down to a point just inside it", {0, 4.5, 0}, {0, -1, 0},
         {0, top - 1e-5, 0}, {0, 0, 0}, false, 1e-5, 4.0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        ImportanceNode from;
        from.kind = VertexKind::Surface;
        from.incoming.nested = k.inside ? &inFog : &outside;
        NestedDielectrics &stack = tree.stack();
        stack.reset();
        stack.currentMedium = k.inside ? int32_t(ball->index) : -1;
        TreeConnection c;
        ASSERT_TRUE(c.connect(k.from, k.nFrom, 1.0, k.to, k.nTo, false));
        c.from = &from;
        c.cosineFrom = 1.0;
        c.type = TreeConnection::Indirect;
        ASSERT_TRUE(c.checkVisibility(visibility, scene.scene, &tree));
        ASSERT_EQ(visibility.segmentCount, 1u);
        // The surface at 0.5 is found within a few float steps of 6e-8.
        EXPECT_NEAR(visibility.crossing(0), k.crossing, 3e-7);
        for (uint32_t i = 0; i < tracedWavelengthCount; ++i) {
            const double expected = std::exp(-double((*sigma)[i]) * k.inFog);
            EXPECT_NEAR(visibility.transmittance[i], expected, 0.01 * expected) << i;
        }
    }
}

TEST_F(TreeConnectionTest, DirectLightingEmitterChoiceAndItsDensity)
{
    ImportanceNode *a = cameraHit({0, 0, 2}, {0.2, 0.3, -2});
    ASSERT_NE(a, nullptr);
    // The light list: the light, repeated to 17 entries in the second case.
    std::vector<EmitterSample> entries(17, world.lightSample({0.5, 0, 3}));
    for (EmitterSample &e : entries)
        e.surface = SurfaceSample();
    world.tracing.emitters = entries.data();

    struct Case {
        uint64_t count;
        uint64_t mask;
        bool ok;
        double selection;
    };
    // With at most 16 lights the mask and the visibility tests choose; beyond, all count.
    const Case cases[] = {
        {1, 1, true, 1.0}, {1, 0, false, 0.0}, {2, 3, true, 0.5}, {17, 0, true, 1.0 / 17.0}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.count * 100 + k.mask);
        world.tracing.emitterCount = k.count;
        EmitterSample es;
        const bool ok = generateEmitterSampleForDL(world.tracing, es, 0.7, {0.3, 0.6}, *a, k.mask);
        ASSERT_EQ(ok, k.ok);
        if (!ok)
            continue;
        EXPECT_EQ(es.emitter, world.light);
        EXPECT_EQ(es.instanceIndex, world.lightInstance->index);
        EXPECT_NEAR(es.surface.pdf, k.selection / world.lightInstance->totalArea, 1e-9);
        Impact hit;
        hit.instance = es.instanceIndex;
        hit.element = es.surface.element;
        hit.uv = es.surface.uv;
        EXPECT_NEAR(
            pdfEmitterAreaSampleDL(world.tracing, *a, hit, es.surface.position, false, k.mask),
            es.surface.pdf, 1e-9);
    }
}

// The light-list entry keeps the area factor and the area test its light samples read, so
// they must be what the instance and its shape answer: the factor a whole-light unit puts on
// the radiance of a sample of the entry, and an area for a rectangle but none for a point.
TEST(EmitterListEntries, HoldWhatTheirInstanceAndShapeWouldAnswer)
{
    test::EmitterScene nodes;
    const ColorConversion conversion = test::conversionAt(0.3f);
    QuadSurface quad;
    quad.sizeX = 2.0f;
    quad.sizeY = 0.25f;
    PointSurface point;
    const auto rectangle = test::placed(quad, Matrix4d::scale(2.0, 2.0, 2.0));
    const auto dot = test::placed(point, Matrix4d());
    ASSERT_NEAR(rectangle->totalArea, 2.0f, 1e-6f);
    struct Case {
        const Instance *instance;
        bool area;
        float scale;
    };
    const Case cases[] = {{rectangle.get(), true, 1.0f / rectangle->totalArea},
                          {dot.get(), false, 0.0f}};
    for (const Case &c : cases) {
        for (const char *unit : {"radiance", "watts", "lumen"}) {
            SCOPED_TRACE(std::string(unit) + (c.area ? " rectangle" : " point"));
            const vantu_sdk::Node node = nodes.create("emitter");
            test::EmitterScene::set(node, "unit", String(unit));
            EmitterArea light(node);
            light.initialize(node);
            light.onPrepare();
            light.onUpdateWavelengths(conversion);
            EmitterSample entry;
            entry.instance = c.instance;
            entry.emitter = &light;
            settleEmitterEntry(entry);
            EXPECT_EQ(entry.hasArea, c.area);
            EXPECT_EQ(entry.wholeLightScale, c.scale);
            // The emitter's own radiance for a point of the entry carries that factor exactly
            // when its unit counts the whole light.
            const bool whole = light.emitterFlags & EmitterFlag::WholeLightUnit;
            EXPECT_EQ(whole, std::string(unit) != "radiance");
            SpecF radiance;
            light.traceRadiance(radiance, entry, {0, 0, -1}, nullptr);
            for (uint32_t i = 0; i < tracedWavelengthCount; ++i)
                EXPECT_EQ(radiance[i], light.radiance[i] * (whole ? entry.wholeLightScale : 1.0f))
                    << i;
        }
    }
}

// Forwards areas and samples to a rectangle but keeps the base filter (no culling), as a mesh
// drawn as a plane does.
class ForwardingShape : public Intersector {
public:
    explicit ForwardingShape(const QuadSurface &quad) : m_quad(quad) {}
    unsigned onGetNumElements() const override { return 1; }
    bool onGenerateAreaSample(SurfaceSample &sample, const Instance &instance, double u,
                              double2 u12) const override
    {
        return m_quad.onGenerateAreaSample(sample, instance, u, u12);
    }
    double onComputeLocalArea(Index element) const override
    {
        return m_quad.onComputeLocalArea(element);
    }
    void onPrecomputeAreas(Instance &instance) const override
    {
        m_quad.onPrecomputeAreas(instance);
    }
    void onComputeBoundingBox(Bbox &box) const override { m_quad.onComputeBoundingBox(box); }
    void onComputeBoundingBox(Bbox &box, unsigned element) const override
    {
        m_quad.onComputeBoundingBox(box, element);
    }
    bool onIntersect(Impact &impact, const Ray &ray, double tMin, Index element) const override
    {
        return m_quad.onIntersect(impact, ray, tMin, element);
    }
    using Intersector::onIntersect;
    void onComputeNormals(float3 &shading, float3 &geometric, const Ray &ray, const Impact &impact,
                          const Matrix4d &inverseTransform) const override
    {
        m_quad.onComputeNormals(shading, geometric, ray, impact, inverseTransform);
    }

private:
    const QuadSurface &m_quad;
};

TEST_F(TreeConnectionTest, ALightThatForwardsToARectangleKeepsItsOwnFilter)
{
    ImportanceNode *a = cameraHit({0, 0, 2}, {0.2, 0.3, -2});
    ASSERT_NE(a, nullptr);
    // Turned away from the light: every corner lies behind the receiver's plane.
    a->facingNormal = {0, 0, -1};
    std::vector<EmitterSample> entries(1, world.lightSample({0.5, 0, 3}));
    world.tracing.emitters = entries.data();
    world.tracing.emitterCount = 1;
    Instance &instance = *world.lightInstance;
    Intersector *shape = instance.intersector;
    const auto &quad = static_cast<const QuadSurface &>(*shape);

    EmitterSample es;
    EXPECT_FALSE(generateEmitterSampleForDL(world.tracing, es, 0.7, {0.3, 0.6}, *a, 1));

    // The forwarding shape answers every receiver, and samples the rectangle's points.
    ForwardingShape forwarding(quad);
    instance.intersector = &forwarding;
    forwarding.onPrecomputeAreas(instance);
    const bool ok = generateEmitterSampleForDL(world.tracing, es, 0.7, {0.3, 0.6}, *a, 1);
    instance.intersector = shape;
    ASSERT_TRUE(ok);
    SurfaceSample own;
    ASSERT_TRUE(quad.onGenerateAreaSample(own, instance, 0.0, {0.3, 0.6}));
    EXPECT_EQ(es.surface.position.x, own.position.x);
    EXPECT_EQ(es.surface.position.y, own.position.y);
    EXPECT_EQ(es.surface.position.z, own.position.z);
    EXPECT_EQ(es.surface.pdf, own.pdf);
}

// A camera whose film position of every point is a fixed one; the device window is
// [0, 10) x [0, 10) with 100 pixels per film unit.
class FilmCamera : public AimedCamera {
public:
    using AimedCamera::AimedCamera;
    bool onRefractToFilm(double &distance, float2 &f, const double3 &,
                         const double3 &) const override
    {
        distance = 1.0;
        f = film;
        return true;
    }
    bool onSensorToDevice(float2 &device, float2 f) const override
    {
        device = {f.x * 100.0f, f.y * 100.0f};
        return device.x >= 0.0f && device.x < 10.0f && device.y >= 0.0f && device.y < 10.0f;
    }
    float2 film;
};

TEST_F(TreeConnectionTest, LightVertexJoinsTheApertureInsideThePixelWindow)
{
    const EmitterSample es = world.lightSample({0.6, 0.1, 3.0});
    RadianceNode *b = lightHitOnWall(es);
    ASSERT_NE(b, nullptr);
    struct Case {
        const char *name;
        double3 aim;
        float2 film;
        bool ok;
    };
    const Case cases[] = {
        {"in the window", {1, 0, 0}, {0.05f, 0.02f}, true},
        {"film point outside the window", {1, 0, 0}, {0.15f, 0.02f}, false},
        {"behind the camera", {-1, 0, 0}, {0.05f, 0.02f}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FilmCamera lens({-1, 0, 1}, c.aim, 1.0);
        lens.film = c.film;
        TreeConnection connection;
        const double3 aperturePoint{-1, 0, 1};
        ASSERT_EQ(connection.connectDA(lens, *b, aperturePoint), c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(connection.type, uint32_t(TreeConnection::DirectToAperture));
        EXPECT_EQ(connection.to, b);
        EXPECT_EQ(connection.from, nullptr);
        EXPECT_NEAR(connection.rasterPosition.x, 5.0f, 1e-4f);
        EXPECT_NEAR(connection.rasterPosition.y, 2.0f, 1e-4f);
        // The wall faces the camera: both cosines positive.
        EXPECT_NEAR(connection.cosineFrom,
                    dot(normalize(sub(b->position, aperturePoint)), double3{1, 0, 0}), 1e-6);
        EXPECT_GT(connection.cosineTo, 0.0);
        EXPECT_TRUE(connection.checkVisibility(visibility, world.scene, nullptr));
    }
}

// The same scene with a near-mirror floor (a conductor of roughness 4 %, smoothness 0.96) and
// a wall of rough metal (roughness 100 %): a camera path that meets the floor first and goes
// on by its mirror lobe is still near-specular at the wall, whose conductor it shades with
// the table of a first hit.
class SeenFirstConnectionTest : public TreeConnectionTest {
protected:
    void SetUp() override
    {
        floor = world.addConductor(10.0f, 4.0, 0.9, Matrix4d());
        wall = world.addConductor(4.0f, 100.0, 0.9,
                                  frameMatrix({0, -1, 0}, {0, 0, 1}, {-1, 0, 0}, {1.5, 0, 1}));
        // Out of the way, for its material: the wall made diffuse, with one shading for every
        // path.
        diffuse = world.addDiffuse(1.0f, 0.5f, frameMatrix({1, 0, 0}, {0, 1, 0}, {0, 0, 1},
                                                           {0, 0, -50}))->material;
        world.addLight(1.0f, 2.0, frameMatrix({1, 0, 0}, {0, -1, 0}, {0, 0, -1}, {0.5, 0.0, 3.0}));
        ASSERT_NO_FATAL_FAILURE(world.build());
        ASSERT_TRUE(camera.create(16));
        ASSERT_TRUE(light.create(16));
        visibility.create(8, NestedBranch{nullptr, &unitSpectrum(), nullptr, nullptr, 0.0f, 0});
    }

    // The path camera -> a (floor) -> b (wall) -> L, with the camera at eye aimed at b's
    // mirror image, made as the light subpath L -> b -> a joined to the lens (b's event
    // weighed as light tracing samples it) and as the camera vertex at a joined to the light
    // vertex b: the ratio of the two contributions in lane i (each times the area densities of
    // its sampled vertices). It holds the lens's importance alone where both shade the path
    // alike; 0 where a step fails.
    double lensOverConnection(uint32_t i)
    {
        const EmitterSample es = world.lightSample({0.6, 0.1, 3.0});
        RadianceNode *b = lightHitOnWall(es);
        const double3 eye{0, 0, 2};
        if (!b)
            return 0.0;
        const double3 image{b->position.x, b->position.y, -b->position.z};
        ImportanceNode *a = cameraHit(eye, sub(image, eye));
        TreeConnection indirect;
        if (!a || a->instanceIndex != floor->index || !indirect.connectIndirect(*a, *b))
            return 0.0;
        indirect.evaluateIndirect();
        if (indirect.fromEvaluation.count != 1 ||
            !indirect.checkVisibility(visibility, world.scene, &camera))
            return 0.0;
        const BsdfContribution &atA = indirect.fromEvaluation.contributions[0];
        const MaterialEvaluate &lightLobes = indirect.lightLobesFor(atA);
        if (lightLobes.count != 1)
            return 0.0;
        const BsdfContribution &atB = lightLobes.contributions[0];
        const double joined = double(a->throughput[i]) * atA.weight[i] * atA.pdf *
                              atB.weight[i] * atB.pdf * indirect.inverseLengthSquared *
                              b->throughput[i] * a->pdfArea.value * b->pdfArea.value;

        // The light subpath goes on from b to a as light tracing samples b: as the rest of a
        // path.
        const double3 towardsA = mul(indirect.direction, -1.0);
        MaterialEvaluate atBLight;
        atBLight.count = 0;
        atBLight.radiancePath = true;
        atBLight.restricted = false;
        atBLight.nearSpecularPath = false;
        b->material->onEvaluate(atBLight, towardsA, toDouble(b->facingNormal), *b->context);
        if (atBLight.count != 1)
            return 0.0;
        RadianceNode *aLight = traceRadiance(world.tracing, light, *b, rm,
                                             continuation(*b, atBLight.contributions[0], towardsA),
                                             nullptr);
        if (!aLight || aLight->instanceIndex != floor->index)
            return 0.0;
        FilmCamera lens(eye, sub(aLight->position, eye), 1.5);
        lens.film = {0.05f, 0.02f};
        LensConnectionInput input;
        input.camera = &lens;
        input.scene = &world.scene;
        input.lightTree = &light;
        input.cameraTree = &camera;
        input.aperturePoint = eye;
        TreeConnection toLens;
        SpecF value;
        uint64_t dropped = 0;
        if (!connectLightVertexToLens(value, toLens, visibility, dropped, input, *aLight,
                                      [](const BsdfContribution &) { return 1.0f; }))
            return 0.0;
        return double(value[i]) * aLight->pdfArea.value / joined;
    }

    const Material *diffuse = nullptr;
};

TEST_F(SeenFirstConnectionTest, ALightVertexBehindANearMirrorIsShadedAsTheCameraShadesIt)
{
    // The camera aims at b's mirror image, so that a reflects it exactly into b: the camera's
    // path is near-specular at b, and the connection's light vertex is shaded as its own.
    // (Shaded as the rest of a path, the wall's conductor made the connection 8.7 % brighter
    // than the camera's own path.)
    const EmitterSample es = world.lightSample({0.6, 0.1, 3.0});
    RadianceNode *b = lightHitOnWall(es);
    ASSERT_NE(b, nullptr);
    const double3 eye{0, 0, 2};
    const double3 image{b->position.x, b->position.y, -b->position.z};
    ImportanceNode *a = cameraHit(eye, sub(image, eye));
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->instanceIndex, floor->index);
    ASSERT_NO_FATAL_FAILURE(expectWaysMeet(es, *a, *b));
    ASSERT_NE(continued, nullptr);
    EXPECT_GE(std::fabs(continued->smoothnessProduct), 0.93f);
}

TEST_F(SeenFirstConnectionTest, LightTracedThroughANearMirrorSeenFirstCarriesWhatTheCameraSees)
{
    // Joined to the lens, the light subpath's vertex at the floor carries the wall's event as
    // light tracing sampled it; the camera shades the wall as seen first. The lens's importance
    // is the same whatever the wall is: a diffuse wall gives it.
    for (uint32_t i : {0u, 5u}) {
        SCOPED_TRACE(i);
        Instance &shaded = *wall;
        const Material *conductor = shaded.material;
        shaded.material = diffuse;
        const double importance = lensOverConnection(i);
        shaded.material = conductor;
        ASSERT_GT(importance, 0.0);
        // (Weighed as the rest of a path, the wall made it 8.6 % brighter.)
        EXPECT_NEAR(lensOverConnection(i) / importance, 1.0, 1e-3);
    }
}

using test::ImageDomeScene;

void expectAgree(const ImageDomeScene::Estimate &a, const ImageDomeScene::Estimate &b)
{
    EXPECT_NEAR(a.mean, b.mean, 4.0 * std::hypot(a.error, b.error));
}

// Direct lighting samples the dome by importance towards the receiving point: it lights the
// sphere as much as rays that find the dome by chance, with far less noise. With a dark sky,
// which the table never picks, that sky still arrives through the material's own rays. Light
// paths from the dome, which crosses the scene from infinitely far, join the same estimate.
TEST(ImageDomeLighting, DirectLightingAgreesWithPathTracingWithLessNoise)
{
    struct Case {
        const char *name;
        float background;
        DivaMode mode;
    };
    const Case cases[] = {{"ptdl, black sky", 0.0f, DivaMode::PathTracingDirect},
                          {"ptmis, black sky", 0.0f, DivaMode::PathTracingMis},
                          {"ptmis, dark sky", 1.0f, DivaMode::PathTracingMis},
                          {"bpt, dark sky", 1.0f, DivaMode::Bidirectional}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ImageDomeScene scene(c.background, 100.0f);
        const ImageDomeScene::Estimate pure = scene.estimate(DivaMode::PurePathTracing, 8, 8);
        const ImageDomeScene::Estimate direct = scene.estimate(c.mode, 2, 8);
        EXPECT_GT(direct.mean, 0.0);
        expectAgree(direct, pure);
        EXPECT_LT(direct.deviation, 0.25 * pure.deviation);
    }
    // The low-noise estimates side by side: under a black sky direct lighting alone and
    // weighted with the material's rays; under a dark sky weighted, and bidirectional.
    ImageDomeScene black(0.0f, 100.0f);
    expectAgree(black.estimate(DivaMode::PathTracingMis, 2, 8),
                black.estimate(DivaMode::PathTracingDirect, 2, 8));
    ImageDomeScene dark(1.0f, 100.0f);
    expectAgree(dark.estimate(DivaMode::Bidirectional, 2, 8),
                dark.estimate(DivaMode::PathTracingMis, 2, 8));
}

// Under a dark sky, which the table never picks, direct lighting alone and light tracing
// reach the sky through the camera paths that find it, as multiple importance does: every mode
// agrees with it, with uniform weights too. (Left to the light samples and the light paths, the
// sky's share went missing: direct lighting and light tracing came out at 0.91 of multiple
// importance, bidirectional rendering with uniform weights at 0.93.)
TEST(ImageDomeLighting, TheSkyTheTableLeavesOutReachesEveryMode)
{
    ImageDomeScene scene(1.0f, 100.0f);
    const ImageDomeScene::Estimate reference = scene.estimate(DivaMode::PathTracingMis, 4, 8);
    EXPECT_GT(reference.mean, 0.0);
    struct Case {
        const char *name;
        DivaMode mode;
        bool disableMis;
        uint32_t spp;
    };
    const Case cases[] = {{"ppt", DivaMode::PurePathTracing, false, 16},
                          {"ptdl", DivaMode::PathTracingDirect, false, 4},
                          {"lt", DivaMode::LightTracing, false, 8},
                          {"ptmis uniform", DivaMode::PathTracingMis, true, 4},
                          {"bpt uniform", DivaMode::Bidirectional, true, 4}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        scene.diva.setup.parameters.disableMis = c.disableMis;
        expectAgree(scene.estimate(c.mode, c.spp, 8), reference);
    }
}

} // namespace
} // namespace qx::vantu
