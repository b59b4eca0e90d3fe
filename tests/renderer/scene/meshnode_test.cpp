#include "renderer/scene/meshnode.h"

#include "renderer/scene/bevelbox.h"
#include "renderer/scene/cylindersurface.h"
#include "renderer/scene/disksurface.h"
#include "renderer/scene/embreeuser.h"
#include "renderer/scene/geometry.h"
#include "renderer/scene/meshpreprocess.h"
#include "renderer/scene/quadsurface.h"
#include "renderer/scene/spheresurface.h"
#include "renderer/scene/tangentframe.h"
#include "embreetrace.h"
#include "meshscene.h"
#include "sampling.h"
#include "uvsphere.h"

#include <embree3/rtcore.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace qx;
using namespace qx::vantu;
using namespace qx::vantu::test;

namespace {

class MeshNodeTest : public ::testing::Test {
protected:
    // A mesh node "m" with the points, triangles and UVs given.
    vantu_sdk::Node mesh(const std::vector<float> &points, const std::vector<uint32_t> &triangles,
                         const std::vector<float> &uvs = {})
    {
        vantu_sdk::Node node = m_scene.create("mesh", ("m" + std::to_string(m_count++)).c_str());
        MeshScene::setBuffer(node, "steps[0].points", DataType::Pos3f, points);
        if (!triangles.empty())
            MeshScene::setBuffer(node, "triangles", DataType::Vec3u, triangles);
        if (!uvs.empty())
            MeshScene::setBuffer(node, "steps[0].uvs", DataType::Vec2f, uvs);
        return node;
    }

