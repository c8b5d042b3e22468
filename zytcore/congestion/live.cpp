/*
 * Derives the packet period from the configured bandwidth and a running average of payload sizes.
 * Each sent packet updates only the average; ACKs, later timer stages and bandwidth changes turn
 * it into a new period. Calls are also checked against a payload limit fixed at construction.
 */
#include "zytcore/congestion/live.h"

#include "zytcore/runtime/logging.h"
#include "zytcore/wire/packet.h"

namespace zyt {

namespace {

int32_t payloadLimitOf(const LinkState& link)
{
    return link.payloadSize != 0 ? link.payloadSize : link.maxPayloadSize;
}

} // namespace

LiveCC::LiveCC(CongestionHost& parent, sync::TimePoint)
    : ZytCongestionControlBase(parent), payloadLimit_(payloadLimitOf(parent.linkState())), avgPayload_(payloadLimit_)
{
    // Needs avgPayload_, which starts at the limit, so the first period assumes full packets.
    updatePeriod();
    subscribe(TRANSEV_SEND, *this, &LiveCC::updatePayloadSize);
    subscribe(TRANSEV_CHECKTIMER, *this, &LiveCC::onRTO);
    subscribe(TRANSEV_ACK, *this, &LiveCC::onAck);
}

void LiveCC::updateBandwidth(int64_t maxBw, int64_t bw)
{
    const int64_t wanted = maxBw != 0 ? maxBw : bw;
    if (wanted == 0)
        return;
    // Only a negative figure gets here without being positive, and it selects the default. With
    // both arguments zero the old rate stands.
    sendBandwidth_ = wanted > 0 ? wanted : DEFAULT_BANDWIDTH;
    updatePeriod();
    // Opens the window fully, which leaves the pacing to the period.
    windowSize_ = windowMaxSize_;
}

bool LiveCC::checkTransArgs(ZytCongestion::TransAPI api, ZytCongestion::TransDir direction, const char*, int64_t length,
                            int, bool) const
{
    if (api != ZytCongestion::API_MESSAGE) {
        ZYT_LOG(cclog.Error, "LiveCC: invalid API use. Only sendmsg/recvmsg allowed.");
        return false;
    }
    if (direction == ZytCongestion::DIR_SEND && length > payloadLimit_) {
        ZYT_LOG(cclog.Error, "LiveCC: payload size: " << length << " exceeds maximum allowed " << payloadLimit_);
        return false;
    }
    // A message may be as long as the limit, so a smaller buffer is refused before anything is
    // read.
    if (direction == ZytCongestion::DIR_RECEIVE && length < payloadLimit_) {
        ZYT_LOG(cclog.Error,
                "LiveCC: buffer size: " << length << " is too small for the maximum possible " << payloadLimit_);
        return false;
    }
    return true;
}

void LiveCC::updatePayloadSize(ETransmissionEvent, const EventVariant& argument)
{
    const auto length = static_cast<uint32_t>(argument.get<EVARIANT_PACKET>()->getLength());
    // Each packet weighs 1/128: an average of 1,000 and a packet of 200 bytes give 127,200 / 128,
    // cut to 993.
    avgPayload_ = (avgPayload_ * 127 + length) / 128;
}

void LiveCC::onAck(ETransmissionEvent, const EventVariant&)
{
    updatePeriod();
}

void LiveCC::onRTO(ETransmissionEvent, const EventVariant& argument)
{
    if (argument.get<EVARIANT_STAGE>() != TIMERSTAGE_INIT)
        updatePeriod();
}

void LiveCC::updatePeriod()
{
    // Headers count towards the bandwidth: 1,250 bytes in all at 125,000,000 bytes a second take
    // 10 µs.
    sndPeriodUs_ = static_cast<double>(avgPayload_ + PacketMetric::HEADER_BYTES) * US_PER_SECOND /
                   static_cast<double>(sendBandwidth_);
}

} // namespace zyt
