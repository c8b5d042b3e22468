// The smoothed round-trip time and its variance, in microseconds. One thread feeds it; any may read it.
#pragma once

#include "zytcore/runtime/clock.h"
#include "zytcore/runtime/relaxed.h"

#include <cstdint>
#include <cstdlib>

namespace zyt {

/// `average` with one part in `weight` replaced by `sample`.
constexpr int32_t movingAverage(int32_t average, int64_t sample, int weight)
{
    return static_cast<int32_t>((int64_t{average} * (weight - 1) + sample) / weight);
}

class RttEstimate {
public:
    int32_t smoothed() const { return smoothedRtt_; }
    int32_t variance() const { return rttVar_; }
    /// A time that hardly any round trip exceeds.
    sync::Duration upperBound() const { return sync::Duration(smoothed() + 4 * int64_t{variance()}); }
    /// A time that hardly any round trip undercuts; negative while the estimate is rough.
    sync::Duration lowerBound() const { return sync::Duration(smoothed() - 4 * int64_t{variance()}); }

    /// Starts from what an earlier connection to the same host found.
    void assume(int32_t rtt)
    {
        smoothedRtt_ = rtt;
        rttVar_ = rtt / 2;
    }

    /// A round trip that this side has timed.
    void addSample(int32_t rtt)
    {
        if (!firstRttSampled_) {
            assume(rtt);
            firstRttSampled_ = true;
            return;
        }
        rttVar_ = movingAverage(rttVar_, std::abs(rtt - smoothed()), 4);
        smoothedRtt_ = movingAverage(smoothedRtt_, rtt, 8);
    }

    /// The peer's own estimate, from an ACK. A side that receives no data times nothing itself, and copies it.
    void addPeerEstimate(int32_t rtt, int32_t variance, bool timesItself)
    {
        const bool measured = rtt != INITIAL_RTT && variance != INITIAL_RTT / 2;
        if (rtt < 0 || variance < 0 || (!measured && (!firstRttSampled_ || timesItself)))
            return;
        if (firstRttSampled_ && timesItself) {
            addSample(rtt);
            return;
        }
        smoothedRtt_ = rtt;
        rttVar_ = variance;
        firstRttSampled_ = true;
    }

private:
    static constexpr int32_t INITIAL_RTT = 100'000;

    Relaxed<int32_t> smoothedRtt_{INITIAL_RTT};
    Relaxed<int32_t> rttVar_{INITIAL_RTT / 2};
    bool firstRttSampled_ = false;
};

} // namespace zyt
