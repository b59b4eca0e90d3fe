#include "renderer/core/threadpool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cfenv>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace qx::vantu {
namespace {

// Bounded spin for conditions other threads bring about; the limit only guards against a hang.
template <class Condition> bool eventually(Condition condition)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    uint32_t spins = 0;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        spinPause(spins);
    }
    return true;
}

class CollectingObserver : public IThreadErrorObserver {
public:
    void onThreadError(const String &message) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_messages.emplace_back(message.buf());
    }
    std::vector<std::string> messages()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_messages;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_messages;
};

constexpr int32_t kWidth = 24, kHeight = 16;
constexpr uint32_t kPasses = 3;

// A rendering step over an image: every work unit counts its (pass, pixel) visit and which
// worker did it. Options make the step stop early, throw, hold a victim until a thief asks or
// fail its floating-point check.
class ImagePool : public ThreadPoolImage<ThreadImage> {
public:
    ~ImagePool() override { free(); }

    void setUp(Index workers)
    {
        ASSERT_TRUE(create(workers));
        visits = std::make_unique<std::atomic<int>[]>(size_t(kPasses) * kWidth * kHeight);
        unitsBy = std::make_unique<std::atomic<int>[]>(workers);
        for (Index i = 0; i < workers; ++i)
            unitsBy[i] = 0;
        clearVisits();
    }
    void clearVisits()
    {
        for (size_t i = 0; i < size_t(kPasses) * kWidth * kHeight; ++i)
            visits[i] = 0;
    }
    // Worker 0 gets the whole image, the others nothing: any work they do is stolen.
    void seedAllOnFirst()
    {
        for (Index i = 0; i < workerCount(); ++i) {
            ThreadImage &w = worker(i);
            w.homeOriginX = w.homeOriginY = 0;
            w.homeWidth = i == 0 ? kWidth : 0;
            w.homeHeight = i == 0 ? kHeight : 0;
            w.seedJob(0, i == 0 ? kPasses : 0);
        }
    }
    // Each worker gets a band of rows.
    void seedBands()
    {
        const Index n = workerCount();
        for (Index i = 0; i < n; ++i) {
            ThreadImage &w = worker(i);
            const int32_t from = int32_t(i) * kHeight / int32_t(n);
            const int32_t to = int32_t(i + 1) * kHeight / int32_t(n);
            w.homeOriginX = 0;
            w.homeOriginY = from;
            w.homeWidth = kWidth;
            w.homeHeight = uint32_t(to - from);
            w.seedJob(0, to > from ? kPasses : 0);
        }
    }
    bool everyUnitOnce() const
    {
        for (size_t i = 0; i < size_t(kPasses) * kWidth * kHeight; ++i)
            if (visits[i] != 1)
                return false;
        return true;
    }
    int unitsDone() const
    {
        int total = 0;
        for (size_t i = 0; i < size_t(kPasses) * kWidth * kHeight; ++i)
            total += visits[i];
        return total;
    }

    std::unique_ptr<std::atomic<int>[]> visits;
    std::unique_ptr<std::atomic<int>[]> unitsBy;
    std::atomic<int> stopAfterUnits{-1};
    std::atomic<int> unitCount{0};
    std::atomic<int> throwOnWorker{-1};
    // Fails the floating-point check of this worker's next job.
    std::atomic<int32_t> failFpOnWorker{-1};
    std::atomic<bool> holdFirstUnitUntilAsked{false};
    std::atomic<int> managerWakeUps{0};
    std::atomic<int> waitForManagerWakeUps{0};

protected:
    void onStartThread(ThreadImage &w) override
    {
        w.clearFpuState();
        if (throwOnWorker == w.index)
            throw std::runtime_error("boom");
        if (w.index == 0 && holdFirstUnitUntilAsked.exchange(false)) {
            EXPECT_TRUE(eventually([&] { return w.request.load() != -1; }));
        }
        if (w.index == 0 && waitForManagerWakeUps > 0) {
            EXPECT_TRUE(eventually([&] { return managerWakeUps >= waitForManagerWakeUps; }));
        }
        while (w.numPasses > 0) {
            onSplitJobIfRequested(w);
            if (stopAfterUnits >= 0 && unitCount >= stopAfterUnits)
                break;
            ++visits[(size_t(w.passStart) * kHeight + size_t(w.cursor.y)) * kWidth +
                     size_t(w.cursor.x)];
            ++unitsBy[Index(w.index)];
            ++unitCount;
            w.advance();
        }
        int32_t failing = w.index;
        if (failFpOnWorker.compare_exchange_strong(failing, -1)) {
            w.fpErrors = Thread::kMaxFpErrors;
            std::feraiseexcept(FE_OVERFLOW);
        }
        if (!w.checkFpuState())
            reportWorkerError(w, w.fpuStatus());
    }
    void onManagerWakeUp() override { ++managerWakeUps; }
};

