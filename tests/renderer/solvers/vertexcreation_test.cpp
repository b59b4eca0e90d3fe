#include "renderer/solvers/pathvertex.h"

#include "pathscene.h"
#include "renderer/core/randommanager.h"
#include "renderer/solvers/subpathtracing.h"
#include "renderer/solvers/vertexsampling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <tuple>
#include <utility>
#include <vector>

namespace qx::vantu {
namespace {

using namespace vecmath;
using test::AimedCamera;
using test::frameMatrix;

// Appends the bytes of value, for comparisons of vertices made two ways.
template <class T> void appendBytes(std::vector<unsigned char> &seen, const T &value)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(&value);
    seen.insert(seen.end(), bytes, bytes + sizeof value);
}

// A floor of 10 x 10 at z = 0 facing up, a 1 x 1 light at z = 3 facing down.
class VertexCreationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        floor = world.addDiffuse(10.0f, 0.5f, Matrix4d());
        world.addLight(1.0f, 2.0, frameMatrix({1, 0, 0}, {0, -1, 0}, {0, 0, -1}, {0.5, 0.0, 3.0}));
        ASSERT_NO_FATAL_FAILURE(world.build());
        ASSERT_TRUE(camera.create(16));
        ASSERT_TRUE(light.create(16));
    }

    // The aperture vertex of a camera at from looking along aim, and its first branch.
    ImportanceNode &startCamera(const AimedCamera &eye, NodeBranch &branch)
    {
        camera.reset();
        ImportanceNode &aperture = camera.take(nullptr, 1);
        EXPECT_TRUE(aperture.generateOnCamera(branch, camera, eye, {0, 0}, {0.5, 0.5}));
        return aperture;
    }

    // The first vertex that eye's ray makes; null, with a failure, unless it lies on instance
    // and has a material context.
    ImportanceNode *firstHitOn(const Instance &instance, const AimedCamera &eye, NodeBranch &branch)
    {
        ImportanceNode &aperture = startCamera(eye, branch);
        ImportanceNode *v = traceImportance(world.tracing, camera, aperture, rm, branch);
        const bool found = v && v->instanceIndex == instance.index && v->context;
        EXPECT_TRUE(found) << "no vertex with a context on instance " << instance.index;
        return found ? v : nullptr;
    }

    // Traces eye's ray onto instance with a shape's inline mark set and clear (clear, the hit
    // goes through the shape's virtual operations) and expects the same bytes of everything
    // the vertex takes from its hit. Returns the vertex of the trace without the mark, null
    // on a failure; the mark is set again.
    const ImportanceNode *expectSameHitWithAndWithoutMark(bool &mark, const Instance &instance,
                                                          const AimedCamera &eye)
    {
        std::vector<unsigned char> seen[2];
        const ImportanceNode *v = nullptr;
        for (const bool marked : {true, false}) {
            mark = marked;
            NodeBranch branch;
            v = firstHitOn(instance, eye, branch);
            if (!v)
                break;
            const auto append = [&](const auto &value) { appendBytes(seen[marked], value); };
            append(v->position);
            append(v->geometricNormal);
            append(v->facingNormal);
            append(v->uvs.values);
            append(v->context->frame);
            append(v->flags);
            append(v->pdfArea.value);
        }
        mark = true;
        EXPECT_EQ(seen[true], seen[false]);
        return v;
    }

    // A camera at eyeLocal looking along aimLocal in instance's own space.
    static AimedCamera eyeIn(const Instance &instance, const double3 &eyeLocal,
                             const double3 &aimLocal)
    {
        return AimedCamera(instance.transform.transformPoint(eyeLocal),
                           instance.transform.transformVector(aimLocal), 1.0);
    }

    // A frame turned about an axis in no coordinate plane, so that no component is 0 or 1,
    // at height 1.
    static Matrix4d tilted(double angle)
    {
        const double c = std::cos(angle), s = std::sin(angle);
        const double3 x = normalize({c, s, 0.3});
        const double3 y = normalize(cross({0.2, -0.4, 1.0}, x));
        return frameMatrix(x, y, cross(x, y), {0.0, 0.0, 1.0});
    }

    test::PathScene world;
    Instance *floor = nullptr;
    ImportanceTree camera;
    RadianceTree light;
    StandardRandomManager rm;
};

TEST_F(VertexCreationTest, CameraStartAndFirstSurfaceHit)
{
    const AimedCamera eye({0, 0, 2}, {0.3, 0.2, -1}, 2.0);
    NodeBranch branch;
    ImportanceNode &aperture = startCamera(eye, branch);
    EXPECT_EQ(aperture.kind, VertexKind::Aperture);
    EXPECT_EQ(aperture.throughput[0], 112800.0f);
    EXPECT_EQ(aperture.pdfArea.value, 1.0);
    // The aperture sample is rough: its density and the lens weight cosine / pdf.
    EXPECT_DOUBLE_EQ(branch.pdfForward, 2.0);
    EXPECT_FLOAT_EQ(branch.weight[4], 0.5f);
    EXPECT_EQ(branch.ior, &camera.unit);

    ImportanceNode *v = traceImportance(world.tracing, camera, aperture, rm, branch);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->kind, VertexKind::Surface);
    EXPECT_EQ(v->depth, 2);
    EXPECT_EQ(v->instanceIndex, floor->index);
    const double3 expected = mul(normalize({0.3, 0.2, -1}), 2.0 * length({0.3, 0.2, -1}));
    EXPECT_NEAR(v->position.x, expected.x, 1e-6);
    EXPECT_NEAR(v->position.y, expected.y, 1e-6);
    EXPECT_NEAR(v->position.z, 0.0, 1e-9);
    EXPECT_NEAR(v->facingNormal.z, 1.0f, 1e-6f);
    EXPECT_TRUE(v->flags & VertexFlag::FrontSide);
    EXPECT_EQ(aperture.childCount, 1u);
    ASSERT_NE(v->context, nullptr);
    EXPECT_FLOAT_EQ(v->throughput[2], 112800.0f * 0.5f);
    // Solid angle to area: pdf cos / d^2.
    const double d = length(sub(v->position, double3{0, 0, 2}));
    const double cosine = 2.0 / d;
    EXPECT_NEAR(v->distance, d, 1e-9);
    // Normals are floats: relative 1e-6.
    EXPECT_NEAR(v->pdfArea.value, 2.0 * cosine / (d * d), 1e-6 * v->pdfArea.value);
    EXPECT_EQ(v->smoothnessProduct, PassThrough);
}

TEST_F(VertexCreationTest, CameraWithoutARayMakesNoVertex)
{
    const AimedCamera eye({0, 0, 2}, {0, 0, -1}, 1e-7);
    camera.reset();
    ImportanceNode &aperture = camera.take(nullptr, 1);
    NodeBranch branch;
    EXPECT_FALSE(aperture.generateOnCamera(branch, camera, eye, {0, 0}, {0.5, 0.5}));
}

TEST_F(VertexCreationTest, MissWithoutEnvironmentEndsOnTheRayDirection)
{
    const AimedCamera eye({0, 0, 1}, {-3, 0, 1}, 1.0);
    NodeBranch branch;
    ImportanceNode &aperture = startCamera(eye, branch);
    ImportanceNode *v = traceImportance(world.tracing, camera, aperture, rm, branch);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->kind, VertexKind::Emitter);
    EXPECT_EQ(v->flags, VertexFlag::NoEnvironment);
    EXPECT_EQ(v->distance, 1.0);
    EXPECT_NEAR(v->position.x, branch.direction.x, 1e-12);
    EXPECT_NEAR(v->position.z, branch.direction.z, 1e-12);
    EXPECT_NEAR(v->geometricNormal.x, float(-branch.direction.x), 1e-6f);
}

