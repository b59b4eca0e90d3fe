#include "foundation/parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace qx {

void runInParallel(uint64_t parts, const std::function<void(uint64_t)> &work)
{
    const uint64_t threads =
        std::min<uint64_t>(parts, std::max(1u, std::thread::hardware_concurrency()));
    if (threads <= 1) {
        for (uint64_t part = 0; part < parts; ++part)
            work(part);
        return;
    }
    // Parts go to whichever thread asks next, so a slow part does not hold up the rest.
    std::atomic<uint64_t> next{0};
    std::vector<std::exception_ptr> errors(threads);
    auto run = [&](uint64_t thread) {
        try {
            for (uint64_t part = next++; part < parts; part = next++)
                work(part);
        } catch (...) {
            errors[thread] = std::current_exception();
            next = parts;
        }
    };
    std::vector<std::thread> workers;
    workers.reserve(threads - 1);
    // A thread that cannot start leaves its parts to the others.
    try {
        for (uint64_t thread = 1; thread < threads; ++thread)
            workers.emplace_back(run, thread);
    } catch (const std::system_error &) {
    }
    run(0);
    for (std::thread &worker : workers)
        worker.join();
    for (const std::exception_ptr &error : errors)
        if (error)
            std::rethrow_exception(error);
}

} // namespace qx
