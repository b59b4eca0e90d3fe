#include "renderer/core/timer.h"

#include <algorithm>
#include <ctime>

namespace qx::vantu {

// CLOCK_MONOTONIC counts nanoseconds.
const float Timer::s_InvClockFrequency = 1.0f / 1e9f;

uint64_t Timer::now()
{
    timespec time{};
    clock_gettime(CLOCK_MONOTONIC, &time);
    // A reading of 0 would mean "not stamped".
    return std::max<uint64_t>(uint64_t(time.tv_sec) * 1000000000ull + uint64_t(time.tv_nsec), 1);
}

void Timer::start()
{
    begin = now();
    end = 0;
}

void Timer::stop()
{
    if (running())
        end = now();
}

void Timer::resume()
{
    if (running())
        return;
    const uint64_t shown = begin != 0 ? end - begin : 0;
    begin = now() - shown;
    end = 0;
}

float Timer::seconds() const
{
    if (begin == 0 && end == 0)
        return 0.0f;
    const uint64_t last = end != 0 ? end : now();
    const float elapsed = float(last - begin) * s_InvClockFrequency;
    return std::max(elapsed, 1e-9f);
}

} // namespace qx::vantu
