/*
 * Exercises the Solver base class: parameter parsing, level arithmetic, requests and
 * notifications, threads, progress figures, render state files, resuming and image output. Two
 * small solvers drive it: one runs a lambda as its render thread, the other adds a fixed pattern
 * to the sums so that separate renders can be compared bit by bit. The fixture builds a scene, a
 * pass and an observer. Tests either call start and wait for the ended flag, or set the solver's
 * fields by hand and call one method. Results are read from the observer's event list, captured
 * log texts, solver fields and files in the scratch directory.
 */
#include "renderer/solvers/solver.h"

#include "foundation/file.h"
#include "foundation/fs.h"
#include "renderer/cameras/camerathinlens.h"
#include "renderer/environment/colordome.h"
#include "renderer/materials/materiallambert.h"
#include "renderer/scene/scene.h"
#include "support/logcapture.h"
#include "support/recordingobserver.h"
#include "support/scratchdir.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/iscene.h"
#include "vantu_sdk/vsiheader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <thread>

namespace qx::vantu::test {
namespace {

using Texts = std::vector<std::string>;
using vantu_sdk::Node;

// Records progress records and error messages besides the events.
class DetailObserver : public RecordingObserver {
public:
    // The base class records the event first, then the message text is added under this class's
    // own mutex, because errors can come from a render thread or a pool worker. The lock covers
    // only the writing, so a test reads the vectors once nothing can report any more.
    void onError(const String &pass, const String &message) override
    {
        RecordingObserver::onError(pass, message);
        std::lock_guard<std::mutex> lock(m_mutex);
        errors.push_back(text(message));
    }
    void onProgress(const String &pass, const vantu_sdk::Progress &progress) override
    {
        RecordingObserver::onProgress(pass, progress);
        std::lock_guard<std::mutex> lock(m_mutex);
        // Copies the record itself, because the progress object is only a reference for the length
        // of this call.
        progresses.push_back(*progress.record());
    }

    std::vector<std::string> errors;
    std::vector<vantu_sdk::impl::Progress> progresses;

private:
    std::mutex m_mutex;
};

// A stopped timer that shows that many seconds.
Timer timerShowing(double seconds)
{
    // The end is placed relative to the begin, so only the difference counts: the seconds divided
    // by the length of one clock tick, rounded to the nearest tick. A progress case that needs a
    // timer that never ran uses a plain Timer() instead.
    Timer timer;
    timer.begin = 1;
    timer.end = 1 + uint64_t(std::llround(seconds / Timer::s_InvClockFrequency));
    return timer;
}

// A solver whose render thread runs the given body (then ends), and whose pool workers run
// the given job.
class BodySolver : public Solver {
public:
    explicit BodySolver(Node pass) : Solver(std::move(pass)), pool(*this) {}
    // The render thread calls body, which is a member of this class. Joining here, before the
    // members are destroyed, keeps the thread from calling a function that is already gone.
    ~BodySolver() override { joinRenderThread(); }
    using Solver::joinRenderThread;
    using Solver::writeVsi;
    bool onSupportsResume() const override { return supportsResume; }
    bool onParameter(const SolverParameter &) override { return false; }
    void onCreateThreads(unsigned) override {}
    void onStart() override
    {
        notifyStart();
        // endRender is the last step of a normal run. When body throws, this call is skipped, and
        // the end then has to come from whatever startRenderThread wraps around the lambda.
        startRenderThread([this] {
            if (body)
                body(*this);
            endRender();
        });
    }
    void onStartThread(Thread &worker) override
    {
        if (job)
            job(worker);
    }

    std::function<void(BodySolver &)> body;
    std::function<void(Thread &)> job;
    bool supportsResume = false;
    // Declared after job and therefore destroyed before it, since the pool's workers reach job
    // through onStartThread.
    SolverThreadPool<ThreadImage> pool;
};

// A deterministic production solver: every iteration adds to each pixel a value that depends
// only on the pixel and the iteration, through the solver's worker pool. An interrupted and
// resumed render must therefore end with exactly the sums of an uninterrupted one.
class TinySolver : public Solver {
public:
    explicit TinySolver(Node pass) : Solver(std::move(pass)), m_pool(*this) {}
    ~TinySolver() override { joinRenderThread(); }
    bool onSupportsResume() const override { return true; }
    bool onParameter(const SolverParameter &) override { return false; }
    // At most three workers, so that the four rows of the fixture's image do not divide evenly and
    // the bands differ in height.
    void onCreateThreads(unsigned count) override { m_pool.create(std::min(count, 3u)); }
    void onStart() override
    {
        notifyStart();
        // A resumed solver already holds the loaded sums, and making the buffers anew would lose
        // them. When they cannot be made, the render thread is started all the same: its loop sees
        // failed at once and goes straight on to endRender, so a waiting test does not hang.
        if (!resumed && !createBuffers())
            failed.store(true);
        startRenderThread([this] { render(); });
    }
    // Runs on a pool worker for one iteration. Each worker touches only the rows of its own band,
    // so the sums need no lock.
    void onStartThread(Thread &thread) override
    {
        auto &worker = static_cast<ThreadImage &>(thread);
        VsiBuffers &buffers = vsi.buffers;
        // The count stays the same for the whole iteration, because render() raises it only after
        // all workers have returned. It is the number of iterations finished before this one, so
        // the first adds the values for n = 0.
        const uint32_t n = iterations.load();
        for (uint32_t y = uint32_t(worker.homeOriginY);
             y < uint32_t(worker.homeOriginY) + worker.homeHeight; ++y)
            for (uint32_t x = 0; x < worker.homeWidth; ++x) {
                // Pixel (0, 0) gets {0.25, 0.5, 0.01} for n = 0 and {0.375, 0.5, 0.31} for n = 1.
                // The value changes with n, so an iteration that is repeated or left out after a
                // resume shows up in the sums.
                const float3 xyz{0.25f * float(x + 1) + 0.125f * float(n), 0.5f * float(y + 1),
                                 0.3f * float(n % 3) + 0.01f};
                float3 &sum = buffers.newProduction.xyzSums.at(x, y);
                sum = {sum.x + xyz.x, sum.y + xyz.y, sum.z + xyz.z};
                // The four subpixels of a pixel share X + Y + Z equally, a quarter each, so
                // together they gain the same total as the pixel's own sum.
                const float quarter = (xyz.x + xyz.y + xyz.z) * 0.25f;
                for (uint32_t j = 0; j < 2; ++j)
                    for (uint32_t i = 0; i < 2; ++i)
                        buffers.newProduction.subpixelSums.at(2 * x + i, 2 * y + j) += quarter;
                buffers.production.sampleCounts.at(x, y) += 1;
            }
    }

