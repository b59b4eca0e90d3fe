#pragma once

// The benchmark program's registry and measuring helpers. Each benchmark is a function that
// measures one subject and prints its lines through `report`; a file registers its benchmarks
// with VANTU_BENCHMARK, so adding a benchmark touches no other file.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qx::bench {

using BenchFn = void (*)();

// Registers a benchmark under a name (the program runs those whose name contains an argument).
struct Registration {
    Registration(const char *name, BenchFn fn);
};

// Seconds on the monotonic clock.
double now();

// Processor seconds of every thread of the process.
double processorSeconds();

// Seconds since the kernel started this process, the dynamic loader's work before main
// included, in the kernel's clock ticks (10 ms); negative when it cannot be read.
double processAgeSeconds();

// Peak resident memory of the process in bytes since the last resetPeakMemory().
std::uint64_t peakMemory();
// Resident memory of the process now, in bytes.
std::uint64_t residentMemory();
// Starts a new peak-memory measurement (the kernel's high-water mark is reset).
void resetPeakMemory();

// Seconds to read the file's bytes into one fresh block, as fast as the scene reader could
// possibly take them in; negative when the file cannot be read.
double bareReadSeconds(const char *path);

// Growth exponent between two sizes: log(t2 / t1) / log(n2 / n1); 1 is linear.
double growthExponent(double n1, double t1, double n2, double t2);

// Root-mean-square difference of the means of whole `block` x `block` pixel blocks of two linear
// RGB images (three floats a pixel, row by row), over every channel. A softer reconstruction
// filter lowers the per-pixel figure by spreading each sample's error over its neighbours; the
// blocks' means keep that error, so a gain in this figure is one in the samples themselves.
// Pixels of a partial block at the right or bottom edge are left out; NaN when the sizes do
// not match the images or no whole block fits.
double blockRmse(const std::vector<float> &image, const std::vector<float> &reference,
                 std::uint32_t width, std::uint32_t height, std::uint32_t block = 4);

// Runs the benchmark of that name in a fresh process (this program), with the variables set in
// its environment, and waits for it: its peak memory is then its own. True when it ended
// normally with status 0.
bool runInFreshProcess(const char *benchmark,
                       const std::vector<std::pair<std::string, std::string>> &environment);

// Prints one line of figures: "<benchmark>: <text>" followed by the machine's core count.
void report(const char *benchmark, const std::string &text);

// A benchmark program's main: runs every registered benchmark, or those whose name contains
// one of the arguments (argv[1] on); 1 when none matches.
int runBenchmarks(int argc, const char *const *argv);

} // namespace qx::bench

#define VANTU_BENCH_CONCAT2(a, b) a##b
#define VANTU_BENCH_CONCAT(a, b) VANTU_BENCH_CONCAT2(a, b)
#define VANTU_BENCHMARK(name)                                                                      \
    static void VANTU_BENCH_CONCAT(bench_, name)();                                                \
    static const ::qx::bench::Registration VANTU_BENCH_CONCAT(s_registration_, name)(              \
        #name, &VANTU_BENCH_CONCAT(bench_, name));                                                 \
    static void VANTU_BENCH_CONCAT(bench_, name)()
