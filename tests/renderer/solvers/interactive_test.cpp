#include "renderer/solvers/interactive.h"

#include "divascene.h"
#include "renderer/solvers/diva.h"
#include "support/logcapture.h"
#include "support/recordingobserver.h"
#include "support/scratchdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace qx::vantu {
namespace {

using test::text;
using vantu_sdk::Node;

// Records the image sample count of every delivered image and the thread of every image and
// error.
class ImageObserver : public test::RecordingObserver {
public:
    void onImage(const String &pass, const vantu_sdk::Image &image) override
    {
        RecordingObserver::onImage(pass, image);
        std::lock_guard<std::mutex> lock(m_mutex);
        // Delivered on the render thread while it holds the image lock.
        counts.push_back(solver ? uint32_t(solver->vsi.header.iterations) : 0u);
        imageThreads.push_back(std::this_thread::get_id());
    }
    void onError(const String &pass, const String &message) override
    {
        RecordingObserver::onError(pass, message);
        std::lock_guard<std::mutex> lock(m_mutex);
        errors.push_back(text(message));
        errorThreads.push_back(std::this_thread::get_id());
    }

    const Solver *solver = nullptr;
    std::vector<uint32_t> counts;
    std::vector<std::thread::id> imageThreads;
    std::vector<std::string> errors;
    std::vector<std::thread::id> errorThreads;

private:
    std::mutex m_mutex;
};

// A Lambert surface that throws once it has been sampled `limit` times.
class ThrowingLambert : public MaterialLambert {
public:
    void onSample(MaterialSamples &samples, const MaterialContext &context) const override
    {
        if (calls.fetch_add(1) >= limit)
            throw std::runtime_error("The material failed.");
        MaterialLambert::onSample(samples, context);
    }
    mutable std::atomic<uint32_t> calls{0};
    uint32_t limit = 0;
};

// Waits for the render to end and its thread to finish: the solver sets its ended flag before
// it sends the end notification, so observers are complete only after the join.
bool waitForEnd(Solver &solver)
{
    // A bound against a solver that never ends, not a measure of its speed: renders of
    // thousands of samples take minutes on a loaded two-core machine.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (!solver.ended.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!solver.ended.load())
        return false;
    if (solver.renderThread.joinable())
        solver.renderThread.join();
    return true;
}

// The Cornell-style box as the render scene of a beauty pass writing into a scratch folder,
// rendered by the interactive solver (and by the production solver for comparison).
class VivedTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The light is seen by camera paths: emitter hits and direct lighting share its paths.
        box.buildBox(true);
        bindScene();
    }

    // Makes the built box the render scene of the beauty pass, with its light.
    void bindScene() { pass = box.bindRenderScene(dir.dir()); }

    std::unique_ptr<Vived> makeVived(bool interactive)
    {
        auto vived = std::make_unique<Vived>(pass);
        EXPECT_TRUE(vived->onParameter({"maxPathDepth", "4"}));
        vived->interactive.store(interactive);
        vived->parameters.writeImgFromLevel = -1;
        vived->parameters.writeVsiFromLevel = -1;
        vived->addObserver(&observer);
        observer.solver = vived.get();
        return vived;
    }

    // Renders to `iterations` samples per pixel (not interactive) at the given path depth and
    // waits for the end.
    std::unique_ptr<Vived> render(uint32_t iterations, const char *maxPathDepth = "4")
    {
        std::unique_ptr<Vived> vived = makeVived(false);
        EXPECT_TRUE(vived->onParameter({"maxPathDepth", maxPathDepth}));
        vived->parameters.endingMode = Solver::EndAtLevel;
        vived->parameters.targetIterations = iterations;
        vived->start(box.scene, 0);
        EXPECT_TRUE(waitForEnd(*vived));
        return vived;
    }

    void setResolution(uint32_t width, uint32_t height)
    {
        Sensor &sensor = box.scene.camera->sensor;
        sensor.resolution = {width, height};
        sensor.regionStart = {0, 0};
        sensor.regionSize = {width, height};
    }

    // The mean over the pixels of the interactive solver's X + Y + Z per sample minus the
    // production solver's (path tracing with multiple importance, to the same samples per
    // pixel and path depth), the standard error of that mean from the spread of the pixels,
    // and the production mean.
    struct Difference {
        double mean = 0.0;
        double standardError = 0.0;
        double production = 0.0;
    };
    // The production solver's image (path tracing with multiple importance) to the
    // interactive render's samples per pixel at the path depth: X + Y + Z per sample, row by
    // row.
    std::vector<double> productionImage(const Vived &vived, const char *maxPathDepth)
    {
        return productionImage(vived.iterations.load(), maxPathDepth);
    }
    // The same to spp samples per pixel, with all caustics or those of enough complexity, in
    // the production solver's mode.
    std::vector<double> productionImage(uint32_t spp, const char *maxPathDepth,
                                        bool complexityCaustics = false, const char *mode = "ptmis")
    {
        return productionImage(box, pass, spp, maxPathDepth, complexityCaustics, mode);
    }
    // The same of another scene bound to its own pass.
    static std::vector<double> productionImage(test::DivaScene &scene, const Node &scenePass,
                                               uint32_t spp, const char *maxPathDepth,
                                               bool complexityCaustics, const char *mode)
    {
        auto diva = std::make_unique<Diva>(scenePass);
        EXPECT_TRUE(diva->onParameter({"divaMode", mode}));
        EXPECT_TRUE(diva->onParameter({"maxPathDepth", maxPathDepth}));
        if (complexityCaustics)
            diva->parameters.caustics = Solver::CausticsComplexityBased;
        diva->parameters.endingMode = Solver::EndAtLevel;
        diva->parameters.targetIterations = spp;
        diva->parameters.writeImgFromLevel = -1;
        diva->parameters.writeVsiFromLevel = -1;
        diva->start(scene.scene, 0);
        EXPECT_TRUE(waitForEnd(*diva));
        EXPECT_FALSE(diva->failed.load());

        const Vector2d<float3> &sums = diva->vsi.buffers.newProduction.xyzSums;
        const Vector2d<uint32_t> &counts = diva->vsi.buffers.production.sampleCounts;
        std::vector<double> image;
        for (uint32_t y = 0; y < test::DivaScene::Height; ++y)
            for (uint32_t x = 0; x < test::DivaScene::Width; ++x) {
                const float3 &v = sums.at(x, y);
                image.push_back((double(v.x) + v.y + v.z) / double(counts.at(x, y)));
            }
        return image;
    }

    Difference differenceToProduction(const Vived &vived, const char *maxPathDepth)
    {
        const std::vector<double> image = productionImage(vived, maxPathDepth);
        double sum = 0.0, sumSquares = 0.0, production = 0.0;
        const uint32_t n = test::DivaScene::Width * test::DivaScene::Height;
        for (uint32_t y = 0; y < test::DivaScene::Height; ++y)
            for (uint32_t x = 0; x < test::DivaScene::Width; ++x) {
                const double d = image[y * test::DivaScene::Width + x];
                const double difference = pixelValue(vived, x, y) - d;
                production += d;
                sum += difference;
                sumSquares += difference * difference;
            }
        const double mean = sum / n;
        return {mean, std::sqrt((sumSquares / n - mean * mean) / (n - 1)), production / n};
    }

    // Renders spp samples per pixel at the path depth with the interactive solver and
    // expects its per-pixel difference to the production solver to have mean zero within
    // four standard errors, the production mean being above least.
    void expectAgreementWithProduction(uint32_t spp, const char *maxPathDepth, double least)
    {
        const std::unique_ptr<Vived> vived = render(spp, maxPathDepth);
        ASSERT_FALSE(vived->failed.load());
        ASSERT_EQ(vived->iterations.load(), spp);

        const Difference d = differenceToProduction(*vived, maxPathDepth);
        EXPECT_GT(d.production, least);
        EXPECT_LT(std::fabs(d.mean), 4.0 * d.standardError)
            << "mean difference " << d.mean << " (" << 100.0 * d.mean / d.production
            << " %), production mean " << d.production;
    }

    // Expects the mean of the tile differences to the production image to lie within four
    // standard errors of zero, the error taken from their spread.
    static void expectMeanZero(const std::vector<double> &differences, double productionMean)
    {
        const double n = double(differences.size());
        double mean = 0.0;
        for (double d : differences)
            mean += d / n;
        double squares = 0.0;
        for (double d : differences)
            squares += (d - mean) * (d - mean);
        const double standardError = std::sqrt(squares / (n - 1.0) / n);
        EXPECT_LT(std::fabs(mean), 4.0 * standardError)
            << "mean difference " << mean << " +- " << standardError << " ("
            << 100.0 * mean / productionMean << " %), production mean " << productionMean;
    }

    // X + Y + Z of the interactive accumulation's pixel, per sample.
    static double pixelValue(const Vived &vived, uint32_t x, uint32_t y)
    {
        const float3 &v = vived.vsi.buffers.accum1x1.at(x + 1, y + 1);
        return (double(v.x) + v.y + v.z) / double(vived.iterations.load());
    }

    // A rectangle of 2 x 2 pixel tiles: columns [x0, x1) and rows [y0, y1) of tiles.
    struct TileRegion {
        const char *name;
        uint32_t x0, y0, x1, y1;
    };
    // Expects each region's mean in the interactive image to be the production image's within
    // five standard errors, its production mean above least, and the error below largestError
    // of the mean (1 %, so that a bias of 5 % fails every run). (Four errors were too few for
    // the long tail of a render's noise: the side-lit fog failed once in about forty runs at
    // 4.1.) The error is that of the ratio of the two means, from the spread of the tiles'
    // residuals to that ratio: a bias in proportion to the light is not taken for noise where
    // the tiles differ in brightness (as the spread of the tiles' differences took it: a 5 %
    // bias over a half whose tiles range from dark to bright widened the error to 1.2 %, and
    // passed).
    // sharedError is a relative error that every tile shares, which their spread cannot show:
    // that of the spectral integration, whose wavelengths each iteration draws for the whole
    // image. It counts where the tiles' noise is far below it.
    static void expectRegionsAgree(const Vived &vived, const std::vector<double> &production,
                                   std::initializer_list<TileRegion> regions, double least,
                                   double largestError = 0.01, double sharedError = 0.0)
    {
        std::vector<double> image;
        for (uint32_t y = 0; y < test::DivaScene::Height; ++y)
            for (uint32_t x = 0; x < test::DivaScene::Width; ++x)
                image.push_back(pixelValue(vived, x, y));
        expectRegionsAgree(image, production, regions, least, largestError, sharedError);
    }
    // The same for an image of X + Y + Z per sample, row by row.
    static void expectRegionsAgree(const std::vector<double> &image,
                                   const std::vector<double> &production,
                                   std::initializer_list<TileRegion> regions, double least,
                                   double largestError = 0.01, double sharedError = 0.0)
    {
        constexpr uint32_t Tile = 2;
        for (const TileRegion &region : regions) {
            SCOPED_TRACE(region.name);
            std::vector<double> interactiveTiles, productionTiles;
            for (uint32_t ty = region.y0; ty < region.y1; ++ty)
                for (uint32_t tx = region.x0; tx < region.x1; ++tx) {
                    double i = 0.0, p = 0.0;
                    for (uint32_t y = ty * Tile; y < (ty + 1) * Tile; ++y)
                        for (uint32_t x = tx * Tile; x < (tx + 1) * Tile; ++x) {
                            i += image[y * test::DivaScene::Width + x];
                            p += production[y * test::DivaScene::Width + x];
                        }
                    interactiveTiles.push_back(i / (Tile * Tile));
                    productionTiles.push_back(p / (Tile * Tile));
                }
            const double n = double(productionTiles.size());
            double interactiveMean = 0.0, productionMean = 0.0;
            for (size_t k = 0; k < productionTiles.size(); ++k) {
                interactiveMean += interactiveTiles[k] / n;
                productionMean += productionTiles[k] / n;
            }
            EXPECT_GT(productionMean, least);
            if (!(productionMean > 0.0))
                continue;
            const double ratio = interactiveMean / productionMean;
            double squares = 0.0;
            for (size_t k = 0; k < productionTiles.size(); ++k) {
                const double residual = interactiveTiles[k] - ratio * productionTiles[k];
                squares += residual * residual;
            }
            const double standardError = std::sqrt(squares / (n - 1.0) / n) / productionMean;
            EXPECT_LT(standardError, largestError);
            const double error =
                std::sqrt(standardError * standardError + sharedError * sharedError);
            EXPECT_LT(std::fabs(ratio - 1.0), 5.0 * error)
                << "compared / production " << ratio << " +- " << standardError << " ("
                << 100.0 * (ratio - 1.0) << " %), production mean " << productionMean;
        }
    }

    qx::test::ScratchDir dir;
    test::DivaScene box;
    Node pass;
    ImageObserver observer;
};