TEST_F(VertexCreationTest, SurfaceHiddenFromTheCameraIsSkipped)
{
    // A sheet at z = 1 that the camera must not see, above the floor.
    Instance *sheet = world.addDiffuse(2.0f, 0.9f, Matrix4d::translation(0, 0, 1));
    sheet->renderFlags &= ~RenderFlag::VisibleToCamera;
    ASSERT_NO_FATAL_FAILURE(world.build());
    const AimedCamera eye({0, 0, 2}, {0, 0.1, -1}, 1.0);
    NodeBranch branch;
    ImportanceNode &aperture = startCamera(eye, branch);
    ImportanceNode *v = traceImportance(world.tracing, camera, aperture, rm, branch);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->instanceIndex, floor->index);
    EXPECT_NEAR(v->position.z, 0.0, 1e-9);
    // The hidden hit went back to the store.
    EXPECT_EQ(camera.used(), 2u);
    EXPECT_EQ(aperture.childCount, 1u);
}

// A planar shape's hits take their shading frame from the instance instead of building it:
// it must be, bit for bit, the frame of the hit's own normal and tangent, on either side and
// after the shape moves.
TEST_F(VertexCreationTest, PlanarHitsShadeInTheFrameOfTheirNormalAndTangent)
{
    Instance *sheet = world.addDiffuse(1.5f, 0.5f, tilted(0.4));
    ASSERT_NO_FATAL_FAILURE(world.build());
    for (const double angle : {0.4, 1.9}) {
        if (angle != 0.4) {
            sheet->updateMatrixes(tilted(angle), true);
            ASSERT_NO_FATAL_FAILURE(world.build());
        }
        const float3 n = normalizeFloat(sheet->planeFrame.normal);
        for (const bool fromAbove : {true, false}) {
            SCOPED_TRACE(testing::Message()
                         << "angle " << angle << (fromAbove ? " above" : " below"));
            const AimedCamera eye({0.05, -0.03, fromAbove ? 2.0 : 0.5},
                                  {0.0, 0.0, fromAbove ? -1.0 : 1.0}, 1.0);
            NodeBranch branch;
            const ImportanceNode *v = firstHitOn(*sheet, eye, branch);
            ASSERT_NE(v, nullptr);
            const bool front = dot(toDouble(n), branch.direction) < 0.0;
            const TangentFrame expected(front ? n : float3{-n.x, -n.y, -n.z}, sheet->axisTangent);
            const TangentFrame &frame = v->context->frame;
            for (const auto &[got, want] : {std::pair{frame.normal, expected.normal},
                                            std::pair{frame.tangent, expected.tangent},
                                            std::pair{frame.bitangent, expected.bitangent}}) {
                EXPECT_EQ(got.x, want.x);
                EXPECT_EQ(got.y, want.y);
                EXPECT_EQ(got.z, want.z);
            }
        }
    }
}

// A rectangle's hits are formed from its instance without the shape's virtual operations:
// position, normals, UVs and shading frame must be, bit for bit, what those operations give.
TEST_F(VertexCreationTest, RectangleHitsAreWhatTheShapesOwnOperationsGive)
{
    Instance *sheet = world.addDiffuse(1.5f, 0.5f, tilted(0.7));
    // Not square, so that a swapped edge or UV shows.
    auto &quad = static_cast<QuadSurface &>(*sheet->intersector);
    quad.sizeY = 0.9f;
    ASSERT_NO_FATAL_FAILURE(world.build());
    for (const bool fromAbove : {true, false}) {
        SCOPED_TRACE(fromAbove ? "above" : "below");
        const AimedCamera eye({0.23, -0.11, fromAbove ? 2.0 : 0.3},
                              {0.02, 0.05, fromAbove ? -1.0 : 1.0}, 1.0);
        expectSameHitWithAndWithoutMark(quad.rectangleShape, *sheet, eye);
    }
}

// A box's hits take its tangent, and on a face its normals, UVs and shading frame, from the
// instance without the shape's virtual operations: they must be, bit for bit, what those
// operations give, from outside and inside, on a sharp box and a rounded one (whose corners
// and edges keep the operations), and after the box moves.
TEST_F(VertexCreationTest, BoxHitsAreWhatTheShapesOwnOperationsGive)
{
    // Not cubes, so that a swapped face, side or UV scale shows.
    Matrix4d beside = tilted(2.1);
    beside(0, 3) = 2.5;
    Instance *sharp = world.addDiffuseBox({0.7f, 0.5f, 0.9f}, 0.0f, 0.5f, tilted(0.7));
    Instance *rounded = world.addDiffuseBox({0.6f, 0.8f, 0.5f}, 0.12f, 0.5f, beside);
    ASSERT_NO_FATAL_FAILURE(world.build());
    // The frames of the box's tangent, which a material that takes any frame about the normal
    // is not given (see the test of such hits).
    for (Instance *block : {sharp, rounded})
        const_cast<Material &>(*block->material).frameAboutNormal = false;
    // Eyes and aims in the box's own space: towards the faces and the corners from outside,
    // and from inside towards the faces.
    std::vector<std::pair<double3, double3>> views;
    for (int axis = 0; axis < 3; ++axis) {
        for (const double side : {-1.0, 1.0}) {
            double3 out{0.03, -0.02, 0.04};
            (axis == 0 ? out.x : axis == 1 ? out.y : out.z) = 0.8 * side;
            views.push_back({out, sub(double3{-0.01, 0.02, 0.0}, out)});
            const double3 in{0.02, -0.03, 0.01};
            views.push_back({in, sub(mul(out, 0.5), in)});
        }
    }
    for (const double3 corner : {double3{1, 1, 1}, double3{-1, 1, -1}, double3{1, -1, -1}})
        views.push_back({mul(corner, 0.4), mul(corner, -1.0)});

    for (int round = 0; round < 2; ++round) {
        if (round == 1) {
            sharp->updateMatrixes(tilted(1.9), true);
            ASSERT_NO_FATAL_FAILURE(world.build());
        }
        for (Instance *block : {sharp, rounded}) {
            auto &box = static_cast<BevelBoxSurface &>(*block->intersector);
            bool faceSides[2] = {false, false};
            bool roundedPart = false;
            for (const auto &[eyeLocal, aimLocal] : views) {
                SCOPED_TRACE(testing::Message()
                             << (block == sharp ? "sharp" : "rounded") << " round " << round
                             << " eye " << eyeLocal.x << " " << eyeLocal.y << " " << eyeLocal.z);
                const AimedCamera eye = eyeIn(*block, eyeLocal, aimLocal);
                const ImportanceNode *v =
                    expectSameHitWithAndWithoutMark(box.bevelBoxShape, *block, eye);
                ASSERT_NE(v, nullptr);
                if (v->primitive < 6)
                    faceSides[(v->flags & VertexFlag::FrontSide) ? 1 : 0] = true;
                else
                    roundedPart = true;
            }
            EXPECT_TRUE(faceSides[0] && faceSides[1]);
            EXPECT_EQ(roundedPart, block == rounded);
        }
    }
}

