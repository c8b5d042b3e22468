// The statistics after scripts whose every packet is known. Each payload is 100 bytes, and counts 44 more for headers.
#include "tests/core/helpers.h"

namespace zyt::test {
namespace {

// Runs a fixed script against a socket and compares its counters with sums worked out by hand,
// first for sending, then for receiving. Both tests sync with the peer before the first reading,
// so that the last packet of the script has been counted. Reading with stats(true) restarts the
// interval counts but keeps the totals, which a second reading confirms.
TEST(Statistics, CountWhatTheSenderDid)
{
    ScriptedLink link(Mode::Live, {sendBufferOf(50), {ZYTO_SNDDROPDELAY, -1}, {ZYTO_MAXBW, int64_t{12'500'000}}});
    ScriptedPeer& peer = link.peer;
    putInFlight(link, 10);
    peer.send(lossReport({RANGE | peer.seq(4), peer.seq(6)}));
    // The three repeats must be out before the acknowledgment, so that the sum is fixed: 10 + 3 =
    // 13 packets sent.
    peer.awaitData(3);
    peer.send(Ack{.sequence = peer.seq(4), .window = 321}.datagram());
    peer.sync();

    const CBytePerfMon stats = link.socket.stats(true);
    EXPECT_EQ(stats.pktSentTotal, 13);
    EXPECT_EQ(stats.byteSentTotal, 13u * 144);
    EXPECT_EQ(stats.pktSentUniqueTotal, 10);
    EXPECT_EQ(stats.byteSentUniqueTotal, 10u * 144);
    EXPECT_EQ(stats.pktRetransTotal, 3);
    EXPECT_EQ(stats.byteRetransTotal, 3u * 144);
    EXPECT_EQ(stats.pktSndLossTotal, 3);
    EXPECT_EQ(stats.pktRecvNAKTotal, 1);
    EXPECT_EQ(stats.pktRecvACKTotal, 1);
    // Packets 4 to 9 remain after the acknowledgment of everything before 4.
    EXPECT_EQ(stats.pktFlightSize, 6);
    EXPECT_EQ(stats.pktFlowWindow, 321);
    EXPECT_EQ(stats.pktSndBuf, 6);
    EXPECT_EQ(stats.byteSndBuf, 6 * 144);
    // Of 50 places 6 are taken, and each free one counts as 1500 bytes.
    EXPECT_EQ(stats.byteAvailSndBuf, 44 * 1500);
    // 12,500,000 bytes a second times 8 bits is 100 megabits.
    EXPECT_EQ(stats.mbpsMaxBW, 100);
    EXPECT_GT(stats.mbpsSendRate, 0);
    EXPECT_GT(stats.usSndDurationTotal, 0);
    EXPECT_EQ(std::tuple(stats.pktSent, stats.pktRetrans, stats.pktSndLoss, stats.pktRecvACK), std::tuple(13, 3, 3, 1));

    link.socket.send(payload(10));
    peer.awaitData();
    const CBytePerfMon next = link.socket.stats();
    EXPECT_EQ(next.pktSentTotal, 14);
    EXPECT_EQ(next.byteSent, 144u);
    EXPECT_EQ(std::tuple(next.pktSent, next.pktRetrans, next.pktSndLoss, next.pktRecvACK), std::tuple(1, 0, 0, 0));
}

TEST(Statistics, CountWhatTheReceiverSaw)
{
    ScriptedLink link(Mode::File, {SMALLEST_RECEIVE_BUFFER});
    ScriptedPeer& peer = link.peer;
    // The first 3 opens a gap of two packets and causes the one report. The second is a plain
    // duplicate.
    sendPackets(peer, {0, 3, 3});
    for (const int n : {1, 2})
        peer.send(peer.data(n, payload(n), mark::SOLO | mark::RETRANSMITTED));
    const uint32_t acks = peer.awaitAck(4).argument;
    // Packet 0 is belated, since everything up to 3 has been acknowledged. In all 3 + 2 + 1 = 6
    // packets arrive, 4 of them unique.
    sendPackets(peer, {0});
    peer.sync();

    const CBytePerfMon stats = link.socket.stats(true);
    EXPECT_EQ(stats.pktRecvTotal, 6);
    EXPECT_EQ(stats.byteRecvTotal, 6u * 144);
    EXPECT_EQ(stats.pktRecvUniqueTotal, 4);
    EXPECT_EQ(stats.byteRecvUniqueTotal, 4u * 144);
    EXPECT_EQ(stats.pktRcvLossTotal, 2);
    EXPECT_EQ(stats.pktRcvRetrans, 2);
    EXPECT_EQ(stats.pktRcvBelated, 1);
    EXPECT_EQ(stats.pktSentNAKTotal, 1);
    EXPECT_GE(stats.pktSentACKTotal, static_cast<int>(acks));
    EXPECT_EQ(stats.pktRcvBuf, 4);
    // The buffer count leaves out headers, unlike the received bytes above: 4 * 100.
    EXPECT_EQ(stats.byteRcvBuf, 400);
    EXPECT_EQ(stats.byteAvailRcvBuf, 27 * 1500);
    EXPECT_EQ(stats.msRcvTsbPdDelay, 0);
    EXPECT_GT(stats.mbpsRecvRate, 0);

    link.socket.receive();
    const CBytePerfMon next = link.socket.stats();
    EXPECT_EQ(next.pktRecvTotal, 6);
    EXPECT_EQ(std::tuple(next.pktRecv, next.pktRcvLoss, next.pktRcvBelated, next.pktRcvBuf), std::tuple(0, 0, 0, 0));
}

} // namespace
} // namespace zyt::test