TEST_F(VivedTest, ParametersAreTakenAsTheEngineHandsThem)
{
    struct Case {
        const char *name;
        const char *value;
        bool consumed;
        uint32_t depth;
        bool pureRandoms;
    };
    const Case cases[] = {
        {"maxPathDepth", "2", true, 3, false},
        {"maxPathDepth", "10", true, 10, false},
        {"maxPathDepth", "-1", true, 4294967295u, false},
        {"usePureRandoms", "True", true, 16, false},
        {"usePureRandoms", "true", true, 16, true},
        {"divaMode", "bpt", false, 16, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        Vived vived(pass);
        EXPECT_EQ(vived.onParameter({c.name, c.value}), c.consumed);
        EXPECT_EQ(vived.maxPathDepth, c.depth);
        EXPECT_EQ(vived.usePureRandoms, c.pureRandoms);
    }

    Vived vived(pass);
    vived.parameters.renderId = 7;
    vived.iterations = 100;
    ASSERT_TRUE(vived.onParameter({"maxPathDepth", "8"}));
    EXPECT_EQ(text(vived.onComputeDevRenderInfoString(false)), "_VantuId7_depth8_Level18.29_sec0");
    ASSERT_TRUE(vived.onParameter({"maxPathDepth", "9"}));
    EXPECT_EQ(text(vived.onComputeDevRenderInfoString(false)), "_VantuId7_Level18.29_sec0");
}

TEST(VivedWavelengths, OffsetsFollowTheRadicalInverseOfTheGrayCode)
{
    const float expected[] = {0.49999994f, 0.7499999f, 0.24999997f, 0.37499994f};
    for (uint32_t n = 1; n <= 4; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(Vived::wavelengthOffset(n), expected[n - 1]);
    }
    EXPECT_EQ(Vived::wavelengthOffset(0), 0.0f);
    EXPECT_LT(Vived::wavelengthOffset(0x80000000u), 1.0f);
}

TEST(VivedFrameHistory, EightFastOrSlowFirstLevelsMoveTheStartLevel)
{
    const float fast = 1.0f / 15.0f, slow = 0.1f;
    struct Case {
        const char *what;
        std::vector<float> seconds;
        uint32_t startLevel;
        uint32_t levelAfter;
    };
    const Case cases[] = {
        {"eight fast after the first fill", std::vector<float>(9, 0.01f), 1, 2},
        {"seven fast and one slower", {0.01f, 0.01f, 0.01f, 0.01f, 0.01f, 0.01f, 0.01f, 0.01f, 0.08f},
         1, 1},
        {"eight slow at level 2", std::vector<float>(9, 0.2f), 2, 1},
        {"never above 2", std::vector<float>(9, 0.01f), 2, 2},
        {"never below 1", std::vector<float>(9, 0.2f), 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        qx::test::LogCapture quiet;
        Vived::FrameHistory history;
        history.startLevel = c.startLevel;
        for (float s : c.seconds)
            history.record(s, fast, slow);
        EXPECT_EQ(history.startLevel, c.levelAfter);
        EXPECT_EQ(history.count, c.levelAfter != c.startLevel ? 0u : 8u);
    }
}

TEST_F(VivedTest, CoarseImagesComeFirstThenOneSamplePerPixelPerIteration)
{
    const std::unique_ptr<Vived> vived = render(3);
    EXPECT_FALSE(vived->failed.load());
    // Levels 1 to 4 show one sample per pixel; the iterations two and three follow.
    EXPECT_EQ(observer.counts, (std::vector<uint32_t>{1, 1, 1, 1, 2, 3}));
    EXPECT_EQ(observer.events("end"), std::vector<std::string>{"beauty"});
    const Vector<uint32_t, true> &counts = vived->pixelSampleCounts;
    ASSERT_EQ(counts.count, uint64_t(test::DivaScene::Width) * test::DivaScene::Height);
    for (uint64_t i = 0; i < counts.count; ++i)
        ASSERT_EQ(counts[i], 2u) << i;
    double sum = 0.0;
    for (uint32_t y = 0; y < test::DivaScene::Height; ++y)
        for (uint32_t x = 0; x < test::DivaScene::Width; ++x) {
            const double v = pixelValue(*vived, x, y);
            ASSERT_TRUE(std::isfinite(v));
            sum += v;
        }
    EXPECT_GT(sum, 0.0);
}

// Workers split each other's jobs as they come free and the coarse levels' cells go to whoever
// is free: a render must still give every pixel the same samples on any number of workers and
// whatever rendered in the process before it. Each pixel adds only its own samples, so the
// images agree within a relative 1e-6. The draws past the sequence tables used to come from
// each worker's running stream, and the wavelengths from one counter of the whole process.
TEST_F(VivedTest, RendersTheSameImageOnAnyNumberOfWorkersAndAfterOtherRenders)
{
    vantu_sdk::interfaces::INode *settings = box.scene.sdkScene->settings(true);
    ASSERT_TRUE(settings);
    const auto renderOn = [&](long long threads) {
        EXPECT_TRUE(settings->input(String("threads"))->set(threads));
        const std::unique_ptr<Vived> vived = render(4);
        EXPECT_FALSE(vived->failed.load());
        std::vector<double> values;
        for (uint32_t y = 0; y < test::DivaScene::Height; ++y)
            for (uint32_t x = 0; x < test::DivaScene::Width; ++x)
                values.push_back(pixelValue(*vived, x, y));
        return values;
    };
    const std::vector<double> first = renderOn(1);
    uint64_t lit = 0;
    for (double v : first)
        lit += v > 0.0;
    EXPECT_GT(lit, first.size() / 2) << "the box is lit";
    for (long long threads : {3ll, 1ll}) {
        SCOPED_TRACE(threads);
        const std::vector<double> again = renderOn(threads);
        ASSERT_EQ(again.size(), first.size());
        for (uint64_t i = 0; i < first.size(); ++i)
            ASSERT_LE(std::fabs(again[i] - first[i]),
                      1e-6 * std::max(std::fabs(again[i]), std::fabs(first[i])))
                << "pixel " << i << ": " << first[i] << " and " << again[i];
    }
}

// The first level always completes and shows its image, whenever the stop comes; an
// interactive render sends no end notification.
TEST_F(VivedTest, AStopDuringTheFirstLevelStillDeliversItsImage)
{
    std::unique_ptr<Vived> vived = makeVived(true);
    vived->parameters.endingMode = Solver::EndAtTime;
    vived->parameters.renderSeconds = 60.0f;
    vived->start(box.scene, 0);
    vived->stopRequest();
    ASSERT_TRUE(waitForEnd(*vived));
    EXPECT_EQ(observer.counts, std::vector<uint32_t>{1});
    EXPECT_TRUE(observer.events("end").empty());
    EXPECT_FALSE(vived->failed.load());
}

// Path tracing with multiple importance sampling by the production solver and the interactive
// solver estimate the same pixels: their per-pixel difference has mean zero.
TEST_F(VivedTest, AgreesInMeanWithTheProductionSolver)
{
    expectAgreementWithProduction(48, "4", 0.01);
}

// "disableMis" is taken and changes nothing: the interactive solver always weighs its hits
// against its light samples by the power heuristic, so that with uniform weights asked for it
// draws the box, its light in view, as the production solver's weighted path tracing does,
// compared over the whole image by tiles. (The production solver's and the photon solver's
// uniform weights had to learn which strategies can make a path; this one has none to learn.)
TEST_F(VivedTest, UniformWeightsLeaveTheImageAsItIs)
{
    constexpr uint32_t spp = 512;
    std::unique_ptr<Vived> vived = makeVived(false);
    EXPECT_TRUE(vived->onParameter({"disableMis", "true"}));
    EXPECT_TRUE(vived->disableMis);
    vived->parameters.endingMode = Solver::EndAtLevel;
    vived->parameters.targetIterations = spp;
    vived->start(box.scene, 0);
    ASSERT_TRUE(waitForEnd(*vived));
    ASSERT_FALSE(vived->failed.load());
    ASSERT_EQ(vived->iterations.load(), spp);
    std::vector<double> image;
    for (uint32_t y = 0; y < test::DivaScene::Height; ++y)
        for (uint32_t x = 0; x < test::DivaScene::Width; ++x)
            image.push_back(pixelValue(*vived, x, y));
    test::expectAgreementOverTiles(image, productionImage(spp, "4"), 0, test::DivaScene::Width,
                                   0, test::DivaScene::Height);
}

// In a closed box whose paths run long, past Russian roulette's first vertices and the depths
// where draws come from the low-discrepancy sequences, the two solvers still agree. A path's
// survival draws at successive vertices must be unrelated for its weight to undo them.
class VivedClosedBoxTest : public VivedTest {
protected:
    void SetUp() override
    {
        box.buildClosedBox(0.6f);
        bindScene();
    }
};

TEST_F(VivedClosedBoxTest, AgreesInMeanWithTheProductionSolverOverLongPaths)
{
    expectAgreementWithProduction(128, "16", 0.1);
}

// A conductor ball on the box's floor under the light: a grey mirror, the same polished, smooth
// gold and polished copper of complex index. The light that reaches the ceiling by way of the
// ball is found by the camera paths' hits alone where the ball is a mirror, and shared with
// light samples where it is polished. The two solvers agree on the ceiling, the back wall and
// the ball, compared by region means with standard errors from the spread of their 2 x 2
// tiles. (The interactive solver widened every lobe it met after a rougher bounce to that
// bounce's roughness: the ball seen from a wall became a rough conductor, which sends the light
// elsewhere. The ceiling read 2 % dark and the ball, which shows the walls, 2-3 % bright, z 5-6;
// in a larger scene the ceiling came out 7 % bright.)
struct ConductorCase {
    const char *name;
    // "conductor" of a grey reflectance, or the complex index of a named metal.
    const char *metal;
    double roughness;
    double reflectance;
};

class VivedConductorTest : public VivedTest, public ::testing::WithParamInterface<ConductorCase> {
protected:
    void SetUp() override
    {
        const ConductorCase &c = GetParam();
        const Material *ball = nullptr;
        if (std::string(c.metal) == "conductor") {
            ball = &box.substrate("conductor", {{"roughness", c.roughness}},
                                  {{"reflectance", c.reflectance}});
        } else {
            EXPECT_TRUE(BsdfData::Prepare());
            const Node node = box.emitters.create("complexMaterial");
            test::EmitterScene::set(node, "type", String(c.metal));
            test::EmitterScene::set(node, "roughness", c.roughness);
            EXPECT_TRUE(node.get()->nodePrep());
            ball = &box.prepared(std::make_unique<MaterialSubstrate>(node));
        }
        // Under the light: the mirror sends it back to the ceiling.
        box.sphere(*ball, 0.45, {0.0, -0.5, -0.3});
        box.buildBox();
        bindScene();
    }
};

TEST_P(VivedConductorTest, AgreesWithTheProductionSolverOnTheWallsAndTheBall)
{
    const uint32_t spp = 4096;
    const std::unique_ptr<Vived> vived = render(spp, "8");
    ASSERT_FALSE(vived->failed.load());
    ASSERT_EQ(vived->iterations.load(), spp);
    const std::vector<double> production = productionImage(*vived, "8");

    // The ceiling, the back wall, and the ball with the floor around it.
    expectRegionsAgree(
        *vived, production,
        {{"ceiling", 2, 0, 14, 3}, {"back wall", 4, 4, 12, 10}, {"ball", 1, 10, 8, 16}}, 0.01);
}

INSTANTIATE_TEST_SUITE_P(Conductors, VivedConductorTest,
                         ::testing::Values(ConductorCase{"mirror", "conductor", 0.0, 0.9},
                                           ConductorCase{"polished", "conductor", 10.0, 0.9},
                                           ConductorCase{"gold", "gold", 0.0, 0.0},
                                           ConductorCase{"polishedCopper", "copper", 10.0, 0.0}),
                         [](const ::testing::TestParamInfo<ConductorCase> &info) {
                             return std::string(info.param.name);
                         });

// A point light, or a spot light of radius 0, over a floor beside a vertical mirror, smooth or
// polished (buildPointLightBesideAMirror). The interactive solver traces camera paths alone and
// always weighs caustics by their complexity: no camera path reaches a light of no area by way
// of a mirror, and the light sample that a polished mirror's points take of it is a caustic of
// a light of no area, whose complexity weight is 0. The light the floor gets from the light's
// mirror image is left out of the interactive view by design, the whole of it, and the floor
// renders as the production solver renders it under the light alone; the production solver's
// image, whose light subpaths find the mirror image, is brighter (by 6-14 % over the image).
struct LightInAMirrorCase {
    const char *name;
    bool spot;
    double mirrorRoughness;
};

class VivedLightInAMirrorTest : public VivedTest,
                                public ::testing::WithParamInterface<LightInAMirrorCase> {
protected:
    void SetUp() override
    {
        const LightInAMirrorCase &c = GetParam();
        box.buildPointLightBesideAMirror(false, c.spot, 0.0, c.mirrorRoughness);
        bindScene();
        alone.addPointLightOverAFloor(c.spot);
        alone.finish(4.0);
        alonePass = alone.bindRenderScene(aloneDir.dir());
    }

    qx::test::ScratchDir aloneDir;
    test::DivaScene alone;
    Node alonePass;
};

TEST_P(VivedLightInAMirrorTest, LeavesOutTheLightsMirrorImage)
{
    const uint32_t spp = 1024;
    const std::unique_ptr<Vived> vived = render(spp, "8");
    ASSERT_FALSE(vived->failed.load());
    ASSERT_EQ(vived->iterations.load(), spp);
    const std::vector<double> lightAlone =
        productionImage(alone, alonePass, spp, "8", false, "ptmis");
    // The image's halves, one nearer the mirror than the other. Direct light from a point on a
    // flat floor leaves the tiles all but noiseless (an error of 0.002-0.003 % of the mean):
    // what is left is the error of the spectral integration, which the two solvers draw apart,
    // 0.02-0.03 % at this count, taken as 0.1 %. A bias of 5 % still stands out by 50 errors.
    expectRegionsAgree(*vived, lightAlone,
                       {{"left half", 0, 0, 8, 16}, {"right half", 8, 0, 16, 16}}, 0.0003, 0.01,
                       0.001);

    // Not for want of a mirror image: the production solver shows it.
    const std::vector<double> withImage = productionImage(spp, "8", false, "bpt");
    double imageSum = 0.0, aloneSum = 0.0;
    for (size_t i = 0; i < withImage.size(); ++i) {
        imageSum += withImage[i];
        aloneSum += lightAlone[i];
    }
    // 14 % of the light with the point light, 6 % with the spot light, which shines down alone.
    EXPECT_GT(imageSum, 1.03 * aloneSum);
}

INSTANTIATE_TEST_SUITE_P(Mirrors, VivedLightInAMirrorTest,
                         ::testing::Values(LightInAMirrorCase{"pointInAMirror", false, 0.0},
                                           LightInAMirrorCase{"spotInAMirror", true, 0.0},
                                           LightInAMirrorCase{"pointInAPolishedMirror", false,
                                                              5.0}),
                         [](const ::testing::TestParamInfo<LightInAMirrorCase> &info) {
                             return std::string(info.param.name);
                         });

// A subsurface ball (mean free path 0.25) all but touching the light: the interactive
// solver's hits of the light after the walk leaves the ball are weighed against the light
// sample taken there at the density it is taken with, and the two solvers agree on the ball
// and on the box it lights. (The hit asked the light sample's density from behind the exit,
// where it was 0, and got no weight: the ball came out 29 % dark, the box below it 53 %.)
class VivedSubsurfaceTest : public VivedTest {
protected:
    void SetUp() override
    {
        EXPECT_TRUE(BsdfData::Prepare());
        const Node node = box.emitters.create("subsurface");
        test::EmitterScene::set(node, "scale", 25.0);
        test::EmitterScene::set(node, "color", vantu_sdk::Rgbad{0.9, 0.6, 0.5, 1.0});
        box.sphere(box.prepared(std::make_unique<MaterialSubstrate>(node)), 0.5, {0, 0.45, 0});
        box.buildBox();
        bindScene();
    }
};

TEST_F(VivedSubsurfaceTest, AgreesWithTheProductionSolverUnderTheLight)
{
    // The ball's error is 0.8-1.2 % of its mean at this count (under load as well): a bias of
    // 10 % fails every run, one of 5 % most runs. Three times the samples would take a minute.
    const uint32_t spp = 4096;
    const std::unique_ptr<Vived> vived = render(spp, "8");
    ASSERT_FALSE(vived->failed.load());
    ASSERT_EQ(vived->iterations.load(), spp);
    const std::vector<double> production = productionImage(*vived, "8");
    // The ball in the upper half of the image, the box below it, lit through and around it.
    expectRegionsAgree(*vived, production, {{"ball", 4, 0, 12, 8}, {"box", 0, 8, 16, 16}}, 0.01,
                       0.02);
}

// A ball of fog in the box, its light hidden from the camera: white fog under the light, or
// coloured fog around it. The interactive solver's light samples at the fog's points scatter
// by its phase function, and where the fog is coloured its points sample no light, so that
// the hits reaching the light from them through the fog carry it, as in the production
// solver; the two agree. (The light samples in the fog had no lobe: they added nothing, and
// the hits from its points, weighed against them, lost their share: the white fog's box came
// out 15 % dark. The hits through the coloured fog were dropped: 72 % dark.) Around a large
// light in white fog the hits from the fog's points are not counted, so their light samples
// take all of the weight. (They were weighed against hits that cross the fog without
// scattering as though the fog were clear: 18-21 % dark.) Fog that scatters forward is smooth
// enough for the denoiser's albedo to follow the path into it; the production render must not
// fail there. (The fog's points asked their material for a surface albedo with the medium's
// record: stale film and roughness overflowed and failed the render.) Behind a rough glass
// surface, the light samples of the glass's outer points run through the fog to the light
// inside it, whose hits from there are not counted. (Their shadow rays were weighed as though
// they ran in clear air and took only a share of the weight: 20 % dark. Passing the fog
// without absorption, they were twice as bright as the production solver's.) In rough glass
// under the light, the light leaving the fog through the glass is found at the glass's inner
// points, as in the production solver.
struct FogCase {
    const char *name;
    vantu_sdk::Rgbad colour;
    double anisotropy;
    bool lightInside;
    // The side of the light inside the fog.
    float lightSize;
    // The least mean the production image must have.
    double least;
    // Samples per pixel: the large light's paths need more for the production image's noise.
    uint32_t spp;
    // The index and roughness of the glass the fog fills.
    double ior = 1.0;
    double roughness = 0.0;
};

class VivedFogTest : public VivedTest, public ::testing::WithParamInterface<FogCase> {
protected:
    void SetUp() override
    {
        const FogCase &c = GetParam();
        box.sphere(box.fog(c.colour, c.anisotropy, c.ior, c.roughness), 0.5);
        if (c.lightInside) {
            box.addBoxWalls();
            box.addLight({0, 0.2, 0}, c.lightSize, false, 2.0);
            box.finish(2.0);
        } else {
            box.buildBox();
        }
        bindScene();
    }
};

TEST_P(VivedFogTest, AgreesInMeanWithTheProductionSolver)
{
    expectAgreementWithProduction(GetParam().spp, "8", GetParam().least);
}

INSTANTIATE_TEST_SUITE_P(
    Fogs, VivedFogTest,
    ::testing::Values(
        FogCase{"white", {1.0, 1.0, 1.0, 1.0}, 0.0, false, 0.0f, 0.1, 48},
        FogCase{"colouredAroundTheLight", {0.9, 0.5, 0.2, 1.0}, 0.3, true, 0.2f, 0.01, 48},
        FogCase{"whiteAroundALargeLight", {1.0, 1.0, 1.0, 1.0}, 0.0, true, 0.6f, 0.1, 512},
        FogCase{"forwardAroundALargeLight", {1.0, 1.0, 1.0, 1.0}, 0.5, true, 0.5f, 0.1, 256},
        FogCase{"behindRoughGlassAroundALargeLight", {1.0, 1.0, 1.0, 1.0}, 0.0, true, 0.6f, 0.1,
                128, 1.5, 30.0},
        FogCase{"inRoughGlassUnderTheLight", {1.0, 1.0, 1.0, 1.0}, 0.0, false, 0.0f, 0.1, 48,
                1.5, 100.0}),
    [](const ::testing::TestParamInfo<FogCase> &info) { return std::string(info.param.name); });

// A grey fog ball in the box that absorbs part of the light it meets, close under a light that
// fills most of the ceiling, paths of up to 16 vertices: the interactive solver renders the fog
// and the box as the production solver's weighted path tracing does, to an error of about 0.1 %
// on the fog and 0.05 % on the box. A point of a grey fog keeps its phase sample always, its
// weight carrying the scattering: its light sample is weighed against the hit of that sample at
// the density the path goes on with. (The weight took the path's roulette of the sample's
// weight, the scattering coefficient clamped to [0.2, 0.99], from the third vertex on: the hits
// of the big light from the fog's points were taken for rarer than they are, the light samples
// kept too much weight, and fog and box came out 0.35-0.5 % bright, 6-7 standard errors.)
struct AbsorbingFogCase {
    const char *name;
    double meanFreePath, albedo;
    uint32_t spp;
};

class VivedAbsorbingFogTest : public VivedTest,
                              public ::testing::WithParamInterface<AbsorbingFogCase> {
protected:
    void SetUp() override
    {
        const AbsorbingFogCase &c = GetParam();
        box.sphere(box.fog({1.0, 1.0, 1.0, 1.0}, 0.0, 1.0, 0.0, c.meanFreePath, c.albedo), 0.5,
                   {0, 0.3, 0});
        box.addBoxWalls();
        box.addLight({0, 0.99, 0}, 1.9f, false, 2.0);
        box.finish(2.0);
        bindScene();
    }
};

TEST_P(VivedAbsorbingFogTest, AgreesWithTheProductionSolverOnTheFogAndTheBox)
{
    const AbsorbingFogCase &c = GetParam();
    const std::unique_ptr<Vived> vived = render(c.spp, "16");
    ASSERT_FALSE(vived->failed.load());
    ASSERT_EQ(vived->iterations.load(), c.spp);
    const std::vector<double> production = productionImage(*vived, "16");
    // The middle of the image, most of it fog, and the whole image.
    expectRegionsAgree(*vived, production, {{"fog", 5, 5, 11, 11}, {"box", 0, 0, 16, 16}}, 0.01);
}

INSTANTIATE_TEST_SUITE_P(Fogs, VivedAbsorbingFogTest,
                         ::testing::Values(AbsorbingFogCase{"halfAbsorbing", 1.0, 0.5, 4096},
                                           AbsorbingFogCase{"thin", 2.0, 0.6, 4096}),
                         [](const ::testing::TestParamInfo<AbsorbingFogCase> &info) {
                             return std::string(info.param.name);
                         });

// A white fog ball (mean free path 0.25, radius 0.3) that scatters forward or backward, lit from
// the side by a small light the camera does not see, where the camera looks at an angle at which
// the phase function is far from its mean. Scattered once (a path depth of 3), the camera sees only
// the light samples of the fog's first points and their hits on the light: the phase function at
// that angle on the lit half, and on the far half the light that crosses the fog to reach it.
// Scattered up to eight times, the lit half and the whole ball add the light that reaches them past
// further points. The two solvers agree on each region, compared by the ratio of region means with
// a standard error from the spread of their 2 x 2 tiles. (Without a phase term the light samples
// added nothing and the hits weighed against them lost their share: the halves came out 50-60 %
// dark. Scattered by the phase function's mean rather than its value at the angle, the side-lit
// ball's lit half came out 38 % bright.) Only the ball's pixels are rendered, to enough samples
// that the standard error is at most 0.8 % of every region's mean, so that a bias of 5 % fails.
// Scattered more than once, the far half alone is noisier (1-1.5 % at 4096 samples), and the fog of
// anisotropy 0.7 or -0.7 lit from the side more so (1-5 %): the light that turns towards the light
// by the strong lobe; that fog is compared scattered once only. Lit from behind, the fog of
// anisotropy 0.7 is compared scattered up to eight times only: scattered once, its forward lobe's
// hits on the near light share the weight of its light samples, and the lit half's noise has a long
// tail (one excursion of 2 %, 4.3 standard errors, in 16 runs). (The white fog's extinction, an ulp
// apart between lanes, made it a chromatic medium at three wavelength sets in four, whose points
// take no light samples: the hits on the small light carried half of it, and the standard error was
// 1-9 % of the halves' means at 4096 samples.) Fog of anisotropy 0.7 scattering the light towards
// the camera: its hits on the light and its light samples are faded alike by the complexity of the
// caustic, which a smoothness of 0.7 does not reach. (The hits were faded from a smoothness of
// 0.55, the light samples only above 0.9: the ball came out 7 % dark on its lit half and 22 % on
// the other.)
struct SideLitFogCase {
    const char *name;
    double anisotropy;
    double3 light;
    double3 lightNormal;
    // The path depth, 3 for light scattered once, and the samples per pixel.
    const char *depth;
    uint32_t spp;
};

class VivedSideLitFogTest : public VivedTest, public ::testing::WithParamInterface<SideLitFogCase> {
protected:
    void SetUp() override
    {
        const SideLitFogCase &c = GetParam();
        // Closer than the box's camera, so that the ball fills the middle of the image.
        box.cameras.setMatrix(
            vantu_sdk::Mat4d{{-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 1.2, 1}});
        box.camera.onCreate(box.cameras.path(), false);
        box.camera.onUpdateWavelengths(box.conversion);
        box.sphere(box.fog({1.0, 1.0, 1.0, 1.0}, c.anisotropy), 0.3);
        box.addLight(c.light, 0.18f, false, 2.0, c.lightNormal);
        box.finish(2.0);
        bindScene();
        // Only the ball's pixels are rendered: its samples are the test's.
        Sensor &sensor = box.scene.camera->sensor;
        sensor.regionStart = {8, 8};
        sensor.regionSize = {16, 16};
    }
};

TEST_P(VivedSideLitFogTest, AgreesWithTheProductionSolverOnEachHalfOfTheBall)
{
    const SideLitFogCase &c = GetParam();
    const std::unique_ptr<Vived> vived = render(c.spp, c.depth);
    ASSERT_FALSE(vived->failed.load());
    ASSERT_EQ(vived->iterations.load(), c.spp);
    const std::vector<double> production = productionImage(*vived, c.depth);

    // The ball spans about pixels 8 to 24 of the middle rows and columns: the tiles of pixels 8
    // to 23, the light's side on the left. Scattered once, the far half of the fog of
    // anisotropy 0.7 lit from the side has a mean of 0.001. Scattered up to eight times, the
    // far half's light is a quarter of the lit half's or less, and noisier: there the whole ball is
    // compared beside the lit half.
    if (std::string(c.depth) == "3")
        expectRegionsAgree(*vived, production,
                           {{"lit half", 4, 4, 8, 12}, {"far half", 8, 4, 12, 12}}, 0.0005);
    else
        expectRegionsAgree(*vived, production, {{"lit half", 4, 4, 8, 12}, {"ball", 4, 4, 12, 12}},
                           0.005);
}

// Lit from the side, the camera sees the light scattered by 90 degrees, where the phase
// function is half its mean at an anisotropy of 0.5 and a quarter at 0.7 or -0.7; lit from
// behind and to the side, by 45 degrees; lit from in front and to the side, back by 135
// degrees (both twice the mean at 0.5 and -0.5).
constexpr double3 FromTheSide{0.54, 0.0, 0.0}, FromTheSideNormal{-1.0, 0.0, 0.0};
constexpr double3 FromBehind{0.39, 0.0, -0.39}, FromBehindNormal{-0.70710678, 0.0, 0.70710678};
constexpr double3 FromTheFront{0.39, 0.0, 0.39}, FromTheFrontNormal{-0.70710678, 0.0, -0.70710678};

INSTANTIATE_TEST_SUITE_P(
    Fogs, VivedSideLitFogTest,
    ::testing::Values(
        SideLitFogCase{"forwardLitFromTheSide", 0.5, FromTheSide, FromTheSideNormal, "8", 4096},
        SideLitFogCase{"isotropicLitFromTheSide", 0.0, FromTheSide, FromTheSideNormal, "8", 1024},
        SideLitFogCase{"forwardLitFromBehind", 0.5, FromBehind, FromBehindNormal, "8", 2048},
        SideLitFogCase{"stronglyForwardLitFromBehind", 0.7, FromBehind, FromBehindNormal, "8",
                       4096},
        SideLitFogCase{"backwardLitFromTheFront", -0.5, FromTheFront, FromTheFrontNormal, "8",
                       1024},
        SideLitFogCase{"forwardLitFromTheSideOnce", 0.5, FromTheSide, FromTheSideNormal, "3", 1024},
        SideLitFogCase{"stronglyForwardLitFromTheSideOnce", 0.7, FromTheSide, FromTheSideNormal,
                       "3", 1024},
        SideLitFogCase{"isotropicLitFromTheSideOnce", 0.0, FromTheSide, FromTheSideNormal, "3",
                       1024},
        SideLitFogCase{"stronglyBackwardLitFromTheSideOnce", -0.7, FromTheSide, FromTheSideNormal,
                       "3", 1024},
        // At 1024 samples the lit half's standard error ranged from 0.4 % to 1.002 % of its mean
        // (the bound is 1 %): the bound, not the agreement, failed a loaded run.
        SideLitFogCase{"forwardLitFromBehindOnce", 0.5, FromBehind, FromBehindNormal, "3", 2048},
        SideLitFogCase{"backwardLitFromTheFrontOnce", -0.5, FromTheFront, FromTheFrontNormal, "3",
                       1024}),
    [](const ::testing::TestParamInfo<SideLitFogCase> &info) {
        return std::string(info.param.name);
    });

// Light tracing and bidirectional rendering of part of the image only, the render region set on
// the sensor alone, as the band of a restricted blow-up is (the lens's importance still spread
// over the whole film): the region's pixels read as weighted path tracing reads them, on the
// side-lit fog ball that only a light path joined to the camera shows in light tracing, and on
// the ordinary box in a band of rows and in a corner. (A render takes one light path for each
// rendered pixel's sample, and its splats were counted as if each pixel of the image had
// taken one: light tracing came out dark by the region's share of the image, a quarter on the
// ball.) Regions in tiles of 2 x 2 pixels.
struct RegionCase {
    const char *name;
    bool fog;
    uint2 start, size;
    // Two regions of the compared tiles, from tile (x0, y0) to before (x1, y1).
    struct Tiles {
        const char *name;
        uint32_t x0, y0, x1, y1;
    } regions[2];
    // Enough that the standard error stays below 1 % of each region's mean in every run. The
    // corner's regions hold 12 tiles each, whose spread of light-tracing splats puts the error
    // estimate anywhere from 0.25 to 1.03 % at 2048 (so the bound failed now and then).
    uint32_t spp = 2048;
};

class VivedRegionTest : public VivedTest, public ::testing::WithParamInterface<RegionCase> {
protected:
    void SetUp() override
    {
        const RegionCase &c = GetParam();
        if (c.fog) {
            box.cameras.setMatrix(
                vantu_sdk::Mat4d{{-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 1.2, 1}});
            box.camera.onCreate(box.cameras.path(), false);
            box.camera.onUpdateWavelengths(box.conversion);
            box.sphere(box.fog({1.0, 1.0, 1.0, 1.0}, 0.0), 0.3);
            box.addLight({0.54, 0.0, 0.0}, 0.18f, false, 2.0, {-1.0, 0.0, 0.0});
            box.finish(2.0);
        } else {
            box.buildBox(true);
        }
        bindScene();
        Sensor &sensor = box.scene.camera->sensor;
        sensor.regionStart = c.start;
        sensor.regionSize = c.size;
    }
};

TEST_P(VivedRegionTest, LightTracingAgreesWithPathTracingInTheRegion)
{
    const RegionCase &c = GetParam();
    const uint32_t spp = c.spp;
    const std::vector<double> reference = productionImage(spp, "8", false, "ptmis");
    for (const char *mode : {"lt", "bpt"}) {
        SCOPED_TRACE(mode);
        const std::vector<double> image = productionImage(spp, "8", false, mode);
        expectRegionsAgree(image, reference,
                           {{c.regions[0].name, c.regions[0].x0, c.regions[0].y0, c.regions[0].x1,
                             c.regions[0].y1},
                            {c.regions[1].name, c.regions[1].x0, c.regions[1].y0, c.regions[1].x1,
                             c.regions[1].y1}},
                           0.005);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Regions, VivedRegionTest,
    ::testing::Values(
        RegionCase{
            "fogBall", true, {8, 8}, {16, 16}, {{"lit half", 4, 4, 8, 12}, {"ball", 4, 4, 12, 12}}},
        RegionCase{"boxBand",
                   false,
                   {0, 8},
                   {32, 16},
                   {{"left half", 0, 4, 8, 12}, {"right half", 8, 4, 16, 12}}},
        RegionCase{
            "boxCorner",
            false,
            {4, 12},
            {12, 8},
            {{"left", 2, 6, 5, 10}, {"right", 5, 6, 8, 10}},
            4096}),
    [](const ::testing::TestParamInfo<RegionCase> &info) { return std::string(info.param.name); });

// A light facing the camera in a white fog ball of radius 0.5 that fills clear glass of the
// air's index or refracting smooth glass, or behind such a ball: the light the camera sees
// through the fog unscattered, and sees after the glass refracts or reflects it, reaches it by
// the camera's hits alone. The two solvers agree in every ring of pixels around the image's
// centre, each pixel's difference a sample: the 4 x 4 pixels on the light, the ring around
// them to 16 x 16, and the rest. (Hits reached through the fog were left to light samples
// wherever the path's last point takes them, also at the camera and after the glass's delta
// events, where none is taken for them: the light in the fog came out a quarter as bright, in
// refracting glass less than half.)
// Without the fog, clear glass alone: a small light seen through the refracting ball or inside
// it is no caustic, and neither solver fades it. (It was taken for one, the camera's own
// branch counted as the rough event that ends a smooth chain, and the interactive view lost
// it: black where the production solver saw the light.)
class VivedSeenThroughFogTest : public VivedTest,
                                public ::testing::WithParamInterface<test::LightInFog> {
protected:
    void SetUp() override
    {
        box.buildLightInFog(GetParam());
        bindScene();
    }
};

TEST_P(VivedSeenThroughFogTest, AgreesWithTheProductionSolverInRingsAroundTheLight)
{
    const uint32_t spp = 512;
    const std::unique_ptr<Vived> vived = render(spp, "8");
    ASSERT_FALSE(vived->failed.load());
    ASSERT_EQ(vived->iterations.load(), spp);
    const std::vector<double> production = productionImage(*vived, "8");

    constexpr int32_t Side = int32_t(test::DivaScene::Width);
    std::vector<double> differences[3];
    double productionSums[3] = {};
    for (int32_t y = 0; y < Side; ++y)
        for (int32_t x = 0; x < Side; ++x) {
            const int32_t r = std::max(std::abs(2 * x + 1 - Side), std::abs(2 * y + 1 - Side));
            const uint32_t ring = r <= 3 ? 0 : r <= 15 ? 1 : 2;
            const double p = production[y * Side + x];
            differences[ring].push_back(pixelValue(*vived, x, y) - p);
            productionSums[ring] += p;
        }
    for (uint32_t ring = 0; ring < 3; ++ring) {
        SCOPED_TRACE(ring);
        const double productionMean = productionSums[ring] / double(differences[ring].size());
        // Around clear glass without walls nothing lights the outer ring: both must be black.
        if (ring > 0 && productionMean == 0.0) {
            for (double d : differences[ring])
                EXPECT_EQ(d, 0.0);
            continue;
        }
        EXPECT_GT(productionMean, 0.0);
        expectMeanZero(differences[ring], productionMean);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fogs, VivedSeenThroughFogTest,
    ::testing::Values(test::lightsInFog[0], test::lightsInFog[1], test::lightsInFog[2]),
    [](const ::testing::TestParamInfo<test::LightInFog> &info) {
        return std::string(info.param.name);
    });

// The production solver takes the same weight of the path that reaches a light: with caustics
// weighted by their complexity, the small light seen through the clear glass keeps the
// brightness it has with all caustics, on the light and in the ring around it.
class DivaSeenThroughClearGlassTest : public VivedSeenThroughFogTest {};

TEST_P(DivaSeenThroughClearGlassTest, ComplexityBasedCausticsKeepTheLight)
{
    const uint32_t spp = 256;
    const std::vector<double> all = productionImage(spp, "8");
    const std::vector<double> complexity = productionImage(spp, "8", true);
    constexpr int32_t Side = int32_t(test::DivaScene::Width);
    std::vector<double> differences;
    double sum = 0.0;
    for (int32_t y = 0; y < Side; ++y)
        for (int32_t x = 0; x < Side; ++x) {
            const int32_t r = std::max(std::abs(2 * x + 1 - Side), std::abs(2 * y + 1 - Side));
            if (r > 15)
                continue;
            differences.push_back(complexity[y * Side + x] - all[y * Side + x]);
            sum += all[y * Side + x];
        }
    const double mean = sum / double(differences.size());
    EXPECT_GT(mean, 0.0);
    expectMeanZero(differences, mean);
}

const test::LightInFog lightsInClearGlass[] = {
    {"inRefractingGlass", 1.5, {0, 0, 0}, 0.2f, false},
    {"behindRefractingGlass", 1.5, {0, 0, -0.8}, 0.2f, false}};

INSTANTIATE_TEST_SUITE_P(ClearGlass, VivedSeenThroughFogTest,
                         ::testing::ValuesIn(lightsInClearGlass),
                         [](const ::testing::TestParamInfo<test::LightInFog> &info) {
                             return std::string(info.param.name);
                         });

INSTANTIATE_TEST_SUITE_P(ClearGlass, DivaSeenThroughClearGlassTest,
                         ::testing::ValuesIn(lightsInClearGlass),
                         [](const ::testing::TestParamInfo<test::LightInFog> &info) {
                             return std::string(info.param.name);
                         });

// A ball of fog whose mean free path, albedo or anisotropy a checker gives, one value on each
// half, renders each half as a plain fog of its half's value with the interactive solver too:
// its paths take the medium read where they enter it. (These inputs were read once, without a
// hit, and the whole ball took the checker's first value.)
TEST(VivedMedia, TexturedScatteringOfAMediumIsReadWhereItIsEntered)
{
    const uint32_t spp = 128;
    for (const test::HalvedMedium &c : test::halvedMedia) {
        SCOPED_TRACE(c.name);
        // The checker's values, then each of them stored on the input.
        std::vector<double> images[3];
        for (uint32_t r = 0; r < 3; ++r) {
            qx::test::ScratchDir dir;
            test::DivaScene box;
            box.buildHalvedMediumBall(c, r);
            const Node pass = box.bindRenderScene(dir.dir());
            Vived vived(pass);
            EXPECT_TRUE(vived.onParameter({"maxPathDepth", "4"}));
            vived.interactive.store(false);
            vived.parameters.writeImgFromLevel = -1;
            vived.parameters.writeVsiFromLevel = -1;
            vived.parameters.endingMode = Solver::EndAtLevel;
            vived.parameters.targetIterations = spp;
            vived.start(box.scene, 0);
            ASSERT_TRUE(waitForEnd(vived));
            ASSERT_FALSE(vived.failed.load());
            ASSERT_EQ(vived.iterations.load(), spp);
            for (uint32_t y = 0; y < test::DivaScene::Height; ++y)
                for (uint32_t x = 0; x < test::DivaScene::Width; ++x) {
                    const float3 &v = vived.vsi.buffers.accum1x1.at(x + 1, y + 1);
                    images[r].push_back((double(v.x) + v.y + v.z) / double(spp));
                }
        }
        test::expectHalvesAsPlainMedia(images);
    }
}

// Inside a closed cube of visible lights of equal radiance every camera sample returns the
// same value for the same wavelengths. The coarse levels must leave exactly one sample in
// every pixel, counted as the first iteration: a pixel holding a sample more or less than
// the others (one a coarse level added before a finer level overwrote its block) stands out.
class VivedLightBoxTest : public VivedTest {
protected:
    void SetUp() override
    {
        box.buildLightBox(nullptr);
        bindScene();
    }
};

TEST_F(VivedLightBoxTest, EveryPixelHoldsExactlyTheCountedSamples)
{
    for (uint32_t iterations : {2u, 3u}) {
        SCOPED_TRACE(iterations);
        const std::unique_ptr<Vived> vived = render(iterations);
        ASSERT_FALSE(vived->failed.load());
        ASSERT_EQ(vived->iterations.load(), iterations);
        // The pixels differ only by the rounding of their camera weights.
        const double first = pixelValue(*vived, 0, 0);
        EXPECT_GT(first, 0.0);
        for (uint32_t y = 0; y < test::DivaScene::Height; ++y)
            for (uint32_t x = 0; x < test::DivaScene::Width; ++x)
                ASSERT_NEAR(pixelValue(*vived, x, y), first, 1e-5 * first)
                    << "pixel " << x << "," << y;
    }
}

// A light that asks its solver to stop once camera paths have reached it `limit` times.
class StoppingLight : public EmitterArea {
public:
    using EmitterArea::EmitterArea;

    void onImpactRadiance(SpecF &radiance, const MaterialContext &context,
                          const double3 &direction, const Impact &impact, float area,
                          float2 filmPosition, EnumTypeIllumination purpose) const override
    {
        if (solver && hits->fetch_add(1) + 1 == limit)
            solver->stopRequest();
        EmitterArea::onImpactRadiance(radiance, context, direction, impact, area, filmPosition,
                                      purpose);
    }

    Solver *solver = nullptr;
    std::atomic<uint64_t> *hits = nullptr;
    uint64_t limit = 0;
};

// The cube of lights, its faces stopping the render part-way through an iteration.
class VivedStoppedTest : public VivedTest {
protected:
    void SetUp() override
    {
        const double3 normals[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0},
                                    {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
        for (const double3 &n : normals)
            lights.push_back(&box.addLight<StoppingLight>({-4.0 * n.x, -4.0 * n.y, -4.0 * n.z},
                                                         8.0f, true, 7.0, n));
        box.finish(7.0);
        bindScene();
    }

    std::vector<StoppingLight *> lights;
    std::atomic<uint64_t> hits{0};
};

// A render outside interactive mode that is stopped in the middle of an iteration still makes
// its final image: each pixel is its own samples' mean, whether the iteration reached it or
// not. (Divided by the iteration count, the pixels the stop left behind came out at two thirds
// of the others.)
TEST_F(VivedStoppedTest, AStopPartWayThroughAnIterationLeavesEveryPixelItsOwnMean)
{
    std::unique_ptr<Vived> vived = makeVived(false);
    vived->parameters.endingMode = Solver::EndAtLevel;
    vived->parameters.targetIterations = 8;
    const uint64_t pixels = uint64_t(test::DivaScene::Width) * test::DivaScene::Height;
    // The coarse levels take about one sample per pixel, the first iteration one more; the stop
    // comes half-way through the second.
    for (StoppingLight *light : lights) {
        light->solver = vived.get();
        light->hits = &hits;
        light->limit = 2 * pixels + pixels / 2;
    }
    vived->start(box.scene, 0);
    ASSERT_TRUE(waitForEnd(*vived));
    ASSERT_FALSE(vived->failed.load());
    ASSERT_GE(hits.load(), lights[0]->limit);
    ASSERT_EQ(vived->iterations.load(), 3u);
    uint32_t behind = 0, reached = 0;
    for (uint64_t i = 0; i < pixels; ++i) {
        behind += vived->pixelSampleCounts[i] == 1;
        reached += vived->pixelSampleCounts[i] == 2;
    }
    ASSERT_GT(behind, pixels / 8) << "the stop came part-way through the iteration";
    ASSERT_GT(reached, pixels / 8);
    ASSERT_EQ(behind + reached, pixels);

    const Vector2d<float3> &image = vived->vsi.buffers.linearImage;
    ASSERT_EQ(image.width, test::DivaScene::Width);
    const float first = image.at(0, 0).y;
    ASSERT_GT(first, 0.01f);
    ASSERT_LT(first, 0.9f) << "the image is not clamped";
    // Every pixel sees the same light, so the pixels the stop left behind and those it reached
    // agree in mean up to the wavelengths of the iteration only the latter took: each iteration
    // traces one set of wavelengths for all pixels, whose estimate of the light's colour is a
    // few percent off (at most 2.3 % over 30 runs here). Divided by the iteration count, the
    // pixels left behind read two thirds.
    double sum[2] = {0.0, 0.0};
    uint32_t count[2] = {0, 0};
    for (uint32_t y = 0; y < test::DivaScene::Height; ++y)
        for (uint32_t x = 0; x < test::DivaScene::Width; ++x) {
            const int group =
                vived->pixelSampleCounts[uint64_t(y) * test::DivaScene::Width + x] == 2;
            sum[group] += image.at(x, y).y;
            ++count[group];
        }
    const double behindMean = sum[0] / count[0], reachedMean = sum[1] / count[1];
    EXPECT_NEAR(behindMean / reachedMean, 1.0, 0.1)
        << "pixels left behind " << behindMean << ", reached " << reachedMean;
}

TEST_F(VivedTest, PixelsOutsideTheRenderRegionAreNeverSampled)
{
    Sensor &sensor = box.scene.camera->sensor;
    sensor.regionStart = {5, 9};
    sensor.regionSize = {13, 6};
    const std::unique_ptr<Vived> vived = render(2);
    ASSERT_FALSE(vived->failed.load());
    for (uint32_t y = 0; y < test::DivaScene::Height; ++y)
        for (uint32_t x = 0; x < test::DivaScene::Width; ++x) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            const bool inside = x >= 5 && x < 18 && y >= 9 && y < 15;
            ASSERT_EQ(vived->pixelSampleCounts[uint64_t(y) * test::DivaScene::Width + x],
                      inside ? 1u : 0u);
            if (!inside) {
                ASSERT_EQ(pixelValue(*vived, x, y), 0.0);
            }
        }
}

// Stop requests land at random moments of the coarse levels and of the progressive blocks;
// each restart changes the image size, so that the buffers of the previous run are freed.
// Built with AddressSanitizer and ThreadSanitizer, this is where a worker writing into freed
// buffers, or outliving its run, shows.
TEST_F(VivedTest, RestartsDuringRunningBlocksNeverTouchTheOldBuffers)
{
    std::unique_ptr<Vived> vived = makeVived(false);
    vived->parameters.endingMode = Solver::EndAtTime;
    vived->parameters.renderSeconds = 60.0f;
    std::mt19937 random(7);
    const uint2 sizes[] = {{80, 60}, {96, 64}, {40, 24}};
    for (uint32_t run = 0; run < 12; ++run) {
        SCOPED_TRACE(run);
        const uint2 size = sizes[run % 3];
        setResolution(size.x, size.y);
        vived->start(box.scene, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
        vived->stopRequest();
        ASSERT_TRUE(waitForEnd(*vived));
        EXPECT_FALSE(vived->failed.load());
        EXPECT_EQ(vived->vsi.buffers.accum1x1.width, size.x + 2);
        EXPECT_EQ(vived->pixelSampleCounts.count, uint64_t(size.x) * size.y);
    }
    // After all that, a render to its end is whole.
    vived->parameters.endingMode = Solver::EndAtLevel;
    vived->parameters.targetIterations = 2;
    vived->start(box.scene, 0);
    ASSERT_TRUE(waitForEnd(*vived));
    for (uint64_t i = 0; i < vived->pixelSampleCounts.count; ++i)
        ASSERT_EQ(vived->pixelSampleCounts[i], 1u) << i;
}

TEST_F(VivedTest, AnImageTooLargeForTheSamplerIsReportedAndNotRendered)
{
    setResolution(65536, 65537);
    qx::test::LogCapture log;
    std::unique_ptr<Vived> vived = makeVived(false);
    vived->start(box.scene, 0);
    ASSERT_TRUE(waitForEnd(*vived));
    EXPECT_TRUE(vived->failed.load());
    // Refused before the sampler's tables or the render state are made for it.
    EXPECT_EQ(observer.errors,
              std::vector<std::string>{"Not enough memory for the render state of pass 'beauty'."});
    EXPECT_TRUE(observer.counts.empty());
    EXPECT_TRUE(vived->vsi.buffers.accum1x1.empty());
    EXPECT_TRUE(vived->pixelSampleCounts.empty());
}

TEST_F(VivedTest, ExceptionsInWorkersAreReportedOnTheRenderThread)
{
    ThrowingLambert thrower;
    thrower.initialize(Rgb{0.5f, 0.5f, 0.5f});
    thrower.onPrepare();
    thrower.onUpdateWavelengths(box.conversion);
    thrower.ownedElsewhere = true;
    box.scene.materials.add() = &thrower;
    // The coarse levels take about one sample per pixel; the progressive phase fails.
    thrower.limit = 2 * test::DivaScene::Width * test::DivaScene::Height;
    for (Instance *instance : box.scene.instances)
        if (instance && instance->material && !instance->material->isEmitter)
            instance->material = &thrower;

    qx::test::LogCapture log;
    std::unique_ptr<Vived> vived = makeVived(false);
    vived->parameters.endingMode = Solver::EndAtLevel;
    vived->parameters.targetIterations = 50;
    vived->start(box.scene, 0);
    const std::thread::id renderThread = vived->renderThread.get_id();
    ASSERT_TRUE(waitForEnd(*vived));
    EXPECT_TRUE(vived->failed.load());
    ASSERT_FALSE(observer.errors.empty());
    EXPECT_NE(observer.errors[0].find("The material failed."), std::string::npos)
        << observer.errors[0];
    for (std::thread::id id : observer.errorThreads)
        EXPECT_EQ(id, renderThread);
    EXPECT_LT(vived->iterations.load(), 50u);
    --box.scene.materials.count;
}

} // namespace
} // namespace qx::vantu