// A hit whose material reads no tangent shades in the frame about its shading normal alone,
// bit for bit the frame a light start builds, on curved shapes and a box's rounded parts as
// on a box face; one that reads a tangent keeps the frame of the shape's tangent. The frame is
// orthonormal about the normal either way.
TEST_F(VertexCreationTest, HitsOfMaterialsThatReadNoTangentShadeInTheFrameAboutTheNormal)
{
    Matrix4d beside = tilted(2.1);
    beside(0, 3) = 2.5;
    Instance *ball = world.addDiffuseSphere(0.4f, 0.5f, tilted(0.7));
    Instance *rounded = world.addDiffuseBox({0.6f, 0.8f, 0.5f}, 0.12f, 0.5f, beside);
    ASSERT_NO_FATAL_FAILURE(world.build());
    struct View {
        Instance *instance;
        double3 eyeLocal, aimLocal;
        // A box face keeps the frames its instance made from the box's tangent.
        bool face;
    };
    const View views[] = {
        {ball, {0.1, -0.2, 1.5}, {-0.1, 0.15, -1.0}, false},
        {ball, {1.2, 0.4, 0.3}, {-1.0, -0.3, -0.2}, false},
        {rounded, {0.4, 0.4, 0.4}, {-0.4, -0.4, -0.4}, false},
        {rounded, {0.03, -0.02, 0.8}, {-0.04, 0.04, -0.8}, true},
    };
    for (const View &view : views) {
        SCOPED_TRACE(testing::Message() << "instance " << view.instance->index << " eye "
                                        << view.eyeLocal.x << " " << view.eyeLocal.z);
        Material &material = const_cast<Material &>(*view.instance->material);
        const AimedCamera eye = eyeIn(*view.instance, view.eyeLocal, view.aimLocal);
        for (const bool aboutNormal : {true, false}) {
            material.frameAboutNormal = aboutNormal;
            NodeBranch branch;
            const ImportanceNode *v = firstHitOn(*view.instance, eye, branch);
            ASSERT_NE(v, nullptr);
            EXPECT_EQ(v->primitive < 6 && view.instance == rounded, view.face);
            const TangentFrame &frame = v->context->frame;
            const float3 n = frame.normal;
            // A box's tangent is its instance's axis tangent on every part.
            const float4 tangent =
                view.instance == rounded
                    ? view.instance->axisTangent
                    : view.instance->intersector->computeTangent(
                          Impact{v->distance, v->hitNormal, v->surfaceUv, v->primitive,
                                 v->instanceIndex},
                          *view.instance, material);
            const TangentFrame expected = aboutNormal && !view.face
                                              ? TangentFrame::fromNormal(n)
                                              : TangentFrame(n, tangent);
            EXPECT_EQ(std::memcmp(&frame, &expected, sizeof frame), 0) << aboutNormal;
            for (const auto &[a, b, want] :
                 {std::tuple{frame.tangent, frame.tangent, 1.0f}, {n, n, 1.0f},
                  {frame.tangent, n, 0.0f}, {frame.bitangent, n, 0.0f},
                  {frame.tangent, frame.bitangent, 0.0f}})
                EXPECT_NEAR(dot(a, b), want, 1e-6f);
        }
        material.frameAboutNormal = true;
    }
}

// A hit whose material reads no UVs is left without them and is otherwise the same vertex; a
// material that reads them gets the shape's own UVs, on rectangles, box faces and the rounded
// parts of a box, which take the shapes' virtual operations.
TEST_F(VertexCreationTest, UvsAreWrittenOnlyForMaterialsThatReadThem)
{
    Instance *sheet = world.addDiffuse(1.5f, 0.5f, tilted(0.7));
    Matrix4d beside = tilted(2.1);
    beside(0, 3) = 2.5;
    Instance *rounded = world.addDiffuseBox({0.6f, 0.8f, 0.5f}, 0.12f, 0.5f, beside);
    ASSERT_NO_FATAL_FAILURE(world.build());
    struct View {
        Instance *instance;
        double3 eyeLocal, aimLocal;
    };
    const View views[] = {
        {sheet, {0.23, -0.11, 1.0}, {0.02, 0.05, -1.0}},
        {rounded, {0.03, -0.02, 0.8}, {-0.04, 0.04, -0.8}},
        {rounded, {0.4, 0.4, 0.4}, {-0.4, -0.4, -0.4}},
    };
    for (const View &view : views) {
        SCOPED_TRACE(testing::Message() << "instance " << view.instance->index << " eye "
                                        << view.eyeLocal.x << " " << view.eyeLocal.z);
        Material &material = const_cast<Material &>(*view.instance->material);
        const AimedCamera eye = eyeIn(*view.instance, view.eyeLocal, view.aimLocal);
        std::vector<unsigned char> seen[2];
        HitUVs read;
        for (const bool reads : {true, false}) {
            material.readsUvs = reads;
            camera.reset();
            // Stale channels from an earlier vertex in the record, which a hit that reads no
            // UVs may keep.
            for (uint32_t i = 0; i < 16; ++i)
                camera.take(nullptr, 1).uvs.values[i] = {7.0f, 7.0f};
            NodeBranch branch;
            const ImportanceNode *v = firstHitOn(*view.instance, eye, branch);
            ASSERT_NE(v, nullptr);
            const auto append = [&](const auto &value) { appendBytes(seen[reads], value); };
            append(v->position);
            append(v->geometricNormal);
            append(v->facingNormal);
            append(v->context->frame);
            append(v->flags);
            append(v->pdfArea.value);
            append(v->throughput);
            if (reads)
                read = v->uvs;
        }
        material.readsUvs = true;
        EXPECT_EQ(seen[true], seen[false]);
        // The shape's own UVs at the hit, the channels it leaves unset zero.
        HitUVs own;
        for (float2 &uv : own.values)
            uv = {0.0f, 0.0f};
        NodeBranch branch;
        const ImportanceNode *v = firstHitOn(*view.instance, eye, branch);
        ASSERT_NE(v, nullptr);
        view.instance->intersector->onComputeUVs(own.values, v->geometricNormal, v->surfaceUv,
                                                 v->primitive);
        EXPECT_EQ(std::memcmp(&read, &own, sizeof own), 0);
    }
}

TEST_F(VertexCreationTest, ContinuationDensitiesAgreeWithTheMaterial)
{
    const AimedCamera eye({0, 0, 2}, {0.5, -0.2, -1}, 1.0);
    NodeBranch branch;
    ImportanceNode &aperture = startCamera(eye, branch);
    ImportanceNode *v = traceImportance(world.tracing, camera, aperture, rm, branch);
    ASSERT_NE(v, nullptr);
    for (const double2 pair : {double2{0.3, 0.6}, double2{0.9, 0.1}, double2{0.05, 0.95}}) {
        MaterialSamples ms;
        ms.pair = pair;
        ms.random = &rm;
        v->sample(ms);
        ASSERT_EQ(ms.count, 1u);
        const MaterialSample &sample = ms.samples[0];
        ASSERT_GE(sample.pdf, 1e-6);
        // The sample's world direction, evaluated by the material, gives the same densities
        // both ways.
        MaterialEvaluate evaluation;
        v->material->onEvaluate(evaluation, sample.direction, toDouble(v->facingNormal),
                                *v->context);
        ASSERT_EQ(evaluation.count, 1u);
        EXPECT_NEAR(evaluation.contributions[0].pdf, sample.pdf, 1e-9);
        EXPECT_NEAR(evaluation.contributions[0].pdfReverse, sample.pdfReverse, 1e-9);
        // The reverse density is that of the direction back to the camera.
        EXPECT_NEAR(sample.pdfReverse,
                    -dot(branch.direction, toDouble(v->facingNormal)) / std::numbers::pi, 1e-6);
        const NodeBranch next(*v, ControlBounces(), nullptr, sample, std::fabs(sample.direction.z),
                              0.5f, nullptr);
        EXPECT_NEAR(next.pdfForward, 0.5 * sample.pdf, 1e-12);
        EXPECT_EQ(next.pdfReverse, sample.pdfReverse);
    }
}

