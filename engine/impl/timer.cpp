#include "engine/impl/timer.h"

#include <chrono>
#include <utility>

namespace qx::vantu_sdk::impl {

Timer::Timer(uint64_t periodMs, Callback callback)
    : m_period(periodMs), m_callback(std::move(callback))
{
    // The thread is the last member: it starts only once the rest of the timer exists.
    m_thread = std::thread([this] { run(); });
}

Timer::~Timer()
{
    stop();
}

void Timer::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stop)
            return;
        m_stop = 1;
    }
    if (m_thread.joinable())
        m_thread.join();
}

void Timer::run()
{
    for (;;) {
        if (m_period > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(m_period));
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stop)
                return;
        }
        m_callback();
    }
}

} // namespace qx::vantu_sdk::impl
