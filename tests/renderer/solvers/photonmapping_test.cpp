#include "renderer/solvers/photonmapping.h"

#include "../materials/materialscene.h"
#include "divascene.h"
#include "imagedomescene.h"
#include "renderer/materials/bsdfmsa.h"
#include "renderer/materials/materialsubstrate.h"
#include "renderer/solvers/diva.h"
#include "support/logcapture.h"
#include "support/scratchdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace qx::vantu {
namespace {

using rudevova::MisTriple;
using rudevova::Rudevova;
using test::DivaScene;

// Makes the render scene's emitter list from the fixture's lights, as scene preparation does.
void listEmitters(DivaScene &s)
{
    for (const EmitterSample &light : s.lightList) {
        EmitterEntry &entry = s.scene.emitters.add();
        entry.instance = s.scene.instances[light.instanceIndex];
        entry.material = light.emitter;
        entry.index = light.emitterIndex;
        entry.instanceIndex = light.instanceIndex;
    }
}

// X + Y + Z per sample of every pixel of a photon-mapping render, row by row: its sum over the
// mean sample count of the image, since light-tracing splats land in a pixel whatever its own
// count.
std::vector<double> perSampleValues(const VsiBuffers &b)
{
    uint64_t samples = 0;
    for (uint32_t y = 0; y < DivaScene::Height; ++y)
        for (uint32_t x = 0; x < DivaScene::Width; ++x)
            samples += b.production.sampleCounts.at(x, y);
    const double perPixel =
        std::max(double(samples) / double(DivaScene::Width * DivaScene::Height), 1.0);
    std::vector<double> values;
    for (uint32_t y = 0; y < DivaScene::Height; ++y)
        for (uint32_t x = 0; x < DivaScene::Width; ++x) {
            const float3 &v = b.newProduction.xyzSums.at(x, y);
            values.push_back((double(v.x) + v.y + v.z) / perPixel);
        }
    return values;
}

// A photon-mapping solver bound to a fixture scene and driven step by step on its pool,
// without the render thread: its samples land in render-state buffers of the camera's size.
class PhotonRender {
public:
    PhotonRender(DivaScene &s, uint32_t workers, uint64_t seed, uint32_t depth)
        : solver(vantu_sdk::Node())
    {
        solver.renderScene = &s.scene;
        // The fixture's camera, or the thick lens it looks through instead.
        solver.camera = s.tracing.camera == &s.thickLens ? static_cast<Camera *>(&s.thickLens)
                                                         : &s.camera;
        solver.colorConversion = s.conversion;
        solver.numThreads = workers;
        solver.iHost = seed;
        // The bounce limits the fixture gives the production solver, as a beauty pass gives
        // both.
        solver.parameters.bouncesDiffuse = s.setup.subpaths.bouncesDiffuse;
        solver.parameters.bouncesSpecular = s.setup.subpaths.bouncesSpecular;
        EXPECT_TRUE(solver.onParameter({"maxPathDepth", String(depth)}));
        solver.onCreate();
        solver.onCreateThreads(workers);
        VsiBuffers &b = solver.vsi.buffers;
        EXPECT_TRUE(b.newProduction.xyzSums.create(DivaScene::Width + 1, DivaScene::Height + 1));
        EXPECT_TRUE(
            b.newProduction.subpixelSums.create(2 * DivaScene::Width + 1, 2 * DivaScene::Height + 1));
        EXPECT_TRUE(b.production.sampleCounts.create(DivaScene::Width, DivaScene::Height));
    }

    // Radius pre-pass, the photons-only first step, then `steps` steps with shrinking radii.
    void run(uint32_t steps)
    {
        if (solver.tracing.emitterCount == 0)
            solver.pathMode = 0;
        ASSERT_TRUE(solver.computeRadii());
        ASSERT_TRUE(solver.estimateStep(true));
        for (uint32_t n = 0; n < steps; ++n) {
            ASSERT_TRUE(solver.estimateStep(false));
            solver.shrinkRadii(n);
            solver.iterations += 1;
        }
    }

    // X + Y + Z of pixel (x, y): its sum over its samples.
    double pixel(uint32_t x, uint32_t y) const
    {
        const VsiBuffers &b = solver.vsi.buffers;
        const float3 &v = b.newProduction.xyzSums.at(x, y);
        const uint32_t n = b.production.sampleCounts.at(x, y);
        return (double(v.x) + v.y + v.z) / double(std::max(n, 1u));
    }

    // The per-sample values of every pixel (perSampleValues).
    std::vector<double> pixelValues() const { return perSampleValues(solver.vsi.buffers); }