TEST_F(VertexCreationTest, LightStartCarriesTheEmitterDensities)
{
    const EmitterSample es = world.lightSample({0.5, 0.0, 3.0});
    RadianceNode &start = light.take(nullptr, 1);
    NodeBranch branch;
    MaterialSample sample;
    double3 point;
    ASSERT_TRUE(start.generateOnEmitter(branch, point, sample, es, {0.3, 0.4}, 0.5));
    EXPECT_EQ(start.kind, VertexKind::Emitter);
    EXPECT_DOUBLE_EQ(start.pdfArea.value, es.surface.pdf);
    const TangentFrame frame = TangentFrame::fromNormal(es.surface.normal);
    const double3 local = test::toLocal(frame, sample.direction);
    const double pdfDirection = world.light->onTracePdf(local, es.surface.position, frame);
    EXPECT_NEAR(sample.pdf, pdfDirection * 0.5, 1e-9);
    EXPECT_NEAR(branch.pdfForward, sample.pdf, 1e-12);
    // Cosine-weighted emission: weight cos / pdf over the selection probability.
    EXPECT_NEAR(sample.weight[0], local.z / pdfDirection / 0.5, 1e-5);
    EXPECT_NEAR(branch.cosine, local.z, 1e-9);
    SpecF radiance;
    world.light->onTraceRadiance(radiance, es, sample.direction, nullptr);
    EXPECT_NEAR(start.throughput[1], radiance[1] / es.surface.pdf, 1e-4 * radiance[1]);

    // The first light vertex (its ray starts just off the light, hence the tolerance):
    // throughput times the branch weight, area pdf from the
    // direction density.
    RadianceNode *v = traceRadiance(world.tracing, light, start, rm, branch, &point);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->kind, VertexKind::Surface);
    EXPECT_NEAR(v->position.z, 0.0, 1e-9);
    EXPECT_NEAR(v->throughput[1], start.throughput[1] * branch.weight[1], 1e-5 * v->throughput[1]);
    const double d = length(sub(v->position, es.surface.position));
    EXPECT_NEAR(v->pdfArea.value, es.surface.pdf * branch.pdfForward * (3.0 / d) / (d * d),
                1e-5 * v->pdfArea.value);
}

TEST_F(VertexCreationTest, LightPathEndsOnEmittersAndMisses)
{
    // Straight up from the floor: through the light's back (an emitter ends the path) and
    // beside it (a miss ends it too).
    for (const double x : {0.5, -2.0}) {
        SCOPED_TRACE(x);
        light.reset();
        RadianceNode &start = light.take(nullptr, 1);
        start.kind = VertexKind::Surface;
        start.depth = 1;
        start.position = {x, 0.0, 0.0};
        start.facingNormal = {0, 0, 1};
        MaterialSample up;
        up.direction = {0, 0, 1};
        up.smoothness = 0.0f;
        up.transmittedIor = nullptr;
        const NodeBranch branch(start, ControlBounces(), nullptr, up, 1.0, 1.0f, nullptr);
        EXPECT_EQ(traceRadiance(world.tracing, light, start, rm, branch, nullptr), nullptr);
        EXPECT_EQ(light.used(), 1u);
        EXPECT_EQ(start.childCount, 0u);
    }
}

TEST_F(VertexCreationTest, ShortChromaticMediumSegmentUsesTheFittedLength)
{
    // A camera 0.001 above the floor inside a chromatic medium that only absorbs.
    const AimedCamera eye({0, 0, 0.001}, {0, 0, -1}, 1.0);
    NodeBranch branch;
    ImportanceNode &aperture = startCamera(eye, branch);
    SpecF sigma;
    for (uint32_t i = 0; i < tracedWavelengthCount; ++i)
        sigma[i] = 10.0f * float(i + 1);
    branch.sigmaT = &sigma;
    branch.mediumKind = 2;
    ImportanceNode *v = traceImportance(world.tracing, camera, aperture, rm, branch);
    ASSERT_NE(v, nullptr);
    const double fitted = 0.0146036 * std::pow(v->distance, 0.35);
    for (uint32_t i : {0u, 7u}) {
        EXPECT_NEAR(v->throughput[i],
                    aperture.throughput[i] * branch.weight[i] * std::exp(-sigma[i] * fitted),
                    1e-4 * v->throughput[i]);
    }
}

TEST_F(VertexCreationTest, FreeFlightsInAScatteringMedium)
{
    // A camera 1 above the floor in a medium of extinction 1 that only scatters: a medium
    // vertex before the floor with probability 1 - e^-1, its throughput weighted by 1 / sigma.
    const AimedCamera eye({0, 0, 1}, {0, 0, -1}, 1.0);
    SpecF sigma;
    for (uint32_t i = 0; i < tracedWavelengthCount; ++i)
        sigma[i] = 1.0f;
    int inMedium = 0;
    const int n = 4000;
    for (int k = 0; k < n; ++k) {
        NodeBranch branch;
        ImportanceNode &aperture = startCamera(eye, branch);
        branch.sigmaT = &sigma;
        branch.sigmaS = &sigma;
        ImportanceNode *v = traceImportance(world.tracing, camera, aperture, rm, branch);
        ASSERT_NE(v, nullptr);
        if (v->kind != VertexKind::Medium) {
            // Reaching the floor: throughput divided by the probability e^-1 of getting there.
            EXPECT_NEAR(v->throughput[0], aperture.throughput[0] * branch.weight[0],
                        1e-4 * v->throughput[0]);
            continue;
        }
        ++inMedium;
        const double d = v->distance;
        EXPECT_NEAR(v->position.z, 1.0 - d, 1e-12);
        EXPECT_NEAR(v->throughput[3], aperture.throughput[3] * branch.weight[3],
                    1e-4 * v->throughput[3]);
        EXPECT_NEAR(v->pdfArea.value, std::exp(-d) / (d * d) * branch.pdfForward,
                    1e-5 * v->pdfArea.value);
        ASSERT_NE(v->context, nullptr);
    }
    EXPECT_NEAR(double(inMedium) / n, 1.0 - std::exp(-1.0), 0.025);
}

