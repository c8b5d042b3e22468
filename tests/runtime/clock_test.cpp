// The clock, its units and its texts.
#include "zytcore/runtime/clock.h"

#include <gmock/gmock.h>

namespace zyt::sync {
namespace {

// Checks the conversions between counts and durations at compile time, then the clock's reading
// and its texts at run time. Counting drops the fraction towards zero, so -1500us gives -1 and not
// -2.
static_assert(count_milliseconds(-1500us) == -1 && count_milliseconds(1999us) == 1 && count_seconds(999'999us) == 0);
static_assert(seconds_from(3) == 3s && milliseconds_from(-2) == -2ms);
// The multiplication by 1000 wraps modulo 2^64 to -1000 microseconds.
static_assert(milliseconds_from(INT64_MAX) == -1ms, "wraps without overflowing");

TEST(Clock, CountsTheMicrosecondsOfTheSystemsMonotonicClock)
{
    const auto system = [] {
        return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now().time_since_epoch());
    };
    const Duration before = system();
    const Duration now = steady_clock::now().time_since_epoch();
    EXPECT_LE(before, now);
    // Both bounds admit equality, since neighbouring readings may fall in the same microsecond.
    EXPECT_LE(now, system());
}

TEST(Clock, ShowsDaysOnlyFromTheFirstWholeOne)
{
    EXPECT_EQ(FormatTime(TimePoint{}), "00:00:00.000000 [STDY]");
    EXPECT_EQ(FormatTime(TimePoint(3661s + 250us)), "01:01:01.000250 [STDY]");
    EXPECT_EQ(FormatTime(TimePoint(24h - 1us)), "23:59:59.999999 [STDY]");
    EXPECT_EQ(FormatTime(TimePoint(24h)), "1D 00:00:00.000000 [STDY]");
    // 2425 hours are 101 days and 1 hour.
    EXPECT_EQ(FormatTime(TimePoint(2425h + 61s + 500ms)), "101D 01:01:01.500000 [STDY]");
}

TEST(Clock, ShowsAMomentAsLocalTimeOfDay)
{
    // POSIX counts offsets west of Greenwich, so -2 means two hours ahead of UTC, and 01:01:01
    // shows as 03:01:01.
    setenv("TZ", "EAST-2", 1);
    tzset();
    EXPECT_EQ(formatTimeOfDay(3661, 42), "03:01:01.000042");

    const std::time_t before = std::time(nullptr);
    const std::string text = FormatTimeSys(std::chrono::floor<std::chrono::seconds>(steady_clock::now()) + 1h + 42us);
    std::vector<std::string> possible;
    // Flooring and the time between the two clock readings blur the wall second, so each candidate
    // from two seconds earlier up to now is accepted.
    for (std::time_t wall = before - 2, last = std::time(nullptr); wall <= last; ++wall)
        possible.push_back(formatTimeOfDay(wall + 3600, 42) + " [SYST]");
    EXPECT_THAT(possible, testing::Contains(text));
}

} // namespace
} // namespace zyt::sync
