#pragma once

#include "foundation/refcounted.h"
#include "foundation/string.h"

#include <cstdint>
#include <ctime>

namespace qx::sys {

namespace impl {

// One time stamp: a monotonic clock reading for measuring durations and the wall-clock time
// with its own local and UTC breakdowns, so that other threads' clock calls cannot change them.
class Time final : public RefCounted {
public:
    Time();

    // Formats a broken-down time with the strftime codes; a format whose result is empty
    // gives the empty string.
    static String _strftime(const char *format, const struct tm &time);
    // Microseconds from monotonic reading a to reading b (0 when b is not after a).
    static uint64_t diff(uint64_t a, uint64_t b);
    // A duration in microseconds as "1h 2m 3s 4.005ms", "12.005ms", "999μs" and so on.
    static String durationToString(uint64_t microseconds);
    // The monotonic clock in its native ticks.
    static uint64_t ticksNow();

    uint64_t ticks = 0;
    int64_t wallTime = 0;
    struct tm local = {};
    struct tm utc = {};
};

} // namespace impl

// Shared, immutable time stamp taken at construction.
class Time : public RefersTo<RefCounted> {
public:
    Time();

    static Time now();
    // The current local calendar year; 0 when it cannot be read.
    static uint64_t year();

    // The time elapsed since the stamp was taken, as text.
    String elapsedToString() const;

    uint64_t ticks() const { return stamp().ticks; }
    int64_t wallTime() const { return stamp().wallTime; }
    const struct tm &local() const { return stamp().local; }
    const struct tm &utc() const { return stamp().utc; }

private:
    const impl::Time &stamp() const { return *static_cast<const impl::Time *>(m_ptr); }
};

} // namespace qx::sys
