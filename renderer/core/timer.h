#pragma once

#include <cstdint>

namespace qx::vantu {

// The renderer's stopwatch, in ticks of the monotonic clock. A raw reading of that clock also
// serves as the key of a render run.
class Timer {
public:
    // Seconds per tick of the monotonic clock.
    static const float s_InvClockFrequency;

    // The current reading of the monotonic clock, in ticks; never 0.
    static uint64_t now();

    // begin = now, end = 0.
    void start();
    // end = now, only while running.
    void stop();
    // Continues a stopped timer with the time it showed; a timer that never ran simply starts.
    // Nothing happens while it runs.
    void resume();
    bool running() const { return begin != 0 && end == 0; }
    // (end, or now while running, minus begin) in seconds, in single precision and at least
    // 1e-9; exactly 0 for a timer that never ran.
    float seconds() const;

    // 0: not stamped.
    uint64_t begin = 0;
    uint64_t end = 0;
};

} // namespace qx::vantu