// A surface the ray skips (one hidden from the camera, one of a dielectric of lower precedence
// than the medium the path is in) is no boundary of the medium: the free flight goes on past it,
// and where the camera's flights end, with the weights they carry, is what it is without the
// surface. With sigma_s = sigma_t, a point scattering at distances a..b carries sigma_t e^-sigma_t
// x over that stretch, e^-sigma_t a - e^-sigma_t b, and the floor its transmittance. (A flight
// drawn anew from the camera behind the skipped surface crossed the stretch before it twice:
// those points came 1 + e^-sigma_t bright, the points beyond and the floor e^-sigma_t dark.)
TEST_F(VertexCreationTest, FreeFlightGoesOnPastASkippedSurface)
{
    // Sheets at z = 1 under a camera at z = 2 looking down on the floor.
    Instance *hidden = world.addDiffuse(1.0f, 0.9f, Matrix4d::translation(-2, 0, 1));
    hidden->renderFlags &= ~RenderFlag::VisibleToCamera;
    Instance *subordinate = world.addDiffuse(1.0f, 0.9f, Matrix4d::translation(2, 0, 1));
    world.materials.back()->priority = 5;
    ASSERT_NO_FATAL_FAILURE(world.build());
    // The medium the camera is in, of precedence over the second sheet.
    MaterialLambert inside;
    SpecF grey, chromatic;
    for (uint32_t i = 0; i < tracedWavelengthCount; ++i) {
        grey[i] = 1.0f;
        chromatic[i] = 0.6f + 0.1f * float(i);
    }
    struct Case {
        const char *name;
        double x;
        const SpecF *sigma;
        uint8_t mediumKind;
    };
    const Case cases[] = {
        {"nothing on the way, grey", 0.0, &grey, 0},
        {"hidden sheet, grey", -2.0, &grey, 0},
        {"sheet of lower precedence, grey", 2.0, &grey, 0},
        {"nothing on the way, chromatic", 0.0, &chromatic, 2},
        {"hidden sheet, chromatic", -2.0, &chromatic, 2},
        {"sheet of lower precedence, chromatic", 2.0, &chromatic, 2},
    };
    // Outcomes: scattering above the sheet, below it, reaching the floor.
    constexpr int outcomes = 3;
    const uint32_t lanes[] = {0, 7};
    const int n = 200000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const AimedCamera eye({c.x, 0, 2}, {0, 0, -1}, 1.0);
        double sum[2][outcomes] = {}, squares[2][outcomes] = {};
        int misplaced = 0;
        for (int k = 0; k < n; ++k) {
            NodeBranch branch;
            ImportanceNode &aperture = startCamera(eye, branch);
            branch.material = &inside;
            branch.sigmaT = branch.sigmaS = c.sigma;
            branch.mediumKind = c.mediumKind;
            const ImportanceNode *v = traceImportance(world.tracing, camera, aperture, rm, branch);
            if (!v)
                continue;
            // Only what lies past the sheet of lower precedence lists it, as the next real vertex.
            const bool lists = v->deferredNext && v->deferredNext->instance == subordinate;
            if (lists != (c.x > 1.0 && v->position.z < 1.0))
                ++misplaced;
            int outcome = 2;
            if (v->isMedium()) {
                outcome = v->position.z > 1.0 ? 0 : 1;
            } else if (v->instanceIndex != floor->index) {
                ADD_FAILURE() << "a vertex on instance " << v->instanceIndex;
                return;
            }
            for (int j = 0; j < 2; ++j) {
                const uint32_t i = lanes[j];
                const double base = double(aperture.throughput[i]) * branch.weight[i];
                const double value =
                    v->throughput[i] / base * (outcome == 2 ? 1.0 : double((*c.sigma)[i]));
                sum[j][outcome] += value;
                squares[j][outcome] += value * value;
            }
        }
        EXPECT_EQ(misplaced, 0);
        for (int j = 0; j < 2; ++j) {
            const double s = (*c.sigma)[lanes[j]];
            const double expected[outcomes] = {1.0 - std::exp(-s), std::exp(-s) - std::exp(-2 * s),
                                               std::exp(-2 * s)};
            for (int o = 0; o < outcomes; ++o) {
                SCOPED_TRACE(testing::Message() << "lane " << lanes[j] << ", outcome " << o);
                const double mean = sum[j][o] / n;
                const double error = std::sqrt((squares[j][o] / n - mean * mean) / (n - 1));
                // Enough flights that a bias of 5 % stands eight standard errors out.
                EXPECT_LT(8.0 * error, 0.05 * expected[o]);
                EXPECT_NEAR(mean, expected[o], 4.0 * error);
            }
        }
    }
}

// Past a surface crossed without scattering (an index-matched boundary) the segment goes on
// from the last real vertex: a scattering point or a surface beyond it is one step from that
// vertex, its geometry is the whole segment's, its density keeps the free flights passed
// before, and the medium acts over the stretch behind the surface alone. (A scattering point
// there used to count one more step, take 1 / (last stretch)^2 and drop the earlier flights;
// a surface's medium acted over the whole segment.)
TEST_F(VertexCreationTest, SegmentPastASurfaceCrossedWithoutScattering)
{
    // The camera at z = 2 looking down; a surface passed at z = 1.5, below it a medium of
    // extinction 1 that only scatters, down to the floor.
    const AimedCamera eye({0, 0, 2}, {0, 0, -1}, 1.0);
    SpecF sigma;
    for (uint32_t i = 0; i < tracedWavelengthCount; ++i)
        sigma[i] = 1.0f;
    const double passedBefore = 0.5;
    int points = 0, floors = 0;
    for (int k = 0; k < 400; ++k) {
        NodeBranch branch;
        ImportanceNode &aperture = startCamera(eye, branch);
        ImportanceNode &boundary = camera.take(&aperture, 2, &branch);
        boundary.kind = VertexKind::Surface;
        boundary.position = {0, 0, 1.5};
        boundary.geometricNormal = boundary.facingNormal = {0, 0, 1};
        boundary.throughput = aperture.throughput;
        boundary.passed = passedBefore;
        NodeBranch pass = boundary.incoming;
        pass.parent = &boundary;
        pass.chainOrigin = &boundary.incoming;
        pass.smoothness = PassThrough;
        pass.sigmaT = pass.sigmaS = &sigma;
        pass.weight = unitSpectrum();
        pass.flags |= BranchFlag::InMedium;
        ImportanceNode *v = traceImportance(world.tracing, camera, boundary, rm, pass);
        ASSERT_NE(v, nullptr);
        SCOPED_TRACE(v->isMedium() ? "scattering point" : "floor");
        EXPECT_EQ(v->depth, boundary.depth);
        const double stretch = 1.5 - v->position.z;
        EXPECT_NEAR(v->stretch, stretch, 1e-4);
        EXPECT_NEAR(v->distance, 2.0 - v->position.z, 1e-6);
        EXPECT_NEAR(v->inverseDistanceSquared, 1.0 / (v->distance * v->distance), 1e-9);
        // Grey extinction: the flight's probability (density) and transmittance cancel.
        EXPECT_NEAR(v->throughput[2], aperture.throughput[2], 1e-3 * v->throughput[2]);
        // The floor faces the ray; a scattering point's density is 1 times its transmittance.
        const double flights = passedBefore * std::exp(-stretch);
        EXPECT_NEAR(v->pdfArea.value,
                    aperture.pdfArea.value * branch.pdfForward * flights *
                        v->inverseDistanceSquared,
                    1e-3 * v->pdfArea.value);
        (v->isMedium() ? points : floors) += 1;
    }
    EXPECT_GT(points, 50);
    EXPECT_GT(floors, 50);
}

// A pass-through is no event: a surface reached through one (an index-matched interface, a cut
// out part of a surface) is reached by the event before it, which says whether the camera came
// smoothly, and so whether the caustic photons are gathered there. Read off the pass-through,
// every surface seen through an index-matched fog ball after a rough bounce came smoothly,
// gathered the photons that light tracing also joined to the camera, and the image was 2 %
// bright.
TEST_F(VertexCreationTest, SurfaceReachedThroughAPassThroughTakesTheEventBeforeIt)
{
    struct Case {
        const char *name;
        float smoothness;
        bool reflection;
        bool fromMedium;
        uint16_t flags;
    };
    const Case cases[] = {
        {"after a rough reflection", 0.0f, true, false, 0},
        {"after a glossy reflection", 0.6f, true, false, 0},
        {"after a mirror", 1.0f, true, false, VertexFlag::SmoothReflection},
        {"after a smooth refraction", 1.0f, false, false, VertexFlag::SmoothRefraction},
        {"after a forward scattering in a medium", 0.95f, false, true, 0},
    };
    const uint16_t smooth = VertexFlag::SmoothReflection | VertexFlag::SmoothRefraction;
    // The camera at z = 2 looking down; the event at z = 1.8, a surface passed at z = 1.5,
    // below it the floor.
    const AimedCamera eye({0, 0, 2}, {0, 0, -1}, 1.0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        NodeBranch branch;
        ImportanceNode &aperture = startCamera(eye, branch);
        ImportanceNode &event = camera.take(&aperture, 2, &branch);
        event.kind = c.fromMedium ? VertexKind::Medium : VertexKind::Surface;
        event.position = {0, 0, 1.8};
        event.geometricNormal = event.facingNormal = {0, 0, 1};
        event.throughput = aperture.throughput;
        event.passed = 1.0;
        NodeBranch leaving = event.incoming;
        leaving.parent = &event;
        leaving.chainOrigin = nullptr;
        leaving.smoothness = c.smoothness;
        leaving.flags = uint16_t((leaving.flags & ~BranchFlag::Reflection) |
                                 (c.reflection ? BranchFlag::Reflection : 0));
        ImportanceNode &boundary = camera.take(&event, 3, &leaving);
        boundary.kind = VertexKind::Surface;
        boundary.position = {0, 0, 1.5};
        boundary.geometricNormal = boundary.facingNormal = {0, 0, 1};
        boundary.throughput = aperture.throughput;
        boundary.passed = 1.0;
        NodeBranch pass = boundary.incoming;
        pass.parent = &boundary;
        pass.chainOrigin = &boundary.incoming;
        pass.smoothness = PassThrough;
        // Passed on through, as an index-matched interface passes it.
        pass.flags = uint16_t(pass.flags & ~BranchFlag::Reflection);
        ImportanceNode *v = traceImportance(world.tracing, camera, boundary, rm, pass);
        ASSERT_NE(v, nullptr);
        ASSERT_FALSE(v->isMedium());
        EXPECT_EQ(v->instanceIndex, floor->index);
        EXPECT_EQ(v->depth, boundary.depth);
        EXPECT_EQ(v->flags & smooth, c.flags);
    }
}

