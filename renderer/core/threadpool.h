#pragma once

#include "renderer/core/semaphore.h"
#include "renderer/core/thread.h"
#include "renderer/core/vector.h"

#include "foundation/logging.h"
#include "foundation/string.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <type_traits>

namespace qx::vantu {

// The part of every worker pool that does not depend on the worker type: error reporting and
// the thread-start seam.
class ThreadPoolBase {
public:
    // Receives the failures of this pool's threads; set before the pool starts.
    void setErrorObserver(IThreadErrorObserver *observer) { m_errorObserver = observer; }
    // Replaces the way worker threads are created (tests simulate a failing start with it).
    void setThreadLauncher(ThreadLauncher launcher) { m_launcher = std::move(launcher); }

    // Marks the worker's job as failed and reports the message (logged and sent to the error
    // observer). Callable from any worker thread.
    void reportWorkerError(Thread &worker, const String &message);

protected:
    // Logs the message and sends it to the error observer, one report at a time.
    void reportError(const String &message);
    // The message of an exception that left a job.
    static String jobFailureMessage(int32_t index, std::exception_ptr error);

    ThreadLauncher m_launcher = defaultThreadLauncher();

private:
    IThreadErrorObserver *m_errorObserver = nullptr;
    std::mutex m_errorMutex;
};

// A pool of long-lived worker threads driven by one manager thread (the owner's). The manager
// wakes every idle worker at once and sleeps until all are idle again, waking every
// managerTimeoutMs for periodic work (onManagerWakeUp). What a job computes is the subclass's
// onStartThread; splitting jobs between workers is left to the split hooks.
// Owners call free() in their destructor, before the hooks they override are gone.
template <class T> class ThreadPool : public ThreadPoolBase {
    static_assert(std::is_base_of_v<Thread, T>, "pool workers derive from Thread");

public:
    ThreadPool() = default;
    virtual ~ThreadPool() { free(); }
    ThreadPool(const ThreadPool &) = delete;
    ThreadPool &operator=(const ThreadPool &) = delete;

    // Creates `count` worker records numbered 0 to count - 1 and sizes the idle ring (after
    // free() of what the pool held). False, with an empty pool, when memory runs out.
    bool create(Index count);
    Index workerCount() const { return m_count; }
    T &worker(Index i) { return m_workers[i]; }
    const T &worker(Index i) const { return m_workers[i]; }
    void setManagerTimeout(uint32_t ms) { m_managerTimeoutMs = ms; }
    bool isStarted() const { return m_started; }
    // With a helping manager, runAllThreads(true) ends when every job of the run is done,
    // whoever did it: the manager takes the jobs that no worker has taken yet and runs them
    // (stealing like a worker once they are done), so that a run never waits for a worker the
    // system has not scheduled yet. Such a worker finds its job taken and only goes idle; it
    // may still be on its way there when the run ends, and then takes the next run's job.
    // Set while the pool is not running.
    void setManagerHelps(bool helps) { m_managerHelps = helps; }

    // Creates the worker threads, all idle. A thread that cannot be created is reported; the
    // threads already created are stopped and joined, and the result is false (the pool is
    // not started and may be started again).
    bool startWorkers();
    // Starts the workers the first time; with `wait`, then runs every worker's job and waits.
    bool start(bool wait);
    // Wakes every worker that is idle when the call begins; with `wait`, returns
    // waitRunningThreads() (with a helping manager: helps, then waits until every job of the
    // run is done). A pool that cannot start its workers returns false.
    bool runAllThreads(bool wait);
    // Returns when every worker is idle; false when a worker's job failed in this run.
    bool waitRunningThreads();
    // Stops and joins the workers and releases the records and the ring; the pool may be
    // created again afterwards.
    void free();

    // Called by the job code between two work units: answers a split request of another
    // worker. Default: refuses it.
    virtual void onSplitJobIfRequested(T &worker);

protected:
    // Runs the worker's current job.
    virtual void onStartThread(T &worker) = 0;
    // Called when a worker's job has ended; true when it has received new work.
    virtual bool onSplitJobFromOtherThread(Index thief) { return false; }
    // Last chance to find work before the worker parks.
    virtual bool onThreadLookingForMoreJobBeforeSleep(const T &worker) { return false; }
    // Called after a worker has put itself on the idle ring.
    virtual void onThreadSlept(const T &worker) {}
    // Called on the manager after each of its waits, posted or timed out.
    virtual void onManagerWakeUp() {}

private:
    void startThread(Index i);
    void runJobs(T &worker, Index i);
    void wakeIdleWorkers();
    // Takes the job of record i for the caller when nobody has; false when it was taken.
    bool takeJob(T &worker);
    // The manager's part of a helped run: every job still untaken, run on the manager.
    void helpWithJobs();
    // Returns when every job of the run has been taken and is done.
    bool waitJobsDone();
    void pushIdle(Index i);
    bool anyErrorFlag() const;
    void lockRing();
    void unlockRing() { m_spinLock.store(false, std::memory_order_release); }
    // Stops and joins the threads of workers 0 to count - 1 (a start that failed half-way).
    void stopCreatedThreads(Index count);

    Vector<T> m_workers;
    Index m_count = 0;
    Vector<uint32_t> m_idleRing;
    uint32_t m_head = 0;
    uint32_t m_tail = 0;
    uint32_t m_mask = 0;
    uint32_t m_managerTimeoutMs = 1000;
    std::atomic<bool> m_spinLock{false};
    Semaphore m_manager;
    bool m_started = false;
    bool m_managerHelps = false;
    // Helped runs: jobs not yet taken, and takers still running theirs.
    std::atomic<uint32_t> m_untaken{0};
    std::atomic<uint32_t> m_busy{0};
};

// The work-stealing pool for image jobs: a worker whose job has ended takes part of a busy
// worker's remaining job through the lock-free request words, without the manager.
template <class T> class ThreadPoolImage : public ThreadPool<T> {
    static_assert(std::is_base_of_v<ThreadImage, T>, "image pool workers derive from ThreadImage");

public:
    // The victim's side: hands part of its job to the worker that asked, if it can, and
    // answers the request.
    void onSplitJobIfRequested(T &victim) override;
    // A worker whose job is worth splitting (the last one in index order), or kNoWorker.
    Index searchAvailableJobFromOtherThread(Index thief) const;

protected:
    // The thief's side.
    bool onSplitJobFromOtherThread(Index thief) override;
};

// ---------------------------------------------------------------------------------------------

template <class T> bool ThreadPool<T>::create(Index count)
{
    free();
    if (count == 0)
        return true;
    uint32_t capacity = 1;
    while (capacity < count && capacity < 0x80000000u)
        capacity <<= 1;
    if (!m_workers.create(count) || !m_idleRing.create(capacity)) {
        m_workers.free();
        m_idleRing.free();
        logError("Not enough memory for %u worker threads.", count);
        return false;
    }
    m_count = count;
    m_mask = capacity - 1;
    for (Index i = 0; i < count; ++i)
        m_workers[i].index = int32_t(i);
    return true;
}

template <class T> void ThreadPool<T>::lockRing()
{
    uint32_t spins = 0;
    while (m_spinLock.exchange(true, std::memory_order_acquire))
        spinPause(spins);
}

template <class T> void ThreadPool<T>::pushIdle(Index i)
{
    lockRing();
    m_idleRing[m_tail & m_mask] = i;
    ++m_tail;
    unlockRing();
}

template <class T> bool ThreadPool<T>::startWorkers()
{
    if (m_started)
        return true;
    for (Index i = 0; i < m_count; ++i)
        m_idleRing[i] = i;
    m_head = 0;
    m_tail = m_count;
    for (Index i = 0; i < m_count; ++i) {
        T &w = m_workers[i];
        w.stop = false;
        w.state = 2;
        try {
            w.thread = m_launcher([this, i] { startThread(i); });
        } catch (const std::exception &error) {
            w.state = 0;
            reportError(
                String::format("Worker thread %u could not be started: %s.", i, error.what()));
            stopCreatedThreads(i);
            return false;
        }
    }
    m_started = true;
    return true;
}

template <class T> void ThreadPool<T>::stopCreatedThreads(Index count)
{
    // The created workers are parking (or parked) on their semaphores: wake each with its stop
    // flag set, so that it leaves its loop, then join it.
    for (Index i = 0; i < count; ++i) {
        T &w = m_workers[i];
        w.stop = true;
        uint32_t spins = 0;
        while (w.state.load() != 0)
            spinPause(spins);
        w.state = 1;
        w.wake.post();
    }
    for (Index i = 0; i < count; ++i) {
        T &w = m_workers[i];
        if (w.thread.joinable())
            w.thread.join();
        w.stop = false;
        w.state = 0;
    }
    while (m_manager.waitFor(0)) {
    }
    m_head = 0;
    m_tail = 0;
}

template <class T> bool ThreadPool<T>::start(bool wait)
{
    if (!startWorkers())
        return false;
    return wait ? runAllThreads(true) : true;
}

template <class T> bool ThreadPool<T>::runAllThreads(bool wait)
{
    if (m_count == 0)
        return true;
    if (!startWorkers())
        return false;
    if (m_managerHelps) {
        // Every record's job belongs to this run, also that of a worker still on its way back
        // from the last one: it takes it when it gets there, unless the manager was first.
        // A job nobody has taken refuses requests (a fresh record's word is open): a thief
        // would wait for an answer that only its taker gives, and the manager may be both.
        m_untaken.store(m_count);
        for (Index i = 0; i < m_count; ++i) {
            T &w = m_workers[i];
            w.errorFlag = false;
            w.request.store(int32_t(i));
            w.jobTaken.store(false);
        }
    }
    wakeIdleWorkers();
    if (!wait)
        return true;
    if (!m_managerHelps)
        return waitRunningThreads();
    helpWithJobs();
    return waitJobsDone();
}

template <class T> bool ThreadPool<T>::takeJob(T &w)
{
    bool taken = false;
    if (!w.jobTaken.compare_exchange_strong(taken, true))
        return false;
    // Busy before untaken drops: a manager that sees nothing untaken then sees every taker.
    m_busy.fetch_add(1);
    m_untaken.fetch_sub(1);
    return true;
}

template <class T> void ThreadPool<T>::helpWithJobs()
{
    // From the last record: the wakes went out in ring order, so its worker is likely the last
    // to run.
    for (Index i = m_count; i-- > 0;) {
        T &w = m_workers[i];
        if (!takeJob(w))
            continue;
        if (!w.stop.load() && w.fpErrors.load() <= Thread::kMaxFpErrors)
            runJobs(w, i);
        m_busy.fetch_sub(1);
    }
}

template <class T> bool ThreadPool<T>::waitJobsDone()
{
    // Posts of workers that went idle after an earlier run ended may wake the manager early;
    // it then only checks again.
    while (m_untaken.load() != 0 || m_busy.load() != 0) {
        m_manager.waitFor(m_managerTimeoutMs);
        onManagerWakeUp();
    }
    return !anyErrorFlag();
}

template <class T> void ThreadPool<T>::wakeIdleWorkers()
{
    lockRing();
    const uint32_t end = m_tail;
    unlockRing();
    for (;;) {
        lockRing();
        if (m_head == end) {
            unlockRing();
            break;
        }
        const Index i = m_idleRing[m_head & m_mask];
        ++m_head;
        unlockRing();
        T &w = m_workers[i];
        // A worker on the ring has finished its job, but may not have reached its semaphore
        // yet (a fresh thread may not have run at all). The semaphore counts, so the wake is
        // never lost: waiting here for it to park cost a scheduler slice per worker on a
        // loaded machine, one after another, before the last worker started.
        w.errorFlag = false;
        w.state = 1;
        w.wake.post();
    }
}

template <class T> bool ThreadPool<T>::anyErrorFlag() const
{
    for (Index i = 0; i < m_count; ++i)
        if (m_workers[i].errorFlag.load())
            return true;
    return false;
}

template <class T> bool ThreadPool<T>::waitRunningThreads()
{
    if (!m_started)
        return true;
    for (;;) {
        lockRing();
        const uint32_t idle = m_tail - m_head;
        unlockRing();
        if (idle == m_count)
            break;
        for (;;) {
            const bool posted = m_manager.waitFor(m_managerTimeoutMs);
            onManagerWakeUp();
            if (posted || anyErrorFlag())
                break;
        }
    }
    // Every worker is on the ring, so its job and its error flag are written; what it does
    // after its post touches nothing but its own record, and the next run's wake is counted.
    // Waiting for each to park cost the manager a scheduler slice when one was preempted on
    // its way there.
    return !anyErrorFlag();
}

template <class T> void ThreadPool<T>::free()
{
    if (m_started) {
        waitRunningThreads();
        for (Index i = 0; i < m_count; ++i)
            m_workers[i].stop = true;
        // Only wakes: a helping manager must not run the jobs again.
        wakeIdleWorkers();
        waitRunningThreads();
        m_started = false;
    }
    for (Index i = 0; i < m_count; ++i)
        if (m_workers[i].thread.joinable())
            m_workers[i].thread.join();
    m_workers.free();
    m_count = 0;
    m_idleRing.free();
    m_head = m_tail = m_mask = 0;
    while (m_manager.waitFor(0)) {
    }
}

template <class T> void ThreadPool<T>::onSplitJobIfRequested(T &worker)
{
    if (worker.request.load() != -1)
        worker.request.exchange(-1);
}

template <class T> void ThreadPool<T>::runJobs(T &w, Index i)
{
    // A worker retired by its floating-point check takes no further work in this run.
    try {
        do {
            w.request.exchange(-1);
            onStartThread(w);
            w.request.exchange(w.index);
        } while (w.fpErrors.load() <= Thread::kMaxFpErrors &&
                 (onSplitJobFromOtherThread(i) || onThreadLookingForMoreJobBeforeSleep(w)));
    } catch (...) {
        // Closing the request word also releases a thief that waits for an answer.
        w.request.exchange(w.index);
        reportWorkerError(w, jobFailureMessage(w.index, std::current_exception()));
    }
}

template <class T> void ThreadPool<T>::startThread(Index i)
{
    T &w = m_workers[i];
    for (;;) {
        // A wake that came before the worker parked keeps its mark.
        int32_t running = 2;
        w.state.compare_exchange_strong(running, 0);
        w.wake.wait();
        // The stop flag as this wake found it: the manager may set it as soon as the worker
        // is back on the ring, and the wake that tells it so is still to come.
        const bool stop = w.stop.load();
        // A worker retired by its floating-point check only goes idle again: the run that
        // retired it has failed, later runs do not.
        if (!stop && w.fpErrors.load() <= Thread::kMaxFpErrors) {
            w.state = 2;
            if (!m_managerHelps) {
                runJobs(w, i);
            } else if (takeJob(w)) {
                runJobs(w, i);
                m_busy.fetch_sub(1);
            }
        }
        pushIdle(i);
        onThreadSlept(w);
        m_manager.post();
        if (stop) {
            w.state = 0;
            return;
        }
    }
}

// ---------------------------------------------------------------------------------------------

template <class T> void ThreadPoolImage<T>::onSplitJobIfRequested(T &victim)
{
    const int32_t r = victim.request.load();
    if (r == -1)
        return;
    if (r != victim.index && Index(r) < this->workerCount()) {
        T &thief = this->worker(Index(r));
        // The exchange publishes the thief's new job fields before it may read them.
        if (victim.splitJobWithThread(thief))
            thief.request.exchange(victim.index);
    }
    victim.request.exchange(-1);
}

template <class T> Index ThreadPoolImage<T>::searchAvailableJobFromOtherThread(Index) const
{
    Index found = kNoWorker;
    for (Index i = 0; i < this->workerCount(); ++i) {
        const T &w = this->worker(i);
        if (w.stop.load() || w.fpErrors.load() > Thread::kMaxFpErrors || w.request.load() != -1)
            continue;
        if (w.worthSplitting())
            found = i;
    }
    return found;
}

template <class T> bool ThreadPoolImage<T>::onSplitJobFromOtherThread(Index thiefIndex)
{
    T &thief = this->worker(thiefIndex);
    if (thief.numPasses != 0)
        return false;
    for (;;) {
        const Index v = searchAvailableJobFromOtherThread(thiefIndex);
        if (v == kNoWorker)
            return false;
        T &victim = this->worker(v);
        int32_t expected = -1;
        if (!victim.request.compare_exchange_strong(expected, thief.index))
            continue;
        // The victim answers at its next work unit, or closes its word when its job ends.
        uint32_t spins = 0;
        while (victim.request.load() == thief.index) {
            std::atomic_thread_fence(std::memory_order_seq_cst);
            spinPause(spins);
        }
        int32_t granted = int32_t(v);
        if (thief.request.compare_exchange_strong(granted, -1))
            return true;
    }
}

} // namespace qx::vantu
