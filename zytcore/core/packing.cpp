// The data packets of a connection: retransmissions first, then the filter's own, then new data. The sender thread.
//
// A packet is numbered, encrypted and copied into the batch in one hold of ackLock_, so neither an ACK, nor a drop, nor
// a change of keys can come in between.
#include "zytcore/core/core.h"
#include "zytcore/runtime/logging.h"

#include <algorithm>

namespace zyt {

namespace {

/// Every sixteenth packet is followed by the next without a pause, for the peer to measure the link by.
constexpr int32_t PROBE_MASK = 0xF;

} // namespace

CUDT::TimePoint CUDT::packData(SendBatch& batch, TimePoint now)
{
    sync::UniqueLock lock(ackLock_);
    bool probing = false;
    bool exhausted = !stillConnected();
    while (!exhausted && pacer_.due(now) && batch.hasRoom(maxPayloadSize_, probing ? 1 : 2)) {
        CPacket packet;
        const Packed packed = packNext(packet, now);
        if (packed == Packed::Failure) {
            // The block would go out in the clear if it were asked for again.
            lock.unlock();
            breakConnection(GRACE_AFTER_TIMEOUT);
            return {};
        }
        exhausted = packed == Packed::Nothing;
        if (exhausted)
            break;

        packet.setDestId(peerSocketId_);
        batch.append(peerAddr_, packet);
        probing = packed == Packed::NewData && (packet.seqNo() & PROBE_MASK) == 0;
        pacer_.sent(now, probing);
        lastSendTime_ = now;
        sndStats_.total.sent.add(packet.getLength());
        considerLegacyZytHandshake(true, now);
        EmitSignal(TRANSEV_SEND, {&packet, now});
    }

    // Only asking tells whether the filter has a packet due.
    scheduled_ = !exhausted && (packetFilter_ || hasPacketsToSend());
    if (scheduled_)
        return std::max(pacer_.nextSendTime(), now);
    pacer_.rest();
    return {};
}

CUDT::Packed CUDT::packNext(CPacket& packet, TimePoint now)
{
    if (packLostData(packet, now))
        return Packed::Retransmission;

    if (packetFilter_ && packetFilter_.packControlPacket(sndCurrSeqNo_, cryptoControl_->sendKeyFlags(), packet)) {
        ++sndStats_.total.filterExtra;
        return Packed::FilterPacket;
    }
    return maySendNewData() ? packNewData(packet, now) : Packed::Nothing;
}

bool CUDT::packLostData(CPacket& packet, TimePoint now)
{
    while (sndLossList_.getLossLength() > 0) {
        const int32_t seq = sndLossList_.popLostSeq();
        const int32_t offset = SeqNoTools::offset(sndLastAck_, seq);
        if (offset < 0) {
            ZYT_LOG(qrlog.Error, "IPE/EPE: packLostData: LOST packet negative offset: seqoff(m_iSeqNo "
                                     << seq << ", m_iSndLastDataAck " << sndLastAck_ << ")=" << offset << ". Continue");
            sendDropRequest(0, {seq, SeqNoTools::previous(sndLastAck_)}, now);
            continue;
        }
        if (retransmittedLately(offset, now))
            continue;

        const CSndBuffer::Read read = sndBuffer_->readData(offset, packet, now);
        if (read.length < 0)
            giveUpMessage(packet.getMsgSeq(), {seq, SeqNoTools::add(seq, read.expiredPackets - 1)}, now);
        if (read.length <= 0)
            continue;

        packet.setSeqNo(seq);
        packet.setRexmitFlag(peerRexmitFlag_);
        stampData(packet, read.sourceTime, now);
        sndStats_.total.retransmitted.add(read.length);
        return true;
    }
    return false;
}

/// A peer that repeats its loss reports also asks for packets that are on their way to it.
bool CUDT::retransmittedLately(int32_t offset, TimePoint now) const
{
    if (!peerNakReport_ || config_.retransmitAlgo == 0)
        return false;
    const TimePoint last = sndBuffer_->getPacketRexmitTime(offset);
    return !sync::isZero(last) && last >= now - rtt_.lowerBound();
}

/// The message has outlived its time to live, and what is unsent of it never will be.
void CUDT::giveUpMessage(int32_t msgNo, SeqRange rest, TimePoint now)
{
    sendDropRequest(msgNo, rest, now);
    sndLossList_.removeUpTo(rest.last);
    if (SeqNoTools::compare(sndCurrSeqNo_, rest.last) < 0)
        sndCurrSeqNo_ = rest.last;
}

CUDT::Packed CUDT::packNewData(CPacket& packet, TimePoint now)
{
    const int keyFlags = cryptoControl_->sendKeyFlags();
    const CSndBuffer::Read read = sndBuffer_->readData(packet, keyFlags);
    if (read.length <= 0)
        return Packed::Nothing;

    sndCurrSeqNo_ = SeqNoTools::next(sndCurrSeqNo_);
    packet.setSeqNo(sndCurrSeqNo_);
    stampData(packet, read.sourceTime, now);
    // The block itself is encrypted, once, so a retransmission carries the same bytes.
    if (keyFlags != EK_NOENC && cryptoControl_->encrypt(packet) != 0) {
        ZYT_LOG(qslog.Warn, "ENCRYPT FAILED - packet won't be sent, size=" << read.length);
        return Packed::Failure;
    }
    if (packetFilter_)
        packetFilter_.feedSource(packet);
    sndStats_.total.sentUnique.add(packet.getLength());
    return Packed::NewData;
}

/// A peer that plays by timestamp gets the time of the data's origin, any other the time of sending.
void CUDT::stampData(CPacket& packet, TimePoint origin, TimePoint now) const
{
    if (peerTsbpd_ && origin < startTime()) {
        ZYT_LOG(qslog.Warn,
                "packData: reference time=" << sync::FormatTime(origin)
                                            << " is in the past towards start time=" << sync::FormatTime(startTime())
                                            << " - setting NOW as reference time for the data packet");
        origin = now;
    }
    packet.setTimestamp(timestampAt(peerTsbpd_ ? origin : now));
}

bool CUDT::maySendNewData() const
{
    if (sndBuffer_->unsentCount() == 0 || flightSize() >= std::min(flowWindowSize_, congestionWindow_))
        return false;
    // A version-4 peer gets the keys only after the handshake.
    return !cryptoControl_->hasSecret() || !config_.enforcedEncryption || cryptoControl_->keysEchoed();
}

bool CUDT::hasPacketsToSend() const
{
    return sndLossList_.getLossLength() > 0 || maySendNewData();
}

/// Wakes the sender thread only if it will find something to do. RESCHEDULE_EARLIER also cuts the pause that pacing
/// would make before the next packet.
void CUDT::scheduleSending(sync::UniqueLock& lock, EReschedule mode, TimePoint now)
{
    const bool hurry = mode == CSndUList::RESCHEDULE_EARLIER;
    const bool needed = (hurry || !scheduled_) && hasPacketsToSend();
    if (needed && hurry)
        pacer_.hurry(now);
    scheduled_ |= needed;
    const TimePoint when = std::max(pacer_.nextSendTime(), now);
    lock.unlock();
    if (needed)
        multiplexer_->sndQueue.sendList().update(*this, CSndUList::RESCHEDULE_EARLIER, when);
}

} // namespace zyt