// The factor is the connections' (diva::shadingNormalFactor), unclamped, so that
// continuations all but perpendicular to the shading normal keep their light. (Clamped as a
// whole, it darkened them: light tracing read the wall beside a normal-mapped conductor of
// roughness 75 0.13 % darker, the floor 0.4 %.)
TEST_F(VertexCreationTest, LightSideWeightsCarryTheShadingNormalFactor)
{
    const EmitterSample es = world.lightSample({0.5, 0.0, 3.0});
    RadianceNode &start = light.take(nullptr, 1);
    NodeBranch branch;
    MaterialSample emitted;
    double3 point;
    ASSERT_TRUE(start.generateOnEmitter(branch, point, emitted, es, {0.5, 0.5}, 1.0));
    RadianceNode *v = traceRadiance(world.tracing, light, start, rm, branch, &point);
    ASSERT_NE(v, nullptr);
    // Bend the shading normal away from the geometric one.
    v->context->frame = TangentFrame::fromNormal(normalizeFloat({0.6f, 0.0f, 0.8f}));
    const double3 in = v->incoming.direction;
    const double3 ns = toDouble(v->context->frame.normal);
    const double3 ng = toDouble(v->geometricNormal);
    bool beyond = false;
    // A grid of pairs, and grazing directions about the shading normal whose factor is
    // beyond the arrival ratio's bound.
    for (int k = 0; k < 72; ++k) {
        MaterialSamples ms;
        ms.pair = k < 64 ? double2{(k % 8 + 0.5) / 8.0, (k / 8 + 0.5) / 8.0}
                         : double2{0.999999, (k - 64 + 0.5) / 8.0};
        ms.random = &rm;
        ms.radiancePath = true;
        v->sample(ms);
        for (uint32_t j = 0; j < ms.count; ++j) {
            const MaterialSample &s = ms.samples[j];
            if (s.pdf < 1e-6)
                continue;
            const double c = dot(s.direction, toDouble(v->facingNormal));
            ASSERT_GE(c, 1e-6);
            const double arrival = std::fabs(dot(in, ns)) / std::fabs(dot(in, ng));
            const double factor = arrival * c / std::fabs(dot(s.direction, ns));
            beyond = beyond || factor > 64.0;
            EXPECT_NEAR(s.weight[2], 0.5 * factor, 1e-4 * factor);
        }
    }
    EXPECT_TRUE(beyond);
}

TEST_F(VertexCreationTest, LowerPrecedenceDielectricIsDeferredToTheNextRealVertex)
{
    // Inside a medium of priority 0, a sheet of priority 5 is no interface: the ray crosses it
    // and the floor's vertex lists it.
    Instance *sheet = world.addDiffuse(2.0f, 0.9f, Matrix4d::translation(0, 0, 1));
    world.materials.back()->priority = 5;
    ASSERT_NO_FATAL_FAILURE(world.build());
    MaterialLambert inside;
    const AimedCamera eye({0, 0, 2}, {0, 0.1, -1}, 1.0);
    NodeBranch branch;
    ImportanceNode &aperture = startCamera(eye, branch);
    branch.material = &inside;
    ImportanceNode *v = traceImportance(world.tracing, camera, aperture, rm, branch);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->instanceIndex, floor->index);
    ASSERT_NE(v->deferredNext, nullptr);
    EXPECT_EQ(v->deferredNext->kind, VertexKind::Subordinate);
    EXPECT_EQ(v->deferredNext->instance, sheet);
    EXPECT_EQ(v->deferredNext->deferredNext, nullptr);
    // The sheet was entered: it is on the stack, and only the floor is the aperture's child.
    ASSERT_EQ(camera.stack().count, 1u);
    EXPECT_EQ(camera.stack()[0].instance, sheet);
    EXPECT_EQ(aperture.childCount, 1u);
    EXPECT_EQ(camera.takeDeferred(), nullptr);
}

