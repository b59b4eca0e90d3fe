/*
 * Checks how a worker's job, some passes over a pixel rectangle with a cursor in it, is walked and
 * split, and how floating-point exceptions raised in a job are counted and reported. The job tests
 * move plain Job values in and out of ThreadImage with seed and jobOf, and turn what is left into
 * a set with units, so that splits can be compared field by field or as sets of work. The
 * floating-point tests raise the flags by hand, in the order clearFpuState, raise, checkFpuState.
 * The log line is checked in a child process.
 */
#include "renderer/core/thread.h"

#include "support/logcapture.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cstdlib>
#include <string>
#include <vector>
#include <random>
#include <set>
#include <tuple>

namespace qx::vantu {
namespace {

// The case tables and jobOf fill this by position, so the field order matters. The end corner is
// exclusive: startX 0 and endX 4 mean columns 0 to 3.
struct Job {
    uint32_t passStart, numPasses;
    int32_t cursorX, cursorY, startX, startY, endX, endY;
};

// Derives rectSize from the corners, so the end must not lie before the start: a negative
// difference would become a huge unsigned size.
void seed(ThreadImage &worker, const Job &job)
{
    worker.passStart = job.passStart;
    worker.numPasses = job.numPasses;
    worker.cursor.x = job.cursorX;
    worker.cursor.y = job.cursorY;
    worker.rectStart.x = job.startX;
    worker.rectStart.y = job.startY;
    worker.rectEnd.x = job.endX;
    worker.rectEnd.y = job.endY;
    worker.rectSize.x = uint32_t(job.endX - job.startX);
    worker.rectSize.y = uint32_t(job.endY - job.startY);
}

Job jobOf(const ThreadImage &w)
{
    return {w.passStart,   w.numPasses,   w.cursor.x,  w.cursor.y,
            w.rectStart.x, w.rectStart.y, w.rectEnd.x, w.rectEnd.y};
}

// The (pass, column, row) units a job has left, walked the way the job code walks them.
std::set<std::tuple<uint32_t, int32_t, int32_t>> units(const Job &job)
{
    // Walks a record of its own, so the one the job was read from keeps its cursor.
    ThreadImage walker;
    seed(walker, job);
    std::set<std::tuple<uint32_t, int32_t, int32_t>> out;
    // The loop below records a unit before it asks advance(), so a job without passes would yield
    // one unit if it got there.
    if (walker.numPasses == 0)
        return out;
    do {
        out.insert({uint32_t(walker.passStart), walker.cursor.x, walker.cursor.y});
    } while (walker.advance());
    return out;
}

TEST(ThreadImage, AdvanceWalksRowsThenPasses)
{
    ThreadImage worker;
    worker.homeOriginX = 2;
    worker.homeOriginY = 5;
    worker.homeWidth = 2;
    worker.homeHeight = 2;
    worker.seedJob(7, 2);
    // The walk uses a copy, so the worker still stands at its first unit when the estimate is
    // read: 10, against 8 units really left.
    const auto walked = units(jobOf(worker));
    const std::set<std::tuple<uint32_t, int32_t, int32_t>> expected = {
        {7, 2, 5}, {7, 3, 5}, {7, 2, 6}, {7, 3, 6}, {8, 2, 5}, {8, 3, 5}, {8, 2, 6}, {8, 3, 6}};
    EXPECT_EQ(walked, expected);
    // The estimate counts the current row whole: (2 + 1 * 2) * 2 + 2.
    EXPECT_EQ(worker.remainingUnits(), 10u);
}

TEST(ThreadImage, SplitCases)
{
    // The two After jobs are read only when splits is true, so refused cases leave them empty.
    struct Case {
        const char *name;
        Job victim;
        bool splits;
        Job victimAfter;
        Job otherAfter;
    };
    // Passes go first: of 10 to 14 the victim keeps 10 to 12 and its cursor. With one pass and 4
    // columns, rows 2 to 11 are cut at 2 + 5 = 7. With 8 columns the middle is 4. A cursor at
    // column 6 of row 5 has already passed the left half of that row, so the other job starts at
    // row 6; from row 7 that would be row 8, the end, and nothing could be given.
    const Case cases[] = {
        {"five passes give the last two over the whole rectangle",
         {10, 5, 3, 2, 0, 0, 8, 4},
         true,
         {10, 3, 3, 2, 0, 0, 8, 4},
         {13, 2, 0, 0, 0, 0, 8, 4}},
        {"a one-pass job three columns wide is never split",
         {0, 1, 0, 0, 0, 0, 3, 50},
         false,
         {},
         {}},
        {"one pass, 4 columns, 10 rows left: the lower five rows",
         {0, 1, 1, 2, 0, 0, 4, 12},
         true,
         {0, 1, 1, 2, 0, 0, 4, 7},
         {0, 1, 0, 7, 0, 7, 4, 12}},
        {"one pass, cursor left of the middle: the right half from the cursor row",
         {0, 1, 2, 5, 0, 0, 8, 8},
         true,
         {0, 1, 2, 5, 0, 0, 4, 8},
         {0, 1, 4, 5, 4, 0, 8, 8}},
        {"one pass, cursor right of the middle, one row left: refused",
         {0, 1, 5, 7, 0, 0, 8, 8},
         false,
         {},
         {}},
        {"one pass, cursor right of the middle: the left half below the cursor row",
         {0, 1, 6, 5, 0, 0, 8, 8},
         true,
         {0, 1, 6, 5, 4, 0, 8, 8},
         {0, 1, 0, 6, 0, 0, 4, 8}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ThreadImage victim, other;
        seed(victim, c.victim);
        // Asked before the split, which changes the victim's job.
        EXPECT_EQ(victim.worthSplitting(), c.splits);
        ASSERT_EQ(victim.splitJobWithThread(other), c.splits);
        if (!c.splits)
            continue;
        const Job v = jobOf(victim), o = jobOf(other);
        EXPECT_EQ(std::tie(v.passStart, v.numPasses, v.cursorX, v.cursorY, v.startX, v.startY,
                           v.endX, v.endY),
                  std::tie(c.victimAfter.passStart, c.victimAfter.numPasses, c.victimAfter.cursorX,
                           c.victimAfter.cursorY, c.victimAfter.startX, c.victimAfter.startY,
                           c.victimAfter.endX, c.victimAfter.endY));
        EXPECT_EQ(std::tie(o.passStart, o.numPasses, o.cursorX, o.cursorY, o.startX, o.startY,
                           o.endX, o.endY),
                  std::tie(c.otherAfter.passStart, c.otherAfter.numPasses, c.otherAfter.cursorX,
                           c.otherAfter.cursorY, c.otherAfter.startX, c.otherAfter.startY,
                           c.otherAfter.endX, c.otherAfter.endY));
        // Job does not carry rectSize, so a split that moved a corner without updating the size
        // would show only here.
        EXPECT_EQ(victim.rectSize.x, uint32_t(v.endX - v.startX));
        EXPECT_EQ(other.rectSize.y, uint32_t(o.endY - o.startY));
    }
}

// Whatever the job, a split hands over work so that the two jobs never overlap and together
// cover exactly what the victim had left.
TEST(ThreadImage, SplitsPartitionTheRemainingWork)
{
    // The fixed seed gives the same 2000 jobs in every run, so a failure can be repeated.
    std::mt19937 random(24);
    int splits = 0;
    for (int trial = 0; trial < 2000; ++trial) {
        const int32_t width = int32_t(random() % 12) + 1, height = int32_t(random() % 12) + 1;
        const int32_t startX = int32_t(random() % 5), startY = int32_t(random() % 5);
        // The remainders keep the cursor inside the rectangle and the pass count between 1 and 4,
        // so there is always at least one unit left.
        const Job job{uint32_t(random() % 4),
                      uint32_t(random() % 4) + 1,
                      startX + int32_t(random() % uint32_t(width)),
                      startY + int32_t(random() % uint32_t(height)),
                      startX,
                      startY,
                      startX + width,
                      startY + height};
        ThreadImage victim, other;
        seed(victim, job);
        // Taken before the split, as the victim's record is changed by it.
        const auto before = units(job);
        const bool worth = victim.worthSplitting();
        if (!victim.splitJobWithThread(other)) {
            EXPECT_FALSE(worth);
            continue;
        }
        ++splits;
        auto kept = units(jobOf(victim));
        const auto given = units(jobOf(other));
        EXPECT_FALSE(given.empty());
        // A failed insert means the victim kept that unit too. Afterwards kept is the union of
        // both jobs, so comparing it with before finds both lost and added units.
        for (const auto &unit : given)
            EXPECT_TRUE(kept.insert(unit).second) << "overlap";
        EXPECT_EQ(kept, before);
    }
    // Guards against a pass in which nearly all splits were refused and little was checked.
    EXPECT_GT(splits, 500);
}

TEST(Thread, FloatingPointCheck)
{
    Thread worker;
    worker.index = 3;
    // A divide-by-zero in every job fails the check at the seventh job.
    for (int job = 1; job <= 7; ++job) {
        SCOPED_TRACE(job);
        // The flags stay set until cleared, so without this a check would also see those of
        // earlier jobs.
        worker.clearFpuState();
        std::feraiseexcept(FE_DIVBYZERO);
        EXPECT_EQ(worker.checkFpuState(), job < 7);
    }
    EXPECT_EQ(worker.fpuStatus(),
              String("thread 3 reports floating point error(s): [FE_DIVBYZERO]"));

    Thread clean;
    clean.index = 0;
    for (int job = 0; job < 10; ++job) {
        clean.clearFpuState();
        // Neither flag adds to fpErrors, so ten jobs pass where seven divisions by zero did not.
        // The status still names FE_INVALID, but leaves out FE_INEXACT.
        std::feraiseexcept(FE_INVALID | FE_INEXACT);
        EXPECT_TRUE(clean.checkFpuState());
    }
    EXPECT_EQ(clean.fpErrors.load(), 0);
    EXPECT_EQ(clean.fpuStatus(), String("thread 0 reports floating point error(s): [FE_INVALID]"));

    clean.clearFpuState();
    EXPECT_TRUE(clean.checkFpuState());
    EXPECT_TRUE(clean.fpuStatus().isEmpty());
    EXPECT_EQ(std::fetestexcept(FE_ALL_EXCEPT), 0);
}

// The developer switch is read once per process: the lines are checked in a child process of
// its own, which exits with 0 when they were as expected.
[[noreturn]] void exitWithFpErrorLines()
{
    // Must come before anything reads the switch, as later changes to the variable would have no
    // effect.
    setenv("VANTU_LOG_DEV", "1", 1);
    qx::test::LogCapture log;
    Thread worker;
    worker.index = 2;
    // Overflow and divide-by-zero count, an invalid operation alone does not.
    for (int raised : {FE_OVERFLOW | FE_DIVBYZERO, FE_INVALID, FE_DIVBYZERO}) {
        worker.clearFpuState();
        std::feraiseexcept(raised);
        worker.checkFpuState();
    }
    // The first job adds one for each of its two flags but logs a single line with the total, 2.
    // The second adds nothing and logs nothing; the third brings the total to 3.
    const std::vector<std::string> expected = {"FP errors increased to 2 on thread 2",
                                               "FP errors increased to 3 on thread 2"};
    // The exit code carries the result to the parent process; _Exit skips destructors and exit
    // handlers.
    std::_Exit(log.texts(LogType::Info) == expected ? 0 : 1);
}

TEST(Thread, AnIncreaseOfFloatingPointErrorsIsADeveloperLine)
{
    // The threadsafe style runs the test binary anew for the child, so a switch value already read
    // in this process is not inherited.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exitWithFpErrorLines(), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace qx::vantu
