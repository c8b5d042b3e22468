// What the peer says about the data that this side has sent: ACKs and loss reports. The receiver thread.
//
// Every number in them is measured from the first unacknowledged packet and counts only within what is in flight.
#include "zytcore/core/core.h"
#include "zytcore/runtime/logging.h"

#include <algorithm>

namespace zyt {

void CUDT::processCtrlAck(const CPacket& packet, TimePoint now)
{
    const WordReader body(packet.payload());
    const auto ack = WordReader(body).number();
    if (ack && *ack < 0) {
        ZYT_LOG(inlog.Error, CONID() << "ACK: IPE/EPE: received invalid ACK value: " << *ack << " " << std::hex << *ack
                                     << " (IGNORED)");
        return;
    }
    if (body.bytesLeft() == LIGHT_ACK_SIZE) {
        processLightAck(*ack, now);
        return;
    }

    if (body.bytesLeft() % WordReader::WORD_SIZE != 0)
        ZYT_LOG(inlog.Warn,
                CONID() << "Received UMSG_ACK payload is not evened up to 4-byte based field size - cutting to "
                        << body.wordsLeft() << " fields");
    const auto full = parseFullAck(body);
    if (!full) {
        ZYT_LOG(inlog.Warn,
                CONID() << "Invalid ACK size " << body.wordsLeft() << " fields - less than minimum required!");
        return;
    }

    // One ACKACK in each ACK period is enough for the peer to time the round trip.
    const int32_t number = packet.getAckSeqNo();
    if (now - sndLastAck2Time_ > ACK_INTERVAL || number == sndLastAck2_) {
        sendCtrl(UMSG_ACKACK, now, number);
        sndLastAck2_ = number;
        sndLastAck2Time_ = now;
    }
    if (!processFullAck(*full, now))
        breakConnection(0);
}

/// A light ACK frees the buffer here, but says nothing of room at the peer: the window's far edge stays where it was.
void CUDT::processLightAck(int32_t ack, TimePoint now)
{
    const sync::ScopedLock lock(ackLock_);
    const int32_t advance = SeqNoTools::offset(sndLastAck_, ack);
    if (advance < 0 || advance > flightSize())
        return;
    updateSndLossListOnACK(ack, now);
    flowWindowSize_ = std::max(flowWindowSize_ - advance, 0);
}

/// False if the peer acknowledges packets that were never sent.
bool CUDT::processFullAck(const FullAck& ack, TimePoint now)
{
    const sync::ScopedLock lock(ackLock_);
    const int32_t advance = SeqNoTools::offset(sndLastAck_, ack.ack);
    if (advance > flightSize()) {
        ZYT_LOG(gglog.Error, CONID() << "ATTACK/IPE: incoming ack seq " << ack.ack << " exceeds current "
                                     << sndCurrSeqNo_ << " by " << advance - flightSize() << "!");
        return false;
    }
    if (advance >= 0) {
        updateSndLossListOnACK(ack.ack, now);
        flowWindowSize_ = std::max(ack.available, 0);
    }

    // Light ACKs and drops may have passed this one, but its figures are news if no full ACK has.
    const int32_t sinceLastFull = SeqNoTools::offset(sndLastFullAck_, ack.ack);
    if (sinceLastFull <= 0 || sinceLastFull > SeqNoTools::offset(sndLastFullAck_, sndLastAck_))
        return true;
    sndLastFullAck_ = ack.ack;

    rtt_.addPeerEstimate(ack.rtt, ack.rttVar, receivesData_);
    if (ack.rates) {
        bandwidth_ = movingAverage(bandwidth_, ack.rates->capacity, 8);
        takeDeliveryRate(ack.ack, ack.rates->receiveSpeed);
    }
    cryptoControl_->sendKeysToPeer(KM_REGENERATE, now);
    updateCC(TRANSEV_ACK, {ack.ack, now});
    ++sndStats_.total.receivedAcks;
    return true;
}

/// A rate that the peer took before a full window of arrivals is the fill of its window, not a measurement. Were the
/// controller to leave slow start on it, it would send some 16 packets a second on any link; until a measured rate
/// comes, the controller sees none and falls back on its window. Once one has come, every report counts, even one of
/// nothing received.
void CUDT::takeDeliveryRate(int32_t ack, int32_t packetsPerSecond)
{
    if (deliveryRateMeasured_) {
        deliveryRate_ = movingAverage(deliveryRate_, packetsPerSecond, 8);
        return;
    }
    // Counted forward from the first number, since a signed distance from it turns negative halfway round.
    const bool windowFull = SeqNoTools::length(isn_, ack) > static_cast<int64_t>(ArrivalWindow::ARRIVALS);
    if (windowFull && packetsPerSecond > 0) {
        deliveryRateMeasured_ = true;
        deliveryRate_ = packetsPerSecond;
    }
}

/// Releases the packets before `ack`, which lies within those in flight.
void CUDT::updateSndLossListOnACK(int32_t ack, TimePoint now)
{
    lastRspAckTime_ = now;
    rexmitCount_ = 1;
    if (ack == sndLastAck_)
        return;

    sndBuffer_->ackData(SeqNoTools::offset(sndLastAck_, ack), now);
    forgetSentBefore(ack);
    wakeWriters_ = true;
    if (now > sndDurationStart_)
        sndStats_.total.durationUs += (now - std::exchange(sndDurationStart_, now)).count();
}

void CUDT::processCtrlLossReport(const CPacket& packet, TimePoint now)
{
    const auto losses = parseLossReport(WordReader(packet.payload()));
    if (!losses)
        return;

    sync::UniqueLock lock(ackLock_);
    const auto impossible = std::find_if_not(losses->begin(), losses->end(),
                                             [&](SeqRange lost) { return queueRetransmissions(lost, now); });
    updateCC(TRANSEV_LOSSREPORT, {std::span(*losses), now});
    if (impossible == losses->end()) {
        ++sndStats_.total.receivedNaks;
        reschedule_ = CSndUList::RESCHEDULE_EARLIER;
        return;
    }

    ZYT_LOG(inlog.Warn, CONID() << "out-of-band LOSSREPORT received; BUG or ATTACK - last sent %" << sndCurrSeqNo_
                                << " vs loss %" << impossible->last);
    lock.unlock();
    breakConnection(0);
}

/// False if the range runs backwards or reaches beyond the last packet sent.
bool CUDT::queueRetransmissions(SeqRange lost, TimePoint now)
{
    const int32_t from = SeqNoTools::offset(sndLastAck_, lost.first);
    const int32_t to = SeqNoTools::offset(sndLastAck_, lost.last);
    if (from > to || to >= flightSize()) {
        if (from == to)
            ZYT_LOG(inlog.Warn, CONID() << "rcv LOSSREPORT pkt %" << lost.first << " with last sent %" << sndCurrSeqNo_
                                        << " - DISCARDING");
        else
            ZYT_LOG(inlog.Warn, CONID() << "rcv LOSSREPORT rng " << lost.first << " - " << lost.last
                                        << " with last sent " << sndCurrSeqNo_ << " - DISCARDING");
        return false;
    }

    if (to >= 0)
        sndStats_.total.lost += sndLossList_.insert(from >= 0 ? lost.first : sndLastAck_, lost.last);
    else if (from < to)
        sendDropRequest(0, lost, now);
    return true;
}

} // namespace zyt
