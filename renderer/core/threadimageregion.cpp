#include "renderer/core/threadimageregion.h"

#include "foundation/logging.h"
#include "foundation/parallel.h"

#include <algorithm>

namespace qx::vantu {

template <class Region> bool ThreadImageRegionSystemT<Region>::create(uint32_t count)
{
    join();
    m_regions.free();
    m_count = 0;
    m_signals = 0;
    m_waitable = false;
    if (count == 0)
        return true;
    if (!m_regions.create(count))
        return false;
    m_count = count;
    return true;
}

template <class Region>
bool ThreadImageRegionSystemT<Region>::createBands(uint32_t x, uint32_t y, uint32_t width,
                                                   uint32_t height, uint32_t threads)
{
    const uint32_t n = std::min(std::max(threads, 1u), height);
    if (!create(n))
        return false;
    if (n == 0)
        return true;
    for (uint32_t k = 0; k < n; ++k) {
        m_regions[k].system = this;
        placeBand(m_regions[k], k, n, x, y, width, height);
    }
    return true;
}

template <class Region>
bool ThreadImageRegionSystemT<Region>::start(const std::function<void(Region &)> &body)
{
    m_signals = 0;
    m_pending = m_count;
    m_waitable = m_count > 0;
    for (uint32_t k = 0; k < m_count; ++k) {
        Region &band = m_regions[k];
        try {
            band.thread = m_launcher([&band, body] { body(band); });
        } catch (const std::exception &error) {
            reportError(
                String::format("Image band thread %u could not be started: %s.", k, error.what()));
            // A thief that already asked a band without a thread is released by the closed
            // word; the completion count then only waits for the bands that run.
            for (uint32_t j = k; j < m_count; ++j)
                complete(m_regions[j]);
            return false;
        }
    }
    return true;
}

template <class Region>
void ThreadImageRegionSystemT<Region>::runWithStealing(WorkerPool &pool, const RowFunction &row)
{
    if (m_count == 0)
        return;
    m_signals = 0;
    m_pending = m_count;
    m_waitable = true;
    // A closed word (the band's own index) is never asked: only the band's own part opens it.
    for (uint32_t k = 0; k < m_count; ++k)
        m_regions[k].request = int32_t(k);
    pool.run(m_count, [&](uint64_t part) {
        Region &band = m_regions[part];
        band.request = -1;
        try {
            processRowsWithStealing(band, row);
        } catch (...) {
            // A thief waiting for this band is released by the closed word.
            complete(band);
            throw;
        }
    });
    wait();
}

template <class Region> void ThreadImageRegionSystemT<Region>::complete(Region &band)
{
    band.request.exchange(int32_t(band.index));
    if (m_pending.fetch_sub(1) == 1) {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_signals;
        m_condition.notify_one();
    }
}

template <class Region> void ThreadImageRegionSystemT<Region>::wait()
{
    // Without started bands no completion signal comes.
    if (m_waitable) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_condition.wait(lock, [this] { return m_signals > 0; });
        --m_signals;
        m_waitable = false;
    }
    join();
}

template <class Region> void ThreadImageRegionSystemT<Region>::join()
{
    for (uint32_t k = 0; k < m_count; ++k)
        if (m_regions[k].thread.joinable())
            m_regions[k].thread.join();
}

template <class Region>
int32_t ThreadImageRegionSystemT<Region>::searchVictim(const Region &band) const
{
    int32_t best = -1;
    uint64_t bestScore = 0;
    for (uint32_t k = 0; k < m_count; ++k) {
        const Region &other = m_regions[k];
        if (k == band.index || other.request.load() != -1)
            continue;
        const uint32_t currentRow = other.current.y;
        const uint32_t endRow = other.end.y;
        if (currentRow >= endRow || endRow - currentRow - 1 < 2)
            continue;
        const uint64_t score =
            uint64_t(other.end.x - other.begin.x) * uint64_t(endRow - currentRow - 1);
        if (best < 0 || score > bestScore) {
            best = int32_t(k);
            bestScore = score;
        }
    }
    return best;
}

template <class Region>
void ThreadImageRegionSystemT<Region>::processRowsWithStealing(Region &band, const RowFunction &row)
{
    const int32_t self = int32_t(band.index);
    for (;;) {
        while (band.current.y < band.end.y) {
            // Requests are answered at row starts only.
            const int32_t r = band.request.load();
            if (r != -1) {
                if (r != self && uint32_t(r) < m_count && band.current.y + 1 < band.end.y) {
                    const uint32_t mid = (band.end.y + band.current.y) / 2;
                    Region &thief = m_regions[r];
                    thief.begin.x = band.begin.x;
                    thief.begin.y = mid;
                    thief.current = thief.begin;
                    thief.end = band.end;
                    band.end.y = mid;
                    // The grant publishes the thief's new rows.
                    thief.request.exchange(r);
                }
                band.request.exchange(-1);
            }
            row(band.current.y, band.current.x, band.end.x);
            band.current.x = band.begin.x;
            band.current.y = band.current.y + 1;
        }
        bool granted = false;
        for (;;) {
            const int32_t v = searchVictim(band);
            if (v < 0)
                break;
            Region &victim = m_regions[v];
            int32_t expected = -1;
            if (!victim.request.compare_exchange_strong(expected, self))
                continue;
            uint32_t spins = 0;
            while (victim.request.load() == self) {
                std::atomic_thread_fence(std::memory_order_seq_cst);
                // A band that asked this one (from a stale view of its rows) is refused, so
                // that two bands never wait for each other.
                int32_t mine = band.request.load();
                if (mine != -1 && mine != self)
                    band.request.compare_exchange_strong(mine, -1);
                spinPause(spins);
            }
            int32_t own = self;
            if (band.request.compare_exchange_strong(own, -1)) {
                granted = true;
                break;
            }
        }
        if (!granted) {
            complete(band);
            return;
        }
    }
}

template <class Region> void ThreadImageRegionSystemT<Region>::reportError(const String &message)
{
    logError("%s", message.buf());
    if (m_errorObserver)
        m_errorObserver->onThreadError(message);
}

template class ThreadImageRegionSystemT<ThreadImageRegion>;

} // namespace qx::vantu
