/*
 * Drives the live and file congestion controllers without a socket or a real clock. Link plays the
 * connection: the controller registers its handlers through ConnectSignal, a test changes the
 * link's state and emits events such as ACKs, losses and timer checks, and then reads back the
 * sending period in microseconds and the window in packets. State has to be set before the event
 * that is meant to see it.
 */
#include "zytcore/congestion/congestion.h"
#include "zytcore/runtime/errors.h"
#include "zytcore/wire/packet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace zyt {
namespace {

/// A connection whose figures and clock the test sets.
struct Link : CongestionHost {
    // The figures are stored before configure, because the controller takes its starting values
    // from them, the first sequence number among them.
    explicit Link(std::string_view controller, int32_t lastSent = 100, int32_t payloadSize = 1316)
    {
        state.sndCurrSeqNo = lastSent;
        state.payloadSize = payloadSize;
        EXPECT_TRUE(congestion.select(controller) && congestion.configure(*this, now));
    }

    LinkState linkState() const override { return state; }
    void ConnectSignal(ETransmissionEvent event, EventSlot slot) override
    {
        slots.at(event).push_back(std::move(slot));
    }

    void emit(ETransmissionEvent event, const decltype(EventVariant::value)& value)
    {
        for (const EventSlot& slot : slots.at(event))
            slot->emit(event, {value, now});
    }
    // The clock moves first. The default of 10 ms completes one rate control interval of the file
    // controller, while a shorter step stays within it.
    void ack(int32_t seq, sync::Duration after = 10ms)
    {
        now += after;
        emit(TRANSEV_ACK, seq);
    }
    void lose(int32_t seq)
    {
        const std::array<SeqRange, 1> losses{{{seq, seq}}};
        emit(TRANSEV_LOSSREPORT, std::span<const SeqRange>(losses));
    }
    /// Ends the slow start at this many packets a second.
    void cruiseAt(int32_t rate)
    {
        // The retransmission timer ends slow start, and the period becomes 1e6 / rate: 10,000
        // packets a second give 100 µs.
        state.deliveryRate = rate;
        emit(TRANSEV_CHECKTIMER, TIMERSTAGE_REXMIT);
    }
    double period() const { return congestion->pktSndPeriod_us(); }
    double window() const { return congestion->cgWindowSize(); }

