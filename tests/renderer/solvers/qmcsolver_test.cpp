/*
 * Runs the table solver end to end on a test scene and checks the file it writes, its log lines
 * and its preview image. The fixture points the output folder at scratch space first; run() then
 * starts the solver and polls its ended flag before handing it back. The tests therefore look at
 * results only after that wait, both for a full search and for one stopped right after its start.
 */
#include "renderer/solvers/qmcsolver.h"

#include "divascene.h"
#include "renderer/solvers/ldssystemdiva2.h"
#include "support/logcapture.h"
#include "support/scratchdir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

namespace qx::vantu {
namespace {

using vantu_sdk::Node;

// The table tool as the solver of a beauty pass; VANTU_DIR points into a scratch folder for
// the run and is restored afterwards.
class QmcSolverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        pass = box.bindBeautyPass(dir.dir());
        ASSERT_TRUE(bool(pass));
        // The value is copied into a string because a later setenv may invalidate the pointer
        // getenv returned.
        const char *previous = std::getenv("VANTU_DIR");
        if (previous)
            m_previous = previous;
        m_hadPrevious = previous != nullptr;
        ::setenv("VANTU_DIR", (dir.dir() + "/app").c_str(), 1);
        std::filesystem::create_directories(dir.dir() + "/Resources/data");
        // The table path goes through app/../Resources/data, so app must exist for the .. step to
        // resolve.
        std::filesystem::create_directories(dir.dir() + "/app");
    }
    void TearDown() override
    {
        if (m_hadPrevious)
            ::setenv("VANTU_DIR", m_previous.c_str(), 1);
        else
            ::unsetenv("VANTU_DIR");
    }

    std::unique_ptr<QmcSolver> run(bool stopAtOnce)
    {
        auto tool = std::make_unique<QmcSolver>(pass);
        tool->candidateCount = 2;
        tool->start(box.scene, 5);
        if (stopAtOnce)
            tool->stopRequest();
        // The wait is bounded: 600000 sleeps of 1 ms make at least ten minutes, after which the
        // check below fails. That check is an EXPECT because ASSERT macros need a function
        // returning void.
        for (int i = 0; i < 600000 && !tool->ended.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(tool->ended.load());
        return tool;
    }

    std::string tablePath() const { return dir.dir() + "/Resources/data/datahc4096.dat"; }

    qx::test::ScratchDir dir;
    test::DivaScene box;
    Node pass;

private:
    std::string m_previous;
    // Tells an unset variable from one set to an empty string, since m_previous is empty in both
    // cases.
    bool m_hadPrevious = false;
};

TEST_F(QmcSolverTest, WritesAStratifiedTableAndShowsThePairs)
{
    qx::test::LogCapture log;
    const std::unique_ptr<QmcSolver> tool = run(false);
    EXPECT_FALSE(tool->failed.load());
    EXPECT_FALSE(tool->writtenPath.isEmpty()) << log.lines();
    std::ifstream file(tablePath(), std::ios::binary);
    ASSERT_TRUE(file.good()) << tablePath();
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
    Vector<float2, true> table;
    ASSERT_TRUE(LdsSystemDiva2::decodeTable(bytes.data(), bytes.size(), table));
    const std::string lines = log.lines();
    // The first sequence has no earlier one to overlap, so its best and worst scores are both 0.
    EXPECT_NE(lines.find("[INFO] sequence: 1 Best Score: 0 Worst Score: 0\n"), std::string::npos);
    EXPECT_NE(lines.find("[INFO] sequence: 64 Best Score: "), std::string::npos);

    // The 1:1 image shows the last pair's dots.
    const Vector2d<float3> &image = tool->vsi.buffers.accum1x1;
    // Counts pixels, not brightness: each comparison adds 0 or 1.
    uint32_t lit = 0;
    for (uint32_t i = 0; i < image.count; ++i)
        lit += image.data[i].x + image.data[i].y + image.data[i].z > 0.0f;
    EXPECT_GT(lit, 0u);
    EXPECT_TRUE(tool->vsi.buffers.production.sampleCounts.empty()) << "no production buffers";
}

TEST_F(QmcSolverTest, AStoppedRunWritesNoFile)
{
    qx::test::LogCapture log;
    const std::unique_ptr<QmcSolver> tool = run(true);
    EXPECT_TRUE(tool->writtenPath.isEmpty());
    EXPECT_FALSE(std::filesystem::exists(tablePath()));
    // The first sequence may still be logged before the stop takes effect, so only the second is
    // ruled out.
    EXPECT_EQ(log.lines().find("sequence: 2 "), std::string::npos);
}

TEST_F(QmcSolverTest, TakesTheParametersItIgnores)
{
    QmcSolver tool(pass);
    for (const char *name :
         {"bouncesDiffuse", "bouncesSpecular", "treeModeMaxDepth", "causticsComplexity"})
        EXPECT_TRUE(tool.onParameter({name, "3"})) << name;
    EXPECT_FALSE(tool.onParameter({"divaMode", "bpt"}));
    EXPECT_FALSE(tool.onSupportsResume());
}

} // namespace
} // namespace qx::vantu