// Starts threads like the default launcher, counting those whose body has returned; the
// launch numbered `failAt` (from 0) throws as a failing thread constructor does.
ThreadLauncher countingLauncher(std::atomic<int> &exited, int failAt = -1)
{
    auto launched = std::make_shared<int>(0);
    return [&exited, failAt, launched](std::function<void()> body) {
        if (*launched == failAt)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                    "thread constructor failed");
        ++*launched;
        return std::thread([body, &exited] {
            body();
            ++exited;
        });
    };
}

// A pool whose failures are collected.
class ThreadPoolErrors : public testing::Test {
protected:
    void SetUp() override { pool.setErrorObserver(&observer); }

    CollectingObserver observer;
    ImagePool pool;
};

TEST(ThreadPool, ZeroWorkersCompleteAtOnce)
{
    ImagePool pool;
    pool.setUp(0);
    EXPECT_TRUE(pool.start(true));
    EXPECT_TRUE(pool.runAllThreads(true));
}

TEST(ThreadPool, EveryUnitRunsExactlyOnceWhateverTheWorkerCount)
{
    for (bool helps : {false, true})
        for (Index workers : {1u, 2u, 4u, 7u}) {
            SCOPED_TRACE(testing::Message() << workers << " workers, manager helps " << helps);
            ImagePool pool;
            pool.setManagerHelps(helps);
            pool.setUp(workers);
            pool.seedBands();
            EXPECT_TRUE(pool.start(true));
            EXPECT_TRUE(pool.everyUnitOnce());
            // Later runs wake the same threads again; with a helping manager a worker may
            // still be on its way back from the last run when the next begins.
            for (int run = 0; run < 20; ++run) {
                pool.clearVisits();
                pool.seedBands();
                EXPECT_TRUE(pool.runAllThreads(true));
                EXPECT_TRUE(pool.everyUnitOnce());
            }
        }
}

TEST(ThreadPool, IdleWorkersStealFromABusyOne)
{
    for (Index workers : {2u, 3u, 8u}) {
        SCOPED_TRACE(workers);
        ImagePool pool;
        pool.setUp(workers);
        pool.seedAllOnFirst();
        // Worker 0 waits at its first unit until a thief has asked it.
        pool.holdFirstUnitUntilAsked = true;
        EXPECT_TRUE(pool.start(true));
        EXPECT_TRUE(pool.everyUnitOnce());
        int stolen = 0;
        for (Index i = 1; i < workers; ++i)
            stolen += pool.unitsBy[i];
        EXPECT_GT(stolen, 0);
    }
}

TEST(ThreadPool, OneWorkerNeverSteals)
{
    ImagePool pool;
    pool.setUp(1);
    pool.seedAllOnFirst();
    EXPECT_TRUE(pool.start(true));
    EXPECT_TRUE(pool.everyUnitOnce());
    EXPECT_EQ(pool.unitsBy[0].load(), int(kPasses) * kWidth * kHeight);
    // Between jobs the word holds the worker's own index: no request can reach it.
    EXPECT_EQ(pool.worker(0).request.load(), 0);
    EXPECT_EQ(pool.searchAvailableJobFromOtherThread(0), kNoWorker);
}

