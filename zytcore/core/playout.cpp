// The delivery thread of a connection with timed delivery. It announces each packet at its play time, and gives up
// the missing ones that would hold up a packet that is due. It holds rcvBufferLock_ whenever it is awake.
#include "zytcore/core/core.h"
#include "zytcore/runtime/logging.h"

#include <iomanip>

namespace zyt {

/// The receiver thread, at the first data. False if the thread is needed and cannot be had.
bool CUDT::ensureDeliveryThread()
{
    if (deliveryStarted_ || !tsbpdOn_ || !receivesData_)
        return true;
    const sync::ScopedLock lock(tsbpdStartupLock_);
    deliveryStarted_ = !closing_ && sync::StartThread(
                                        tsbpdThread_, [this] { tsbpd(); }, "ZYT:TsbPd");
    return deliveryStarted_;
}

void CUDT::joinDeliveryThread()
{
    const sync::ScopedLock lock(tsbpdStartupLock_);
    if (tsbpdThread_.joinable())
        tsbpdThread_.join();
}

void CUDT::tsbpd()
{
    sync::UniqueLock lock(rcvBufferLock_);
    while (!closing_)
        waitOn(tsbpdCond_, lock, releaseDuePackets(sync::steady_clock::now()));
}

/// Returns when to look again if nobody calls before.
CUDT::TimePoint CUDT::releaseDuePackets(TimePoint now)
{
    rcvBuffer_->updRcvAvgDataSize(now);
    auto next = tooLateDropOn_ ? rcvBuffer_->getRcvFirstMsg(now) : rcvBuffer_->getRcvReadyMsg(now);
    // A packet that is due cannot wait for the next ACK: at one gap for each, a lossy stream would fall ever further
    // behind.
    for (; next.ready && next.passAck; next = rcvBuffer_->getRcvFirstMsg(now)) {
        skipMissing(next.seqNo, now - next.playTime);
        ackDataUpTo(SeqNoTools::next(next.seqNo));
    }

    const bool none = sync::isZero(next.playTime);
    tsbpdAckWakeup_ = none || next.passAck;
    if (!next.ready)
        return none ? TimePoint::max() : next.playTime;

    // The reader that takes the last packet due calls back.
    recvDataCond_.notify_all();
    signalEvents(ZYT_EPOLL_READ, true);
    sync::CGlobEvent::triggerEvent();
    return TimePoint::max();
}

void CUDT::skipMissing(int32_t skipTo, Duration delay)
{
    const int32_t count = SeqNoTools::offset(rcvLastSkipAck_, skipTo);
    if (count <= 0)
        return;
    updateForgotten(count);
    rcvBuffer_->skipData(count);
    rcvLastSkipAck_ = skipTo;
    ZYT_LOG(brlog.Warn, CONID() << "RCV-DROPPED " << count << " packet(s), packet seqno %" << skipTo << " delayed for "
                                << delay / 1ms << "." << std::setw(3) << std::setfill('0') << (delay % 1ms).count()
                                << " ms");
}

/// So many packets from the buffer's base on will never be delivered.
void CUDT::updateForgotten(int32_t count)
{
    rcvStats_.total.dropped.add(int64_t{count} * rcvBuffer_->getRcvAvgPayloadSize(), count);
    dropFromLossLists({rcvLastSkipAck_, SeqNoTools::add(rcvLastSkipAck_, count - 1)});
}

} // namespace zyt
