// The "file" controller, for bulk transfer: a slow start by window, then rate control that probes for spare capacity
// and backs off by 3 % on loss.
#pragma once

#include "zytcore/congestion/congestion.h"

namespace zyt {

class FileCC final : public ZytCongestionControlBase {
public:
    FileCC(CongestionHost& parent, sync::TimePoint now);

    void updateBandwidth(int64_t maxBw, int64_t bw) override;
    /// A short packet is likely to be the last for a while.
    bool needsQuickACK(const CPacket& packet) const override;
    ZytCongestion::RexmitMethod rexmitMethod() const override { return ZytCongestion::REXMIT_LATE; }

private:
    void onACK(ETransmissionEvent, const EventVariant& argument);
    void onLossReport(ETransmissionEvent, const EventVariant& argument);
    void onRTO(ETransmissionEvent, const EventVariant& argument);

    void leaveSlowStart(const LinkState& link);
    /// Paces by the peer's first measured rate, if slow start ended before there was one.
    void takeFirstRate(const LinkState& link);
    void keepBelowCeiling(const LinkState& link);
    void increaseRate(const LinkState& link);
    void decreaseRate(const LinkState& link);
    void beginEpisode(const LinkState& link);

    const size_t maxPayloadSize_;
    int64_t maxSendRate_ = 0; ///< bytes a second; no ceiling unless positive
    sync::TimePoint lastRcTime_;

    bool slowStart_ = true;
    bool awaitingRate_ = false; ///< slow start ended before the peer had measured a rate
    int32_t lastAck_;

    // A congestion episode is all the losses among the packets sent before the last decrease.
    bool lossFlag_ = false; ///< a loss was reported since the last increase
    int32_t lastDecSeq_;
    double lastDecPeriod_ = 1.0; ///< µs, before the last decrease
    int32_t nakCount_ = 0;       ///< reports in this episode
    int32_t avgNakNum_ = 0;      ///< reports in an average episode
    int32_t decRandom_ = 1;      ///< every so many reports decrease again
    int32_t decCount_ = 0;
};

} // namespace zyt
