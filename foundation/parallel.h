#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qx {

// The number of cores this process may run on (its affinity mask, which `taskset` and
// container limits narrow), at least 1.
unsigned usableCores();

// Worker threads started once, which run the parts of parallel loops beside the thread that
// asks. Several threads may run loops at the same time; each caller works on its own loop.
class WorkerPool {
public:
    using Launcher = std::function<std::thread(std::function<void()> body)>;

    // Starts up to `threads` workers through `launcher` (std::thread when empty). A worker that
    // cannot be started is left out: with none, every loop runs on its caller.
    explicit WorkerPool(unsigned threads, const Launcher &launcher = {});
    // Waits for the loops running and joins the workers.
    ~WorkerPool();
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    unsigned workerCount() const { return unsigned(m_workers.size()); }

    // Runs work(part) for every part from 0 to parts - 1 on the calling thread and the idle
    // workers, and returns when all are done. Parts go to whichever thread asks next, so which
    // thread runs a part is all that varies: each part runs with the caller's floating-point
    // modes. A call made from inside a part runs its parts on that thread, in order. An
    // exception thrown by work stops the hand-out and is thrown again here once every started
    // part has returned (that of the lowest part when several throw). Parts must never wait for
    // one another: they may all run on one thread, one after another.
    void run(uint64_t parts, const std::function<void(uint64_t)> &work);

    // The pool of the process: one worker for each usable core but the caller's, started on
    // first use.
    static WorkerPool &shared();

private:
    struct Loop;

    void workerMain();
    static void runParts(Loop &loop);

    std::vector<std::thread> m_workers;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_left;
    std::vector<Loop *> m_loops;
    bool m_stopping = false;
};

// Runs work(part) for every part from 0 to parts - 1 on the process's pool (see WorkerPool::run).
void runInParallel(uint64_t parts, const std::function<void(uint64_t)> &work);

} // namespace qx
