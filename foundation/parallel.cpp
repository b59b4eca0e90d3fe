#include "foundation/parallel.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cfenv>
#include <exception>

namespace qx {

namespace {

// The pool whose loop the current thread is working on: a loop started from inside one of its
// parts runs inline, so that no part ever waits for threads busy with the loop it belongs to.
thread_local const WorkerPool *t_inside = nullptr;

class InsideScope {
public:
    explicit InsideScope(const WorkerPool *pool) : m_previous(t_inside) { t_inside = pool; }
    ~InsideScope() { t_inside = m_previous; }
    InsideScope(const InsideScope &) = delete;
    InsideScope &operator=(const InsideScope &) = delete;

private:
    const WorkerPool *m_previous;
};

} // namespace

unsigned usableCores()
{
    // The mask grows until it holds every processor the kernel knows (more than 1024 on
    // large machines).
    for (int count = CPU_SETSIZE; count <= (1 << 20); count *= 2) {
        cpu_set_t *set = CPU_ALLOC(count);
        if (!set)
            break;
        const size_t size = CPU_ALLOC_SIZE(count);
        CPU_ZERO_S(size, set);
        if (sched_getaffinity(0, size, set) == 0) {
            const int cores = CPU_COUNT_S(size, set);
            CPU_FREE(set);
            return unsigned(std::max(cores, 1));
        }
        CPU_FREE(set);
        if (errno != EINVAL)
            break;
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

// One call of run: its parts, the hand-out counter, the workers inside it and the first error.
struct WorkerPool::Loop {
    uint64_t parts = 0;
    const std::function<void(uint64_t)> *work = nullptr;
    std::atomic<uint64_t> next{0};
    // Workers running its parts; the caller waits for none to be left before it returns.
    unsigned workers = 0;
    std::mutex errorMutex;
    std::exception_ptr error;
    uint64_t errorPart = 0;
    // The caller's floating-point modes (rounding, flush-to-zero, traps), which a thread it
    // started would have inherited and its parts' results depend on.
    fenv_t environment;
};

WorkerPool::WorkerPool(unsigned threads, const Launcher &launcher)
{
    m_workers.reserve(threads);
    for (unsigned k = 0; k < threads; ++k) {
        try {
            const auto body = [this] { workerMain(); };
            m_workers.push_back(launcher ? launcher(body) : std::thread(body));
        } catch (const std::exception &) {
            // The loops share out their parts among the threads there are.
            break;
        }
    }
}

WorkerPool::~WorkerPool()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (std::thread &worker : m_workers)
        if (worker.joinable())
            worker.join();
}

WorkerPool &WorkerPool::shared()
{
    // Never destroyed: a static destructor running a loop at exit would otherwise find the
    // pool gone, and idle workers end with the process.
    static WorkerPool *const s_pool = new WorkerPool(usableCores() - 1);
    return *s_pool;
}

void WorkerPool::runParts(Loop &loop)
{
    for (uint64_t part = loop.next.fetch_add(1); part < loop.parts;
         part = loop.next.fetch_add(1)) {
        try {
            (*loop.work)(part);
        } catch (...) {
            std::lock_guard<std::mutex> lock(loop.errorMutex);
            if (!loop.error || part < loop.errorPart) {
                loop.error = std::current_exception();
                loop.errorPart = part;
            }
            // The parts not yet handed out are dropped.
            loop.next.store(loop.parts);
        }
    }
}

void WorkerPool::workerMain()
{
    InsideScope inside(this);
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || !m_loops.empty(); });
        if (m_loops.empty())
            return;
        Loop &loop = *m_loops.front();
        ++loop.workers;
        lock.unlock();
        fenv_t own;
        fegetenv(&own);
        fesetenv(&loop.environment);
        runParts(loop);
        fesetenv(&own);
        lock.lock();
        // Every part is handed out: no worker needs to join the loop any more.
        const auto at = std::find(m_loops.begin(), m_loops.end(), &loop);
        if (at != m_loops.end())
            m_loops.erase(at);
        if (--loop.workers == 0)
            m_left.notify_all();
    }
}

void WorkerPool::run(uint64_t parts, const std::function<void(uint64_t)> &work)
{
    if (parts == 0)
        return;
    if (parts == 1 || m_workers.empty() || t_inside == this) {
        InsideScope inside(this);
        for (uint64_t part = 0; part < parts; ++part)
            work(part);
        return;
    }
    Loop loop;
    loop.parts = parts;
    loop.work = &work;
    fegetenv(&loop.environment);
    const uint64_t helpers = std::min<uint64_t>(parts - 1, m_workers.size());
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_loops.push_back(&loop);
    }
    if (helpers == m_workers.size())
        m_wake.notify_all();
    else
        for (uint64_t k = 0; k < helpers; ++k)
            m_wake.notify_one();
    {
        InsideScope inside(this);
        runParts(loop);
    }
    {
        // Once the loop is off the list no worker joins it; those inside finish their parts.
        std::unique_lock<std::mutex> lock(m_mutex);
        const auto at = std::find(m_loops.begin(), m_loops.end(), &loop);
        if (at != m_loops.end())
            m_loops.erase(at);
        m_left.wait(lock, [&loop] { return loop.workers == 0; });
    }
    if (loop.error)
        std::rethrow_exception(loop.error);
}

void runInParallel(uint64_t parts, const std::function<void(uint64_t)> &work)
{
    WorkerPool::shared().run(parts, work);
}

} // namespace qx