    MeshScene m_scene;
    int m_count = 0;
};

// Two triangles of the square [0, 2] x [0, 1] in z = 0, facing +z, and a tall thin one.
const std::vector<float> s_points = {0, 0, 0, 2, 0, 0, 2, 1, 0, 0, 1, 0, 5, 0, 0, 5, 0, 4};
const std::vector<uint32_t> s_triangles = {0, 1, 2, 0, 2, 3, 4, 1, 5};

TEST_F(MeshNodeTest, RayTable)
{
    MeshNode shape;
    shape.createOrUpdate(mesh(s_points, s_triangles));
    ASSERT_TRUE(shape.valid);
    EXPECT_EQ(shape.onGetNumElements(), 3u);
    struct Case {
        const char *name;
        double3 origin, direction;
        unsigned element;
        bool hit;
        double t;
        float u, v;
    };
    const Case cases[] = {
        {"inside the first", {1.5, 0.25, 3}, {0, 0, -1}, 0, true, 3.0, 0.5f, 0.25f},
        {"from below", {1.5, 0.25, -1}, {0, 0, 2}, 0, true, 0.5, 0.5f, 0.25f},
        {"outside the first", {0.5, 0.75, 3}, {0, 0, -1}, 0, false, 0, 0, 0},
        {"inside the second", {0.5, 0.75, 3}, {0, 0, -1}, 1, true, 3.0, 0.25f, 0.5f},
        {"parallel", {1, 0.5, 0}, {1, 0, 0}, 0, false, 0, 0, 0},
        {"behind", {1.5, 0.25, 3}, {0, 0, 1}, 0, false, 0, 0, 0},
        {"edge u + v = 1 is left to the pair", {2, 0.5, 3}, {0, 0, -1}, 0, false, 0, 0, 0},
        {"vertical triangle", {4.5, 1, 1}, {0, -1, 0}, 2, true, 1.0, 1.0f / 6.0f, 0.25f},
        {"element out of range", {1.5, 0.25, 3}, {0, 0, -1}, 7, false, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Impact impact;
        const bool hit =
            shape.onIntersect(impact, Ray::make(c.origin, c.direction), 1e-9, c.element);
        ASSERT_EQ(hit, c.hit);
        if (!hit)
            continue;
        EXPECT_NEAR(impact.t, c.t, 1e-12);
        EXPECT_FLOAT_EQ(impact.uv.x, c.u);
        EXPECT_FLOAT_EQ(impact.uv.y, c.v);
        EXPECT_EQ(impact.element, c.element);
    }
    // That edge is hit when the triangle is tested as one of a pair.
    const unsigned pair[2] = {0, 1};
    Impact edge;
    ASSERT_TRUE(shape.onIntersect(edge, Ray::make({2, 0.5, 3}, {0, 0, -1}), 1e-9, pair, 2));
    EXPECT_DOUBLE_EQ(edge.t, 3.0);
    // The nearer of a pair wins, in either order; an odd last element is tested alone.
    const unsigned list[3] = {1, 2, 0};
    Impact nearest;
    ASSERT_TRUE(shape.onIntersect(nearest, Ray::make({4.8, 5, 0.5}, {0, -1, 0}), 1e-9, list, 3));
    EXPECT_EQ(nearest.element, 2u);
    Impact limited;
    limited.t = 2.0;
    EXPECT_FALSE(shape.onIntersect(limited, Ray::make({1.5, 0.25, 3}, {0, 0, -1}), 1e-9, list, 3));
}

TEST_F(MeshNodeTest, EmbreeReportsTrianglesAndBarycentrics)
{
    MeshNode shape;
    shape.createOrUpdate(mesh(s_points, s_triangles));
    RTCDevice device = embreeuser::newDevice();
    shape.onSetupEmbree(device);
    ASSERT_NE(shape.embreeScene, nullptr);
    const RTCRayHit rayHit = traceOne(shape.embreeScene, 0.5f, 0.75f, 3, 0, 0, -1);
    EXPECT_EQ(rayHit.hit.primID, 1u);
    EXPECT_FLOAT_EQ(rayHit.hit.u, 0.25f);
    EXPECT_FLOAT_EQ(rayHit.hit.v, 0.5f);
    EXPECT_FLOAT_EQ(rayHit.ray.tfar, 3.0f);
    shape.node = vantu_sdk::Node();
    shape.onSetupEmbree(device); // a second set-up replaces the first
    EXPECT_NE(shape.embreeScene, nullptr);
    rtcReleaseDevice(device);
}

TEST_F(MeshNodeTest, SamplesAreUniformPerTriangleAndAgreeWithThePdf)
{
    MeshNode shape;
    shape.createOrUpdate(mesh(s_points, s_triangles));
    const auto owned = placed(shape, Matrix4d::translation(0, 0, 1) * Matrix4d::scale(2, 2, 2));
    const Instance &instance = *owned;
    ASSERT_EQ(instance.elementAreas.count, 3u);
    EXPECT_FLOAT_EQ(instance.elementAreas[0], 4.0f);
    EXPECT_FLOAT_EQ(instance.elementAreas[2], 4.0f * 0.5f * 3 * 4);
    EXPECT_FLOAT_EQ(instance.totalArea, 4 + 4 + 24);
    EXPECT_DOUBLE_EQ(shape.onComputeLocalArea(2), 6.0);
    EXPECT_DOUBLE_EQ(shape.onComputePdfAreaSample(0, instance), 1.0 / 12.0);
    EXPECT_EQ(shape.onComputePdfAreaSample(9, instance), 0.0);

    // Each triangle equally likely; inside one, the barycentric halves b1 < b2 and b1 > b2.
    StandardRandomManager pick;
    expectFitsBins(60000, uniformBins(6), [&](double2 u) {
        SurfaceSample s;
        if (!shape.onGenerateAreaSample(s, instance, pick.uniformDouble(), u))
            return -1;
        const double area = instance.elementAreas[s.element];
        if (std::fabs(s.pdf * 3 * area - 1.0) > 1e-9 ||
            std::fabs(s.normal.z - (s.element == 2 ? 0.0f : 1.0f)) > 1e-6f)
            return -1;
        if (s.element < 2 && std::fabs(s.position.z - 1.0) > 1e-12)
            return -1;
        return int(s.element) * 2 + (s.uv.x < s.uv.y ? 0 : 1);
    });
    SurfaceSample one;
    ASSERT_TRUE(shape.onGenerateElementAreaSample(one, instance, 2, {0.3, 0.6}));
    EXPECT_DOUBLE_EQ(one.pdf, 1.0 / 6.0);
    EXPECT_EQ(one.element, 2u);
    EXPECT_FALSE(shape.onGenerateElementAreaSample(one, instance, 3, {0.3, 0.6}));
}

TEST_F(MeshNodeTest, DegenerateAndBrokenTrianglesGiveNoNaN)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A triangle with a repeated point, and one with a point that is not a number.
    MeshNode shape;
    shape.createOrUpdate(mesh({0, 0, 0, 1, 0, 0, 1, 0, 0, nan, 0, 0, 0, 1, 0}, {0, 1, 2, 0, 3, 4}));
    ASSERT_TRUE(shape.valid);
    for (unsigned element : {0u, 1u}) {
        SCOPED_TRACE(element);
        EXPECT_EQ(shape.faceNormals[element].z, 1.0f);
        const auto owned = placed(shape, Matrix4d());
        SurfaceSample sample;
        EXPECT_FALSE(shape.onGenerateElementAreaSample(sample, *owned, element, {0.5, 0.5}));
        EXPECT_EQ(shape.onComputePdfAreaSample(0, *owned), 0.0);
        Impact impact;
        impact.element = element;
        impact.uv = {0.3f, 0.3f};
        float3 shading, geometric;
        shape.onComputeNormals(shading, geometric, Ray::make({}, {0, 0, 1}), impact, Matrix4d());
        EXPECT_EQ(geometric.z, 1.0f);
        EXPECT_EQ(shading.z, 1.0f);
        EXPECT_FALSE(shape.onIntersect(impact, Ray::make({0.2, 0.2, 1}, {0, 0, -1}), 0.0, element));
    }
    // Indices beyond the points make the mesh unusable rather than read past them.
    qx::test::LogCapture log;
    MeshNode broken;
    broken.createOrUpdate(mesh({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 7}));
    EXPECT_FALSE(broken.valid);
    EXPECT_EQ(broken.onGetNumElements(), 0u);
    EXPECT_EQ(log.texts(LogType::Error),
              std::vector<std::string>{"Mesh 'm1' has 3 points but its triangles use 8."});
}

TEST_F(MeshNodeTest, UVsFlipAndFillSixteenChannels)
{
    // Two channels; vertex 0 holds (0.25, 0.75) in channel 0.
    const std::vector<float> uvs = {0.25f, 0.75f, 0.5f, 0.5f, 1, 1, 0.5f, 0.5f, 0, 0, 0.5f, 0.5f};
    struct Case {
        bool flipU, flipV;
        float2 expected;
    };
    const Case cases[] = {{false, false, {0.25f, 0.25f}},
                          {true, false, {0.75f, 0.25f}},
                          {false, true, {0.25f, 0.75f}},
                          {true, true, {0.75f, 0.75f}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.flipU) + std::to_string(c.flipV));
        vantu_sdk::Node node = mesh({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}, uvs);
        MeshScene::at(node, "flipU")->setBool(c.flipU);
        MeshScene::at(node, "flipV")->setBool(c.flipV);
        MeshNode shape;
        shape.createOrUpdate(node);
        ASSERT_EQ(shape.numChannels, 2u);
        float2 out[16];
        for (float2 &value : out)
            value = {9, 9};
        shape.onComputeUVs(out, {}, {0, 0}, 0);
        EXPECT_FLOAT_EQ(out[0].x, c.expected.x);
        EXPECT_FLOAT_EQ(out[0].y, c.expected.y);
        EXPECT_FLOAT_EQ(out[1].x, c.flipU ? 0.5f : 0.5f);
        for (int i = 2; i < 16; ++i)
            EXPECT_EQ(out[i].x + out[i].y, 0.0f) << i;
        // Halfway between vertices 0 and 1 in channel 0.
        shape.onComputeUVs(out, {}, {0.5f, 0}, 0);
        EXPECT_FLOAT_EQ(out[0].x, c.flipU ? 1.0f - 0.625f : 0.625f);
    }
}