// Hits that change no nesting skip the nested-dielectric update; every hit must give the vertex,
// the context and the stack that the whole update gives: plain hits outside and inside a medium,
// on a quad and a sphere that reads its UVs, the surface of the active medium (with and without
// a dielectric left to return into) and a surface of higher precedence that is deferred.
TEST_F(VertexCreationTest, HitsThatChangeNoNestingGiveWhatTheWholeUpdateGives)
{
    Instance *ball = world.addDiffuseSphere(0.3f, 0.5f, Matrix4d::translation(1.5, 0, 0.3));
    Instance *sheet = world.addDiffuse(1.0f, 0.9f, Matrix4d::translation(-2.0, 0, 1));
    world.materials.back()->priority = 5;
    ASSERT_NO_FATAL_FAILURE(world.build());
    const_cast<Material &>(*ball->material).readsUvs = true;
    MaterialLambert inside;
    struct Case {
        const char *name;
        AimedCamera eye;
        // The material of the medium the camera is in; null outside every dielectric.
        const Material *medium;
        // The instance whose inside is the active medium; -1 none.
        int32_t current;
        // A dielectric the path is inside besides the active medium.
        bool entered;
    };
    const Case cases[] = {
        {"floor from outside", AimedCamera({0, 0, 2}, {0.3, 0.2, -1}, 1.0), nullptr, -1, false},
        {"floor inside a medium", AimedCamera({0, 0, 2}, {0.3, 0.2, -1}, 1.0), &inside, -1, false},
        {"sphere reading UVs", AimedCamera({1.4, 0.1, 2}, {0.05, -0.05, -1}, 1.0), nullptr, -1,
         false},
        {"leaving the floor's inside", AimedCamera({0, 0, 2}, {0.3, 0.2, -1}, 1.0), &inside,
         int32_t(floor->index), false},
        {"leaving into an entered one", AimedCamera({0, 0, 2}, {0.3, 0.2, -1}, 1.0), &inside,
         int32_t(floor->index), true},
        {"deferred sheet of precedence", AimedCamera({-2.0, 0, 2}, {0, 0.1, -1}, 1.0), &inside, -1,
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> seen[2];
        for (const bool plain : {true, false}) {
            camera.plainHits = plain;
            NodeBranch branch;
            ImportanceNode &aperture = startCamera(c.eye, branch);
            if (c.medium)
                branch.material = c.medium;
            camera.stack().currentMedium = c.current;
            if (c.entered) {
                NestedDeferred *entry = camera.stack().add();
                ASSERT_NE(entry, nullptr);
                *entry = {sheet, sheet->material, sheet->index, nullptr, false};
            }
            const ImportanceNode *v = traceImportance(world.tracing, camera, aperture, rm, branch);
            ASSERT_NE(v, nullptr);
            ASSERT_NE(v->context, nullptr);
            const auto append = [&](const auto &value) { appendBytes(seen[plain], value); };
            append(v->kind);
            append(v->flags);
            append(v->instanceIndex);
            append(v->material);
            append(v->position);
            append(v->geometricNormal);
            append(v->facingNormal);
            append(v->distance);
            append(v->inverseDistanceSquared);
            append(v->throughput);
            append(v->pdfArea.value);
            append(v->nestedIndex);
            append(v->reentered);
            append(v->deferredNext);
            if (v->material->readsUvs)
                append(v->uvs.values);
            append(v->context->frame);
            append(v->context->outgoingLocal);
            append(v->context->iorIncident);
            append(v->context->iorOther);
            append(camera.stack().count);
            append(camera.stack().currentMedium);
            for (uint32_t i = 0; i < camera.stack().count; ++i) {
                append(camera.stack()[i].instance);
                append(camera.stack()[i].material);
            }
        }
        EXPECT_EQ(seen[true], seen[false]);
    }
    camera.plainHits = true;
}

TEST_F(VertexCreationTest, EscapingRayMeetsASunDiskUnlessItPointsBelowAHorizonDisk)
{
    // A sun disk of radius 2 in the plane z = 10 facing down, seen only by rays that leave
    // the scene; its shape, a quad of side 2 R, maps the disk coordinates back onto the hit.
    Instance *disk =
        world.addDiffuse(4.0f, 0.5f, frameMatrix({1, 0, 0}, {0, -1, 0}, {0, 0, -1}, {-3, 0, 10}));
    disk->intersector->notInPartition = true;
    ASSERT_NO_FATAL_FAILURE(world.build());
    SunDiskEntry entries[2];
    entries[0].instance = disk;
    entries[0].radius = 2.0f;
    world.tracing.sunDisks[0] = entries;
    world.tracing.sunDiskCounts[0] = 1;

    const AimedCamera up({-3, 0.5, 1}, {0, 0, 1}, 1.0);
    NodeBranch branch;
    ImportanceNode &aperture = startCamera(up, branch);
    ImportanceNode *v = traceImportance(world.tracing, camera, aperture, rm, branch);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->flags, VertexFlag::SunDisk);
    EXPECT_EQ(v->kind, VertexKind::Emitter);
    EXPECT_EQ(v->instanceIndex, disk->index);
    EXPECT_NEAR(v->distance, 9.0, 1e-9);
    EXPECT_NEAR(v->surfaceUv.x, 0.5f, 1e-6f);
    EXPECT_NEAR(v->surfaceUv.y, 0.5f + 0.5f * 0.25f, 1e-6f);
    EXPECT_NEAR(v->position.y, 0.5, 1e-6);
    EXPECT_NEAR(v->facingNormal.z, -1.0f, 1e-6f);

    // A horizon disk first in the list stops the search for a ray pointing down.
    entries[1] = entries[0];
    entries[0].horizon = true;
    world.tracing.sunDiskCounts[0] = 2;
    const AimedCamera down({-8, 0, 1}, {-1, 0, -0.01}, 1.0);
    ImportanceNode &start = startCamera(down, branch);
    v = traceImportance(world.tracing, camera, start, rm, branch);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->flags, VertexFlag::NoEnvironment);

    // The same disk in the reflections' fixed slot is named as the lit slot's, the light that
    // light samples and light paths take, so that the hit's weights find that light. (Named by
    // its own slot, the sun in a glossy reflection counted in full beside the light samples.)
    Instance *lit = world.scene.setFixedInstance(5, vantu_sdk::Node(), *disk->intersector,
                                                 disk->transform, *disk->material, FaceMaterials());
    Instance *reflected = world.scene.setFixedInstance(
        7, vantu_sdk::Node(), *disk->intersector, disk->transform, *disk->material, FaceMaterials());
    ASSERT_TRUE(lit && reflected);
    entries[0] = SunDiskEntry{reflected, 2.0f, false};
    world.tracing.sunDiskCounts[0] = 1;
    ImportanceNode &again = startCamera(up, branch);
    v = traceImportance(world.tracing, camera, again, rm, branch);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->flags, VertexFlag::SunDisk);
    EXPECT_EQ(v->instanceIndex, 5u);
    EXPECT_EQ(v->instance, lit);
}

// A material with one sample of a given world direction and smoothness, unit weights.
class OneSampleMaterial : public Material {
public:
    OneSampleMaterial() : Material(vantu_sdk::Node()) { contextSize = sizeof(MaterialContext); }
    void onPrepare() override {}
    void onUpdateWavelengths(const ColorConversion &) override {}
    void onSample(MaterialSamples &samples, const MaterialContext &context) const override
    {
        MaterialSample *sample = samples.add();
        *sample = MaterialSample();
        const TangentFrame &f = context.frame;
        sample->direction = {dot(world, toDouble(f.tangent)), dot(world, toDouble(f.bitangent)),
                             dot(world, toDouble(f.normal))};
        sample->pdf = 0.5;
        sample->pdfReverse = 0.25;
        sample->weight = unitSpectrum();
        sample->weightReverse = unitSpectrum();
        sample->transmittedIor = transmitted;
        sample->smoothness = smoothness;
        sample->marked = 0;
        sample->context = &context;
    }
    void onEvaluate(MaterialEvaluate &, const double3 &, const double3 &,
                    const MaterialContext &) const override
    {
    }

    double3 world;
    float smoothness = 0.0f;
    // The index of the side the sample enters, or null for a reflection.
    const SpecF *transmitted = nullptr;
};

// Always the same number.
class FixedRandom : public RandomManager {
public:
    explicit FixedRandom(double value_) : value(value_) {}
    uint32_t uniformUint() override { return 0; }
    uint32_t uniformUint(uint32_t) override { return 0; }
    double uniformDouble() override { return value; }
    double2 uniformDouble2() override { return {value, value}; }
    double uniformRandomDouble() override { return value; }
    double2 uniformRandomDouble2() override { return {value, value}; }
    float uniformFloat() override { return float(value); }
    float2 uniformFloat2() override { return {float(value), float(value)}; }
    double value;
};

