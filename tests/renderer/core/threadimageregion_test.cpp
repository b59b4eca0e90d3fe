/*
 * Checks how image rows are divided into bands and how a band that has run out takes rows from
 * another, on threads of its own or on a worker pool. Bands talk through their atomic request
 * word: -1 while open to a request, the asking band's index once asked, and the band's own index
 * when closed. With own threads the order is createBands, start, wait; on a pool, runWithStealing
 * takes the place of the last two. The stealing tests count visits per row and hold one band back,
 * so that a steal is certain to be possible.
 */
#include "renderer/core/threadimageregion.h"

#include "foundation/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace qx::vantu {
namespace {

// The lock covers reports from several threads at once. The messages vector is public and read
// without it, so read it only after wait().
class CollectingObserver : public IThreadErrorObserver {
public:
    void onThreadError(const String &message) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        messages.emplace_back(message.buf());
    }
    std::vector<std::string> messages;

private:
    std::mutex m_mutex;
};

TEST(ThreadImageRegion, BandsSplitTheRowsAsEvenlyAsPossible)
{
    // The expected height of each band in order; the length of rows is also the expected number of
    // bands.
    struct Case {
        uint32_t height, threads;
        std::vector<uint32_t> rows;
    };
    // Ten rows on four threads give 2 each with 2 over, which go to the first two bands. There are
    // never more bands than rows, and zero threads count as one.
    const Case cases[] = {
        {10, 4, {3, 3, 2, 2}}, {3, 8, {1, 1, 1}}, {7, 1, {7}}, {0, 4, {}}, {5, 0, {5}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.height << " rows on " << c.threads << " threads");
        ThreadImageRegionSystem system;
        ASSERT_TRUE(system.createBands(2, 100, 30, c.height, c.threads));
        ASSERT_EQ(system.count(), c.rows.size());
        // Follows the end of the previous band, so a gap or an overlap between neighbours fails
        // the check of begin.y.
        uint32_t row = 100;
        for (uint32_t k = 0; k < system.count(); ++k) {
            ThreadImageRegion &band = system.region(k);
            EXPECT_EQ(band.index, k);
            EXPECT_EQ(band.system, &system);
            EXPECT_EQ(uint32_t(band.begin.x), 2u);
            EXPECT_EQ(uint32_t(band.end.x), 32u);
            EXPECT_EQ(uint32_t(band.begin.y), row);
            EXPECT_EQ(uint32_t(band.end.y) - uint32_t(band.begin.y), c.rows[k]);
            EXPECT_EQ(uint32_t(band.current.y), row);
            EXPECT_EQ(band.request.load(), -1);
            row = band.end.y;
        }
        // A phase without bands neither starts threads nor waits for a signal.
        EXPECT_TRUE(system.start([](ThreadImageRegion &band) {
            band.system->processRowsWithStealing(band, [](uint32_t, uint32_t, uint32_t) {});
        }));
        system.wait();
    }
}

TEST(ThreadImageRegion, VictimGrantsTheLowerHalfOfItsRowsLeft)
{
    ThreadImageRegionSystem system;
    // Sets up two records without starting threads. The test fills them by hand and plays both
    // sides itself, which makes the outcome repeatable.
    ASSERT_TRUE(system.create(2));
    ThreadImageRegion &victim = system.region(0);
    ThreadImageRegion &thief = system.region(1);
    victim.system = thief.system = &system;
    victim.index = 0;
    thief.index = 1;
    victim.begin.x = victim.current.x = 0;
    victim.end.x = 4;
    victim.begin.y = 0;
    // Rows 5 to 8 are left, four in number: the victim keeps 5 and 6 and hands over 7 and 8.
    victim.current.y = 5;
    victim.end.y = 9;
    thief.current.y = thief.end.y = 0;
    // The thief has asked; it waits with no rows of its own.
    victim.request = 1;

    std::vector<uint32_t> rows;
    system.processRowsWithStealing(victim, [&](uint32_t row, uint32_t from, uint32_t to) {
        EXPECT_EQ(from, 0u);
        EXPECT_EQ(to, 4u);
        rows.push_back(row);
    });
    EXPECT_EQ(rows, (std::vector<uint32_t>{5, 6}));
    // The thief's word holds its own index, the closed state, so the victim cannot ask for the
    // rows back when it runs out.
    EXPECT_EQ(thief.request.load(), 1);
    EXPECT_EQ(uint32_t(thief.begin.y), 7u);
    EXPECT_EQ(uint32_t(thief.current.y), 7u);
    EXPECT_EQ(uint32_t(thief.end.y), 9u);
    EXPECT_EQ(uint32_t(thief.end.x), 4u);
    // The victim finished and closed its word.
    EXPECT_EQ(victim.request.load(), 0);
}

