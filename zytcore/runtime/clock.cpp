// Reading the clock, and the texts of a time.
#include "zytcore/runtime/clock.h"

#include <array>
#include <iomanip>
#include <sstream>

namespace zyt::sync {
namespace {

// Reads the monotonic clock in whole microseconds and turns times into text. One text splits the
// time since the clock's epoch into days and a time of day; the other shifts the current wall
// clock by the distance between the given moment and now, then has the locale lay it out. Both pad
// the microseconds to the same number of digits.
std::string zeroPadded(int64_t value, int digits)
{
    std::ostringstream text;
    // A global locale that groups digits could otherwise put a separator into the six digits of
    // the microseconds.
    text.imbue(std::locale::classic());
    text << std::setfill('0') << std::setw(digits) << value;
    return text.str();
}

} // namespace

TimePoint steady_clock::now() noexcept
{
    timespec time{};
    clock_gettime(CLOCK_MONOTONIC, &time);
    // Nanoseconds are cut off, not rounded: 1999 ns count as 1 µs.
    return TimePoint(seconds_from(time.tv_sec) + microseconds_from(time.tv_nsec / 1'000));
}

std::string FormatTime(TimePoint time)
{
    const auto days = std::chrono::floor<std::chrono::days>(time.time_since_epoch());
    const std::chrono::hh_mm_ss clock(time.time_since_epoch() - days);
    return (days.count() != 0 ? std::to_string(days.count()) + "D " : "") + zeroPadded(clock.hours().count(), 2) + ":" +
           zeroPadded(clock.minutes().count(), 2) + ":" + zeroPadded(clock.seconds().count(), 2) + "." +
           zeroPadded(clock.subseconds().count(), clockSubsecondPrecision()) + " [STDY]";
}

std::string FormatTimeSys(TimePoint time)
{
    const std::time_t wall = std::time(nullptr);
    const Duration fraction = time.time_since_epoch() % 1s;
    const auto ahead = std::chrono::floor<std::chrono::seconds>(time - steady_clock::now() + fraction);
    return formatTimeOfDay(wall + ahead.count(), fraction.count()) + " [SYST]";
}

std::string formatTimeOfDay(std::time_t seconds, int64_t microseconds)
{
    std::tm local{};
    std::array<char, 64> text;
    // The point in the format keeps the text from being empty even if the locale's time is, so a
    // result of 0 can only mean failure.
    if (!localtime_r(&seconds, &local) || std::strftime(text.data(), text.size(), "%X.", &local) == 0)
        return {};
    return text.data() + zeroPadded(microseconds, clockSubsecondPrecision());
}

} // namespace zyt::sync