// A refraction leaves below the shading normal; where that normal leans, it can leave above the
// surface, on the wrong side, and mirrored about the surface it stays below the shading normal:
// the camera side drops it and mirrors no refraction. So a hit through a mirrored sample is
// always a reflection's, which light samples evaluate (appendMirroredLobes) and are weighed
// against.
TEST(ContinuationTest, SamplesBelowTheSurfaceAreMirroredOnlyWhenSmoothAndOnTheCameraSide)
{
    // A floor vertex whose shading normal leans towards +x.
    OneSampleMaterial material;
    MaterialContext context;
    context.frame = TangentFrame::fromNormal(normalizeFloat({0.3f, 0.0f, 1.0f}));
    ImportanceNode camera;
    RadianceNode light;
    for (NodeTree *v : {static_cast<NodeTree *>(&camera), static_cast<NodeTree *>(&light)}) {
        v->material = &material;
        v->context = &context;
        v->facingNormal = v->geometricNormal = {0, 0, 1};
        v->incoming.direction = normalize({-1, 0, -1});
    }
    struct Case {
        const char *name;
        double3 world;
        float smoothness;
        bool lightSide;
        bool kept;
        double3 direction;
        float scale;
        bool marked;
        bool refraction = false;
    };
    const double3 below = normalize({0.95, 0, -0.1});
    const double3 mirrored = normalize({0.95, 0, 0.1});
    // Above the surface, below the shading normal; and through the surface.
    const double3 bentAbove = normalize({-0.95, 0, 0.1});
    const double3 through = normalize({-0.3, 0, -1});
    const Case cases[] = {
        {"above stands", mirrored, 0.2f, false, true, mirrored, 1.0f, false},
        {"smooth below is mirrored", below, 1.0f, false, true, mirrored, 1.0f, true},
        {"glossy below is mirrored and dimmed", below, 0.7f, false, true, mirrored, 0.5f, true},
        {"rough below is dropped", below, 0.5f, false, false, {}, 0.0f, false},
        {"light side never mirrors", below, 1.0f, true, false, {}, 0.0f, false},
        {"refraction through the surface stands", through, 1.0f, false, true, through, 1.0f,
         false, true},
        {"smooth refraction above the surface is dropped", bentAbove, 1.0f, false, false, {},
         0.0f, false, true},
        {"glossy refraction above the surface is dropped", bentAbove, 0.7f, false, false, {},
         0.0f, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        material.world = c.world;
        material.smoothness = c.smoothness;
        material.transmitted = c.refraction ? &unitSpectrum() : nullptr;
        MaterialSamples ms;
        ms.radiancePath = c.lightSide;
        if (c.lightSide)
            light.sample(ms);
        else
            camera.sample(ms);
        ASSERT_EQ(ms.count, 1u);
        const MaterialSample &s = ms.samples[0];
        if (!c.kept) {
            EXPECT_EQ(s.pdf, 0.0);
            continue;
        }
        EXPECT_EQ(s.pdf, 0.5);
        EXPECT_NEAR(s.direction.x, c.direction.x, 1e-6);
        EXPECT_NEAR(s.direction.z, c.direction.z, 1e-6);
        EXPECT_NEAR(s.weight[0], c.scale, 1e-5f);
        EXPECT_NEAR(s.weightReverse[7], c.scale, 1e-5f);
        EXPECT_EQ(s.marked != 0, c.marked);
    }
}

// OneSampleMaterial that evaluates its one direction as it samples it, on the side of the side
// normal it is given that the shading normal's hemisphere puts it on.
class OneLobeMaterial : public OneSampleMaterial {
public:
    void onEvaluate(MaterialEvaluate &evaluation, const double3 &direction, const double3 &side,
                    const MaterialContext &context) const override
    {
        asked = direction;
        const double t = dot(direction, toDouble(context.frame.normal));
        if (length(sub(direction, world)) > 1e-9 || !(t >= 1e-6) || dot(direction, side) < 0.0)
            return;
        evaluation.addContribution(context, 0.5, 0.25, unitSpectrum(), unitSpectrum(),
                                   smoothness);
    }

    mutable double3 asked;
};

// A light sample towards a direction that the camera side reaches by mirroring a glossy sample
// that fell below the surface carries that sample's light: the material is evaluated for the
// direction the sample had, with its density and its weight as the mirror scales it. Rough
// samples below the surface, which the camera side drops, and directions it never mirrors
// into add nothing.
TEST(ContinuationTest, LightSamplesTakeTheLobesTheCameraSideMirrors)
{
    OneLobeMaterial material;
    material.highestSmoothness = 1.0f;
    MaterialContext context;
    context.frame = TangentFrame::fromNormal(normalizeFloat({0.3f, 0.0f, 1.0f}));
    ImportanceNode camera;
    camera.material = &material;
    camera.context = &context;
    camera.facingNormal = camera.geometricNormal = {0, 0, 1};
    camera.incoming.direction = normalize({-1, 0, -1});
    const double3 below = normalize({0.95, 0, -0.1});
    const double3 mirrored = normalize({0.95, 0, 0.1});
    struct Case {
        const char *name;
        float smoothness;
        double3 light;
        bool taken;
        float scale;
    };
    const Case cases[] = {
        {"smooth", 1.0f, mirrored, true, 1.0f},
        {"glossy, dimmed", 0.7f, mirrored, true, 0.5f},
        {"rough", 0.5f, mirrored, false, 0.0f},
        {"towards a direction below the surface", 0.7f, below, false, 0.0f},
        {"towards a direction below the shading normal", 0.7f, normalize({-0.95, 0, 0.1}), false,
         0.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        material.world = below;
        material.smoothness = c.smoothness;
        MaterialSamples ms;
        ms.radiancePath = false;
        camera.sample(ms);
        ASSERT_EQ(ms.count, 1u);
        const MaterialSample &s = ms.samples[0];
        MaterialEvaluate lobes;
        lobes.count = 0;
        const uint32_t first = appendMirroredLobes(lobes, camera, c.light);
        EXPECT_EQ(first, 0u);
        double pdf = 0.0;
        for (uint32_t k = first; k < lobes.count; ++k)
            if (lobes.contributions[k].pdf >= 1e-6)
                pdf += lobes.contributions[k].pdf;
        if (!c.taken) {
            EXPECT_EQ(pdf, 0.0);
            continue;
        }
        // The sampler's mirrored sample, and the lobe that a light sample in its direction takes.
        ASSERT_EQ(s.pdf, 0.5);
        EXPECT_NEAR(length(sub(s.direction, c.light)), 0.0, 1e-6);
        EXPECT_NEAR(length(sub(material.asked, below)), 0.0, 1e-9);
        ASSERT_EQ(lobes.count, 1u);
        const BsdfContribution &lobe = lobes.contributions[0];
        EXPECT_EQ(lobe.pdf, s.pdf);
        EXPECT_NEAR(lobe.weight[0], s.weight[0], 1e-6f);
        EXPECT_NEAR(lobe.weight[0], c.scale, 1e-5f);
        EXPECT_NEAR(lobe.weightReverse[7], s.weightReverse[7], 1e-6f);
    }
}

TEST(ContinuationTest, PartlyOpaqueSurfaceLetsThePathPassThrough)
{
    OneSampleMaterial material;
    material.world = normalize({0.2, 0.1, 1.0});
    MaterialContext context;
    context.frame = TangentFrame::fromNormal({0, 0, 1});
    context.opacity = 0.75f;
    SpecF ior = unitSpectrum();
    context.iorIncident = &ior;
    ImportanceNode v;
    v.material = &material;
    v.context = &context;
    v.facingNormal = v.geometricNormal = {0, 0, 1};
    v.incoming.direction = normalize({0, 1, -1});
    struct Case {
        double u;
        bool passes;
    };
    for (const Case c : {Case{0.8, true}, Case{0.7, false}}) {
        SCOPED_TRACE(c.u);
        FixedRandom random(c.u);
        MaterialSamples ms;
        ms.random = &random;
        v.sample(ms);
        ASSERT_EQ(ms.count, 1u);
        const MaterialSample &s = ms.samples[0];
        if (c.passes) {
            EXPECT_EQ(s.smoothness, PassThrough);
            EXPECT_NEAR(s.pdf, 0.25, 1e-7);
            EXPECT_EQ(s.direction.y, v.incoming.direction.y);
            EXPECT_EQ(s.transmittedIor, &ior);
        } else {
            // The material's own sample, its densities times the opacity.
            EXPECT_NEAR(s.pdf, 0.5 * 0.75, 1e-7);
            EXPECT_NEAR(s.pdfReverse, 0.25 * 0.75, 1e-7);
            EXPECT_NEAR(s.direction.x, material.world.x, 1e-6);
        }
    }
}

} // namespace
} // namespace qx::vantu
