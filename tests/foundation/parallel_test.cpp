#include "foundation/parallel.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <chrono>
#include <cfenv>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace qx {
namespace {

// Counts how often each part ran and on which thread.
struct Record {
    explicit Record(uint64_t parts) : counts(new std::atomic<int>[parts]), threads(parts)
    {
        for (uint64_t k = 0; k < parts; ++k)
            counts[k] = 0;
    }
    void ran(uint64_t part)
    {
        counts[part].fetch_add(1);
        threads[part] = std::this_thread::get_id();
    }
    std::unique_ptr<std::atomic<int>[]> counts;
    std::vector<std::thread::id> threads;
};

void expectEachOnce(const Record &record, uint64_t parts)
{
    for (uint64_t k = 0; k < parts; ++k)
        ASSERT_EQ(record.counts[k].load(), 1) << "part " << k;
}

// Several callers at once, loops of every size against pools of none to several workers.
TEST(WorkerPool, RunsEveryPartOnceForConcurrentCallers)
{
    const uint64_t sizes[] = {0, 1, 2, 3, 7, 1000};
    for (unsigned workers : {0u, 1u, 3u}) {
        WorkerPool pool(workers);
        ASSERT_EQ(pool.workerCount(), workers);
        for (uint64_t parts : sizes) {
            SCOPED_TRACE(::testing::Message() << workers << " workers, " << parts << " parts");
            std::vector<std::unique_ptr<Record>> records;
            for (int caller = 0; caller < 4; ++caller)
                records.push_back(std::make_unique<Record>(parts));
            std::vector<std::thread> callers;
            for (int caller = 0; caller < 4; ++caller)
                callers.emplace_back([&, caller] {
                    for (int round = 0; round < 20; ++round) {
                        Record fresh(parts);
                        pool.run(parts, [&](uint64_t part) { fresh.ran(part); });
                        for (uint64_t k = 0; k < parts; ++k)
                            records[caller]->counts[k] += fresh.counts[k].load();
                    }
                });
            for (std::thread &caller : callers)
                caller.join();
            for (const auto &record : records)
                for (uint64_t k = 0; k < parts; ++k)
                    ASSERT_EQ(record->counts[k].load(), 20) << "part " << k;
        }
    }
}

// A part that runs a loop of its own on the same pool must not wait for workers that may be
// busy with the outer loop: the inner parts run inline, in order, on the part's thread, even
// while other workers are idle.
TEST(WorkerPool, NestedLoopsRunInlineOnThePartsThread)
{
    WorkerPool pool(3);
    const uint64_t outer = 2, inner = 8;
    std::vector<std::vector<uint64_t>> order(outer);
    std::atomic<int> elsewhere{0};
    pool.run(outer, [&](uint64_t part) {
        const std::thread::id self = std::this_thread::get_id();
        pool.run(inner, [&](uint64_t k) {
            order[part].push_back(k);
            if (std::this_thread::get_id() != self)
                ++elsewhere;
            // Slow enough that idle workers would take inner parts if they were handed out.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        });
    });
    EXPECT_EQ(elsewhere.load(), 0);
    for (uint64_t part = 0; part < outer; ++part)
        EXPECT_EQ(order[part], (std::vector<uint64_t>{0, 1, 2, 3, 4, 5, 6, 7})) << part;
}

// Threads that cannot be started leave the pool smaller; with none, the caller runs it all.
TEST(WorkerPool, ThreadsThatCannotStartLeaveTheirPartsToTheOthers)
{
    struct Case {
        unsigned asked;
        unsigned startable;
    };
    const Case cases[] = {{4, 0}, {4, 1}, {4, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.startable << " of " << c.asked);
        unsigned started = 0;
        WorkerPool pool(c.asked, [&](std::function<void()> body) {
            if (started == c.startable)
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            ++started;
            return std::thread(std::move(body));
        });
        EXPECT_EQ(pool.workerCount(), c.startable);
        const uint64_t parts = 64;
        Record record(parts);
        pool.run(parts, [&](uint64_t part) { record.ran(part); });
        expectEachOnce(record, parts);
        if (c.startable == 0) {
            for (uint64_t k = 0; k < parts; ++k)
                EXPECT_EQ(record.threads[k], std::this_thread::get_id());
        }
    }
}

// A failing part stops the loop; its exception (the lowest part's, when several fail) comes
// back to the caller, and the pool runs the next loop whole.
TEST(WorkerPool, AFailingPartThrowsInTheCallerAndThePoolGoesOn)
{
    WorkerPool pool(3);
    try {
        pool.run(100, [](uint64_t part) { throw std::runtime_error(std::to_string(part)); });
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error &error) {
        EXPECT_STREQ(error.what(), "0");
    }
    Record record(50);
    pool.run(50, [&](uint64_t part) { record.ran(part); });
    expectEachOnce(record, 50);
}

// The tone mapping and every other loop compute in the caller's modes; workers started long
// before must not keep their own (the render thread sets flush-to-zero, for instance).
TEST(WorkerPool, PartsRunInTheCallersFloatingPointModes)
{
    WorkerPool pool(3);
    // Workers that have run a loop in the default modes.
    pool.run(64, [](uint64_t) {});
    const fenv_t before = [] {
        fenv_t e;
        fegetenv(&e);
        return e;
    }();
    ASSERT_EQ(fesetround(FE_UPWARD), 0);
#if defined(__SSE__)
    _mm_setcsr(_mm_getcsr() | 0x8040u);
#endif
    const uint64_t parts = 256;
    std::vector<int> rounding(parts);
    std::vector<unsigned> flush(parts);
    std::vector<std::thread::id> threads(parts);
    pool.run(parts, [&](uint64_t part) {
        rounding[part] = fegetround();
#if defined(__SSE__)
        flush[part] = _mm_getcsr() & 0x8040u;
#endif
        threads[part] = std::this_thread::get_id();
        // Long enough that the workers take some of the parts.
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    });
    fesetenv(&before);
    unsigned onWorkers = 0;
    for (uint64_t k = 0; k < parts; ++k) {
        EXPECT_EQ(rounding[k], FE_UPWARD) << k;
#if defined(__SSE__)
        EXPECT_EQ(flush[k], 0x8040u) << k;
#endif
        onWorkers += threads[k] != std::this_thread::get_id();
    }
    EXPECT_GT(onWorkers, 0u);
    // The workers are back in their own modes for the next caller.
    std::vector<int> after(parts);
    pool.run(parts, [&](uint64_t part) { after[part] = fegetround(); });
    for (uint64_t k = 0; k < parts; ++k)
        EXPECT_EQ(after[k], FE_TONEAREST) << k;
}

// The count follows the process's affinity mask, not the machine's processors.
TEST(WorkerPool, UsableCoresFollowTheAffinityMask)
{
    cpu_set_t mask;
    CPU_ZERO(&mask);
    ASSERT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0);
    EXPECT_EQ(usableCores(), unsigned(CPU_COUNT(&mask)));
    std::vector<int> allowed;
    for (int cpu = 0; cpu < CPU_SETSIZE && allowed.size() < 2; ++cpu)
        if (CPU_ISSET(cpu, &mask))
            allowed.push_back(cpu);
    for (size_t n = 1; n <= allowed.size(); ++n) {
        // On a thread of its own, so that the test's own mask stays as it is.
        unsigned seen = 0;
        std::thread([&] {
            cpu_set_t narrow;
            CPU_ZERO(&narrow);
            for (size_t k = 0; k < n; ++k)
                CPU_SET(allowed[k], &narrow);
            if (sched_setaffinity(0, sizeof narrow, &narrow) == 0)
                seen = usableCores();
        }).join();
        EXPECT_EQ(seen, unsigned(n));
    }
}

} // namespace
} // namespace qx
