// The registry and measuring helpers that both benchmark programs share.

#include "bench.h"

#include "foundation/blockalloc.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace qx::bench {
namespace {

// The list is a static inside a function so that it exists by the first call: Registration objects
// in several files are built before main in an order that C++ leaves open between files.
std::vector<std::pair<const char *, BenchFn>> &registry()
{
    static std::vector<std::pair<const char *, BenchFn>> s_registry;
    return s_registry;
}

} // namespace

Registration::Registration(const char *name, BenchFn fn)
{
    // Only the pointer is stored, so the name must outlive the run; VANTU_BENCHMARK passes a
    // string literal.
    registry().emplace_back(name, fn);
}

// The name reaches runBenchmarks as an argument and is matched as a substring, so pass one that no
// other benchmark's name contains: "render_deep_scene" would also match "render_deep_scene_child".
bool runInFreshProcess(const char *benchmark,
                       const std::vector<std::pair<std::string, std::string>> &environment)
{
    // Text still buffered here would otherwise come out after the child's lines when the output is
    // a pipe or a file.
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
        // Set after the fork, the variables change the child's environment alone, and execl hands
        // them on.
        for (const auto &[name, value] : environment)
            ::setenv(name.c_str(), value.c_str(), 1);
        ::execl("/proc/self/exe", "vantu_bench", benchmark, nullptr);
        ::_exit(1);
    }
    int status = 0;
    // The order matters: status means something only once waitpid has returned this child. A
    // failed fork, an end by signal and a failed execl (status 1) all give false.
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

double now()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double processorSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

namespace {

// A size in kB of /proc/self/status ("VmHWM:", "VmRSS:") in bytes; 0 when it is not there.
std::uint64_t statusBytes(const char *field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t length = std::strlen(field);
    while (std::getline(status, line)) {
        // strtoull skips the blanks after the field name and stops at " kB": "VmRSS:  2048 kB"
        // gives 2048 * 1024 = 2097152.
        if (line.compare(0, length, field) == 0)
            return std::uint64_t(std::strtoull(line.c_str() + length, nullptr, 10)) * 1024;
    }
    return 0;
}

} // namespace

double processAgeSeconds()
{
    // Field 22 of /proc/self/stat, after the command name in parentheses (which may hold
    // spaces): the start time in clock ticks since boot.
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The last parenthesis is sought, since the command name may itself contain one.
    const std::string::size_type close = text.rfind(')');
    timespec boot{};
    const long ticks = sysconf(_SC_CLK_TCK);
    if (close == std::string::npos || ticks <= 0 || clock_gettime(CLOCK_BOOTTIME, &boot) != 0)
        return -1.0;
    const char *field = text.c_str() + close + 2; // field 3
    // Each pass steps past one space, 19 in all from field 3 to field 22. At 100 ticks a second, a
    // field of 12345 means a start 123.45 s after boot.
    for (int index = 3; index < 22 && *field; ++index) {
        field = std::strchr(field, ' ');
        if (!field)
            return -1.0;
        ++field;
    }
    const double started = double(std::strtoull(field, nullptr, 10)) / double(ticks);
    return double(boot.tv_sec) + double(boot.tv_nsec) * 1e-9 - started;
}

std::uint64_t peakMemory()
{
    return statusBytes("VmHWM:");
}

std::uint64_t residentMemory()
{
    return statusBytes("VmRSS:");
}

void resetPeakMemory()
{
    // Writing 5 to clear_refs resets the resident-set high-water mark (Linux 4.0 and later).
    std::ofstream clearRefs("/proc/self/clear_refs");
    // The stream's destructor flushes this on return, so the reset is done before the caller
    // measures. If the file cannot be opened, nothing is reported and the old peak stays.
    clearRefs << "5";
}

double bareReadSeconds(const char *path)
{
    // The clock runs from before the open until after the block is freed, so allocation and
    // release count too.
    const double start = now();
    const int fd = ::open(path, O_RDONLY);
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1.0;
    }
    const uint64_t size = uint64_t(status.st_size);
    auto *block = static_cast<uint8_t *>(allocateBlock(size));
    uint64_t done = 0;
    // read may deliver less than asked, hence the loop. An error, an early end of file or a null
    // block leaves done below size, which gives -1.
    while (block && done < size) {
        const ssize_t got = ::read(fd, block + done, size - done);
        if (got <= 0)
            break;
        done += uint64_t(got);
    }
    ::close(fd);
    std::free(block);
    return done == size ? now() - start : -1.0;
}

double growthExponent(double n1, double t1, double n2, double t2)
{
    // Equal sizes would divide by log(1) = 0. As an example, sizes 1000 and 10000 taking 0.1 s and
    // 10 s give 2, quadratic growth.
    if (n1 <= 0 || n2 <= 0 || n1 == n2 || t1 <= 0 || t2 <= 0)
        return NAN;
    return std::log(t2 / t1) / std::log(n2 / n1);
}

double blockRmse(const std::vector<float> &image, const std::vector<float> &reference,
                 std::uint32_t width, std::uint32_t height, std::uint32_t block)
{
    const std::uint64_t values = std::uint64_t(width) * height * 3;
    if (block == 0 || image.size() != values || reference.size() != values)
        return NAN;
    // Integer division drops partial blocks: a width of 10 with blocks of 4 gives 2 across, and
    // columns 8 and 9 go unused.
    const std::uint32_t across = width / block, down = height / block;
    if (across == 0 || down == 0)
        return NAN;
    double sum = 0.0;
    for (std::uint32_t by = 0; by < down; ++by)
        for (std::uint32_t bx = 0; bx < across; ++bx)
            for (int c = 0; c < 3; ++c) {
                // Signed differences are summed before squaring, so +0.1 and -0.1 within one block
                // cancel; only an error the block shares remains.
                double d = 0.0;
                for (std::uint32_t y = by * block; y < (by + 1) * block; ++y)
                    for (std::uint32_t x = bx * block; x < (bx + 1) * block; ++x) {
                        const std::uint64_t i = (std::uint64_t(y) * width + x) * 3 + c;
                        d += double(image[i]) - double(reference[i]);
                    }
                d /= double(block) * block;
                sum += d * d;
            }
    return std::sqrt(sum / (3.0 * across * down));
}

void report(const char *benchmark, const std::string &text)
{
    // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1.
    std::printf("%s: %s (%u cores)\n", benchmark, text.c_str(),
                std::max(1u, std::thread::hardware_concurrency()));
    std::fflush(stdout);
}

int runBenchmarks(int argc, const char *const *argv)
{
    auto &all = registry();
    // Sorting by name makes the run order independent of the order in which the files registered.
    std::sort(all.begin(), all.end(),
              [](const auto &a, const auto &b) { return std::strcmp(a.first, b.first) < 0; });
    int ran = 0;
    for (const auto &[name, fn] : all) {
        // Without arguments everything runs, the child benchmarks included; those shown return at
        // once when their variables are unset.
        bool wanted = argc < 2;
        for (int i = 1; i < argc && !wanted; ++i)
            wanted = std::strstr(name, argv[i]) != nullptr;
        if (!wanted)
            continue;
        fn();
        ++ran;
    }
    // Status 1 means only that no name matched: benchmarks return nothing, so a failure inside one
    // shows in its printed lines.
    if (ran == 0) {
        std::fprintf(stderr, "No benchmark matches. Benchmarks:");
        for (const auto &entry : all)
            std::fprintf(stderr, " %s", entry.first);
        std::fprintf(stderr, "\n");
        return 1;
    }
    return 0;
}

} // namespace qx::bench
