// The interface of a congestion controller, and the holder that picks one by name.
//
// A controller has no lock. The engine calls it under its sending-side lock, except for the const operations, which
// read only what was fixed at construction unless they say otherwise.
#pragma once

#include "zytcore/congestion/events.h"

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <string_view>

namespace zyt {

/// What a controller may know of its connection.
struct LinkState {
    int32_t mss = 0;
    int32_t maxPayloadSize = 0;
    int32_t payloadSize = 0;    ///< the option; 0 for no limit of its own
    int32_t flowWindowSize = 0; ///< packets
    int32_t smoothedRtt = 0;    ///< µs
    int32_t deliveryRate = 0;   ///< packets a second, as the peer receives them
    int32_t bandwidth = 0;      ///< packets a second that the link is thought to carry
    int32_t sndCurrSeqNo = 0;
    int32_t sndLossLength = 0;
};

class CongestionHost {
public:
    virtual LinkState linkState() const = 0;
    virtual void ConnectSignal(ETransmissionEvent event, EventSlot slot) = 0;

protected:
    ~CongestionHost() = default;
};

class ZytCongestionControlBase;

class ZytCongestion {
public:
    enum TransAPI { API_MESSAGE = 1, API_BUFFER, API_FILE };
    enum TransDir { DIR_RECEIVE, DIR_SEND };
    enum RexmitMethod { REXMIT_LATE, REXMIT_FAST };

    struct Row {
        std::string_view name;
        std::unique_ptr<ZytCongestionControlBase> (*create)(CongestionHost&, sync::TimePoint now);
    };
    static const std::array<Row, 2> congctls;

    static bool exists(std::string_view name);

    ZytCongestion();
    ~ZytCongestion();

    /// Chooses the row for `configure`; false if no controller has this name.
    bool select(std::string_view name);
    /// Creates the selected controller, which registers its handlers with `host`; false if none is selected.
    bool configure(CongestionHost& host, sync::TimePoint now);
    void dispose();

    bool ready() const { return controller_ != nullptr; }
    /// The controller. Throws (2,2) if there is none.
    ZytCongestionControlBase& Check() const;
    ZytCongestionControlBase* operator->() const { return controller_.get(); }

private:
    const Row* row_ = nullptr;
    std::unique_ptr<ZytCongestionControlBase> controller_;
};

class ZytCongestionControlBase {
public:
    explicit ZytCongestionControlBase(CongestionHost& parent);
    virtual ~ZytCongestionControlBase() = default;

    // The results, which events change: read them under the lock.
    virtual double pktSndPeriod_us() const { return sndPeriodUs_; }
    virtual double cgWindowSize() const { return windowSize_; }
    virtual double cgWindowMaxSize() const { return windowMaxSize_; }
    /// Bytes a second that the controller paces to; 0 if it has no fixed figure.
    virtual int64_t sndBandwidth() const { return 0; }

    // For these three, 0 leaves the matter to the engine.
    virtual int32_t RTO() const { return 0; }
    virtual int32_t ACKMaxPackets() const { return 0; }
    virtual int32_t ACKTimeout_us() const { return 0; }

    /// `maxBw` is the option; `bw` is what the engine derived from the input rate when the option is 0.
    virtual void updateBandwidth(int64_t /*maxBw*/, int64_t /*bw*/) {}
    virtual bool needsQuickACK(const CPacket&) const { return false; }
    virtual bool checkTransArgs(ZytCongestion::TransAPI, ZytCongestion::TransDir, const char* /*buffer*/,
                                int64_t /*length*/, int /*ttl*/, bool /*inOrder*/) const
    {
        return true;
    }
    virtual ZytCongestion::RexmitMethod rexmitMethod() const = 0;
    /// All intervals in µs; the speed in packets a second.
    virtual int64_t updateNAKInterval(int64_t nakInterval, int receiveSpeed, int64_t lossLength) const;
    virtual int64_t minNAKInterval() const { return 0; }

protected:
    template <typename T>
    void subscribe(ETransmissionEvent event, T& self, typename ObjectEventSlot<T>::Handler handler)
    {
        parent_.ConnectSignal(event, std::make_unique<ObjectEventSlot<T>>(self, handler));
    }

    static constexpr double US_PER_SECOND = 1e6;

    CongestionHost& parent_;
    double sndPeriodUs_ = 1.0;
    double windowSize_ = 1000.0;
    double windowMaxSize_;
};

template <typename Controller>
struct Creator {
    static std::unique_ptr<ZytCongestionControlBase> Create(CongestionHost& parent, sync::TimePoint now)
    {
        return std::make_unique<Controller>(parent, now);
    }
};

/// The whole part of a non-negative `value`, or the largest Integer if it has none that fits.
template <typename Integer>
constexpr Integer saturate(double value)
{
    constexpr Integer largest = std::numeric_limits<Integer>::max();
    if (!(value < static_cast<double>(largest)))
        return largest;
    return value > 0 ? static_cast<Integer>(value) : 0;
}

} // namespace zyt
