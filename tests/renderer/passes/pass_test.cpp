/*
 * Checks the machinery the passes share, using a NormalPass wherever a pass object is needed: how
 * rows are split among workers, where samples fall inside a pixel, and which events, counts and
 * files a run yields. The row and offset tests call that code directly, without a scene. The two
 * render tests build a PassScene, bind the pass to it and run it; the run attaches the scene's
 * observer and waits for the end, so the recorded events can be read straight afterwards.
 */
#include "renderer/passes/pass.h"

#include "passscene.h"
#include "renderer/passes/geometrypasses.h"
#include "support/logcapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace qx::vantu::test {
namespace {

TEST(PassTest, WorkersGetBandsOfRowsThatCoverTheImageOnce)
{
    struct Case {
        uint32_t height;
        uint32_t workers;
        std::vector<uint32_t> rows;
    };
    // The rows left over after an even division go one each to the first workers: 10 rows for 4
    // workers give 2 each, and the remaining 2 make the first two bands 3 high.
    const Case cases[] = {{10, 4, {3, 3, 2, 2}},
                          {7, 3, {3, 2, 2}},
                          {8, 4, {2, 2, 2, 2}},
                          // More workers than rows: the last ones get empty bands.
                          {2, 4, {1, 1, 0, 0}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.height) + " rows, " + std::to_string(c.workers));
        // Declared before the pass, which keeps a pointer to it, so that it is destroyed after the
        // pass.
        AimedCamera camera({0, 0, 0}, {0, 0, 1}, 1.0);
        camera.sensor.resolution = {5, c.height};
        NormalPass pass{vantu_sdk::Node()};
        pass.camera = &camera;
        pass.onCreateThreads(c.workers);
        ASSERT_EQ(pass.threadPool.workerCount(), c.workers);
        // Running sum of the band heights: each band has to start where the one before it ended,
        // which rules out both gaps and overlaps.
        uint32_t next = 0;
        for (uint32_t i = 0; i < c.workers; ++i) {
            const ThreadPass &worker = pass.threadPool.worker(i);
            EXPECT_EQ(worker.homeHeight, c.rows[i]) << i;
            EXPECT_EQ(worker.homeOriginY, int32_t(next)) << i;
            EXPECT_EQ(worker.homeWidth, 5u);
            next += worker.homeHeight;
        }
        EXPECT_EQ(next, c.height);
        EXPECT_EQ(pass.workTotal, UINT64_MAX) << "set by the start";
        pass.free();
    }
}

TEST(PassTest, SubpixelOffsetsAreRadicalInversesInBasesSevenAndTwentyThree)
{
    struct Case {
        uint32_t index;
        float x, y;
    };
    // Index 8 is 11 in base 7, mirrored to 1/7 + 1/49, but a single digit in base 23, hence 8/23.
    // Index 24 is 33 in base 7 and 11 in base 23.
    const Case cases[] = {{1, 1.0f / 7.0f, 1.0f / 23.0f},
                          {8, 1.0f / 7.0f + 1.0f / 49.0f, 8.0f / 23.0f},
                          {24, 3.0f / 7.0f + 3.0f / 49.0f, 1.0f / 23.0f + 1.0f / 529.0f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.index);
        const float2 offset = passSubpixelOffset(c.index);
        EXPECT_NEAR(offset.x, c.x, 1e-6f);
        EXPECT_NEAR(offset.y, c.y, 1e-6f);
    }
    EXPECT_EQ(passSubpixelOffset(1).x, 0.14285715f);
    EXPECT_EQ(passSubpixelOffset(1).y, 0.04347826f);
}

// A pass reports its start, its progress, one image once every worker has finished, and its
// end; its image goes to the output path the scene gives the pass (named after its type).
TEST(PassTest, ARenderDeliversOneImageAndWritesTheOutputFile)
{
    PassScene s;
    s.aimCamera({0, 0, 5}, {0, 0, -1}, 4, 3);
    s.plane(0.5f, {0, 0, 2}, {1, 0, 0}, {0, 0, 1});
    s.build();
    NormalPass pass(s.bindPass("normalPass", "normals"));
    s.run(pass);
    std::vector<std::string> kinds;
    // Cuts each event at its second colon, leaving "kind:pass"; an event without a second colon is
    // kept whole.
    for (const std::string &event : s.observer.events())
        kinds.push_back(event.substr(0, event.find(':', event.find(':') + 1)));
    ASSERT_GE(kinds.size(), 4u);
    EXPECT_EQ(kinds.front(), "start:normals");
    EXPECT_EQ(kinds.back(), "end:normals");
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "image:normals"), 1);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "error:normals"), 0);
    const std::vector<std::string> progress = s.observer.events("progress");
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().substr(progress.back().rfind('=')), "=1.000000");
    EXPECT_TRUE(std::filesystem::exists(s.output.path("scene_normal.png")));
    // 32 samples for each of the 4 x 3 pixels.
    EXPECT_EQ(pass.workTotal, 32u * 12u);
    EXPECT_EQ(pass.vsi.buffers.rgba8Image.width, 4u);

    // A second start renders afresh: nothing carries over.
    s.observer.clear();
    // This registers the same observer again, yet a single image event is expected below, so a
    // repeated registration must not double the reports.
    s.run(pass);
    // The w component counts samples; records kept from the first run would make it 64.
    EXPECT_EQ(pass.accumulator[5].toFloat().w, 32.0f);
    EXPECT_EQ(s.observer.events("image").size(), 1u);
}

// A pass that has nowhere to accumulate (here: no camera, so no buffers) samples nothing and
// ends with an error instead of writing past its records.
TEST(PassTest, APassWithoutBuffersEndsWithAnError)
{
    PassScene s;
    s.plane(0.5f, {0, 0, 2}, {1, 0, 0}, {0, 0, 1});
    s.build();
    NormalPass pass(s.bindPass("normalPass", "normals"));
    // Has to follow bindPass, which installs a thin-lens camera when the scene has none.
    s.scene.camera.reset();
    qx::test::LogCapture log;
    s.run(pass);
    EXPECT_TRUE(pass.failed.load());
    EXPECT_EQ(s.observer.events("error"), (std::vector<std::string>{"normals"}));
    // The end is reported after a failure too.
    EXPECT_EQ(s.observer.events("end"), (std::vector<std::string>{"normals"}));
    EXPECT_TRUE(s.observer.events("image").empty());
    EXPECT_FALSE(log.entries().empty());
}

} // namespace
} // namespace qx::vantu::test
