// What a listener says to a scripted caller.
#include "tests/core/helpers.h"
#include "tests/support/log_capture.h"

#include <sys/resource.h>

namespace zyt::test {
namespace {

// The extra blocks follow those of an ordinary live offer, so that they alone decide how the
// listener reacts.
Handshake liveOfferWith(const std::vector<Block>& more)
{
    Handshake offer = handshakeFor(Mode::Live);
    offer.blocks.insert(offer.blocks.end(), more.begin(), more.end());
    return offer;
}

// Takes the connection off the queue if there is one, and leaves the listener non-blocking.
// Without that, accept would wait forever on an empty queue.
bool hasPendingConnection(const Socket& listener)
{
    listener.set({NON_BLOCKING});
    return Socket::adopt(zyt_accept(listener, nullptr, nullptr)) >= 0;
}

TEST(Listener, AnswersAnInductionWithItsVersionKeyLengthAndACookie)
{
    const Socket listener(Mode::Live, {{ZYTO_PBKEYLEN, 24}});
    ScriptedPeer peer;
    peer.remote = listener.listen();
    // Written out byte by byte, so that the test does not depend on how Handshake encodes itself:
    // a 16-byte header, then the twelve words of an induction with cookie 0.
    peer.send(*Datagram::parse(fromHex("80000000 00000000 00000001 00000000"
                                       "00000004 00000002 11223344 000005dc 00002000 00000001 0a0b0c0d 00000000"
                                       "0100007f 00000000 00000000 00000000")));

    const Datagram answer = peer.receive();
    // The cookie cannot be predicted, so it is read from the answer and put into the expected
    // words; the checks after that cover its value.
    const uint32_t cookie = answer.words().at(7);
    EXPECT_EQ(answer.head, 0x80000000);
    EXPECT_EQ(answer.destination, 0x0A0B0C0Du);
    // The key length of 24 shows as 3, in units of eight bytes, in the upper half of the second
    // word. Sequence number, packet size, window and socket id come back as the caller sent them.
    EXPECT_EQ(answer.words(),
              (Words{5, 0x00034A17, 0x11223344, 1500, 8192, 1, 0x0A0B0C0D, cookie, 0x0100007F, 0, 0, 0}));
    // The cookie belongs to the caller's address: the same peer gets it again, while a second peer
    // on another port gets a different one.
    EXPECT_EQ(peer.induce(peer.remote).cookie, cookie);
    EXPECT_NE(ScriptedPeer().induce(peer.remote).cookie, cookie);
}

TEST(Listener, ConcludesWithTheSmallerPacketsAndTheLongerLatencies)
{
    // Each direction takes the longer of two wishes. Towards the listener that is its own 120
    // against the caller's 80, and towards the caller it is the caller's 200 against the
    // listener's 50.
    const Socket listener(Mode::Live, {{ZYTO_RCVLATENCY, 120}, {ZYTO_PEERLATENCY, 50}, {ZYTO_FC, 1000}});
    ScriptedPeer peer;
    const uint32_t cookie = peer.induce(listener.listen()).cookie;
    peer.send(Handshake{.mss = 1200,
                        .window = 77,
                        .cookie = cookie,
                        .blocks = {termsBlock(Command::Request, flag::LIVE, 200, 80, 0x010301),
                                   {Command::StreamId, fromHex("64636261 00000065")}}});

    const Datagram answer = peer.receive();
    const Socket accepted = listener.accept();
    const uint32_t id = static_cast<int>(accepted);
    uint32_t peerHost = 0;
    std::memcpy(&peerHost, peer.address().get()->sa_data + 2, sizeof peerHost);
    EXPECT_EQ(answer.destination, ScriptedPeer::ID);
    // The answer states the listener's own window of 1000, whereas the caller's 77 limits what the
    // accepted socket may send. The block header holds the command 2 and a length of 3 words.
    EXPECT_EQ(answer.words(), (Words{5, 1, peer.isn, 1200, 1000, 0xFFFFFFFF, id, cookie, peerHost, 0, 0, 0, //
                                     0x00020003, 0x010404, 0xBF, 120 << 16 | 200}));
    EXPECT_EQ(accepted.text(ZYTO_STREAMID), "abcde");
    EXPECT_EQ(accepted.get(ZYTO_RCVLATENCY), 120);
    EXPECT_EQ(accepted.get(ZYTO_PEERLATENCY), 200);
    EXPECT_EQ(accepted.get(ZYTO_PEERPROTOVERSION), 0x010301);
    EXPECT_EQ(accepted.stats().pktFlowWindow, 77);
}

TEST(Listener, NamesTheFileControllerInItsAnswer)
{
    const ScriptedLink link(Mode::File);
    // The controller's name is one word long, so "file" appears reversed as a whole.
    EXPECT_EQ(link.conclusion.type, 5u);
    EXPECT_THAT(link.conclusion.blocks, ElementsAre(Block{Command::Response, fromHex("00010404 000000a4 00000000")},
                                                    Block{Command::Congestion, bytesOf("elif")}));
}

TEST(Listener, SaysNothingToAConclusionThatItCannotTrust)
{
    const Socket listener(Mode::Live);
    ScriptedPeer peer;
    Handshake good = handshakeFor(Mode::Live);
    good.cookie = peer.induce(listener.listen()).cookie;

    // Each flaw is applied to a fresh copy of a valid conclusion, so that no other fault can
    // explain the silence.
    const std::pair<const char*, void (*)(Handshake&)> flaws[] = {
        {"another cookie", [](Handshake& h) { ++h.cookie; }},
        {"version 3", [](Handshake& h) { h.version = 3; }},
        {"a window of 1", [](Handshake& h) { h.window = 1; }},
        {"the largest sequence number", [](Handshake& h) { h.isn = SEQUENCE_MASK; }},
    };
    for (const auto& [name, spoil] : flaws) {
        Handshake conclusion = good;
        spoil(conclusion);
        peer.send(conclusion.datagram());
        EXPECT_THAT(peer.sync(), IsEmpty()) << name;
    }
    Datagram cut = good.datagram();
    // One byte short of the twelve words that a handshake has at least.
    cut.body.resize(47);
    peer.send(cut);
    // The bytes of a valid conclusion, but in a data packet, must not open a connection either.
    peer.send(peer.data(0, good.datagram().body));
    EXPECT_THAT(peer.sync(), IsEmpty());
    EXPECT_FALSE(hasPendingConnection(listener));
}

TEST(Listener, RejectsAFaultyConclusionWithItsReason)
{
    // The request is the only block and asks for no latency, so just the flags and the version
    // vary.
    const auto request = [](uint32_t flags, uint32_t version) {
        return Handshake{.blocks = {termsBlock(Command::Request, flags, 0, 0, version)}};
    };
    const Block live = textBlock(Command::Congestion, "live");
    const Block filter = textBlock(Command::Filter, "fec,cols:4");
    const struct {
        const char* name;
        Handshake conclusion;
        int reason;
    } cases[] = {
        {"version 6", {.version = 6}, ZYT_REJECT_VERSION},
        {"version 4 of another type", {.version = 4, .type = 1}, ZYT_REJECT_ROGUE},
        {"no blocks", {.type = 1}, ZYT_REJECT_ROGUE},
        {"no request", {.blocks = {live}}, ZYT_REJECT_ROGUE},
        {"a short request", {.blocks = {{Command::Request, bigEndian({PROTOCOL_VERSION, 0})}}}, ZYT_REJECT_ROGUE},
        {"a library too old for version 5", request(flag::LIVE, 0x010209), ZYT_REJECT_ROGUE},
        {"a library older than required", request(flag::LIVE, 0x010300), ZYT_REJECT_VERSION},
        {"a stream", request(flag::LIVE | flag::STREAM, PROTOCOL_VERSION), ZYT_REJECT_MESSAGEAPI},
        {"another controller", liveOfferWith({textBlock(Command::Congestion, "file")}), ZYT_REJECT_CONGESTION},
        {"two controllers", liveOfferWith({live, live}), ZYT_REJECT_ROGUE},
        {"two filters", liveOfferWith({filter, filter}), ZYT_REJECT_FILTER},
        {"keys", liveOfferWith({{Command::KeyRequest, randomBytes(56)}}), ZYT_REJECT_UNSECURE},
        {"a long stream id", liveOfferWith({textBlock(Command::StreamId, std::string(513, 'x'))}), ZYT_REJECT_UNKNOWN},
    };
    const Socket listener(Mode::Live, {{ZYTO_MINVERSION, 0x010301}});
    const Address address = listener.listen();
    // A new peer for each case keeps one rejection from affecting the next; the reason comes back
    // in the request field, added to step::REJECTED.
    for (const auto& [name, conclusion, reason] : cases)
        EXPECT_EQ(ScriptedPeer().call(address, conclusion).request, step::REJECTED + reason) << name;
    EXPECT_FALSE(hasPendingConnection(listener));
}

TEST(Listener, RejectsABlockThatOverrunsItsHandshake)
{
    const Socket listener(Mode::Live);
    ScriptedPeer peer;
    Datagram conclusion = Handshake{.type = 1, .cookie = peer.induce(listener.listen()).cookie}.datagram();
    // The header claims 0xFFFF words, or 262,140 bytes, but only three words follow. Reading the
    // block must stop at the end of the packet.
    append(conclusion.body, bigEndian({0x0001FFFF, PROTOCOL_VERSION, flag::LIVE, 0}));
    const LogCapture log;
    peer.send(conclusion);
    EXPECT_EQ(peer.awaitHandshake().request, step::REJECTED + ZYT_REJECT_ROGUE);
    EXPECT_TRUE(log.contains("no HSREQ/HSRSP block found"));
}

TEST(Listener, AcceptsNoPacketSizeThatLeavesTooLittlePayload)
{
    const Socket listener(Mode::Live);
    ScriptedPeer peer;
    Handshake conclusion = handshakeFor(Mode::Live);
    conclusion.cookie = peer.induce(listener.listen()).cookie;
    // 75 is one below the size that the next test connects with, and 0x80000000 would turn
    // negative as a signed 32-bit number.
    for (const uint32_t mss : {32u, 43u, 44u, 45u, 75u, 0x80000000u}) {
        conclusion.mss = mss;
        peer.send(conclusion);
        // Silence is accepted as well as a rejection, so the loop may have nothing to check; word
        // 5 is the request field.
        for (const Words& answer : bodiesOf(Control::Handshake, peer.sync()))
            EXPECT_EQ(answer.at(5), 1004u) << mss;
    }
    EXPECT_FALSE(hasPendingConnection(listener));
}

TEST(Listener, AnswersInFullThoughThePacketsAreSmallerThanItsHandshake)
{
    Handshake offer = handshakeFor(Mode::File);
    // Leaves 32 bytes of payload after 44 bytes of IP, UDP and packet headers. The handshake's
    // twelve words alone take 48, so the limit can hold for data only.
    offer.mss = 76;
    ScriptedLink link(Mode::File, {}, offer);
    EXPECT_THAT(link.conclusion.blocks, SizeIs(2));

    link.socket.send(payloads(2, 32));
    EXPECT_EQ(link.peer.awaitData().body, payload(0, 32));
}

TEST(Listener, ReservesNothingForTheWindowThatAPeerClaims)
{
    const auto peakMegabytes = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        // Linux reports the peak in kilobytes. It never falls, so memory that was reserved and
        // released again still counts.
        return usage.ru_maxrss / 1024;
    };
    const long before = peakMegabytes();
    // Even eight bytes for each of 0x04000000 packets would come to 512 MB, well beyond the 300
    // allowed below.
    for (const uint32_t window : {0x04000000u, 0x7FFFFFFFu}) {
        Handshake offer = handshakeFor(Mode::Live);
        offer.window = window;
        ScriptedLink link(Mode::Live, {}, offer);
        putInFlight(link, 2);
        // A loss report makes the sender look up a packet by number, so its bookkeeping is used
        // and not merely created.
        link.peer.send(lossReport({link.peer.seq(1)}));
        EXPECT_EQ(link.peer.awaitData().body, payload(1));
    }
    EXPECT_LT(peakMegabytes() - before, 300);
}

TEST(Listener, AnswersARepeatedConclusionFromTheSameSocket)
{
    ScriptedLink link(Mode::File);
    const Handshake again = link.peer.call(link.peer.remote, handshakeFor(Mode::File));
    // The whole body is compared, including the socket id, so the answer must come from the
    // existing connection and not from a new one.
    EXPECT_EQ(again.datagram().body, link.conclusion.datagram().body);
    EXPECT_FALSE(hasPendingConnection(link.listener));
}

TEST(Listener, LeavesUnreadDataAloneWhenAConclusionComesAfterTheEnd)
{
    ScriptedLink link(Mode::File);
    link.peer.send(link.peer.data(0, payload(0, 8)));
    link.peer.send(controlPacket(Control::Shutdown));
    // Destination 0 addresses the listener; with the old id the packets would go to the connection
    // that has just ended.
    link.peer.remoteId = 0;
    link.peer.call(link.peer.remote, handshakeFor(Mode::File));
    EXPECT_EQ(link.socket.receive(), payload(0, 8));
    EXPECT_FALSE(hasPendingConnection(link.listener));
}

TEST(Listener, KeepsWhatWasAgreedWhenAnotherHandshakeComes)
{
    ScriptedLink link(Mode::Live, {}, liveOfferWith({textBlock(Command::StreamId, "approved")}));
    // Carries the agreed cookie but differs in latency, version, stream id and filter, so anything
    // taken over from it would show in the checks at the end.
    Handshake other{.cookie = link.conclusion.cookie,
                    .blocks = {termsBlock(Command::Request, flag::LIVE, 900, 900, 0x010300),
                               textBlock(Command::StreamId, "smuggled"), textBlock(Command::Filter, "fec,cols:4")}};

    other.request = step::INDUCTION;
    link.peer.send(other);
    // Even an induction is answered with the conclusion already reached, because the connection
    // stands.
    EXPECT_EQ(link.peer.awaitHandshake(step::CONCLUSION).blocks, link.conclusion.blocks);
    other.request = step::CONCLUSION;
    EXPECT_EQ(link.peer.call(link.peer.remote, other).blocks, link.conclusion.blocks);

    EXPECT_EQ(link.socket.text(ZYTO_STREAMID), "approved");
    EXPECT_EQ(link.socket.text(ZYTO_PACKETFILTER), "");
    EXPECT_EQ(link.socket.get(ZYTO_RCVLATENCY), 120);
    EXPECT_EQ(link.socket.get(ZYTO_PEERPROTOVERSION), 0x010404);
}

} // namespace
} // namespace zyt::test
