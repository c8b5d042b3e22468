// Spaces a connection's packets by the interval that congestion control asks for. It has no lock and reads no clock.
#pragma once

#include "zytcore/runtime/clock.h"

#include <algorithm>

namespace zyt {

/// A thread that wakes late makes up for it by sending back to back, so the average rate is kept however coarse its
/// sleep. Time in which there was nothing to send earns no such credit.
class Pacer {
public:
    sync::Duration sendInterval() const { return sendInterval_; }
    void setSendInterval(sync::Duration interval) { sendInterval_ = interval; }

    sync::TimePoint nextSendTime() const { return nextSendTime_; }
    bool due(sync::TimePoint now) const { return nextSendTime_ <= now; }

    /// A packet that was due has left. The second of a probe pair follows the first at once.
    void sent(sync::TimePoint now, bool startsProbe)
    {
        if (busy_)
            sendTimeDiff_ += now - nextSendTime_;
        busy_ = true;

        const sync::Duration pause = startsProbe ? sync::Duration::zero() : sendInterval_;
        const sync::Duration madeUp = std::min(pause, sendTimeDiff_);
        sendTimeDiff_ -= madeUp;
        nextSendTime_ = now + pause - madeUp;
    }

    /// There is nothing to send for the moment.
    void rest()
    {
        busy_ = false;
        sendTimeDiff_ = sync::Duration::zero();
    }

    /// The next packet is urgent.
    void hurry(sync::TimePoint now) { nextSendTime_ = std::min(nextSendTime_, now); }

private:
    sync::Duration sendInterval_{};
    sync::Duration sendTimeDiff_{}; ///< lateness not yet made up
    sync::TimePoint nextSendTime_;
    bool busy_ = false;
};

} // namespace zyt
