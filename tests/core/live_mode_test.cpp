// Live mode: messages come out at their play time, repaired if there is time for it and skipped if not.
#include "tests/core/helpers.h"

namespace zyt::test {
namespace {

TEST(LiveMode, HoldsEachMessageForTheLatencyOfItsDirection)
{
    // The longer wish counts in each direction: max(400, 100) = 400 ms from the caller and
    // max(250, 50) = 250 ms back to it.
    const Connection link({.caller = {{ZYTO_RCVLATENCY, 50}, {ZYTO_PEERLATENCY, 400}},
                           .accepted = {{ZYTO_RCVLATENCY, 100}, {ZYTO_PEERLATENCY, 250}}});
    for (const int n : range(0, 2)) {
        const Stopwatch forward;
        EXPECT_EQ(link.transfer(payload(n)), payload(n));
        EXPECT_GE(forward.ms(), 399);
        const Stopwatch backward;
        EXPECT_EQ(link.transferBack(payload(n)), payload(n));
        EXPECT_GE(backward.ms(), 249);
    }
}

TEST(LiveMode, AgreesOnWhatTheHandshakeCanCarryWhenALatencyIsLongerStill)
{
    // A latency has 16 bits in the handshake. Cut to its low bits, 70,000 would arrive as 4,464,
    // and the two ends would disagree.
    constexpr int LONGEST = 0xFFFF;
    const std::pair<Options, Options> cases[] = {
        {{}, {{ZYTO_RCVLATENCY, 70'000}}},
        {{}, {{ZYTO_PEERLATENCY, 70'000}}},
        {{{ZYTO_RCVLATENCY, 70'000}}, {}},
        {{{ZYTO_PEERLATENCY, 100'000}}, {}},
    };
    for (const auto& [caller, accepted] : cases) {
        const Connection link({.caller = caller, .accepted = accepted});
        for (const auto& [receiver, sender] : {std::pair(&link.caller, &link.accepted), {&link.accepted, &link.caller}})
            EXPECT_EQ(receiver->get(ZYTO_RCVLATENCY), sender->get(ZYTO_PEERLATENCY));
        // Only one direction is raised in each case, and the larger value finds it whichever it
        // is.
        EXPECT_EQ(std::max(link.caller.get(ZYTO_RCVLATENCY), link.caller.get(ZYTO_PEERLATENCY)), LONGEST);
    }
}

TEST(LiveMode, IsReadableOnlyFromThePlayTimeUntilItIsRead)
{
    const Connection link(Mode::Live, {}, {{ZYTO_LATENCY, 300}});
    // Makes the read after the last message report that there is no data instead of waiting for
    // more.
    link.accepted.set({NON_BLOCKING});
    const Poller poller(link.accepted, ZYT_EPOLL_READ);
    for (const int n : range(0, 2)) {
        const Stopwatch watch;
        link.caller.send(payload(n));
        EXPECT_EQ(poller.wait(), ZYT_EPOLL_READ);
        EXPECT_GE(watch.ms(), 299);
        EXPECT_EQ(link.accepted.receive(), payload(n));
        // Reading the only message must clear the event at once, or the second round would see a
        // stale one before its play time.
        EXPECT_EQ(poller.wait(0ms), 0);
        EXPECT_EQ(link.accepted.receiveError(), ZYT_E_NO_DATA);
    }
}

TEST(LiveMode, StampsAPacketWithTheSourceTimeAndNumberThatItWasGiven)
{
    ScriptedLink link(Mode::Live);
    ZYT_MsgCtrl_ control = zyt_msgctrl_default;
    // Source times are absolute, whereas a packet's timestamp counts microseconds from the start
    // of the connection, so just the 12,345 should be sent.
    control.sourceTime = zyt_connection_time(link.socket) + 12'345;
    control.msgNo = 77;
    ASSERT_EQ(zyt_sendmsg2(link.socket, "abc", 3, &control), 3);
    EXPECT_EQ(control.packetSeq, static_cast<int>(link.peer.seq(0)));

    const Datagram packet = link.peer.awaitData();
    EXPECT_EQ(packet.timestamp, 12'345u);
    EXPECT_EQ(packet.messageNumber(), 77u);
    // A repeat must keep the original timestamp, or the receiver would play the message late.
    link.peer.send(lossReport({packet.sequence()}));
    EXPECT_EQ(link.peer.awaitData().timestamp, 12'345u);
}

TEST(LiveMode, RepairsEveryLossWhenThereIsTime)
{
    const Faults faults{.loss = 0.1, .reorder = 0.05, .duplicate = 0.05, .delay = 5ms, .spared = 0};
    // Starting 200 below the highest sequence number puts the wrap in the middle: packet 200 has
    // the last number and packet 201 has 0. The latency of 3 s leaves time for many repeats at a
    // delay of 5 ms.
    const Connection link({.faults = faults, .both = {{ZYTO_LATENCY, 3000}}, .isn = SEQUENCE_MASK - 200});
    EXPECT_EQ(play(link.caller, link.accepted, 400), range(0, 400));
    // About 40 of 400 packets are lost at first, so 20 repeats is a cautious lower bound that
    // proves the faults took effect.
    EXPECT_GT(link.caller.stats().pktRetransTotal, 20);
}

TEST(LiveMode, SkipsExactlyWhatNeverArrives)
{
    // Covers the very first packet, a run of three and a single one. The sequence starts at 0
    // below, so that these are message indexes as well.
    const Words doomed = {0, 5, 6, 7, 40};
    const auto loseEveryCopy = [&](Direction, Datagram& datagram) {
        return std::count(doomed.begin(), doomed.end(), datagram.sequence()) == 0;
    };
    const Connection link({.tap = loseEveryCopy, .isn = 0});

    std::vector<int> expected = range(0, 60);
    for (const uint32_t n : doomed)
        std::erase(expected, static_cast<int>(n));
    EXPECT_EQ(play(link.caller, link.accepted, 60), expected);
    EXPECT_EQ(link.accepted.stats().pktRcvDropTotal, 5);
    // The sender can let go of the lost packets only if the receiver acknowledges past the gaps
    // that it skipped.
    EXPECT_TRUE(eventually([&] { return link.caller.get(ZYTO_SNDBUFFERED) == 0; }));
}

TEST(LiveMode, SkipsManyGapsWithoutWaitingForAnAckAtEach)
{
    constexpr int GAPS = 500;
    ScriptedLink link(Mode::Live);
    // Sends the odd packets 1 to 999, which leaves 500 gaps of one packet each, the first of them
    // before any data.
    for (int n = 1; n < 2 * GAPS; n += 2) {
        link.peer.send(link.peer.data(n, payload(n, 8)));
        // Lets the socket catch up after every 50 packets.
        if (n % 100 == 99)
            link.peer.sync();
    }
    for (int n = 1; n < 2 * GAPS; n += 2)
        ASSERT_EQ(link.socket.receive(), payload(n, 8));
    EXPECT_EQ(link.socket.stats().pktRcvDropTotal, GAPS);
    EXPECT_LT(link.socket.stats().pktSentACKTotal, GAPS - 1);
}

TEST(LiveMode, WaitsForALatePacketWhenDroppingIsOff)
{
    ScriptedLink link(Mode::Live, {{ZYTO_TLPKTDROP, false}});
    sendPackets(link.peer, {0, 2});
    EXPECT_EQ(link.socket.receive(), payload(0));
    auto next = inBackground([&] { return link.socket.receive(); });
    // Packet 2 has arrived, but it may not overtake the missing packet 1, even when its play time
    // has passed.
    EXPECT_TRUE(staysBlocked(next));
    sendPackets(link.peer, {1});
    EXPECT_EQ(next.get(), payload(1));
    EXPECT_EQ(link.socket.receive(), payload(2));
}

TEST(LiveMode, GoesOnAfterAReadersPauseHasFilledTheBuffer)
{
    const Connection link(Mode::Live, {}, {SMALLEST_RECEIVE_BUFFER, {ZYTO_TLPKTDROP, false}});
    for (const int n : range(0, 100))
        link.caller.send(payload(n));
    // Reading begins only after data has piled up. What found no room must then still arrive,
    // since dropping is off.
    ASSERT_TRUE(eventually([&] { return link.accepted.stats().pktRecvTotal >= 33; }));
    EXPECT_EQ(link.accepted.receiveUpTo(100 * 100), payloads(100));
}

// With no latency each gap is due the moment it is found, so skipping it races recording and acknowledging it.
TEST(LiveMode, KeepsAcknowledgingWhenGapsAreSkippedAsSoonAsTheyOpen)
{
    // Both ends must ask for zero, because the longer latency would win.
    ScriptedLink link(Mode::Live, {{ZYTO_LATENCY, 0}}, {.blocks = {termsBlock(Command::Request, flag::LIVE)}});
    // Each of the six rounds sends 25 odd packets behind 25 gaps, which makes the 150 drops
    // counted at the end.
    for (int first = 0; first < 300; first += 50) {
        for (int n = first + 1; n < first + 50; n += 2)
            sendPackets(link.peer, {n});
        for (int n = first + 1; n < first + 50; n += 2)
            ASSERT_EQ(link.socket.receive(), payload(n));
        // The last packet of a round is first + 49, so this acknowledgement covers the whole
        // round, gaps included.
        link.peer.awaitAck(first + 50);
    }
    EXPECT_EQ(link.socket.stats().pktRcvDropTotal, 150);
}

TEST(LiveMode, ClosesWhenThePeerIsFurtherAheadThanTheBufferReaches)
{
    ScriptedLink link(Mode::Live, {SMALLEST_RECEIVE_BUFFER});
    // Packets 0 to 99 are missing, and the smallest buffer has no place that far ahead.
    sendPackets(link.peer, {100});
    link.peer.await(Control::Shutdown);
    EXPECT_TRUE(breaks(link.socket));
}

TEST(LiveMode, FollowsTheWrapOfTheTimestampsThroughAPauseOfTheData)
{
    for (Datagram signOfLife : {controlPacket(Control::KeepAlive), lightAck(ScriptedPeer::ISN)}) {
        ScriptedLink link(Mode::Live);
        Datagram before = link.peer.data(0, payload(0)), after = link.peer.data(1, payload(1));
        // Both data packets carry the same timestamp, so only the packet between them, at the very
        // end of the range, reveals that the clock has wrapped.
        before.timestamp = after.timestamp = 1;
        signOfLife.timestamp = UINT32_MAX;
        for (const Datagram& datagram : {before, signOfLife, after})
            link.peer.send(datagram);
        link.peer.awaitAck(2);
        // Both messages are still unread, so the buffer spans 2^32 microseconds, about 4,294,967
        // ms. Without the wrap it would span nothing.
        EXPECT_NEAR(link.socket.stats().msRcvBuf, UINT32_MAX / 1000, 1) << "a whole cycle between their play times";
    }
}

TEST(LiveMode, PacesItsPacketsToTheBandwidthLimit)
{
    ScriptedLink link(Mode::Live, {{ZYTO_MAXBW, int64_t{136'000}}});
    // A full packet is 1316 bytes of payload and 44 of headers: 1360 / 136,000 per second is 10
    // ms.
    EXPECT_NEAR(link.socket.stats().usPktSndPeriod, 10'000, 1);

    // A backlog leaves at that pace, but for the first packet and the second of each probing pair.
    link.socket.send(payload(0, 1316));
    link.peer.awaitData();
    // A window of 0 holds the sender back while the backlog is queued.
    link.peer.send(Ack{.sequence = link.peer.seq(0), .window = 0}.datagram());
    link.peer.sync();
    for (const int n : range(1, 31))
        link.socket.send(payload(n, 1316));
    const Stopwatch watch;
    // Opens the window again, with a higher number than the acknowledgement before. The watch is
    // already running, so it misses none of the sending.
    link.peer.send(Ack{.number = 2, .sequence = link.peer.seq(1)}.datagram());
    link.peer.awaitData(30);
    // Thirty packets have 29 intervals, or 290 ms; the bound leaves room for three short ones.
    EXPECT_GE(watch.ms(), 260);

    // With no fixed maximum the rate follows the input: 34,000 plus 100 percent is 68,000 bytes
    // per second, or 20 ms for 1360 bytes.
    link.socket.set({{ZYTO_MAXBW, int64_t{0}}, {ZYTO_INPUTBW, int64_t{34'000}}, {ZYTO_OHEADBW, 100}});
    EXPECT_NEAR(link.socket.stats().usPktSndPeriod, 20'000, 1);
}

} // namespace
} // namespace zyt::test
