/*
 * Sets the sending window and the packet period from the ACKs, loss reports and timer checks that
 * the host emits. Slow start widens the window by what each ACK covers, until the window passes
 * its maximum, a loss is reported or a retransmission timer stage arrives. From then on the window
 * follows the peer's delivery rate, while the period shrinks on ACKs and grows on losses. The
 * handlers share this state without a lock, so the caller must serialise them.
 */
#include "zytcore/congestion/file.h"

#include "zytcore/runtime/logging.h"
#include "zytcore/runtime/sync.h"
#include "zytcore/wire/packet.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace zyt {

namespace {

constexpr sync::Duration RC_INTERVAL = std::chrono::milliseconds(10);
constexpr double RC_INTERVAL_US = RC_INTERVAL.count();
constexpr double MIN_WINDOW = 16.0; ///< packets
constexpr double DECREASE_FACTOR = 1.03;
constexpr double INCREASE_PER_SPARE_BIT = 0.0000015;
constexpr int64_t TOLERATED_LOSS_PERMILLE = 20;
constexpr int32_t MAX_DECREASES_PER_EPISODE = 5;

} // namespace

FileCC::FileCC(CongestionHost& parent, sync::TimePoint now)
    : ZytCongestionControlBase(parent), maxPayloadSize_(parent.linkState().maxPayloadSize), lastRcTime_(now),
      lastAck_(parent.linkState().sndCurrSeqNo), lastDecSeq_(SeqNoTools::previous(lastAck_))
{
    windowSize_ = MIN_WINDOW;
    subscribe(TRANSEV_ACK, *this, &FileCC::onACK);
    subscribe(TRANSEV_LOSSREPORT, *this, &FileCC::onLossReport);
    subscribe(TRANSEV_CHECKTIMER, *this, &FileCC::onRTO);
}

void FileCC::updateBandwidth(int64_t maxBw, int64_t)
{
    // Zero keeps the ceiling already set. A negative value removes it, because keepBelowCeiling()
    // acts only on a positive one.
    if (maxBw != 0)
        maxSendRate_ = maxBw;
}

bool FileCC::needsQuickACK(const CPacket& packet) const
{
    return packet.getLength() < maxPayloadSize_;
}

void FileCC::onACK(ETransmissionEvent, const EventVariant& argument)
{
    // Comes before the interval check, so that a first measured rate is used at once even if this
    // ACK changes nothing else.
    if (awaitingRate_)
        takeFirstRate(parent_.linkState());
    if (argument.time - lastRcTime_ < RC_INTERVAL)
        return;
    lastRcTime_ = argument.time;

    const LinkState link = parent_.linkState();
    if (slowStart_) {
        const int32_t ack = argument.get<EVARIANT_ACK>();
        windowSize_ += SeqNoTools::offset(lastAck_, ack) + 1;
        lastAck_ = ack;
        if (windowSize_ > windowMaxSize_)
            leaveSlowStart(link);
    } else {
        // Room for one round trip plus one control interval: 10,000 packets a second and an RTT of
        // 50,000 µs give 0.01 * 60,000 + 16 = 616 packets.
        windowSize_ = link.deliveryRate / US_PER_SECOND * (link.smoothedRtt + RC_INTERVAL_US) + MIN_WINDOW;
    }

    // The exchange runs last, so the flag is used up only when an increase was otherwise due; a
    // reported loss costs one increase.
    if (!slowStart_ && !awaitingRate_ && !std::exchange(lossFlag_, false))
        increaseRate(link);
    keepBelowCeiling(link);
}

void FileCC::onLossReport(ETransmissionEvent, const EventVariant& argument)
{
    const auto losses = argument.get<EVARIANT_ARRAY>();
    if (losses.empty()) {
        ZYT_LOG(cclog.Error, "IPE: FileCC: empty loss list!");
        return;
    }

    const LinkState link = parent_.linkState();
    if (slowStart_)
        leaveSlowStart(link);
    else
        takeFirstRate(link);
    // Set before the loss is weighed, so even a tolerated loss holds back the next increase.
    lossFlag_ = true;

    // An RTT of 50,000 µs at a period of 100 µs means 500 packets in flight. Nine losses are then
    // 18 per mille and tolerated; ten are 20 and are not.
    const int64_t inFlight = saturate<int32_t>(link.smoothedRtt / sndPeriodUs_);
    if (inFlight == 0 || link.sndLossLength * int64_t{1000} / inFlight < TOLERATED_LOSS_PERMILLE) {
        lastDecPeriod_ = sndPeriodUs_;
    } else if (SeqNoTools::compare(losses.front().first, lastDecSeq_) > 0) {
        beginEpisode(link);
    } else if (decCount_ < MAX_DECREASES_PER_EPISODE) {
        // Counts reports, not decreases. beginEpisode() leaves it at 1, so four more reports are
        // considered; with decRandom_ at 3, nakCount_ runs from 2 to 5 and only the report that
        // makes it 3 slows the sender.
        ++decCount_;
        if (++nakCount_ % decRandom_ == 0)
            decreaseRate(link);
    }
}

