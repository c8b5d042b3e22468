// The engine's side of congestion control: it reports events to the controller and takes over its results.
// Whichever thread has the event, under ackLock_.
#include "zytcore/core/core.h"
#include "zytcore/runtime/logging.h"

#include <algorithm>

namespace zyt {

namespace {

// Handed to the send buffer only when the bandwidth works out as 0, so that measured input must
// set the rate. In the other cases the buffer gets a period of zero.
constexpr sync::Duration INPUT_SAMPLING_PERIOD = 500ms;

// Guards the index into eventSlots_ for the connect and disconnect calls. EmitSignal does not use
// it, so its callers must pass a real event.
bool isEvent(ETransmissionEvent event)
{
    return event >= 0 && event < TRANSEV_COUNT;
}

} // namespace

/// Returns 0 or a reject reason.
int32_t CUDT::setupCC(TimePoint now)
{
    // An earlier attempt to connect may have come this far.
    for (int event = 0; event < TRANSEV_COUNT; ++event)
        DisconnectSignal(static_cast<ETransmissionEvent>(event));
    // A controller must be selected before it can be configured, and the || keeps that order: if
    // the selection fails, configure is not called.
    if (!congestion_.select(config_.congestionName) || !congestion_.configure(*this, now))
        return ZYT_REJECT_CONGESTION;

    if (!config_.filterConfig.empty()) {
        const ZytFilterInitializer connection{.socket_id = socketId_,
                                              .last_sent_seq = sndCurrSeqNo_,
                                              .last_received_seq = rcvCurrSeqNo_,
                                              .payload_size = config_.payloadSize,
                                              .receive_buffer_packets = config_.rcvBufSize,
                                              .max_payload_size = maxPayloadSize_,
                                              .live_mode = config_.congestionName == "live"};
        // multiplexer_ must be set by now if a filter is configured, because the filter is given
        // the unit pool of its receive queue.
        if (!packetFilter_.configure(connection, multiplexer_->rcvQueue.unitPool(), config_.filterConfig))
            return ZYT_REJECT_FILTER;
    }
    // Read even without a filter, because recordGap consults the level for each gap and reports
    // losses at once, or holds them back, only at ArqLevel::Always.
    filterRexmitLevel_ = packetFilter_.arqLevel();

    // A controller that returns 0 leaves the present interval in force.
    if (congestion_->minNAKInterval() != 0)
        minNakInterval_ = Duration(congestion_->minNAKInterval());
    // This comes after configure because updateCC refuses to run until the controller is ready and
    // the send buffer exists. It also sets the first pacing interval and congestion window.
    if (!updateCC(TRANSEV_INIT, {INITEV_RESET, now})) {
        ZYT_LOG(rslog.Error, "setupCC: IPE: resrouces not yet initialized!");
        return ZYT_REJECT_IPE;
    }
    return 0;
}

LinkState CUDT::linkState() const
{
    return {.mss = config_.mss,
            .maxPayloadSize = maxPayloadSize_,
            .payloadSize = config_.payloadSize,
            .flowWindowSize = flowWindowSize_,
            .smoothedRtt = rtt_.smoothed(),
            .deliveryRate = deliveryRate_,
            .bandwidth = bandwidth_,
            .sndCurrSeqNo = sndCurrSeqNo_,
            .sndLossLength = sndLossList_.getLossLength()};
}

// The list takes over the slot. One for an event out of range is dropped without a word.
void CUDT::ConnectSignal(ETransmissionEvent event, EventSlot slot)
{
    if (isEvent(event))
        eventSlots_[event].push_back(std::move(slot));
}

// Removes all the slots of the event, not a single one.
void CUDT::DisconnectSignal(ETransmissionEvent event)
{
    if (isEvent(event))
        eventSlots_[event].clear();
}

void CUDT::EmitSignal(ETransmissionEvent event, const EventVariant& argument)
{
    for (const EventSlot& slot : eventSlots_[event])
        slot->emit(event, argument);
}

/// For a caller without the lock. An event that no handler wants, as most that come with each packet, costs nothing.
void CUDT::reportEvent(ETransmissionEvent event, const EventVariant& argument)
{
    // Returning here skips the whole of updateCC, so the input-based bandwidth, the pacing and the
    // window are not refreshed either.
    if (eventSlots_[event].empty())
        return;
    const sync::ScopedLock lock(ackLock_);
    updateCC(event, argument);
}

// The order matters: the controller first learns the bandwidth, then its handlers see the event,
// and only then are its interval and window read, so that they reflect both.
bool CUDT::updateCC(ETransmissionEvent event, const EventVariant& argument)
{
    if (!congestion_.ready() || !sndBuffer_) {
        ZYT_LOG(rslog.Error, "updateCC: CAN'T DO UPDATE - congctl " << (congestion_.ready() ? "ready" : "NOT READY")
                                                                    << "; sending buffer "
                                                                    << (sndBuffer_ ? "created" : "NOT CREATED"));
        return false;
    }

    const bool periodic = event == TRANSEV_ACK || event == TRANSEV_LOSSREPORT || event == TRANSEV_CHECKTIMER;
    // With neither maxbw nor inputbw set, the measured input drives the rate, but never from below
    // minInputBw. At an input of 800,000, a minimum of 1,000,000 and 25 percent overhead, the
    // controller is given 1,250,000.
    if (event == TRANSEV_INIT)
        applyBandwidthOptions(argument.get<EVARIANT_INIT>());
    else if (periodic && config_.maxBw == 0 && config_.inputBw == 0)
        congestion_->updateBandwidth(0,
                                     withOverhead(std::max<int64_t>(sndBuffer_->getInputRate(), config_.minInputBw)));

    EmitSignal(event, argument);

    // After these three events the pacer and the window stay as they were. Whatever a handler
    // changes in them takes effect at the next event of another kind.
    if (event != TRANSEV_ACKACK && event != TRANSEV_SEND && event != TRANSEV_RECEIVE) {
        pacer_.setSendInterval(Duration(saturate<int32_t>(congestion_->pktSndPeriod_us())));
        congestionWindow_ = saturate<int32_t>(congestion_->cgWindowSize());
    }
    return true;
}

/// The bandwidth is `maxbw` unless that is 0; then it is `inputbw` plus overhead; and if that is 0 too, it follows the
/// measured input.
void CUDT::applyBandwidthOptions(EInitEvent cause)
{
    const int64_t maxBw = config_.maxBw;
    // While maxbw is set, a change of inputbw or of the overhead has no bearing on the rate, so
    // only the initial reset passes it on.
    if (maxBw != 0 && cause != INITEV_RESET)
        return;
    const int64_t bandwidth = maxBw != 0 ? maxBw : withOverhead(config_.inputBw);
    congestion_->updateBandwidth(maxBw, bandwidth);
    // The overhead cannot turn a zero bandwidth into another or back, so a change of it leaves the
    // sampling as it is.
    if (cause != INITEV_OHEADBW)
        sndBuffer_->setInputRateSmpPeriod(bandwidth == 0 ? INPUT_SAMPLING_PERIOD : Duration::zero());
}

int64_t CUDT::withOverhead(int64_t bandwidth) const
{
    const int64_t percent = 100 + config_.overheadBwPercent;
    // Capping before the multiplication keeps the product within 64 bits, and dividing last keeps
    // the precision. At 25 percent, 1,000,000 becomes 1,250,000, while huge values level off near
    // INT64_MAX / 100.
    return std::min(bandwidth, INT64_MAX / percent) * percent / 100;
}

} // namespace zyt
