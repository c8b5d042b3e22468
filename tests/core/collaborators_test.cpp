// The engine's small types, which need no socket.
#include "zytcore/core/pacer.h"
#include "zytcore/core/rendezvous_table.h"
#include "zytcore/core/reorder_tolerance.h"
#include "zytcore/core/rtt_estimate.h"

#include <gtest/gtest.h>

namespace zyt {
namespace {

// Feeds the pacer, the RTT estimate, the reorder tolerance and the rendezvous state machine with
// invented times and values, so results can be checked exactly and without waiting. Each object
// keeps state from call to call, and the expected figures depend on the calls before them. The
// rendezvous test plays two state machines against each other under every pattern of loss in the
// first four rounds.
constexpr sync::TimePoint START{1s};

TEST(Pacer, MakesUpForLatenessButNotForIdleness)
{
    Pacer pacer;
    pacer.setSendInterval(100us);
    const auto burstAt = [&](sync::TimePoint now) {
        int packets = 0;
        for (; pacer.due(now); ++packets)
            pacer.sent(now, false);
        return packets;
    };
    EXPECT_EQ(burstAt(START), 1);
    // After the packet at 0 the next ones were due at 100, 200 and 300 us. All three are made up
    // for at 350, and the following slot stays at 400.
    EXPECT_EQ(burstAt(START + 350us), 3);
    EXPECT_EQ(pacer.nextSendTime(), START + 400us);

    pacer.rest();
    EXPECT_EQ(burstAt(START + 399us), 0) << "an empty buffer does not cut the pause short";
    // Without the rest, nearly a second of unused slots would be made up for in one burst. After
    // it one packet goes out.
    EXPECT_EQ(burstAt(START + 1s), 1);

    pacer.sent(START + 2s, true);
    EXPECT_TRUE(pacer.due(START + 2s)) << "the second of a probe pair";
}

TEST(RttEstimate, AveragesItsOwnSamplesAndCopiesThePeersOnlyWithoutAny)
{
    RttEstimate rtt;
    const auto figures = [&] { return std::pair(rtt.smoothed(), rtt.variance()); };
    // Neither call may change the starting figures, an RTT of 100,000 and a variance of 50,000.
    rtt.addPeerEstimate(100'000, 7, false);
    rtt.addPeerEstimate(-5, 7, false);
    EXPECT_EQ(figures(), std::pair(100'000, 50'000)) << "neither is a measurement";
    rtt.addSample(100'000);
    rtt.addSample(40'000);
    // The variance is (3 * 50,000 + 60,000) / 4 = 52,500 and the mean is (7 * 100,000 + 40,000) /
    // 8 = 92,500.
    EXPECT_EQ(figures(), std::pair(92'500, 52'500));
    rtt.addPeerEstimate(12'500, 1, true);
    // With the flag set the peer's RTT counts as one more sample: (7 * 92,500 + 12,500) / 8 =
    // 82,500 and (3 * 52,500 + 80,000) / 4 = 59,375. The peer's variance of 1 has no influence.
    EXPECT_EQ(figures(), std::pair(82'500, 59'375));
    rtt.addPeerEstimate(INT32_MAX, INT32_MAX, false);
    // The bound is the mean plus four variances, which with both at INT32_MAX fits only in 64
    // bits.
    EXPECT_EQ(rtt.upperBound().count(), 5 * int64_t{INT32_MAX});
}

TEST(ReorderTolerance, ReportsWhatIsStillMissingEvenAfterTheToleranceHasGone)
{
    ReorderTolerance reorder;
    reorder.setTolerance(3);
    reorder.holdBack({10, 14}, START);
    // This splits 10 to 14 into 10 to 11 and 13 to 14, and the retransmission of 14 shortens the
    // second part to 13. The tolerance of 0 set in between does not shorten the wait of three
    // packets.
    reorder.onRetransmitted(12, START);
    reorder.setTolerance(0);
    reorder.onRetransmitted(14, START);

    std::vector<SeqRange> due;
    for (int packet = 0; packet < 3; ++packet)
        reorder.age(due);
    EXPECT_TRUE(due.empty());
    reorder.age(due);
    EXPECT_EQ(due, (std::vector<SeqRange>{{10, 11}, {13, 13}}));
}

TEST(ReorderTolerance, RisesAtOnceAndSinksSlowly)
{
    ReorderTolerance reorder;
    reorder.onReordered(1, 9, 8, START);
    // The tolerance is capped at the limit of 8, while the distance keeps the full 9.
    EXPECT_EQ(std::pair(reorder.tolerance(), reorder.distance()), std::pair(8, 9));
    // The check comes before the call, so the tolerance holds until the fiftieth packet in order
    // has been counted.
    for (int packet = 1; packet <= 50; ++packet) {
        EXPECT_EQ(reorder.tolerance(), 8);
        reorder.onOrdered();
    }
    reorder.holdBack({100, 120}, START);
    // Ten packets displaced by 2, well within the tolerance of 7, lower it by one as well.
    for (int32_t seq = 100; seq < 110; ++seq) {
        EXPECT_EQ(reorder.tolerance(), 7);
        reorder.onReordered(seq, 2, 8, START);
    }
    EXPECT_EQ(reorder.tolerance(), 6);
}

TEST(RendezvousTable, ConnectsBothSidesWhoeverHearsFirst)
{
    struct Side {
        HandshakeSide role;
        RendezvousStep last{CHandShake::RVS_WAVING, REQ_WAVEAHAND};

        void hear(const RendezvousStep& sent)
        {
            CHandShake handshake;
            handshake.reqType = sent.response;
            handshake.type = sent.extension == ZYT_CMD_NONE ? 0 : ZYT_HSTYPE_HSX;
            last = rendezvousSwitchState(last.state, role, handshake);
        }
    };
    // Each pair of bits is a round, and says who receives the other's latest handshake in it. The last rounds lose
    // none.
    for (unsigned losses = 0; losses < 1U << 8; ++losses) {
        Side initiator{HSD_INITIATOR};
        Side responder{HSD_RESPONDER};
        for (unsigned heard = losses | 0xFF00; heard != 0; heard >>= 2) {
            // Both sides send before either hears, so the responder must get the step from before
            // this round and not the one the initiator has just moved to.
            const RendezvousStep fromInitiator = initiator.last;
            if ((heard & 1) != 0 && initiator.last.state != CHandShake::RVS_CONNECTED)
                initiator.hear(responder.last);
            if ((heard & 2) != 0)
                responder.hear(fromInitiator);
        }
        EXPECT_EQ(initiator.last, (RendezvousStep{CHandShake::RVS_CONNECTED, REQ_AGREEMENT})) << losses;
        EXPECT_EQ(responder.last, (RendezvousStep{CHandShake::RVS_CONNECTED, REQ_DONE})) << losses;
    }
}

} // namespace
} // namespace zyt
