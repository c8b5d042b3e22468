// Data that is given up: messages past their time to live, a live sender's backlog, and a peer's drop requests.
#include "tests/core/helpers.h"

namespace zyt::test {
namespace {

// Makes data too old to be worth sending, or has the peer declare it lost, and checks that the
// rest still arrives under the right sequence numbers. Messages get their time to live through
// this helper, where -1 sets no limit; a live sender instead gives up packets by the age of its
// backlog. Withholding ACKs or narrowing the window keeps data waiting long enough to be dropped.
// The drop requests at the end go the other way, from the peer to the socket, which must close the
// gap without losing messages the request does not cover.
void sendMessage(const Socket& socket, const Bytes& message, int ttlMs)
{
    ASSERT_GT(zyt_sendmsg(socket, message.data(), static_cast<int>(message.size()), ttlMs, true), 0);
}

TEST(TimeToLive, AnExpiredMessageIsWithdrawnInsteadOfSentAgain)
{
    ScriptedLink link = messageLink();
    ScriptedPeer& peer = link.peer;
    sendMessage(link.socket, payload(0), -1);
    sendMessage(link.socket, payload(1, 3 * FULL_PAYLOAD), 100);
    const Datagrams packets = peer.awaitData(4);
    // All three packets carry message number 2. The middle one has neither the first nor the last
    // mark.
    EXPECT_EQ(packets[1].argument, mark::FIRST | mark::IN_ORDER | 2);
    EXPECT_EQ(packets[2].argument, mark::IN_ORDER | 2);
    EXPECT_EQ(packets[3].argument, mark::LAST | mark::IN_ORDER | 2);

    std::this_thread::sleep_for(102ms);
    // Both packets are reported lost. Packet 0 has no time limit and is sent again; packet 1
    // belongs to the expired message, so a drop request for all of it, packets 1 to 3, goes out
    // instead.
    peer.send(lossReport({RANGE | peer.seq(0), peer.seq(1)}));
    EXPECT_EQ(peer.awaitData().body, payload(0));
    const Datagram request = peer.await(Control::DropRequest);
    EXPECT_EQ(request.argument, 2u);
    EXPECT_THAT(request.words(), ElementsAre(peer.seq(1), peer.seq(3)));
}

TEST(TimeToLive, TheReceiverMovesOnPastAMessageThatNeverGotThrough)
{
    // With the first number at 0, packet 2 is the middle of the three-packet message. Its
    // repetitions are lost too, so that message can never be completed.
    const auto loseOnePacket = [](Direction, Datagram& datagram) { return datagram.sequence() != 2; };
    const Connection link({.mode = Mode::File, .both = {{ZYTO_MESSAGEAPI, true}}, .tap = loseOnePacket, .isn = 0});
    sendMessage(link.caller, payload(0), -1);
    sendMessage(link.caller, payload(1, 3 * FULL_PAYLOAD), 50);
    sendMessage(link.caller, payload(2), -1);
    EXPECT_EQ(link.accepted.receive(), payload(0));
    EXPECT_EQ(link.accepted.receive(), payload(2));
}

TEST(SenderDrop, GivesUpABacklogOfMoreThanASecondUnlessTurnedOff)
{
    // A delay of -1 turns dropping off. Both sockets get the same packets and no ACKs, so the
    // option makes the difference.
    ScriptedLink dropping(Mode::Live), keeping(Mode::Live, {{ZYTO_SNDDROPDELAY, -1}});
    const Stopwatch watch;
    putInFlight(keeping, 3);
    putInFlight(dropping, 3);
    ASSERT_TRUE(eventually([&] {
        dropping.socket.send(payload(9));
        keeping.socket.send(payload(9));
        return dropping.socket.stats().pktSndDropTotal >= 3;
    }));
    EXPECT_GE(watch.ms(), 1020);

    const CBytePerfMon stats = dropping.socket.stats();
    // Each dropped packet counts 100 bytes of payload and 44 bytes of headers.
    EXPECT_EQ(stats.byteSndDropTotal, 144u * stats.pktSndDropTotal);
    EXPECT_EQ(keeping.socket.stats().pktSndDropTotal, 0);
}

TEST(SenderDrop, GoesOnSendingThoughItOvertookTheAckThatOpensTheWindow)
{
    Handshake offer = handshakeFor(Mode::Live);
    offer.window = 4;
    ScriptedLink link(Mode::Live, {}, offer);
    // Four packets fill the window of four. The light ACK acknowledges them but leaves the window
    // shut, so later packets wait until they are too old.
    putInFlight(link, 4);
    link.peer.send(lightAck(link.peer.seq(4)));
    link.peer.sync();
    ASSERT_TRUE(eventually([&] {
        link.socket.send(payload(9));
        return link.socket.stats().pktSndDropTotal > 0;
    }));
    // By now the socket has dropped packets beyond number 4, so this ACK lies behind its position.
    // It must open the window all the same, or nothing would be sent again.
    link.peer.send(Ack{.sequence = link.peer.seq(4)}.datagram());
    EXPECT_EQ(link.peer.awaitData().body, payload(9));
}

// The narrow window makes the next packet to be sent always the next to be dropped.
TEST(SenderDrop, NeverSendsAPacketUnderAnothersNumber)
{
    Handshake offer = handshakeFor(Mode::Live);
    offer.window = 4;
    ScriptedLink link(Mode::Live, {{ZYTO_SNDBLOCKING, false}, sendBufferOf(100'000)}, offer);
    const std::jthread source([&](const std::stop_token& stop) {
        for (int n = 0; !stop.stop_requested(); ++n) {
            // The counter rises whether or not the send finds room, so the large buffer is what
            // keeps n equal to the packet's number.
            link.socket.send(payload(n));
            if (n % 4 == 0)
                std::this_thread::sleep_for(100us);
        }
    });
    for (int count = 0; count < 2000; ++count) {
        const Datagram packet = link.peer.awaitData();
        // Each message fills one packet, so the number in the payload must match the sequence
        // number. A drop between choosing the data and numbering it would part the two.
        ASSERT_EQ(packet.sequence(), link.peer.seq(numberOf(packet.body)));
        ASSERT_EQ(packet.body, payload(numberOf(packet.body)));
    }
}

TEST(DropRequest, DiscardsTheMessageAndClosesItsGap)
{
    ScriptedLink link = messageLink();
    ScriptedPeer& peer = link.peer;
    peer.send(dataPacket(peer.seq(0), mark::FIRST | mark::IN_ORDER | 1, payload(0)));
    peer.send(peer.data(3, payload(3), mark::SOLO | mark::IN_ORDER));
    // The range names packets 1 and 2, but packet 0 belongs to message 1 as well and has to go
    // with them before message 3 can be read in order.
    peer.send(dropRequest(1, peer.seq(1), peer.seq(2)));
    EXPECT_EQ(link.socket.receive(), payload(3));

    // None of packets 4 to 6 has arrived. The ACK must still move on to 7.
    peer.send(dropRequest(5, peer.seq(4), peer.seq(6)));
    peer.awaitAck(7);
}

TEST(DropRequest, IsIgnoredIfMalformed)
{
    ScriptedLink link = messageLink();
    ScriptedPeer& peer = link.peer;
    peer.send(peer.data(2, payload(2), mark::SOLO | mark::IN_ORDER));
    // The four requests have no range, half a range, a range that runs backwards and numbers with
    // the range bit set. Obeying one that covers packet 0 or 1 would lose data that arrives below.
    peer.send(controlPacket(Control::DropRequest, 3, {}));
    peer.send(controlPacket(Control::DropRequest, 3, {peer.seq(0)}));
    peer.send(dropRequest(3, peer.seq(1), peer.seq(0)));
    peer.send(dropRequest(3, RANGE | peer.seq(0), RANGE | peer.seq(1)));
    sendPackets(peer, {0, 1});
    EXPECT_EQ(link.socket.receiveUpTo(300), payloads(3));
}

TEST(DropRequest, ReachesNoFurtherThanTheReceiveBuffer)
{
    // The ends lie just beyond the buffer, far beyond it and just under 2^30 packets ahead.
    for (const int last : {40, 100'000, 0x3FFFFFF0}) {
        ScriptedLink link = messageLink({SMALLEST_RECEIVE_BUFFER});
        ScriptedPeer& peer = link.peer;
        sendPackets(peer, {0});
        peer.awaitAck(1);
        peer.send(dropRequest(9, peer.seq(1), peer.seq(last)));
        peer.sync();

        // The mask keeps the difference right when the sequence numbers wrap around.
        const uint32_t acknowledged = (peer.await(Control::Ack).words().at(0) - peer.isn) & SEQUENCE_MASK;
        EXPECT_LE(acknowledged, 32u) << last;
        EXPECT_EQ(link.socket.receive(), payload(0)) << last;
    }
}

} // namespace
} // namespace zyt::test
