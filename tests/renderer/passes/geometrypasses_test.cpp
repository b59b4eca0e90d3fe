#include "renderer/passes/geometrypasses.h"

#include "passscene.h"
#include "renderer/image/half.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>

namespace qx::vantu::test {
namespace {

SolverParameter parameter(const char *name, const std::string &value)
{
    return SolverParameter(name, String(value.c_str()));
}

// The three geometric passes bound to one scene.
struct GeometryPasses {
    explicit GeometryPasses(PassScene &s)
        : normals(s.bindPass("normalPass", "normals")),
          tangents(s.bindPass("tangentPass", "tangents")), depth(s.bindPass("zPass", "depth"))
    {
    }
    std::array<Pass *, 3> all() { return {&normals, &tangents, &depth}; }

    NormalPass normals;
    TangentPass tangents;
    Zpass depth;
};

// Every addition of the normal sums rounds to half precision: a normal whose x is 0.3 (0.2998 in
// half) sums to far less than 0.3 n once the sum's spacing exceeds the added value's.
TEST(NormalPassTest, SumsRoundToHalfPrecisionAtEveryAddition)
{
    struct Case {
        uint32_t samples;
        float sum;
        float red;
    };
    const Case cases[] = {{1024, 280.25f, 0.6368f}, {32, 9.59375f, 0.6499f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.samples);
        PassScene s;
        s.aimCamera({0, 0, 5}, {0, 0, -1}, 2, 2);
        const double nz = std::sqrt(1.0 - 0.09);
        s.plane(0.5f, {0, 0, 2}, {nz, 0, -0.3}, {0.3, 0, nz});
        s.build();
        NormalPass pass(s.bindPass("normalPass", "normals"));
        EXPECT_TRUE(pass.onParameter(parameter("numSamples", std::to_string(c.samples))));
        s.run(pass);
        const float4 record = pass.accumulator[3].toFloat();
        EXPECT_EQ(record.x, c.sum);
        EXPECT_EQ(record.w, float(c.samples)) << "counts are exact up to 2048";
        EXPECT_NEAR(PassScene::pixel(pass, 1, 1).x, c.red, 1e-4f);
        EXPECT_EQ(PassScene::pixel(pass, 0, 1).y, 0.5f);
    }
}

TEST(ZpassTest, MapsTheDistanceBetweenItsLimits)
{
    struct Case {
        float zMin, zMax;
        double distance; // 0: the ray leaves the scene
        float grey;
    };
    const Case cases[] = {{2, 4, 3, 0.5f},
                          {2, 4, 1, 0.0f},
                          {2, 4, 5, 1.0f},
                          {2, 4, 0, 1.0f},
                          // An empty range never divides: nearer is black, farther white.
                          {2, 2, 1, 0.0f},
                          {2, 2, 3, 1.0f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.zMin) + " " + std::to_string(c.zMax) + " " +
                     std::to_string(c.distance));
        PassScene s;
        s.aimCamera({0, 0, 6}, {0, 0, -1}, 3, 2);
        if (c.distance > 0.0)
            s.plane(0.5f, {0, 0, 6 - c.distance}, {1, 0, 0}, {0, 0, 1});
        s.build();
        Zpass pass(s.bindPass("zPass", "depth"));
        EXPECT_TRUE(pass.onParameter(parameter("zMin", std::to_string(c.zMin))));
        EXPECT_TRUE(pass.onParameter(parameter("zMax", std::to_string(c.zMax))));
        s.run(pass);
        for (uint32_t y = 0; y < 2; ++y)
            for (uint32_t x = 0; x < 3; ++x)
                expectColour(PassScene::pixel(pass, x, y), {c.grey, c.grey, c.grey}, 1e-6f,
                             "pixel " + std::to_string(x) + "," + std::to_string(y));
    }
}

TEST(ZpassTest, ParametersFollowAtof)
{
    Zpass pass{vantu_sdk::Node()};
    EXPECT_EQ(pass.zMin, 0.0f);
    EXPECT_EQ(pass.zMax, 1.0f);
    EXPECT_TRUE(pass.onParameter(parameter("zMin", "2.5m")));
    EXPECT_TRUE(pass.onParameter(parameter("zMax", "far")));
    EXPECT_FALSE(pass.onParameter(parameter("zmax", "3")));
    EXPECT_EQ(pass.zMin, 2.5f);
    EXPECT_EQ(pass.zMax, 0.0f);
}

// The grey sphere of radius 0.8 under the dome, seen by the thin-lens camera: inside its disk
// the normal pass shows the sphere's normal, the tangent pass the sphere's own tangent (its
// diffuse material shades in any frame about the normal, which is not what the pass shows) and
// the depth pass its distance; outside, the normal and depth passes show the sky (black normals,
// white depth).
TEST(GeometryPassesTest, ASpheresNormalsAndDepthMatchTheAnalyticImage)
{
    PassScene s;
    s.buildDome(0.5f, 1.0);
    NormalPass normals(s.bindPass("normalPass", "normals"));
    TangentPass tangents(s.bindPass("tangentPass", "tangents"));
    Zpass depth(s.bindPass("zPass", "depth"));
    EXPECT_TRUE(depth.onParameter(parameter("zMin", "2")));
    EXPECT_TRUE(depth.onParameter(parameter("zMax", "4")));
    s.run(normals);
    s.run(tangents);
    s.run(depth);

    // The pixel's samples as the passes place them, each traced to the sphere: the mean
    // normal and depth over the pixel, or none when any sample misses.
    const Camera &camera = *s.scene.camera;
    struct Footprint {
        double3 normal;
        double3 tangent;
        double distance = 0.0;
        uint32_t hits = 0;
        double closest = 1e9;
    };
    const auto footprint = [&](uint32_t x, uint32_t y) {
        Footprint f;
        for (uint32_t i = 1; i <= 32; ++i) {
            const float2 offset = passSubpixelOffset(i);
            double3 o, d;
            SpecF transmittance;
            camera.onSampleExitingDirection(o, d, transmittance,
                                            {float(x) + offset.x, float(y) + offset.y}, {0.5, 0.5});
            d = vecmath::normalize(d);
            const double b = vecmath::dot(o, d);
            const double c = vecmath::dot(o, o) - 0.64;
            f.closest = std::min(f.closest, std::sqrt(std::max(c + 0.64 - b * b, 0.0)));
            if (b * b - c <= 0.0)
                continue;
            const double t = -b - std::sqrt(b * b - c);
            const double3 n = vecmath::mul(vecmath::add(o, vecmath::mul(d, t)), 1.0 / 0.8);
            f.normal = vecmath::add(f.normal, vecmath::mul(n, 1.0 / 32.0));
            // The sphere's tangent: along its parallels, eastwards about z.
            const double3 east = vecmath::normalize(double3{-n.y, n.x, 0.0});
            f.tangent = vecmath::add(f.tangent, vecmath::mul(east, 1.0 / 32.0));
            f.distance += t / 32.0;
            ++f.hits;
        }
        return f;
    };
    uint32_t inside = 0, outside = 0;
    for (uint32_t y = 0; y < PassScene::Height; ++y)
        for (uint32_t x = 0; x < PassScene::Width; ++x) {
            const std::string where = std::to_string(x) + "," + std::to_string(y);
            const Footprint f = footprint(x, y);
            if (f.hits == 0 && f.closest > 0.81) {
                ++outside;
                expectColour(PassScene::pixel(normals, x, y), {0, 0, 0}, 0.0f, "sky " + where);
                expectColour(PassScene::pixel(depth, x, y), {1, 1, 1}, 0.0f, "sky " + where);
            }
            if (f.hits != 32)
                continue;
            ++inside;
            const double3 &n = f.normal;
            expectColour(PassScene::pixel(normals, x, y),
                         {float(n.x * 0.5 + 0.5), float(n.y * 0.5 + 0.5), float(n.z * 0.5 + 0.5)},
                         0.01f, "sphere " + where);
            const double3 &east = f.tangent;
            expectColour(
                PassScene::pixel(tangents, x, y),
                {float(east.x * 0.5 + 0.5), float(east.y * 0.5 + 0.5), float(east.z * 0.5 + 0.5)},
                0.01f, "sphere " + where);
            const float grey = float((f.distance - 2.0) * 0.5);
            expectColour(PassScene::pixel(depth, x, y), {grey, grey, grey}, 1e-3f,
                         "sphere " + where);
        }
    EXPECT_GT(inside, 100u);
    EXPECT_GT(outside, 400u);
}

TEST(TangentPassTest, ShowsTheSurfaceTangent)
{
    PassScene s;
    s.aimCamera({0, 0, 5}, {0, 0, -1}, 2, 2);
    s.plane(0.5f, {0, 0, 2}, {0.6, 0.8, 0}, {0, 0, 1});
    s.build();
    TangentPass pass(s.bindPass("tangentPass", "tangents"));
    s.run(pass);
    expectColour(PassScene::pixel(pass, 1, 0), {0.8f, 0.9f, 0.5f}, 1e-6f, "plane");
}

// Pixels outside the camera region take no sample in the tangent and depth passes (black);
// the normal pass fills the whole frame.
TEST(GeometryPassesTest, OnlyTheNormalPassSamplesOutsideTheCameraRegion)
{
    PassScene s;
    AimedCamera &camera = s.aimCamera({0, 0, 5}, {0, 0, -1}, 4, 4);
    camera.sensor.regionStart = {1, 1};
    camera.sensor.regionSize = {2, 2};
    s.plane(0.5f, {0, 0, 2}, {1, 0, 0}, {0, 0, 1});
    s.build();
    GeometryPasses passes(s);
    NormalPass &normals = passes.normals;
    TangentPass &tangents = passes.tangents;
    Zpass &depth = passes.depth;
    EXPECT_TRUE(depth.onParameter(parameter("zMax", "6")));
    for (Pass *pass : passes.all())
        s.run(*pass);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x) {
            const bool in = x >= 1 && x <= 2 && y >= 1 && y <= 2;
            const std::string where = std::to_string(x) + "," + std::to_string(y);
            expectColour(PassScene::pixel(normals, x, y), {0.5f, 0.5f, 1.0f}, 1e-6f,
                         "normal " + where);
            expectColour(PassScene::pixel(tangents, x, y), in ? float3{1.0f, 0.5f, 0.5f} : float3{},
                         1e-6f, "tangent " + where);
            const float grey = in ? 0.5f : 0.0f;
            expectColour(PassScene::pixel(depth, x, y), {grey, grey, grey}, 1e-6f,
                         "depth " + where);
        }
    // The last progress report of each pass: the region holds a quarter of the pixels.
    const auto lastFraction = [&](const char *pass) {
        std::string last;
        for (const std::string &event : s.observer.events("progress"))
            if (event.rfind(std::string(pass) + ":", 0) == 0)
                last = event.substr(event.rfind('=') + 1);
        return last;
    };
    EXPECT_EQ(lastFraction("normals"), "1.000000");
    EXPECT_EQ(lastFraction("tangents"), "0.250000");
    EXPECT_EQ(lastFraction("depth"), "0.250000");
}