    // The render stops itself after this many iterations.
    uint32_t stopAt = kNever;
    // The iteration counts after which a level image was shown.
    std::vector<uint32_t> displayed;

private:
    // Body of the render thread. A failure, a stop request or the target count ends the loop, and
    // whichever it was, the pool is freed and endRender is called.
    void render()
    {
        const uint2 size = camera->sensor.resolution;
        const uint64_t pixels = uint64_t(size.x) * size.y;
        beginAccumulation();
        renderTimer.start();
        const uint32_t workers = m_pool.workerCount();
        // The conditions are looked at between iterations only, so an iteration that has begun is
        // always finished by all workers and the sums match the count.
        while (!failed.load() && !stopRequested.load() &&
               iterations.load() < parameters.targetIterations) {
            updateSceneWavelengths(0.5f);
            for (uint32_t i = 0; i < workers; ++i) {
                ThreadImage &worker = m_pool.worker(i);
                // Bands are cut with integer division of the running product, so they cover the
                // rows without gap or overlap. For 4 rows and 3 workers the origins are 0, 1 and 2
                // and the heights 1, 1 and 2.
                worker.homeOriginY = int32_t(size.y * i / workers);
                worker.homeHeight = size.y * (i + 1) / workers - size.y * i / workers;
                worker.homeWidth = size.x;
            }
            // Waits for the workers. When one of them failed, the band sums may be incomplete, so
            // the iteration is not counted and nothing is saved or shown afterwards.
            if (!m_pool.runAllThreads(true)) {
                failed.store(true);
                break;
            }
            ++iterations;
            totalSamples += pixels;
            // Checked after the count was raised, so displayed holds numbers of finished
            // iterations. After a resume the loop goes on from the loaded count, and the level
            // images shown before the stop do not come again.
            if (levelImageDue(iterations.load())) {
                displayed.push_back(iterations.load());
                updateDisplayImage(false, false);
            }
            // The request takes effect at the loop condition, so exactly stopAt iterations are in
            // the sums that get saved.
            if (iterations.load() == stopAt)
                stopRequest();
        }
        // The header must carry the hash and the iteration count before the save, because a later
        // start decides from them whether this state fits and where to go on.
        if (!failed.load() && shouldSaveVsi(true)) {
            vsi.header.sceneHash = sceneHash;
            vsi.header.iterations = iterations.load();
            EXPECT_TRUE(vsi.save(node, vsiPath));
        }
        if (!failed.load())
            updateDisplayImage(true, false);
        // The workers are freed before endRender, as a test waiting for ended may go on to start
        // the solver again or destroy it.
        m_pool.free();
        endRender();
    }

    SolverThreadPool<ThreadImage> m_pool;
};

// A material and a camera that keep the wavelengths they were last given.
class WavelengthMaterial : public MaterialLambert {
public:
    // The test owns it, not the scene.
    WavelengthMaterial() { ownedElsewhere = true; }
    // The base class is called first so that the material behaves as usual. The copy is what the
    // test compares with the solver's own wavelengths, and the count shows that each update
    // arrives once.
    void onUpdateWavelengths(const ColorConversion &conversion) override
    {
        MaterialLambert::onUpdateWavelengths(conversion);
        last = conversion.wavelengths;
        ++updates;
    }
    Array<float, 8> last;
    int updates = 0;
};

// Counts the updates it gets. Four of these are put in the scene's atmosphere slots to see that
// the environment is updated along with the materials.
class WavelengthDome : public ColorDome {
public:
    void onUpdateWavelengths(const ColorConversion &conversion) override
    {
        ColorDome::onUpdateWavelengths(conversion);
        ++updates;
    }
    int updates = 0;
};

// The fixture gives this camera to the scene in every test. The base call matters, since the
// wavelength test also reads the values the camera stored.
class WavelengthCamera : public CameraThinLens {
public:
    void onUpdateWavelengths(const ColorConversion &conversion) override
    {
        CameraThinLens::onUpdateWavelengths(conversion);
        ++updates;
    }
    int updates = 0;
};

// A render scene of the built-in definitions with a beauty pass "beauty" rendering with
// "atlas" into a scratch directory, and a 6 x 4 camera.
class SolverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.ok());
        {
            qx::test::LogCapture quiet; // the test program lacks the library's enum functions
            ASSERT_TRUE(scene.sdkScene.loadDefs(String()));
        }
        // Most tests expect the node's name "beauty" as the pass name in their events and log
        // texts.
        pass = Node(scene.sdkScene->createNode(String("beautyPass"), String("beauty"), String()));
        ASSERT_TRUE(bool(pass));
        setText(pass.get(), "solver", "atlas");
        vantu_sdk::interfaces::INode *settings = scene.sdkScene->settings(true);
        ASSERT_NE(settings, nullptr);
        setText(settings, "outputDir", dir.dir().c_str());
        setText(settings, "outputName", "tiny");
        // The settings node refers to the pass and, further down, to the camera node, so both are
        // part of the scene description and not just loose nodes.
        ASSERT_TRUE(settings->input(String("beautyPass"))->setNode(pass.get()));
        // A 6 x 4 camera node with a sensor: ISO 100 at 1/250 s, set by hand.
        vantu_sdk::interfaces::INode *cameraNode =
            scene.sdkScene->createNode(String("camera"), String("cam"), String());
        vantu_sdk::interfaces::INode *sensor =
            scene.sdkScene->createNode(String("sensor"), String("film"), String());
        ASSERT_TRUE(cameraNode && sensor);
        ASSERT_TRUE(cameraNode->input(String("sensor"))->setNode(sensor));
        ASSERT_TRUE(cameraNode->input(String("resolution"))->setVec2(vantu_sdk::Vec2d{6.0, 4.0}));
        setText(cameraNode, "exposureMode", "manual");
        ASSERT_TRUE(settings->input(String("camera"))->setNode(cameraNode));
        // The render camera is filled in by hand with the same 6 x 4 as the camera node. The
        // region equals the whole resolution, so one iteration counts 24 samples.
        auto camera = std::make_unique<WavelengthCamera>();
        camera->sensor.resolution = {6, 4};
        camera->sensor.regionSize = {6, 4};
        scene.camera = std::move(camera);
        solver = std::make_unique<BodySolver>(pass);
        solver->addObserver(&observer);
    }
    // The assertion leaves only this helper when it fails. The test is marked as failed but its
    // remaining lines still run.
    static void setText(vantu_sdk::interfaces::INode *node, const char *name, const char *value)
    {
        ASSERT_TRUE(node->input(String(name))->setString(String(value))) << name;
    }
    // Polls every millisecond and gives up after 600000 tries, which is at least ten minutes, so a
    // hung render fails the test instead of blocking it for good. A true result does not mean the
    // render thread has returned: tests that compare the full event list join it first.
    static bool ended(const Solver &s)
    {
        for (int i = 0; i < 600000 && !s.ended.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return s.ended.load();
    }
    std::string vsiPath(bool temporary) const
    {
        return text(temporary ? scene.sdkScene->vsiTempPath(pass.get())
                              : scene.sdkScene->vsiPath(pass.get()));
    }
    // A tiny render of the beauty pass to `until` iterations (stopping itself at stopAt),
    // saving its render state at the end when save is set.
    std::unique_ptr<TinySolver> tinyRender(uint32_t until, uint32_t stopAt, bool save,
                                           uint64_t hash = 77)
    {
        auto tiny = std::make_unique<TinySolver>(pass);
        tiny->parameters.targetIterations = until;
        // In shouldSaveVsi(true), 0 allows the save at the end whatever the iteration count, and
        // -1 forbids it. Without the save the files on disk stay as an earlier render left them.
        tiny->parameters.writeVsiFromLevel = save ? 0 : -1;
        tiny->stopAt = stopAt;
        tiny->start(scene, hash);
        // These checks must be EXPECT, as the ASSERT forms return without a value and this
        // function returns the solver.
        EXPECT_TRUE(ended(*tiny));
        EXPECT_FALSE(tiny->failed.load());
        return tiny;
    }

    // The order of these members matters, because they are destroyed from last to first: the
    // solver goes first and joins its render thread while the observer, the pass and the scene
    // still exist, and the directory goes last.
    qx::test::ScratchDir dir;
    Scene scene;
    Node pass;
    DetailObserver observer;
    std::unique_ptr<BodySolver> solver;
};

// ---- Settings and levels --------------------------------------------------------------------

