/*
 * Checks in real time that a timer keeps calling back while the test polls, and that no call
 * arrives once stop or the destructor has returned.
 */
#include "engine/impl/timer.h"

#include "../enginetestsupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace qx::vantu_sdk::test {
namespace {

using qx::vantu::test::eventually;

TEST(TimerTest, CallsUntilStoppedAndStopsOnce)
{
    std::atomic<int> calls{0};
    {
        impl::Timer timer(1, [&calls] { calls.fetch_add(1); });
        ASSERT_TRUE(eventually([&] { return calls.load() >= 3; }));
        timer.stop();
        // Read only after stop returns; a callback still running then could raise the count and
        // fail the comparison below.
        const int stopped = calls.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(calls.load(), stopped);
        // Stopping again must be harmless, since the destructor also follows an explicit stop.
        timer.stop();
    }
    // A timer of period 0 calls back to back; its destructor stops it.
    std::atomic<int> busy{0};
    {
        impl::Timer timer(0, [&busy] { busy.fetch_add(1); });
        ASSERT_TRUE(eventually([&] { return busy.load() >= 100; }));
    }
    const int ended = busy.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(busy.load(), ended);
}

} // namespace
} // namespace qx::vantu_sdk::test