// Bands that finish early take rows from the others: every row runs exactly once.
TEST(ThreadImageRegion, StealingCoversEveryRowOnce)
{
    for (uint32_t threads : {1u, 2u, 4u, 8u}) {
        SCOPED_TRACE(threads);
        constexpr uint32_t kRows = 64;
        ThreadImageRegionSystem system;
        ASSERT_TRUE(system.createBands(0, 0, 16, kRows, threads));
        // The bands write these from several threads, hence atomics. A count per row shows a row
        // done twice as well as one left out.
        auto done = std::make_unique<std::atomic<int>[]>(kRows);
        auto doneBy = std::make_unique<std::atomic<uint32_t>[]>(kRows);
        for (uint32_t i = 0; i < kRows; ++i)
            done[i] = 0;
        std::atomic<bool> asked{false};
        ASSERT_TRUE(system.start([&](ThreadImageRegion &band) {
            system.processRowsWithStealing(band, [&](uint32_t row, uint32_t from, uint32_t to) {
                EXPECT_EQ(from, 0u);
                EXPECT_EQ(to, 16u);
                // Band 0 holds its first row until another band asks it for rows.
                if (threads > 1 && band.index == 0 && !asked.exchange(true)) {
                    // Without the hold, band 0 could finish before another band had run at all,
                    // and nothing would be stolen. The time limit turns a missing request into a
                    // failed check instead of a hang.
                    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                    while (band.request.load() == -1 && std::chrono::steady_clock::now() < limit)
                        std::this_thread::yield();
                }
                ++done[row];
                doneBy[row] = band.index;
            });
        }));
        system.wait();
        int stolen = 0;
        for (uint32_t row = 0; row < kRows; ++row) {
            EXPECT_EQ(done[row].load(), 1) << "row " << row;
            // The first kRows / threads rows were band 0's at the start, rows 0 to 15 with four
            // threads, so another band's index on one of them means it was stolen.
            if (row < kRows / threads && doneBy[row] != 0)
                ++stolen;
        }
        if (threads > 1) {
            EXPECT_GT(stolen, 0);
        }
    }
}

TEST(ThreadImageRegion, BandThreadThatCannotStartIsReported)
{
    ThreadImageRegionSystem system;
    CollectingObserver observer;
    system.setErrorObserver(&observer);
    int launched = 0;
    // The counter goes up only for launches that succeed, so it stays at 2 and any further attempt
    // would throw too.
    system.setThreadLauncher([&](std::function<void()> body) {
        if (launched == 2)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                    "thread constructor failed");
        ++launched;
        return std::thread(std::move(body));
    });
    ASSERT_TRUE(system.createBands(0, 0, 8, 40, 4));
    std::atomic<int> rows{0};
    // The result is false although the bands already started still do their rows, so wait() is
    // needed after a failed start as well.
    EXPECT_FALSE(system.start([&](ThreadImageRegion &band) {
        system.processRowsWithStealing(band, [&](uint32_t, uint32_t, uint32_t) { ++rows; });
    }));
    // The started bands finish and are joined; no band steals from one that never ran.
    system.wait();
    // Forty rows on four bands are 10 each, and only bands 0 and 1 ran. A steal from band 2 or 3
    // would raise the count above 20.
    EXPECT_EQ(rows.load(), 20);
    ASSERT_EQ(observer.messages.size(), 1u);
    // A prefix test: rfind from position 0 can match only at the start. The rest of the message
    // holds the system's error text, which differs between platforms.
    EXPECT_EQ(observer.messages[0].rfind("Image band thread 2 could not be started:", 0), 0u);
}