TEST_F(SolverTest, BaseParametersAreParsedClampedAndChecked)
{
    struct Case {
        const char *name;
        const char *value;
        std::function<double(const SolverParameters &)> setting;
        double expected;
    };
    const auto ending = [](const SolverParameters &p) { return double(p.endingMode); };
    const auto caustics = [](const SolverParameters &p) { return double(p.caustics); };
    const auto diffuse = [](const SolverParameters &p) { return double(p.bouncesDiffuse); };
    const auto complexity = [](const SolverParameters &p) { return double(p.causticsComplexity); };
    const auto target = [](const SolverParameters &p) { return double(p.targetIterations); };
    const auto writeImg = [](const SolverParameters &p) { return double(p.writeImgFromLevel); };
    const auto dl = [](const SolverParameters &p) { return double(p.dlGuiding); };
    const auto da = [](const SolverParameters &p) { return double(p.daGuiding); };
    const auto seconds = [](const SolverParameters &p) { return double(p.renderSeconds); };
    // Levels turn into iteration counts: renderLevel 20 becomes 125, and 100 or more becomes
    // 1000000000. writeImgFromLevel keeps -1 and 0 as they are and holds 150 at level 100, which
    // is 1000001. Complexity is a percentage kept between 0.01 and 1. Bounces of -3 and 300 both
    // give 256, while text that is no number gives 0. "OFF" does not count as "off", because the
    // comparison minds the case.
    const Case cases[] = {
        {"endingMode", "quality", ending, 1},  {"endingMode", "time", ending, 2},
        {"endingMode", "Level", ending, 3},    {"caustics", "all", caustics, 1},
        {"caustics", "none", caustics, 4},     {"caustics", "directIndirect", caustics, 1},
        {"caustics", "sideways", caustics, 1}, {"bouncesDiffuse", "-3", diffuse, 256},
        {"bouncesDiffuse", "300", diffuse, 256}, {"bouncesDiffuse", "0", diffuse, 0},
        {"bouncesDiffuse", "abc", diffuse, 0}, {"causticsComplexity", "0", complexity, 0.01f},
        {"causticsComplexity", "40", complexity, 0.4f},
        {"causticsComplexity", "500", complexity, 1},
        {"renderLevel", "0", target, 1},       {"renderLevel", "20", target, 125},
        {"renderLevel", "99", target, 895026}, {"renderLevel", "100", target, 1000000000},
        {"renderLevel", "250", target, 1000000000},
        {"writeImgFromLevel", "-1", writeImg, -1}, {"writeImgFromLevel", "0", writeImg, 0},
        {"writeImgFromLevel", "x", writeImg, 0}, {"writeImgFromLevel", "20", writeImg, 125},
        {"writeImgFromLevel", "150", writeImg, 1000001},
        {"dlGuiding", "off", dl, 0},           {"dlGuiding", "OFF", dl, 1},
        {"daGuiding", "off", da, 0},           {"renderSeconds", "12.5", seconds, 12.5},
        {"unknownName", "1", ending, 1},
    };
    qx::test::LogCapture log;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        // A new solver for each row, so no setting carries over from the row before. This is also
        // why the unknown name in the last row shows the default ending mode, 1.
        BodySolver fresh(pass);
        fresh.applyParameter(SolverParameter(c.name, c.value));
        EXPECT_NEAR(c.setting(fresh.parameters), c.expected, 1e-6);
    }
    // The whole lists are compared, so a row that logs something unexpected fails here. The values
    // held to their range, the "abc" and the unknown name are all accepted without a word.
    EXPECT_EQ(log.texts(LogType::Warning), Texts{"quality target not supported yet"});
    EXPECT_EQ(log.texts(LogType::Error), (Texts{"Invalid 'endingMode' parameter: Level",
                                                "Invalid 'caustics' parameter: sideways"}));
}

TEST(SolverLevels, SampleCountsAndLevelsFollowTheirCurves)
{
    const std::pair<int32_t, int32_t> samples[] = {
        {1, 1},
        {2, 4},
        {3, 6},
        {4, 8},
        {5, 11},
        {10, 31},
        {20, 125},
        {25, 229},
        {50, 3891},
        {100, 1000001},
        // From level 170 on the counts saturate instead of overflowing the int.
        {169, 2105282775},
        {170, 2147483647},
        {1000, 2147483647}};
    for (const auto &[level, count] : samples)
        EXPECT_EQ(Solver::samplesAtLevel(level), count) << level;
    // levelOf cuts the fraction off: 2 iterations give 1 and 4 give 2, although the exact levels
    // are not whole numbers.
    const std::pair<uint64_t, int32_t> levels[] = {{0, 0}, {2, 1}, {4, 2}, {256, 25}, {4096, 50}};
    for (const auto &[iterations, level] : levels)
        EXPECT_EQ(Solver::levelOf(iterations), level) << iterations;
    // The next write after n iterations is due at the count of level round(level(n) + 1).
    EXPECT_EQ(Solver::nextWriteIteration(125), 141u);
    // The level of one iteration lies just below 1, so adding 1 and rounding gives level 2, which
    // is 4 iterations. With cutting instead of rounding the result would be level 1, that is
    // iteration 1 again, and the schedule would not move on.
    EXPECT_EQ(Solver::nextWriteIteration(1), 4u);
    // Counts beyond the int range end at the saturated value instead of wrapping round.
    EXPECT_EQ(Solver::nextWriteIteration(4000000000u), 2147483647u);
}

TEST_F(SolverTest, LevelImagesAreDueAtTheStatedIterations)
{
    // level(1) and level(3) lie just below 1 and 2, so 2 and 4 still show new levels.
    std::vector<uint32_t> shown;
    for (uint32_t n = 1; n <= 80; ++n)
        if (solver->levelImageDue(n)) {
            // No image is made here, so the shown level is stored by hand. Without that, later
            // counts would be compared with an old level and nearly all of them would look due.
            shown.push_back(n);
            solver->level = uint32_t(Solver::levelOf(n));
        }
    EXPECT_EQ(shown, (std::vector<uint32_t>{1, 2, 4, 6, 8, 11, 14, 18, 22, 26, 31, 36, 42, 49,
                                            57, 65, 74}));
}

// ---- Requests and notifications -------------------------------------------------------------

