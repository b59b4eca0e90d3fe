#include "renderer/solvers/solver.h"

#include "renderer/scene/scene.h"
#include "support/logcapture.h"
#include "support/recordingobserver.h"
#include "support/scratchdir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace qx::vantu::test {
namespace {

using Texts = std::vector<std::string>;

// A solver of pass "beauty" whose render runs the given body.
class BodySolver : public Solver {
public:
    explicit BodySolver(vantu_sdk::Node pass) : Solver(std::move(pass)) {}
    ~BodySolver() override { joinRenderThread(); }
    bool onSupportsResume() const override { return false; }
    bool onParameter(const SolverParameter &) override { return false; }
    void onCreateThreads(unsigned) override {}
    void onStart() override
    {
        notifyStart();
        startRenderThread([this] {
            if (body)
                body(*this);
            endRender();
        });
    }
    void onStartThread(Thread &) override {}

    std::function<void(BodySolver &)> body;
};

class SolverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        {
            qx::test::LogCapture quiet; // the test program lacks the library's enum functions
            ASSERT_TRUE(scene.sdkScene.loadDefs(String()));
        }
        pass = vantu_sdk::Node(
            scene.sdkScene->createNode(String("beautyPass"), String("beauty"), String()));
        ASSERT_TRUE(bool(pass));
        solver = std::make_unique<BodySolver>(pass);
        solver->addObserver(&observer);
    }
    bool ended()
    {
        for (int i = 0; i < 10000 && !solver->ended.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return solver->ended.load();
    }

    Scene scene;
    vantu_sdk::Node pass;
    RecordingObserver observer;
    std::unique_ptr<BodySolver> solver;
};

TEST(SolverLevels, SampleCountsAndLevelsFollowTheirCurves)
{
    const std::pair<int32_t, int32_t> samples[] = {
        {1, 1},   {2, 4},    {3, 6},     {4, 8},     {5, 11},
        {10, 31}, {20, 125}, {25, 229}, {50, 3891}, {100, 1000001}};
    for (const auto &[level, count] : samples)
        EXPECT_EQ(Solver::samplesAtLevel(level), count) << level;
    const std::pair<uint64_t, int32_t> levels[] = {{0, 0}, {2, 1}, {4, 2}, {256, 25}, {4096, 50}};
    for (const auto &[iterations, level] : levels)
        EXPECT_EQ(Solver::levelOf(iterations), level) << iterations;
}

TEST_F(SolverTest, ARunReportsItsStartAndEnd)
{
    std::atomic<bool> release{false};
    std::atomic<bool> rendering{false};
    solver->body = [&](BodySolver &) {
        rendering.store(true);
        while (!release.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    solver->failed.store(true);
    solver->start(scene, 77);
    EXPECT_FALSE(solver->failed.load());
    EXPECT_EQ(solver->scene, scene.sdkScene);
    while (!rendering.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    // Requests from two threads at once still send one of each.
    std::thread other([&] {
        solver->stopRequest();
        solver->abortRequest();
    });
    solver->stopRequest();
    solver->abortRequest();
    other.join();
    release.store(true);
    ASSERT_TRUE(ended());
    solver->stopRequest();
    EXPECT_EQ(observer.events(),
              (Texts{"start:beauty", "stop:beauty", "abort:beauty", "end:beauty"}));
}

TEST_F(SolverTest, AThrowingRenderFailsTheSolver)
{
    solver->body = [](BodySolver &) { throw std::runtime_error("Out of memory."); };
    solver->start(scene, 0);
    ASSERT_TRUE(ended());
    EXPECT_TRUE(solver->failed.load());
    EXPECT_EQ(observer.events(), (Texts{"start:beauty", "error:beauty", "end:beauty"}));
}

TEST_F(SolverTest, AnImageRequestIsWrittenWithTheNextImageOnly)
{
    qx::test::ScratchDir dir;
    ASSERT_TRUE(solver->vsi.buffers.linearImage.create(2, 2));
    ASSERT_TRUE(solver->vsi.buffers.rgba8Image.create(2, 2));
    const std::string path = dir.path("pass.png");
    solver->requestImage(String(path.c_str()), 8, String("auto"));
    qx::test::LogCapture log;
    solver->notifyImage();
    EXPECT_TRUE(std::filesystem::exists(path));
    std::filesystem::remove(path);
    solver->notifyImage();
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(observer.events("image"), (Texts{"beauty", "beauty"}));
}

} // namespace
} // namespace qx::vantu::test