TEST_F(MeshNodeTest, TangentsInterpolateAndMultiplySigns)
{
    vantu_sdk::Node node = mesh({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}, {0, 0, 1, 0, 0, 1});
    MeshScene::setBuffer(node, "steps[0].tangents", DataType::Vec4f,
                         std::vector<float>{1, 0, 0, 1, 0, 1, 0, -1, 1, 1, 0, -1});
    MeshNode shape;
    shape.createOrUpdate(node);
    Impact impact;
    impact.element = 0;
    impact.uv = {0.5f, 0.0f};
    const Matrix4d m = Matrix4d::scale(1, 3, 1);
    const float4 t = shape.onComputeTangent(impact, m, 0);
    // (0.5, 0.5, 0) stretched by the transform to (0.5, 1.5, 0), then normalised.
    EXPECT_NEAR(t.x, 0.5 / std::sqrt(2.5), 1e-6);
    EXPECT_NEAR(t.y, 1.5 / std::sqrt(2.5), 1e-6);
    EXPECT_EQ(t.w, 1.0f);
    // A channel beyond those of the mesh, or an element beyond its triangles: the default.
    for (const float4 &other :
         {shape.onComputeTangent(impact, m, 1), shape.onComputeTangent(Impact(), m, 0)}) {
        EXPECT_EQ(other.z, 1.0f);
        EXPECT_EQ(other.w, 1.0f);
    }
}