TEST_F(SolverTest, ARunReportsItsStartAndEnd)
{
    // The body holds these flags by reference on the render thread, so the thread has to be joined
    // before the test returns.
    std::atomic<bool> release{false};
    std::atomic<bool> rendering{false};
    solver->body = [&](BodySolver &) {
        rendering.store(true);
        while (!release.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    // A failure left over from an earlier run must be cleared by start.
    solver->failed.store(true);
    solver->start(scene, 77);
    EXPECT_FALSE(solver->failed.load());
    EXPECT_EQ(solver->scene, scene.sdkScene);
    // Makes sure the requests below reach a render that is really under way, and not one that is
    // still starting.
    while (!rendering.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    // Requests from two threads at once still send one of each.
    std::thread other([&] {
        solver->stopRequest();
        solver->abortRequest();
    });
    // Both threads ask for the stop before the abort, so the stop event is expected first,
    // whichever thread wins.
    solver->stopRequest();
    solver->abortRequest();
    other.join();
    release.store(true);
    ASSERT_TRUE(ended(*solver));
    solver->joinRenderThread();
    // The run is over and joined, so these late requests must add nothing to the event list.
    solver->stopRequest();
    solver->abortRequest();
    EXPECT_EQ(observer.events(),
              (Texts{"start:beauty", "stop:beauty", "abort:beauty", "end:beauty"}));
    // A run that was both stopped and aborted counts as aborted only.
    EXPECT_TRUE(solver->stopped == false && solver->aborted);
}

TEST_F(SolverTest, AnAbortImpliesAStop)
{
    std::atomic<bool> release{false};
    solver->body = [&](BodySolver &) {
        while (!release.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    solver->start(scene, 0);
    // Only the abort is asked for. The stop flag and the stop event follow from it, which is why
    // the abort event comes first here.
    solver->abortRequest();
    EXPECT_TRUE(solver->stopRequested.load());
    release.store(true);
    ASSERT_TRUE(ended(*solver));
    solver->joinRenderThread();
    EXPECT_EQ(observer.events(),
              (Texts{"start:beauty", "abort:beauty", "stop:beauty", "end:beauty"}));

    // Without a pass node every notification names the empty pass; an interactive run sends
    // no end.
    BodySolver anonymous{Node()};
    anonymous.addObserver(&observer);
    // The same observer a second time must not be registered twice, or each event below would
    // appear two times.
    anonymous.addObserver(&observer);
    anonymous.interactive = true;
    observer.clear();
    anonymous.notifyStart();
    anonymous.notifyError(String("bad"));
    anonymous.notifyEnd();
    EXPECT_EQ(observer.events(), (Texts{"start:", "error:"}));
}

// ---- Threads --------------------------------------------------------------------------------

TEST_F(SolverTest, WhatARenderThreadThrowsFailsTheSolverAndIsReported)
{
    // The exception skips the endRender call in BodySolver::onStart, yet exactly one end event
    // must follow the error. A missing end would leave everything that waits for ended hanging.
    solver->body = [](BodySolver &) { throw std::runtime_error("Out of memory."); };
    qx::test::LogCapture log;
    solver->start(scene, 0);
    ASSERT_TRUE(ended(*solver));
    solver->joinRenderThread();
    EXPECT_TRUE(solver->failed.load());
    EXPECT_EQ(observer.events(), (Texts{"start:beauty", "error:beauty", "end:beauty"}));
    EXPECT_EQ(observer.errors, Texts{"Out of memory."});
    // The observer gets the bare message, while the log line names the pass as well.
    EXPECT_EQ(log.texts(LogType::Error), Texts{"Pass 'beauty': Out of memory."});
}

TEST_F(SolverTest, PoolWorkersReportThrownJobsAndFloatingPointErrors)
{
    // One worker only, so the messages can name nobody but thread 0 and the number of runs is
    // predictable.
    ASSERT_TRUE(solver->pool.create(1));
    qx::test::LogCapture log;

    solver->job = [](Thread &) { throw std::logic_error("bad index"); };
    EXPECT_FALSE(solver->pool.runAllThreads(true));
    EXPECT_TRUE(solver->failed.load());
    // Must be an ASSERT, because the next line reads the first element.
    ASSERT_EQ(observer.errors.size(), 1u);
    EXPECT_NE(observer.errors[0].find("bad index"), std::string::npos) << observer.errors[0];

    // Every job divides by zero; the seventh recording retires the worker with the report.
    observer.errors.clear();
    solver->job = [](Thread &) {
        // volatile makes the division happen at run time. A constant folded by the compiler would
        // not raise the processor's divide-by-zero flag.
        volatile double zero = 0.0;
        volatile double quotient = 1.0 / zero;
        (void)quotient;
    };
    int runs = 0;
    // runAllThreads returns true for the first six jobs and false for the seventh, so runs ends at
    // 6. The limit of 10 ends the loop even if the worker never retires.
    while (runs < 10 && solver->pool.runAllThreads(true))
        ++runs;
    EXPECT_EQ(runs, 6);
    // Seven divisions lead to a single message, so a fault in every iteration does not flood the
    // observers.
    EXPECT_EQ(observer.errors,
              Texts{"thread 0 reports floating point error(s): [FE_DIVBYZERO]"});
    solver->pool.free();
}

// ---- Progress -------------------------------------------------------------------------------

TEST_F(SolverTest, ProgressReportsLevelFractionEstimatesAndSpeed)
{
    // Speed is counted over the region. 1920 x 1080 is 2073600 pixels, so 25 samples per pixel are
    // 51840000 samples, and the expected bench figures come from that number.
    scene.camera->sensor.regionSize = {1920, 1080};
    solver->camera = scene.camera.get();
    const auto seconds = timerShowing;
    struct Case {
        const char *name;
        uint32_t endingMode;
        double elapsed;
        uint64_t previous;
        uint32_t spp, resumedSpp;
        bool abort;
        double fraction;
        uint64_t level, elapsedShown, next, remaining, bench;
    };
    const uint64_t unknown = 4294967295u;
    // 25 of 125 iterations are a fraction of 0.2. They took 10 s, so the other 100 need 40 s, and
    // the speed is 5184 thousand samples a second. In the resumed row only 5 iterations belong to
    // this run: at 2 s each, 100 more take 200 s, the speed is 1036.8, shown as 1037, and the 100
    // s from before are added to the elapsed time. With ending mode 3, the time left, 300 - 60,
    // and the iterations left, at 2.4 s each, both give 240.
    const Case cases[] = {
        {"25 spp in 10 s", 1, 10.0, 0, 25, 0, false, 0.2, 8, 10, 0, 40, 5184},
        {"timer never ran, level", 1, 0.0, 0, 0, 0, false, 0.0, 0, 0, unknown, unknown, 0},
        {"timer never ran, time", 2, 0.0, 0, 0, 0, false, 0.0, 0, 0, unknown, 300, 0},
        {"aborted", 1, 10.0, 0, 25, 0, true, 0.2, 8, 10, 0, unknown, 5184},
        {"time mode", 3, 60.0, 0, 25, 0, false, 0.2, 8, 60, 1, 240, 864},
        {"resumed", 1, 10.0, 100, 25, 20, false, 0.2, 8, 110, 1, 200, 1037},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        solver->parameters.endingMode = c.endingMode;
        solver->parameters.targetIterations = 125;
        solver->parameters.renderSeconds = 300.0f;
        solver->renderTimer = c.elapsed > 0.0 ? seconds(c.elapsed) : Timer();
        solver->iterations = c.spp;
        solver->resumedIterations = c.resumedSpp;
        solver->previousSeconds = c.previous;
        solver->abortRequested = c.abort;
        observer.progresses.clear();
        solver->showProgress();
        ASSERT_EQ(observer.progresses.size(), 1u);
        const vantu_sdk::impl::Progress &p = observer.progresses[0];
        EXPECT_EQ(p.kind, vantu_sdk::impl::Progress::Solver);
        EXPECT_EQ(text(p.text), "beauty");
        EXPECT_NEAR(p.value, c.fraction, 1e-12);
        EXPECT_EQ(p.level, c.level);
        EXPECT_EQ(p.elapsed, c.elapsedShown);
        EXPECT_EQ(p.next, c.next);
        EXPECT_EQ(p.remaining, c.remaining);
        EXPECT_EQ(p.bench, c.bench);
    }

    // Sample totals, when kept, count instead of the iterations.
    solver->abortRequested = false;
    solver->parameters.endingMode = 1;
    solver->renderTimer = seconds(10.0);
    solver->iterations = 0;
    // 25 samples for each pixel of the region, so level and speed must equal those of the first
    // row even though iterations is 0. startSamples of 0 makes them all count for this run,
    // whatever the last row left in resumedIterations.
    solver->totalSamples = 25ull * 1920 * 1080;
    solver->startSamples = 0;
    observer.progresses.clear();
    solver->showProgress();
    ASSERT_EQ(observer.progresses.size(), 1u);
    EXPECT_EQ(observer.progresses[0].level, 8u);
    EXPECT_EQ(observer.progresses[0].bench, 5184u);

    observer.clear();
    observer.progresses.clear();
    // The second argument is the number of steps and the third the current one. With a single step
    // the label has no counter, while 3 and 2 give "2/3".
    solver->notifyProgressVsi(0.5f, 1, 1);
    solver->notifyProgressVsi(0.25f, 3, 2);
    EXPECT_EQ(observer.events("progress"),
              (Texts{"beauty:Post-process=0.500000", "beauty:Post-process 2/3=0.250000"}));
    for (const vantu_sdk::impl::Progress &p : observer.progresses)
        EXPECT_EQ(p.kind, vantu_sdk::impl::Progress::Plain);
}

// ---- Saving the render state ----------------------------------------------------------------

TEST_F(SolverTest, TheRenderStateIsSavedWhenDue)
{
    struct Case {
        const char *name;
        bool atEnd;
        int32_t from;
        uint32_t iterations, next;
        double saveSeconds;
        bool stop, abort, interactive, resumes;
        bool expected;
    };
    // At the end any value of from except -1 allows the save, even when the count is below it.
    // During the render the count must have reached both from and next: 130 passes with 125 and
    // 130, while 100 fails although its own next is 100. After half an hour, 1800 s, a save is due
    // whatever from says, hence the rows with 1801 and 1799. An abort, an interactive render or a
    // solver that cannot resume rules saving out. A stop only puts it off to the end.
    const Case cases[] = {
        {"end, from 0", true, 0, 5, Solver::kNever, 0, false, false, false, true, true},
        {"end, never", true, -1, 5, Solver::kNever, 0, false, false, false, true, false},
        {"end, stopped", true, 125, 5, Solver::kNever, 0, true, false, false, true, true},
        {"due", false, 125, 130, 130, 0, false, false, false, true, true},
        {"not yet due", false, 125, 129, 130, 0, false, false, false, true, false},
        {"below the first level", false, 125, 100, 100, 0, false, false, false, true, false},
        {"half an hour, never", false, -1, 1, Solver::kNever, 1801, false, false, false, true,
         true},
        {"half an hour, end only", false, 0, 1, Solver::kNever, 1801, false, false, false, true,
         true},
        {"within half an hour, never", false, -1, 1, 1, 1799, false, false, false, true, false},
        {"within half an hour, end only", false, 0, 1, 1, 1799, false, false, false, true, false},
        {"stopped", false, 125, 130, 130, 1801, true, false, false, true, false},
        {"aborted", true, 0, 130, 130, 1801, false, true, false, true, false},
        {"interactive", true, 0, 130, 130, 1801, false, false, true, true, false},
        {"cannot resume", true, 0, 130, 130, 1801, false, false, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BodySolver s(pass);
        s.parameters.writeVsiFromLevel = c.from;
        s.iterations = c.iterations;
        s.nextVsiIteration = c.next;
        // A row with 0 seconds keeps the timer as the solver made it.
        if (c.saveSeconds > 0.0)
            s.saveTimer = timerShowing(c.saveSeconds);
        s.stopRequested = c.stop;
        s.abortRequested = c.abort;
        s.interactive = c.interactive;
        s.supportsResume = c.resumes;
        EXPECT_EQ(s.shouldSaveVsi(c.atEnd), c.expected);
    }
}

// ---- Wavelengths ----------------------------------------------------------------------------

TEST_F(SolverTest, WavelengthsReachEveryMaterialAndTheCamera)
{
    // Both live on the test's stack, and the scene only gets pointers to them.
    WavelengthMaterial first, second;
    // The fixture's scene outlives these materials: their slots are emptied before they go.
    struct EmptySlots {
        Vector<Material *> &materials;
        uint64_t from;
        // This guard is declared after the materials and so is destroyed before them, also when an
        // ASSERT leaves the test early. It empties just the slots from the old count on, which are
        // the two added below.
        ~EmptySlots()
        {
            for (uint64_t i = from; i < materials.count; ++i)
                materials[i] = nullptr;
        }
    } emptySlots{scene.materials, scene.materials.count};
    scene.materials.add() = &first;
    scene.materials.add() = &second;
    // The atmosphere slots of the scene's environment system, when it has one.
    WavelengthDome domes[4];
    Atmosphere *slots[4] = {};
    // The lambda is generic so that the requires test depends on a template parameter. For a scene
    // without atmosphere slots the branch is then dropped instead of failing to compile. Swapping
    // makes the call its own reverse: the first puts the domes in and keeps the scene's own
    // pointers in slots, the second puts those back.
    const auto swapSlots = [&](auto &target) {
        if constexpr (requires { target.environment.atmospheres[0]; }) {
            for (int k = 0; k < 4; ++k)
                std::swap(slots[k], target.environment.atmospheres[k]);
            return true;
        }
        return false;
    };
    for (int k = 0; k < 4; ++k)
        slots[k] = &domes[k];
    const bool atmospheres = swapSlots(scene);
    solver->body = [](BodySolver &) {};
    // A run with an empty body gives the solver its scene and camera, which updateSceneWavelengths
    // then works on.
    solver->start(scene, 0);
    ASSERT_TRUE(ended(*solver));
    solver->joinRenderThread();

    struct Case {
        float offset;
        float first, last;
    };
    // Eight wavelengths lie 43.125 apart from 380 on. An offset of 0.5 moves them all by half a
    // step, 21.5625, so the first becomes 401.5625 and the last goes from 681.875 to 703.4375.
    // These numbers are exact in a float, so they can be compared for equality.
    for (const Case &c : {Case{0.0f, 380.0f, 681.875f}, Case{0.5f, 401.5625f, 703.4375f}}) {
        solver->updateSceneWavelengths(c.offset);
        for (const Array<float, 8> *wavelengths :
             {&solver->colorConversion.wavelengths, &first.last, &second.last}) {
            EXPECT_EQ((*wavelengths)[0], c.first) << c.offset;
            EXPECT_EQ((*wavelengths)[7], c.last) << c.offset;
        }
        EXPECT_EQ(scene.camera->wavelengths[3], solver->colorConversion.wavelengths[3]);
    }
    // Exactly two, one for each offset. An update made by start or by the empty run would raise
    // the counts.
    EXPECT_EQ(first.updates, 2);
    EXPECT_EQ(second.updates, 2);
    EXPECT_EQ(static_cast<WavelengthCamera *>(scene.camera.get())->updates, 2);
    if (atmospheres) {
        for (const WavelengthDome &dome : domes)
            EXPECT_EQ(dome.updates, 2);
        // The domes are locals, so the scene must have its own pointers back before they go.
        swapSlots(scene);
    }
}

// ---- Start and resume -----------------------------------------------------------------------

// A render state that cannot be saved is reported with its file and the system's reason, not
// with raw numbers.
TEST_F(SolverTest, AFailedStateSaveSaysWhichFileAndWhy)
{
    solver->body = [](BodySolver &) {};
    // The run itself must not save, so that the error below can only come from the direct call to
    // writeVsi.
    solver->parameters.writeVsiFromLevel = -1;
    solver->start(scene, 0);
    ASSERT_TRUE(ended(*solver));
    // The directory "missing" is never created, so opening the file for writing is bound to fail.
    const std::string path = dir.path("missing/state.vsi");
    // Set after start, which with a hash of 0 leaves the path empty.
    solver->vsiPath = String(path.c_str());
    qx::test::LogCapture log;
    solver->writeVsi();
    EXPECT_EQ(log.texts(LogType::Error),
              std::vector<std::string>{"Failed to save VSI '" + path + "' at " +
                                       std::to_string(solver->iterations.load()) +
                                       " iterations: failed to open VSI for writing: " + path +
                                       " (No such file or directory)."});
}

TEST_F(SolverTest, StartDerivesOutputFilesWorkersAndTheWriteSchedule)
{
    solver->body = [](BodySolver &) {};
    // -1 sets the next state save to kNever, while the image schedule begins at its own first
    // iteration, 125.
    solver->parameters.writeVsiFromLevel = -1;
    solver->parameters.writeImgFromLevel = 125;
    solver->start(scene, 0);
    ASSERT_TRUE(ended(*solver));
    const String output = solver->outputFile;
    EXPECT_EQ(text(output), dir.path("tiny.png"));
    EXPECT_EQ(text(solver->denoisedOutputFile), dir.path("tiny_denoised.png"));
    EXPECT_EQ(solver->nextVsiIteration, Solver::kNever);
    EXPECT_EQ(solver->nextImageIteration, 125u);
    EXPECT_NE(solver->iHost, 0u);
    EXPECT_FLOAT_EQ(solver->invResolution.x, 1.0f / 6.0f);
    EXPECT_FLOAT_EQ(solver->invResolution.y, 0.25f);
    // A hash of 0 examines no file.
    EXPECT_TRUE(solver->vsiPath.isEmpty());

    // A name in denoisedOutputName; an override node of the output-path type wins over it.
    setText(pass.get(), "denoisedOutputName", "clean");
    solver->start(scene, 0);
    ASSERT_TRUE(ended(*solver));
    EXPECT_EQ(text(solver->denoisedOutputFile), dir.path("clean.png"));
    vantu_sdk::interfaces::INode *where =
        scene.sdkScene->createNode(String("outputImagePath"), String("where"), String());
    ASSERT_NE(where, nullptr);
    // The override gives folder, name and extension together, so the result leaves the output
    // directory and ends in .exr instead of .png.
    ASSERT_TRUE(where->setPath(String("/r"), String("other"), String(".exr")));
    ASSERT_TRUE(pass->input(String("denoisedOverridePath"))->setNode(where));
    solver->start(scene, 0);
    ASSERT_TRUE(ended(*solver));
    EXPECT_EQ(text(solver->denoisedOutputFile), "/r/other.exr");

    // Interactive: one worker below 4096 pixels, the scene's count from 64 x 64 on, no host key.
    ASSERT_TRUE(scene.sdkScene->settings(true)->input(String("iprThreads"))->set(3ll));
    solver->interactive = true;
    struct Size {
        uint32_t w, h, workers;
    };
    // The product decides, not the sides: 64 x 64 is 4096 pixels and gets the three workers, while
    // 63 x 65 is 4095 and gets one, although one side is longer than 64.
    for (const Size &size : {Size{64, 64, 3}, Size{32, 32, 1}, Size{63, 65, 1}}) {
        scene.camera->sensor.resolution = {size.w, size.h};
        solver->start(scene, 0);
        ASSERT_TRUE(ended(*solver));
        EXPECT_EQ(solver->numThreads, size.workers) << size.w << " x " << size.h;
        EXPECT_EQ(solver->iHost, 0u);
    }
}

TEST_F(SolverTest, StartChoosesTheRenderStateFileToResumeOrOverwrite)
{
    solver->supportsResume = true;
    solver->body = [](BodySolver &) {};
    const std::string main = vsiPath(false), temporary = vsiPath(true);
    // A version-7 header of this pass (solver "atlas", 6 x 4) with the iteration count; its
    // body is missing, so a chosen file fails to load after the choice.
    const auto header = [&](const std::string &path, std::optional<uint64_t> iterations,
                            uint64_t hash) {
        // Each case starts without the file of the last one. An empty count then means that there
        // is no file at all.
        std::filesystem::remove(path);
        if (!iterations)
            return;
        VsiHeader h;
        h.iterations = *iterations;
        h.sceneHash = hash;
        h.xRes = 6;
        h.yRes = 4;
        // Solver, size and scene hash must all fit the pass for a state to be resumed. Here only
        // the scene hash is varied, to make a state unfit.
        h.idSolver = String("atlas").hash();
        File file;
        ASSERT_TRUE(file.open(String(path.c_str()), File::Mode::Write, File::Format::Binary));
        ASSERT_TRUE(h.write(file, nullptr));
        ASSERT_TRUE(file.close());
    };
    struct Case {
        std::optional<uint64_t> main, temporary;
        uint64_t hash;
        bool chooseMain;
        bool examined;
    };
    const uint64_t other = 78;
    // A fitting state is chosen to resume, the one with more iterations first and the temporary
    // file on a tie. When none fits, the path is chosen for writing: a missing file has less to
    // lose than one with 50 iterations, so the temporary path wins there and the main state
    // survives. With no file at all the main path is taken.
    const Case cases[] = {
        {100, 100, 77, false, true}, {101, 100, 77, true, true},
        {100, std::nullopt, 77, true, true}, {std::nullopt, 100, 77, false, true},
        // Neither can resume: the one with fewer iterations is overwritten.
        {50, 80, other, true, false}, {80, 80, other, false, false},
        {50, std::nullopt, other, false, false}, {std::nullopt, std::nullopt, 77, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.main.value_or(0)) + " " +
                     std::to_string(c.temporary.value_or(0)) + " " + std::to_string(c.hash));
        header(main, c.main, c.hash);
        header(temporary, c.temporary, c.hash);
        qx::test::LogCapture log;
        solver->start(scene, 77);
        ASSERT_TRUE(ended(*solver));
        EXPECT_EQ(text(solver->vsiPath), c.chooseMain ? main : temporary);
        EXPECT_EQ(solver->sceneHash, 77u);
        // False in every row, because even a fitting header has no body to load.
        EXPECT_FALSE(solver->resumed);
        // A chosen file whose body is missing is reported and rendered over from zero.
        EXPECT_EQ(log.texts(LogType::Error),
                  c.examined ? Texts{"VSI: Failed to read VSI data."} : Texts{});
    }

    // Mode "disabled" examines nothing and says nothing.
    header(main, 100, 77);
    setText(pass.get(), "resume", "disabled");
    qx::test::LogCapture log;
    solver->start(scene, 77);
    ASSERT_TRUE(ended(*solver));
    EXPECT_FALSE(solver->resumed);
    // The main file would fit with its 100 iterations, but it is not looked at for resuming. The
    // new state goes to the temporary path, so the main file is not overwritten.
    EXPECT_EQ(text(solver->vsiPath), temporary);
    EXPECT_TRUE(log.texts(LogType::Error).empty());
}

TEST_F(SolverTest, AResumedRenderEndsWithTheImageOfAnUninterruptedOne)
{
    // Runs first and saves nothing, so no state is there for it to resume and none is left behind
    // for the next render.
    const auto whole = tinyRender(12, Solver::kNever, false);
    EXPECT_EQ(whole->displayed, (std::vector<uint32_t>{1, 2, 4, 6, 8, 11}));
    EXPECT_EQ(whole->iterations.load(), 12u);

    // Stops after 5 of 12 iterations. No state exists yet, so the save goes to the main path.
    const auto first = tinyRender(12, 5, true);
    EXPECT_EQ(first->iterations.load(), 5u);
    ASSERT_TRUE(std::filesystem::exists(vsiPath(false)));

    qx::test::LogCapture log;
    // Does not save either, so the state with 5 iterations is still on disk for the renders with
    // another hash further down.
    const auto rest = tinyRender(12, Solver::kNever, false);
    EXPECT_TRUE(rest->resumed);
    EXPECT_EQ(rest->resumedIterations, 5u);
    EXPECT_EQ(rest->startSamples, 5u * 24u);
    EXPECT_EQ(text(rest->vsiPath), vsiPath(false));
    EXPECT_EQ(log.texts(LogType::Info),
              Texts{"Resume VSI: " + vsiPath(false) + " [5 77]"});
    // The level images at 1, 2 and 4 belong to the first part. The resumed part must go on with 6
    // and not show an old level again.
    EXPECT_EQ(rest->displayed, (std::vector<uint32_t>{6, 8, 11}));
    EXPECT_EQ(rest->iterations.load(), 12u);

    const VsiBuffers &a = whole->vsi.buffers, &b = rest->vsi.buffers;
    ASSERT_EQ(a.linearImage.count, 24u);
    ASSERT_EQ(b.linearImage.count, 24u);
    // Bytes are compared, not values within a tolerance. That works because each float sum gets
    // the same values in the same order, whether or not it was written to a file in between.
    EXPECT_EQ(std::memcmp(a.newProduction.xyzSums.data, b.newProduction.xyzSums.data,
                          a.newProduction.xyzSums.count * sizeof(float3)),
              0);
    EXPECT_EQ(std::memcmp(a.linearImage.data, b.linearImage.data, 24 * sizeof(float3)), 0);
    EXPECT_EQ(std::memcmp(a.rgba8Image.data, b.rgba8Image.data, 24 * sizeof(uint32_t)), 0);
    // Two black images would also be equal, so this makes sure there is something in them to
    // compare.
    float brightest = 0.0f;
    for (uint64_t i = 0; i < a.linearImage.count; ++i)
        brightest = std::max(brightest, a.linearImage[i].y);
    EXPECT_GT(brightest, 0.0f);

    // Another scene hash resumes only by name, after a warning.
    log.clear();
    // The state on disk has the hash 77, so a start with 99 must begin from zero, and without any
    // warning.
    const auto otherScene = tinyRender(12, Solver::kNever, false, 99);
    EXPECT_FALSE(otherScene->resumed);
    // The value is accepted in capitals too.
    setText(pass.get(), "resume", "BYNAME");
    const auto byName = tinyRender(12, Solver::kNever, false, 99);
    EXPECT_TRUE(byName->resumed);
    EXPECT_EQ(log.texts(LogType::Warning),
              Texts{"Forcing-loading VSI hash 77 with scene hash 99."});
}

// A state saved by a build of the earlier meta rule carries the hash that rule gave the scene
// (a pbr metallic map's "<material>_metallicTex" left out): the render resumes it, and only it.
TEST_F(SolverTest, AStateSavedUnderTheEarlierMetaRuleResumes)
{
    vantu_sdk::interfaces::IScene &sdk = *scene.sdkScene.get();
    vantu_sdk::interfaces::INode *gold =
        sdk.createNode(String("principled"), String("gold"), String());
    vantu_sdk::interfaces::INode *metallic =
        sdk.createNode(String("fileTexture"), String("gold_metallicTex"), String());
    ASSERT_TRUE(gold && metallic);
    setText(metallic, "file", "gold_metallic");
    vantu_sdk::interfaces::IInput *base = gold->input(String("base"));
    ASSERT_TRUE(base && base->input(String("metallic")));
    ASSERT_TRUE(base->input(String("metallic"))->connect(metallic->output(String("outAverage"))));
    // Ties the material to the scene through its settings, so that the texture connected to it
    // counts in the scene hash.
    ASSERT_TRUE(sdk.settings(true)->input(String("defaultMaterial"))->setNode(gold));
    StringVector earlierRule;
    earlierRule.push_back(String(vantu_sdk::interfaces::IScene::NameMetaRule));
    const uint64_t earlier = sdk.hash(earlierRule);
    const uint64_t current = sdk.hash(StringVector());
    // If both rules gave the same hash, the resume below would prove nothing about the earlier
    // one.
    ASSERT_NE(earlier, current);

    // Saves a state under the earlier hash, as an older build would have done. The returned solver
    // is dropped at once, which joins its render thread.
    tinyRender(12, 5, true, earlier);
    ASSERT_TRUE(std::filesystem::exists(vsiPath(false)));
    qx::test::LogCapture log;
    const auto rest = tinyRender(12, Solver::kNever, false, current);
    EXPECT_TRUE(rest->resumed);
    EXPECT_EQ(rest->resumedIterations, 5u);
    EXPECT_TRUE(log.texts(LogType::Error).empty()) << log.lines();

    // Another scene is another scene by either rule.
    ASSERT_TRUE(base->input(String("metallic"))->connect(nullptr));
    EXPECT_NE(sdk.hash(earlierRule), earlier);
    const auto changed = tinyRender(12, Solver::kNever, false, sdk.hash(StringVector()));
    EXPECT_FALSE(changed->resumed);
}

// A solver keeps its buffers from one render to the next of the same size, and a start
// prepares them twice (to look for a state to resume, then to render) without zeroing them
// twice: every render must still start from zero sums, with resume on or off.
TEST_F(SolverTest, EachRenderOfTheSameSolverStartsFromZeroSums)
{
    const auto reference = tinyRender(3, Solver::kNever, false);
    // With 77 a start looks for a state to resume and finds none, and with 0 it looks at no file.
    // The two ways prepare the buffers differently, so both are tried.
    for (uint64_t hash : {uint64_t(77), uint64_t(0)}) {
        SCOPED_TRACE(hash);
        const auto tiny = tinyRender(3, Solver::kNever, false, hash);
        for (int run = 0; run < 2; ++run) {
            // Starts again on the solver that tinyRender has already run once. If the old sums
            // stayed, each pixel would have a sample count of 6 after this run instead of 3.
            tiny->start(scene, hash);
            ASSERT_TRUE(ended(*tiny));
            ASSERT_FALSE(tiny->failed.load());
            EXPECT_FALSE(tiny->resumed);
            const VsiBuffers &a = reference->vsi.buffers, &b = tiny->vsi.buffers;
            ASSERT_EQ(a.newProduction.xyzSums.count, b.newProduction.xyzSums.count);
            EXPECT_EQ(std::memcmp(a.newProduction.xyzSums.data, b.newProduction.xyzSums.data,
                                  a.newProduction.xyzSums.count * sizeof(float3)),
                      0);
            EXPECT_EQ(std::memcmp(a.production.sampleCounts.data, b.production.sampleCounts.data,
                                  a.production.sampleCounts.count * sizeof(uint32_t)),
                      0);
            EXPECT_EQ(std::memcmp(a.rgba8Image.data, b.rgba8Image.data, 24 * sizeof(uint32_t)),
                      0);
        }
    }
}

// ---- Images ---------------------------------------------------------------------------------

TEST_F(SolverTest, AnImageRequestIsWrittenWithTheNextImageOnly)
{
    const std::string path = dir.path("pass.png");
    solver->requestImage(String(path.c_str()), 8, String("auto"));
    qx::test::LogCapture log;
    // No image yet: nothing is sent and the request waits.
    solver->notifyImage();
    EXPECT_FALSE(std::filesystem::exists(path));
    // No render runs here, so the two images that notifyImage needs are made by hand.
    ASSERT_TRUE(solver->vsi.buffers.linearImage.create(2, 2));
    ASSERT_TRUE(solver->vsi.buffers.rgba8Image.create(2, 2));
    solver->notifyImage();
    EXPECT_TRUE(std::filesystem::exists(path));
    // With the file gone, a second write would be noticed. The second image still goes to the
    // observers, but the request was used up by the first.
    std::filesystem::remove(path);
    solver->notifyImage();
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(observer.events("image"), (Texts{"beauty", "beauty"}));
}

TEST_F(SolverTest, OutputImagesTakeTheSuffixBeforeTheExtension)
{
    ASSERT_TRUE(solver->vsi.buffers.linearImage.create(2, 2));
    solver->outputFile = String(dir.path("img.png").c_str());
    qx::test::LogCapture log;
    solver->writeImage(false, String(""), String("_nopost"));
    EXPECT_TRUE(std::filesystem::exists(dir.path("img_nopost.png")));
    solver->writeImage(true, String(""), String(""));
    EXPECT_TRUE(std::filesystem::exists(dir.path("img.png")));
    // An interactive solver writes no output file, even when it has a path for one.
    solver->interactive = true;
    solver->outputFile = String(dir.path("ipr.png").c_str());
    solver->writeImage(true, String(""), String(""));
    EXPECT_FALSE(std::filesystem::exists(dir.path("ipr.png")));

    EXPECT_EQ(text(solver->displayColorSpace()), "sRGB");

    // Developer names: the output directory, the folder, "output", the tag when asked.
    String outputDir;
    fs::getVantuOutputDir(outputDir);
    const std::string base = text(outputDir);
    EXPECT_EQ(text(solver->computeDevOutputPath(String(""), String("_bpt"), true)),
              base + "/output_bpt.png");
    EXPECT_EQ(text(solver->computeDevOutputPath(String("guide"), String("_bpt"), false)),
              base + "/guide/output.png");
}

TEST_F(SolverTest, TheDenoiserFollowsThePassOrTheInteractiveLevel)
{
    // denoiserEnabled looks at the scene settings in the interactive case, and without a start the
    // solver has no scene yet.
    solver->scene = scene.sdkScene;
    EXPECT_FALSE(solver->denoiserEnabled());
    ASSERT_TRUE(pass->input(String("denoise"))->set(true));
    EXPECT_TRUE(solver->denoiserEnabled());

    solver->interactive = true;
    vantu_sdk::interfaces::INode *settings = scene.sdkScene->settings(true);
    struct Case {
        long long iprDenoise;
        uint32_t iterations;
        bool expected;
    };
    // The setting is a level: -1 turns the denoiser off and 0 turns it on from the first image.
    // Level 1 needs 2 iterations, because the level of a single one lies just below 1. Level 20 is
    // reached at 125 but not at 124.
    const Case cases[] = {{-1, 1000, false}, {0, 0, true},     {1, 1, false},
                          {1, 2, true},      {20, 124, false}, {20, 125, true}};
    for (const Case &c : cases) {
        ASSERT_TRUE(settings->input(String("iprDenoise"))->set(c.iprDenoise));
        solver->iterations = c.iterations;
        EXPECT_EQ(solver->denoiserEnabled(), c.expected) << c.iprDenoise << " " << c.iterations;
    }

    BodySolver zPass(Node(scene.sdkScene->createNode(String("zPass"), String("z"), String())));
    EXPECT_FALSE(zPass.denoiserEnabled());
}

// A production image is lent to the observers, not copied: one that keeps it must see it as
// it was sent while the render makes the next images and writes its files, which are made from
// the render state's newest image.
TEST_F(SolverTest, AKeptImageStaysAsSentWhileTheRenderGoesOn)
{
    struct Keeper : VantuObserver {
        void onStart(const String &) override {}
        void onStatus(const String &, const String &) override {}
        void onError(const String &, const String &) override {}
        void onProgress(const String &, const vantu_sdk::Progress &) override {}
        void onImage(const String &, const vantu_sdk::Image &image) override
        {
            // Keeps the image object and, next to it, a copy of its numbers at the time of
            // sending: three floats per pixel in rgb and four bytes in rgba. A later comparison of
            // the two shows whether the lent pixels were changed.
            const vantu_sdk::impl::Image &record = *image.record();
            kept.push_back(image);
            sent.emplace_back(record.rgb, record.rgb + record.width * record.height * 3);
            sent8.emplace_back(record.rgba, record.rgba + record.width * record.height * 4);
        }
        void onPause(const String &) override {}
        void onStop(const String &) override {}
        void onAbort(const String &) override {}
        void onEnd(const String &) override {}
        void doEvents() override {}
        std::vector<vantu_sdk::Image> kept;
        std::vector<std::vector<float>> sent;
        std::vector<std::vector<uint8_t>> sent8;
    } keeper;
    solver->addObserver(&keeper);
    solver->camera = scene.camera.get();
    solver->scene = scene.sdkScene;
    ASSERT_TRUE(solver->vsi.createProduction({6, 4}, 0.0f, solver.get()));
    VsiBuffers &buffers = solver->vsi.buffers;
    solver->vsi.header.iterations = 1;
    qx::test::LogCapture log;
    for (int i = 0; i < 3; ++i) {
        for (uint32_t k = 0; k < buffers.production.sampleCounts.count; ++k)
            buffers.production.sampleCounts[k] = 1;
        // Index 8 is pixel (2, 1) in a row of six. Only its X value grows from round to round,
        // which is enough to make the three images differ.
        buffers.newProduction.xyzSums[8] = {0.1f * float(i + 1), 0.2f, 0.3f};
        solver->generateImage(false, false);
        // The 8-bit file converts into a space of its own, in the render state's buffers.
        solver->requestImage(String(dir.path("kept.png").c_str()), 8, String("linear"));
        solver->notifyImage();
        const std::string exr = dir.path("kept" + std::to_string(i) + ".exr");
        // Both files are made between two images, when a conversion done in the wrong buffer would
        // overwrite pixels that the observer still holds.
        ASSERT_TRUE(solver->writeImageFile(String(exr.c_str()), 32, String("linear")));
        // The render state still shows the image it sent.
        ASSERT_EQ(std::memcmp(buffers.linearImage.data, keeper.sent.back().data(),
                              keeper.sent.back().size() * sizeof(float)),
                  0);
    }
    ASSERT_EQ(keeper.kept.size(), 3u);
    // Were all images alike, an overwritten one could not be told from an untouched one.
    EXPECT_NE(keeper.sent[0], keeper.sent[2]);
    for (size_t i = 0; i < keeper.kept.size(); ++i) {
        SCOPED_TRACE(i);
        const vantu_sdk::impl::Image &record = *keeper.kept[i].record();
        EXPECT_TRUE(bool(record.pixels));
        EXPECT_TRUE(std::equal(keeper.sent[i].begin(), keeper.sent[i].end(), record.rgb));
        EXPECT_TRUE(std::equal(keeper.sent8[i].begin(), keeper.sent8[i].end(), record.rgba));
    }
    // A new render starts black without touching what was kept.
    ASSERT_TRUE(solver->vsi.createProduction({6, 4}, 0.0f, solver.get()));
    EXPECT_EQ(buffers.linearImage[8].x, 0.0f);
    EXPECT_TRUE(std::equal(keeper.sent[2].begin(), keeper.sent[2].end(),
                           keeper.kept[2].record()->rgb));
    // The keeper is a local object and the solver lives on in the fixture, so the solver must not
    // keep a pointer to it.
    solver->removeObserver(&keeper);
}

// The display images of a 1:1 render state come one after another, many a second: each must
// reuse the conversion workers of the last instead of making its threads again.
TEST_F(SolverTest, OneToOneImagesReuseTheirConversionThreads)
{
    solver->camera = scene.camera.get();
    solver->scene = scene.sdkScene;
    ASSERT_TRUE(solver->vsi.create1x1({6, 4}));
    std::atomic<int> launched{0};
    // Replaces the way the pool makes its threads, so that each new thread is counted.
    solver->vsi.imagePool.setThreadLauncher([&](std::function<void()> body) {
        ++launched;
        return std::thread(std::move(body));
    });
    solver->vsi.header.iterations = 1;
    float previous = -1.0f;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // The accumulation buffer has a border of one pixel, so its (3, 2) is (2, 1) in the image.
        solver->vsi.buffers.accum1x1.at(3, 2) = {0.02f * float(i + 1), 0.02f, 0.02f};
        solver->generateImage(false, false);
        const float shown = solver->vsi.buffers.linearImage.at(2, 1).x;
        // A growing value shows that each image was really converted anew, so the low thread count
        // below does not come from skipped work.
        EXPECT_GT(shown, previous);
        previous = shown;
    }
    // One set of workers for all three images: with eight hardware threads that is 4, where new
    // threads for each image would make 12. hardware_concurrency may return 0, which counts as 1.
    EXPECT_EQ(launched.load(), int(std::min(std::max(1u, std::thread::hardware_concurrency()), 4u)));
}

TEST_F(SolverTest, WritingAnImageWhileItIsRegeneratedDoesNotRace)
{
    solver->camera = scene.camera.get();
    solver->scene = scene.sdkScene;
    ASSERT_TRUE(solver->vsi.createProduction({6, 4}, 0.0f, solver.get()));
    solver->vsi.header.iterations = 1;
    solver->generateImage(false, false);
    solver->ended = true;
    const String path(dir.path("now.png").c_str());
    qx::test::LogCapture log;
    // Writes the file twenty times from a second thread while this one keeps making new images in
    // the same buffers. Each write must succeed, whichever of the images it catches.
    std::thread writer([&] {
        for (int i = 0; i < 20; ++i)
            EXPECT_TRUE(solver->writeImageFile(path, 8, String("sRGB")));
    });
    for (int i = 0; i < 20; ++i) {
        // The sums are changed on this thread only, the one that also makes the images from them.
        solver->vsi.buffers.newProduction.xyzSums[7] = {float(i), 1.0f, 1.0f};
        solver->updateDisplayImage(true, false);
    }
    // Joined before the path, the solver and the log it uses go out of reach.
    writer.join();
    EXPECT_TRUE(std::filesystem::exists(text(path)));
}

} // namespace
} // namespace qx::vantu::test
