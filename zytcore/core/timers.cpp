// The timers of a connection, and the end of each round of the receiver thread, which runs them.
//
// A connection with nothing outstanding names the time of its next keep-alive or expiry round, so an idle one wakes
// the thread a few times a second, not a hundred.
#include "zytcore/core/core.h"

#include <algorithm>

namespace zyt {

namespace {

constexpr int32_t PACKETS_PER_LIGHT_ACK = 64;
constexpr int32_t MAX_EXP_ROUNDS = 16;
constexpr sync::Duration KEEPALIVE_INTERVAL = 1s;
/// Waking dormant timers costs a sender a system call, so they stay up through the pauses of a dialogue.
constexpr sync::Duration DORMANT_AFTER = 200ms;

} // namespace

void CUDT::checkTimers(TimePoint now)
{
    if (!stillConnected())
        return;
    checkACKTimer(now);

    // The other timers depend on the time alone, which is the same for all packets of a batch.
    if (std::exchange(lastTimerCheck_, now) == now)
        return;
    checkNAKTimer(now);
    if (checkExpTimer(now))
        return;
    checkSndTimers(now);
    if (now >= lastSendTime_.load() + KEEPALIVE_INTERVAL)
        sendCtrl(UMSG_KEEPALIVE, now);
}

void CUDT::checkACKTimer(TimePoint now)
{
    const int32_t maxPackets = congestion_->ACKMaxPackets();
    if (now >= nextAckTime_ || (maxPackets > 0 && pktCount_ >= maxPackets)) {
        sendCtrlAck(now);
        const Duration timeout(congestion_->ACKTimeout_us());
        nextAckTime_ = now + (timeout > Duration::zero() ? timeout : ACK_INTERVAL);
        pktCount_ = 0;
        lightAckCount_ = 1;
    } else if (pktCount_ >= lightAckCount_ * PACKETS_PER_LIGHT_ACK) {
        sendLightAck(now);
        ++lightAckCount_;
    }
}

bool CUDT::sendsPeriodicLossReports() const
{
    return config_.nakReport && filterRexmitLevel_ == ArqLevel::Always;
}

void CUDT::checkNAKTimer(TimePoint now)
{
    if (!sendsPeriodicLossReports() || now < nextNakTime_)
        return;
    const sync::ScopedLock lock(rcvBufferLock_);
    recordRefusedAsLost();
    if (rcvLossList_.getLossLength() > 0)
        sendPeriodicLossReport(now);
    nextNakTime_ = now + nakInterval_;
}

CUDT::TimePoint CUDT::expiryTime() const
{
    if (const int32_t timeout = congestion_->RTO(); timeout != 0)
        return lastRspTime_ + Duration(timeout);
    return lastRspTime_ + std::max(expCount_ * rtt_.upperBound() + ACK_INTERVAL, expCount_ * MIN_EXP_INTERVAL);
}

/// True if the peer has been silent for so long that the connection is broken.
bool CUDT::checkExpTimer(TimePoint now)
{
    if (now < expiryTime())
        return false;
    if (expCount_ > MAX_EXP_ROUNDS && now - lastRspTime_ > sync::milliseconds_from(config_.peerIdleTimeoutMs)) {
        breakConnection(GRACE_AFTER_TIMEOUT);
        return true;
    }
    ++expCount_;
    return false;
}

void CUDT::checkSndTimers(TimePoint now)
{
    const sync::ScopedLock lock(ackLock_);
    updateCC(TRANSEV_CHECKTIMER, {TIMERSTAGE_INIT, now});
    checkRexmitTimer(now);
    considerLegacyZytHandshake(false, now);
    cryptoControl_->sendKeysToPeer(KM_RESEND_ONLY, now);
}

/// When the ACKs have stopped, everything in flight is sent again: the peer cannot report the loss of the last packets.
void CUDT::checkRexmitTimer(TimePoint now)
{
    const Duration patience = (rtt_.upperBound() + 2 * ACK_INTERVAL) * rexmitCount_ + ACK_INTERVAL;
    if (now <= lastRspAckTime_ + patience || sndBuffer_->getCurrBufSize() == 0)
        return;
    const bool fast = congestion_->rexmitMethod() == ZytCongestion::REXMIT_FAST;
    if (fast && peerNakReport_)
        return;

    if (flightSize() > 0 && (fast || sndLossList_.getLossLength() == 0))
        sndStats_.total.lost += sndLossList_.insert(sndLastAck_, sndCurrSeqNo_);
    ++rexmitCount_;
    updateCC(TRANSEV_CHECKTIMER, {fast ? TIMERSTAGE_FASTREXMIT : TIMERSTAGE_REXMIT, now});
    reschedule_ = CSndUList::RESCHEDULE_EARLIER;
}

CUDT::TimePoint CUDT::finishRound(TimePoint now)
{
    if (wakeReaders_ || wakeWriters_)
        sync::CGlobEvent::triggerEvent();
    return std::min({finishReceiving(), finishSending(now), expiryTime(), lastSendTime_.load() + KEEPALIVE_INTERVAL});
}

// These two wake their side's threads, once for the whole round and with the lock released, and return when that
// side next needs its timers.

CUDT::TimePoint CUDT::finishReceiving()
{
    sync::UniqueLock lock(rcvBufferLock_);
    const bool acknowledged = std::exchange(wakeReaders_, false);
    const bool wakeDelivery = std::exchange(wakeDelivery_, false) || (acknowledged && tsbpdAckWakeup_);
    const bool wakeReaders = acknowledged && !tsbpdOn_;
    if (wakeReaders && !pollIds_.empty() && dataReady(usualReading()))
        signalEvents(ZYT_EPOLL_READ, true);

    // With gaps the ACK timer keeps running even if there is nothing to say, as the delivery thread may close them.
    const bool gaps = rcvLossList_.getLossLength() > 0;
    TimePoint due = gaps || firstMissingSeq() != rcvLastAckAck_ ? nextAckTime_ : TimePoint::max();
    if ((gaps || refusedSeqNo_) && sendsPeriodicLossReports())
        due = std::min(due, nextNakTime_);
    lock.unlock();

    if (wakeReaders)
        recvDataCond_.notify_all();
    if (wakeDelivery && tsbpdOn_)
        tsbpdCond_.notify_one();
    return due;
}

CUDT::TimePoint CUDT::finishSending(TimePoint now)
{
    sync::UniqueLock lock(ackLock_);
    const bool active =
        sndBuffer_->getCurrBufSize() > 0 || now - lastRspAckTime_ < DORMANT_AFTER || awaitsLegacyResponse();
    timersDormant_ = !active;
    scheduleSending(lock, std::exchange(reschedule_, CSndUList::RESCHEDULE_KEEP), now);

    if (std::exchange(wakeWriters_, false))
        sendBlockCond_.notify_all();
    return active ? now + ACK_INTERVAL : TimePoint::max();
}

} // namespace zyt