TEST_F(MeshNodeTest, TangentFramesOnAPreprocessedUvSphere)
{
    const UvSphere sphere(16, 32);
    vantu_sdk::Node node = mesh(sphere.points, sphere.triangles, sphere.uvs);
    MeshScene::setBuffer(node, "steps[0].normals", DataType::Vec3f, sphere.normals);
    ASSERT_TRUE(vantu_sdk::preprocessMesh(node));
    MeshNode shape;
    shape.createOrUpdate(node);
    ASSERT_EQ(shape.numChannels, 1u);
    EXPECT_TRUE(shape.unitNormals);
    const Matrix4d transform = Matrix4d::translation(1, 2, 3) * Matrix4d::scale(2, 2, 2);
    const Matrix4d inverse = invertMatrix(transform);
    StandardRandomManager random;
    int hits = 0;
    for (int i = 0; i < 400; ++i) {
        const double2 u = random.uniformDouble2();
        const double3 d = Geometry::uniformSphereDirection(u);
        const Ray ray = Ray::make({3 * d.x, 3 * d.y, 3 * d.z}, {-d.x, -d.y, -d.z});
        Impact impact;
        bool hit = false;
        for (unsigned e = 0; e < shape.onGetNumElements(); ++e)
            hit = shape.onIntersect(impact, ray, 1e-9, e) || hit;
        if (!hit)
            continue;
        ++hits;
        float3 shading, geometric;
        shape.onComputeNormals(shading, geometric, ray, impact, inverse);
        const float4 tangent = shape.onComputeTangent(impact, transform, 0);
        const TangentFrame frame(shading, tangent);
        auto dot = [](float3 a, float3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; };
        // Both normals come normalised, which lets a hit take them as they are.
        EXPECT_NEAR(dot(shading, shading), 1.0f, 1e-6f);
        EXPECT_NEAR(dot(geometric, geometric), 1.0f, 1e-6f);
        EXPECT_NEAR(dot(frame.tangent, frame.tangent), 1.0f, 1e-5f);
        EXPECT_NEAR(dot(frame.bitangent, frame.bitangent), 1.0f, 1e-5f);
        EXPECT_NEAR(dot(frame.tangent, shading), 0.0f, 1e-5f);
        EXPECT_NEAR(dot(frame.bitangent, shading), 0.0f, 1e-5f);
        EXPECT_NEAR(dot(frame.tangent, frame.bitangent), 0.0f, 1e-5f);
        // The stored UVs run east and north: (tangent, normal x tangent, normal) is
        // right-handed, and the tangent points east away from the poles.
        EXPECT_EQ(tangent.w, 1.0f);
        if (std::fabs(shading.z) < 0.9f) {
            const float l = std::sqrt(shading.x * shading.x + shading.y * shading.y);
            EXPECT_GT(tangent.x * (-shading.y / l) + tangent.y * (shading.x / l), 0.98f);
        }
    }
    EXPECT_GT(hits, 390);
}

