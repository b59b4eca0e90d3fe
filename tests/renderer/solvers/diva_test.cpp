#include "renderer/solvers/diva.h"

#include "divascene.h"
#include "support/logcapture.h"
#include "support/recordingobserver.h"
#include "support/scratchdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qx::vantu {
namespace {

using vantu_sdk::Node;
using vantu_sdk::interfaces::INode;

// The Cornell-style box as the render scene of a beauty pass whose settings write into a
// scratch folder: the production solver renders it through the solver base's start.
class DivaTest : public ::testing::Test {
protected:
    // The scene; the box by default.
    virtual void build() { box.buildBox(); }

    void SetUp() override
    {
        build();
        pass = box.bindRenderScene(dir.dir());
        ASSERT_TRUE(bool(pass));
    }

    // A production render of the pass to `iterations` samples per pixel; `prepare` sees the
    // solver before it starts.
    std::unique_ptr<Diva> render(const char *mode, uint32_t iterations, bool save,
                                 const char *maxPathDepth = "4", bool writeImage = false,
                                 const std::function<void(Diva &)> &prepare = {})
    {
        auto diva = std::make_unique<Diva>(pass);
        if (prepare)
            prepare(*diva);
        EXPECT_TRUE(diva->onParameter({"divaMode", mode}));
        EXPECT_TRUE(diva->onParameter({"maxPathDepth", maxPathDepth}));
        diva->parameters.endingMode = Solver::EndAtLevel;
        diva->parameters.targetIterations = iterations;
        diva->parameters.writeImgFromLevel = writeImage ? 0 : -1;
        diva->parameters.writeVsiFromLevel = save ? 0 : -1;
        diva->start(box.scene, 77);
        for (int i = 0; i < 600000 && !diva->ended.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(diva->ended.load());
        EXPECT_FALSE(diva->failed.load());
        return diva;
    }

    double meanIntensity(const Diva &diva) const
    {
        const Vector2d<float3> &sums = diva.vsi.buffers.newProduction.xyzSums;
        const Vector2d<uint32_t> &counts = diva.vsi.buffers.production.sampleCounts;
        double sum = 0.0;
        for (uint32_t y = 0; y < counts.height; ++y)
            for (uint32_t x = 0; x < counts.width; ++x) {
                const float3 &v = sums.at(x, y);
                sum += (double(v.x) + v.y + v.z) / double(std::max(counts.at(x, y), 1u));
            }
        return sum / double(counts.count);
    }

    qx::test::ScratchDir dir;
    test::DivaScene box;
    Node pass;
};

TEST_F(DivaTest, RendersEveryPixelOncePerIteration)
{
    for (const char *mode : {"ptmis", "bpt"}) {
        SCOPED_TRACE(mode);
        const std::unique_ptr<Diva> diva = render(mode, 3, false);
        EXPECT_EQ(diva->iterations.load(), 3u);
        EXPECT_EQ(diva->totalSamples, 3u * test::DivaScene::Width * test::DivaScene::Height);
        const Vector2d<uint32_t> &counts = diva->vsi.buffers.production.sampleCounts;
        for (uint32_t i = 0; i < counts.count; ++i)
            ASSERT_EQ(counts.data[i], 3u) << i;
        const double mean = meanIntensity(*diva);
        EXPECT_TRUE(std::isfinite(mean));
        EXPECT_GT(mean, 0.0);
    }
}

// Workers take chunks of pixels as they come free, so which worker takes which pixel changes
// from run to run. At one seed every mode must still draw the same samples in every pixel on
// any number of workers: the modes whose pixels only their own samples reach give the same sums
// within a relative 1e-6, those that splat light paths differ only by the order of the
// splats' float additions. The samples the pixels took used to come from each worker's own
// running stream and differed everywhere.
TEST_F(DivaTest, RendersTheSameImageAtOneSeedOnAnyNumberOfWorkers)
{
    INode *settings = box.scene.sdkScene->settings(true);
    ASSERT_TRUE(settings);
    const auto renderOn = [&](const char *mode, long long threads, uint64_t seed) {
        EXPECT_TRUE(settings->input(String("threads"))->set(threads));
        const std::unique_ptr<Diva> diva = render(
            mode, 4, false, "4", false, [seed](Diva &solver) { solver.fixedHostKey = seed; });
        EXPECT_EQ(diva->iHost, seed);
        const Vector2d<float3> &sums = diva->vsi.buffers.newProduction.xyzSums;
        return std::vector<float3>(sums.data, sums.data + sums.count);
    };
    struct Case {
        const char *mode;
        bool splats;
    };
    const Case cases[] = {{"ptmis", false}, {"ppt", false}, {"ptdl", false},
                          {"bpt", true},    {"lt", true}};
    // A cell's sum of n non-negative terms rounds by at most n - 1 float steps of it; no cell
    // takes more terms than the render has samples.
    constexpr double samples = 4.0 * test::DivaScene::Width * test::DivaScene::Height;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        const std::vector<float3> one = renderOn(c.mode, 1, 1234);
        const std::vector<float3> three = renderOn(c.mode, 3, 1234);
        const uint64_t lit =
            test::expectSameSums(one, three, c.splats ? samples * 0x1p-24 : 1e-6);
        // Pure path tracing finds the light only where a path hits it.
        EXPECT_GT(lit, one.size() / 20) << "the box is lit";
        // The seed is what the samples come from: another one draws other samples.
        const std::vector<float3> other = renderOn(c.mode, 3, 4321);
        uint64_t differing = 0;
        for (uint64_t i = 0; i < one.size(); ++i)
            differing += other[i].y != one[i].y;
        EXPECT_GT(differing, lit / 2);
    }
}

// With a render region, every pixel of the region gets one sample per iteration and the pixels
// around it none.
TEST_F(DivaTest, RendersOnlyTheRenderRegion)
{
    Sensor &sensor = box.scene.camera->sensor;
    sensor.regionStart = {5, 9};
    sensor.regionSize = {13, 6};
    const std::unique_ptr<Diva> diva = render("bpt", 2, false);
    EXPECT_EQ(diva->totalSamples, 2u * 13u * 6u);
    const Vector2d<uint32_t> &counts = diva->vsi.buffers.production.sampleCounts;
    for (uint32_t y = 0; y < counts.height; ++y)
        for (uint32_t x = 0; x < counts.width; ++x) {
            const bool inside = x >= 5 && x < 18 && y >= 9 && y < 15;
            ASSERT_EQ(counts.at(x, y), inside ? 2u : 0u) << x << ", " << y;
        }
}

// A render resumed from a state that already holds its target takes no samples, and its
// iteration count stays that of the state: counting an iteration the pool never ran would
// darken every later resumed image.
TEST_F(DivaTest, ResumedRenderCountsOnlyIterationsThePoolRan)
{
    const std::unique_ptr<Diva> first = render("bpt", 2, true);
    ASSERT_EQ(first->iterations.load(), 2u);
    const double mean = meanIntensity(*first);

    const std::unique_ptr<Diva> resumed = render("bpt", 2, true);
    EXPECT_TRUE(resumed->resumed);
    EXPECT_EQ(resumed->iterations.load(), 2u);
    EXPECT_EQ(resumed->vsi.header.iterations, 2u);
    const Vector2d<uint32_t> &counts = resumed->vsi.buffers.production.sampleCounts;
    for (uint32_t i = 0; i < counts.count; ++i)
        ASSERT_EQ(counts.data[i], 2u) << i;
    EXPECT_DOUBLE_EQ(meanIntensity(*resumed), mean);

    // Resumed with a higher target, it continues from there.
    const std::unique_ptr<Diva> more = render("bpt", 4, false);
    EXPECT_EQ(more->iterations.load(), 4u);
    EXPECT_EQ(more->vsi.buffers.production.sampleCounts.data[0], 4u);
}

// At the end the image file and the render state are written at the same time; both are
// complete, and the state resumes to the same sums.
TEST_F(DivaTest, WritesTheImageAndTheRenderStateAtTheEnd)
{
    const std::unique_ptr<Diva> first = render("bpt", 2, true, "4", true);
    EXPECT_TRUE(std::filesystem::exists(first->outputFile.buf())) << first->outputFile.buf();
    EXPECT_TRUE(std::filesystem::exists(first->vsiPath.buf())) << first->vsiPath.buf();
    const std::unique_ptr<Diva> resumed = render("bpt", 2, false);
    EXPECT_TRUE(resumed->resumed);
    EXPECT_DOUBLE_EQ(meanIntensity(*resumed), meanIntensity(*first));
}

// Keeps the pixels of every image delivered, besides the order of all notifications.
class ImageRecorder : public test::RecordingObserver {
public:
    void onImage(const String &pass, const vantu_sdk::Image &image) override
    {
        test::RecordingObserver::onImage(pass, image);
        const vantu_sdk::impl::Image *record = image.record();
        const uint64_t pixels = record->width * record->height;
        std::lock_guard<std::mutex> lock(m_mutex);
        linear.emplace_back(record->rgb, record->rgb + 3 * pixels);
        rgba.emplace_back(record->rgba, record->rgba + 4 * pixels);
    }

