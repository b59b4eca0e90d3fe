#include "renderer/solvers/divatracer.h"

#include "divascene.h"
#include "renderer/cameras/nodevalues.h"
#include "renderer/materials/vantuevalctx.h"
#include "renderer/solvers/divatracerpaths.h"
#include "renderer/solvers/pathhelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace qx::vantu {
namespace {

using test::DivaScene;
using test::pixelValues;

// Mean and standard error of independent renders.
struct Estimate {
    double mean = 0.0;
    double error = 0.0;
};

// The spread of batches, each rendered by render(seed).
template <class Render> Estimate estimateOf(uint32_t batches, Render render)
{
    std::vector<double> values;
    for (uint32_t b = 0; b < batches; ++b)
        values.push_back(render(1000 + 17 * b));
    double mean = 0.0;
    for (double v : values)
        mean += v;
    mean /= double(batches);
    double variance = 0.0;
    for (double v : values)
        variance += (v - mean) * (v - mean);
    variance /= double(batches - 1);
    return {mean, std::sqrt(variance / double(batches))};
}

Estimate estimate(DivaScene &scene, DivaMode mode, uint32_t spp, uint32_t batches)
{
    return estimateOf(batches, [&](uint32_t seed) { return scene.render(mode, spp, seed); });
}

void expectAgree(const Estimate &a, const Estimate &b)
{
    EXPECT_NEAR(a.mean, b.mean, 4.0 * std::hypot(a.error, b.error) + 1e-9 * std::fabs(b.mean));
}

// Every strategy set estimates the same light: path tracing alone, with direct lighting, with
// both weighted, light tracing and bidirectional, with multiple-importance or uniform weights.
// The light is hidden from the camera, so the box's indirect light is what is compared.
TEST(DivaTracer, ModesAgreeInTheCornellBox)
{
    DivaScene scene;
    scene.buildBox();
    const Estimate reference = estimate(scene, DivaMode::PathTracingMis, 2, 8);
    EXPECT_GT(reference.mean, 0.1);
    struct Case {
        const char *name;
        DivaMode mode;
        bool disableMis;
    };
    const Case cases[] = {{"ppt", DivaMode::PurePathTracing, false},
                          {"ptdl", DivaMode::PathTracingDirect, false},
                          {"lt", DivaMode::LightTracing, false},
                          {"bpt", DivaMode::Bidirectional, false},
                          {"ptmis uniform", DivaMode::PathTracingMis, true},
                          {"bpt uniform", DivaMode::Bidirectional, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        scene.setup.parameters.disableMis = c.disableMis;
        expectAgree(estimate(scene, c.mode, 2, 8), reference);
    }
}

// A spot light of radius 0 is a point: no area for any solver, as a point light has none. It
// sends the light a spot of the smallest radius sends, in every mode, and so does a spot
// whose disk is larger but still small beside the box. (Made a disk of radius 1e-9, it reported
// an area of 3e-18 to every solver.)
TEST(DivaTracer, SpotLightOfRadiusZeroIsAPoint)
{
    struct Light {
        const char *name;
        float radius;
    };
    const Light lights[] = {{"radius 0", 0.0f}, {"radius 1e-9", 1e-9f}, {"radius 0.01", 0.01f}};
    Estimate first;
    for (const Light &light : lights) {
        SCOPED_TRACE(light.name);
        DivaScene scene;
        scene.addBoxWalls();
        // Under the ceiling, shining down into a cone of 100 degrees.
        scene.addSpotLight({0.0, 0.9, 0.0}, 30.0, {0, -1, 0}, light.radius, 100.0);
        scene.finish(2.0);
        const EmitterSample &entry = scene.tracing.emitters[scene.tracing.emitterCount - 1];
        EXPECT_EQ(entry.hasArea, light.radius > 0.0f);
        EXPECT_EQ(entry.instance->totalArea == 0.0f, light.radius == 0.0f);
        const Estimate reference = estimate(scene, DivaMode::PathTracingMis, 2, 8);
        EXPECT_GT(reference.mean, 10.0 * reference.error);
        if (light.radius == 0.0f)
            first = reference;
        else
            expectAgree(reference, first);
        for (DivaMode mode : {DivaMode::Bidirectional, DivaMode::LightTracing}) {
            SCOPED_TRACE(int(mode));
            expectAgree(estimate(scene, mode, 2, 8), reference);
        }
    }
}

// A thick lens maps no scene point onto its image, so light vertices cannot be joined to it:
// bidirectional rendering weighs the strategies it has left as if that one did not exist, and
// light tracing, which has no other, renders as bidirectional. Both agree with path tracing.
// (Light tracing rendered black, and bidirectional rendering about a quarter dark: it gave the
// connection that came to nothing its share of every path.)
TEST(DivaTracer, ModesAgreeThroughAThickLens)
{
    DivaScene scene;
    scene.buildBox();
    scene.useThickLens();
    const Estimate reference = estimate(scene, DivaMode::PathTracingMis, 2, 8);
    EXPECT_GT(reference.mean, 10.0 * reference.error);
    for (DivaMode mode : {DivaMode::LightTracing, DivaMode::Bidirectional}) {
        SCOPED_TRACE(int(mode));
        expectAgree(estimate(scene, mode, 2, 8), reference);
        EXPECT_EQ(scene.tracer.mode(), DivaMode::Bidirectional);
        EXPECT_FALSE(scene.tracer.joinsCamera());
    }
}

// A directional light's far disk is seen under its angular size, so pure path tracing finds
// it as the other modes sample it, and every mode renders the ball and the floor it lights.
// (The disks of the lights that belong to the environment were never gathered for the rays
// that leave the scene: pure path tracing rendered every light of that kind black.)
TEST(DivaTracer, ModesAgreeUnderADirectionalLight)
{
    DivaScene scene;
    // Large enough for pure path tracing to meet it on about one path in ten.
    scene.buildDirectionalLight(60.0);
    ASSERT_EQ(scene.tracing.sunDiskCounts[1], 1u);
    const Estimate reference = estimate(scene, DivaMode::PathTracingMis, 8, 16);
    EXPECT_GT(reference.mean, 10.0 * reference.error);
    for (DivaMode mode : {DivaMode::PurePathTracing, DivaMode::PathTracingDirect,
                          DivaMode::LightTracing, DivaMode::Bidirectional}) {
        SCOPED_TRACE(int(mode));
        expectAgree(estimate(scene, mode, 8, 16), reference);
    }
}

// "maxPathDepth" caps every mode at the same path length, the light seen directly included:
// below three, where light paths still make their first vertex, and unbounded ("-1"). (Light
// tracing joined that first vertex to the camera whatever the limit, so below three "lt" and
// "bpt" added paths that the path-tracing modes cap; unbounded, the light samples were
// compared with the limit as a signed number and never taken.)
TEST(DivaTracer, ModesAgreeAtEveryDepthLimit)
{
    const uint32_t limits[] = {1u, 2u, 3u, 4294967295u};
    for (uint32_t limit : limits) {
        SCOPED_TRACE(limit);
        DivaScene scene;
        scene.buildBox(true);
        scene.setup.parameters.maxPathDepth = scene.setup.subpaths.maxPathDepth = limit;
        const Estimate reference = estimate(scene, DivaMode::PathTracingMis, 2, 8);
        EXPECT_GT(reference.mean, 10.0 * reference.error);
        for (DivaMode mode : {DivaMode::PurePathTracing, DivaMode::PathTracingDirect,
                              DivaMode::LightTracing, DivaMode::Bidirectional}) {
            SCOPED_TRACE(int(mode));
            expectAgree(estimate(scene, mode, 2, 8), reference);
        }
    }
}

// The light samples of a plain render (two strategies, no bounce limit, no reception filter)
// take a path of their own that leaves out the terms other renders need: they must add the
// very values the general path adds. A bounce limit above the path depth fades nothing but
// sends every sample down the general path, so both images must agree bit for bit: with a
// Lambert box, a glossy back wall whose lobes take the caustic weight, a glass sphere whose
// shadow rays are walked, a light whose energy is that of the whole light, and a light whose
// radiance is asked of it rather than read inline.
TEST(DivaTracer, PlainLightSamplesAddWhatTheGeneralPathAdds)
{
    struct Case {
        const char *name;
        bool glossy;
        bool glass;
        bool wholeLight;
        bool inlineRadiance;
    };
    const Case cases[] = {{"lambert", false, false, false, true},
                          {"glossy wall", true, false, false, true},
                          {"glass sphere", false, true, false, true},
                          {"whole light", false, false, true, true},
                          {"radiance asked", false, false, true, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DivaScene scene;
        const Material *back =
            c.glossy ? &scene.substrate("conductor", {{"roughness", 40.0}}) : nullptr;
        if (c.glass)
            scene.sphere(scene.substrate("dielectric", {{"roughness", 0.0}, {"ior", 1.5}}), 0.35,
                         {0.3, -0.5, 0.2});
        scene.addBoxWalls(back);
        EmitterArea &light = scene.addLight({0, 0.99, 0}, 0.6f, false, 2.0);
        scene.finish(2.0);
        light.areaRadiance = c.inlineRadiance;
        if (c.wholeLight)
            light.emitterFlags |= EmitterFlag::WholeLightUnit;
        scene.setup.subpaths.caustics = EnumCausticMode::ComplexityBased;
        std::vector<float3> images[2];
        for (uint32_t limit : {256u, 255u}) {
            scene.setup.subpaths.bouncesDiffuse = limit;
            scene.setup.subpaths.bouncesSpecular = limit;
            EXPECT_GT(scene.render(DivaMode::PathTracingMis, 2, 1000), 0.01);
            const auto &sums = scene.buffers.newProduction.xyzSums;
            images[limit == 256u ? 0 : 1].assign(sums.data, sums.data + sums.count);
        }
        ASSERT_EQ(images[0].size(), images[1].size());
        uint32_t differing = 0;
        for (size_t i = 0; i < images[0].size(); ++i)
            differing += std::memcmp(&images[0][i], &images[1][i], sizeof(float3)) != 0;
        EXPECT_EQ(differing, 0u);
    }
}

// "uniqueUnion" with "disableMis" keeps one combination of vertex counts at weight 1 in every
// mode: here the light sampled from the first vertex, which the modes whose light samples
// otherwise weigh nothing ("ppt", "lt") must still take.
TEST(DivaTracer, UniqueUnionKeepsTheLightSampleInEveryMode)
{
    DivaScene scene;
    scene.buildBox();
    scene.setup.parameters.uniqueUnion = true;
    scene.setup.parameters.disableMis = true;
    scene.setup.parameters.depthImportanceContribution = 2;
    scene.setup.parameters.depthRadianceContribution = 1;
    const Estimate reference = estimate(scene, DivaMode::PathTracingMis, 2, 8);
    EXPECT_GT(reference.mean, 0.1);
    for (DivaMode mode : {DivaMode::PurePathTracing, DivaMode::PathTracingDirect,
                          DivaMode::LightTracing}) {
        SCOPED_TRACE(int(mode));
        expectAgree(estimate(scene, mode, 2, 8), reference);
    }
}

// A light the camera sees counts with weight 1 in every mode, also in those that give deeper
// hits of it no weight.
TEST(DivaTracer, VisibleLightCountsOnceInEveryMode)
{
    DivaScene scene;
    scene.buildBox(true);
    const Estimate reference = estimate(scene, DivaMode::PurePathTracing, 2, 8);
    for (DivaMode mode : {DivaMode::PathTracingDirect, DivaMode::LightTracing,
                          DivaMode::Bidirectional}) {
        SCOPED_TRACE(int(mode));
        expectAgree(estimate(scene, mode, 2, 8), reference);
    }
}

// A white Lambert sphere under a uniform dome returns the dome's radiance: the image is that of
// the dome alone. An absorbing sphere darkens it.
TEST(DivaTracer, WhiteFurnaceRendersTheDome)
{
    DivaScene empty;
    empty.buildDome(-1.0f, 0.5);
    const Estimate dome = estimate(empty, DivaMode::Bidirectional, 1, 4);
    EXPECT_GT(dome.mean, 0.0);
    EXPECT_LT(dome.error, 1e-6 * dome.mean) << "every sample sees the same uniform dome";
    for (DivaMode mode : {DivaMode::PurePathTracing, DivaMode::Bidirectional}) {
        DivaScene white;
        white.buildDome(1.0f, 0.5);
        const Estimate furnace = estimate(white, mode, 2, 8);
        EXPECT_NEAR(furnace.mean, dome.mean, 4.0 * furnace.error + 1e-4 * dome.mean);
    }
    DivaScene grey;
    grey.buildDome(0.5f, 0.5);
    // The sphere covers about a fifth of the image and reflects half.
    EXPECT_LT(estimate(grey, DivaMode::PurePathTracing, 2, 4).mean, 0.95 * dome.mean);
}

// A blend of two identical materials is that material: its evaluation (direct lighting,
// connections, light tracing) and its sampling weight each sub-material's value by its share.
// (When evaluation dropped the share from the values, the back wall's light doubled wherever
// it was evaluated.)
TEST(DivaTracer, BlendOfIdenticalMaterialsRendersAsTheMaterial)
{
    DivaScene plain;
    plain.buildBox(false, &plain.lambert(0.6f));
    DivaScene blended;
    const Material &grey = blended.lambert(0.6f);
    blended.buildBox(false, &blended.blend({&grey, &grey}));
    struct Case {
        const char *name;
        DivaMode mode;
    };
    const Case cases[] = {{"ppt", DivaMode::PurePathTracing},
                          {"ptdl", DivaMode::PathTracingDirect},
                          {"ptmis", DivaMode::PathTracingMis},
                          {"lt", DivaMode::LightTracing},
                          {"bpt", DivaMode::Bidirectional}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        expectAgree(estimate(blended, c.mode, 2, 8), estimate(plain, c.mode, 2, 8));
    }
}

// Furnaces of blends, lit by visible lights on every side so that direct lighting, light
// tracing and connections evaluate the blend: a sphere of two white Lamberts returns the
// lights' radiance (the image of the lights alone); a white Lambert blended with a rough metal
// or a layered material returns at most that.
TEST(DivaTracer, FurnaceOfBlendsReturnsAtMostTheLight)
{
    DivaScene empty;
    empty.buildLightBox(nullptr);
    const Estimate light = estimate(empty, DivaMode::PurePathTracing, 1, 4);
    EXPECT_GT(light.mean, 0.0);
    struct Case {
        const char *name;
        int other; // 0: a second white Lambert, 1: rough metal, 2: layered
    };
    const Case cases[] = {{"two white Lamberts", 0}, {"Lambert and metal", 1},
                          {"Lambert and layered", 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DivaScene furnace;
        const Material &white = furnace.lambert(1.0f);
        const Material &other =
            c.other == 0   ? furnace.lambert(1.0f)
            : c.other == 1 ? static_cast<const Material &>(
                                 furnace.substrate("conductor", {{"roughness", 30.0}}))
                           : furnace.layered("sheet", {{"roughness", 20.0}});
        furnace.buildLightBox(&furnace.blend({&white, &other}));
        for (DivaMode mode : {DivaMode::PurePathTracing, DivaMode::PathTracingMis,
                              DivaMode::LightTracing, DivaMode::Bidirectional}) {
            SCOPED_TRACE(int(mode));
            const Estimate e = estimate(furnace, mode, 2, 8);
            const double noise = 4.0 * std::hypot(e.error, light.error) + 1e-4 * light.mean;
            if (c.other == 0)
                EXPECT_NEAR(e.mean, light.mean, noise);
            else
                EXPECT_LT(e.mean, light.mean + noise);
        }
    }
}

// A glossy metal sphere under a dim uniform dome, lit mostly by a light above it that the
// camera sees only in the sphere: path tracing, with direct lighting or both weighted,
// bidirectional rendering and light tracing agree. Light tracing reaches the camera through
// the glossy lobe's evaluation, the others by sampling it. (The dome, which every mode
// evaluates the same way, is dim so that the light's share decides.)
TEST(DivaTracer, ModesAgreeOnAGlossySphereUnderADome)
{
    DivaScene scene;
    scene.addLight({0, 1.0, 0}, 1.0f, false, 1.2);
    scene.buildDome(&scene.substrate("conductor", {{"roughness", 30.0}}), 0.0005);
    const Estimate reference = estimate(scene, DivaMode::PathTracingMis, 2, 8);
    EXPECT_GT(reference.mean, 0.0);
    struct Case {
        const char *name;
        DivaMode mode;
    };
    const Case cases[] = {{"ppt", DivaMode::PurePathTracing},
                          {"ptdl", DivaMode::PathTracingDirect},
                          {"lt", DivaMode::LightTracing},
                          {"bpt", DivaMode::Bidirectional}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        expectAgree(estimate(scene, c.mode, 2, 8), reference);
    }
}

// A sphere in the box whose normal map tilts every shading normal 56 degrees from its surface
// normal: over much of the sphere the mapped normal faces away from the camera, and a camera
// path turns it towards itself, which light paths cannot know they will be seen from. Light
// tracing and bidirectional paths must draw the sphere as path tracing does, diffuse and as a
// rough conductor, compared over the sphere's tiles. (Light tracing drew black where the
// camera paths turned the normal, and lost the light that arrived behind the mapped normal:
// here 6 % of the diffuse sphere's light, -0.0149 +- 0.0026 of 0.236; 60 % of a sphere under
// a strong bump map.) A camera path mirrors a glossy sample that the tilted normal sends below
// the surface back above it; light tracing, which has no other strategy for that light, must
// reach it both where the light vertex is joined to the camera and where it continues. (It
// did not: the rough conductor read 9.5 % dark over the sphere, 15 % at a roughness of 25, and
// the walls it lights 9 % to 30 %.) Direct lighting alone takes no light sample for that
// mirrored light either: its hits carry it. (They were weighted 0: the rough conductor read
// 11 % dark in ptdl, -0.030 +- 0.014 of 0.267.) Where path tracing and bidirectional paths
// weigh those hits against light samples, the light samples carry the mirrored light too.
// (They evaluated the lobes unmirrored: both read the rough conductor 1.1 % dark over the
// sphere and 2.3 % over the wall beside it.) A camera path arriving from below the mapped
// normal turns it and mirrors its glossy samples as well; light paths continue into that
// light too. (They did not: light tracing read the wall beside the rough conductor 5.6 % dark,
// -0.027 +- 0.004 of 0.49, and the floor below it 11 %.) With uniform weights bidirectional
// paths count, past a vertex whose mapped normal the camera side turned, only the strategies that
// keep that vertex on the camera side, as the multiple-importance weights do. (They counted every
// strategy: a hit from such a vertex took 1/k and its light sample 1/2, the light paths that would
// have made the rest none, and the diffuse sphere read 1.5 % dark, -0.0035 +- 0.0010 of 0.236.)
// A smooth conductor's camera path reflects about the normal it turned, whose tilt follows the
// camera direction, and mirrors the reflection above the surface: light paths follow that map
// back from each arrival, with its Jacobian. (They did not: light tracing read the wall beside
// the smooth conductor 10 % dark, -0.055 +- 0.009 of 0.55, the floor below it 24 %, and, where
// its delta reflection left the departure all but perpendicular to the shading normal, the
// clamped adjoint factor brightened the mirrored light by 0.7 %.) A rough dielectric's camera
// paths turn the mapped normal as a conductor's do, and light paths shade it in the camera
// side's frames too. (They kept the mapped normal: light tracing read the wall beside a rough
// dielectric whose normals tilt towards the pole 4 % dark, -0.016 +- 0.0025 of 0.41.) Seen
// through the dielectric, from its other side, the camera path turns the reversed mapped
// normal, and light paths continue through the surface and join the camera through it in
// that frame too. (They stopped there: with paths deep enough to cross the glass twice, light
// tracing read the sphere whose normals tilt along the tangents 5 % dark at twice these
// samples, -0.016 +- 0.005 of 0.30, and its limb lit through the glass 20 %.)
TEST(DivaTracer, ModesAgreeOnANormalMappedSphereInTheBox)
{
    // The regions a mode's image is held against the reference's over.
    enum Region : uint32_t { Sphere = 1, Wall = 2 };
    struct Check {
        DivaMode mode;
        uint32_t spp;
        uint32_t regions;
        bool disableMis = false;
    };
    struct Case {
        const char *name;
        const char *type;
        double roughness;
        uint32_t referenceSpp;
        std::vector<Check> checks;
        // The map's colour in place of the tilt along the tangents.
        const vantu_sdk::Rgbad *normals = nullptr;
        // The path depth in place of the scene's 4.
        uint32_t depth = 0;
    };
    // Tilted along the bitangents, towards the pole: the normal map reads the same tilt from
    // inside the sphere as from outside.
    const vantu_sdk::Rgbad towardsThePole{0.5, 0.8, 0.7, 1.0};
    const Case cases[] = {
        {"diffuse",
         "lambert",
         0.0,
         1024,
         {{DivaMode::LightTracing, 512u, Sphere},
          {DivaMode::Bidirectional, 128u, Sphere},
          {DivaMode::Bidirectional, 4096u, Sphere, true},
          {DivaMode::PathTracingDirect, 256u, Sphere}}},
        {"rough conductor",
         "conductor",
         25.0,
         4096,
         {{DivaMode::Bidirectional, 512u, Sphere},
          // ptdl's wall beside the conductor is heavy-tailed: at 3072 spp the tiles' error
          // passed its bound at one seed and failed it at others.
          {DivaMode::PathTracingDirect, 8192u, Sphere | Wall},
          {DivaMode::LightTracing, 4096u, Wall}}},
        {"rough conductor in light tracing",
         "conductor",
         30.0,
         2048,
         {{DivaMode::LightTracing, 8192u, Sphere}}},
        {"smooth conductor",
         "conductor",
         0.0,
         4096,
         {{DivaMode::LightTracing, 2048u, Wall}, {DivaMode::Bidirectional, 2048u, Wall}}},
        {"rough dielectric in light tracing",
         "dielectric",
         30.0,
         2048,
         {{DivaMode::LightTracing, 4096u, Wall}},
         &towardsThePole},
        // Its light crosses the glass twice on the way to the wall: deeper paths.
        {"rough dielectric tilted along the tangents",
         "dielectric",
         30.0,
         2048,
         {{DivaMode::LightTracing, 4096u, Sphere | Wall},
          {DivaMode::Bidirectional, 1024u, Sphere | Wall}},
         nullptr,
         8}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DivaScene scene;
        const Material &material = scene.buildNormalMappedSphere(c.type, c.roughness, c.normals);
        ASSERT_TRUE(material.shadesPerCameraDirection());
        if (c.depth)
            scene.setup.parameters.maxPathDepth = scene.setup.subpaths.maxPathDepth = c.depth;
        const uint32_t referenceSpp = c.referenceSpp;
        scene.render(DivaMode::PathTracingMis, referenceSpp, 1000);
        const std::vector<double> reference = pixelValues(scene, referenceSpp);
        for (const Check &check : c.checks) {
            SCOPED_TRACE(std::to_string(int(check.mode)) + (check.disableMis ? " uniform" : ""));
            scene.setup.parameters.disableMis = check.disableMis;
            scene.render(check.mode, check.spp, 2000);
            const std::vector<double> image = pixelValues(scene, check.spp);
            if (check.regions & Sphere) {
                SCOPED_TRACE("sphere");
                test::expectAgreementOverTiles(image, reference, DivaScene::SphereInsideX0,
                                               DivaScene::SphereInsideX1,
                                               DivaScene::SphereInsideY0,
                                               DivaScene::SphereInsideY1);
            }
            if (check.regions & Wall) {
                SCOPED_TRACE("wall");
                test::expectAgreementOverTiles(image, reference, DivaScene::WallBesideX0,
                                               DivaScene::WallBesideX1, DivaScene::WallBesideY0,
                                               DivaScene::WallBesideY1);
            }
        }
    }
}

// A normal-mapped surface is one surface from either side: a hit from behind shades the normal
// the map gives its front there, reversed, on camera paths and light paths alike. (From behind
// the map was read in the reversed frame, which keeps the tangent, so a tilt along the tangent
// came out mirrored: paths leaving the glass sphere saw another surface than paths entering it,
// and light tracing, whose paths cross the glass the other way, read the sphere 67-99 % bright.)
TEST(DivaTracer, NormalMapsShadeOneSurfaceFromEitherSide)
{
    using namespace vecmath;
    DivaScene scene;
    const Material &glass = scene.buildNormalMappedSphere("dielectric", 30.0);
    // The map's tangent-space normal, (0.6, 0, 0.4) at unit length.
    const double alongTangent = 0.6 / std::sqrt(0.52), alongNormal = 0.4 / std::sqrt(0.52);
    for (DivaMode mode : {DivaMode::PathTracingMis, DivaMode::Bidirectional}) {
        SCOPED_TRACE(int(mode));
        scene.prepare(mode, 5);
        DivaThread &t = scene.thread();
        uint32_t seen[2][2] = {};
        // The shading normal in the frame of the surface seen from outside: its tangent (the
        // shape's, about the outward normal) and the outward normal.
        auto check = [&](const NodeTree &v, bool lightSide) {
            if (v.kind != VertexKind::Surface || v.material != &glass || !v.context ||
                (v.context->flags & MaterialFlag::NormalBent))
                return;
            const bool front = (v.flags & VertexFlag::FrontSide) != 0;
            const double3 outward = toDouble(v.geometricNormal);
            const double3 tangent = toDouble(surfaceTangentFrame(v, v.geometricNormal).tangent);
            const double side = front ? 1.0 : -1.0;
            const double3 shading = toDouble(v.context->frame.normal);
            EXPECT_NEAR(side * dot(shading, tangent), alongTangent, 1e-5)
                << (front ? "front" : "back") << (lightSide ? " light" : " camera");
            EXPECT_NEAR(side * dot(shading, outward), alongNormal, 1e-5)
                << (front ? "front" : "back") << (lightSide ? " light" : " camera");
            ++seen[lightSide][front];
        };
        for (uint32_t sample = 0; sample < 4; ++sample)
            for (uint32_t y = 8; y < 26; y += 3)
                for (uint32_t x = 6; x < 26; x += 3) {
                    scene.tracer.renderPixel(t, x, y);
                    for (uint32_t i = 0; i < t.paths.camera.used(); ++i)
                        check(t.paths.camera.at(i), false);
                    if (t.hasLightPath)
                        for (uint32_t i = 0; i < t.paths.light.used(); ++i)
                            check(t.paths.light.at(i), true);
                }
        EXPECT_GT(seen[0][0], 0u);
        EXPECT_GT(seen[0][1], 0u);
        if (mode == DivaMode::Bidirectional) {
            EXPECT_GT(seen[1][0], 0u);
            EXPECT_GT(seen[1][1], 0u);
        }
    }
}

// A light that arrives at a normal-mapped floor half a degree above it, where the mapped
// normal leans towards the light: a light path's flux over the floor counts the geometric
// cosine and the camera side's lobe the shading one, and light paths carry their ratio, about
// 96 here, whatever its size. Light tracing draws the floor as path tracing does. (The ratio
// was clamped to 64: light tracing read the floor 33 % dark, -0.0087 +- 0.0001 of 0.0264, and
// the normal-mapped rough conductor in the box, lit partly at grazing incidence, 0.08 %.)
// Also a rough glass floor without normal maps: light arriving that close to a rough surface
// reflects a share of the energy its single scattering loses, which a light path took by the
// ratio of the two directions' cosines over their densities, bounded at 16. Light tracing read
// that floor 60 % dark, -0.0114 of 0.0189 (and a rough glass ball full of fog, where the fog
// sends light onto the inside of the glass at every angle, 2 % dark).
TEST(DivaTracer, LightTracingAgreesOnANormalMappedFloorLitAtGrazingIncidence)
{
    struct Case {
        const char *name;
        bool roughGlass; // else the normal-mapped diffuse floor
    };
    const Case cases[] = {{"normal-mapped diffuse", false}, {"rough glass", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DivaScene scene;
        scene.buildGrazingLitFloor(
            c.roughGlass ? &scene.substrate("dielectric", {{"roughness", 100.0}}) : nullptr);
        constexpr uint32_t referenceSpp = 256, spp = 8192;
        scene.render(DivaMode::PathTracingMis, referenceSpp, 1000);
        const std::vector<double> reference = pixelValues(scene, referenceSpp);
        scene.render(DivaMode::LightTracing, spp, 2000);
        test::expectAgreementOverTiles(pixelValues(scene, spp), reference, 4, 28, 4, 28);
    }
}

// A clear glass sphere in the box, through which light reaches the walls and the camera sees
// them: light subpaths refract into the sphere and out of it again as camera paths do. Every
// strategy reaches paths through rough glass; smooth glass is seen through by camera paths
// alone, and its caustics are reached by camera paths' hits and light subpaths, so light
// tracing alone misses part of them. Glass of the air's index is no boundary at
// all: shadow rays pass it as paths do. (They used to be stopped by it, while paths through it
// were still weighted against direct lighting: 0.226 with direct lighting against 0.307.)
TEST(DivaTracer, ModesAgreeOnAGlassSphereInTheBox)
{
    struct Case {
        const char *name;
        double roughness;
        uint32_t spp;
        std::vector<DivaMode> modes;
        double ior = 1.5;
    };
    const Case cases[] = {
        {"rough glass",
         40.0,
         4,
         {DivaMode::PurePathTracing, DivaMode::LightTracing, DivaMode::Bidirectional}},
        {"smooth glass",
         0.0,
         8,
         {DivaMode::PurePathTracing, DivaMode::PathTracingDirect, DivaMode::Bidirectional}},
        {"smooth glass of the air's index",
         0.0,
         8,
         {DivaMode::PurePathTracing, DivaMode::PathTracingDirect, DivaMode::Bidirectional},
         1.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DivaScene scene;
        scene.sphere(scene.substrate("dielectric", {{"roughness", c.roughness}, {"ior", c.ior}},
                                     {{"transmittance", 1.0}}),
                     0.5);
        scene.buildBox();
        // Deep enough for paths that cross the sphere and bounce on.
        scene.setup.parameters.maxPathDepth = 8;
        scene.setup.subpaths.maxPathDepth = 8;
        const Estimate reference = estimate(scene, DivaMode::PathTracingMis, c.spp, 8);
        EXPECT_GT(reference.mean, 0.1);
        for (DivaMode mode : c.modes) {
            SCOPED_TRACE(int(mode));
            expectAgree(estimate(scene, mode, c.spp, 8), reference);
        }
    }
}

// One fixed path of a fog, written from the camera to the light: C the aperture, W a diffuse
// surface, S the surface of an index-matched fog ball that every path passes without an event,
// M a point of the fog, L a point of an area light. Each S crosses into or out of the fog; a W
// between two stretches in the fog lies inside it. It is built as every camera subpath and
// light subpath that bidirectional rendering splits it into would hold it.
class FixedFogPath {
public:
    FixedFogPath(const char *vertices, const Instance *light)
    {
        const uint32_t n = uint32_t(std::strlen(vertices));
        bool inside = false;
        for (uint32_t i = 0; i < n; ++i) {
            if (vertices[i] == 'S')
                inside = !inside;
            m_codes.push_back(vertices[i]);
            // The stretch from vertex i to vertex i + 1.
            m_insideAfter.push_back(inside);
            if (vertices[i] != 'S')
                m_real.push_back(i);
        }
        m_light = light;
        m_camera.resize(n);
        m_lightSide.resize(n);
    }

    // The real vertices, from the aperture to the light.
    uint32_t realCount() const { return uint32_t(m_real.size()); }

    // The camera subpath that holds the path's vertices up to real vertex k (the whole path
    // with k the light's: the path a hit makes); its last vertex.
    const NodeTree &cameraUpTo(uint32_t k)
    {
        const uint32_t last = m_real[k];
        for (uint32_t i = 0; i <= last; ++i)
            build(m_camera, i, i == 0 ? nullptr : &m_camera[i - 1], true);
        return m_camera[last];
    }

    // The light subpath from the light back to real vertex k; its last vertex.
    const NodeTree &lightBackTo(uint32_t k)
    {
        const uint32_t n = uint32_t(m_codes.size());
        const uint32_t first = m_real[k];
        for (uint32_t i = n; i-- > first;)
            build(m_lightSide, i, i + 1 == n ? nullptr : &m_lightSide[i + 1], false);
        return m_lightSide[first];
    }

private:
    // Vertex i of the path in the subpath's nodes, reached from parent (null: the subpath's
    // start).
    void build(std::vector<NodeTree> &nodes, uint32_t i, NodeTree *parent, bool cameraSide)
    {
        NodeTree &v = nodes[i];
        v = NodeTree();
        const char code = m_codes[i];
        v.kind = code == 'C'   ? VertexKind::Aperture
                 : code == 'L' ? VertexKind::Emitter
                 : code == 'M' ? VertexKind::Medium
                               : VertexKind::Surface;
        if (code == 'L')
            v.instance = m_light;
        v.context = &m_context;
        if (!parent) {
            v.depth = 1;
            return;
        }
        // The stretch between parent and v, and the event at parent.
        const uint32_t stretch = cameraSide ? i - 1 : i;
        const bool inFog = m_insideAfter[stretch];
        const char at = m_codes[cameraSide ? i - 1 : i + 1];
        NodeBranch &b = v.incoming;
        b.parent = parent;
        b.smoothness = at == 'S' ? PassThrough : 0.0f;
        b.chainOrigin = at == 'S' ? &parent->incoming.origin() : nullptr;
        b.mediumKind = inFog ? 1 : 0;
        b.sigmaT = inFog ? &m_sigmaT : nullptr;
        b.sigmaS = inFog ? &m_sigmaS : nullptr;
        v.depth = parent->depth + (at == 'S' ? 0 : 1);
    }

    std::vector<char> m_codes;
    std::vector<bool> m_insideAfter;
    std::vector<uint32_t> m_real;
    std::vector<NodeTree> m_camera, m_lightSide;
    const Instance *m_light = nullptr;
    // Every surface and point here is index-matched to the air.
    SpecF m_ior = unitSpectrum(), m_sigmaT = unitSpectrum(), m_sigmaS = unitSpectrum();
    MaterialContext m_context = [this] {
        MaterialContext c;
        c.iorIncident = &m_ior;
        c.iorOther = &m_ior;
        return c;
    }();
};

// Bidirectional rendering with uniform weights gives each strategy that makes a path the same
// share of it: for a fixed path of a fog, every split into a camera and a light subpath (the
// camera path's hit, its light sample, each connection, light tracing's join to the camera)
// either cannot make the path, by the tests the renderer applies there, or gives it one over
// the number of those that can, and those shares sum to 1. (A camera path that reaches a
// surface inside a fog from one of its points leaves the light there to that point: counted
// all the same, the light sample and the hit of the light path's first vertex took their
// shares of the connections' paths.)
TEST(DivaTracer, UniformWeightsOfAFixedFogPathSumToOne)
{
    DivaScene scene;
    scene.buildBox();
    const Instance *light = scene.lightList.at(0).instance;
    ASSERT_TRUE(light && light->intersector && !light->intersector->onIsAreaZero());
    const char *paths[] = {
        "CWWL",        // no fog
        "CWSMSL",      // a wall lit by the fog
        "CWSMMSL",     // ... scattered twice
        "CSMSL",       // the fog seen by the camera
        "CSMMMSL",     //
        "CSMSWL",      // the fog lit by a wall
        "CWSMSWL",     // a wall lit through the fog by another wall
        "CWSSWL",      // a wall seen through the ball on to another
        "CSMSWSMSL",   // out of the fog and back in
        "CSMMSWWL",    //
        "CSWSL",       // a surface inside the fog seen through it
        "CSWMSL",      // ... lit by the fog
        "CSMWMSL",     // ... reached from a point of the fog
        "CSMWSL",      // ... lit through the ball's surface
        "CWSMWMSWL",   //
    };
    for (const char *description : paths) {
        SCOPED_TRACE(description);
        FixedFogPath path(description, light);
        const uint32_t n = path.realCount();
        double sum = 0.0;
        uint32_t making = 0;
        auto add = [&](bool makes, int32_t strategies, const char *which, uint32_t t) {
            if (!makes)
                return;
            EXPECT_GE(strategies, 1) << which << " " << t;
            sum += 1.0 / double(strategies);
            ++making;
        };
        // The camera path's hit on the light.
        {
            const NodeTree &v = path.cameraUpTo(n - 1);
            const NodeTree &u = *predecessor(v);
            const bool makes = !isAperture(&u) && !leftToMediumPoint(u, predecessor(u)) &&
                               !v.incoming.sigmaS;
            add(makes, makes ? uniformHitStrategies(v, true, true) : 0, "hit", n);
        }
        // The light sample at the camera path's last vertex before the light.
        if (n >= 3) {
            const NodeTree &v = path.cameraUpTo(n - 2);
            const bool makes = !leftToMediumPoint(v, v.incoming.parent);
            // A hit continuing by the sample's lobe carries the light where its last stretch
            // does not scatter.
            const NodeTree &hitVertex = path.cameraUpTo(n - 1);
            const bool hit = !hitVertex.incoming.sigmaS;
            const NodeTree &again = path.cameraUpTo(n - 2);
            add(makes, makes ? uniformLightSampleStrategies(again, 0.0f, hit, true) : 0,
                "light sample", n - 1);
        }
        // The connections of camera vertex t - 1 with light vertex t.
        for (uint32_t t = 2; t + 1 < n; ++t) {
            const NodeTree &c = path.cameraUpTo(t - 1);
            const NodeTree &l = path.lightBackTo(t);
            add(true, uniformConnectionStrategies(c, 0.0f, l, 0.0f, true), "connection", t);
        }
        // Light tracing's join of the light path's last vertex to the camera.
        if (n >= 3) {
            const NodeTree &l = path.lightBackTo(1);
            const bool makes = !l.isMedium() && !leftToMediumPoint(l, predecessor(l));
            add(makes, makes ? uniformLightTracingStrategies(l, 0.0f) : 0, "join", 1);
        }
        EXPECT_GE(making, 1u);
        EXPECT_NEAR(sum, 1.0, 1e-12) << making << " strategies make it";
    }
}

// With "disableMis" on, every strategy that can make a path takes the same share of it, and no
// strategy that cannot: a connection ends at no mirror or smooth glass, whose delta events no
// evaluation sees, nor does light tracing join one to the camera; a light sample shares no
// path with a hit past such an event, and no path hits a point light; light tracing joins no
// point of a fog to the camera. Bidirectional rendering and path tracing with both strategies
// draw a sphere of mirror, smooth glass or fog in the box, and a diffuse one under a point
// light, as weighted path tracing does, over the sphere and the wall beside it. (The uniform weights counted every split of a path: bidirectional rendering
// read smooth glass 29 % dark, -0.156 +- 0.020 of 0.523, and the wall beside it 7.5 %; the
// mirror 21 % and the wall 10 %. Path tracing gave a hit past a delta event half its light and
// read them 6 % and 14 % dark.)
TEST(DivaTracer, UniformWeightsCountOnlyTheStrategiesThatMakeThePath)
{
    using Sphere = DivaScene::UnsharedSphere;
    struct Case {
        const char *name;
        Sphere sphere;
        // Whether the wall beside the sphere is compared too: the glass's caustic there and
        // the point light's fall-off are too noisy for it at these samples.
        bool wall;
    };
    const Case cases[] = {{"smooth glass", Sphere::Glass, false},
                          {"mirror", Sphere::Mirror, true},
                          {"diffuse under a point light", Sphere::DiffuseUnderAPointLight, false},
                          {"fog", Sphere::Fog, true}};
    constexpr uint32_t spp = 1024;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DivaScene scene;
        scene.buildUnsharedSphere(c.sphere);
        scene.setup.parameters.maxPathDepth = scene.setup.subpaths.maxPathDepth = 8;
        scene.render(DivaMode::PathTracingMis, spp, 1000);
        const std::vector<double> reference = pixelValues(scene, spp);
        scene.setup.parameters.disableMis = true;
        for (DivaMode mode : {DivaMode::Bidirectional, DivaMode::PathTracingMis}) {
            SCOPED_TRACE(int(mode));
            scene.render(mode, spp, 2000);
            test::expectAgreementOnTheSphere(pixelValues(scene, spp), reference, c.wall);
        }
        scene.setup.parameters.disableMis = false;
    }
}

// A diffuse sphere in the box that casts no shadows: its light samples see the light
// unshadowed, and camera paths go on from it only to the light, so a path through it is made
// by the camera path's hit and light sample alone. Bidirectional rendering, weighted and
// uniform, leaves those paths to them and draws the sphere as weighted path tracing does.
// (Light tracing joined the sphere's light vertices to the camera, and connections ended on
// the sphere and on light paths past it: the sphere read 24 % bright weighted, 0.074 +- 0.008
// of 0.312, and 11 % with uniform weights.)
TEST(DivaTracer, BidirectionalPathsLeaveAVertexCastingNoShadowsToTheCamera)
{
    DivaScene scene;
    Instance *sphere = scene.sphere(scene.lambert(0.7f), 0.6, {0, 0, 0.5});
    sphere->renderFlags &= ~RenderFlag::CastShadows;
    scene.buildBox();
    scene.setup.parameters.maxPathDepth = scene.setup.subpaths.maxPathDepth = 8;
    constexpr uint32_t spp = 1024;
    scene.render(DivaMode::PathTracingMis, spp, 1000);
    const std::vector<double> reference = pixelValues(scene, spp);
    for (bool uniform : {false, true}) {
        SCOPED_TRACE(uniform ? "uniform" : "weighted");
        scene.setup.parameters.disableMis = uniform;
        scene.render(DivaMode::Bidirectional, spp, 2000);
        test::expectAgreementOverTiles(pixelValues(scene, spp), reference,
                                       DivaScene::SphereInsideX0, DivaScene::SphereInsideX1,
                                       DivaScene::SphereInsideY0, DivaScene::SphereInsideY1);
    }
}

// What a light vertex keeps of its path back to the emitter (withLightBack), formed once from
// its predecessor's, is what the walks back that every connection made found: whether a vertex
// there casts no shadows, and the caustic record nearest the emitter with the vertex after it
// and the events leaving both. Random light trees (branching, with medium points, rough and
// smooth surfaces, shadowless instances and unsettled events), formed leaf first and root
// first, and formed again after their records are reused for other trees.
TEST(DivaTracer, LightVerticesKeepWhatTheirConnectionsReadOfTheirPathBack)
{
    DivaScene scene;
    MaterialLambert &rough = scene.lambert(0.5f);
    rough.lowestSmoothness = 0.2f;
    MaterialLambert &glossy = scene.lambert(0.5f);
    glossy.lowestSmoothness = 0.7f;
    Instance *casting = scene.sphere(rough, 0.5);
    Instance *shadowless = scene.sphere(rough, 0.5);
    shadowless->renderFlags &= ~RenderFlag::CastShadows;
    const Material *materials[] = {&rough, &glossy, nullptr};
    const Instance *instances[] = {casting, shadowless, nullptr};
    const float smoothness[] = {0.0f, 0.3f, 0.55f, 0.6f, 0.74f, 0.9f, 1.0f, -1.0f};
    const float products[] = {0.5f, 0.85f, 0.95f};

    // The walks back as each connection made them.
    struct Walked {
        const NodeTree *record = nullptr, *next = nullptr;
        float recordEvent = 0.0f, nextEvent = 0.0f;
    };
    auto walkBack = [](const NodeTree &l) {
        Walked w;
        const NodeTree *next = nullptr;
        float event = 0.0f, nextEvent = 0.0f;
        for (const NodeTree *v = &l; v && v->depth > 1;) {
            if (!v->isMedium() && v->material && v->smoothnessProduct >= 0.85f &&
                v->material->lowestSmoothness <= 0.55f)
                w = {v, next, event, nextEvent};
            next = v;
            nextEvent = event;
            event = v->incoming.origin().smoothness;
            v = v->incoming.origin().parent;
        }
        return w;
    };

    constexpr uint32_t Count = 24;
    std::vector<NodeTree> tree(Count);
    StandardRandomManager random;
    auto pick = [&](uint32_t n) { return random.uniformUint(n); };
    uint32_t records = 0, unshadowed = 0;
    for (uint32_t round = 0; round < 400; ++round) {
        tree[0].depth = 1;
        tree[0].kind = VertexKind::Emitter;
        for (uint32_t i = 1; i < Count; ++i) {
            NodeTree &v = tree[i];
            // Vertex creation's reset of a reused record.
            v.setStretch(0.0);
            NodeTree &parent = tree[pick(i)];
            v.incoming.parent = &parent;
            v.incoming.smoothness = smoothness[pick(8)];
            v.depth = parent.depth + 1;
            v.kind = pick(3) == 0 ? VertexKind::Medium : VertexKind::Surface;
            v.material = materials[pick(3)];
            v.instance = instances[pick(3)];
            v.smoothnessProduct = products[pick(3)];
        }
        if (round % 2)
            for (uint32_t i = 1; i < Count; ++i)
                withLightBack(tree[i]);
        for (uint32_t k = Count - 1; k >= 1; --k) {
            const NodeTree &l = tree[k];
            const NodeTree &kept = withLightBack(l);
            const Walked w = walkBack(l);
            SCOPED_TRACE("round " + std::to_string(round) + ", vertex " + std::to_string(k));
            ASSERT_EQ(&kept, &l);
            EXPECT_EQ(kept.backUnshadowed, lightPathUnshadowed(l));
            ASSERT_EQ(kept.photonRecord, w.record);
            unshadowed += kept.backUnshadowed ? 1u : 0u;
            if (!w.record)
                continue;
            ++records;
            EXPECT_EQ(kept.photonNext, w.next);
            // The event leaving l itself is the connection's, which the test reads apart.
            if (w.record != &l) {
                EXPECT_EQ(kept.photonRecordEvent, w.recordEvent);
            }
            if (w.next && w.next != &l) {
                EXPECT_EQ(kept.photonNextEvent, w.nextEvent);
            }
        }
    }
    // The trees hold both kinds of path.
    EXPECT_GT(records, 1000u);
    EXPECT_GT(unshadowed, 1000u);
}

// A Lambert surface that continues camera paths twice, each continuation at half the weight:
// the paths that meet it branch.
class SplittingLambert : public MaterialLambert {
public:
    void onSample(MaterialSamples &samples, const MaterialContext &context) const override
    {
        const uint32_t first = samples.count;
        MaterialLambert::onSample(samples, context);
        if (samples.radiancePath || !samples.random || samples.count != first + 1)
            return;
        samples.pair = samples.random->uniformDouble2();
        MaterialLambert::onSample(samples, context);
        if (samples.count != first + 2)
            return;
        for (uint32_t k = first; k < samples.count; ++k) {
            scale(samples.samples[k].weight, 0.5f);
            scale(samples.samples[k].weightReverse, 0.5f);
        }
    }
};

// Path tracing evaluates a path's vertices as they are traced until a vertex branches, and
// the subtrees below it after tracing: a box whose back wall splits every camera path renders
// as the box of a plain wall, and its paths do branch.
TEST(DivaTracer, BranchingPathsRenderAsPathsThatDoNot)
{
    DivaScene plain;
    plain.buildBox();
    DivaScene split;
    auto material = std::make_unique<SplittingLambert>();
    material->initialize(Rgb{0.6f, 0.6f, 0.6f});
    material->onPrepare();
    material->onUpdateWavelengths(split.conversion);
    split.buildBox(false, material.get());
    split.materials.push_back(std::move(material));

    for (DivaMode mode : {DivaMode::PathTracingMis, DivaMode::PurePathTracing}) {
        SCOPED_TRACE(int(mode));
        split.prepare(mode, 5);
        DivaThread &t = split.thread();
        uint32_t branched = 0;
        for (uint32_t y = 0; y < DivaScene::Height; y += 2)
            for (uint32_t x = 0; x < DivaScene::Width; x += 2) {
                split.tracer.renderPixel(t, x, y);
                const ImportanceTree &tree = t.paths.camera;
                bool branching = false;
                for (uint32_t i = 0; i < tree.used(); ++i)
                    branching = branching || tree.at(i).childCount > 1;
                branched += branching;
            }
        EXPECT_GT(branched, 50u);
        expectAgree(estimate(split, mode, 2, 8), estimate(plain, mode, 2, 8));
    }
}

// A clear sheet in the box, under the light or between the camera and the walls: light goes
// straight through it, which camera and light subpaths sample and shadow rays and connections
// evaluate, so the strategies agree only when both see the same sheet. (Light tracing cannot
// reach the walls the camera sees mirrored in the sheet under the light.)
TEST(DivaTracer, ModesAgreeThroughAClearSheet)
{
    struct Case {
        const char *name;
        double3 centre;
        double3 normal;
        std::vector<DivaMode> modes;
    };
    const Case cases[] = {
        {"under the light", {0, 0.3, 0}, {0, 1, 0}, {DivaMode::Bidirectional}},
        {"before the walls",
         {0, 0, 0},
         {0, 0, 1},
         {DivaMode::LightTracing, DivaMode::Bidirectional}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DivaScene scene;
        scene.quad(scene.layered("sheet", {{"roughness", 0.0}}), c.centre, {1, 0, 0}, c.normal,
                   1.2f);
        scene.buildBox();
        const Estimate reference = estimate(scene, DivaMode::PathTracingMis, 4, 8);
        EXPECT_GT(reference.mean, 0.1);
        for (DivaMode mode : c.modes) {
            SCOPED_TRACE(int(mode));
            expectAgree(estimate(scene, mode, 4, 8), reference);
        }
    }
}

// The medium a connection runs through, per camera lobe: the one the camera path arrived in
// while the connection leaves on that side; leaving through the surface, the medium behind the
// lobe's interface, unless the camera tree's stack says the path is inside the vertex's own
// object (its instance active), whose surface it then leaves for the medium kept with the
// stack entry it returns into, or without one for the medium outside every dielectric.
TEST(DivaTracer, ConnectionsRunInTheMediumOnTheirSideOfTheSurface)
{
    DivaScene scene;
    scene.buildBox();
    scene.prepare(DivaMode::Bidirectional, 5);
    DivaThread &t = scene.thread();
    const SpecF air{{0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}};
    const SpecF water{{1, 1, 1, 1, 1, 1, 1, 1}};
    const SpecF glass{{2, 2, 2, 2, 2, 2, 2, 2}};
    NodeBranch outside;
    outside.sigmaT = &air;
    t.paths.camera.outsideBranch = &outside;
    NestedDielectrics &stack = t.paths.camera.stack();
    NestedBranch arrived;
    arrived.sigmaT = &water;
    MaterialContext behind;
    behind.mediumAttenuation = &glass;
    BsdfContribution lobe;
    lobe.context = &behind;
    ImportanceNode c;
    c.kind = VertexKind::Surface;
    c.instanceIndex = 3;
    c.incoming.nested = &arrived;
    RadianceNode l;
    t.connection.length = 0.5;
    // The medium the path left for c's object, kept with the stack entry it returns into.
    const SpecF lake{{3, 3, 3, 3, 3, 3, 3, 3}};
    NestedBranch left;
    left.sigmaT = &lake;
    struct Case {
        const char *name;
        double cosineFrom;
        int32_t active;
        uint32_t nestedIndex;
        float sigma;
        bool recorded;
    };
    const Case cases[] = {
        {"arrival side", 0.3, -1, InvalidId, 1.0f, false},
        {"arrival side, inside", 0.3, 3, InvalidId, 1.0f, false},
        {"into the object", -0.3, -1, InvalidId, 2.0f, false},
        {"into the object, another one active", -0.3, 5, InvalidId, 2.0f, false},
        {"out of the object", -0.3, 3, InvalidId, 0.5f, false},
        {"out into a dielectric it is inside", -0.3, 3, 0, 2.0f, false},
        {"out into a dielectric it is inside, its medium kept", -0.3, 3, 0, 3.0f, true}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        t.connection.cosineFrom = k.cosineFrom;
        stack.reset();
        if (k.recorded)
            *stack.add() = {nullptr, nullptr, 5, &left};
        stack.currentMedium = k.active;
        c.nestedIndex = k.nestedIndex;
        const SpecF T = scene.tracer.connectionTransmittance(t, c, l, lobe);
        EXPECT_FLOAT_EQ(T[3], std::exp(-k.sigma * 0.5f));
    }
    // Into a surface with no medium behind it, and out into empty space: nothing absorbs.
    behind.mediumAttenuation = nullptr;
    t.connection.cosineFrom = -0.3;
    c.nestedIndex = InvalidId;
    stack.currentMedium = -1;
    EXPECT_EQ(scene.tracer.connectionTransmittance(t, c, l, lobe)[0], 1.0f);
    outside.sigmaT = nullptr;
    stack.currentMedium = 3;
    EXPECT_EQ(scene.tracer.connectionTransmittance(t, c, l, lobe)[0], 1.0f);
}

// A connection from a surface vertex on the top of a fog ball (of the air's index) into the
// ball, by a lobe through its surface, that crosses a ball of the air's index and of higher
// precedence inside it on its way down: a clear one, which holds no fog; one that absorbs
// faintly; one of a denser fog.
// Each stretch absorbs in its own medium, so what the solvers count off the shadow ray times
// what its walk returns is the exact transmittance, with the far end in the fog beyond the
// inner ball, in the inner ball, or on a surface below the fog, and on a chord that misses
// the inner ball. (Counted over the whole length in the outer fog while the walk attenuated
// every stretch past the first crossing again, such connections of bidirectional rendering
// and photon mapping were attenuated by the outer fog over the inner ball's chord and twice
// over the fog beyond it.)
TEST(DivaTracer, AConnectionIntoAFogBallAbsorbsInEachMediumItCrosses)
{
    struct Inner {
        const char *name;
        // The ball's transmittance over 10 m, and the mean free path of its fog (0: none).
        double transmittance, meanFreePath;
    };
    const auto ball = [](DivaScene &scene, long long priority, const Inner &k) {
        EXPECT_TRUE(BsdfData::Prepare());
        const vantu_sdk::Node glass = scene.emitters.create("dielectric");
        test::EmitterScene::set(glass, "ior", 1.0);
        test::EmitterScene::set(glass, "priority", priority);
        const double grey = k.transmittance;
        test::EmitterScene::set(glass, "transmittance", vantu_sdk::Rgbad{grey, grey, grey, 1.0});
        test::EmitterScene::set(glass, "depth", 1000.0);
        if (k.meanFreePath > 0.0) {
            const vantu_sdk::Node fog = scene.emitters.create("scattering");
            // The density is the albedo per millimetre.
            test::EmitterScene::set(fog, "albedo", 0.001 / k.meanFreePath);
            EXPECT_TRUE(
                test::MaterialScene::input(glass.get(), "scattering")->set(fog.get()));
        }
        return &scene.prepared(std::make_unique<MaterialSubstrate>(glass));
    };
    struct End {
        const char *name;
        double3 from;
        float3 nFrom;
        double3 to;
        float3 nTo;
        // The lengths in the outer fog and in the inner ball.
        double outer, inner;
    };
    const End ends[] = {
        {"to a point in the fog beyond the inner ball", {0, 0.5, 0}, {0, 1, 0}, {0, -0.4, 0},
         {0, 0, 0}, 0.4, 0.5},
        {"to a point in the inner ball", {0, 0.5, 0}, {0, 1, 0}, {0, -0.1, 0}, {0, 0, 0}, 0.25,
         0.35},
        {"to a surface below the fog", {0, 0.5, 0}, {0, 1, 0}, {0, -0.8, 0}, {0, 1, 0}, 0.5,
         0.5},
        {"past the inner ball", {0.4, 0.3, 0}, {0.8f, 0.6f, 0}, {0.4, -0.2, 0}, {0, 0, 0}, 0.5,
         0.0},
    };
    const Inner inners[] = {{"a clear ball inside", 1.0, 0.0},
                            {"a faintly absorbing ball inside", 0.5, 0.0},
                            {"a denser fog inside", 1.0, 0.2}};
    for (const Inner &k : inners) {
        SCOPED_TRACE(k.name);
        DivaScene scene;
        const Material &fog = *ball(scene, 0, {"fog", 1.0, 0.5});
        const Material &inner = *ball(scene, -1, k);
        const Instance *outerBall = scene.sphere(fog, 0.5);
        scene.sphere(inner, 0.25);
        scene.finish(2.0);
        const SpecF *ior = nullptr, *sigma = nullptr, *innerIor = nullptr,
                    *innerSigma = nullptr;
        ASSERT_TRUE(fog.onInterior(ior, sigma) && sigma);
        ASSERT_NEAR((*sigma)[0], 2.0, 1e-3);
        ASSERT_TRUE(inner.onInterior(innerIor, innerSigma));
        ASSERT_EQ(innerSigma != nullptr, k.transmittance < 1.0 || k.meanFreePath > 0.0);

        ImportanceTree tree;
        ASSERT_TRUE(tree.create(16));
        tree.stack().reset();
        ConnectionVisibility visibility;
        const NestedBranch outside{nullptr, &unitSpectrum(), nullptr, nullptr, 0.0f, 0};
        ASSERT_TRUE(visibility.create(8, outside));
        // The lobe's interface gives the fog behind the surface.
        MaterialContext behind;
        behind.mediumAttenuation = sigma;
        behind.mediumScattering = fog.onInteriorScattering();
        BsdfContribution lobe;
        lobe.context = &behind;
        for (const End &e : ends) {
            SCOPED_TRACE(e.name);
            ImportanceNode c;
            c.kind = VertexKind::Surface;
            c.instance = outerBall;
            c.instanceIndex = outerBall->index;
            c.material = &fog;
            c.nestedIndex = InvalidId;
            c.clearUvs();
            c.incoming.nested = &outside;
            ImportanceNode l;
            l.kind = e.nTo.x == 0.0f && e.nTo.y == 0.0f && e.nTo.z == 0.0f ? VertexKind::Medium
                                                                           : VertexKind::Surface;
            TreeConnection connection;
            ASSERT_TRUE(connection.connect(e.from, e.nFrom, 1.0, e.to, e.nTo, false));
            connection.from = &c;
            connection.cosineFrom = -1.0;
            connection.type = TreeConnection::Indirect;
            ASSERT_TRUE(connection.checkVisibility(visibility, scene.scene, &tree));
            const DivaTracer::ConnectionMedium medium =
                DivaTracer::connectionMedium(tree, connection.cosineFrom, c, lobe);
            ASSERT_FALSE(medium.alongShadowRay);
            ASSERT_EQ(medium.sigmaT, sigma);
            const SpecF off = DivaTracer::offShadowRayTransmittance(medium, &visibility,
                                                                    connection.length, c, l);
            for (uint32_t i = 0; i < tracedWavelengthCount; ++i) {
                const double expected =
                    std::exp(-double((*sigma)[i]) * e.outer -
                             (innerSigma ? double((*innerSigma)[i]) * e.inner : 0.0));
                EXPECT_NEAR(double(off[i]) * double(visibility.transmittance[i]), expected,
                            1e-4 * expected)
                    << i;
            }
        }
    }
}

// A nested-dielectric stack as a list: the active instance, then the entries in order.
using StackState = std::vector<std::pair<uint32_t, const Material *>>;

StackState stateOf(const NestedDielectrics &stack)
{
    StackState state{{uint32_t(stack.currentMedium), nullptr}};
    for (uint32_t i = 0; i < stack.count; ++i)
        state.emplace_back(stack[i].instanceIndex, stack[i].material);
    return state;
}

// A dielectric that notes, per vertex context, the live stack of the tree that tracing was
// building when it reached the vertex.
class RecordingDielectric : public MaterialSubstrate {
public:
    using MaterialSubstrate::MaterialSubstrate;

    bool onImpact(MaterialContext &context, RandomManager &random, const double3 &outgoing,
                  float3 geometricNormal, const float2 *uvs, const SpecF &iorIncident,
                  const SpecF *iorOther, bool radiancePath) const override
    {
        if (const NestedDielectrics *live = radiancePath ? light : camera)
            (radiancePath ? seenLight : seenCamera)[&context] = stateOf(*live);
        return MaterialSubstrate::onImpact(context, random, outgoing, geometricNormal, uvs,
                                           iorIncident, iorOther, radiancePath);
    }

    // With passShadows, shadow rays cross the surface whole, into the medium beyond it.
    const SpecF *onImpactTransparency(SpecF &transparency, const SpecF *&attenuationOut,
                                      const Instance &instance, const double3 &outgoing,
                                      const Impact &impact, const TangentFrame &frame,
                                      const HitUVs &uvs, const SpecF &iorIncident,
                                      const SpecF *iorOther, const SpecF *attenuationOther,
                                      float callerOpacity) const override
    {
        if (!passShadows)
            return MaterialSubstrate::onImpactTransparency(
                transparency, attenuationOut, instance, outgoing, impact, frame, uvs, iorIncident,
                iorOther, attenuationOther, callerOpacity);
        transparency = unitSpectrum();
        attenuationOut = attenuationOther;
        return iorOther ? iorOther : &iorIncident;
    }

    const NestedDielectrics *camera = nullptr;
    const NestedDielectrics *light = nullptr;
    mutable std::map<const MaterialContext *, StackState> seenCamera, seenLight;
    bool passShadows = false;
};

// A dielectric of the given index, priority and roughness that lets the given share of light
// through over depth; with a texture, the share is the texture's colour output at each hit.
RecordingDielectric &recordingDielectric(DivaScene &scene, double ior, long long priority,
                                         double roughness, const vantu_sdk::Rgbad &transmittance,
                                         double depth,
                                         const vantu_sdk::Node &texture = vantu_sdk::Node())
{
    EXPECT_TRUE(BsdfData::Prepare());
    const vantu_sdk::Node node = scene.emitters.create("dielectric");
    test::EmitterScene::set(node, "ior", ior);
    test::EmitterScene::set(node, "priority", priority);
    test::EmitterScene::set(node, "roughness", roughness);
    test::EmitterScene::set(node, "transmittance", transmittance);
    if (texture)
        test::EmitterScene::connect(node, "transmittance", texture, "outColor");
    test::EmitterScene::set(node, "depth", depth);
    auto material = std::make_unique<RecordingDielectric>(node);
    EXPECT_TRUE(material->initialize());
    material->onPrepare();
    material->onUpdateWavelengths(scene.conversion);
    scene.materials.push_back(std::move(material));
    return static_cast<RecordingDielectric &>(*scene.materials.back());
}

RecordingDielectric &recordingDielectric(DivaScene &scene, double ior, long long priority,
                                         double roughness, double transmittance = 1.0,
                                         double depth = 0.0)
{
    return recordingDielectric(scene, ior, priority, roughness,
                               vantu_sdk::Rgbad{transmittance, transmittance, transmittance, 1.0},
                               depth);
}

// A light that notes, at every direct-lighting connection that reaches it, the camera-side
// stack the connection's shadow ray starts from.
class RecordingLight : public EmitterArea {
public:
    using EmitterArea::EmitterArea;

    void onTraceRadiance(SpecF &radiance, const EmitterSample &sample, const double3 &direction,
                         const float2 *uvs) const override
    {
        // Light subpaths start with the same call; only a connection's own sample counts.
        if (connection && connection->emitterSample == &sample && connection->from && stack)
            seen.emplace_back(connection->from, stateOf(*stack));
        EmitterArea::onTraceRadiance(radiance, sample, direction, uvs);
    }

    const TreeConnection *connection = nullptr;
    const NestedDielectrics *stack = nullptr;
    mutable std::vector<std::pair<const NodeTree *, StackState>> seen;
};

// The shadow ray of direct lighting from a vertex starts from the stack tracing had when it
// reached the vertex, though tracing has moved on to the continuations by then: bidirectional
// evaluation replays the stack over the finished subpath trees (and a walk over the light tree
// finds the light paths' stacks the same way), path tracing evaluates each vertex as it is
// traced, before the stack follows a continuation. Glass sticks out of water of lower precedence, so paths
// inside the glass skip the water's surface (replayed at the next vertex) and leave the glass
// into the water or out into the air.
TEST(DivaTracer, EvaluationSeesTheStackTracingHadAtEachVertex)
{
    DivaScene scene;
    RecordingDielectric &water = recordingDielectric(scene, 1.33, 1, 20.0);
    RecordingDielectric &glass = recordingDielectric(scene, 1.5, 0, 20.0);
    // The light notes a connection once its shadow ray has reached it: shadow rays cross the
    // dielectrics, so that those from inside the water reach it too.
    water.passShadows = glass.passShadows = true;
    scene.sphere(water, 0.5, {0, -0.4, 0});
    scene.sphere(glass, 0.3, {0.2, -0.3, 0.15});
    scene.addBoxWalls();
    RecordingLight &lamp = scene.addLight<RecordingLight>({0, 0.99, 0}, 0.6f, false, 2.0);
    scene.finish(2.0);
    scene.setup.parameters.maxPathDepth = 12;
    scene.setup.subpaths.maxPathDepth = 12;
    // How many dielectrics a stack holds.
    auto held = [](const StackState &state) {
        return std::count_if(state.begin(), state.end(),
                             [](const auto &entry) { return entry.first != InvalidId; });
    };
    for (DivaMode mode : {DivaMode::Bidirectional, DivaMode::PathTracingMis}) {
        SCOPED_TRACE(int(mode));
        scene.prepare(mode, 3);
        DivaThread &t = scene.thread();
        ImportanceTree &camera = t.paths.camera;
        RadianceTree &light = t.paths.light;
        for (RecordingDielectric *material : {&water, &glass}) {
            material->camera = &camera.stack();
            material->light = &light.stack();
        }
        lamp.connection = &t.connection;
        lamp.stack = &camera.stack();
        uint32_t checked = 0, skipped = 0, inside = 0, nested = 0, lightChecked = 0;
        auto traced = [&](const NodeTree &v, bool lightSide) -> const StackState * {
            if (v.kind != VertexKind::Surface || (v.material != &water && v.material != &glass))
                return nullptr;
            const auto *material = static_cast<const RecordingDielectric *>(v.material);
            const auto &seen = lightSide ? material->seenLight : material->seenCamera;
            const auto found = seen.find(v.context);
            EXPECT_NE(found, seen.end());
            return found == seen.end() ? nullptr : &found->second;
        };
        for (uint32_t sample = 0; sample < 24; ++sample)
            for (uint32_t y = 12; y < 32; y += 2)
                for (uint32_t x = 4; x < 28; x += 2) {
                    for (RecordingDielectric *material : {&water, &glass}) {
                        material->seenCamera.clear();
                        material->seenLight.clear();
                    }
                    lamp.seen.clear();
                    scene.tracer.renderPixel(t, x, y);
                    for (const auto &[v, state] : lamp.seen) {
                        const StackState *expected = traced(*v, false);
                        if (!expected)
                            continue;
                        EXPECT_EQ(state, *expected) << "vertex at depth " << v->depth;
                        ++checked;
                        skipped += v->deferredNext != nullptr;
                        inside += held(state) > 0;
                    }
                    resetNestedState(light);
                    if (t.hasLightPath)
                        walkWithNestedState(light, light.at(light.at(0).children[0]),
                                            scene.scene, [&](const RadianceNode &v) {
                                                if (const StackState *expected =
                                                        traced(v, true)) {
                                                    EXPECT_EQ(stateOf(light.stack()), *expected);
                                                    ++lightChecked;
                                                    nested += held(*expected) == 2;
                                                }
                                            });
                    EXPECT_EQ(light.snapshotDepth, 0u);
                }
        EXPECT_GT(checked, 1000u);
        EXPECT_GT(inside, 500u) << "direct lighting from inside the water";
        EXPECT_GT(skipped, 20u) << "paths inside the glass skip the water's surface";
        if (mode == DivaMode::Bidirectional) {
            EXPECT_GT(lightChecked, 200u);
            EXPECT_GT(nested, 100u) << "light paths reach the glass inside the water";
        }
    }
}

// Where the glass ball lies in the water.
struct GlassPlacement {
    const char *name;
    double radius;
    double3 centre;
};
// Wholly inside the water.
const GlassPlacement glassUnderWater{"under the water", 0.35, {0, 0.05, -0.2}};

// Glass in absorbing water of lower precedence, both of the given roughness, in the box under
// the light.
void buildGlassInWater(DivaScene &scene, RecordingDielectric *&water, RecordingDielectric *&glass,
                       double roughness, const GlassPlacement &placement = glassUnderWater)
{
    water = &recordingDielectric(scene, 1.33, 1, roughness, 0.3, 100.0);
    glass = &recordingDielectric(scene, 1.5, 0, roughness);
    scene.sphere(*water, 0.7, {0, -0.2, 0});
    scene.sphere(*glass, placement.radius, placement.centre);
    scene.addBoxWalls();
    scene.addLight({0, 0.99, 0}, 0.6f, false, 2.0);
    scene.finish(2.0);
    scene.setup.parameters.maxPathDepth = 8;
    scene.setup.subpaths.maxPathDepth = 8;
}

// A path leaving the glass goes on in the water it entered the glass from: it refracts by the
// ratio of the two indices (Snell's law at the smooth surface) and carries on the water's index
// and extinction, so that it meets the water's surface as a path inside the water.
TEST(DivaTracer, PathLeavingGlassIntoTheWaterItLiesInRefractsIntoTheWater)
{
    DivaScene scene;
    RecordingDielectric *water = nullptr, *glass = nullptr;
    buildGlassInWater(scene, water, glass, 0.0);
    scene.prepare(DivaMode::PurePathTracing, 7);
    DivaThread &t = scene.thread();
    ImportanceTree &tree = t.paths.camera;
    // Sine of the angle between a unit direction and a normal.
    const auto sine = [](const double3 &d, float3 n) {
        const double length = std::sqrt(double(n.x) * n.x + double(n.y) * n.y + double(n.z) * n.z);
        const double c = (d.x * n.x + d.y * n.y + d.z * n.z) / length;
        return std::sqrt(std::max(0.0, 1.0 - c * c));
    };
    uint32_t checked = 0;
    for (uint32_t sample = 0; sample < 8; ++sample)
        for (uint32_t y = 8; y < 32; ++y)
            for (uint32_t x = 4; x < 28; ++x) {
                scene.tracer.renderPixel(t, x, y);
                for (uint32_t i = 0; i < tree.used(); ++i) {
                    const ImportanceNode &v = tree.at(i);
                    // The glass's surface met from inside, with the water to return into.
                    if (v.kind != VertexKind::Surface || v.material != glass ||
                        v.nestedIndex == InvalidId || !v.incoming.parent)
                        continue;
                    // The medium the path was in where it entered the glass.
                    const NodeTree *entered = v.incoming.parent;
                    while (entered && entered->incoming.medium().material == glass)
                        entered = entered->incoming.parent;
                    ASSERT_TRUE(entered);
                    const NestedBranch &around = entered->incoming.medium();
                    ASSERT_EQ(around.material, water);
                    for (uint32_t k = 0; k < v.childCount; ++k) {
                        const NodeBranch &out = tree.at(v.children[k]).incoming;
                        if (out.flags & BranchFlag::Reflection)
                            continue;
                        ++checked;
                        ASSERT_TRUE(out.ior);
                        EXPECT_NEAR((*out.ior)[0], 1.33f, 1e-5f);
                        EXPECT_EQ(out.ior, around.ior);
                        EXPECT_TRUE(out.sigmaT && out.sigmaT == around.sigmaT);
                        EXPECT_EQ(out.material, water);
                        EXPECT_NEAR(1.5 * sine(v.incoming.direction, v.facingNormal),
                                    1.33 * sine(out.direction, v.facingNormal), 1e-4);
                        if (HasFailure())
                            return;
                    }
                }
            }
    EXPECT_GT(checked, 50u);
}

// Rough glass in rough absorbing water under the light: path tracing with and without direct
// lighting and bidirectional rendering see the same water around the glass. (When leaving the
// glass kept its index and its clear inside, the water beyond absorbed nothing on camera paths
// and light paths alike, but over different stretches of the same path, and bidirectional
// rendering came out 8 % brighter. Glass breaking the water's surface is entered from the air,
// and the path crosses into the water inside it without scattering: when leaving the glass
// then did not know the water's index and extinction, light paths, which enter the glass from
// above more often, went on unabsorbed, and bidirectional rendering came out 5 % brighter.)
TEST(DivaTracer, ModesAgreeOnGlassInWater)
{
    const GlassPlacement cases[] = {glassUnderWater,
                                    {"through the water's surface", 0.25, {0, 0.2, -0.3}}};
    for (const GlassPlacement &c : cases) {
        SCOPED_TRACE(c.name);
        DivaScene scene;
        RecordingDielectric *water = nullptr, *glass = nullptr;
        buildGlassInWater(scene, water, glass, 40.0, c);
        const Estimate reference = estimate(scene, DivaMode::PathTracingMis, 8, 16);
        EXPECT_GT(reference.mean, 0.1);
        for (DivaMode mode : {DivaMode::PurePathTracing, DivaMode::Bidirectional}) {
            SCOPED_TRACE(int(mode));
            expectAgree(estimate(scene, mode, 8, 16), reference);
        }
    }
}

// Glass breaking the surface of the water in the box under the light; the water's instance.
const Instance *placeGlassBreakingTheWater(DivaScene &scene, const Material &water,
                                           const Material &glass)
{
    const Instance *ball = scene.sphere(water, 0.7, {0, -0.2, 0});
    scene.sphere(glass, 0.45, {0, 0.35, 0});
    scene.addBoxWalls();
    scene.addLight({0, 0.99, 0}, 0.6f, false, 2.0);
    return ball;
}

// A white ball at height ballY under the water of radius and centre, with the glass beside it,
// seen from close by, under a light and nothing else; the water's instance.
const Instance *placeBallByWater(DivaScene &scene, const Material &water, const Material &glass,
                                 const GlassPlacement &waterPlacement,
                                 const GlassPlacement &glassPlacement, double ballY)
{
    scene.cameras.setMatrix(vantu_sdk::Mat4d{{-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 1.8, 1}});
    scene.camera.onCreate(scene.cameras.path(), false);
    scene.camera.onUpdateWavelengths(scene.conversion);
    const Instance *ball = scene.sphere(water, waterPlacement.radius, waterPlacement.centre);
    scene.sphere(glass, glassPlacement.radius, glassPlacement.centre);
    scene.sphere(scene.lambert(0.8f), 0.18, {0, ballY, 0});
    scene.addLight({0, 0.99, 0}, 1.0f, false, 2.0);
    return ball;
}

// A white ball where the glass meets the water above it.
const Instance *placeBallUnderIndexMatchedWater(DivaScene &scene, const Material &water,
                                                const Material &glass)
{
    return placeBallByWater(scene, water, glass, {"water", 0.6, {0, 0.3, 0}},
                            {"glass", 0.7, {0, -0.5, 0}}, -0.1);
}

// A white ball below the water, with the glass out of the way: the ball's shadow rays cross
// into the water from the air.
const Instance *placeBallBelowIndexMatchedWater(DivaScene &scene, const Material &water,
                                                const Material &glass)
{
    return placeBallByWater(scene, water, glass, {"water", 0.5, {0, 0.4, 0}},
                            {"glass", 0.1, {0, -3.0, 0}}, -0.35);
}

// Water whose transmittance is a colour drawn per object (a procedural texture, read at each
// hit of the water with the water's instance), with glass of higher precedence in it: paths
// entering the glass from the air cross into the water inside it without scattering and go on
// in the water when they leave the glass. The water renders as water of that colour's
// constant transmittance in every mode. Cases:
// - Glass breaking the water's surface in the box. (Paths returning into the water that way
//   took the material's constant extinction, the texture read without a hit, while paths
//   entering the water directly read it at the hit: the water they returned into was paler.)
// - A ball in the overlap of water and glass of the air's index (light crosses every surface
//   straight), with no walls: the camera sees the ball through the glass, and the ball's light
//   comes through the glass and the water above it, so that its shadow rays leave the glass
//   into the water. (They ran there in the constant extinction while camera paths read the
//   texture: the ball came out 1.7 times as bright with direct lighting, 1.5 bidirectionally.)
// - The same ball below the water, whose shadow rays cross into the water from the air. (They
//   took the extinction of the water's untextured colour, which was clear: the ball came out
//   2.8 times as bright with direct lighting, 2.2 bidirectionally.)
TEST(DivaTracer, TexturedWaterKeepsItsTransmittanceWhereverItIsEntered)
{
    struct Case {
        const char *name;
        double waterIor, glassIor;
        double waterDepth;
        // Below 1 (over a long depth): a faint absorption of the glass's own, so that glass of
        // the air's index is a medium that paths enter.
        double glassTransmittance;
        const Instance *(*place)(DivaScene &scene, const Material &water, const Material &glass);
    };
    const Case cases[] = {
        {"glass breaking the water's surface", 1.33, 1.5, 30.0, 1.0, placeGlassBreakingTheWater},
        {"a ball lit through index-matched glass and water", 1.0, 1.0, 100.0, 0.9,
         placeBallUnderIndexMatchedWater},
        {"a ball lit through index-matched water above it", 1.0, 1.0, 100.0, 0.9,
         placeBallBelowIndexMatchedWater}};
    const DivaMode modes[3] = {DivaMode::PathTracingDirect, DivaMode::PathTracingMis,
                               DivaMode::Bidirectional};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Estimate textured[3], constant[3];
        vantu_sdk::Rgbad drawn{1.0, 1.0, 1.0, 1.0};
        for (bool texture : {true, false}) {
            DivaScene scene;
            const vantu_sdk::Node random =
                texture ? scene.emitters.create("randomColor") : vantu_sdk::Node();
            RecordingDielectric &water =
                recordingDielectric(scene, c.waterIor, 1, 40.0, drawn, c.waterDepth, random);
            RecordingDielectric &glass =
                recordingDielectric(scene, c.glassIor, 0, 40.0, c.glassTransmittance,
                                    c.glassTransmittance < 1.0 ? 1000.0 : 0.0);
            const Instance *waterBall = c.place(scene, water, glass);
            if (texture) {
                // The colour the water's hits read.
                const HitUVs uvs;
                const Rgb colour = VantuEvalCtx::readColour(
                    nodevalues::input(water.node, "transmittance"), waterBall, uvs.values);
                drawn = {colour.r, colour.g, colour.b, 1.0};
            }
            scene.finish(2.0);
            scene.setup.parameters.maxPathDepth = 8;
            scene.setup.subpaths.maxPathDepth = 8;
            for (uint32_t m = 0; m < 3; ++m)
                (texture ? textured : constant)[m] = estimate(scene, modes[m], 8, 16);
        }
        for (uint32_t m = 0; m < 3; ++m) {
            SCOPED_TRACE(int(modes[m]));
            EXPECT_GT(constant[m].mean, 20.0 * constant[m].error);
            expectAgree(textured[m], constant[m]);
        }
    }
}

// A glass ball of the air's index in the box, holding a scattering medium given by its mean
// free path or by its Scattering node, whose albedo or colour a texture gives while the colour
// stored on the input is white: camera paths enter the medium at the ball's surface and shadow
// rays cross into it there. The ball renders as the medium of the colour its hits read, in
// every mode. (The colour was read once per render, without a hit, and the texture's colour at
// the ball was not followed: 12 % bright by its mean free path, 19 % dark by its node.)
TEST(DivaTracer, TexturedAlbedoOfAScatteringMediumIsReadWhereItIsEntered)
{
    struct Form {
        const char *type, *glassInput, *density;
        double value;
    };
    const Form forms[] = {{"subsurface", "scatteringRadius", "scale", 25.0},
                          {"scattering", "scattering", "albedo", 0.004}};
    const DivaMode modes[2] = {DivaMode::PathTracingMis, DivaMode::Bidirectional};
    for (const Form &form : forms) {
        SCOPED_TRACE(form.glassInput);
        Estimate textured[2], constant[2];
        vantu_sdk::Rgbad drawn{1.0, 1.0, 1.0, 1.0};
        for (bool texture : {true, false}) {
            DivaScene scene;
            const vantu_sdk::Node glass = scene.emitters.create("dielectric");
            const vantu_sdk::Node medium = scene.emitters.create(form.type);
            test::EmitterScene::set(medium, form.density, form.value);
            test::EmitterScene::set(medium, "color", drawn);
            if (texture)
                test::EmitterScene::connect(medium, "color", scene.emitters.create("randomColor"),
                                            "outColor");
            test::EmitterScene::set(glass, "ior", 1.0);
            // Absorbs nothing: only the scattering colour tells the two renders apart.
            test::EmitterScene::set(glass, "transmittance", vantu_sdk::Rgbad{1.0, 1.0, 1.0, 1.0});
            ASSERT_TRUE(
                test::MaterialScene::input(glass.get(), form.glassInput)->set(medium.get()));
            EXPECT_TRUE(BsdfData::Prepare());
            const Instance *ball =
                scene.sphere(scene.prepared(std::make_unique<MaterialSubstrate>(glass)), 0.5);
            if (texture) {
                // The colour the ball's hits read.
                const HitUVs uvs;
                const Rgb colour =
                    VantuEvalCtx::readColour(nodevalues::input(medium, "color"), ball, uvs.values);
                drawn = {colour.r, colour.g, colour.b, 1.0};
            }
            scene.buildBox();
            for (uint32_t m = 0; m < 2; ++m)
                (texture ? textured : constant)[m] = estimate(scene, modes[m], 8, 16);
        }
        for (uint32_t m = 0; m < 2; ++m) {
            SCOPED_TRACE(int(modes[m]));
            EXPECT_GT(constant[m].mean, 20.0 * constant[m].error);
            expectAgree(textured[m], constant[m]);
        }
    }
}

// The image's X + Y + Z per pixel and sample, row by row.
// A ball of fog, lit from the camera's side with nothing around it, whose mean free path, albedo
// or anisotropy a checker gives: one value on the half of the ball where x > 0, another on the
// other half. A path meets the convex ball at most once, so each half of the image renders as
// a plain fog of its half's value, with path tracing and with its light samples. (These inputs
// were read once, without a hit, and the whole ball took the checker's first value.)
TEST(DivaTracer, TexturedScatteringOfAMediumIsReadWhereItIsEntered)
{
    const uint32_t spp = 128;
    for (const test::HalvedMedium &c : test::halvedMedia) {
        SCOPED_TRACE(c.name);
        // The checker's values, then each of them stored on the input.
        std::vector<double> images[3];
        for (uint32_t r = 0; r < 3; ++r) {
            DivaScene scene;
            scene.buildHalvedMediumBall(c, r);
            scene.render(DivaMode::PathTracingMis, spp, 2000 + 31 * r);
            images[r] = pixelValues(scene, spp);
        }
        test::expectHalvesAsPlainMedia(images);
    }
}

// A glass ball of the air's index in the box, filled with fog given by the glass's Scattering
// node, renders in every mode as the same fog given by its mean free path (0.25, white,
// forward-scattering): the node's density and anisotropy set the medium, and the
// transmittance adds the absorption that the mean-free-path form's albedo inversion leaves.
// (The Scattering node was not read, and the ball rendered as clear glass at any density.)
// (The light samples of the fog's points had no phase function and added nothing, while their
// hits on the light were weighted against them: with direct lighting 0.154 for 0.188. Pure path
// tracing dropped the hits that left the fog through the ball, as though light samples took
// them: 0.176.)
TEST(DivaTracer, ScatteringNodeFillsADielectricAsItsMeanFreePathDoes)
{
    const double sigmaT = 1.0 / 0.25;
    // The scattering share of a white albedo under the mean-free-path form's inversion.
    const double share = 1.0 - std::exp(-5.09406 + 2.61188 - 4.31805);
    const double grey = std::exp(-(1.0 - share) * sigmaT);
    // The node's form, and its reference: the mean-free-path form of the same white fog, or
    // for a black node, which scatters nothing, the glass's own absorption of the same colour.
    struct Fog {
        const char *name;
        bool black;
        vantu_sdk::Rgbad transmittance;
        // The reference is the node's own form, rendered long bidirectionally.
        vantu_sdk::Rgbad colour;
        bool self;
    };
    // (A medium whose extinction differs between lanes drew its free flights with the mean
    // extinction while its points and passes were weighed as though a lane had been drawn: the
    // black node's glass rendered 0.177 to 0.181 for 0.184, the coloured fog with pure path
    // tracing 0.210 for 0.216.)
    const vantu_sdk::Rgbad white{1.0, 1.0, 1.0, 1.0};
    const Fog fogs[] = {
        {"white fog", false, {grey, grey, grey, 1.0}, white, false},
        {"coloured extinction", true, {0.95, 0.3, 0.03, 1.0}, white, false},
        {"coloured fog", false, {grey, grey, grey, 1.0}, {0.9, 0.5, 0.2, 1.0}, true}};
    for (const Fog &f : fogs) {
        SCOPED_TRACE(f.name);
        Estimate reference;
        for (bool node : {false, true}) {
            const bool asNode = node || f.self;
            DivaScene scene;
            const vantu_sdk::Node glass = scene.emitters.create("dielectric");
            test::EmitterScene::set(glass, "ior", 1.0);
            if (asNode || f.black) {
                test::EmitterScene::set(glass, "transmittance", f.transmittance);
                test::EmitterScene::set(glass, "depth", 100.0);
            }
            if (asNode) {
                const vantu_sdk::Node fog = scene.emitters.create("scattering");
                // The density is the albedo per millimetre.
                test::EmitterScene::set(fog, "albedo", share * sigmaT * 0.001);
                test::EmitterScene::set(fog, "anisotropy", 0.3);
                test::EmitterScene::set(fog, "color",
                                        f.black ? vantu_sdk::Rgbad{0.0, 0.0, 0.0, 1.0} : f.colour);
                ASSERT_TRUE(test::MaterialScene::input(glass.get(), "scattering")->set(fog.get()));
            } else if (!f.black) {
                const vantu_sdk::Node fog = scene.emitters.create("subsurface");
                test::EmitterScene::set(fog, "scale", 25.0);
                test::EmitterScene::set(fog, "anisotropy", 0.3);
                ASSERT_TRUE(
                    test::MaterialScene::input(glass.get(), "scatteringRadius")->set(fog.get()));
            }
            EXPECT_TRUE(BsdfData::Prepare());
            scene.sphere(scene.prepared(std::make_unique<MaterialSubstrate>(glass)), 0.5);
            scene.buildBox();
            // The reference's path tracing with both strategies, which agrees with its other
            // modes (below and in the tests of clear glass), has the smallest error; the
            // coloured fog's own bidirectional rendering, over other seeds, is its reference.
            if (!node) {
                reference = f.self ? estimateOf(64,
                                                [&](uint32_t seed) {
                                                    return scene.render(DivaMode::Bidirectional, 8,
                                                                        seed + 5);
                                                })
                                   : estimate(scene, DivaMode::PathTracingMis, 8, 64);
                EXPECT_GT(reference.mean, 20.0 * reference.error);
                continue;
            }
            struct Case {
                DivaMode mode;
                uint32_t samples, batches;
            };
            // Pure path tracing finds the light by its hits alone: its renders resolve a
            // disagreement of 6 % only in numbers.
            const Case cases[] = {{DivaMode::PurePathTracing, 32, 64},
                                  {DivaMode::PathTracingDirect, 8, 16},
                                  {DivaMode::PathTracingMis, 8, 16},
                                  {DivaMode::Bidirectional, 8, 16}};
            for (const Case &c : cases) {
                SCOPED_TRACE(int(c.mode));
                expectAgree(estimate(scene, c.mode, c.samples, c.batches), reference);
            }
        }
    }
}

// A glass ball of radius 0.5 in the box holding a scattering medium (mean free path 0.25,
// albedo 0.8, grey or coloured): camera paths, light paths and their connections scatter in
// it. Path tracing, with direct lighting and bidirectional rendering agree, also over long
// paths. With the ball's index equal to the air's, light crosses its boundary straight into
// the medium, and points in the medium see the light directly, at every path depth.
// (Paths crossing such a boundary used to stay outside the medium, shadow rays were stopped
// by it, and paths from the medium to the light were weighted against a direct lighting that
// is never done at points of a chromatic medium: pure path tracing came out 0.307, with direct
// lighting 0.226.) (Camera paths entering the medium used to stop the weights' walks while
// light paths did not, and bidirectional rendering came out 10 % brighter; connections in the
// medium were attenuated twice, which darkened long paths by 12 %.) (Behind the index-matched
// boundary, bidirectional rendering came out 3 % dark at depth 5 and 5 % and 19 % bright at
// depths 8 and 30: a scattering point past the boundary counted one step more than the
// strategies that reach it over a connection, its density took the last stretch of its
// segment for the whole, the light paths' free flights in the ball were weighed as though the
// segments crossing its boundary ran in one medium, and points the camera sees in the medium
// were weighted against light tracing, which never connects them.) (With direct lighting
// alone, the light the medium scatters behind the index-matched boundary was lost: its points
// sample no emitter and their hits on the light were weighted 0: 24 to 32 % dark.)
TEST(DivaTracer, ModesAgreeThroughAScatteringMedium)
{
    struct Case {
        const char *name;
        double red, green, blue;
        uint32_t depth;
        double ior; // 0 keeps the glass's own
        bool againstClearGlass;
        // Renders per estimate: the index-matched cases resolve a disagreement of 5 %.
        uint32_t batches;
    };
    const Case cases[] = {{"grey", 0.8, 0.8, 0.8, 8, 0.0, false, 16},
                          {"coloured", 0.95, 0.6, 0.25, 8, 0.0, false, 16},
                          {"grey, long paths", 0.8, 0.8, 0.8, 30, 0.0, false, 16},
                          {"grey, index-matched boundary", 0.8, 0.8, 0.8, 8, 1.0, true, 32},
                          {"grey, index-matched boundary, short paths", 0.8, 0.8, 0.8, 5, 1.0,
                           false, 32},
                          {"grey, index-matched boundary, long paths", 0.8, 0.8, 0.8, 30, 1.0,
                           false, 32},
                          {"coloured, index-matched boundary, long paths", 0.95, 0.6, 0.25, 30,
                           1.0, false, 16}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DivaScene scene;
        const vantu_sdk::Node glass = scene.emitters.create("dielectric");
        const vantu_sdk::Node medium = scene.emitters.create("subsurface");
        test::EmitterScene::set(medium, "scale", 25.0);
        test::EmitterScene::set(medium, "color", vantu_sdk::Rgbad{c.red, c.green, c.blue, 1.0});
        if (c.ior > 0.0)
            test::EmitterScene::set(glass, "ior", c.ior);
        ASSERT_TRUE(test::MaterialScene::input(glass.get(), "scatteringRadius")->set(medium.get()));
        EXPECT_TRUE(BsdfData::Prepare());
        scene.sphere(scene.prepared(std::make_unique<MaterialSubstrate>(glass)), 0.5);
        scene.buildBox();
        scene.setup.parameters.maxPathDepth = scene.setup.subpaths.maxPathDepth = c.depth;
        const Estimate reference = estimate(scene, DivaMode::PathTracingMis, 8, c.batches);
        EXPECT_GT(reference.mean, 0.1);
        // Light refracted into the medium is a caustic, which direct lighting alone does not
        // render; behind an index-matched boundary it is direct light, and light tracing
        // joins the medium's points to the camera through it.
        std::vector<DivaMode> modes{DivaMode::PurePathTracing, DivaMode::Bidirectional};
        if (c.ior == 1.0) {
            modes.push_back(DivaMode::PathTracingDirect);
            modes.push_back(DivaMode::LightTracing);
        }
        for (DivaMode mode : modes) {
            SCOPED_TRACE(int(mode));
            expectAgree(estimate(scene, mode, 8, c.batches), reference);
        }
        if (c.againstClearGlass) {
            // The medium is entered: the ball absorbs light that clear glass of the same index
            // lets through.
            DivaScene clear;
            clear.sphere(
                clear.substrate("dielectric", {{"ior", c.ior}}, {{"transmittance", 1.0}}), 0.5);
            clear.buildBox();
            clear.setup.parameters.maxPathDepth = clear.setup.subpaths.maxPathDepth = c.depth;
            const Estimate through = estimate(clear, DivaMode::PathTracingMis, 8, 16);
            EXPECT_LT(reference.mean + 4.0 * std::hypot(reference.error, through.error),
                      through.mean);
        }
    }
}

// A ball of thick fog (the air's index, albedo 1) under a light that faces it, and a ceiling
// above them that only the light the fog sends back reaches, all of it scaled by a factor with
// the fog's density scaled by its inverse: the same image at every scale, in every mode. Camera
// paths that entered the fog through its boundary began their free flights just off the
// surface, where their rays start, and left out the fog's first layer of some 15 micrometres:
// where the mean free path was 11 micrometres, the ceiling read 0.006 for 0.025 at a scale of
// 100 (and bidirectional rendering, whose connections cross that layer, twice as bright as path
// tracing). Connections between the fog and the ceiling measured the fog's stretch from the
// ceiling's moved end, a mean free path short of the vertex at a scale of 1 or 100, which the
// bidirectional weights read: the ceiling came out 18 % bright there and 2 % at 30.
TEST(DivaTracer, AThickFogRendersTheSameAtEveryScale)
{
    struct Case {
        const char *name;
        DivaMode mode;
        // The scale of the reference render, and the one compared with it.
        double reference, scale;
        // Batches of 16 samples of each render, and the rows compared.
        uint32_t batches;
        uint32_t y0, y1;
    };
    const auto render = [](const Case &c, double scale, std::vector<double> &image) {
        DivaScene scene;
        scene.buildThickFogBall(scale);
        image.assign(DivaScene::Width * DivaScene::Height, 0.0);
        for (uint32_t k = 0; k < c.batches; ++k) {
            scene.render(c.mode, 16, 1000 + 17 * k);
            const std::vector<double> batch = pixelValues(scene, 16);
            for (size_t i = 0; i < image.size(); ++i)
                image[i] += batch[i] / c.batches;
        }
    };
    // At a scale of 100 the ray origins leave coordinates beyond 32 by 256 float steps, of a
    // mean free path there: neither image counts the fog from its surface unless flights do.
    // At 30 no coordinate passes 32, and the origins move 15 micrometres, a 1/20 of a mean free
    // path. The rows that see the ceiling and the top of the ball; in light tracing the
    // ceiling's alone, since there the top of the ball, where the camera's rays graze it, reads
    // 2 % darker at a scale of 1 than at 30.
    const Case cases[] = {
        {"path tracing, 1 against 100", DivaMode::PathTracingMis, 100.0, 1.0, 64, 20, 32},
        {"bidirectional, 1 against 30", DivaMode::Bidirectional, 30.0, 1.0, 128, 20, 32},
        {"light tracing, 1 against 30", DivaMode::LightTracing, 30.0, 1.0, 64, 22, 30},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> reference, image;
        render(c, c.reference, reference);
        render(c, c.scale, image);
        test::expectAgreementOverTiles(image, reference, 0, DivaScene::Width, c.y0, c.y1);
    }
}

// Every scattering point of the thick fog ball's paths lies in the ball, in every mode and
// at either scale. Rays leave a medium point from its float coordinates: a point sampled
// within a float step of the surface its flight had crossed, or was heading for, rounded to
// either side of it, and its rays missed the surface they had to leave through or met it from
// outside, so that the path's nesting stack said the opposite of where it was. One scattering
// point in 130 (at a scale of 30; 300 at 1) then went on in an unbounded fog outside the ball,
// which light tracing joined to the camera: at a scale of 30 the ball read 12 % bright in
// light tracing and 5.6 % in bidirectional rendering at path depth 16, and 85 % and 26 % at
// 128, against path tracing.
TEST(DivaTracer, EveryPointOfAThickFogLiesInItsBall)
{
    const DivaMode modes[] = {DivaMode::PathTracingMis, DivaMode::PurePathTracing,
                              DivaMode::LightTracing, DivaMode::Bidirectional};
    for (const double scale : {1.0, 30.0}) {
        DivaScene scene;
        scene.buildThickFogBall(scale);
        scene.setup.parameters.maxPathDepth = scene.setup.subpaths.maxPathDepth = 16;
        const double radius = 0.5 * scale;
        // The sphere's own rounding: a few float steps of its radius.
        const double bound = radius + std::ldexp(4.0, std::ilogb(radius) - 23);
        for (const DivaMode mode : modes) {
            SCOPED_TRACE(testing::Message() << "mode " << int(mode) << ", scale " << scale);
            scene.clear();
            scene.prepare(mode, 1000);
            DivaThread &worker = scene.thread();
            uint64_t points = 0, outside = 0;
            double farthest = 0.0;
            const auto check = [&](const auto &tree) {
                for (uint32_t i = 0; i < tree.used(); ++i) {
                    const NodeTree &v = tree.at(i);
                    if (v.kind != VertexKind::Medium)
                        continue;
                    const double r = vecmath::length(v.position);
                    points += 1;
                    outside += r > bound;
                    farthest = std::max(farthest, r);
                }
            };
            for (uint32_t s = 0; s < 8; ++s)
                for (uint32_t y = 0; y < DivaScene::Height; ++y)
                    for (uint32_t x = 0; x < DivaScene::Width; ++x) {
                        scene.tracer.renderPixel(worker, x, y);
                        check(worker.paths.camera);
                        check(worker.paths.light);
                    }
            // Thousands of points, of which dozens lay outside.
            EXPECT_GT(points, 4000u);
            EXPECT_EQ(outside, 0u) << "of " << points << " points, the farthest "
                                   << (farthest / radius - 1.0) << " of the radius out";
        }
    }
}

// Bidirectional weights in a fog ball keep what the walks add past a settled bounce state on
// the vertices (each connection's walk would otherwise pass every vertex of both subpaths):
// over every walk of bidirectional renders, grey, coloured and of coloured extinction (whose
// flights read the lanes, where nothing is kept), the kept rests give the sums of the full
// walks to rounding. A rest kept for one walk and read by another, or by a walk
// whose lanes its flights would have read, differs by far more. Diffuse walls with a glass
// ball behind an index-matched boundary and behind one of index 1.5, short and long paths.
TEST(DivaTracer, KeptWalkRestsGiveTheFullWalksWeights)
{
    struct Case {
        const char *name;
        double red, green, blue;
        double ior;
        uint32_t depth;
        // The glass's Scattering node in a glass of this transmittance, whose extinction
        // differs between lanes (the flights then read them), in place of a mean free path.
        bool colouredExtinction = false;
    };
    const Case cases[] = {{"grey, index-matched", 0.8, 0.8, 0.8, 1.0, 30},
                          {"coloured, index-matched", 0.95, 0.6, 0.25, 1.0, 30},
                          {"grey, glass", 0.8, 0.8, 0.8, 1.5, 12},
                          {"coloured, glass, short paths", 0.95, 0.6, 0.25, 1.5, 5},
                          {"coloured extinction, index-matched", 0.95, 0.3, 0.03, 1.0, 30, true},
                          // Grey, as lanes a unit in the last place apart.
                          {"grey extinction, index-matched", 0.3, 0.3, 0.3, 1.0, 30, true}};
    DivaTracer::CarriedWalkCheck &check = DivaTracer::carriedWalkCheck();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DivaScene scene;
        const vantu_sdk::Node glass = scene.emitters.create("dielectric");
        test::EmitterScene::set(glass, "ior", c.ior);
        if (c.colouredExtinction) {
            test::EmitterScene::set(glass, "transmittance",
                                    vantu_sdk::Rgbad{c.red, c.green, c.blue, 1.0});
            test::EmitterScene::set(glass, "depth", 100.0);
            const vantu_sdk::Node fog = scene.emitters.create("scattering");
            test::EmitterScene::set(fog, "albedo", 0.003);
            ASSERT_TRUE(test::MaterialScene::input(glass.get(), "scattering")->set(fog.get()));
        } else {
            const vantu_sdk::Node medium = scene.emitters.create("subsurface");
            test::EmitterScene::set(medium, "scale", 25.0);
            test::EmitterScene::set(medium, "color",
                                    vantu_sdk::Rgbad{c.red, c.green, c.blue, 1.0});
            ASSERT_TRUE(
                test::MaterialScene::input(glass.get(), "scatteringRadius")->set(medium.get()));
        }
        EXPECT_TRUE(BsdfData::Prepare());
        scene.sphere(scene.prepared(std::make_unique<MaterialSubstrate>(glass)), 0.5);
        // A coloured back wall between the ball's flights: the lanes the walk carries past a
        // kept rest are what a flight it resumes at reads.
        const vantu_sdk::Node wall = scene.emitters.create("lambert");
        test::EmitterScene::set(wall, "reflectance", vantu_sdk::Rgbad{0.9, 0.2, 0.05, 1.0});
        auto made = std::make_unique<MaterialLambert>(wall);
        made->onPrepare();
        made->onUpdateWavelengths(scene.conversion);
        const Material &backWall = *made;
        scene.materials.push_back(std::move(made));
        scene.buildBox(false, &backWall);
        scene.setup.parameters.maxPathDepth = scene.setup.subpaths.maxPathDepth = c.depth;
        check.compared = 0;
        check.worst = 0.0;
        check.enabled = true;
        const double value = scene.render(DivaMode::Bidirectional, 4, 11);
        check.enabled = false;
        EXPECT_GT(value, 0.0);
        EXPECT_GT(check.compared.load(), 10000u);
        EXPECT_LT(check.worst.load(), 1e-6);
    }
}

// A ball of radius 0.5 of the fog at the centre, in the dark or in the box (walls), lit by a
// light of side 0.2 inside it at the given height or of side 0.6 under the ceiling, traced at
// the path depth.
void buildLitFogBall(DivaScene &scene, const Material &fog, bool inside, double height, bool walls,
                     uint32_t depth)
{
    scene.sphere(fog, 0.5);
    if (walls)
        scene.addBoxWalls();
    if (inside)
        scene.addLight({0, height, 0}, 0.2f, false, 2.0);
    else
        scene.addLight({0, 0.99, 0}, 0.6f, false, 2.0);
    scene.finish(2.0);
    scene.setup.parameters.maxPathDepth = scene.setup.subpaths.maxPathDepth = depth;
}

// A fog ball in the dark, of radius 0.5 and mean free path 0.25, white (grey) or coloured,
// lit by a light inside it or above it. Every mode renders the light the fog scatters, the
// light the camera sees scattered once included. (Camera paths that reached the light through
// the fog added nothing: pure path tracing, which samples no light, rendered the fog around
// its light black, and so did path tracing with light samples where the fog is coloured,
// whose points sample no light; bidirectional rendering, whose light paths join no point in
// the fog to the camera, had no strategy left for the light it scatters once.)
TEST(DivaTracer, ModesRenderTheLightAFogScattersAroundItsLight)
{
    struct Case {
        const char *name;
        vantu_sdk::Rgbad colour;
        bool inside;
    };
    const Case cases[] = {{"grey, light inside", {1.0, 1.0, 1.0, 1.0}, true},
                          {"coloured, light inside", {0.9, 0.5, 0.2, 1.0}, true},
                          {"grey, light above", {1.0, 1.0, 1.0, 1.0}, false},
                          {"coloured, light above", {0.9, 0.5, 0.2, 1.0}, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DivaScene scene;
        buildLitFogBall(scene, scene.fog(c.colour, 0.3), c.inside, 0.2, false, 8);
        // 64 batches: with 32 the coloured fog's reference sat at about a tenth of its mean.
        const Estimate reference = estimate(scene, DivaMode::PathTracingMis, 8, 64);
        EXPECT_GT(reference.mean, 10.0 * reference.error);
        for (DivaMode mode :
             {DivaMode::PurePathTracing, DivaMode::PathTracingDirect, DivaMode::Bidirectional}) {
            SCOPED_TRACE(int(mode));
            expectAgree(estimate(scene, mode, 8, 16), reference);
        }
    }
}

// A grey fog ball in the box that absorbs part of the light it meets, its light inside it or
// under the ceiling, paths of up to 16 vertices: bidirectional rendering renders it as path
// tracing with light samples does, with errors small enough that a bias of 5 % stands out by
// six of them. (The weights took a share of the albedo off every other strategy at each point
// of the fog their walks passed, as though a point's phase sample were kept with that
// probability; a physical medium's always is, its weight carries the albedo. The box came out
// 4.5 % bright around a light in a thin fog, 3.3 % under the ceiling's light, more the longer
// the paths and the thicker the fog: 12 to 35 % with paths of any length.)
TEST(DivaTracer, BidirectionalWeightsKeepEveryPointOfAnAbsorbingFog)
{
    struct Case {
        const char *name;
        bool inside;
        double meanFreePath, albedo;
        // Batches of 8 samples per pixel of path tracing; its light samples of points near a
        // light inside the fog vary widely.
        uint32_t referenceBatches;
    };
    const Case cases[] = {{"light inside a thin fog", true, 1.0, 0.5, 64},
                          {"light above a thick fog", false, 0.25, 0.8, 16}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DivaScene scene;
        buildLitFogBall(scene,
                        scene.fog({1.0, 1.0, 1.0, 1.0}, 0.0, 1.0, 0.0, c.meanFreePath, c.albedo),
                        c.inside, 0.0, true, 16);
        const Estimate reference = estimate(scene, DivaMode::PathTracingMis, 8, c.referenceBatches);
        const Estimate bidirectional = estimate(scene, DivaMode::Bidirectional, 8, 16);
        EXPECT_LT(std::hypot(reference.error, bidirectional.error), 0.05 / 6.0 * reference.mean);
        expectAgree(bidirectional, reference);
    }
}

// A ball of forward-scattering grey fog under the box's light. Weighted path tracing renders
// it as the modes that weigh no light sample against a hit do. (Hits on the light from a fog
// point whose path had scattered in the fog before were dropped as though they had passed the
// fog's boundary, while the light samples they are weighed against kept only their own share:
// the box came out 8 % dark, more the more the fog scatters forward.)
TEST(DivaTracer, WeightedPathTracingKeepsHitsFromPointsDeepInAFog)
{
    DivaScene scene;
    scene.sphere(scene.fog({1.0, 1.0, 1.0, 1.0}, 0.8), 0.5);
    scene.buildBox();
    scene.setup.parameters.maxPathDepth = scene.setup.subpaths.maxPathDepth = 8;
    const Estimate reference = estimate(scene, DivaMode::Bidirectional, 4, 16);
    EXPECT_GT(reference.mean, 10.0 * reference.error);
    for (DivaMode mode : {DivaMode::PathTracingMis, DivaMode::PathTracingDirect}) {
        SCOPED_TRACE(int(mode));
        expectAgree(estimate(scene, mode, 4, 16), reference);
    }
}

// A ball of white fog in rough glass (index 1.5) in the box, around a small light at its
// centre, optionally in a clear bubble of the air's index of half the ball's radius.
void buildFogInRoughGlassAroundTheLight(DivaScene &scene, bool bubble)
{
    scene.sphere(scene.fog({1.0, 1.0, 1.0, 1.0}, 0.0, 1.5, 100.0), 0.5);
    if (bubble)
        scene.sphere(scene.substrate("dielectric", {{"ior", 1.0}}), 0.25);
    scene.addBoxWalls();
    scene.addLight({0, 0, 0}, 0.2f, false, 2.0);
    scene.finish(2.0);
}

// Paths of up to 8 vertices: pure path tracing (512 samples per pixel in batches of 32) is
// the reference, which the modes (64 in batches of 8) must agree with.
void expectModesRenderAsPurePathTracing(DivaScene &scene, std::initializer_list<DivaMode> modes)
{
    scene.setup.parameters.maxPathDepth = scene.setup.subpaths.maxPathDepth = 8;
    const Estimate reference = estimate(scene, DivaMode::PurePathTracing, 32, 16);
    EXPECT_GT(reference.mean, 10.0 * reference.error);
    for (DivaMode mode : modes) {
        SCOPED_TRACE(int(mode));
        expectAgree(estimate(scene, mode, 8, 16), reference);
    }
}

// A ball of white fog behind a rough glass surface, its light inside: camera paths reach the
// fog through the glass, and the light samples of the glass's outer points run through the fog
// to the light. Path tracing with light samples, weighted or not, and bidirectional rendering
// render it as pure path tracing does. (A shadow ray leaving a surface through it started in a
// clear medium: the light samples of the glass's points passed the fog without absorption, and
// the modes that take them came out twice as bright.)
TEST(DivaTracer, LightSamplesThroughAGlassSurfacePassTheFogBehindIt)
{
    DivaScene scene;
    buildFogInRoughGlassAroundTheLight(scene, false);
    expectModesRenderAsPurePathTracing(
        scene, {DivaMode::PathTracingDirect, DivaMode::PathTracingMis, DivaMode::Bidirectional});
}

// As above with a clear bubble of the air's index around the light: the light samples of the
// glass's outer points run through the fog into the bubble, whose smooth surface refracts them
// (glass to air) so that no straight shadow ray reaches the light through it; the light leaves
// the bubble by refraction alone, which path tracing with light samples weighted and
// bidirectional rendering carry as pure path tracing does (with unweighted light samples such
// paths count no hit). (The walk of such a ray went on judging its crossings by the air the
// path arrived in: the bubble's surface matched it and the rays passed straight.)
TEST(DivaTracer, LightSamplesThroughAGlassSurfaceRefractWhereTheyLeaveTheGlass)
{
    DivaScene scene;
    buildFogInRoughGlassAroundTheLight(scene, true);
    expectModesRenderAsPurePathTracing(scene, {DivaMode::PathTracingMis, DivaMode::Bidirectional});
}

// A ball of fog in rough glass under the box's light: light reaches the fog's points only by
// refraction through the glass, so the shadow ray of a point in the fog stops at the glass and
// the light leaving the fog towards the light is found at the glass's inner points, by their
// light samples, their hits on the light and their connections to the camera. Every mode
// renders it as pure path tracing does. (Those three were left out for points reached from the
// fog, as where its surface matches the index outside and the fog's own light samples pass it:
// the modes that sample light came out 6-20 % dark.) The glass is rough, or glossy (roughness
// 15), whose lobe out of the glass peaks steeply towards the critical angle, where light
// samples seldom land: direct lighting alone leaves those refractions to the hits. (It took
// them by light samples, whose rare huge values left the box dark at the sample counts a
// render reaches, now and then spiked: 0.200 for 0.223 at 256 samples per pixel, 0.252 +-
// 0.028 at 512, 10-14 % dark at roughness 15-20.)
TEST(DivaTracer, LightLeavingAFogThroughRefractingGlassIsFoundAtTheGlass)
{
    {
        DivaScene scene;
        scene.sphere(scene.fog({1.0, 1.0, 1.0, 1.0}, 0.0, 1.5, 100.0), 0.5);
        scene.buildBox();
        expectModesRenderAsPurePathTracing(scene,
                                           {DivaMode::PathTracingDirect, DivaMode::PathTracingMis,
                                            DivaMode::LightTracing, DivaMode::Bidirectional});
    }
    // Glossy: the mean agrees, and per sample its batches spread less than three times as much
    // as pure path tracing's (by the light samples' rare huge values they spread 12 times as
    // much). Also with the glass's normals mapped, tilted 56 degrees towards its tangents, so
    // that its shading and geometric normals tell the sides of its refractions apart
    // differently.
    const vantu_sdk::Rgbad tilted{0.8, 0.5, 0.7, 1.0};
    for (const vantu_sdk::Rgbad *normals : {static_cast<const vantu_sdk::Rgbad *>(nullptr),
                                            &tilted}) {
        SCOPED_TRACE(normals ? "normal-mapped" : "glossy");
        DivaScene scene;
        scene.sphere(scene.fog({1.0, 1.0, 1.0, 1.0}, 0.0, 1.5, 15.0, normals), 0.5);
        scene.buildBox();
        scene.setup.parameters.maxPathDepth = scene.setup.subpaths.maxPathDepth = 8;
        const Estimate reference = estimate(scene, DivaMode::PurePathTracing, 128, 16);
        const Estimate direct = estimate(scene, DivaMode::PathTracingDirect, 32, 16);
        expectAgree(direct, reference);
        EXPECT_LT(direct.error * std::sqrt(32.0), 3.0 * reference.error * std::sqrt(128.0));
    }
    // Under a light of no area (a point light, a spot light of radius 0 shining down), which no
    // path hits, light samples are direct lighting's only strategy: it takes the glossy
    // refractions out of the glass by them too. Path tracing with both strategies weighted then
    // gives every light sample the weight 1 and every hit none, as direct lighting alone does,
    // and from the same samples the two render the same image, pixel for pixel. (The light a
    // fog scatters into glass this glossy reaches it as a caustic: at 64 samples per pixel the
    // ball's tiles spread by a third of its mean, and only the same samples show a bias. Left
    // to the hits, that light was lost: the ball came out 40-60 % dark.)
    for (const bool spot : {false, true}) {
        SCOPED_TRACE(spot ? "spot light" : "point light");
        DivaScene scene;
        scene.sphere(scene.fog({1.0, 1.0, 1.0, 1.0}, 0.0, 1.3, 40.0), 0.5);
        if (spot)
            scene.addSpotLight({0.0, 0.9, 0.0}, 300.0, {0, -1, 0});
        else
            scene.addPointLight({0.0, 0.9, 0.0}, 300.0);
        scene.finish(2.0);
        scene.setup.parameters.maxPathDepth = scene.setup.subpaths.maxPathDepth = 8;
        constexpr uint32_t spp = 16;
        scene.render(DivaMode::PathTracingMis, spp, 1000);
        const std::vector<double> reference = pixelValues(scene, spp);
        scene.render(DivaMode::PathTracingDirect, spp, 1000);
        const std::vector<double> image = pixelValues(scene, spp);
        double total = 0.0, lit = 0.0;
        uint32_t apart = 0;
        for (size_t k = 0; k < image.size(); ++k) {
            total += reference[k];
            lit += image[k];
            if (!(std::fabs(image[k] - reference[k]) <= 1e-6 * reference[k] + 1e-12))
                ++apart;
        }
        EXPECT_GT(total, 0.0);
        EXPECT_EQ(apart, 0u) << "ptdl " << lit << " for " << total;
    }
}

// A glass ball of white fog (mean free path 0.25) in the middle of the view: camera paths
// through the centre of the ball refract into it and scatter there, all but the few (under
// 3 %) that cross it unscattered. The denoiser's walk passes the smooth glass to the fog's
// points; a point in a medium has no surface, and like a miss it adds no normal to the
// image, whatever its record's frame holds (nothing sets it).
TEST(DivaTracer, DenoiserNormalsOfPointsInAFogAreNone)
{
    DivaScene scene;
    scene.sphere(scene.fog({1.0, 1.0, 1.0, 1.0}, 0.0, 1.5), 0.5);
    scene.buildBox();
    VsiBuffers::Production &production = scene.buffers.production;
    ASSERT_TRUE(production.normalSums.create(2 * DivaScene::Width, 2 * DivaScene::Height));
    ASSERT_TRUE(production.albedoSums.create(2 * DivaScene::Width, 2 * DivaScene::Height));
    // One sample per pixel, so that each sub-pixel holding one holds that sample's normal; of
    // the 4 x 4 pixels at the centre, at most 0.22 from the ball's axis, the samples that
    // show a surface.
    uint32_t samples = 0, surfaces = 0;
    for (uint32_t seed = 0; seed < 8; ++seed) {
        std::fill_n(production.normalSums.data, production.normalSums.count, half4());
        scene.render(DivaMode::PathTracingMis, 1, seed);
        for (uint32_t y = 2 * (DivaScene::Height / 2 - 2); y < 2 * (DivaScene::Height / 2 + 2);
             ++y)
            for (uint32_t x = 2 * (DivaScene::Width / 2 - 2);
                 x < 2 * (DivaScene::Width / 2 + 2); ++x) {
                const float4 n = production.normalSums.at(x, y).toFloat();
                if (n.w == 0.0f)
                    continue;
                ASSERT_EQ(n.w, 1.0f);
                ++samples;
                if (n.x * n.x + n.y * n.y + n.z * n.z > 0.25f)
                    ++surfaces;
            }
    }
    ASSERT_EQ(samples, 8u * 16u);
    // A tenth is three times the share of paths that cross the fog unscattered.
    EXPECT_LT(double(surfaces), 0.1 * double(samples));
}

// A white ball in absorbing water of the air's index, lit from above; with clear glass of the
// same index and of higher precedence around the ball, either overlapping the water or inside
// it. The glass owns the space it shares with the water, so the ball sees no water there: it is
// brighter than in the water alone, and every mode agrees. (Clear glass of the arriving side's
// index was crossed as though it had no inside: camera paths and shadow rays went on in the
// water's extinction within the glass, and the ball came out as in the water alone. Shadow rays
// that met the water's surface inside the glass stopped there, and light tracing, whose rays to
// the camera meet it, came out 30 % dark.)
TEST(DivaTracer, ClearIndexMatchedGlassOwnsTheWaterItShares)
{
    struct Case {
        const char *name;
        double radius;
        double3 centre;
    };
    const Case cases[] = {{"glass overlapping the water", 0.7, {0, -0.5, 0}},
                          {"glass inside the water", 0.3, {0, 0, 0}}};
    // The ball in the water, with the glass of case c when given.
    const auto build = [](DivaScene &scene, const Case *c) {
        RecordingDielectric &water = recordingDielectric(scene, 1.0, 1, 40.0, 0.3, 100.0);
        RecordingDielectric &glass = recordingDielectric(scene, 1.0, 0, 40.0);
        scene.cameras.setMatrix(
            vantu_sdk::Mat4d{{-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 1.8, 1}});
        scene.camera.onCreate(scene.cameras.path(), false);
        scene.camera.onUpdateWavelengths(scene.conversion);
        scene.sphere(water, 0.6, {0, 0.3, 0});
        if (c)
            scene.sphere(glass, c->radius, c->centre);
        scene.sphere(scene.lambert(0.8f), 0.18, {0, -0.1, 0});
        scene.addLight({0, 0.99, 0}, 1.0f, false, 2.0);
        scene.finish(2.0);
        scene.setup.parameters.maxPathDepth = scene.setup.subpaths.maxPathDepth = 8;
    };
    DivaScene alone;
    build(alone, nullptr);
    const Estimate water = estimate(alone, DivaMode::PathTracingMis, 8, 8);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DivaScene scene;
        build(scene, &c);
        const Estimate reference = estimate(scene, DivaMode::PathTracingMis, 8, 8);
        EXPECT_GT(reference.mean, water.mean + 4.0 * std::hypot(reference.error, water.error));
        for (DivaMode mode : {DivaMode::PurePathTracing, DivaMode::PathTracingDirect,
                              DivaMode::LightTracing, DivaMode::Bidirectional}) {
            SCOPED_TRACE(int(mode));
            expectAgree(estimate(scene, mode, 8, 8), reference);
        }
    }
}

// The mean X + Y + Z of each side x side tile of the image a render left in the scene's
// buffers.
std::vector<double> tileMeans(const DivaScene &scene, uint32_t spp, uint32_t side = 8)
{
    std::vector<double> means((DivaScene::Width / side) * (DivaScene::Height / side), 0.0);
    for (uint32_t y = 0; y < DivaScene::Height; ++y)
        for (uint32_t x = 0; x < DivaScene::Width; ++x) {
            const float3 &v =
                scene.buffers.newProduction.xyzSums.data[y * (DivaScene::Width + 1) + x];
            means[(y / side) * (DivaScene::Width / side) + x / side] +=
                (double(v.x) + v.y + v.z) / (double(spp) * side * side);
        }
    return means;
}

// Paired tile means of two renders agree when the mean of their differences lies within four
// standard errors of zero, the error taken from the spread of those differences. Given a bias
// (a share of the first's mean), the error must also be small enough that such a bias stands
// out by six of them.
void expectPairsAgree(const std::vector<double> &first, const std::vector<double> &second,
                      double bias = 0.0)
{
    const double n = double(first.size());
    double mean = 0.0, reference = 0.0;
    for (size_t k = 0; k < first.size(); ++k) {
        mean += (second[k] - first[k]) / n;
        reference += first[k] / n;
    }
    double variance = 0.0;
    for (size_t k = 0; k < first.size(); ++k) {
        const double d = second[k] - first[k] - mean;
        variance += d * d / (n - 1.0);
    }
    EXPECT_GT(reference, 0.0);
    if (bias > 0.0) {
        EXPECT_LT(std::sqrt(variance / n), bias / 6.0 * reference);
    }
    EXPECT_LT(std::fabs(mean), 4.0 * std::sqrt(variance / n) + 1e-9 * reference)
        << "mean " << reference << " against " << reference + mean;
}

// Two renders of the scene agree tile by tile.
void expectTilesAgree(DivaScene &scene, DivaMode a, DivaMode b, uint32_t spp)
{
    scene.render(a, spp, 1000);
    const std::vector<double> first = tileMeans(scene, spp);
    scene.render(b, spp, 2000);
    expectPairsAgree(first, tileMeans(scene, spp));
}

// Renders of scene A in mode a and of scene B in mode b, batches of spp samples each, agree in
// every ring of 4 x 4-pixel tiles around the image's centre: the 2 x 2 tiles at the centre, the
// two rings around them, and the rest; each ring pairs its tiles of every batch. With photons
// every mode gathers the caustic photons it has, as a render runs them.
void expectRingsAgree(DivaScene &sceneA, DivaMode a, DivaScene &sceneB, DivaMode b, uint32_t spp,
                      uint32_t batches, bool photons = false)
{
    constexpr uint32_t side = 4, across = DivaScene::Width / side;
    const auto ring = [](uint32_t tile) {
        const int32_t x = int32_t(tile % across), y = int32_t(tile / across);
        const int32_t r = std::max(std::abs(2 * x + 1 - int32_t(across)),
                                   std::abs(2 * y + 1 - int32_t(across)));
        return r <= 1 ? 0 : r <= 3 ? 1 : 2;
    };
    const auto render = [&](DivaScene &scene, DivaMode mode, uint32_t seed) {
        if (photons)
            scene.renderWithPhotons(mode, spp, seed);
        else
            scene.render(mode, spp, seed);
        return tileMeans(scene, spp, side);
    };
    std::vector<double> first[3], second[3];
    for (uint32_t batch = 0; batch < batches; ++batch) {
        const std::vector<double> ofA = render(sceneA, a, 1000 + 17 * batch);
        const std::vector<double> ofB = render(sceneB, b, 5000 + 17 * batch);
        for (uint32_t tile = 0; tile < ofA.size(); ++tile) {
            first[ring(tile)].push_back(ofA[tile]);
            second[ring(tile)].push_back(ofB[tile]);
        }
    }
    for (uint32_t r = 0; r < 3; ++r) {
        SCOPED_TRACE(r);
        expectPairsAgree(first[r], second[r]);
    }
}

// Renders of the scene in modes a and b agree ring by ring.
void expectRingsAgree(DivaScene &scene, DivaMode a, DivaMode b, uint32_t spp, uint32_t batches,
                      bool photons = false)
{
    expectRingsAgree(scene, a, scene, b, spp, batches, photons);
}

// Batches of spp samples of the scene in weighted path tracing and in bidirectional rendering
// (with photons when asked) agree over the side x side-pixel tiles that compared (given a
// tile's index) keeps, each tile of every batch paired with itself; bias as expectPairsAgree
// takes it.
template <class Compared>
void expectBidirectionalTilesAgree(DivaScene &scene, bool photons, uint32_t spp,
                                   uint32_t batches, uint32_t side, const Compared &compared,
                                   double bias = 0.0)
{
    std::vector<double> first, second;
    for (uint32_t batch = 0; batch < batches; ++batch) {
        scene.render(DivaMode::PathTracingMis, spp, 1000 + 17 * batch);
        const std::vector<double> reference = tileMeans(scene, spp, side);
        if (photons)
            scene.renderWithPhotons(DivaMode::Bidirectional, spp, 5000 + 17 * batch);
        else
            scene.render(DivaMode::Bidirectional, spp, 5000 + 17 * batch);
        const std::vector<double> bidirectional = tileMeans(scene, spp, side);
        for (uint32_t tile = 0; tile < reference.size(); ++tile)
            if (compared(tile)) {
                first.push_back(reference[tile]);
                second.push_back(bidirectional[tile]);
            }
    }
    expectPairsAgree(first, second, bias);
}

// A ball of gold (a complex index of refraction, roughness 15) before the camera in the closed
// box: in it the camera sees the ceiling lit by the ball's own caustic, light that the caustic
// photons gather where the camera's path meets the ceiling after the ball. Every other
// strategy that makes such a path (the camera's path hitting the light, a light sample from
// the ball, a connection of a camera vertex on the ball to the light vertex the photon was
// recorded at) leaves it to them, and bidirectional rendering with photons reads the ball as
// weighted path tracing does, tile by tile. The tiles compared are the ball's, but for the
// rows where it mirrors the light, whose highlight alone would hide the difference in its
// noise. (The camera's hit left a path to the photons only where the ball's event was smooth
// twice over, as if its smoothness counted twice, and connections from the ball to the light
// vertex on the ceiling were never left to them: the ball read 5 % bright.)
TEST(DivaTracer, PhotonsAloneCarryTheCausticSeenInAGoldBall)
{
    DivaScene scene;
    const vantu_sdk::Node gold = scene.emitters.create("complexMaterial");
    test::EmitterScene::set(gold, "type", String("gold"));
    test::EmitterScene::set(gold, "roughness", 15.0);
    // Reads the metal's tabulated index of refraction.
    ASSERT_TRUE(gold->nodePrep());
    // 1.2 before the camera, at the centre of the image.
    constexpr double radius = 0.5;
    scene.sphere(scene.prepared(std::make_unique<MaterialLayer>(gold)), radius, {0.0, 0.0, -0.3});
    scene.buildClosedBox(0.6f);
    scene.setup.parameters.maxPathDepth = scene.setup.subpaths.maxPathDepth = 8;
    // The 2 x 2-pixel tiles inside the ball's outline (the image spans a tangent of 1 over its
    // 32 pixels) and below the rows of the highlight, the last quarter of the image.
    const double outline = 32.0 * std::tan(std::asin(radius / 1.2)) - 1.0;
    constexpr uint32_t side = 2, across = DivaScene::Width / side;
    const auto compared = [&](uint32_t tile) {
        const double x = side * (tile % across + 0.5) - 0.5 * DivaScene::Width;
        const double y = side * (tile / across + 0.5) - 0.5 * DivaScene::Height;
        return std::hypot(x, y) < outline && tile / across < 3 * across / 4;
    };
    expectBidirectionalTilesAgree(scene, true, 16, 16, side, compared);
}

// A ball of forward-scattering fog of the air's index in the open box, under its light: light
// that the fog scatters forward (a smooth event) on its way to a wall is a caustic there, which
// photons carry to the camera paths that reach that wall by a smooth event. The ball's surface
// is passed through, no event: a path from one wall through the ball to another reaches it by
// the rough event at the first, and light tracing and the connections make that path
// themselves. Bidirectional rendering with photons reads the box as weighted path tracing
// does, ring by ring. (Taken as smooth, the pass-through let such paths gather the photons as
// well: the walls read 2 % bright.)
TEST(DivaTracer, PhotonsAreNotGatheredThroughAPassThroughAfterARoughEvent)
{
    DivaScene scene;
    // Mean free path 0.8, nine tenths of it scattering.
    scene.sphere(scene.fog({1.0, 1.0, 1.0, 1.0}, 0.95, 1.0, 0.0, 0.8, 0.9), 0.6,
                 {0.0, -0.2, 0.0});
    scene.buildBox();
    scene.setup.parameters.maxPathDepth = scene.setup.subpaths.maxPathDepth = 8;
    expectRingsAgree(scene, DivaMode::PathTracingMis, DivaMode::Bidirectional, 64, 16, true);
}

// A mirror ball, a ball of smooth glass and balls of polished metal in the box, lit from
// under the ceiling: the light that reaches the walls and the camera by way of the ball is a
// hit on the light after an event that no light sample evaluates (a delta event), or after
// one whose lobe is so narrow that light samples seldom find it. With direct lighting alone
// the hit is the strategy for both, and the box renders as with both strategies weighted,
// under every caustics setting. (Direct lighting alone weighted every hit past the first
// vertex 0: the walls and the ceiling came out 7 to 20 % dark by the mirror and the glass;
// the polished balls showed a third of their highlight at 64 samples per pixel and came
// near it only by 256.)
TEST(DivaTracer, DirectLightingAloneKeepsTheLightOfMirrorsAndGlass)
{
    struct Case {
        const char *name;
        const char *type;
        double roughness;
        double ior;
    };
    const Case cases[] = {{"mirror", "conductor", 0.0, 0.0},
                          {"smooth glass", "dielectric", 0.0, 1.5},
                          {"smooth glass of the air's index", "dielectric", 0.0, 1.0},
                          {"polished metal", "conductor", 5.0, 0.0},
                          {"nearly polished metal", "conductor", 2.0, 0.0},
                          {"glossy metal", "conductor", 10.0, 0.0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (EnumCausticMode caustics :
             {EnumCausticMode::DirectIndirect, EnumCausticMode::None}) {
            SCOPED_TRACE(int(caustics));
            DivaScene scene;
            if (c.ior > 0.0)
                scene.sphere(scene.substrate(c.type, {{"roughness", c.roughness}, {"ior", c.ior}},
                                             {{"transmittance", 1.0}}),
                             0.5, {0.3, -0.4, 0.2});
            else
                scene.sphere(scene.substrate(c.type, {{"roughness", c.roughness}}), 0.5,
                             {0.3, -0.4, 0.2});
            scene.buildBox();
            scene.setup.subpaths.caustics = caustics;
            scene.setup.parameters.maxPathDepth = scene.setup.subpaths.maxPathDepth = 8;
            expectRingsAgree(scene, DivaMode::PathTracingMis, DivaMode::PathTracingDirect, 8, 8);
        }
    }
}

// A point light over a floor beside a vertical mirror, against the same scene with the
// light's mirror image in place of the mirror, through the thin lens and through the thick one
// (which takes no light paths), at bounce limits of 1 and unbounded, and a spot light of
// radius 0 alike: no camera path finds a light of no area by way of a mirror, so the light the
// floor gets from the mirror comes from the light subpaths alone, as photons in the modes that join
// nothing to the camera or cannot join it, by light tracing otherwise; every mode renders it as
// direct lighting renders the mirror image. (Path tracing with light samples, weighted or alone,
// traced no light subpath: the floor read 10-30 % dark ring by ring, and bidirectional rendering as
// dark through the thick lens, where it has no light tracing.) A glossy floor (a rough conductor,
// no diffuse lobe) gets no ordinary caustic photon: through the thick lens bidirectional
// rendering gathers the hidden light's photons there too. (It had none: the floor read 19 %
// dark.)
TEST(DivaTracer, ModesFindAPointLightInAMirror)
{
    struct Case {
        const char *name;
        bool thick;
        uint32_t limit;
        std::vector<DivaMode> modes;
        bool spot;
        double floorRoughness = 0.0;
    };
    const std::vector<DivaMode> thin{DivaMode::PathTracingMis, DivaMode::PathTracingDirect,
                                     DivaMode::LightTracing, DivaMode::Bidirectional};
    const std::vector<DivaMode> thick{DivaMode::PathTracingMis, DivaMode::Bidirectional};
    const Case cases[] = {{"thin lens", false, 256, thin, false},
                          {"thin lens, 1", false, 1, thin, false},
                          {"thick lens", true, 256, thick, false},
                          {"thick lens, 1", true, 1, thick, false},
                          {"spot, thin lens", false, 256, thin, true},
                          {"spot, thick lens", true, 256, thick, true},
                          {"glossy floor, thin lens", false, 256, thin, false, 20.0},
                          {"glossy floor, thick lens", true, 256, thick, false, 20.0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DivaScene mirror, image;
        test::buildMirrorAndImage(mirror, image, c.spot, c.thick, c.limit, c.floorRoughness);
        for (DivaMode mode : c.modes) {
            SCOPED_TRACE(int(mode));
            expectRingsAgree(image, DivaMode::PathTracingMis, mirror, mode, 16, 8, true);
        }
    }
}

// A point light in a clear bubble at the centre of a fog-filled glass ball over a floor
// (buildPointLightInAFogBall): all the light the floor gets has passed the fog, much of it
// scattered there. Weighted path tracing renders the floor's 4 x 4-pixel tiles clear of the
// ball's outline (their centres over 7 pixels from the image's centre; the outline's radius is
// 4.3) as light tracing does, tile by tile over the batches, with standard errors small enough
// that a bias of 5 % of the reference's mean stands out by six of them. (Direct lighting alone
// renders the same image under a light of no area, sample for sample: its light samples take
// every weight there.) In smooth glass of index 1.5 no light sample from the fog's points finds
// the light, since the bubble's surface refracts, and the light the fog scatters on to the
// floor comes there as the photons of the light subpaths these modes trace for a light of no
// area. (Those subpaths stopped at the fog's first point, as if its light sample found the
// light from there: the floor lost all the light the fog scatters, and the agreement sweep's
// room under such a ball 1.2 % of its walls'.) In glass of the air's index the fog's points
// are the light samples', which the photons leave to them.
TEST(DivaTracer, PathTracingFindsAPointLightScatteredByAFogInGlass)
{
    // Batches of 64 samples per pixel: the photons' light through refracting glass spreads more.
    struct Case {
        const char *name;
        double ior;
        uint32_t batches;
    };
    const Case cases[] = {{"refracting glass", 1.5, 32}, {"glass of the air's index", 1.0, 8}};
    constexpr uint32_t side = 4, across = DivaScene::Width / side, spp = 64;
    const auto clear = [](uint32_t tile) {
        const double x = side * (tile % across + 0.5) - 0.5 * DivaScene::Width;
        const double y = side * (tile / across + 0.5) - 0.5 * DivaScene::Height;
        return std::hypot(x, y) > 7.0;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DivaScene scene;
        scene.buildPointLightInAFogBall(c.ior);
        std::vector<double> first, second;
        for (uint32_t batch = 0; batch < c.batches; ++batch) {
            scene.renderWithPhotons(DivaMode::LightTracing, spp, 1000 + 17 * batch);
            const std::vector<double> reference = tileMeans(scene, spp, side);
            scene.renderWithPhotons(DivaMode::PathTracingMis, spp, 5000 + 17 * batch);
            const std::vector<double> image = tileMeans(scene, spp, side);
            for (uint32_t tile = 0; tile < image.size(); ++tile)
                if (clear(tile)) {
                    first.push_back(reference[tile]);
                    second.push_back(image[tile]);
                }
        }
        expectPairsAgree(first, second, 0.05);
    }
}

// The point light in a glass ball of thin fog over a floor, seen through a thick lens, which
// takes no light paths, with balls of clear glass between the camera and the floor
// (buildPointLightInAFogBallSeenThroughGlass): where the camera sees the floor through them
// (the 2 x 2-pixel tiles well inside the balls' images), bidirectional rendering renders it as
// weighted path tracing does, tile by tile over the batches, with standard errors small enough
// that a bias of 5 % stands out by six of them. The light the fog scatters once on to the floor
// passes delta events and one point of the fog: light tracing's join to the camera, which the
// thick lens does not take, and the photons of the light subpaths are its only strategies, and
// the camera reaches that floor by refractions alone. (Bidirectional rendering gathered those
// photons only where the camera sees a surface directly: the floor seen through the clear balls
// read 9.5 % dark, z -13.) Both modes gather this floor's light from photons alone, but for the
// little the fog scatters more than once, so that the gather radii, widened here to calm the
// photons' noise, blur both images alike.
TEST(DivaTracer, ThickLensGathersTheFogsPhotonsWhereTheCameraSeesThroughGlass)
{
    constexpr uint32_t side = 2, across = DivaScene::Width / side, spp = 64, batches = 20;
    constexpr float radiusScale = 4.0f;
    DivaScene scene;
    scene.buildPointLightInAFogBallSeenThroughGlass();
    scene.useThickLens();
    std::vector<double> first, second;
    for (uint32_t batch = 0; batch < batches; ++batch) {
        scene.renderWithPhotons(DivaMode::PathTracingMis, spp, 1000 + 17 * batch, true,
                                radiusScale);
        const std::vector<double> reference = tileMeans(scene, spp, side);
        scene.renderWithPhotons(DivaMode::Bidirectional, spp, 5000 + 17 * batch, true,
                                radiusScale);
        EXPECT_FALSE(scene.tracer.joinsCamera());
        const std::vector<double> image = tileMeans(scene, spp, side);
        for (uint32_t tile = 0; tile < image.size(); ++tile)
            if (DivaScene::seenThroughClearBall(side * (tile % across + 0.5),
                                                side * (tile / across + 0.5))) {
                first.push_back(reference[tile]);
                second.push_back(image[tile]);
            }
    }
    expectPairsAgree(first, second, 0.05);
}

// A directional light at 45 degrees over a floor beside a vertical mirror, against the same
// scene with the light's mirror image, a second directional light, in place of the mirror
// (buildDirectionalLightBesideAMirror): of the sun's size, of 1 degree and of 20 degrees.
// Light tracing and bidirectional rendering carry the mirrored light by light paths that leave
// the disk, path tracing only by hitting the disk by way of the mirror, which it does often
// enough to converge in a test's samples only at 20 degrees; every mode renders the floor as
// direct lighting renders the mirror image, 1.999 times as bright as the unmirrored floor.
// (Over a hundred samples path tracing meets a disk of 1 degree so seldom that it misses most
// of that light, which the agreement sweep read as bidirectional rendering and photon mapping
// 4 to 9 % bright.)
TEST(DivaTracer, ModesFindADirectionalLightInAMirror)
{
    struct Case {
        const char *name;
        double size;
        uint32_t spp;
        std::vector<DivaMode> modes;
    };
    const Case cases[] = {
        {"the sun's size", 0.5327458007923315, 128,
         {DivaMode::LightTracing, DivaMode::Bidirectional}},
        {"1 degree", 1.0, 128, {DivaMode::LightTracing, DivaMode::Bidirectional}},
        {"20 degrees", 20.0, 256, {DivaMode::LightTracing, DivaMode::Bidirectional}},
        {"20 degrees, camera paths", 20.0, 1024,
         {DivaMode::PathTracingMis, DivaMode::PathTracingDirect}}};
    constexpr uint32_t x0 = 2, x1 = 14, y0 = 4, y1 = 28;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DivaScene mirror, image;
        mirror.buildDirectionalLightBesideAMirror(false, c.size);
        image.buildDirectionalLightBesideAMirror(true, c.size);
        constexpr uint32_t referenceSpp = 256;
        image.render(DivaMode::PathTracingMis, referenceSpp, 1000);
        const std::vector<double> reference = pixelValues(image, referenceSpp);
        for (DivaMode mode : c.modes) {
            SCOPED_TRACE(int(mode));
            mirror.render(mode, c.spp, 2000);
            test::expectAgreementOverTiles(pixelValues(mirror, c.spp), reference, x0, x1, y0,
                                           y1);
        }
    }
}

// Bounce limits of 1, 2 and 3 count a path's bounces the same whichever strategy makes it, in
// the box with a smooth glass sphere and with a rough metal one, whose events count partly as
// rough and partly as smooth bounces, so that paths past the limits are faded rather than
// cut. (Camera paths were cut at random past the limits at every continuation and again where
// they hit the light, there also scaled by the leftover of that random number, while light
// samples and connections faded them once: with metal at 1, light tracing and bidirectional
// rendering read the walls 10 % bright.)
TEST(DivaTracer, ModesAgreeAtEveryBounceLimit)
{
    struct Case {
        const char *name;
        bool glass;
        uint32_t limit;
        std::vector<DivaMode> modes;
    };
    // Smooth glass is seen through by camera paths alone.
    const std::vector<DivaMode> throughGlass{DivaMode::PurePathTracing, DivaMode::Bidirectional};
    const std::vector<DivaMode> onMetal{DivaMode::PurePathTracing, DivaMode::PathTracingDirect,
                                        DivaMode::LightTracing, DivaMode::Bidirectional};
    const Case cases[] = {{"glass, 1", true, 1, throughGlass}, {"glass, 2", true, 2, throughGlass},
                          {"glass, 3", true, 3, throughGlass}, {"metal, 1", false, 1, onMetal},
                          {"metal, 2", false, 2, onMetal},     {"metal, 3", false, 3, onMetal}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DivaScene scene;
        const Material &ball =
            c.glass ? scene.substrate("dielectric", {{"ior", 1.5}, {"roughness", 0.0}},
                                      {{"transmittance", 1.0}})
                    : scene.substrate("conductor", {{"roughness", 30.0}}, {{"reflectance", 0.9}});
        // At the image's centre, whose tiles the rings compare apart.
        scene.sphere(ball, 0.5);
        scene.buildBox();
        scene.setup.parameters.maxPathDepth = scene.setup.subpaths.maxPathDepth = 16;
        scene.setup.subpaths.bouncesDiffuse = scene.setup.subpaths.bouncesSpecular = c.limit;
        for (DivaMode mode : c.modes) {
            SCOPED_TRACE(int(mode));
            expectRingsAgree(scene, DivaMode::PathTracingMis, mode, 8, 8, true);
        }
    }
}

// A conductor floor of roughness 1 under a point light just above it, seen from above: its
// energy compensation reads another table on near-specular camera paths (a first hit is one),
// and bidirectional rendering weighs light tracing onto the lens against the floor's direct
// light, which path tracing alone takes. (Light tracing shaded the floor as a path that is not
// near-specular, and bidirectional rendering mixed the two shadings: the sweep's sphere of
// textured roughness came out 1 to 2 % dark, this floor more.)
TEST(DivaTracer, ModesAgreeOnAConductorOfRoughnessOne)
{
    DivaScene scene;
    EXPECT_TRUE(BsdfData::Prepare());
    scene.buildConductorUnderAPointLight();
    for (DivaMode mode : {DivaMode::Bidirectional, DivaMode::LightTracing}) {
        SCOPED_TRACE(int(mode));
        expectRingsAgree(scene, DivaMode::PathTracingMis, mode, 4, 8);
    }
}

// A ball of fog (mean free path 0.25, white or coloured) in clear glass of the air's index in
// the box, at path depths 3, 4 and 8: light tracing joins the fog's points to the camera
// through the boundary, and the points past them, and renders the ball and the box around it
// as weighted path tracing does. (It joined neither: the ball was black and the walls seen
// through it hidden, and once the fog's points were joined, the light they scattered onto
// points beyond was still lost, 5 % at four vertices and 11 % at eight.)
TEST(DivaTracer, LightTracingSeesTheFogBehindAnIndexMatchedBoundary)
{
    struct Case {
        const char *name;
        vantu_sdk::Rgbad colour;
        uint32_t depth;
    };
    const Case cases[] = {{"white, 3", {1.0, 1.0, 1.0, 1.0}, 3},
                          {"white, 4", {1.0, 1.0, 1.0, 1.0}, 4},
                          {"white, 8", {1.0, 1.0, 1.0, 1.0}, 8},
                          {"coloured, 8", {0.9, 0.5, 0.2, 1.0}, 8}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DivaScene scene;
        scene.sphere(scene.fog(c.colour, 0.3), 0.5);
        scene.buildBox();
        scene.setup.parameters.maxPathDepth = scene.setup.subpaths.maxPathDepth = c.depth;
        // The ball fills the centre's tiles.
        expectRingsAgree(scene, DivaMode::PathTracingMis, DivaMode::LightTracing, 4, 16);
    }
}

// A ball of the subsurface material (mean free path 0.25, grey or coloured) in the box, at its
// centre or raised towards the light, at path depths 5 to 40: light paths cross its surface into
// the random walk and out of it as camera paths do, so that light tracing joins the points where
// the walk leaves the ball to the camera, and light tracing and bidirectional rendering render
// the ball and the box around it as path tracing does. All but touching the light, weighted
// path tracing renders it as pure path tracing does: the camera's hit of the light after the
// walk leaves the ball is weighed against the light sample taken there at the density it is
// taken with. (Light paths stopped at the surface: light tracing rendered the ball black and the
// walls around it dark, and bidirectional rendering, which weighted the strategies of light
// paths crossing the surface as though they were made, came out dark. The hit asked the light
// sample's density from behind the exit, where it was 0, and got no weight: weighted path
// tracing read the ball 45-60 % dark here, and 7-15 % in a larger box.)
TEST(DivaTracer, LightPathsCrossIntoTheRandomWalkOfASubsurfaceMaterial)
{
    struct Case {
        const char *name;
        vantu_sdk::Rgbad colour;
        uint32_t depth;
        double3 centre;
        DivaMode reference;
        std::vector<DivaMode> modes;
        // Samples per pixel of each render and renders of each mode.
        uint32_t spp = 4;
        uint32_t batches = 16;
    };
    const std::vector<DivaMode> withLightPaths{DivaMode::LightTracing, DivaMode::Bidirectional};
    const Case cases[] = {
        {"grey, 5", {0.8, 0.8, 0.8, 1.0}, 5, {0, 0, 0}, DivaMode::PathTracingMis, withLightPaths},
        {"grey, 8", {0.8, 0.8, 0.8, 1.0}, 8, {0, 0, 0}, DivaMode::PathTracingMis, withLightPaths},
        {"coloured, 8", {0.9, 0.6, 0.5, 1.0}, 8, {0, 0, 0}, DivaMode::PathTracingMis,
         withLightPaths},
        {"coloured, 40", {0.9, 0.6, 0.5, 1.0}, 40, {0, 0, 0}, DivaMode::PathTracingMis,
         withLightPaths},
        {"coloured, near the light, 8", {0.9, 0.6, 0.5, 1.0}, 8, {0, 0.3, 0},
         DivaMode::PathTracingDirect,
         {DivaMode::LightTracing, DivaMode::Bidirectional}},
        // Its top 0.04 under the light, where the light samples of direct lighting are too
        // noisy for a reference: to enough samples that a bias of 5 % in the walls' ring fails.
        {"coloured, touching the light, 8", {0.9, 0.6, 0.5, 1.0}, 8, {0, 0.45, 0},
         DivaMode::PurePathTracing, {DivaMode::PathTracingMis}, 64, 32}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DivaScene scene;
        EXPECT_TRUE(BsdfData::Prepare());
        const vantu_sdk::Node node = scene.emitters.create("subsurface");
        test::EmitterScene::set(node, "scale", 25.0);
        test::EmitterScene::set(node, "color", c.colour);
        // The ball fills the centre's tiles.
        scene.sphere(scene.prepared(std::make_unique<MaterialSubstrate>(node)), 0.5, c.centre);
        scene.buildBox();
        scene.setup.parameters.maxPathDepth = scene.setup.subpaths.maxPathDepth = c.depth;
        for (DivaMode mode : c.modes) {
            SCOPED_TRACE(int(mode));
            expectRingsAgree(scene, c.reference, mode, c.spp, c.batches);
        }
    }
}

// A small light facing the camera in a fog ball of radius 0.5 (mean free path 0.25) that
// fills clear glass of the air's index or refracting smooth glass, or behind such a ball: the
// light the camera sees through the fog unscattered, and sees after the glass refracts or
// reflects it, reaches it by the camera's hits alone, which every mode counts. Path tracing
// with light samples, weighted, and bidirectional rendering render it as pure path tracing
// does. (A hit reached through a scattering medium was left to light samples in every mode
// that takes them, also where none is taken for it: at the camera and after a delta event.
// The light in the fog came out half as bright, a third of it in refracting glass.)
TEST(DivaTracer, ModesRenderALightSeenThroughAFog)
{
    for (const test::LightInFog &c : test::lightsInFog) {
        SCOPED_TRACE(c.name);
        DivaScene scene;
        scene.buildLightInFog(c);
        for (DivaMode mode : {DivaMode::PathTracingMis, DivaMode::Bidirectional}) {
            SCOPED_TRACE(int(mode));
            expectRingsAgree(scene, DivaMode::PurePathTracing, mode, 16, 8);
        }
    }
}

// A light behind a ball of rough glass (index 1.5, roughness 100) filled with fog (mean free
// path 1/6), which holds a clear ball of its index and of higher precedence: the camera sees the
// light through the fog, and the connections from the ball's front to light vertices on its
// back and in the fog cross the clear ball. At path depth 4 bidirectional rendering reads the
// ball's tiles as weighted path tracing does, to enough samples that a bias of 5 % fails.
// (Those connections were attenuated by the fog over their whole length as well as by their
// shadow ray's walk past the clear ball: the ball came out 8 % dark here, a quarter dark at
// unbounded depth.)
TEST(DivaTracer, ConnectionsThroughAClearBallInFoggedGlassAbsorbOnce)
{
    DivaScene scene;
    const Material &fog = scene.fog({1.0, 1.0, 1.0, 1.0}, 0.0, 1.5, 100.0, 1.0 / 6.0, 1.0);
    const vantu_sdk::Node clear = scene.emitters.create("dielectric");
    test::EmitterScene::set(clear, "ior", 1.5);
    test::EmitterScene::set(clear, "priority", -1LL);
    test::EmitterScene::set(clear, "transmittance", vantu_sdk::Rgbad{1.0, 1.0, 1.0, 1.0});
    scene.sphere(scene.prepared(std::make_unique<MaterialSubstrate>(clear)), 0.4);
    scene.buildLightInFog({"behind fogged rough glass", 1.5, {0, 0, -0.8}, 1.0f}, &fog);
    scene.setup.parameters.maxPathDepth = scene.setup.subpaths.maxPathDepth = 4;
    // The 2 x 2-pixel tiles inside the ball's outline (the image spans a tangent of 1 over its
    // 32 pixels).
    const double outline = 32.0 * std::tan(std::asin(0.5 / 1.8)) - 1.0;
    constexpr uint32_t side = 2, across = DivaScene::Width / side;
    const auto compared = [&](uint32_t tile) {
        const double x = side * (tile % across + 0.5) - 0.5 * DivaScene::Width;
        const double y = side * (tile / across + 0.5) - 0.5 * DivaScene::Height;
        return std::hypot(x, y) < outline;
    };
    expectBidirectionalTilesAgree(scene, false, 64, 32, side, compared, 0.05);
}

// A light inside a ball of absorbing glass: light paths start in the glass's medium, so that
// light tracing and bidirectional rendering see the light dimmed by the glass as path tracing
// does. Through glass of the air's index path tracing with light samples is the reference;
// through smooth glass of a higher index, which light samples and light tracing cannot cross,
// pure path tracing is. (Light paths started outside every dielectric: they crossed the glass
// unattenuated, then took its surface for the way in and went on in its absorption outside,
// and light tracing came out hundreds of times dark. Started inside, they left refracting
// glass into a medium without an index, and bidirectional rendering came out 9 % dark.)
TEST(DivaTracer, LightPathsStartInTheMediumAroundTheirEmitter)
{
    struct Case {
        const char *name;
        double ior;
        // The ball's centre, where the light lies, and its radius; the light faces down,
        // hidden from the camera, or the camera and seen by it.
        double3 centre;
        double radius;
        bool facingCamera;
        DivaMode reference;
        std::vector<DivaMode> modes;
        // Samples per pixel: the refracted light is seen by path tracing alone, which is noisy.
        uint32_t spp;
    };
    const Case cases[] = {
        {"glass of the air's index", 1.0, {0, 0.75, 0}, 0.2, false, DivaMode::PathTracingDirect,
         {DivaMode::LightTracing, DivaMode::Bidirectional}, 16},
        {"refracting glass", 1.3, {0, 0, 0}, 0.5, true, DivaMode::PurePathTracing,
         {DivaMode::Bidirectional}, 64}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DivaScene scene;
        scene.sphere(scene.substrate("dielectric", {{"ior", c.ior}, {"depth", 20.0}},
                                     {{"transmittance", 0.3}}),
                     c.radius, c.centre);
        scene.addBoxWalls();
        if (c.facingCamera)
            scene.addLight(c.centre, 0.3f, true, 2.0, {0, 0, 1});
        else
            scene.addLight(c.centre, 0.15f, false, 2.0);
        scene.finish(2.0);
        scene.setup.parameters.maxPathDepth = scene.setup.subpaths.maxPathDepth = 8;
        for (DivaMode mode : c.modes) {
            SCOPED_TRACE(int(mode));
            expectTilesAgree(scene, c.reference, mode, c.spp);
        }
    }
}

TEST(DivaTracer, SamplesThatAreNotFiniteNeverReachTheImage)
{
    DivaScene scene;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    scene.buildDome(0.5f, 0.5);
    // One lane of the dome's radiance is not a number.
    scene.dome.horizonRadiance[3] = nan;
    scene.dome.zenithRadiance[3] = nan;
    scene.render(DivaMode::PurePathTracing, 1, 3);
    EXPECT_GT(scene.thread().droppedSamples, 0u);
    for (uint32_t i = 0; i < scene.buffers.newProduction.xyzSums.count; ++i) {
        const float3 &v = scene.buffers.newProduction.xyzSums.data[i];
        ASSERT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z)) << i;
    }
    for (uint32_t i = 0; i < DivaScene::Width * DivaScene::Height; ++i)
        EXPECT_EQ(scene.buffers.production.sampleCounts.data[i], 1u) << "dropped samples count";
}

// Workers render rows of their own while their light paths splat anywhere: the image is the
// one worker's estimate (run under ThreadSanitizer, no race is reported).
TEST(DivaTracer, WorkersSplatIntoTheSameImageConcurrently)
{
    DivaScene scene;
    scene.buildBox();
    const Estimate single = estimate(scene, DivaMode::LightTracing, 2, 8);

    constexpr uint32_t workerCount = 4, spp = 4;
    scene.clear();
    scene.prepare(DivaMode::LightTracing, 77);
    std::vector<std::unique_ptr<DivaThread>> workers;
    for (uint32_t i = 0; i < workerCount; ++i) {
        workers.push_back(std::make_unique<DivaThread>());
        scene.prepareWorker(*workers.back(), i, 77);
    }
    std::vector<std::thread> threads;
    for (uint32_t i = 0; i < workerCount; ++i)
        threads.emplace_back([&scene, &workers, i] {
            for (uint32_t s = 0; s < spp; ++s)
                for (uint32_t y = i; y < DivaScene::Height; y += workerCount)
                    for (uint32_t x = 0; x < DivaScene::Width; ++x)
                        scene.tracer.renderPixel(*workers[i], x, y);
        });
    for (std::thread &thread : threads)
        thread.join();
    uint64_t samples = 0;
    for (const auto &worker : workers)
        samples += worker->samplesDone;
    EXPECT_EQ(samples, uint64_t(spp) * DivaScene::Width * DivaScene::Height);
    // Four times the samples of one batch: half its spread, within four of the batches' error.
    EXPECT_NEAR(scene.meanIntensity(spp), single.mean, 4.0 * single.error * std::sqrt(8.0) / 2.0);
}

} // namespace
} // namespace qx::vantu

namespace qx::vantu {
namespace {

// The back wall is a mirror: it throws the light onto the floor, and the camera sees that
// caustic in it. With photons, bidirectional rendering leaves the caustic paths seen in the
// mirror to the photons gathered on the floor; without them (path tracing, or bidirectional
// rendering before the first photons exist) the camera paths carry those paths at full
// weight. Rendering the same samples with photons, without them and with the photons dropped
// shows the caustic each way carries: the same light, none lost or counted twice, within the
// noise and the blur of the gather radius.
TEST(DivaTracer, CausticPhotonsCarryTheCausticSeenInAMirror)
{
    DivaScene scene;
    scene.buildBox(false, &scene.substrate("conductor", {{"roughness", 0.0}}), 1.9f);
    // Camera, mirror, floor, mirror, light.
    scene.setup.parameters.maxPathDepth = 6;
    scene.setup.subpaths.maxPathDepth = 6;
    constexpr uint32_t batches = 16, spp = 8;
    std::vector<double> plain, photons, dropped;
    for (uint32_t b = 0; b < batches; ++b) {
        const uint32_t seed = 1000 + 17 * b;
        plain.push_back(scene.render(DivaMode::Bidirectional, spp, seed));
        photons.push_back(scene.renderWithPhotons(DivaMode::Bidirectional, spp, seed));
        dropped.push_back(scene.renderWithPhotons(DivaMode::Bidirectional, spp, seed, false));
    }
    auto difference = [](const std::vector<double> &a, const std::vector<double> &b) {
        uint32_t next = 0;
        return estimateOf(uint32_t(a.size()), [&](uint32_t) {
            const uint32_t i = next++;
            return a[i] - (b.empty() ? 0.0 : b[i]);
        });
    };
    const Estimate byPaths = difference(plain, dropped);
    const Estimate byPhotons = difference(photons, dropped);
    const Estimate change = difference(photons, plain);
    EXPECT_GT(byPaths.mean, 4.0 * byPaths.error) << "the mirror shows a caustic";
    EXPECT_GT(byPhotons.mean, 4.0 * byPhotons.error) << "photons carry it";
    // A tenth of the caustic for the blur of the gather disc at the floor's edges. Light
    // traced from the floor, seen directly, that reached it through the caustic would be
    // counted a second time: about a quarter of the caustic here.
    EXPECT_NEAR(change.mean, 0.0, 3.0 * change.error + 0.1 * byPaths.mean);

    // Path tracing alone agrees with the image with photons.
    const Estimate reference = estimate(scene, DivaMode::PathTracingMis, spp, batches);
    const Estimate withPhotons = difference(photons, {});
    expectAgree(withPhotons, reference);
}

// Seen directly, an emitter shows the radiance its unit states, times the camera's response;
// a "source" emitter shows its colour times its energy whatever the lens and the exposure. The
// camera's 50 mm lens on a 24 mm sensor weights its rays well away from 1.
TEST(DivaTracer, EmittersSeenDirectlyShowTheRadianceOfTheirUnit)
{
    constexpr double Pi = 3.14159265358979323846;
    constexpr float Side = 8.0f;
    constexpr double Area = double(Side) * Side;
    const Rgb colour{1.0f, 0.5218f, 0.1333f};
    const double energy = 20.79;
    struct Case {
        const char *unit;
        // The radiance scale of the colour's spectrum, from the energy, the emitter's
        // luminous and radiant integrals and the panel's area.
        double (*scale)(double e, double luminous, double radiant);
    };
    const Case cases[] = {
        {"lumen", [](double e, double l, double) { return e / (2.0 * Pi * l * Area); }},
        {"lux", [](double e, double l, double) { return e / (2.0 * Pi * l); }},
        {"candela", [](double e, double l, double) { return e / (l * Area); }},
        {"luminance", [](double e, double l, double) { return e / l; }},
        {"watts", [](double e, double, double r) { return e / (2.0 * Pi * r * Area); }},
        {"exitance", [](double e, double, double r) { return e / (2.0 * Pi * r); }},
        {"intensity", [](double e, double, double r) { return e / (r * Area); }},
        {"radiance", [](double e, double, double r) { return e / r; }},
        {"source", [](double e, double, double) { return e; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.unit);
        DivaScene s;
        test::CameraScene::set(s.cameras.lens, "steps[0].focalLen", 50.0);
        s.camera.onCreate(s.cameras.path(), false);
        s.camera.onUpdateWavelengths(s.conversion);
        const vantu_sdk::Node node = s.emitters.create("emitter");
        test::EmitterScene::set(node, "unit", String(c.unit));
        test::EmitterScene::set(node, "energy", energy);
        test::EmitterScene::setColour(node, colour.r, colour.g, colour.b);
        auto owned = std::make_unique<EmitterArea>(node);
        EmitterArea &light = *owned;
        light.initialize(node);
        light.sceneRadius = 8.0;
        light.sceneDiskPdf = 1.0 / (Pi * 64.0);
        light.onPrepare();
        s.materials.push_back(std::move(owned));
        // A panel that fills the view, facing the camera.
        Instance *panel = s.quad(light, {0, 0, 0}, {1, 0, 0}, {0, 0, 1}, Side);
        EmitterSample entry;
        entry.instance = panel;
        entry.emitter = &light;
        entry.emitterIndex = panel->emitterIndex = 0;
        entry.instanceIndex = panel->index;
        s.lightList.push_back(entry);
        s.finish(8.0);
        ASSERT_NEAR(panel->totalArea, Area, 1e-3 * Area);
        const bool source = std::string(c.unit) == "source";
        const double scale = c.scale(energy, light.luminousIntegral, light.radiantIntegral);

        for (DivaMode mode : {DivaMode::PathTracingMis, DivaMode::Bidirectional}) {
            s.prepare(mode, 7);
            DivaThread &worker = s.thread();
            // The camera's response to one of its rays, the same over the whole image.
            ImportanceTree &tree = worker.paths.camera;
            tree.reset();
            ImportanceNode &aperture = tree.take(nullptr, 1);
            NodeBranch branch;
            ASSERT_TRUE(
                aperture.generateOnCamera(branch, tree, s.camera, {16.5f, 16.5f}, {0.5, 0.5}));
            const double ray = double(aperture.throughput[0]) * tree.apertureSample.weight[0];
            ASSERT_GT(std::fabs(ray - 1.0), 0.5) << "the lens must weight its rays";
            for (double response : {1.0, 4.0}) {
                SCOPED_TRACE("mode " + std::to_string(int(mode)) + ", response " +
                             std::to_string(response));
                // The exposure that makes the camera's whole response the given one.
                const double exposure = response / ray;
                s.camera.sensor.iso = 100.0f;
                s.camera.shutterSpeed = float(exposure);
                s.clear();
                const uint32_t spp = 8;
                double expected = 0.0;
                for (uint32_t k = 0; k < spp; ++k) {
                    s.conversion.updateWavelengths((float(k) + 0.5f) / float(spp));
                    for (const auto &material : s.materials)
                        material->onUpdateWavelengths(s.conversion);
                    worker.paths.camera.apertureMaterial.onUpdateWavelengths(s.conversion);
                    const float3 xyz =
                        s.conversion.specToXyz(light.colorSpectrum(colour, float(scale)));
                    expected += double(xyz.x) + xyz.y + xyz.z;
                    for (uint32_t y = 0; y < DivaScene::Height; ++y)
                        for (uint32_t x = 0; x < DivaScene::Width; ++x)
                            s.tracer.renderPixel(worker, x, y);
                }
                // The radiance the image shows after the exposure.
                expected *= (source ? 1.0013256 : response) / double(spp);
                std::vector<double> pixels;
                for (uint32_t y = 0; y < DivaScene::Height; ++y)
                    for (uint32_t x = 0; x < DivaScene::Width; ++x) {
                        const float3 &v =
                            s.buffers.newProduction.xyzSums.data[y * (DivaScene::Width + 1) + x];
                        pixels.push_back((double(v.x) + v.y + v.z) * exposure / double(spp));
                    }
                double mean = 0.0, squares = 0.0;
                for (double p : pixels) {
                    mean += p;
                    squares += p * p;
                }
                const double n = double(pixels.size());
                mean /= n;
                const double error =
                    std::sqrt(std::max(0.0, squares / n - mean * mean) / (n - 1.0));
                // Single-precision sums leave a relative 1e-4 beyond the noise.
                EXPECT_NEAR(mean, expected, 4.0 * error + 1e-4 * expected);
            }
        }
    }
}

// The tracer reads the camera's per-sample constants once, so what the camera's own operations
// change after the tracer was set up must still reach the next samples: the aperture vertex
// faces the way the camera now looks and carries the importance of its new lens.
TEST(DivaTracer, CameraChangesAfterSetUpReachTheSamples)
{
    DivaScene s;
    s.buildBox(true);
    s.prepare(DivaMode::PathTracingMis, 7);
    DivaThread &worker = s.thread();
    const auto sampleAperture = [&] {
        s.tracer.renderPixel(worker, DivaScene::Width / 2, DivaScene::Height / 2);
        const ImportanceNode &aperture = worker.paths.camera.at(0);
        EXPECT_EQ(aperture.kind, VertexKind::Aperture);
        return std::pair{aperture.facingNormal, aperture.throughput[0]};
    };
    const auto expectSame = [](float3 a, float3 b) {
        EXPECT_EQ(a.x, b.x);
        EXPECT_EQ(a.y, b.y);
        EXPECT_EQ(a.z, b.z);
    };
    const ImportanceNode::CameraConstants before = ImportanceNode::cameraConstants(s.camera);
    auto [normal, importance] = sampleAperture();
    expectSame(normal, before.normal);
    EXPECT_EQ(importance, before.importance);

    s.camera.onRotateByAxisY(0.25f);
    std::tie(normal, importance) = sampleAperture();
    expectSame(normal, s.camera.onGetNormal());
    EXPECT_NE(normal.x, before.normal.x);

    test::CameraScene::set(s.cameras.lens, "steps[0].fStop", 4.0);
    s.camera.onCreate(s.cameras.path(), false);
    std::tie(normal, importance) = sampleAperture();
    const float lens = ImportanceNode::cameraConstants(s.camera).importance;
    EXPECT_EQ(importance, lens);
    EXPECT_NE(importance, before.importance);
}


} // namespace
} // namespace qx::vantu


