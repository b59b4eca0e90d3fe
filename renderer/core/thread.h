#pragma once

#include "renderer/core/basictypes.h"
#include "renderer/core/semaphore.h"

#include "foundation/string.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

namespace qx::vantu {

// The index of no worker.
constexpr Index kNoWorker = 0xFFFFFFFFu;

// A word written by its owner and read by other threads without a lock, where a stale read is
// harmless (a thief's search, a band's search). Relaxed atomics keep those reads well defined at
// the cost of a plain load or store.
template <class T> class Relaxed {
public:
    Relaxed(T value = T()) : m_value(value) {}
    Relaxed(const Relaxed &other) : m_value(T(other)) {}
    Relaxed &operator=(const Relaxed &other) { return *this = T(other); }
    Relaxed &operator=(T value)
    {
        m_value.store(value, std::memory_order_relaxed);
        return *this;
    }
    operator T() const { return m_value.load(std::memory_order_relaxed); }

private:
    std::atomic<T> m_value;
};

// A pixel position or size (x, y) shared with the searches of other workers.
template <class T> struct RelaxedPair {
    Relaxed<T> x, y;
};

// Starts a thread running `body`; throws std::system_error when the thread cannot be created.
// The worker pool and the band threads take one, so that a failing start can be simulated.
using ThreadLauncher = std::function<std::thread(std::function<void()> body)>;
// Creates a std::thread.
ThreadLauncher defaultThreadLauncher();

// Receives the failures of worker and band threads (a thread that could not start, a job that
// threw, a failed floating-point check). Called from the failing thread, one call at a time.
class IThreadErrorObserver {
public:
    virtual ~IThreadErrorObserver() = default;
    virtual void onThreadError(const String &message) = 0;
};

// Spins for a moment, then yields, while another thread finishes a few instructions.
void spinPause(uint32_t &spins);

// The base of every worker record of a worker pool. Records sit on their own cache lines: a
// worker writes its cursor at every unit, and neighbouring records must not share that line.
class alignas(64) Thread {
public:
    // Floating-point exceptions recorded by checkFpuState.
    enum FpFlag : uint32_t {
        FpInexact = 1,
        FpUnderflow = 2,
        FpOverflow = 4,
        FpDivByZero = 8,
        FpInvalid = 16,
    };
    // A worker with more floating-point errors than this runs no more jobs.
    static constexpr int32_t kMaxFpErrors = 6;

    Thread() = default;
    // Joins the thread when it is still joinable: its owner has stopped it before.
    virtual ~Thread();
    Thread(const Thread &) = delete;
    Thread &operator=(const Thread &) = delete;

    // Called on the victim after part of its job moved into `other`; solver workers move their
    // own per-job state here.
    virtual void onSplitJobWithThread(Thread &other) {}

    // Starts the floating-point check of a job: clears the thread's exception flags and fpFlags.
    void clearFpuState();
    // Records the overflow, divide-by-zero and invalid exceptions raised since clearFpuState,
    // counts overflow and divide-by-zero in fpErrors, clears the thread's flags; false once
    // fpErrors exceeds kMaxFpErrors.
    bool checkFpuState();
    // "thread <index> reports floating point error(s): [FE_...]..." or empty without flags.
    String fpuStatus() const;

    Semaphore wake;
    // -1: no request; another worker's index: that worker asks for part of the job, or (while
    // this worker searches) has just handed it part of its job; the own index: between jobs.
    std::atomic<int32_t> request{-1};
    int32_t index = -1;
    // 0 parked (or about to park) on `wake`, 1 woken by the manager, 2 running.
    std::atomic<int32_t> state{0};
    uint32_t fpFlags = 0;
    std::atomic<int32_t> fpErrors{0};
    std::atomic<bool> errorFlag{false};
    std::atomic<bool> stop{false};
    // In a pool whose manager helps: whether the job of the current run has been taken, by
    // this record's worker or by the manager; only the one that takes it runs it.
    std::atomic<bool> jobTaken{true};
    std::thread thread;
};

// A worker whose job is a number of passes over a pixel rectangle.
class ThreadImage : public Thread {
public:
    // Seeds a job of `passes` passes over the home rectangle, the first pass being `firstPass`.
    void seedJob(uint32_t firstPass, uint32_t passes);
    // Makes the job `passes` passes over the rectangle at (x, y) of the given size.
    void setJob(int32_t x, int32_t y, uint32_t width, uint32_t height, uint32_t firstPass,
                uint32_t passes);
    // Moves the cursor to the next pixel after one work unit: along the row, then to the next
    // row, then to the next pass. False when the job has ended (no passes left).
    bool advance();
    // Estimate of the work units left, the current row counted whole:
    // (rows + (numPasses - 1) * height) * width + (rectEnd.x - cursor.x).
    uint64_t remainingUnits() const;
    // Whether a thief may ask this job for a part: a running job of at least 8 units left that
    // splitJobWithThread would not refuse.
    bool worthSplitting() const;
    // Moves part of this worker's remaining job into `other`, which gets a whole new job; this
    // worker keeps the part at its cursor. False when the job is too small to split.
    bool splitJobWithThread(ThreadImage &other);

    // The pass at the cursor; every finished pass advances it.
    Relaxed<uint32_t> passStart;
    // Passes left, the current one included; 0 when the job has ended.
    Relaxed<uint32_t> numPasses;
    RelaxedPair<int32_t> cursor;
    RelaxedPair<int32_t> rectStart;
    // One past the last column and row.
    RelaxedPair<int32_t> rectEnd;
    RelaxedPair<uint32_t> rectSize;
    // The worker's own rectangle, assigned by the owner.
    int32_t homeOriginX = 0, homeOriginY = 0;
    uint32_t homeWidth = 0, homeHeight = 0;
    // Two words for the owning solver; the first starts at -1.
    int32_t ownerWords[2] = {-1, 0};
};

} // namespace qx::vantu