    std::vector<std::vector<float>> linear;
    std::vector<std::vector<uint8_t>> rgba;

private:
    std::mutex m_mutex;
};

// Level images after the first are made from a copy of the sums while the next iteration adds
// to them: each must still be the image of the iterations it was made after, delivered in its
// place among the notifications. An interactive render of this size runs one worker with a
// fixed seed and shows every iteration, so a render that makes each image between iterations
// delivers exactly the images and notifications to expect.
TEST_F(DivaTest, LevelImagesMadeBesideTheNextIterationAreThoseOfTheirIterations)
{
    constexpr uint32_t iterations = 12;
    ImageRecorder recorders[2];
    for (int beside = 0; beside < 2; ++beside) {
        const std::unique_ptr<Diva> diva =
            render("bpt", iterations, false, "4", false, [&](Diva &solver) {
                solver.interactive.store(true);
                solver.overlapLevelImages = beside == 1;
                solver.addObserver(&recorders[beside]);
            });
        EXPECT_EQ(diva->iterations.load(), iterations);
    }
    const ImageRecorder &inPlace = recorders[0], &overlapped = recorders[1];
    ASSERT_GE(inPlace.linear.size(), size_t(iterations));
    EXPECT_EQ(recorders[1].events(), recorders[0].events());
    ASSERT_EQ(overlapped.linear.size(), inPlace.linear.size());
    for (size_t i = 0; i < inPlace.linear.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(overlapped.linear[i], inPlace.linear[i]);
        EXPECT_EQ(overlapped.rgba[i], inPlace.rgba[i]);
    }
}

TEST_F(DivaTest, SceneWithoutLightsRendersPurePathTracing)
{
    box.scene.emitters.free();
    const std::unique_ptr<Diva> diva = render("bpt", 1, false);
    EXPECT_EQ(diva->tracer.mode(), DivaMode::PurePathTracing);
    // The light, no longer sampled, is still hit by camera paths.
    EXPECT_GT(meanIntensity(*diva), 0.0);
}

// Light tracing through a thick lens, which takes no light paths, says once that it renders
// as "bpt" instead, and renders the box. (It rendered black and said nothing.)
TEST_F(DivaTest, LightTracingThroughAThickLensSaysItRendersBidirectionally)
{
    box.useThickLens();
    auto thick = std::make_unique<CameraThickLens>();
    thick->onCreate(box.cameras.path(), false);
    box.scene.camera = std::move(thick);
    qx::test::LogCapture log;
    const std::unique_ptr<Diva> diva = render("lt", 3, false);
    EXPECT_EQ(diva->tracer.mode(), DivaMode::Bidirectional);
    EXPECT_GT(meanIntensity(*diva), 0.0);
    const std::vector<std::string> warnings = log.texts(LogType::Warning);
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(),
                         "Light tracing cannot reach a thick-lens camera: light paths are never "
                         "joined to it. Rendering with 'bpt' instead."),
              1)
        << log.lines();
}