    LinkState state{.mss = 1500, .maxPayloadSize = 1456, .flowWindowSize = 8192, .smoothedRtt = 10'000};
    sync::TimePoint now{1s};
    std::array<std::vector<EventSlot>, TRANSEV_COUNT> slots;
    ZytCongestion congestion;
};

CPacket packetOf(size_t length)
{
    CPacket packet;
    packet.allocate(length);
    return packet;
}

TEST(Controllers, NoneExistsUntilAKnownNameIsConfigured)
{
    Link link("live");
    link.congestion.dispose();
    // The unknown name also leaves nothing for configure to fall back on, although "live" was
    // selected before.
    EXPECT_FALSE(link.congestion.select("vod"));
    EXPECT_FALSE(link.congestion.configure(link, link.now));
    EXPECT_THROW(link.congestion.Check(), CUDTException);
}

TEST(Controllers, APlainFunctionCanBeAHandler)
{
    Link link("live");
    int32_t seen = 0;
    // A lambda without captures converts to a function pointer, so the result has to travel
    // through the opaque pointer.
    link.ConnectSignal(TRANSEV_ACK, std::make_unique<SimpleEventSlot>(
                                        &seen, [](void* out, ETransmissionEvent, const EventVariant& argument) {
                                            *static_cast<int32_t*>(out) = argument.get<EVARIANT_ACK>();
                                        }));
    link.ack(7);
    EXPECT_EQ(seen, 7);
}

TEST(LiveController, PacesToTheBandwidthThatItIsGiven)
{
    struct Case {
        int64_t maxBw, bw;
        double period;
    };
    Link link("live");
    // A packet counts as 1316 + 44 = 1360 bytes, and 1360 / 12.5 MB/s = 108.8 µs. The order
    // matters: two zeros keep the rate set before. -1 stands for 125 MB/s, hence 10.88 µs, and a
    // maximum of 0 lets the second figure decide.
    for (const Case& each :
         {Case{12'500'000, 0, 108.8}, Case{0, 0, 108.8}, Case{-1, -1, 10.88}, Case{0, 1'360'000, 1000}}) {
        link.congestion->updateBandwidth(each.maxBw, each.bw);
        EXPECT_DOUBLE_EQ(link.period(), each.period) << each.maxBw << " " << each.bw;
        EXPECT_EQ(link.window(), 8192);
    }
}

TEST(LiveController, FollowsThePayloadSizeAtTheNextAck)
{
    Link link("live");
    const CPacket small = packetOf(188);
    // So many sends let the size that the controller reckons with settle at 188 bytes. The timer
    // event must not apply it yet; the ACK does.
    for (int i = 0; i < 2000; ++i)
        link.emit(TRANSEV_SEND, &small);
    link.emit(TRANSEV_CHECKTIMER, TIMERSTAGE_INIT);
    EXPECT_DOUBLE_EQ(link.period(), 10.88);
    link.ack(1);
    EXPECT_DOUBLE_EQ(link.period(), (188 + 44) / 125.0);
}

TEST(LiveController, TakesOnlyMessagesThatFitOnePacket)
{
    using enum ZytCongestion::TransAPI;
    using enum ZytCongestion::TransDir;
    // Without a payload size option the limit is the largest payload, 1456. A sender may not
    // exceed the limit, while a receiver's buffer may not be smaller, or a full packet would not
    // fit.
    for (const auto& [option, limit] : {std::pair{1316, 1316}, std::pair{0, 1456}}) {
        const Link link("live", 0, option);
        const auto allows = [&](auto api, auto direction, int length) {
            return link.congestion->checkTransArgs(api, direction, nullptr, length, -1, false);
        };
        EXPECT_TRUE(allows(API_MESSAGE, DIR_SEND, limit) && allows(API_MESSAGE, DIR_RECEIVE, limit));
        EXPECT_FALSE(allows(API_MESSAGE, DIR_SEND, limit + 1) || allows(API_MESSAGE, DIR_RECEIVE, limit - 1));
        EXPECT_FALSE(allows(API_BUFFER, DIR_SEND, 1) || allows(API_FILE, DIR_RECEIVE, limit));
    }
}

TEST(FileController, SlowStartGrowsByWhatIsAcknowledgedOncePerInterval)
{
    // The second start makes the acknowledged numbers wrap past MAX_SEQ_NO. Both ends are counted,
    // so start to start + 50 makes 51 packets.
    for (const int32_t start : {100, MAX_SEQ_NO - 20}) {
        Link link("file", start);
        link.ack(SeqNoTools::add(start, 50));
        EXPECT_EQ(link.window(), 16 + 51);
        link.ack(SeqNoTools::add(start, 100), 5ms);
        EXPECT_EQ(link.window(), 16 + 51);
        EXPECT_EQ(link.period(), 1);

        link.state.deliveryRate = 10'000;
        // This takes the window past the flow window of 8192, which ends slow start. From then on
        // it is rate × (RTT + interval) + 16 = 10,000 × 0.020 + 16 = 216.
        link.ack(SeqNoTools::add(start, 9000));
        EXPECT_NEAR(link.period(), 100, 0.001);
        link.ack(SeqNoTools::add(start, 9100));
        EXPECT_DOUBLE_EQ(link.window(), 10'000 * 0.020 + 16);
    }
}

TEST(FileController, PacesByTheFirstMeasuredRateIfSlowStartEndedWithoutOne)
{
    Link link("file");
    link.lose(5);
    link.ack(10);
    EXPECT_EQ(link.period(), 1) << "only the window holds it back";
    EXPECT_EQ(link.window(), 16);

    link.state.deliveryRate = 8'000;
    link.ack(20, 1ms);
    EXPECT_DOUBLE_EQ(link.period(), 125) << "taken at once, not at the next interval";

    // From here the rate is the controller's own: later figures feed only its increases and decreases.
    link.state.deliveryRate = 2'000;
    link.ack(30, 1ms);
    EXPECT_DOUBLE_EQ(link.period(), 125);
    link.state.sndLossLength = 10;
    link.state.sndCurrSeqNo = 500;
    // Losing 10 packets is heavy loss, so the period grows by 3 % and is rounded up: 125 × 1.03 =
    // 128.75 gives 129. The delivery rate of 2,000 would have made it 500.
    link.lose(300);
    EXPECT_DOUBLE_EQ(link.period(), 129);
}

TEST(FileController, SpeedsUpByTheMagnitudeOfTheSpareCapacity)
{
    Link link("file");
    link.cruiseAt(10'000);
    // 10,000 packets a second are spare, 1.2e8 bits, which rounds up to 1e9: one more packet in each interval.
    link.state.bandwidth = 20'000;
    link.lose(90);
    link.ack(101);
    EXPECT_EQ(link.period(), 100) << "no increase right after a loss";
    // One more packet per 10 ms is 100 more a second, so 10,000 becomes 10,100.
    link.ack(102);
    EXPECT_NEAR(link.period(), 1e6 / 10'100, 1e-9);
}

TEST(FileController, BacksOffForHeavyLossAtMostFiveTimesAnEpisode)
{
    Link link("file");
    link.cruiseAt(10'000); // 100 packets in flight
    link.state.sndCurrSeqNo = 500;
    link.state.sndLossLength = 1;
    link.lose(200);
    EXPECT_EQ(link.period(), 100) << "under 2 %";

    link.state.sndLossLength = 2;
    // Each step is 3 % rounded up: 103 × 1.03 = 106.09 gives 107. After five steps the period
    // stays until a loss lies beyond 500, the last number sent when the episode began.
    for (const double expected : {103, 107, 111, 115, 119, 119, 119}) {
        link.lose(200);
        EXPECT_EQ(link.period(), expected);
    }
    link.lose(501);
    EXPECT_EQ(link.period(), 123) << "a new episode";
}

TEST(FileController, KeepsBelowACeilingOnlyIfOneIsSet)
{
    // The file controller reckons with the whole MSS: 1500 bytes at 1 MB/s take 1500 µs. Without a
    // ceiling, slow start keeps its period of 1.
    for (const auto& [maxBw, period] : {std::pair{1'000'000, 1500.0}, std::pair{-1, 1.0}}) {
        Link link("file");
        link.congestion->updateBandwidth(maxBw, maxBw);
        link.ack(110);
        EXPECT_DOUBLE_EQ(link.period(), period);
    }
}

TEST(FileController, StaysFiniteWhateverThePeerClaims)
{
    for (const int32_t claim : {0, INT32_MAX}) {
        Link link("file");
        // The claims serve as divisors and factors, so 0 and the largest value are the risky ends.
        // Each round has one loss, one ACK that only clears it and one that may speed up, so
        // errors would pile up over 100 rounds.
        link.state.smoothedRtt = link.state.bandwidth = link.state.sndLossLength = claim;
        link.cruiseAt(claim);
        for (int i = 0; i < 100; ++i) {
            link.lose(200);
            link.ack(101);
            link.ack(102);
        }
        EXPECT_TRUE(std::isfinite(link.period()) && link.period() > 0 && std::isfinite(link.window()));
    }
}

} // namespace
} // namespace zyt
