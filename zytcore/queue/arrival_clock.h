// Turns the kernel's receive timestamps, which are on the wall clock, into times on the steady clock.
#pragma once

#include "zytcore/runtime/clock.h"

#include <algorithm>
#include <chrono>

namespace zyt {

using WallTime = std::chrono::sys_time<std::chrono::microseconds>;

/// The times that it gives never go backwards and are never later than the batch's `now`.
class ArrivalClock {
public:
    /// Takes the readings of both clocks, made after the batch was read.
    void startBatch(sync::TimePoint now, WallTime wallNow)
    {
        const sync::Duration offset = wallNow.time_since_epoch() - now.time_since_epoch();
        wallClockStepped_ = !sync::isZero(now_) && std::chrono::abs(offset - offset_) > SMALLEST_STEP;
        offset_ = offset;
        now_ = now;
    }

    /// `stamp` is the zero time if the kernel gave none.
    sync::TimePoint arrivalOf(WallTime stamp)
    {
        // After a step there is no telling on which side of it the stamp was made.
        if (wallClockStepped_ || stamp == WallTime{})
            latest_ = now_;
        else
            latest_ = std::clamp(sync::TimePoint{stamp.time_since_epoch() - offset_}, latest_, now_);
        return latest_;
    }

private:
    /// The clocks run at the same rate, but they are not read at quite the same moment.
    static constexpr sync::Duration SMALLEST_STEP = std::chrono::milliseconds(1);

    sync::Duration offset_{};
    sync::TimePoint now_{};
    sync::TimePoint latest_{};
    bool wallClockStepped_ = false;
};

} // namespace zyt