void FileCC::onRTO(ETransmissionEvent, const EventVariant& argument)
{
    if (slowStart_ && argument.get<EVARIANT_STAGE>() != TIMERSTAGE_INIT)
        leaveSlowStart(parent_.linkState());
}

void FileCC::leaveSlowStart(const LinkState& link)
{
    slowStart_ = false;
    // Until the peer has timed the arrivals, only the window holds the sender back, as in slow start. A period of the
    // sender's own choosing would spread the packets, and the peer would then measure that period rather than the link.
    if (link.deliveryRate > 0)
        sndPeriodUs_ = US_PER_SECOND / link.deliveryRate;
    else
        awaitingRate_ = true;
}

void FileCC::takeFirstRate(const LinkState& link)
{
    if (!awaitingRate_ || link.deliveryRate <= 0)
        return;
    awaitingRate_ = false;
    sndPeriodUs_ = US_PER_SECOND / link.deliveryRate;
    keepBelowCeiling(link);
}

void FileCC::keepBelowCeiling(const LinkState& link)
{
    // A longer period is a slower rate, hence max: 1,500,000 bytes a second with an mss of 1,500
    // allow 1,000 packets a second, so at least 1,000 µs each.
    if (maxSendRate_ > 0)
        sndPeriodUs_ = std::max(sndPeriodUs_, US_PER_SECOND / (static_cast<double>(maxSendRate_) / link.mss));
}

void FileCC::increaseRate(const LinkState& link)
{
    const int64_t capacity = std::min(link.bandwidth, saturate<int32_t>(2 * US_PER_SECOND / lastDecPeriod_));
    auto spare = saturate<int64_t>(static_cast<double>(capacity) - US_PER_SECOND / sndPeriodUs_);
    // Still slower than before the last decrease, so the climb back is limited to a ninth of the
    // capacity.
    if (sndPeriodUs_ > lastDecPeriod_)
        spare = std::min(spare, capacity / 9);

    // Packets to add per control interval, at least one byte's worth. A spare of 1,111 packets of
    // 1,500 bytes is 13,332,000 bits, rounded up to 10^8, which gives 150 / 1,500 = 0.1.
    double increase = 1.0 / link.mss;
    if (spare > 0) {
        const double spareBits = static_cast<double>(spare * link.mss) * 8;
        const double magnitude = std::pow(10.0, std::ceil(std::log10(spareBits)));
        increase = std::max(increase, magnitude * INCREASE_PER_SPARE_BIT / link.mss);
    }
    // Adds the increase to the packets sent per interval: 200 µs is 50 packets in 10 ms, and 0.1
    // more makes about 199.6 µs.
    sndPeriodUs_ = sndPeriodUs_ * RC_INTERVAL_US / (sndPeriodUs_ * increase + RC_INTERVAL_US);
}

void FileCC::decreaseRate(const LinkState& link)
{
    sndPeriodUs_ = std::ceil(sndPeriodUs_ * DECREASE_FACTOR);
    // Losses up to this packet belong to the same episode and cannot begin another.
    lastDecSeq_ = link.sndCurrSeqNo;
}

void FileCC::beginEpisode(const LinkState& link)
{
    lastDecPeriod_ = sndPeriodUs_;
    decreaseRate(link);
    avgNakNum_ = saturate<int32_t>(std::ceil(avgNakNum_ * 0.97 + nakCount_ * 0.03));
    nakCount_ = 1;
    decCount_ = 1;
    // Connections that share a bottleneck must not back off in step.
    decRandom_ = avgNakNum_ > 1 ? sync::genRandomInt(1, avgNakNum_) : 1;
}

} // namespace zyt