    Rudevova solver;
};

struct Estimate {
    double mean = 0.0;
    double error = 0.0;
};

Estimate estimateOf(const std::vector<double> &values)
{
    double mean = 0.0;
    for (double v : values)
        mean += v;
    mean /= double(values.size());
    double variance = 0.0;
    for (double v : values)
        variance += (v - mean) * (v - mean);
    variance /= double(values.size() - 1);
    return {mean, std::sqrt(variance / double(values.size()))};
}

// ---------------------------------------------------------------------------------------------
// Running multiple-importance quantities

TEST(PhotonMappingWeights, ContinuationEstimateFollowsTheLargestLane)
{
    struct Case {
        float largest;
        float expected;
    };
    // 0.5^0.65: a light vertex whose largest lane is 0.5 goes on with this probability.
    const Case cases[] = {{0.5f, 0.63728f}, {1.0f, 1.0f}, {4.0f, 1.0f}, {0.0f, 1e-4f},
                          {1e-9f, 1e-4f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.largest);
        SpecF w;
        w[3] = c.largest;
        w[5] = c.largest * 0.5f;
        EXPECT_NEAR(rudevova::continuationEstimate(w), c.expected, 1e-4f);
    }
}

TEST(PhotonMappingWeights, TriplesFollowArrivalAndDeparture)
{
    struct Case {
        const char *name;
        float smoothness;
        double p, q, cosine, b;
        MisTriple expected;
    };
    // From dVCM 2, dVC 3, dVM 5: a specular sample keeps only the squared cosine; a rough one
    // of density p followed with probability b restarts dVCM at 1 / (b p)^2, its reverse density
    // q counting with the other subpath's continuation probability 0.5.
    const double k = (0.5 / (0.5 * 2.0)) * (0.5 / (0.5 * 2.0)), e = 0.125 * 0.125;
    const Case cases[] = {
        {"specular", 0.999f, 2.0, 0.25, 0.5, 1.0, {0.0, 3.0 * 0.25, 5.0 * 0.25}},
        {"rough", 0.3f, 2.0, 0.25, 0.5, 0.5, {1.0, k * (2.0 + e * 3.0), k * (1.0 + e * 5.0)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MisTriple m{2.0, 3.0, 5.0};
        rudevova::misLeave(m, c.p, c.q, 0.5, c.smoothness, c.cosine, c.b);
        EXPECT_DOUBLE_EQ(m.dVCM, c.expected.dVCM);
        EXPECT_DOUBLE_EQ(m.dVC, c.expected.dVC);
        EXPECT_DOUBLE_EQ(m.dVM, c.expected.dVM);
    }
    // Arrival over length 2 at cosine 0.5; a grazing arrival changes nothing.
    MisTriple m{1.0, 1.0, 1.0};
    rudevova::misArrive(m, 2.0, 0.5);
    EXPECT_DOUBLE_EQ(m.dVCM, 64.0);
    EXPECT_DOUBLE_EQ(m.dVC, 4.0);
    EXPECT_DOUBLE_EQ(m.dVM, 4.0);
    rudevova::misArrive(m, 2.0, 1e-13);
    EXPECT_DOUBLE_EQ(m.dVCM, 64.0);
}

// Emitter hits through a vertex and its direct light weigh only each other where light paths
// cannot serve the vertex: in a medium, on a shading frame bent by normal mapping, on an
// object that casts no shadows, on geometry infinitely far. Light paths end at such a first
// hit, and on every object that casts no shadows.
TEST(PhotonMappingWeights, TwoTechniqueVerticesAreTheOnesLightPathsCannotServe)
{
    DivaScene s;
    Instance *wall = s.quad(s.lambert(0.5f), {0, 0, 0}, {1, 0, 0}, {0, 0, 1}, 1.0f);
    ASSERT_TRUE(wall && (wall->renderFlags & RenderFlag::CastShadows));
    const uint32_t flags = wall->renderFlags;
    const Intersector *distant[] = {wall->intersector};
    Rudevova solver{vantu_sdk::Node()};
    MaterialContext straight, bent;
    bent.flags = MaterialFlag::NormalBent;
    struct Case {
        const char *name;
        uint8_t kind;
        int32_t depth;
        bool bentFrame, shadows, far;
        bool twoTechniques, lightVertexCounts;
    };
    const Case cases[] = {
        {"plain first hit", VertexKind::Surface, 2, false, true, false, false, true},
        {"plain deeper", VertexKind::Surface, 3, false, true, false, false, true},
        {"bent first hit", VertexKind::Surface, 2, true, true, false, true, false},
        {"bent deeper", VertexKind::Surface, 3, true, true, false, true, true},
        {"no shadows deeper", VertexKind::Surface, 3, false, false, false, true, false},
        {"infinitely far", VertexKind::Surface, 2, false, true, true, true, false},
        {"medium", VertexKind::Medium, 3, false, true, false, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        wall->renderFlags = c.shadows ? flags : flags & ~RenderFlag::CastShadows;
        solver.tracing.distantIntersectors = c.far ? distant : nullptr;
        solver.tracing.distantIntersectorCount = c.far ? 1 : 0;
        RadianceNode v;
        v.kind = c.kind;
        v.depth = c.depth;
        v.instance = wall;
        v.context = c.bentFrame ? &bent : &straight;
        EXPECT_EQ(solver.twoTechniques(v), c.twoTechniques);
        EXPECT_EQ(solver.lightVertexCounts(v), c.lightVertexCounts);
    }
}

// ---------------------------------------------------------------------------------------------
// Parameters

TEST(PhotonMappingSolver, ParametersAreTakenAsTheSolverReadsThem)
{
    struct Case {
        const char *value;
        uint32_t depth;
    };
    // The depth is read as an unsigned number and never below 3.
    const Case cases[] = {{"0", 3}, {"2", 3}, {"3", 3}, {"4", 4}, {"128", 128}, {"-1", 4294967295u}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        Rudevova solver{vantu_sdk::Node()};
        solver.pathMode = 0;
        EXPECT_TRUE(solver.onParameter({"maxPathDepth", c.value}));
        EXPECT_EQ(solver.maxPathDepth, c.depth);
        EXPECT_EQ(solver.pathMode, 4u);
    }
    Rudevova solver{vantu_sdk::Node()};
    EXPECT_TRUE(solver.onParameter({"disableMis", "true"}));
    EXPECT_TRUE(solver.onParameter({"uniqueUnion", "True"}));
    EXPECT_TRUE(solver.onParameter({"depthImportanceContribution", "3"}));
    EXPECT_TRUE(solver.onParameter({"depthRadianceContribution", "0"}));
    EXPECT_TRUE(solver.disableMis);
    EXPECT_FALSE(solver.uniqueUnion) << "flags compare the exact text";
    EXPECT_EQ(solver.depthImportanceContribution, 3);
    EXPECT_EQ(solver.depthRadianceContribution, 0);
    // Base settings are left to the solver base.
    EXPECT_FALSE(solver.onParameter({"endingMode", "time"}));
    EXPECT_FALSE(solver.onParameter({"divaMode", "bpt"}));
}

TEST(PhotonMappingSolver, DeveloperTagNamesTheSettings)
{
    Rudevova solver{vantu_sdk::Node()};
    solver.parameters.renderId = 42;
    solver.onParameter({"maxPathDepth", "8"});
    solver.onParameter({"uniqueUnion", "true"});
    solver.onParameter({"depthImportanceContribution", "2"});
    solver.onParameter({"depthRadianceContribution", "1"});
    EXPECT_EQ(std::string(solver.onComputeDevRenderInfoString(true).buf()),
              "_VantuId42_hyp_vcm_depth8_IR( 2-1 )_Level0.46_sec0_Denoised");
    solver.onParameter({"maxPathDepth", "9"});
    EXPECT_EQ(std::string(solver.onComputeDevRenderInfoString(false).buf()).find("_depth"),
              std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Radii

// The pre-pass gives every pixel that sees a surface of the box a radius proportional to its
// distance, and pixels that see nothing keep 0. A band of one worker covers the region and
// never runs past it (the band formula ends one row below the region for a single worker).
TEST(PhotonMappingSolver, RadiusPrepassStaysInsideTheRegion)
{
    DivaScene box;
    box.buildBox();
    listEmitters(box);
    PhotonRender render(box, 1, 5, 4);
    Rudevova &solver = render.solver;
    ASSERT_EQ(solver.radiusImage.width, DivaScene::Width);
    ASSERT_EQ(solver.radiusImage.height, DivaScene::Height);
    struct Case {
        uint32_t first, last, rows;
    };
    const Case cases[] = {{0, DivaScene::Height, DivaScene::Height},
                          {0, DivaScene::Height - 1, DivaScene::Height},
                          {30, 1000, 2},
                          {DivaScene::Height, DivaScene::Height + 4, 0},
                          {5, 4, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(solver.computeDirectRadiiPerThread(solver.radiusImage, 0, c.first, c.last),
                  c.rows);
    }
    ASSERT_TRUE(solver.computeRadii());
    const float centre = solver.radiusImage.at(DivaScene::Width / 2, DivaScene::Height / 2);
    const float corner = solver.radiusImage.at(0, 0);
    EXPECT_GT(centre, 0.0f);
    EXPECT_EQ(corner, 0.0f) << "the corner pixel looks past the open box";
    EXPECT_EQ(solver.maxRadius, *std::max_element(solver.radiusImage.data,
                                                   solver.radiusImage.data +
                                                       solver.radiusImage.count));
    // The back wall lies 4.5 from the camera; each of its pixels spans about 0.014 there.
    EXPECT_NEAR(centre, 4.5f * 1.75f * 0.0156f, 0.02f);
    const uint2 middle{DivaScene::Width / 2, DivaScene::Height / 2};
    solver.shrinkRadii(0);
    EXPECT_FLOAT_EQ(solver.radiusAt(middle), centre * std::sqrt(0.9f));
    // Far into a render the radii still shrink by the schedule, without drifting from it: in
    // single precision, in place, they stopped where the factor came within half a float step
    // of 1.
    double expected = double(centre) * std::sqrt(0.9);
    for (uint32_t n = 1; n < 3000000; ++n) {
        solver.radiusSchedule.shrink(n);
        expected *= std::sqrt((double(n) + 0.9) / (double(n) + 1.0));
    }
    solver.shrinkRadii(3000000);
    expected *= std::sqrt(3000000.9 / 3000001.0);
    EXPECT_NEAR(solver.radiusAt(middle) / expected, 1.0, 1e-6);
    float largest = 0.0f;
    for (uint32_t y = 0; y < DivaScene::Height; ++y)
        for (uint32_t x = 0; x < DivaScene::Width; ++x)
            largest = std::max(largest, solver.radiusAt({x, y}));
    EXPECT_FLOAT_EQ(solver.maxRadius, largest);
}

// ---------------------------------------------------------------------------------------------
// Cross-solver agreement

// The square of pixels first .. last - 1 in x and y.
struct Region {
    uint32_t first = 0;
    uint32_t last = DivaScene::Width;
};

// The mean per sample of X + Y + Z over a region of render-state buffers: light-tracing splats
// land in pixels whatever their sample counts, so the mean of sum / count per pixel would carry
// the spread of those counts over the first steps.
double regionMean(const VsiBuffers &buffers, const Region &r, uint64_t samplesPerPixel = 0)
{
    double sum = 0.0;
    uint64_t samples = 0;
    for (uint32_t y = r.first; y < r.last; ++y)
        for (uint32_t x = r.first; x < r.last; ++x) {
            const float3 &v = buffers.newProduction.xyzSums.at(x, y);
            sum += double(v.x) + v.y + v.z;
            samples += samplesPerPixel ? samplesPerPixel : buffers.production.sampleCounts.at(x, y);
        }
    return samples ? sum / double(samples) : 0.0;
}

// Photon mapping (eight renders of `steps` steps on two workers) and the production solver's
// path tracing (eight renders of spp samples per pixel, which it does not count) agree in mean
// over the region. Merging within a radius biases the estimate (a disc at the box's edges and
// corners reaches past the wall and gathers too few photons): the tolerance adds a share of
// the mean for that bias (one per cent unless given) to four standard errors.
// The path tracing may be that of another scene that renders the same image.
void expectAgreementWithPathTracing(DivaScene &box, DivaScene &pathTraced, uint32_t depth,
                                    uint32_t spp, uint32_t steps, uint32_t seed,
                                    const Region &region = Region(), double mergeBias = 0.01)
{
    std::vector<double> reference;
    for (uint32_t b = 0; b < 8; ++b) {
        pathTraced.render(DivaMode::PathTracingMis, spp, 1000 + seed + 17 * b);
        reference.push_back(regionMean(pathTraced.buffers, region, spp));
    }
    const Estimate pt = estimateOf(reference);
    std::vector<double> photons;
    for (uint32_t b = 0; b < 8; ++b) {
        PhotonRender render(box, 2, seed + 11 * b, depth);
        render.run(steps);
        photons.push_back(regionMean(render.solver.vsi.buffers, region));
    }
    const Estimate pm = estimateOf(photons);
    EXPECT_GT(pt.mean, 0.01);
    EXPECT_NEAR(pm.mean, pt.mean, 4.0 * std::hypot(pm.error, pt.error) + mergeBias * pt.mean)
        << "path tracing " << pt.mean << " +- " << pt.error << ", photon mapping " << pm.mean
        << " +- " << pm.error;
}

// The pixels of render-state buffers of the fixture's size, row by row: X + Y + Z per sample
// at the given samples per pixel (light-tracing splats land in pixels whatever their counts).
std::vector<double> pixelValues(const VsiBuffers &buffers, uint64_t samplesPerPixel)
{
    std::vector<double> values(size_t(DivaScene::Width) * DivaScene::Height);
    for (uint32_t y = 0; y < DivaScene::Height; ++y)
        for (uint32_t x = 0; x < DivaScene::Width; ++x) {
            const float3 &v = buffers.newProduction.xyzSums.at(x, y);
            values[size_t(y) * DivaScene::Width + x] =
                (double(v.x) + v.y + v.z) / double(samplesPerPixel);
        }
    return values;
}

// Photon mapping (`steps` steps on two workers, about one camera sample per pixel each) and
// the production solver's path tracing (spp samples per pixel) agree over the region, the
// tiles of columns [x0, x1) and rows [y0, y1): the mean of the paired tile differences lies
// within four standard errors of 0, the errors from the spread of those differences, and small
// enough that a bias of 5 % of the region's level stands out by six of them.
void expectTilesAgreeWithPathTracing(DivaScene &scene, uint32_t depth, uint32_t spp,
                                     uint32_t steps, uint32_t seed, uint32_t x0, uint32_t x1,
                                     uint32_t y0, uint32_t y1)
{
    scene.render(DivaMode::PathTracingMis, spp, 1000 + seed);
    const std::vector<double> reference = pixelValues(scene.buffers, spp);
    PhotonRender render(scene, 2, seed, depth);
    render.run(steps);
    const std::vector<double> photons = pixelValues(render.solver.vsi.buffers, steps);
    double level = 0.0;
    for (uint32_t y = y0; y < y1; ++y)
        for (uint32_t x = x0; x < x1; ++x)
            level += reference[size_t(y) * DivaScene::Width + x];
    level /= double((x1 - x0) * (y1 - y0));
    EXPECT_GT(level, 0.0);
    const test::TileDifference d = test::tileDifference(photons, reference, x0, x1, y0, y1);
    EXPECT_LT(d.error, 0.05 / 6.0 * level);
    EXPECT_NEAR(d.mean, 0.0, 4.0 * d.error) << "of " << level << " (" << 100.0 * d.mean / level
                                             << " %)";
}

void expectAgreementWithPathTracing(DivaScene &box, uint32_t depth, uint32_t spp, uint32_t steps,
                                    uint32_t seed, const Region &region = Region(),
                                    double mergeBias = 0.01)
{
    expectAgreementWithPathTracing(box, box, depth, spp, steps, seed, region, mergeBias);
}

// Photon mapping combined with light tracing, direct light and connections estimates the same
// light as the production solver's path tracing. The light is hidden from the camera, so the
// box's lit walls and their interreflections are compared.
TEST(PhotonMappingSolver, AgreesWithPathTracingInTheDiffuseBox)
{
    DivaScene box;
    box.buildBox();
    listEmitters(box);
    expectAgreementWithPathTracing(box, 4, 2, 4, 300);
}

// The box's sphere whose normal map tilts every shading normal 56 degrees from the surface's:
// on the left of its disc the mapped normal faces away from the camera, and a camera path
// turns it towards itself, while light paths, which shade the sphere about the mapped normal,
// send nothing that way. Photon mapping draws that side as path tracing does, compared over
// its tiles. (The weights there and beyond still counted the light paths' techniques through
// such a vertex, and took the arrival's cosine at the shading normal, which the camera path
// had turned almost perpendicular to it; merges took the photons' cosine at the shading
// normal too. That side came out 5 % dark, -0.0162 +- 0.0034 of 0.299; a bump-mapped sphere
// a third.)
TEST(PhotonMappingSolver, AgreesWithPathTracingOnANormalMappedSphereInTheBox)
{
    DivaScene scene;
    scene.buildNormalMappedSphere("lambert", 0.0);
    listEmitters(scene);
    const uint32_t x0 = DivaScene::SphereInsideX0, x1 = DivaScene::Width / 2;
    const uint32_t y0 = DivaScene::SphereInsideY0, y1 = DivaScene::SphereInsideY1;
    const uint32_t referenceSpp = 1024;
    scene.render(DivaMode::PathTracingMis, referenceSpp, 1000);
    const std::vector<double> reference = test::pixelValues(scene, referenceSpp);
    PhotonRender render(scene, 2, 300, 4);
    render.run(256);
    test::expectAgreementOverTiles(render.pixelValues(), reference, x0, x1, y0, y1);
}

// With "disableMis" on, photon mapping weighs every technique that can make a path alike:
// merges at each vertex that can merge, connections, light tracing, light samples and hits, and
// none that cannot (a connection or a merge at a mirror or smooth glass, a hit of a point light,
// the light paths' techniques through a vertex whose mapped normal the camera side turned).
// A sphere of mirror, of smooth glass, a diffuse one under a point light and the normal-mapped
// one render over the sphere, and the mirror also over the wall beside it, as weighted path
// tracing renders them. (The uniform weights counted the connections' techniques only, also
// those that end at a mirror, and merges kept their weighted share on top: here the wall beside
// the mirror read 10 % bright, +0.055 of 0.557, the normal-mapped sphere 28 %, +0.094 of 0.335,
// and the other spheres' errors were three to nine times what a 5 % bias allows; in a 64 x 64
// box the walls read 33-36 % bright beside a mirror sphere and the sphere 43 % dark.)
TEST(PhotonMappingSolver, UniformWeightsCountEveryTechniqueThatMakesThePath)
{
    using Sphere = DivaScene::UnsharedSphere;
    struct Case {
        const char *name;
        // None: the normal-mapped diffuse sphere.
        std::optional<Sphere> sphere;
        // Whether the wall beside the sphere is compared too.
        bool wall;
        // About one camera sample per pixel each. The glass, which refracts the box's
        // caustics into view, the mirror, whose wall's tiles spread wide, and the normal-mapped
        // sphere, whose grazing arrivals carry the unclamped ratio of its shading cosines, need
        // more of them for the bound that shows a 5 % bias.
        uint32_t steps;
    };
    const Case cases[] = {
        {"smooth glass", Sphere::Glass, false, 1024},
        {"mirror", Sphere::Mirror, true, 1024},
        {"diffuse under a point light", Sphere::DiffuseUnderAPointLight, false, 256},
        {"normal-mapped diffuse", std::nullopt, false, 1024}};
    constexpr uint32_t referenceSpp = 1024;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DivaScene scene;
        if (c.sphere)
            scene.buildUnsharedSphere(*c.sphere);
        else
            scene.buildNormalMappedSphere("lambert", 0.0);
        listEmitters(scene);
        scene.setup.parameters.maxPathDepth = scene.setup.subpaths.maxPathDepth = 8;
        scene.render(DivaMode::PathTracingMis, referenceSpp, 1000);
        const std::vector<double> reference = test::pixelValues(scene, referenceSpp);
        PhotonRender render(scene, 2, 300, 8);
        EXPECT_TRUE(render.solver.onParameter({"disableMis", "true"}));
        render.run(c.steps);
        test::expectAgreementOnTheSphere(render.pixelValues(), reference, c.wall);
    }
}

// Through a thick lens, to which no light vertex can be joined, the other techniques share
// the light tracing's weight. (They kept its share of every path and came out a third dark here.)
TEST(PhotonMappingSolver, AgreesWithPathTracingThroughAThickLens)
{
    DivaScene box;
    box.buildBox();
    box.useThickLens();
    listEmitters(box);
    expectAgreementWithPathTracing(box, 4, 2, 4, 300);
}

// An unbounded depth ("-1", read as 4294967295) leaves the direct light in: compared as a
// signed number, the limit left no room for a light sample at any vertex, and the box came out
// with only its emitter hits.
TEST(PhotonMappingSolver, AgreesWithPathTracingAtAnUnboundedDepth)
{
    DivaScene box;
    box.buildBox();
    listEmitters(box);
    box.setup.parameters.maxPathDepth = box.setup.subpaths.maxPathDepth = 4294967295u;
    expectAgreementWithPathTracing(box, 4294967295u, 2, 4, 300);
}

// A white sphere under an image dome beyond scenes of radius 1 and 8: the dome's points lie a
// scene radius from where they are seen, light samples take them at that distance, and camera
// paths that find the dome weigh themselves against those samples at the same distance.
// Photon mapping lights the sphere (the 14 x 14 pixels at the image's centre, the sphere but
// for the dome in their corners) as path tracing does. (A camera path's arrival at the dome took its cosine from a shading frame the dome
// never had: the distance fell out of the weights of its hits, which kept much of the light
// samples' share beside them wherever the scene's radius was not 1. The sphere came out 21 %
// bright beyond a scene of radius 8, 58 % beyond one of 14; an open ground, 11 %.)
TEST(PhotonMappingSolver, AgreesWithPathTracingUnderAnImageDome)
{
    for (double radius : {1.0, 8.0}) {
        SCOPED_TRACE(radius);
        test::ImageDomeScene scene(1.0f, 100.0f, radius);
        listEmitters(scene.diva);
        expectTilesAgreeWithPathTracing(scene.diva, 4, 64, 64, 2100, 9, 23, 9, 23);
    }
}

// A ball of radius 0.5 in the middle of the box, of glass (index 1.5) holding a scattering
// medium with a mean free path of 0.25 and albedo 0.8. Camera paths scatter in it by its phase
// function and leave it again; light paths end where they scatter in it, so every path with a
// medium point comes from the camera side, weighed only against the techniques that can make
// it.
TEST(PhotonMappingSolver, AgreesWithPathTracingThroughAScatteringMedium)
{
    EXPECT_TRUE(BsdfData::Prepare());
    test::MaterialScene nodes;
    vantu_sdk::interfaces::INode *glassNode = nodes.create("dielectric", "fog");
    vantu_sdk::interfaces::INode *scattering = nodes.create("subsurface", "fogScattering");
    test::MaterialScene::set(scattering, "scale", 25.0);
    test::MaterialScene::setRgba(scattering, "color", 0.8, 0.8, 0.8);
    ASSERT_TRUE(test::MaterialScene::input(glassNode, "scatteringRadius")->set(scattering));
    MaterialSubstrate fog{vantu_sdk::Node(glassNode)};
    ASSERT_TRUE(fog.initialize());
    fog.onPrepare();

    DivaScene box;
    fog.onUpdateWavelengths(box.conversion);
    box.sphere(fog, 0.5);
    box.buildBox();
    listEmitters(box);
    box.setup.parameters.maxPathDepth = box.setup.subpaths.maxPathDepth = 8;
    expectAgreementWithPathTracing(box, 8, 8, 8, 500);
}

// A ball of radius 0.5 in the middle of the box, of the air's index, clear or holding a white
// fog (mean free path 0.25): its surface is no event, which both subpaths pass as if it were
// not there, and the vertex beyond it is reached from the last one that scattered. Photon
// mapping shows the box and the ball (the 12 x 12 pixels at the image's centre) as path
// tracing does, after a few steps and after four times as many, within four standard errors
// and nothing for the blur of merging, which the shrinking radii leave below them here. (The
// running quantities of
// the weights took the arrival at the ball's surface and then the arrival beyond it again,
// over the whole distance from the last event: the fog ball came out a third bright and the
// box around it a tenth, the clear ball a third dark, and more steps did not mend it.)
TEST(PhotonMappingSolver, AgreesWithPathTracingPastASurfaceOfTheAirsIndex)
{
    for (bool foggy : {false, true}) {
        SCOPED_TRACE(foggy ? "fog" : "clear");
        DivaScene box;
        box.sphere(foggy ? box.fog({1.0, 1.0, 1.0, 1.0}, 0.0) : box.glass(1.0), 0.5);
        box.buildBox();
        listEmitters(box);
        box.setup.parameters.maxPathDepth = box.setup.subpaths.maxPathDepth = 8;
        for (uint32_t steps : {4u, 16u}) {
            SCOPED_TRACE(steps);
            for (const Region &region :
                 {Region{DivaScene::Width / 2 - 6, DivaScene::Width / 2 + 6}, Region()}) {
                SCOPED_TRACE(region.first);
                expectAgreementWithPathTracing(box, 8, 16, steps, 1300, region, 0.0);
            }
        }
    }
}

// A ball of radius 0.6 in the middle of the box whose object casts no shadows: it is lit
// without a shadow test, and camera paths leaving it see nothing but emitters, so it shows
// direct light only. Its direct light and the emitter hits through it weigh only each other,
// and light paths that reach it end there: photon mapping shows the ball (the 8 x 8 pixels
// at the image's centre) as path tracing does, without the light of the walls.
TEST(PhotonMappingSolver, AgreesWithPathTracingOnAnObjectThatCastsNoShadows)
{
    DivaScene box;
    Instance *ball = box.sphere(box.lambert(0.7f), 0.6);
    ball->renderFlags &= ~RenderFlag::CastShadows;
    box.buildBox();
    listEmitters(box);
    expectAgreementWithPathTracing(box, 4, 16, 16, 700,
                                   {DivaScene::Width / 2 - 4, DivaScene::Width / 2 + 4});
}

// A light inside a ball of absorbing glass (radius 0.35, under the ceiling), hidden from the
// camera, the glass of the air's index or refracting: photon mapping sees the box lit through
// the glass's absorption as path tracing does. (Light paths started outside every dielectric:
// they crossed the glass unattenuated, took its surface for the way in and went on in its
// absorption outside, and the box came out an eighth, through refracting glass a third, as
// bright.)
TEST(PhotonMappingSolver, LightPathsStartInTheMediumAroundTheirEmitter)
{
    for (double ior : {1.0, 1.3}) {
        SCOPED_TRACE(ior);
        DivaScene box;
        box.sphere(
            box.substrate("dielectric", {{"ior", ior}, {"depth", 20.0}}, {{"transmittance", 0.3}}),
            0.35, {0, 0.6, 0});
        box.addBoxWalls();
        box.addLight({0, 0.6, 0}, 0.4f, false, 2.0);
        box.finish(2.0);
        listEmitters(box);
        box.setup.parameters.maxPathDepth = box.setup.subpaths.maxPathDepth = 8;
        expectAgreementWithPathTracing(box, 8, 4, 4, 900);
    }
}

// A small light facing the camera in a white fog ball of radius 0.5 that fills clear glass of
// the air's index or refracting smooth glass, or behind such a ball: the light the camera sees
// through the fog unscattered, or after the glass refracts or reflects it, reaches it by the
// camera's hits alone, and the fog's points see it by light samples that leave the ball.
// Photon mapping shows the light (the 8 x 8 pixels at the image's centre) and the whole image
// as path tracing does. (The camera paths were evaluated with the dielectrics' stack left
// empty: the light samples of the fog's points started outside the ball, took its surface for
// the way in and ran on through fog to the light behind it, which came out half as bright.)
TEST(PhotonMappingSolver, AgreesWithPathTracingOnALightSeenThroughAFog)
{
    for (const test::LightInFog &c : test::lightsInFog) {
        SCOPED_TRACE(c.name);
        DivaScene box;
        box.buildLightInFog(c);
        listEmitters(box);
        for (const Region &region :
             {Region{DivaScene::Width / 2 - 4, DivaScene::Width / 2 + 4}, Region()}) {
            SCOPED_TRACE(region.first);
            expectAgreementWithPathTracing(box, 8, 8, 8, 1100, region);
        }
    }
}

// A small light facing the camera inside a ball of rough glass that absorbs: a camera vertex on
// the glass takes light samples through its surface into the glass's medium, whose shadow ray
// starts outside it. Photon mapping shows the ball (its 16 x 16 pixels) as path tracing does,
// tile by tile. (The samples passed the medium as air, and the ball came out 9-10 % bright.)
TEST(PhotonMappingSolver, AgreesWithPathTracingOnALightInAbsorbingRoughGlass)
{
    DivaScene box;
    const Material &ball =
        box.substrate("dielectric", {{"ior", 1.5}, {"roughness", 80.0}, {"depth", 100.0}},
                      {{"transmittance", 0.2}});
    box.buildLightInFog({"inRoughGlass", 1.5, {0, 0, 0}, 0.05f, false}, &ball);
    listEmitters(box);
    expectTilesAgreeWithPathTracing(box, 8, 1024, 1024, 1150, 8, 24, 8, 24);
}

// Bounce limits of 1, 2 and 3 in the box with a ball of smooth glass, whose events count as
// smooth bounces and whose photons carry them, or of rough metal: photon mapping fades every
// path past the limits by the same count whichever technique makes it, as the production
// solver does, and shows the box as path tracing does. (Only its light samples were faded:
// emitter hits, connections, merges and light tracing kept the paths past the limits, and the
// box came out more than twice as bright at a limit of 1, an eighth at 3.)
TEST(PhotonMappingSolver, AgreesWithPathTracingAtEveryBounceLimit)
{
    struct Case {
        const char *name;
        bool glass;
        uint32_t limit;
    };
    const Case cases[] = {{"glass, 1", true, 1},  {"glass, 2", true, 2},  {"glass, 3", true, 3},
                          {"metal, 1", false, 1}, {"metal, 2", false, 2}, {"metal, 3", false, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DivaScene box;
        const Material &ball =
            c.glass ? box.substrate("dielectric", {{"ior", 1.5}, {"roughness", 0.0}},
                                    {{"transmittance", 1.0}})
                    : box.substrate("conductor", {{"roughness", 50.0}}, {{"reflectance", 0.9}});
        box.sphere(ball, 0.5);
        box.buildBox();
        listEmitters(box);
        box.setup.parameters.maxPathDepth = box.setup.subpaths.maxPathDepth = 16;
        box.setup.subpaths.bouncesDiffuse = box.setup.subpaths.bouncesSpecular = c.limit;
        expectAgreementWithPathTracing(box, 16, 96, 32, 1700);
    }
}

// A point light over a floor beside a vertical mirror, through the thin lens and the thick one
// and at a bounce limit of 1, and a spot light of radius 0: photon mapping finds the light the
// mirror sends to the floor by its light paths alone (light tracing, and merges where the camera
// cannot be joined) and renders the floor as path tracing renders it with the light's mirror image
// in place of the mirror.
TEST(PhotonMappingSolver, AgreesWithPathTracingOnAPointLightInAMirror)
{
    struct Case {
        const char *name;
        bool thick;
        uint32_t limit;
        bool spot;
    };
    const Case cases[] = {{"thin lens", false, 256, false},
                          {"thin lens, 1", false, 1, false},
                          {"thick lens", true, 256, false},
                          {"thick lens, 1", true, 1, false},
                          {"spot, thick lens", true, 256, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DivaScene mirror, image;
        test::buildMirrorAndImage(mirror, image, c.spot, c.thick, c.limit);
        listEmitters(mirror);
        expectAgreementWithPathTracing(mirror, image, 4, 8, 32, 2100);
    }
}

// A directional light of the sun's size and one of 1 degree at 45 degrees over a floor beside
// a vertical mirror (buildDirectionalLightBesideAMirror): photon mapping carries the light the
// mirror sends to the floor by its light paths (light tracing and merges) and renders the floor
// as path tracing renders it with the light's mirror image in place of the mirror, which camera
// paths alone cannot render in a test's samples.
TEST(PhotonMappingSolver, AgreesWithPathTracingOnADirectionalLightInAMirror)
{
    for (double size : {0.5327458007923315, 1.0}) {
        SCOPED_TRACE(size);
        DivaScene mirror, image;
        mirror.buildDirectionalLightBesideAMirror(false, size);
        image.buildDirectionalLightBesideAMirror(true, size);
        constexpr uint32_t referenceSpp = 256;
        image.render(DivaMode::PathTracingMis, referenceSpp, 1000);
        const std::vector<double> reference = test::pixelValues(image, referenceSpp);
        PhotonRender render(mirror, 2, 300, 4);
        render.run(256);
        test::expectAgreementOverTiles(render.pixelValues(), reference, 2, 14, 4, 28);
    }
}

// A conductor floor of roughness 1 under a point light just above it, seen from above: light
// tracing onto the lens, merges and connections shade its first hits as a near-specular camera
// path does, as the floor's direct light and its own samples do; its energy compensation reads
// another table there. (They shaded it otherwise, and the two shadings mixed: the sweep's sphere
// of textured roughness came out 1.5 to 2 % dark, this floor more.)
TEST(PhotonMappingSolver, AgreesWithPathTracingOnAConductorOfRoughnessOne)
{
    DivaScene scene;
    EXPECT_TRUE(BsdfData::Prepare());
    scene.buildConductorUnderAPointLight();
    listEmitters(scene);
    expectTilesAgreeWithPathTracing(scene, 4, 64, 64, 2300, 8, 24, 8, 24);
}

// A subsurface ball (mean free path 1 mm) in the middle of the box, of radius 0.5, and of
// radius 0.3 in the closed box, whose walls light it more than the light does: light enters it
// through a surface that only transmits, which light paths end at. A camera vertex there,
// reached from inside, takes its light sample from behind its facing normal; the weights of the
// merges and connections of those light paths and of the hits after the surface count that
// sample at the density it is taken with. Where the camera enters the ball, its connections
// to light vertices on the ball's far side run through the walk's medium, which absorbs what
// they carry. (Asked from the light's side, the density was 0, and the ball came out 3.5 %
// bright in the box; in a box lit from the ceiling, 70 %. Joined through the ball as through
// air, the ball in the closed box came out 29 % bright.)
TEST(PhotonMappingSolver, AgreesWithPathTracingAroundASubsurfaceBall)
{
    EXPECT_TRUE(BsdfData::Prepare());
    test::MaterialScene nodes;
    vantu_sdk::interfaces::INode *node = nodes.create("subsurface", "skin");
    test::MaterialScene::set(node, "scale", 0.1);
    test::MaterialScene::setRgba(node, "color", 0.9, 0.6, 0.5);
    MaterialSubstrate skin{vantu_sdk::Node(node)};
    ASSERT_TRUE(skin.initialize());
    skin.onPrepare();

    for (bool closed : {false, true}) {
        SCOPED_TRACE(closed ? "closed box" : "box");
        DivaScene box;
        skin.onUpdateWavelengths(box.conversion);
        box.sphere(skin, closed ? 0.3 : 0.5);
        if (closed)
            box.buildClosedBox(0.6f);
        else
            box.buildBox();
        listEmitters(box);
        box.setup.parameters.maxPathDepth = box.setup.subpaths.maxPathDepth = 16;
        // The ball, the 12 x 12 pixels at the image's centre, with nothing for the blur of
        // merging: enough steps that the radii have shrunk. (Over 32 steps the walls the walks
        // come out onto gathered through wide discs, and the open box's ball read 2.4 % dark,
        // 0.3815 for 0.3909; 0.6 % after 128 steps, 0.3 % after 256.)
        expectAgreementWithPathTracing(box, 16, 64, 128, 1900,
                                       {DivaScene::Width / 2 - 6, DivaScene::Width / 2 + 6}, 0.0);
    }
}

// The thick fog ball of the path tracer's scale test under photon mapping, at scales of 100
// and 1. Photon and camera paths that enter the fog count it from its surface, as the
// connections through that surface do, so the image is the same at every scale. (The offset
// of a ray's origin off the surface, 15 micrometres at a scale of 1 and 256 float steps of a
// coordinate beyond 32 at 100, is about a mean free path at both: flights from there read the
// ceiling at 0.0087 and 0.0170, from the surface at 0.0319 and 0.0319.)
TEST(PhotonMappingSolver, AThickFogRendersTheSameAtEveryScale)
{
    const auto render = [](double scale, std::vector<double> &image) {
        DivaScene scene;
        scene.buildThickFogBall(scale);
        listEmitters(scene);
        PhotonRender photons(scene, 2, 300, 6);
        photons.run(2048);
        image = photons.pixelValues();
    };
    std::vector<double> reference, image;
    render(100.0, reference);
    render(1.0, image);
    // The rows that see the ceiling and the top of the ball.
    test::expectAgreementOverTiles(image, reference, 0, DivaScene::Width, 20, 32);
}

// ---------------------------------------------------------------------------------------------
// Caustics

// A glass ball of radius 0.5 (index 1.51) at the origin over a grey floor at y = -1, lit by a
// small square light 3 above the ball, seen obliquely from the front. A ball lens of index n
// and radius R focuses at n R / (2 (n - 1)) = 0.74 from its centre; the light at distance 3
// is imaged 1 / (1 / 0.74 - 1 / 3) = 0.98 below the centre: on the floor under the ball.
class CausticScene {
public:
    CausticScene()
    {
        EXPECT_TRUE(BsdfData::Prepare());
        s.cameras.setMatrix(vantu_sdk::Mat4d{{-1, 0, 0, 0, 0, 0.91915, -0.39392, 0, 0, -0.39392,
                                              -0.91915, 0, 0, 0.5, 3.5, 1}});
        s.camera.onCreate(s.cameras.path(), false);
        s.camera.onUpdateWavelengths(s.conversion);
        s.quad(s.lambert(0.8f), {0, -1, 0}, {1, 0, 0}, {0, 1, 0}, 6.0f);
        glassNode = materials.node("dielectric", "glass");
        // Clear glass: the default tint would absorb most light over the ball's diameter.
        test::MaterialScene::setRgba(glassNode.get(), "transmittance", 1.0, 1.0, 1.0);
        glass = std::make_unique<MaterialSubstrate>(glassNode);
        EXPECT_TRUE(glass->initialize());
        glass->onPrepare();
        glass->onUpdateWavelengths(s.conversion);
        s.sphere(*glass, 0.5);

        s.addLight({0, 3, 0}, 0.2f, false, 4.0);
        s.finish(4.0);
        listEmitters(s);
    }

    // The pixel a floor point projects to.
    uint2 pixelOf(double3 point) const
    {
        double distance = 0.0;
        float2 device;
        EXPECT_TRUE(s.camera.onProjectToDevice(distance, device, point));
        return {uint32_t(device.x), uint32_t(device.y)};
    }

    test::MaterialScene materials;
    vantu_sdk::Node glassNode;
    std::unique_ptr<MaterialSubstrate> glass;
    DivaScene s;
};

// The floor under the ball, where the geometry focuses the light, is far brighter than the
// open floor around it, while the ball's shadow ring beside the focus is darker. The ball
// itself holds no photon: glass is smoother than any surface photons are kept on.
TEST(PhotonMappingSolver, GlassBallFocusesTheCausticUnderIt)
{
    CausticScene scene;
    PhotonRender render(scene.s, 2, 77, 8);
    render.run(24);
    Rudevova &solver = render.solver;
    ASSERT_GT(solver.photonPositions.count, 0u);
    for (uint64_t i = 0; i < solver.photonPositions.count; ++i) {
        const float3 &p = solver.photonPositions[i];
        ASSERT_NEAR(p.y, -1.0f, 1e-3f) << "photon " << i << " off the floor";
    }
    const uint2 focus = scene.pixelOf({0, -1, 0});
    double open = 0.0, shadow = 0.0;
    for (double x : {-1.5, 1.5}) {
        const uint2 p = scene.pixelOf({x, -1, 0});
        open += 0.5 * render.pixel(p.x, p.y);
    }
    for (double x : {-0.55, 0.55}) {
        const uint2 p = scene.pixelOf({x, -1, 0});
        shadow += 0.5 * render.pixel(p.x, p.y);
    }
    const double caustic = render.pixel(focus.x, focus.y);
    EXPECT_GT(open, 0.0);
    EXPECT_GT(caustic, 3.0 * open);
    EXPECT_LT(shadow, 0.5 * open);
}

// ---------------------------------------------------------------------------------------------
// The solver through the solver base's start

// The box as the render scene of a beauty pass whose settings write into a scratch folder.
class PhotonMappingStartTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        box.buildBox();
        pass = box.bindBeautyPass(dir.dir());
        ASSERT_TRUE(bool(pass));
        for (const auto &material : box.materials) {
            material->ownedElsewhere = true;
            box.scene.materials.add() = material.get();
        }
        listEmitters(box);
    }

    std::unique_ptr<Rudevova> render(uint32_t iterations,
                                     std::optional<uint64_t> seed = std::nullopt)
    {
        auto solver = std::make_unique<Rudevova>(pass);
        solver->fixedHostKey = seed;
        EXPECT_TRUE(solver->onParameter({"maxPathDepth", "4"}));
        solver->parameters.endingMode = Solver::EndAtLevel;
        solver->parameters.targetIterations = iterations;
        solver->parameters.writeImgFromLevel = -1;
        solver->parameters.writeVsiFromLevel = -1;
        solver->start(box.scene, 91);
        for (int i = 0; i < 600000 && !solver->ended.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(solver->ended.load());
        return solver;
    }

    static double sum(const Rudevova &solver)
    {
        const Vector2d<float3> &sums = solver.vsi.buffers.newProduction.xyzSums;
        double total = 0.0;
        for (uint64_t i = 0; i < sums.count; ++i)
            total += double(sums.data[i].x) + sums.data[i].y + sums.data[i].z;
        return total;
    }

    qx::test::ScratchDir dir;
    DivaScene box;
    vantu_sdk::Node pass;
};

// Every step takes one camera sample per pixel of the region on average, whatever the worker
// count (the first workers take one more where it does not divide the region), and counts it;
// the first step only stores photons.
TEST_F(PhotonMappingStartTest, RendersStepsUntilTheLevelTarget)
{
    const std::unique_ptr<Rudevova> solver = render(3);
    EXPECT_FALSE(solver->failed.load());
    EXPECT_EQ(solver->iterations.load(), 3u);
    EXPECT_EQ(solver->totalSamples, 3u * DivaScene::Width * DivaScene::Height);
    EXPECT_EQ(solver->pathMode, 4u);
    const double total = sum(*solver);
    EXPECT_TRUE(std::isfinite(total));
    EXPECT_GT(total, 0.0);
    // The render thread has released its workers; the last step's photons stay for a resume.
    EXPECT_EQ(solver->pool.workerCount(), 0u);
}

// The step's paths are shared out by worker count: path i must be the same path on any number
// of workers, so that a render at one seed gives the same image; only the order in which the
// paths' splats and photons add up changes. A cell's sum of n non-negative terms rounds by at
// most n - 1 float steps of it, and no cell takes more terms than the render has paths. (The
// generators were seeded per worker and ran through the worker's share of the paths.)
TEST_F(PhotonMappingStartTest, RendersTheSameImageAtOneSeedOnAnyNumberOfWorkers)
{
    vantu_sdk::interfaces::INode *settings = box.scene.sdkScene->settings(true);
    ASSERT_TRUE(settings);
    const auto renderOn = [&](long long threads, uint64_t seed) {
        EXPECT_TRUE(settings->input(String("threads"))->set(threads));
        const std::unique_ptr<Rudevova> solver = render(4, seed);
        EXPECT_FALSE(solver->failed.load());
        const Vector2d<float3> &sums = solver->vsi.buffers.newProduction.xyzSums;
        return std::vector<float3>(sums.data, sums.data + sums.count);
    };
    const std::vector<float3> one = renderOn(1, 55), three = renderOn(3, 55);
    const uint64_t lit = test::expectSameSums(
        one, three, 4.0 * DivaScene::Width * DivaScene::Height * 0x1p-24);
    EXPECT_GT(lit, one.size() / 2);
}

// A step's camera paths gather the photons of the step before, and the wavelengths change
// every third step: the photons of the step before a change were read at the new wavelengths,
// and a saturated light came out some tenths of a percent off, too little to resolve in a
// short render. So the render loop is checked for what its camera paths gather: every step
// takes photons shot on its own wavelengths. The light paths that shoot them anew after a
// change add no sample and no step, so the radii shrink once per step, as the estimate's
// normalisation assumes.
TEST_F(PhotonMappingStartTest, StepsGatherPhotonsShotOnTheirOwnWavelengths)
{
    const std::unique_ptr<Rudevova> one = render(1);
    const std::unique_ptr<Rudevova> solver = render(7);
    EXPECT_FALSE(solver->failed.load());
    EXPECT_EQ(solver->iterations.load(), 7u);
    EXPECT_EQ(solver->totalSamples, 7u * DivaScene::Width * DivaScene::Height);
    // Updates before steps 0, 3 and 6.
    EXPECT_EQ(solver->wavelengthSet, 3u);
    EXPECT_EQ(solver->stepsOnOtherWavelengths, 0u);
    EXPECT_EQ(solver->photonWavelengthSet, 3u);
    EXPECT_GT(solver->photonPositions.count, 0u);
    // After seven steps the radii are those after one times the shrink factors of steps 1 to
    // 6, one shrink a step.
    double f = 1.0;
    for (uint32_t n = 1; n < 7; ++n)
        f *= std::sqrt((double(n) + 0.9) / (double(n) + 1.0));
    EXPECT_NEAR(solver->radiusSchedule.scale() / one->radiusSchedule.scale(), f, 1e-9 * f);
}

// A region of one pixel, fewer than the workers: its steps once traced nothing and the image
// stayed black.
TEST_F(PhotonMappingStartTest, ARegionOfFewerPixelsThanWorkersRenders)
{
    Sensor &sensor = box.scene.camera->sensor;
    sensor.regionStart = {16, 16};
    sensor.regionSize = {1, 1};
    const std::unique_ptr<Rudevova> solver = render(3);
    EXPECT_FALSE(solver->failed.load());
    EXPECT_EQ(solver->totalSamples, 3u);
    const Vector2d<uint32_t> &counts = solver->vsi.buffers.production.sampleCounts;
    for (uint32_t y = 0; y < counts.height; ++y)
        for (uint32_t x = 0; x < counts.width; ++x)
            ASSERT_EQ(counts.at(x, y), x == 16 && y == 16 ? 3u : 0u) << x << ", " << y;
    EXPECT_GT(sum(*solver), 0.0);
}

// Without emitters there are no light paths and no photons; camera paths still find the
// light's surface.
TEST_F(PhotonMappingStartTest, SceneWithoutEmittersTracesCameraPathsOnly)
{
    box.scene.emitters.free();
    const std::unique_ptr<Rudevova> solver = render(2);
    EXPECT_FALSE(solver->failed.load());
    EXPECT_EQ(solver->pathMode, 0u);
    EXPECT_EQ(solver->photonPositions.count, 0u);
    EXPECT_GT(sum(*solver), 0.0);
}

// Render-state buffers that cannot be allocated end the pass at once with the message, and
// nothing is written into the missing buffers.
TEST_F(PhotonMappingStartTest, UnallocatableRenderStateEndsThePass)
{
    box.scene.camera->sensor.resolution = {1u << 20, 1u << 20};
    qx::test::LogCapture log;
    const std::unique_ptr<Rudevova> solver = render(2);
    EXPECT_NE(log.lines().find("[ERROR] Not enough memory for the render state of pass 'beauty'."),
              std::string::npos)
        << log.lines();
    EXPECT_EQ(solver->iterations.load(), 0u);
    EXPECT_EQ(solver->totalSamples, 0u);
}

// A light inside a ball of absorbing glass of the air's index, rendered as a scene renders:
// the ball's material made as a scene makes it, its medium reading wavelengths only when the
// render loop first sets them, after the solver was created. Path tracing renders the scene
// through its render loop too, over the wavelengths that loop sets, as photon mapping's does:
// a render at one set of wavelengths is no reference for either (the fixture's own read 3-4 %
// above both, and 7-8 % below with the materials left at the loop's last wavelengths). Hung in
// the open box, the ball lights it through its glass. Resting on the floor of the closed box,
// with the light seen, it shows the floor behind it through its glass, and camera paths, which
// no open side lets out, mostly end at the light inside it. Photon mapping shows the whole
// image, and the floor seen through the ball's lower half, as path tracing does. (The media
// the light paths start in were read when the solver was created, with no attenuation yet: the
// photons left the ball unattenuated and the box came out five times as bright. The
// light-tracing splats walked their shadow rays to the lens from the dielectrics the camera
// path had been left in: after one that ended at the light, inside the ball, a splat seen
// through the ball took its surface for the way out and crossed its glass unattenuated, and
// the floor seen through it came out a quarter bright.)
TEST(PhotonMappingSolver, LightPathsStartInTheMediumAsARenderFirstReadsIt)
{
    struct Case {
        const char *name;
        double3 centre;
        double radius;
        // The depth at which the glass lets 0.3 through.
        double depth;
        bool closed;
        uint32_t steps;
        // Tiles compared besides the whole image: columns [x0, x1), rows [y0, y1); none when
        // x0 == x1.
        uint32_t x0, x1, y0, y1;
    };
    const Case cases[] = {{"in the air", {0, 0.6, 0}, 0.35, 20.0, false, 64, 0, 0, 0, 0},
                          // (At 128 steps the error of the floor's tiles ran up to 1.03 times
                          // the bound now and then.)
                          {"on the floor", {0, -0.5, -0.5}, 0.5, 50.0, true, 256, 8, 24, 0, 8}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        qx::test::ScratchDir dir;
        DivaScene box;
        EXPECT_TRUE(BsdfData::Prepare());
        const vantu_sdk::Node glass = box.emitters.create("dielectric");
        test::EmitterScene::set(glass, "ior", 1.0);
        test::EmitterScene::set(glass, "depth", c.depth);
        test::EmitterScene::set(glass, "transmittance", vantu_sdk::Rgbad{0.3, 0.3, 0.3, 1.0});
        auto made = std::make_unique<MaterialSubstrate>(glass);
        ASSERT_TRUE(made->initialize());
        made->onPrepare();
        box.sphere(*made, c.radius, c.centre);
        box.materials.push_back(std::move(made));
        box.addBoxWalls();
        if (c.closed) {
            // From inside the box, in front of its front wall.
            box.cameras.setMatrix(
                vantu_sdk::Mat4d{{-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0.9, 1}});
            box.quad(box.lambert(0.6f), {0, 0, 1}, {1, 0, 0}, {0, 0, -1}, 2.0f);
        }
        box.addLight(c.centre, 0.4f, c.closed, 2.0);
        box.finish(2.0);
        const vantu_sdk::Node pass = box.bindBeautyPass(dir.dir());
        ASSERT_TRUE(bool(pass));
        for (const auto &material : box.materials) {
            material->ownedElsewhere = true;
            box.scene.materials.add() = material.get();
        }
        listEmitters(box);
        auto render = [&](Solver &solver, uint64_t seed) {
            EXPECT_TRUE(solver.onParameter({"maxPathDepth", "8"}));
            solver.parameters.endingMode = Solver::EndAtLevel;
            solver.parameters.targetIterations = c.steps;
            solver.parameters.writeImgFromLevel = -1;
            solver.parameters.writeVsiFromLevel = -1;
            solver.start(box.scene, seed);
            for (int i = 0; i < 600000 && !solver.ended.load(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            EXPECT_TRUE(solver.ended.load());
            EXPECT_FALSE(solver.failed.load());
            return perSampleValues(solver.vsi.buffers);
        };
        Rudevova photonMapping(pass);
        const std::vector<double> photons = render(photonMapping, 93);
        Diva pathTracing(pass);
        EXPECT_TRUE(pathTracing.onParameter({"divaMode", "ptmis"}));
        const std::vector<double> reference = render(pathTracing, 1093);
        const uint32_t regions[2][4] = {{0, DivaScene::Width, 0, DivaScene::Height},
                                        {c.x0, c.x1, c.y0, c.y1}};
        for (const auto &r : regions) {
            if (r[0] == r[1])
                continue;
            SCOPED_TRACE(testing::Message() << "columns " << r[0] << " - " << r[1] << ", rows "
                                            << r[2] << " - " << r[3]);
            double level = 0.0;
            for (uint32_t y = r[2]; y < r[3]; ++y)
                for (uint32_t x = r[0]; x < r[1]; ++x)
                    level += reference[size_t(y) * DivaScene::Width + x];
            level /= double((r[1] - r[0]) * (r[3] - r[2]));
            EXPECT_GT(level, 0.0);
            const test::TileDifference d =
                test::tileDifference(photons, reference, r[0], r[1], r[2], r[3]);
            EXPECT_LT(d.error, 0.05 / 6.0 * level);
            EXPECT_NEAR(d.mean, 0.0, 4.0 * d.error)
                << "of " << level << " (" << 100.0 * d.mean / level << " %)";
        }
    }
}

} // namespace
} // namespace qx::vantu
