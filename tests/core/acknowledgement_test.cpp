// Acknowledgements in both directions: those the library writes, and what it makes of a peer's.
#include "tests/core/helpers.h"
#include "zytcore/core/core.h"

namespace zyt::test {
namespace {

TEST(Acknowledging, RepeatsAFullAckUntilThePeerConfirmsIt)
{
    ScriptedLink link(Mode::File, {SMALLEST_RECEIVE_BUFFER});
    ScriptedPeer& peer = link.peer;
    sendPackets(peer, range(0, 6));
    const Datagram first = peer.awaitAck(6);
    const Datagram repeat = peer.awaitAck(6);
    EXPECT_EQ(repeat.argument, first.argument + 1);
    EXPECT_EQ(repeat.destination, ScriptedPeer::ID);
    // The numbers have wrapped, so packet 6 reads 2. RTT and variance are still the starting
    // values of 100 ms and 50 ms. The buffer takes 31 packets, as the next test shows, which
    // leaves 31 - 6 = 25.
    EXPECT_THAT(repeat.words(), ElementsAre(2, 100'000, 50'000, 25, testing::_, testing::_, testing::_));

    // The delay becomes the first RTT sample. It has to replace the starting 100 ms outright,
    // since a smoothed value would stay well below 150.
    std::this_thread::sleep_for(150ms);
    peer.send(controlPacket(Control::AckAck, repeat.argument));
    peer.sync();
    EXPECT_THAT(bodiesOf(Control::Ack, untilIdle(peer)), IsEmpty());
    EXPECT_GE(link.socket.stats().msRTT, 150);
}

TEST(Acknowledging, StopsAtAGapAndAtAFullBuffer)
{
    ScriptedLink link(Mode::File, {SMALLEST_RECEIVE_BUFFER});
    sendPackets(link.peer, {0, 1});
    // Packet 2 is missing, so the ACK stays there although later ones are buffered. Once it
    // arrives, the ACK jumps to 31, where the buffer is full; packets 31 to 39 found no room.
    sendPackets(link.peer, range(3, 40));
    link.peer.awaitAck(2);
    sendPackets(link.peer, {2});
    EXPECT_EQ(link.peer.awaitAck(31).words()[3], 2u) << "the window never closes altogether";

    // Reading 31 payloads of 100 bytes makes room, and packet 31 is accepted when it is sent
    // again.
    EXPECT_EQ(link.socket.receiveUpTo(3100), payloads(31));
    sendPackets(link.peer, {31});
    EXPECT_EQ(link.socket.receive(), payload(31));
}

TEST(Acknowledging, SendsLightAcksWithinABurst)
{
    Handshake offer = handshakeFor(Mode::File);
    // Less 44 bytes of headers this leaves 100 bytes, so the test's payloads fill their packets.
    offer.mss = 144;
    ScriptedLink link(Mode::File, {}, offer);

    // It takes 64 packets within one ACK period, which a busy machine does not manage at every attempt.
    int sent = 0;
    ASSERT_TRUE(eventually([&] {
        sendPackets(link.peer, range(sent, sent + 150));
        sent += 150;
        // Reading at once keeps the buffer from filling up, which would stop the ACKs from
        // advancing.
        link.socket.receiveUpTo(150 * 100);
        const Datagrams answers = link.peer.sync();
        return std::any_of(answers.begin(), answers.end(), [&](const Datagram& ack) {
            const uint32_t count = (ack.words().at(0) - link.peer.isn) & SEQUENCE_MASK;
            // A light ACK carries nothing but the sequence number, in 4 bytes, and has the ACK
            // number 0, as it is not to be confirmed.
            return ack.is(Control::Ack) && ack.body.size() == 4 && ack.argument == 0 && count >= 64 &&
                   count <= static_cast<uint32_t>(sent);
        });
    }));
}

TEST(Acknowledged, DataLeavesTheBufferAndOnlyAFullAckIsConfirmed)
{
    ScriptedLink link(Mode::Live);
    putInFlight(link, 8);
    link.peer.send(lightAck(link.peer.seq(5)));
    EXPECT_THAT(bodiesOf(Control::AckAck, link.peer.sync()), IsEmpty());
    // Packets 5, 6 and 7 remain, so a light ACK releases data just as a full one does.
    EXPECT_EQ(link.socket.get(ZYTO_SNDBUFFERED), 3);

    // Confirmations are at least 10 ms apart, except that a repeated ACK is always answered.
    const Datagram ack = Ack{.number = 41, .sequence = link.peer.seq(7)}.datagram();
    // The pause lets the first of the two pass the minimum gap; the second gets through because it
    // repeats number 41.
    std::this_thread::sleep_for(11ms);
    link.peer.send(ack);
    link.peer.send(ack);
    EXPECT_EQ(link.peer.await(Control::AckAck).argument, 41u);
    EXPECT_EQ(link.peer.await(Control::AckAck).body, Bytes(4));
    EXPECT_EQ(link.socket.get(ZYTO_SNDBUFFERED), 1);
}

TEST(Acknowledged, OnlyAFullAckOpensThePeersWindow)
{
    Handshake offer = handshakeFor(Mode::Live);
    offer.window = 4;
    ScriptedLink link(Mode::Live, {{ZYTO_SNDDROPDELAY, -1}}, offer);
    ScriptedPeer& peer = link.peer;
    for (const int n : range(0, 10))
        link.socket.send(payload(n));
    peer.awaitData(4);
    // Two packets are released, but the window still ends where the handshake put it, after packet
    // 3.
    peer.send(lightAck(peer.seq(2)));
    EXPECT_THAT(sequencesOf(untilIdle(peer)), IsEmpty());

    // A window of 3 from packet 3 reaches packet 5. Packet 3 itself is already out, so 4 and 5 are
    // the new ones.
    peer.send(Ack{.sequence = peer.seq(3), .window = 3}.datagram());
    EXPECT_THAT(sequencesOf(untilIdle(peer)), ElementsAre(peer.seq(4), peer.seq(5)));
}

TEST(Acknowledged, FileModeStartsWithSixteenPackets)
{
    ScriptedLink link(Mode::File);
    link.socket.send(payloads(40, FULL_PAYLOAD));
    link.peer.await([&](const Datagram& data) { return data.sequence() == link.peer.seq(15); });
    // No ACK is sent, so the sender ends up retransmitting. By then a seventeenth packet would
    // have gone out if the window had allowed it.
    link.peer.await(&Datagram::isRetransmitted);
    EXPECT_EQ(link.socket.stats().pktSentUniqueTotal, 16);
}

TEST(Acknowledged, FileModeLearnsTheRateHoweverFarItsNumbersHaveRun)
{
    // The second starts where a signed distance from the first number has turned negative.
    for (const int first : {0, SEQ_NO_THRESHOLD + 100}) {
        SCOPED_TRACE(first);
        ScriptedLink link(Mode::File);
        ScriptedPeer& peer = link.peer;
        if (first > 0) {
            const std::shared_ptr<CUDT> engine = CUDT::getUDTHandle(link.socket);
            // Two steps are needed: a single one of SEQ_NO_THRESHOLD + 100 would look like a step
            // backwards, while the second here is only 101.
            ASSERT_TRUE(engine->overrideSndSeqNo(peer.seq(SEQ_NO_THRESHOLD - 1)));
            ASSERT_TRUE(engine->overrideSndSeqNo(peer.seq(first)));
        }
        link.socket.send(payloads(16, FULL_PAYLOAD));
        peer.await([&](const Datagram& data) { return data.sequence() == peer.seq(first + 15); });
        // A loss ends slow start before any rate has come, so the period waits for the first measured one. (Slow
        // start's window, which counts from the number that the connection began with, is then left alone.)
        peer.send(lossReport({peer.seq(first + 5)}));
        peer.send(Ack{.sequence = peer.seq(first + 16), .packetsPerSecond = 1000}.datagram());
        peer.sync();
        // 1e6 / 1000 packets a second gives a period of 1000 µs.
        EXPECT_EQ(link.socket.stats().usPktSndPeriod, 1000);
    }
}

TEST(Acknowledged, NothingComesOfAMalformedOrStaleAck)
{
    ScriptedLink link(Mode::Live);
    ScriptedPeer& peer = link.peer;
    putInFlight(link, 6);
    peer.send(Ack{.sequence = peer.seq(2), .window = 500}.datagram());

    // An ACK has either one word or at least four, so none, two and three are malformed. RANGE
    // sets the top bit, which makes the number negative. Six packets were sent, so the highest
    // number that can be acknowledged is seq(6), the next one to be sent. All cases share the
    // link, and each has to leave the state as the ACK above made it.
    const std::pair<const char*, Datagram> cases[] = {
        {"empty", controlPacket(Control::Ack, 2, {})},
        {"two words", controlPacket(Control::Ack, 2, {peer.seq(4), 1000})},
        {"three words", controlPacket(Control::Ack, 2, {peer.seq(4), 1000, 1000})},
        {"negative", Ack{.sequence = RANGE | peer.seq(4)}.datagram()},
        {"stale", Ack{.sequence = peer.seq(1), .window = 2}.datagram()},
        {"light and stale", lightAck(peer.seq(1))},
        {"light and beyond what was sent", lightAck(peer.seq(7))},
        {"confirming an ACK never sent", controlPacket(Control::AckAck, 5000)},
    };
    for (const auto& [name, ack] : cases) {
        peer.send(ack);
        peer.sync();
        const CBytePerfMon stats = link.socket.stats();
        EXPECT_EQ(std::tuple(stats.pktSndBuf, stats.pktFlightSize, stats.pktFlowWindow), std::tuple(4, 4, 500)) << name;
    }
}

// Near half the circle a number is neither clearly before nor clearly after. Breaking is as sound as ignoring.
TEST(Acknowledged, NumbersHalfTheCircleAwayReleaseAndResendNothing)
{
    std::optional<ScriptedLink> link;
    // Sequence numbers have 31 bits, so half the circle is 0x40000000, and the distances lie on
    // both sides of it.
    for (int distance = 0x3FFFFFFD; distance <= 0x40000004; ++distance) {
        const uint32_t far = (ScriptedPeer::ISN + distance) & SEQUENCE_MASK;
        for (const Datagram& hostile : {lightAck(far), Ack{.sequence = far}.datagram(), lossReport({far}),
                                        lossReport({RANGE | ScriptedPeer::ISN, far})}) {
            SCOPED_TRACE(testing::Message() << std::hex << hostile.head << " at " << distance);
            if (!link || isBroken(link->socket))
                putInFlight(link.emplace(Mode::Live), 3);

            // A broken socket answers nothing, so the sign that it has read on is a counter.
            CBytePerfMon stats = link->socket.stats();
            const int64_t received = stats.pktRecvTotal;
            link->peer.send(hostile);
            // This data packet follows the hostile one, so once it is counted the hostile one has
            // been dealt with. The failing call ends the wait if the socket broke instead.
            sendPackets(link->peer, {0});
            ASSERT_TRUE(eventually(
                [&] { return zyt_bistats(link->socket, &stats, 0, 1) < 0 || stats.pktRecvTotal > received; }));
            EXPECT_EQ(std::tuple(stats.pktSndBuf, stats.pktFlightSize, stats.pktSndLossTotal), std::tuple(3, 3, 0));
        }
    }
}

TEST(Acknowledged, ThePeersMeasurementsAreTakenUnlessTheyAreNegative)
{
    ScriptedLink link(Mode::Live);
    putInFlight(link, 5);
    // Each call acknowledges one packet more, so that no ACK is stale and only its measurements
    // can make it have no effect.
    auto after = [&, n = 0](Ack ack) mutable {
        ack.sequence = link.peer.seq(++n);
        link.peer.send(ack.datagram());
        link.peer.sync();
        return link.socket.stats();
    };
    // The first RTT is taken whole, but the capacity is smoothed: (7 × 1 + 7993) / 8 = 1000
    // packets a second, which at 1500 bytes are 12 Mbit/s.
    const CBytePerfMon measured = after({.rttUs = 30'000, .rttVarianceUs = 5'000, .capacity = 7993});
    EXPECT_EQ(measured.msRTT, 30);
    EXPECT_DOUBLE_EQ(measured.mbpsBandwidth, 12) << "an eighth of the way from 1 is 1000 packets a second";

    const uint32_t negative = -5'000'000;
    const CBytePerfMon unmoved = after({.rttUs = negative, .rttVarianceUs = negative, .capacity = negative});
    EXPECT_EQ(unmoved.msRTT, 30);
    EXPECT_DOUBLE_EQ(unmoved.mbpsBandwidth, 12);
}

TEST(Acknowledged, TheLargestMeasurementsOverflowNoTimer)
{
    ScriptedLink link(Mode::File);
    putInFlight(link, 3);
    const uint32_t most = 0x7FFFFFFF;
    link.peer.send(Ack{1, link.peer.seq(1), most, most, most, most, most, most}.datagram());
    link.peer.sync();
    // Packet 0 never comes, so the library also has a gap on its receiving side while its RTT is
    // extreme.
    sendPackets(link.peer, {1});
    // A second ACK makes the averages combine two extreme values, and the third packet stays
    // unacknowledged, so that there is something a timer could declare lost.
    link.peer.send(Ack{2, link.peer.seq(2), most, most, most, most, most, most}.datagram());
    link.peer.sync();
    const int lost = link.socket.stats().pktSndLossTotal;

    untilIdle(link.peer);
    EXPECT_EQ(link.socket.stats().pktSndLossTotal, lost) << "a timer that wrapped would have fired at once";
    EXPECT_GT(link.socket.stats().msRTT, 0);
}

} // namespace
} // namespace zyt::test