TEST(ThreadPool, StoppedStepResumesWhereItStopped)
{
    ImagePool pool;
    pool.setUp(4);
    pool.seedBands();
    // The step stops after 100 units: unfinished jobs keep their cursors and nobody steals.
    pool.stopAfterUnits = 100;
    EXPECT_TRUE(pool.start(true));
    const int done = pool.unitsDone();
    EXPECT_GE(done, 100);
    EXPECT_LT(done, int(kPasses) * kWidth * kHeight);
    // Resuming the same jobs completes the image without doing any unit twice.
    pool.stopAfterUnits = -1;
    EXPECT_TRUE(pool.runAllThreads(true));
    EXPECT_TRUE(pool.everyUnitOnce());
}

TEST_F(ThreadPoolErrors, ThreadThatCannotStartIsReportedAndThePoolStaysUsable)
{
    pool.setUp(4);
    std::atomic<int> exited{0};
    pool.setThreadLauncher(countingLauncher(exited, 2));
    pool.seedBands();
    EXPECT_FALSE(pool.start(true));
    EXPECT_FALSE(pool.isStarted());
    // The two threads that did start were stopped and joined, not left half-initialised.
    EXPECT_EQ(exited.load(), 2);
    ASSERT_EQ(observer.messages().size(), 1u);
    EXPECT_EQ(observer.messages()[0].rfind("Worker thread 2 could not be started: thread "
                                           "constructor failed",
                                           0),
              0u);
    EXPECT_EQ(pool.unitsDone(), 0);

    // Once threads can be created again, the same pool renders.
    pool.setThreadLauncher(defaultThreadLauncher());
    EXPECT_TRUE(pool.start(true));
    EXPECT_TRUE(pool.everyUnitOnce());
}

TEST_F(ThreadPoolErrors, ThrowingStepIsReportedAndTheNextRunSucceeds)
{
    pool.setUp(3);
    pool.seedBands();
    pool.throwOnWorker = 1;
    EXPECT_FALSE(pool.start(true));
    EXPECT_EQ(observer.messages(), std::vector<std::string>{"Worker thread 1 failed: boom."});

    pool.throwOnWorker = -1;
    pool.clearVisits();
    pool.seedBands();
    EXPECT_TRUE(pool.runAllThreads(true));
    EXPECT_TRUE(pool.everyUnitOnce());
}

TEST_F(ThreadPoolErrors, FailedFloatingPointCheckFailsTheRunAndRetiresTheWorker)
{
    pool.setUp(2);
    pool.seedBands();
    pool.failFpOnWorker = 1;
    EXPECT_FALSE(pool.start(true));
    EXPECT_EQ(observer.messages(),
              std::vector<std::string>{"thread 1 reports floating point error(s): [FE_OVERFLOW]"});

    // The retired worker runs no more jobs and is never a victim; later runs of the pool
    // still succeed, and report nothing more.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        pool.unitsBy[1] = 0;
        pool.clearVisits();
        pool.seedBands();
        EXPECT_TRUE(pool.runAllThreads(true));
        EXPECT_EQ(pool.worker(1).numPasses, kPasses);
        EXPECT_EQ(pool.unitsBy[1].load(), 0);
        EXPECT_EQ(observer.messages().size(), 1u);
    }
}

TEST(ThreadPool, ManagerWakesPeriodicallyDuringALongStep)
{
    ImagePool pool;
    pool.setUp(1);
    pool.seedBands();
    pool.setManagerTimeout(1);
    // The step only finishes once the manager has woken three times without a post.
    pool.waitForManagerWakeUps = 3;
    EXPECT_TRUE(pool.start(true));
    EXPECT_GE(pool.managerWakeUps.load(), 3);
}

TEST(ThreadPool, StartedTwiceCreatesThreadsOnce)
{
    ImagePool pool;
    pool.setUp(3);
    std::atomic<int> launched{0};
    pool.setThreadLauncher([&](std::function<void()> body) {
        ++launched;
        return std::thread(std::move(body));
    });
    pool.seedBands();
    EXPECT_TRUE(pool.start(true));
    pool.clearVisits();
    pool.seedBands();
    EXPECT_TRUE(pool.start(true));
    EXPECT_TRUE(pool.everyUnitOnce());
    EXPECT_EQ(launched.load(), 3);
}

