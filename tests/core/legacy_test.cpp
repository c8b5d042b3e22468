// Peers of handshake version 4, whose terms travel in extension messages once the connection stands.
#include "tests/core/helpers.h"

namespace zyt::test {
namespace {

// Below 0x010300, the version at which a request in an extension message is refused.
constexpr uint32_t OLD_LIBRARY = 0x010200;

Datagram termsMessage(Command command, const Words& body)
{
    return extensionMessage(command, bigEndian(body));
}

TEST(Legacy, ConnectsInEitherRoleWithABareHandshake)
{
    for (const Role role : {Role::Accepted, Role::Caller}) {
        // The stream id is set only to show that it is left out: a version 4 conclusion carries no
        // blocks.
        ScriptedLink link(Mode::File, {{ZYTO_STREAMID, "has no room"}}, legacyHandshake(), role);
        EXPECT_EQ(link.conclusion.version, 4u);
        EXPECT_EQ(link.conclusion.type, Handshake::LEGACY_TYPE);
        EXPECT_THAT(link.conclusion.blocks, IsEmpty());

        sendPackets(link.peer, {0});
        EXPECT_EQ(link.socket.receive(), payload(0));
        const Datagram original = putInFlight(link, 1)[0];
        // The repeat must have the same argument word as the original, since this peer never
        // declared that it knows the retransmission mark.
        link.peer.send(lossReport({original.sequence()}));
        EXPECT_EQ(link.peer.awaitData().argument, original.argument) << "the mark is a bit of this peer's number";
    }
}

TEST(Legacy, IsRefusedWithAShutdown)
{
    const Socket listener(Mode::Live, {{ZYTO_MINVERSION, 0x010300}});
    ScriptedPeer peer;
    Handshake conclusion = legacyHandshake();
    // The cookie has to be genuine, so that the minimum version is the only reason left to refuse
    // the peer.
    conclusion.cookie = peer.induce(listener.listen()).cookie;
    peer.send(conclusion);
    EXPECT_TRUE(peer.receive().is(Control::Shutdown));
}

TEST(Legacy, ReceiverAnswersARequestAndThenKeepsTheLatency)
{
    ScriptedLink link(Mode::Live, {}, legacyHandshake());
    const Stopwatch watch;
    // The latency travels in the third word, and the response repeats it because it is the longer
    // one.
    link.peer.send(termsMessage(Command::Request, {OLD_LIBRARY, flag::TIMED_SENDER | flag::RETRANSMIT_MARK, 300}));
    const Datagram response = link.peer.await(Command::Response);
    EXPECT_EQ(response.destination, ScriptedPeer::ID);
    EXPECT_THAT(response.words(), ElementsAre(0x010404, 0xBE, 300));

    sendPackets(link.peer, {0});
    EXPECT_EQ(link.socket.receive(), payload(0));
    EXPECT_GE(watch.ms(), 299);
}

TEST(Legacy, ReceiverRefusesAFaultyRequestButKeepsTheConnection)
{
    ScriptedLink link(Mode::Live, {}, legacyHandshake());
    // The last two requests both lack the latency word. That is a fault only where the timed flag
    // promises one, so the last is answered properly, which also shows that the refusals before it
    // did no lasting harm.
    const std::pair<Words, Command> cases[] = {
        {{0x010300, flag::TIMED_SENDER, 300}, Command::None},
        {{OLD_LIBRARY, flag::STREAM, 0}, Command::None},
        {{OLD_LIBRARY, flag::TIMED_SENDER}, Command::None},
        {{OLD_LIBRARY, 0}, Command::Response},
    };
    for (const auto& [request, answer] : cases) {
        link.peer.send(termsMessage(Command::Request, request));
        EXPECT_THAT(link.peer.await(answer).words(), SizeIs(3));
    }
    // A request of one word, a filter message and an unknown control type draw no extension
    // message at all, not even a refusal.
    link.peer.send(termsMessage(Command::Request, {OLD_LIBRARY}));
    link.peer.send(termsMessage(Command::Filter, {1, 2, 3}));
    link.peer.send(controlPacket(static_cast<Control>(99)));
    EXPECT_THAT(bodiesOf(Control::Extension, link.peer.sync()), IsEmpty());
}

TEST(Legacy, AckHasTheSizeThatThePeersVersionExpects)
{
    // The sizes do not grow with the version, so each needs its own case, and its own connection
    // to declare the version on.
    for (const auto& [version, words] : {std::pair(0x010001u, 6), std::pair(0x010002u, 8), std::pair(0x010003u, 7)}) {
        ScriptedLink link(Mode::Live, {}, legacyHandshake());
        link.peer.send(termsMessage(Command::Request, {version, 0, 0}));
        sendPackets(link.peer, {0});
        link.peer.awaitAck(1);
        // Packet 0 is the only data, so both waits are for the same position; the size is checked
        // on the second acknowledgement.
        EXPECT_THAT(link.peer.awaitAck(1).words(), SizeIs(words));
    }
}

/// A live sender with data that stays unacknowledged, so that its retransmission timer keeps coming round.
class LegacySender : public testing::Test {
protected:
    LegacySender()
    {
        link.socket.send(payload(0));
        // The first data packet brings the first request along. It is taken here, so
        // requestsDuring() counts only those that follow.
        first = link.peer.await(Command::Request);
        link.socket.send(payload(1));
    }

    /// Lets the timer come round that often, which a short round trip makes quick, and counts the requests meanwhile.
    int requestsDuring(int rounds)
    {
        int requests = 0;
        while (rounds > 0) {
            const Datagram datagram = link.peer.receive();
            requests += datagram.is(Command::Request);
            // Each copy of packet 1 ends a round. The reply acknowledges packet 0 alone, which
            // keeps packet 1 outstanding, and reports a round trip of 1 ms to keep the timer
            // short. The last round gets no reply.
            if (datagram.sequence() == link.peer.seq(1) && --rounds > 0)
                link.peer.send(Ack{.sequence = link.peer.seq(1), .rttUs = 1000, .rttVarianceUs = 100}.datagram());
        }
        return requests;
    }

    ScriptedLink link{Mode::Live,
                      {{ZYTO_SENDER, true}, {ZYTO_PEERLATENCY, 250}, {ZYTO_SNDDROPDELAY, -1}},
                      legacyHandshake(),
                      Role::Caller};
    Datagram first;
};

TEST_F(LegacySender, AsksWithItsFirstPacketAndTenTimesMore)
{
    EXPECT_THAT(first.words(), ElementsAre(0x010404, 0xB5, 250));
    // With the request that the constructor took, that makes eleven. Thirty rounds leave plenty in
    // which a twelfth would show up.
    EXPECT_EQ(requestsDuring(30), 10);
}

TEST_F(LegacySender, StopsAskingOnceItIsAnswered)
{
    link.peer.send(termsMessage(Command::Response, {OLD_LIBRARY, flag::TIMED_RECEIVER, 400}));
    // Waits until the response has been handled and reads away what was sent before it, so that no
    // earlier request is counted below.
    link.peer.sync();
    // The longer latency wins: 400 from the peer over the 250 set on the socket.
    EXPECT_EQ(link.socket.stats().msSndTsbPdDelay, 400);
    EXPECT_EQ(requestsDuring(5), 0);
}

} // namespace
} // namespace zyt::test
