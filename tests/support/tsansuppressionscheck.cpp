// Checks tsan.supp and the hand-off marks (foundation/handoff.h) against TBB, in a build with
// ThreadSanitizer. Each mode runs two parts of a TBB loop on two threads, after a first loop
// has started TBB's worker (a worker started after the caller wrote would be ordered after it
// by its creation, and hide what the marks are for):
//   race      the parts of a marked loop both increase an unsynchronised counter: the race must
//             be reported, with this file, though every worker of TBB has the library at the
//             bottom of its stack and the loop is marked;
//   handoff   the parts of a marked loop read what the caller wrote before it and write what
//             the caller reads after it: no report;
//   unmarked  the same without the marks: reported, as TBB hands the parts over in code the
//             sanitizer does not see.

#include "foundation/handoff.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_arena.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

// Runs part(0) and part(1) as the two parts of a TBB loop, marked by handOff unless it is null;
// each part waits, for ten seconds at most, until the other has begun, so that they run on two
// threads at once. The meeting is relaxed: it orders nothing for the sanitizer.
template <class Part> void onTwoThreads(const qx::HandOff *handOff, const Part &part)
{
    std::atomic<int> begun{0};
    const auto body = [&](const tbb::blocked_range<int> &range) {
        begun.fetch_add(1, std::memory_order_relaxed);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (begun.load(std::memory_order_relaxed) < 2 &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        for (int i = range.begin(); i != range.end(); ++i)
            part(i);
    };
    const tbb::blocked_range<int> range(0, 2, 1);
    if (handOff)
        tbb::parallel_for(range, handOff->parts(body), tbb::simple_partitioner());
    else
        tbb::parallel_for(range, body, tbb::simple_partitioner());
}

} // namespace

int main(int argc, char **argv)
{
    const char *mode = argc == 2 ? argv[1] : "";
    const bool race = std::strcmp(mode, "race") == 0;
    const bool marked = race || std::strcmp(mode, "handoff") == 0;
    if (!marked && std::strcmp(mode, "unmarked") != 0) {
        std::fprintf(stderr, "usage: %s race|handoff|unmarked\n", argv[0]);
        return 2;
    }
    // Two threads even on a machine of one core.
    tbb::global_control parallelism(tbb::global_control::max_allowed_parallelism, 2);
    tbb::task_arena arena(2);
    int result = 1;
    arena.execute([&] {
        const qx::HandOff handOff;
        onTwoThreads(&handOff, [](int) {});
        handOff.join();
        if (race) {
            long counter = 0;
            onTwoThreads(&handOff, [&](int) { counter = counter + 1; });
            handOff.join();
            std::printf("%ld\n", counter);
            result = 0;
            return;
        }
        int input[2] = {1, 2}, output[2] = {0, 0};
        onTwoThreads(marked ? &handOff : nullptr, [&](int i) { output[i] = 10 * input[i]; });
        if (marked)
            handOff.join();
        std::printf("%d %d\n", output[0], output[1]);
        result = output[0] == 10 && output[1] == 20 ? 0 : 1;
    });
    return result;
}
