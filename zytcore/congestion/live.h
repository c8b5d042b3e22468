// The "live" controller: paces a stream to a configured or measured bandwidth, and never probes the network.
#pragma once

#include "zytcore/congestion/congestion.h"

namespace zyt {

class LiveCC final : public ZytCongestionControlBase {
public:
    LiveCC(CongestionHost& parent, sync::TimePoint now);

    // The rate in use, which is the default until updateBandwidth() supplies another.
    int64_t sndBandwidth() const override { return sendBandwidth_; }
    void updateBandwidth(int64_t maxBw, int64_t bw) override;
    bool checkTransArgs(ZytCongestion::TransAPI api, ZytCongestion::TransDir direction, const char* buffer,
                        int64_t length, int ttl, bool inOrder) const override;
    ZytCongestion::RexmitMethod rexmitMethod() const override { return ZytCongestion::REXMIT_FAST; }
    // Halves the given interval whatever the speed or loss, so 60,000 µs becomes 30,000.
    int64_t updateNAKInterval(int64_t nakInterval, int, int64_t) const override { return nakInterval / NAK_DIVISOR; }
    int64_t minNAKInterval() const override { return MIN_NAK_INTERVAL_US; }

private:
    static constexpr int64_t DEFAULT_BANDWIDTH = 125'000'000; ///< bytes a second
    static constexpr int64_t MIN_NAK_INTERVAL_US = 20'000;
    static constexpr int64_t NAK_DIVISOR = 2;

    void updatePayloadSize(ETransmissionEvent, const EventVariant& argument);
    void onAck(ETransmissionEvent, const EventVariant&);
    void onRTO(ETransmissionEvent, const EventVariant& argument);
    void updatePeriod();

    // Constant, so checkTransArgs() can read it while events change the other fields.
    const int32_t payloadLimit_;
    // Bytes without the header, which updatePeriod() adds. Unsigned, as is the length averaged
    // into it.
    uint32_t avgPayload_;
    // Must stay positive because updatePeriod() divides by it; updateBandwidth() replaces a
    // negative figure with the default and ignores zero.
    int64_t sendBandwidth_ = DEFAULT_BANDWIDTH;
};

} // namespace zyt