// On a pool the bands may run one after another on one thread, or some only after others have
// ended: a thief must never wait for a band no thread runs yet. Every row runs exactly once, and
// bands that run side by side still take rows from one that is slow.
TEST(ThreadImageRegion, PoolRunCoversEveryRowOnceWhateverThreadsAreFree)
{
    // With 0 workers the calling thread has to run all six bands itself.
    for (unsigned workers : {0u, 1u, 3u}) {
        SCOPED_TRACE(testing::Message() << workers << " workers");
        WorkerPool pool(workers);
        constexpr uint32_t kRows = 60, kBands = 6;
        ThreadImageRegionSystem system;
        ASSERT_TRUE(system.createBands(0, 0, 16, kRows, kBands));
        auto done = std::make_unique<std::atomic<int>[]>(kRows);
        auto doneBy = std::make_unique<std::atomic<uint32_t>[]>(kRows);
        for (uint32_t i = 0; i < kRows; ++i)
            done[i] = 0;
        std::atomic<bool> asked{false};
        // Returns only when the rows are done: the counts are read right after it, with no wait().
        system.runWithStealing(pool, [&](uint32_t row, uint32_t from, uint32_t to) {
            EXPECT_EQ(from, 0u);
            EXPECT_EQ(to, 16u);
            // The band of the first row holds it until another band asks it for rows.
            if (pool.workerCount() > 0 && row == 0 && !asked.exchange(true)) {
                // Row 0 belongs to band 0, so this is the word a thief would write to. Without
                // workers nobody could ask while the row is held, and the loop would spin until
                // its limit, so the condition above leaves that case out.
                ThreadImageRegion &band = system.region(0);
                const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                while (band.request.load() == -1 && std::chrono::steady_clock::now() < limit)
                    std::this_thread::yield();
            }
            ++done[row];
            // The row function is not told its band, so the thread stands in for it. One thread
            // may run several bands, which is why the check below compares with the thread of row
            // 0 and not with a band index.
            doneBy[row] = uint32_t(std::hash<std::thread::id>()(std::this_thread::get_id()));
        });
        int stolen = 0;
        for (uint32_t row = 0; row < kRows; ++row) {
            EXPECT_EQ(done[row].load(), 1) << "row " << row;
            // Each band starts with 60 / 6 = 10 rows, so rows 0 to 9 were band 0's. One done by a
            // different thread than row 0 was taken from it.
            if (row < kRows / kBands && doneBy[row] != doneBy[0])
                ++stolen;
        }
        if (workers > 0) {
            EXPECT_GT(stolen, 0);
        }
        // Every band ended closed.
        for (uint32_t k = 0; k < system.count(); ++k)
            EXPECT_EQ(system.region(k).request.load(), int32_t(k));
    }
}

TEST(ThreadImageRegion, SingleBandCompletesWithoutRequests)
{
    ThreadImageRegionSystem system;
    ASSERT_TRUE(system.createBands(0, 0, 5, 3, 1));
    // Needs no lock: the single band is the only writer, and the vector is read after wait().
    std::vector<uint32_t> rows;
    ASSERT_TRUE(system.start([&](ThreadImageRegion &band) {
        system.processRowsWithStealing(
            band, [&](uint32_t row, uint32_t, uint32_t) { rows.push_back(row); });
    }));
    system.wait();
    EXPECT_EQ(rows, (std::vector<uint32_t>{0, 1, 2}));
    // Band 0 ends with its own index in the word, which is the closed state and not a request.
    EXPECT_EQ(system.region(0).request.load(), 0);
}

} // namespace
} // namespace qx::vantu
