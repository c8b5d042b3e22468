// What this side says about the data that it receives: ACKs and loss reports. The receiver thread.
#include "zytcore/core/core.h"
#include "zytcore/runtime/logging.h"

#include <algorithm>

namespace zyt {

namespace {

/// With a full buffer the peer may still send a little, or it would never learn that there is room again.
constexpr int32_t MIN_ADVERTISED_WINDOW = 2;
/// The first version to read a byte rate in an ACK, and the only one to read two.
constexpr int32_t VERSION_WITH_BYTE_RATES = makeVersion(1, 0, 2);

} // namespace

/// Under rcvBufferLock_, as is the next.
int32_t CUDT::firstMissingSeq() const
{
    return rcvLossList_.getLossLength() > 0 ? rcvLossList_.getFirstLostSeq() : SeqNoTools::next(rcvCurrSeqNo_);
}

/// Makes the packets before `ack` readable. The delivery thread may have moved the base further already.
void CUDT::ackDataUpTo(int32_t ack)
{
    const int32_t count = SeqNoTools::offset(rcvLastSkipAck_, ack);
    if (count <= 0)
        return;
    rcvBuffer_->ackData(count);
    rcvLastSkipAck_ = ack;
    if (refusedSeqNo_ && SeqNoTools::compare(*refusedSeqNo_, ack) < 0)
        refusedSeqNo_.reset();
}

void CUDT::sendLightAck(TimePoint now)
{
    sync::UniqueLock lock(rcvBufferLock_);
    const int32_t ack = firstMissingSeq();
    lock.unlock();
    if (ack != rcvLastAckAck_)
        sendCtrl(UMSG_ACK, now, 0, std::array{static_cast<uint32_t>(ack)});
}

/// Sends a full ACK if there is news, or if the last one seems to be lost.
void CUDT::sendCtrlAck(TimePoint now)
{
    sync::UniqueLock lock(rcvBufferLock_);
    const int32_t ack = firstMissingSeq();
    const int32_t progress = SeqNoTools::compare(ack, rcvLastAck_);
    if (ack == rcvLastAckAck_ || (progress == 0 && now - lastAckTime_ < rtt_.upperBound()))
        return;
    if (progress < 0) {
        ZYT_LOG(xtlog.Error, "sendCtrl(UMSG_ACK): IPE: curr %" << ack << " <% last %" << rcvLastAck_);
        return;
    }
    if (progress > 0) {
        ackDataUpTo(ack);
        rcvLastAck_ = ack;
        wakeReaders_ = true;
    }

    FullAck body{
        ack, rtt_.smoothed(), rtt_.variance(), std::max(rcvBuffer_->getAvailBufSize(), MIN_ADVERTISED_WINDOW), {}};
    if (now - lastAckTime_ > ACK_INTERVAL) {
        body.rates = measureRates();
        lastAckTime_ = now;
    }
    ++rcvStats_.total.sentAcks;
    lock.unlock();

    ackSeqNo_ = SeqNoTools::next(ackSeqNo_);
    ackWindow_.store(ackSeqNo_, ack, now);
    std::array<uint32_t, FullAck::MAX_WORDS> words{};
    sendCtrl(UMSG_ACK, now, ackSeqNo_, body.write(words));
}

AckRates CUDT::measureRates() const
{
    const ArrivalWindow::Speed speed = rcvTimeWindow_.receiveSpeed();
    AckRates rates{speed.packetsPerSecond, rcvTimeWindow_.bandwidth(), {}, {}};
    if (peerVersion_ >= VERSION_WITH_BYTE_RATES)
        rates.receiveBytes = speed.bytesPerSecond;
    if (peerVersion_ == VERSION_WITH_BYTE_RATES)
        rates.capacityBytes = saturate<int32_t>(static_cast<double>(rates.capacity) * maxPayloadSize_);
    return rates;
}

void CUDT::processCtrlAckAck(const CPacket& packet, TimePoint now)
{
    const int32_t number = packet.getAckSeqNo();
    const auto trip = ackWindow_.acknowledge(number, now);
    if (!trip) {
        logUnknownAckAck(number);
        return;
    }
    if (trip->rttUs <= 0) {
        ZYT_LOG(inlog.Error, CONID() << "IPE: invalid RTT estimate " << trip->rttUs
                                     << ", possible time shift. Clock: GETTIME_MONOTONIC");
        return;
    }

    rtt_.addSample(trip->rttUs);
    reportEvent(TRANSEV_ACKACK, {trip->seqNo, now});
    if (config_.driftTracer && tsbpdOn_) {
        const sync::ScopedLock lock(rcvBufferLock_);
        rcvBuffer_->addRcvTsbPdDriftSample(packet.getMsgTimeStamp(), trip->rttUs, now);
    }
    if (SeqNoTools::compare(trip->seqNo, rcvLastAckAck_) > 0)
        rcvLastAckAck_ = trip->seqNo;
}

void CUDT::logUnknownAckAck(int32_t number) const
{
    const auto details = [&] {
        return "(ACK number: " + std::to_string(number) + ", last ACK sent: " + std::to_string(ackSeqNo_) +
               ", RTT (EWMA): " + std::to_string(rtt_.smoothed()) + ")";
    };
    const int64_t age = int64_t{ackSeqNo_} - number;
    if (age >= 0 && age < static_cast<int64_t>(AckJournal::SIZE))
        ZYT_LOG(inlog.Warn, CONID() << "ACKACK out of order, skipping RTT calculation " << details());
    else
        ZYT_LOG(inlog.Error, CONID() << "IPE: ACK record not found, can't estimate RTT " << details());
}

// The loss reports are sent under rcvBufferLock_.

void CUDT::sendLossReport(std::span<const SeqRange> losses, TimePoint now)
{
    const size_t room = maxPayloadSize_ / WordReader::WORD_SIZE;
    Words report;
    for (const SeqRange& lost : losses) {
        if (report.size() + 2 > room)
            sendLossWords(std::exchange(report, {}), now);
        addLossRecord(report, lost.first, lost.last);
    }
    sendLossWords(report, now);
}

/// Repeats as much of the loss list as one packet holds.
void CUDT::sendPeriodicLossReport(TimePoint now)
{
    Words report(maxPayloadSize_ / WordReader::WORD_SIZE);
    report.resize(rcvLossList_.getLossArray(report));
    sendLossWords(report, now);
}

void CUDT::sendLossWords(std::span<const uint32_t> words, TimePoint now)
{
    sendCtrl(UMSG_LOSSREPORT, now, 0, words);
    ++rcvStats_.total.sentNaks;

    const Duration interval(congestion_->updateNAKInterval(
        rtt_.upperBound().count(), rcvTimeWindow_.receiveSpeed().packetsPerSecond, rcvLossList_.getLossLength()));
    nakInterval_ = std::max(interval, minNakInterval_);
    nextNakTime_ = std::min(nextNakTime_, now + nakInterval_);
}

} // namespace zyt