// The box with a mirror for its back wall, which throws caustics onto the floor.
class DivaMirrorTest : public DivaTest {
protected:
    void build() override
    {
        box.buildBox(false, &box.substrate("conductor", {{"roughness", 0.0}}), 1.9f);
    }
};

// A bidirectional render measures every pixel's gather radius before its first iteration and
// shrinks it after each; after every iteration the caustic records of its light subpaths are
// the photons of the next.
TEST_F(DivaMirrorTest, BidirectionalRenderGathersCausticPhotons)
{
    constexpr uint32_t iterations = 3;
    const std::unique_ptr<Diva> diva = render("bpt", iterations, false, "6");
    const CausticPhotons &caustics = diva->caustics;
    ASSERT_EQ(caustics.radii.width, test::DivaScene::Width);
    ASSERT_EQ(caustics.radii.height, test::DivaScene::Height);
    // The corner pixel looks past the open box: nothing to measure there.
    EXPECT_EQ(caustics.radii.at(0, 0), 0.0f);
    EXPECT_GT(caustics.payloads.count, 0u);
    EXPECT_EQ(caustics.paths, uint64_t(test::DivaScene::Width) * test::DivaScene::Height)
        << "one light subpath per pixel sample of the last iteration";

    // The centre pixel sees the mirror 4.5 away: its footprint, half a pixel from the lens,
    // halved on a surface that does not transmit, then shrunk after every iteration.
    const Camera &camera = *box.scene.camera;
    const Sensor &sensor = camera.sensor;
    const float pitch = 0.5f * sensor.fittedFilmSize.x / float(sensor.resolution.x);
    float expected = std::atan(std::atan(pitch / camera.onGetFocalLength())) * 4.5f * 0.5f;
    for (uint32_t n = 1; n <= iterations; ++n)
        expected *= std::sqrt((float(n) + 0.9f) / (float(n) + 1.0f));
    EXPECT_NEAR(caustics.radiusAt(16, 16) / expected, 1.0, 0.01);
    // The threads of the measurement share out the rows: every row of the centre column that
    // sees the box (all but the few at the top and bottom) got its radius.
    for (uint32_t y = 4; y + 4 < test::DivaScene::Height; ++y)
        EXPECT_GT(caustics.radii.at(16, y), 0.0f) << "row " << y;

    // Path tracing has no light subpaths and so no photons.
    const std::unique_ptr<Diva> traced = render("ptmis", 1, false, "6");
    EXPECT_FALSE(traced->caustics.active());
    EXPECT_EQ(traced->caustics.radii.count, 0u);
}

} // namespace
} // namespace qx::vantu
