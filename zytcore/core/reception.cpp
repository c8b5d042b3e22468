// An arriving data packet: through the filter and the decryption into the receiver buffer. The receiver thread.
//
// A packet is stored and the gap before it recorded in one hold of rcvBufferLock_, so the delivery thread never sees
// one without the other.
#include "zytcore/core/core.h"
#include "zytcore/runtime/logging.h"

#include <algorithm>

namespace zyt {

/// Returns 0 if the packet brought something new, else -1.
int CUDT::processData(CUnit& unit, TimePoint arrival, TimePoint now)
{
    const CPacket& packet = unit.packet;
    if (closing_)
        return -1;
    if (refusesInClear(packet)) {
        const sync::ScopedLock lock(rcvBufferLock_);
        rcvStats_.total.undecrypted.add(packet.getLength());
        return -1;
    }
    heardFromPeer(now);
    receivesData_ = true;
    if (!ensureDeliveryThread())
        return -1;
    reportEvent(TRANSEV_RECEIVE, {&packet, now});

    sync::UniqueLock lock(rcvBufferLock_);
    countArrival(packet, arrival);
    if (!fitsReceiveWindow(packet)) {
        const bool over = refuseForLackOfRoom(packet, now);
        lock.unlock();
        if (over)
            processClose();
        return -1;
    }
    return takeIn(unit, now) ? 0 : -1;
}

/// Anybody can write a packet that needs no key.
bool CUDT::refusesInClear(const CPacket& packet) const
{
    return packet.getMsgCryptoFlags() == EK_NOENC && cryptoControl_->hasSecret() &&
           (config_.enforcedEncryption || cryptoControl_->receiverState() == ZYT_KM_SECURED);
}

void CUDT::countArrival(const CPacket& packet, TimePoint arrival)
{
    const bool retransmitted = peerRexmitFlag_ && packet.getRexmitFlag();
    const bool unordered = retransmitted || SeqNoTools::compare(packet.seqNo(), rcvCurrSeqNo_) <= 0;
    ++pktCount_;
    rcvTimeWindow_.onArrival(packet.getLength(), arrival);
    rcvTimeWindow_.onProbe(packet.seqNo(), packet.getLength(), unordered, arrival);
    rcvStats_.total.received.add(packet.getLength());
    rcvStats_.total.retransmitted += retransmitted ? 1 : 0;
}

/// What the link has lost, whether or not the filter makes up for it.
void CUDT::countPhysicalLoss(const CPacket& packet)
{
    const int64_t missing = SeqNoTools::offset(rcvCurrPhySeqNo_, packet.seqNo()) - int64_t{1};
    const bool belated = SeqNoTools::offset(rcvLastSkipAck_, packet.seqNo()) < 0;
    if (missing < 0 || belated || packet.getMsgSeq() == FILTER_CONTROL_MSG_NO)
        return;
    rcvStats_.total.lost.add(missing * rcvBuffer_->getRcvAvgPayloadSize(), missing);
    rcvCurrPhySeqNo_ = packet.seqNo();
}

/// True also for a packet that comes too late.
bool CUDT::fitsReceiveWindow(const CPacket& packet) const
{
    return SeqNoTools::offset(rcvLastSkipAck_, packet.seqNo()) < rcvBuffer_->getAvailBufSize();
}

/// True if no later packet can fit either: a live sender has moved on by more than the whole buffer.
bool CUDT::refuseForLackOfRoom(const CPacket& packet, TimePoint now)
{
    const int32_t offset = SeqNoTools::offset(rcvLastSkipAck_, packet.seqNo());
    refusedSeqNo_ = packet.seqNo();
    if (tsbpdOn_ && tooLateDropOn_ && rcvBuffer_->getRcvDataSize() == 0) {
        ZYT_LOG(qrlog.Error, CONID() << "SEQUENCE DISCREPANCY. BREAKING CONNECTION. seq=" << packet.seqNo()
                                     << " buffer=(" << rcvLastSkipAck_ << ":" << rcvCurrSeqNo_ << "+"
                                     << SeqNoTools::add(rcvLastSkipAck_, rcvBuffer_->size() - 1) << "), "
                                     << offset - rcvBuffer_->getAvailBufSize() + 1
                                     << " past max. Reception no longer possible. REQUESTING TO CLOSE.");
        return true;
    }
    ZYT_LOG(qrlog.Warn, CONID() << "No room to store incoming packet seqno " << packet.seqNo() << ", insert offset "
                                << offset << ". " << rcvBuffer_->strFullnessState(now));
    return false;
}

/// Once there is room for them, the packets that were turned away must be asked for: a live sender repeats nothing
/// unasked, and while they fill its window it sends no later packet that would show the gap.
void CUDT::recordRefusedAsLost()
{
    if (!refusedSeqNo_ || SeqNoTools::offset(rcvLastSkipAck_, *refusedSeqNo_) >= rcvBuffer_->getAvailBufSize())
        return;
    if (SeqNoTools::compare(*refusedSeqNo_, rcvCurrSeqNo_) > 0) {
        rcvLossList_.insert(SeqNoTools::next(rcvCurrSeqNo_), *refusedSeqNo_);
        rcvCurrSeqNo_ = *refusedSeqNo_;
    }
    refusedSeqNo_.reset();
}

/// Stores what the packet brings and reports what it shows to be lost. True if anything was new.
bool CUDT::takeIn(CUnit& unit, TimePoint now)
{
    const CPacket& packet = unit.packet;
    const bool belated = SeqNoTools::offset(rcvLastSkipAck_, packet.seqNo()) < 0;
    const bool quickAck = !belated && congestion_->needsQuickACK(packet);
    countPhysicalLoss(packet);

    Intake intake{.original = peerRexmitFlag_ && !packet.getRexmitFlag()};
    lossesToSend_.clear();
    if (packetFilter_)
        storeFiltered(unit, intake, now);
    else
        storeUnit(unit, intake, now);

    if (quickAck && intake.inOrder)
        nextAckTime_ = now;
    if (intake.stored) {
        reorder_.age(lossesToSend_);
        if (peerRexmitFlag_ && intake.inOrder)
            reorder_.onOrdered();
    }
    if (!lossesToSend_.empty())
        sendLossReport(lossesToSend_, now);
    return intake.stored;
}

void CUDT::storeFiltered(CUnit& unit, Intake& intake, TimePoint now)
{
    const FilterCounts counts = packetFilter_.receive(unit, incoming_, lossesToSend_);
    rcvStats_.total.filterExtra += counts.extra;
    rcvStats_.total.filterSupply += counts.supplied;
    rcvStats_.total.filterLoss += counts.lost;

    for (CUnit* each : incoming_) {
        if (fitsReceiveWindow(each->packet) && !refusesInClear(each->packet))
            storeUnit(*each, intake, now);
    }
    packetFilter_.releaseUnused();
}

void CUDT::storeUnit(CUnit& unit, Intake& intake, TimePoint now)
{
    CPacket& packet = unit.packet;
    const int32_t seq = packet.seqNo();
    const int32_t offset = SeqNoTools::offset(rcvLastSkipAck_, seq);
    if (offset < 0) {
        countBelated(packet, now);
        return;
    }

    const bool held = rcvBuffer_->occupied(offset) || decryptAndStore(unit, offset, intake);
    const int32_t expected = SeqNoTools::next(rcvCurrSeqNo_);
    if (SeqNoTools::compare(seq, expected) >= 0) {
        if (seq != expected || !held)
            recordGap({expected, held ? SeqNoTools::previous(seq) : seq}, now);
        rcvCurrSeqNo_ = seq;
    } else if (held) {
        unlose(packet, now);
        intake.inOrder &= !intake.original;
    }
}

/// False if the packet must come again. With timed delivery there is no time for that: one that cannot be decrypted
/// takes up its slot, and is passed over when its time comes.
bool CUDT::decryptAndStore(CUnit& unit, int32_t offset, Intake& intake)
{
    CPacket& packet = unit.packet;
    const bool readable = packet.getMsgCryptoFlags() == EK_NOENC || cryptoControl_->decrypt(packet) == 0;
    if (!readable)
        rcvStats_.total.undecrypted.add(packet.getLength());
    if ((!readable && !tsbpdOn_) || rcvBuffer_->addData(&unit, offset) != 0)
        return false;

    if (readable)
        rcvStats_.total.receivedUnique.add(packet.getLength());
    intake.stored = true;
    return true;
}

void CUDT::countBelated(const CPacket& packet, TimePoint now)
{
    ++rcvStats_.total.belated;
    if (!tsbpdOn_)
        return;
    const int64_t lateUs = (now - rcvBuffer_->getPktTsbPdTime(packet.getMsgTimeStamp())).count();
    const int64_t averageUs = static_cast<int64_t>(avgBelatedTimeMs_) * 1000;
    avgBelatedTimeMs_ = static_cast<double>(averageUs == 0 ? lateUs : averageUs + (lateUs - averageUs) / 5) / 1000;
}

void CUDT::recordGap(SeqRange gap, TimePoint now)
{
    if (rcvLossList_.getLossLength() == 0)
        nextNakTime_ = now + nakInterval_;
    rcvLossList_.insert(gap.first, gap.last);
    wakeDelivery_ = true;

    if (filterRexmitLevel_ != ArqLevel::Always)
        return;
    // Without the retransmitted flag a late packet cannot be told from a repeated one, so there is no tolerance.
    if (peerRexmitFlag_ && reorder_.tolerance() > 0)
        reorder_.holdBack(gap, now);
    else
        lossesToSend_.push_back(gap);
}

/// A packet has come after a later one.
void CUDT::unlose(const CPacket& packet, TimePoint now)
{
    // It may be due before the packet that the delivery thread is waiting for.
    wakeDelivery_ |= rcvLossList_.remove(packet.seqNo());
    if (!peerRexmitFlag_)
        return;
    if (packet.getRexmitFlag())
        reorder_.onRetransmitted(packet.seqNo(), now);
    else
        reorder_.onReordered(packet.seqNo(), SeqNoTools::offset(packet.seqNo(), rcvCurrSeqNo_), config_.lossMaxTtl,
                             now);
}

void CUDT::processCtrlDropReq(const CPacket& packet)
{
    const auto request = parseDropRequest(WordReader(packet.payload()));
    if (!request)
        return;

    const sync::ScopedLock lock(rcvBufferLock_);
    rcvBuffer_->dropMsg(packet.getMsgSeq(peerRexmitFlag_), peerRexmitFlag_);
    wakeDelivery_ = true;

    // Only what lies in the receive window can be given up. The rest is asked for, and dropped, in its turn.
    const int32_t from = std::max(SeqNoTools::offset(rcvLastSkipAck_, request->first), 0);
    const int32_t to = std::min(SeqNoTools::offset(rcvLastSkipAck_, request->last), rcvBuffer_->getAvailBufSize() - 1);
    if (from > to)
        return;
    const SeqRange dropped{SeqNoTools::add(rcvLastSkipAck_, from), SeqNoTools::add(rcvLastSkipAck_, to)};
    dropFromLossLists(dropped);
    const int32_t expected = SeqNoTools::offset(rcvLastSkipAck_, SeqNoTools::next(rcvCurrSeqNo_));
    if (from <= expected && expected <= to)
        rcvCurrSeqNo_ = dropped.last;
}

void CUDT::dropFromLossLists(SeqRange range)
{
    rcvLossList_.remove(range.first, range.last);
    reorder_.forget(range);
}

} // namespace zyt