// A worker thread the system has not run yet (a loaded machine) must not hold up the waking
// of the others: its wake is counted and it takes its job whenever it does run.
TEST(ThreadPool, WakingDoesNotWaitForWorkersThatHaveNotRunYet)
{
    ImagePool pool;
    pool.setUp(3);
    std::atomic<bool> gateOpen{false};
    pool.setThreadLauncher([&](std::function<void()> body) {
        return std::thread([&gateOpen, body = std::move(body)] {
            eventually([&] { return gateOpen.load(); });
            body();
        });
    });
    pool.seedBands();
    std::atomic<bool> woken{false};
    std::thread manager([&] {
        pool.runAllThreads(false);
        woken = true;
    });
    EXPECT_TRUE(eventually([&] { return woken.load(); }));
    gateOpen = true;
    manager.join();
    EXPECT_TRUE(pool.waitRunningThreads());
    EXPECT_TRUE(pool.everyUnitOnce());
}

// Launches worker threads that wait at a gate before they run at all, as on a machine whose
// cores are all busy: the gated workers are given by their numbers.
ThreadLauncher gatedLauncher(std::atomic<bool> &gateOpen, std::vector<int> gated)
{
    auto launched = std::make_shared<int>(0);
    return [&gateOpen, gated, launched](std::function<void()> body) {
        const bool wait =
            std::find(gated.begin(), gated.end(), (*launched)++) != gated.end();
        return std::thread([&gateOpen, wait, body = std::move(body)] {
            if (wait)
                eventually([&] { return gateOpen.load(); });
            body();
        });
    };
}

// A run of a helping manager ends when its work is done, not when every worker has run: the
// manager does the jobs of workers that the system has not scheduled, and those workers, once
// they run, leave the finished jobs alone.
TEST(ThreadPool, HelpingManagerEndsARunWithoutWorkersThatHaveNotRun)
{
    const std::vector<std::vector<int>> cases = {{0, 1, 2}, {2}, {0}};
    for (const std::vector<int> &gated : cases) {
        SCOPED_TRACE(testing::Message() << gated.size() << " gated, first " << gated[0]);
        ImagePool pool;
        pool.setManagerHelps(true);
        pool.setUp(3);
        std::atomic<bool> gateOpen{false};
        pool.setThreadLauncher(gatedLauncher(gateOpen, gated));
        // Two runs while the gated workers are held: the second begins while they have not
        // even taken the first's wake.
        for (int run = 0; run < 2; ++run) {
            pool.clearVisits();
            pool.seedBands();
            std::atomic<bool> done{false};
            std::thread manager([&] {
                EXPECT_TRUE(pool.start(true));
                done = true;
            });
            const bool ended = eventually([&] { return done.load(); });
            EXPECT_TRUE(ended);
            if (!ended)
                gateOpen = true;
            manager.join();
            EXPECT_TRUE(pool.everyUnitOnce());
        }
        gateOpen = true;
        // The released workers find their jobs taken: nothing is done twice.
        EXPECT_TRUE(pool.waitRunningThreads());
        EXPECT_TRUE(pool.everyUnitOnce());
        pool.clearVisits();
        pool.seedBands();
        EXPECT_TRUE(pool.runAllThreads(true));
        EXPECT_TRUE(pool.everyUnitOnce());
    }
}

TEST(ThreadPool, FreeStopsParkedWorkersAndAllowsANewSetUp)
{
    ImagePool pool;
    std::atomic<int> exited{0};
    pool.setThreadLauncher(countingLauncher(exited));
    // Free on a pool that never started only releases the records.
    pool.setUp(4);
    pool.free();
    EXPECT_EQ(pool.workerCount(), 0u);

    // Workers that were started and are waiting for work stop and are joined.
    pool.setUp(4);
    EXPECT_TRUE(pool.start(false));
    pool.free();
    EXPECT_EQ(exited.load(), 4);
    EXPECT_FALSE(pool.isStarted());

    pool.setUp(2);
    pool.seedBands();
    EXPECT_TRUE(pool.start(true));
    EXPECT_TRUE(pool.everyUnitOnce());
}

} // namespace
} // namespace qx::vantu