TEST_F(MeshNodeTest, ProxyShapesFromTheOrientedBox)
{
    std::vector<float> corners;
    for (int i = 0; i < 8; ++i)
        corners.insert(corners.end(),
                       {i & 1 ? 1.0f : -1.0f, i & 2 ? 2.0f : -2.0f, i & 4 ? 3.0f : -3.0f});
    const std::vector<uint32_t> faces = {0, 1, 2, 4, 5, 6};

    vantu_sdk::Node box = mesh(corners, faces);
    MeshScene::at(box, "renderAs")->setString(String("box"));
    MeshScene::at(box, "radius")->setReal(0.5);
    MeshNode shape;
    shape.createOrUpdate(box);
    ASSERT_TRUE(shape.valid);
    auto *bevel = dynamic_cast<BevelBoxSurface *>(shape.proxy);
    ASSERT_NE(bevel, nullptr);
    // The proxy's normals are its own affair: hits normalise them.
    EXPECT_FALSE(shape.unitNormals);
    EXPECT_NEAR(bevel->size.x, 2.0f, 1e-5f);
    EXPECT_NEAR(bevel->size.y, 4.0f, 1e-5f);
    EXPECT_NEAR(bevel->size.z, 6.0f, 1e-5f);
    // Relative rounding: half the radius' fraction of the smallest size.
    EXPECT_NEAR(bevel->radius, 0.5f, 1e-5f);
    EXPECT_TRUE(shape.noEmitter);
    EXPECT_TRUE(bevel->noEmitter);
    EXPECT_EQ(shape.onGetNumElements(), 1u);
    // Operations go to the proxy.
    Bbox bounds;
    shape.onComputeBoundingBox(bounds);
    EXPECT_NEAR(bounds.max.z, 3.0f, 1e-5f);

    // Same kind, new radius: the same proxy, marked changed.
    bevel->geometryChanged = false;
    MeshScene::at(box, "radius")->setReal(1.0);
    shape.createOrUpdate(box);
    EXPECT_EQ(shape.proxy, bevel);
    EXPECT_TRUE(bevel->geometryChanged);
    EXPECT_NEAR(bevel->radius, 1.0f, 1e-5f);
    // A clean node is left alone apart from its bounds flag.
    box.get()->setDirty(false);
    shape.createOrUpdate(box);
    EXPECT_FALSE(shape.boundsChanged);
    // Back to a mesh: no proxy.
    MeshScene::at(box, "renderAs")->setString(String("mesh"));
    shape.createOrUpdate(box);
    EXPECT_EQ(shape.proxy, nullptr);
    EXPECT_TRUE(shape.unitNormals);
    EXPECT_EQ(shape.onGetNumElements(), 2u);

    struct Case {
        const char *renderAs;
        bool triangles;
        vantu_sdk::Vec3d boxSize;
        bool valid;
    };
    const Case cases[] = {
        {"sphere", true, {}, true},
        {"Sphere", true, {}, true},
        {"cylinder", true, {}, true},
        {"plane", false, {0.5, 0.25, 0}, true},
        {"disk", false, {0.5, 0.25, 0}, true},
        {"mesh", false, {}, false},
        {"", true, {}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.renderAs);
        // Half extents (1, 3, 5) from the points.
        std::vector<float> points;
        for (int i = 0; i < 8; ++i)
            points.insert(points.end(),
                          {i & 1 ? 1.0f : -1.0f, i & 2 ? 3.0f : -3.0f, i & 4 ? 5.0f : -5.0f});
        vantu_sdk::Node node = mesh(points, c.triangles ? faces : std::vector<uint32_t>{});
        MeshScene::at(node, "renderAs")->setString(String(c.renderAs));
        MeshScene::at(node, "boxSize")->setVec3(c.boxSize);
        MeshNode proxied;
        proxied.createOrUpdate(node);
        EXPECT_EQ(proxied.valid, c.valid);
        const std::string kind = c.renderAs;
        if (kind == "sphere") {
            auto *s = dynamic_cast<SphereSurface *>(proxied.proxy);
            ASSERT_NE(s, nullptr);
            EXPECT_NEAR(s->radius, 2.0f, 1e-5f);
        } else if (kind == "cylinder") {
            auto *s = dynamic_cast<CylinderSurface *>(proxied.proxy);
            ASSERT_NE(s, nullptr);
            EXPECT_NEAR(s->radius, 2.0f, 1e-5f);
            EXPECT_NEAR(s->height, 10.0f, 1e-5f);
        } else if (kind == "plane") {
            auto *s = dynamic_cast<QuadSurface *>(proxied.proxy);
            ASSERT_NE(s, nullptr);
            EXPECT_FLOAT_EQ(s->sizeX, 1.0f);
            EXPECT_FLOAT_EQ(s->sizeY, 0.5f);
            EXPECT_TRUE(proxied.planar);
        } else if (kind == "disk") {
            auto *s = dynamic_cast<DiskSurface *>(proxied.proxy);
            ASSERT_NE(s, nullptr);
            EXPECT_FLOAT_EQ(s->radius, 0.375f);
            EXPECT_TRUE(proxied.planar);
        } else {
            // Unknown spellings render the triangles.
            EXPECT_EQ(proxied.proxy, nullptr);
            EXPECT_EQ(std::string(proxied.renderAs.buf()), "mesh");
        }
    }
}

} // namespace
