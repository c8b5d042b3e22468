// Timestamp-based delivery: maps the peer's 32-bit timestamps to local play times, across the wrap of the timestamps
// (every 71.6 minutes) and the drift between the two clocks.
//
// No lock: it is part of the receiver buffer, and guarded with it by the engine's lock for the receiving side.
#pragma once

#include "zytcore/runtime/clock.h"

#include <cstdint>
#include <optional>

namespace zyt {

/// Averages drift samples a thousand at a time, and splits off what is too much to leave in the average.
class CDriftTracer {
public:
    /// True if the sample completed an average.
    bool update(sync::Duration sample);
    void forceDrift(sync::Duration drift) { drift_ = drift; }

    sync::Duration drift() const { return drift_; }
    /// What the last update took out of the drift, to be moved into the time base.
    sync::Duration overdrift() const { return overdrift_; }

private:
    sync::Duration drift_{};
    sync::Duration overdrift_{};
    sync::Duration sum_{};
    int count_ = 0;
};

class CTsbpdTime {
public:
    /// What one time keeper hands to another that is to play in step with it.
    struct GroupTime {
        sync::TimePoint timeBase{};
        bool wrapCheck = false;
        sync::Duration drift{};
    };

    /// `timeBase` is the local time of the peer's timestamp 0.
    void setTsbPdMode(sync::TimePoint timeBase, bool wrapCheck, sync::Duration delay);
    bool isEnabled() const { return enabled_; }
    sync::Duration drift() const { return tracer_.drift(); }

    /// Follows the wrap. Must see a timestamp from the last 30 s before it and one from 30 s to 60 s after it.
    void updateTsbPdTimeBase(uint32_t timestamp);
    /// Takes the timestamp and round-trip time of an ACKACK that arrived at `arrival`. True if a new drift was taken.
    bool addDriftSample(uint32_t timestamp, int rttUs, sync::TimePoint arrival);

    sync::TimePoint getTsbPdTimeBase(uint32_t timestamp) const;
    sync::TimePoint getPktTsbPdBaseTime(uint32_t timestamp) const;
    sync::TimePoint getPktTsbPdTime(uint32_t timestamp) const { return playTime(unwrap(timestamp)); }

    /// A recent timestamp with the wraps so far added. Unlike the timestamp, this stays good however long it is kept.
    sync::Duration unwrap(uint32_t timestamp) const;
    sync::TimePoint playTime(sync::Duration unwrapped) const;

    GroupTime getInternalTimeBase() const { return {timeBase_, wrapCheck_, drift()}; }
    void applyGroupTime(const GroupTime& time, sync::Duration delay);
    void applyGroupDrift(const GroupTime& time);

private:
    bool enabled_ = false;
    bool wrapCheck_ = false;
    sync::Duration delay_{};
    sync::TimePoint timeBase_{};
    sync::Duration wrapped_{}; // The part of the time base that wraps have added.
    std::optional<int> firstRttUs_;
    CDriftTracer tracer_;
};

} // namespace zyt
