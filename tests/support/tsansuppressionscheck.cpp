// Checks tsan.supp against the libraries it is about, in a build with ThreadSanitizer: with
// "race" an unsynchronised counter increased in a TBB loop must be reported, though every
// worker of TBB has the library at the bottom of its stack; with "handoff" a loop whose parts
// only read what the caller wrote before it and add to an atomic must pass without a report
// (what TBB itself does to hand the parts out is the library's).

#include <oneapi/tbb/parallel_for.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char **argv)
{
    if (argc == 2 && std::strcmp(argv[1], "race") == 0) {
        // Volatile, so that every part reads and writes it and the optimiser cannot fold a
        // part's additions into one: the loop then lasts long enough for the workers to join.
        volatile long counter = 0;
        tbb::parallel_for(0, 1000000, [&](int) { counter = counter + 1; });
        std::printf("%ld\n", long(counter));
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "handoff") == 0) {
        const std::vector<int> input(1000000, 1);
        std::atomic<long> sum{0};
        tbb::parallel_for(0, int(input.size()),
                          [&](int i) { sum.fetch_add(input[size_t(i)], std::memory_order_relaxed); });
        std::printf("%ld\n", sum.load());
        return sum.load() == long(input.size()) ? 0 : 1;
    }
    std::fprintf(stderr, "usage: %s race|handoff\n", argv[0]);
    return 2;
}
