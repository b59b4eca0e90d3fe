#include "foundation/time.h"

#include <gtest/gtest.h>

#include <clocale>
#include <ctime>
#include <string>

using qx::sys::Time;
using TimeImpl = qx::sys::impl::Time;

namespace {

TEST(Time, DurationTextsPickTheLargestUnitPresent)
{
    struct Case {
        uint64_t microseconds;
        const char *text;
    };
    const Case cases[] = {
        {0, "0μs"},
        {1, "1μs"},
        {999, "999μs"},
        {1000, "1.000ms"},
        {12005, "12.005ms"},
        {1000000, "1s 0.000ms"},
        {59999999, "59s 999.999ms"},
        {120000000, "2m 0s 0.000ms"},
        {3599999999ull, "59m 59s 999.999ms"},
        {3600000000ull, "1h 0m 0s 0.000ms"},
        {3723004005ull, "1h 2m 3s 4.005ms"},
        {360000000000000ull, "100000h 0m 0s 0.000ms"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.microseconds);
        EXPECT_EQ(std::string(TimeImpl::durationToString(c.microseconds).buf()), c.text);
    }
}

TEST(Time, DiffCountsWholeMicrosecondsForward)
{
    EXPECT_EQ(TimeImpl::diff(0, 5000), 5u);
    EXPECT_EQ(TimeImpl::diff(1000, 1999), 0u);
    EXPECT_EQ(TimeImpl::diff(1000, 3001000), 3000u);
    EXPECT_EQ(TimeImpl::diff(5000, 0), 0u) << "a reading before the stamp is no negative wrap";
}

TEST(Time, StampKeepsConsistentBreakdownsAndIsShared)
{
    const Time stamp;
    const time_t wall = time_t(stamp.wallTime());
    struct tm utc = {};
    struct tm local = {};
    gmtime_r(&wall, &utc);
    localtime_r(&wall, &local);
    EXPECT_EQ(stamp.utc().tm_year, utc.tm_year);
    EXPECT_EQ(stamp.utc().tm_yday, utc.tm_yday);
    EXPECT_EQ(stamp.utc().tm_hour, utc.tm_hour);
    EXPECT_EQ(stamp.utc().tm_sec, utc.tm_sec);
    EXPECT_EQ(stamp.local().tm_hour, local.tm_hour);
    EXPECT_EQ(stamp.local().tm_min, local.tm_min);

    const Time copy = stamp;
    EXPECT_EQ(copy.get(), stamp.get());
    const Time later = Time::now();
    EXPECT_NE(later.get(), stamp.get());
    EXPECT_GE(later.ticks(), stamp.ticks());
}

TEST(Time, ElapsedTextOfAFreshStampIsShort)
{
    const Time stamp;
    const std::string text = stamp.elapsedToString().buf();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find('h'), std::string::npos) << text;
    EXPECT_EQ(text.back(), 's') << text;
}

TEST(Time, StrftimeGrowsForLongResultsAndStopsOnEmptyOnes)
{
    struct tm when = {};
    when.tm_year = 131; // 2031
    when.tm_mon = 5;
    when.tm_mday = 27;
    when.tm_hour = 14;
    when.tm_min = 21;
    when.tm_sec = 43;

    EXPECT_EQ(std::string(TimeImpl::_strftime("%d-%m-%Y %I:%M:%S", when).buf()),
              "27-06-2031 02:21:43");

    const std::string prefix(250, 'x');
    const std::string longText = TimeImpl::_strftime((prefix + " %Y").c_str(), when).buf();
    EXPECT_EQ(longText, prefix + " 2031");

    // strftime reports an empty result like a buffer that is too small; both must end.
    EXPECT_EQ(std::string(TimeImpl::_strftime("", when).buf()), "");
    // German has no AM/PM marker; the locale is switched for this thread only.
    const locale_t german = newlocale(LC_TIME_MASK, "de_DE.UTF-8", locale_t(0));
    if (german) {
        const locale_t previous = uselocale(german);
        EXPECT_EQ(std::string(TimeImpl::_strftime("%p", when).buf()), "");
        uselocale(previous);
        freelocale(german);
    }
}

TEST(Time, YearIsTheLocalCalendarYear)
{
    const time_t now = std::time(nullptr);
    struct tm local = {};
    localtime_r(&now, &local);
    const uint64_t expected = uint64_t(local.tm_year + 1900);
    const uint64_t year = Time::year();
    // Around midnight on New Year's Eve the two readings may straddle the change.
    EXPECT_TRUE(year == expected || year == expected + 1) << year;
}

} // namespace
