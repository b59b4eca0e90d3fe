#pragma once

#include "renderer/core/thread.h"
#include "renderer/core/vector.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace qx {
class WorkerPool;
}

namespace qx::vantu {

template <class Region> class ThreadImageRegionSystemT;
class ThreadImageRegion;
using ThreadImageRegionSystem = ThreadImageRegionSystemT<ThreadImageRegion>;

// One horizontal band of an image phase, run by its own short-lived thread. Coordinates are
// those of the phase (pixels, sub-pixels or rows).
class ThreadImageRegion {
public:
    std::thread thread;
    ThreadImageRegionSystem *system = nullptr;
    uint32_t index = 0;
    RelaxedPair<uint32_t> begin;
    // One past the last column and row.
    RelaxedPair<uint32_t> end;
    RelaxedPair<uint32_t> current;
    // -1: no request; another band's index: that band asks for rows; the own index: the band
    // has finished, or (while it waits to steal) rows have been granted to it.
    std::atomic<int32_t> request{-1};
};

// Places band k of n over the rectangle at (x, y) of the given size, ready to run: the first
// height mod n bands get one row more than the others.
template <class Region>
void placeBand(Region &band, uint32_t k, uint32_t n, uint32_t x, uint32_t y, uint32_t width,
               uint32_t height)
{
    const uint32_t rows = height / n;
    const uint32_t extra = height % n;
    band.index = k;
    band.begin.x = x;
    band.begin.y = y + k * rows + std::min(k, extra);
    band.end.x = x + width;
    band.end.y = band.begin.y + rows + (k < extra ? 1 : 0);
    band.current = band.begin;
    band.request = -1;
}

// The bands of one image phase with their completion signal. Bands live for one phase: the
// caller creates them, starts their threads and joins them (join, or wait) before the next.
template <class Region> class ThreadImageRegionSystemT {
public:
    using RowFunction = std::function<void(uint32_t row, uint32_t columnBegin, uint32_t columnEnd)>;

    ThreadImageRegionSystemT() = default;
    // Joins what is still running, so that no record is destroyed with a live thread.
    ~ThreadImageRegionSystemT() { join(); }
    ThreadImageRegionSystemT(const ThreadImageRegionSystemT &) = delete;
    ThreadImageRegionSystemT &operator=(const ThreadImageRegionSystemT &) = delete;

    void setErrorObserver(IThreadErrorObserver *observer) { m_errorObserver = observer; }
    void setThreadLauncher(ThreadLauncher launcher) { m_launcher = std::move(launcher); }

    // Replaces the records (their threads joined first) by `count` empty ones; false, with no
    // records, when memory runs out.
    bool create(uint32_t count);
    // Splits the rectangle at (x, y) of the given size into min(threads, height) bands: the
    // first height mod n bands get one row more than the others.
    bool createBands(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t threads);
    uint32_t count() const { return m_count; }
    Region &region(uint32_t i) { return m_regions[i]; }

    // Starts one thread per band running `body`. A thread that cannot be created is reported;
    // the bands not started are closed (no thread steals from them) and the result is false.
    // The caller then still joins (or waits for) the bands that run.
    bool start(const std::function<void(Region &)> &body);
    // Waits for the completion signal of the started bands, then joins them in index order.
    void wait();
    // Joins every band thread.
    void join();

    // Runs the row loops of all bands, with stealing, as parts of the pool's loop (the caller
    // takes part) and returns when every row is done. A band is closed to thieves until a
    // thread runs it: a pool with fewer free threads than bands runs the rest later, and a
    // thief must never wait for a band that no thread answers for.
    void runWithStealing(WorkerPool &pool, const RowFunction &row);
    // The row loop of a band with stealing: processes its rows, then takes rows from the band
    // with the most work left until none has rows to give; ends with the band's completion.
    void processRowsWithStealing(Region &band, const RowFunction &row);
    // Marks the band finished and signals when it is the last one running.
    void complete(Region &band);

private:
    int32_t searchVictim(const Region &band) const;
    void reportError(const String &message);

    Vector<Region, false> m_regions;
    uint32_t m_count = 0;
    std::mutex m_mutex;
    std::condition_variable m_condition;
    uint64_t m_signals = 0;
    std::atomic<uint32_t> m_pending{0};
    bool m_waitable = false;
    ThreadLauncher m_launcher = defaultThreadLauncher();
    IThreadErrorObserver *m_errorObserver = nullptr;
};

extern template class ThreadImageRegionSystemT<ThreadImageRegion>;

} // namespace qx::vantu
