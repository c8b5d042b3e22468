// The time base of timestamp-based delivery. Runs under the engine's lock for the receiving side.
#include "zytcore/buffer/tsbpd_time.h"

#include "zytcore/runtime/logging.h"

#include <algorithm>

namespace zyt {

namespace {

constexpr int DRIFT_SAMPLES = 1000;
constexpr sync::Duration MAX_DRIFT = 5ms;

// Timestamps are 32-bit microseconds, so a cycle is 2^32 us, about 4295 s. The shift needs 64
// bits, as an int cannot hold the result.
constexpr sync::Duration TIMESTAMP_CYCLE{int64_t{1} << 32};
/// Timestamps of both cycles are expected from this long before a wrap until this long after it.
constexpr sync::Duration WRAP_MARGIN = 30s;

} // namespace

bool CDriftTracer::update(sync::Duration sample)
{
    overdrift_ = {};
    sum_ += sample;
    if (++count_ < DRIFT_SAMPLES)
        return false;

    drift_ = sum_ / count_;
    sum_ = {};
    count_ = 0;
    // An average of 7 ms splits into 5 ms of overdrift and 2 ms of drift. One of 12 ms leaves 7 ms
    // of drift, because at most 5 ms moves at a time.
    if (std::chrono::abs(drift_) > MAX_DRIFT) {
        overdrift_ = std::clamp(drift_, -MAX_DRIFT, MAX_DRIFT);
        drift_ -= overdrift_;
    }
    return true;
}

void CTsbpdTime::setTsbPdMode(sync::TimePoint timeBase, bool wrapCheck, sync::Duration delay)
{
    enabled_ = true;
    wrapCheck_ = wrapCheck;
    delay_ = delay;
    timeBase_ = timeBase;
}

void CTsbpdTime::updateTsbPdTimeBase(uint32_t timestamp)
{
    const sync::Duration time(timestamp);
    if (!wrapCheck_ && time >= TIMESTAMP_CYCLE - WRAP_MARGIN) {
        wrapCheck_ = true;
        ZYT_LOG(tslog.Debug, "tsbpd wrap period begins with ts=" << timestamp
                                                                 << " TIME BASE: " << sync::FormatTime(timeBase_)
                                                                 << " drift: " << drift().count() << "us.");
    } else if (wrapCheck_ && time >= WRAP_MARGIN && time <= 2 * WRAP_MARGIN) {
        // Until here getTsbPdTimeBase() added the cycle to small timestamps one by one. Moving the
        // base and clearing the flag together gives them the same result, and the 30 s wait lets
        // late packets from before the wrap still use the old base.
        wrapCheck_ = false;
        timeBase_ += TIMESTAMP_CYCLE;
        // Must grow with the base: playTime() subtracts it again, so values unwrapped before the
        // wrap keep their play time.
        wrapped_ += TIMESTAMP_CYCLE;
        ZYT_LOG(tslog.Debug, "tsbpd wrap period ends with ts=" << timestamp
                                                               << " - NEW TIME BASE: " << sync::FormatTime(timeBase_)
                                                               << " drift: " << drift().count() << "us");
    }
}

bool CTsbpdTime::addDriftSample(uint32_t timestamp, int rttUs, sync::TimePoint arrival)
{
    if (!enabled_)
        return false;
    if (!firstRttUs_)
        firstRttUs_ = rttUs;

    // A path that has become slower delays the packet by half the growth of the round trip, and that is not drift.
    const sync::Duration slowerPath((int64_t{rttUs} - *firstRttUs_) / 2);
    // If the first round trip was 20 ms and this one is 30 ms, 5 ms of the lateness is put down to
    // the path. The base time leaves out the drift, so a sample measures the whole offset and not
    // its change.
    if (!tracer_.update(arrival - getPktTsbPdBaseTime(timestamp) - slowerPath))
        return false;
    // The tracer took this amount out of the drift, so base plus drift, and with it the play time,
    // is not changed by the split.
    timeBase_ += tracer_.overdrift();
    return true;
}

sync::TimePoint CTsbpdTime::getTsbPdTimeBase(uint32_t timestamp) const
{
    const bool inNextCycle = wrapCheck_ && sync::Duration(timestamp) <= 2 * WRAP_MARGIN;
    return inNextCycle ? timeBase_ + TIMESTAMP_CYCLE : timeBase_;
}

sync::TimePoint CTsbpdTime::getPktTsbPdBaseTime(uint32_t timestamp) const
{
    return getTsbPdTimeBase(timestamp) + sync::Duration(timestamp);
}

sync::Duration CTsbpdTime::unwrap(uint32_t timestamp) const
{
    return getPktTsbPdBaseTime(timestamp) - timeBase_ + wrapped_;
}

sync::TimePoint CTsbpdTime::playTime(sync::Duration unwrapped) const
{
    return timeBase_ + (unwrapped - wrapped_) + delay_ + drift();
}

void CTsbpdTime::applyGroupTime(const GroupTime& time, sync::Duration delay)
{
    setTsbPdMode(time.timeBase, time.wrapCheck, delay);
    tracer_.forceDrift(time.drift);
}

void CTsbpdTime::applyGroupDrift(const GroupTime& time)
{
    // The delay and the enabled flag stay as they are, unlike in applyGroupTime().
    timeBase_ = time.timeBase;
    wrapCheck_ = time.wrapCheck;
    tracer_.forceDrift(time.drift);
}

} // namespace zyt