// A surface of an instance that captures shadows is passed through by the three passes, and
// the ray ends there: neither it nor what lies behind it is shown.
TEST(GeometryPassesTest, ShadowCatchersAddNothing)
{
    PassScene s;
    s.aimCamera({0, 0, 5}, {0, 0, -1}, 2, 2);
    s.plane(0.5f, {0, 0, 0}, {1, 0, 0}, {0, 0, 1});
    s.plane(0.5f, {0, 0, 2}, {1, 0, 0}, {0, 0, 1})->renderFlags |= RenderFlag::CaptureShadows;
    s.build();
    GeometryPasses passes(s);
    for (Pass *pass : passes.all()) {
        s.run(*pass);
        expectColour(PassScene::pixel(*pass, 0, 1), {}, 0.0f, text(pass->passName()));
    }
    EXPECT_EQ(passes.depth.accumulator[0].y, 0.0f) << "no sample counted";
}

TEST(GeometryPassesTest, WithoutSamplesEveryPixelIsBlack)
{
    PassScene s;
    s.aimCamera({0, 0, 5}, {0, 0, -1}, 2, 2);
    s.plane(0.5f, {0, 0, 2}, {1, 0, 0}, {0, 0, 1});
    s.build();
    GeometryPasses passes(s);
    for (Pass *pass : passes.all()) {
        SCOPED_TRACE(text(pass->passName()));
        EXPECT_TRUE(pass->onParameter(parameter("numSamples", "0")));
        s.run(*pass);
        expectColour(PassScene::pixel(*pass, 1, 1), {}, 0.0f, "no samples");
    }
}

TEST(NormalPassTest, DeveloperNamesCarryTheRunNumber)
{
    NormalPass normals{vantu_sdk::Node()};
    normals.parameters.renderId = 7;
    EXPECT_EQ(text(normals.onComputeDevRenderInfoString(false)), "_VantuId7_normal");
    TangentPass tangents{vantu_sdk::Node()};
    tangents.parameters.renderId = 7;
    EXPECT_EQ(text(tangents.onComputeDevRenderInfoString(false)), "");
}

} // namespace
} // namespace qx::vantu::test
