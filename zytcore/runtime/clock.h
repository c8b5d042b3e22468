// The one clock of the library: monotonic, counting microseconds. Any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>

namespace zyt {
using namespace std::chrono_literals;
} // namespace zyt

namespace zyt::sync {

/// CLOCK_MONOTONIC.
struct steady_clock {
    using duration = std::chrono::microseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<steady_clock>;
    static constexpr bool is_steady = true;

    static time_point now() noexcept;
};

using Duration = steady_clock::duration;
/// `TimePoint{}` means that no time is set; the clock never gives it.
using TimePoint = steady_clock::time_point;

constexpr bool isZero(TimePoint time)
{
    return time == TimePoint{};
}

// The counts are truncated toward zero.

constexpr int64_t count_microseconds(Duration duration)
{
    return duration.count();
}

constexpr int64_t count_milliseconds(Duration duration)
{
    return duration.count() / 1'000;
}

constexpr int64_t count_seconds(Duration duration)
{
    return duration.count() / 1'000'000;
}

// Counts may come from an application, so a product that is too large wraps instead of overflowing.

constexpr Duration microseconds_from(int64_t count)
{
    return Duration(count);
}

constexpr Duration milliseconds_from(int64_t count)
{
    return Duration(static_cast<int64_t>(static_cast<uint64_t>(count) * 1'000));
}

constexpr Duration seconds_from(int64_t count)
{
    return Duration(static_cast<int64_t>(static_cast<uint64_t>(count) * 1'000'000));
}

/// The number of digits that the time texts show after the decimal point.
constexpr int clockSubsecondPrecision()
{
    return 6;
}

/// The time since the clock's epoch, as in "1D 01:01:01.500000 [STDY]".
std::string FormatTime(TimePoint time);
/// The local time of day at that moment, as in "14:03:27.045113 [SYST]".
std::string FormatTimeSys(TimePoint time);
/// A wall-clock time as the locale shows a time of day, with the microseconds after a point. Empty if it cannot.
std::string formatTimeOfDay(std::time_t seconds, int64_t microseconds);

/// Publishes a time to other threads, sequentially consistent.
inline void store_time_point(std::atomic<TimePoint>& target, TimePoint time)
{
    target.store(time);
}

} // namespace zyt::sync
