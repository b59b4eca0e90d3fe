#include "foundation/time.h"

#include <cstring>
#include <vector>

namespace qx::sys {

namespace impl {

Time::Time()
{
    ticks = ticksNow();
    const time_t now = std::time(nullptr);
    wallTime = int64_t(now);
    localtime_r(&now, &local);
    gmtime_r(&now, &utc);
}

uint64_t Time::ticksNow()
{
    // CLOCK_MONOTONIC already counts nanoseconds: the tick ratio is 1.
    struct timespec ts = {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

uint64_t Time::diff(uint64_t a, uint64_t b)
{
    return b > a ? (b - a) / 1000 : 0;
}

String Time::durationToString(uint64_t us)
{
    const unsigned long long hours = us / 3600000000ull;
    const unsigned minutes = unsigned((us / 60000000ull) % 60);
    const unsigned seconds = unsigned((us / 1000000ull) % 60);
    const unsigned milliseconds = unsigned((us / 1000) % 1000);
    const unsigned microseconds = unsigned(us % 1000);

    if (us >= 3600000000ull)
        return String::format("%lluh %um %us %u.%03ums", hours, minutes, seconds, milliseconds,
                              microseconds);
    if (minutes != 0)
        return String::format("%um %us %u.%03ums", minutes, seconds, milliseconds, microseconds);
    if (seconds != 0)
        return String::format("%us %u.%03ums", seconds, milliseconds, microseconds);
    if (milliseconds != 0)
        return String::format("%u.%03ums", milliseconds, microseconds);
    if (microseconds != 0)
        return String::format("%uμs", microseconds);
    return String("0μs");
}

String Time::_strftime(const char *format, const struct tm &time)
{
    if (!format)
        return String("");
    // strftime returns 0 both for a buffer too small and for an empty result; growing without
    // a bound would never end on the latter. No conversion yields more than a few hundred
    // bytes unless a field width asks for it, so the bound scales with the format's length.
    const size_t formatLength = std::strlen(format);
    const size_t limit = 65536 + 256 * formatLength;
    std::vector<char> buffer;
    for (size_t size = 100; size <= limit; size += 100) {
        buffer.resize(size);
        const size_t written = std::strftime(buffer.data(), size, format, &time);
        if (written > 0)
            return String(buffer.data(), written);
    }
    return String("");
}

} // namespace impl

Time::Time() : RefersTo<RefCounted>(new impl::Time())
{
}

Time Time::now()
{
    return Time();
}

uint64_t Time::year()
{
    const Time stamp;
    uint64_t result = 0;
    if (!String::parse(impl::Time::_strftime("%Y", stamp.local()), result, String::Radix::Dec))
        return 0;
    return result;
}

String Time::elapsedToString() const
{
    return impl::Time::durationToString(impl::Time::diff(stamp().ticks, impl::Time::ticksNow()));
}

} // namespace qx::sys
