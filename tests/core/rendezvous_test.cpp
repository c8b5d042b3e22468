// Connections without a listener: two sockets of the library, and one against a scripted peer in either role.
#include "tests/core/helpers.h"

#include <set>

namespace zyt::test {
namespace {

// Connects sockets that call each other, first two of the library through Connection, then one
// against a script through Meeting. A Meeting starts the library's attempt and reads its wave
// before anything else, because the peer's address for replies and the cookie that decides the
// roles both come from that wave. The tests then speak the remaining steps, conclusion and
// agreement, in or out of turn, and look at the answers, the socket's state and the reject reason.
TEST(Rendezvous, ConnectsAndAgreesOnTheLatencies)
{
    for (const int family : {AF_INET, AF_INET6})
        for (const bool blocking : {true, false}) {
            const Connection link({.both = {{ZYTO_RCVBLOCKING, blocking}},
                                   .caller = {{ZYTO_RCVLATENCY, 150}, {ZYTO_PEERLATENCY, 170}},
                                   .rendezvous = true,
                                   .family = family});
            for (const Socket* end : {&link.caller, &link.accepted}) {
                ASSERT_TRUE(becomesConnected(*end));
                end->set(ZYTO_RCVBLOCKING, true);
            }
            // The caller's settings arrive crossed over: the 170 it asks of its peer becomes this
            // end's receive latency, and its own 150 becomes this end's peer latency.
            EXPECT_EQ(link.accepted.get(ZYTO_RCVLATENCY), 170);
            EXPECT_EQ(link.accepted.get(ZYTO_PEERLATENCY), 150);
            EXPECT_EQ(link.exchange(payloads(30), payloads(40)), std::pair(payloads(30), payloads(40)));
        }
}

TEST(Rendezvous, SurvivesTheLossOfEveryHandshakeOnce)
{
    std::set<std::pair<Direction, Bytes>> lost;
    const auto loseFirstCopy = [&](Direction direction, Datagram& datagram) {
        // False drops the datagram. A handshake is dropped when its direction and body are new to
        // the set, so a repetition with the same body passes, even if its header differs.
        return !datagram.is(Control::Handshake) || !lost.emplace(direction, datagram.body).second;
    };
    const Connection link(
        {.mode = Mode::File, .both = {{ZYTO_PASSPHRASE, "said twice over"}}, .tap = loseFirstCopy, .rendezvous = true});
    EXPECT_EQ(link.exchange(payload(1), payload(2)), std::pair(payload(1), payload(2)));
}

/// A waving socket of the library. The larger cookie makes the initiator, so the script can choose the roles.
struct Meeting {
    // The lead is added to the library's cookie in unsigned arithmetic, so -1 wraps and gives a
    // cookie one smaller than the library's, while 1 gives one larger.
    static constexpr uint32_t LIBRARY_INITIATES = -1, SCRIPT_INITIATES = 1, DRAW = 0;

    explicit Meeting(uint32_t cookieLead, const Options& options = {})
        : library(Mode::Live, Options{{ZYTO_RENDEZVOUSMODE, true}} + options)
    {
        library.socket.bind();
        // The call returns 0 before the script has answered anything, which lets the same thread
        // go on to play the peer.
        EXPECT_EQ(library.socket.connect(peer.address(), ScriptedPeer::ISN), 0);
        wave = peer.awaitHandshake(step::WAVE);
        peer.remoteId = wave.socketId;
        cookie = wave.cookie + cookieLead;
    }

    void say(int32_t request, std::vector<Block> blocks = {}) const
    {
        peer.send(Handshake{.request = request, .cookie = cookie, .blocks = std::move(blocks)});
    }

    Handshake awaitBlocks()
    {
        // Bare handshakes, such as repeated waves or conclusions without blocks, are passed over,
        // so a test need not count repetitions.
        return *Handshake::parse(peer.await([](const Datagram& datagram) {
            return datagram.is(Control::Handshake) && datagram.body.size() > Handshake::FIXED_BYTES;
        }));
    }

    /// Watches the socket until its attempt has failed.
    bool neverConnects() const
    {
        const auto isConnected = [&] { return library.socket.state() == ZYT_SOCK_CONNECTED; };
        // The result is false both when the socket connects and when neither outcome shows before
        // the wait ends, so a hanging attempt fails the test too.
        return eventually([&] { return isConnected() || library.error() != 0; }) && !isConnected();
    }

    // Declared before the library's end, so it is built first and destroyed last, and the socket
    // has its peer for as long as it exists.
    ScriptedPeer peer;
    Caller library;
    Handshake wave;
    uint32_t cookie = 0;
};

// The first number is the sender's own receive latency, the second the one it asks of its peer.
// The library's defaults are 120 and 0, as its own request below shows.
const Block REQUEST = termsBlock(Command::Request, flag::LIVE, 200, 300);
const Block RESPONSE = termsBlock(Command::Response, flag::LIVE, 200, 300);

TEST(Rendezvous, InitiatorRequestsAndThenAgrees)
{
    Meeting meeting(Meeting::LIBRARY_INITIATES, {{ZYTO_PBKEYLEN, 32}});
    EXPECT_EQ(meeting.wave.version, 5u);
    // The upper half of the type carries the key length in units of eight bytes: 32 / 8 = 4.
    EXPECT_EQ(meeting.wave.type, 0x00040000u);

    meeting.say(step::WAVE);
    EXPECT_THAT(meeting.peer.awaitHandshake(step::CONCLUSION).blocks,
                ElementsAre(termsBlock(Command::Request, flag::LIVE, 120, 0)));
    // A responder sends a conclusion without blocks while it has yet to see the request, as the
    // library does in the next test, so it must not upset the initiator.
    meeting.say(step::CONCLUSION);
    meeting.say(step::CONCLUSION, {RESPONSE});
    EXPECT_THAT(meeting.peer.awaitHandshake(step::AGREEMENT).blocks, IsEmpty());
    ASSERT_TRUE(becomesConnected(meeting.library.socket));

    // A peer that missed the agreement asks again, and cannot change the terms by it.
    meeting.say(step::CONCLUSION, {termsBlock(Command::Response, flag::LIVE, 900, 900)});
    meeting.peer.awaitHandshake(step::AGREEMENT);
    // The 300 is what RESPONSE asked for, above the default of 120. The later 900 has no effect.
    EXPECT_EQ(meeting.library.socket.get(ZYTO_RCVLATENCY), 300);
}

TEST(Rendezvous, ResponderConnectsOnTheAgreementOrOnTraffic)
{
    for (const bool agreementLost : {false, true}) {
        Meeting meeting(Meeting::SCRIPT_INITIATES);
        meeting.say(step::WAVE);
        EXPECT_THAT(meeting.peer.awaitHandshake(step::CONCLUSION).blocks, IsEmpty());
        meeting.say(step::CONCLUSION, {REQUEST});
        // Each latency is the larger of the two sides' wishes, seen from the library: 300 against
        // its 120, and 200 against its 0.
        EXPECT_THAT(meeting.awaitBlocks().blocks, ElementsAre(termsBlock(Command::Response, flag::LIVE, 300, 200)));
        EXPECT_EQ(meeting.library.socket.state(), ZYT_SOCK_CONNECTING);

        if (!agreementLost)
            meeting.say(step::AGREEMENT);
        // If the agreement is lost, this packet alone has to complete the connection, and its
        // payload must still be delivered.
        sendPackets(meeting.peer, {0});
        ASSERT_TRUE(becomesConnected(meeting.library.socket));
        meeting.library.socket.set(ZYTO_RCVBLOCKING, true);
        EXPECT_EQ(meeting.library.socket.receive(), payload(0));
    }
}

TEST(Rendezvous, RejectsEqualCookiesAndStepsOutOfTurn)
{
    const std::tuple<uint32_t, int32_t, int> cases[] = {
        {Meeting::DRAW, step::WAVE, ZYT_REJECT_RDVCOOKIE},
        {Meeting::SCRIPT_INITIATES, step::INDUCTION, ZYT_REJECT_ROGUE},
        {Meeting::SCRIPT_INITIATES, step::AGREEMENT, ZYT_REJECT_ROGUE},
    };
    for (const auto& [cookieLead, request, reason] : cases) {
        const Meeting meeting(cookieLead);
        // The library is still waving here, so an agreement, proper at a later step, is out of
        // turn.
        meeting.say(request);
        EXPECT_EQ(meeting.library.awaitError(), ZYT_E_CONN_REJECTED) << request;
        EXPECT_EQ(zyt_getrejectreason(meeting.library.socket), reason) << request;
    }
}

TEST(Rendezvous, InitiatorThatRefusesTheResponseSaysSoAndStaysUnconnected)
{
    Meeting meeting(Meeting::LIBRARY_INITIATES, {{ZYTO_PASSPHRASE, "not the peer's"}});
    meeting.say(step::WAVE);
    meeting.awaitBlocks();
    // The terms are acceptable, but the key response holds four bytes in place of the echoed key
    // message, so the library refuses the whole.
    meeting.say(step::CONCLUSION, {RESPONSE, {Command::KeyResponse, fromHex("04000000")}});
    EXPECT_TRUE(meeting.neverConnects());
    EXPECT_EQ(zyt_getrejectreason(meeting.library.socket), ZYT_REJECT_UNSECURE);
    // The peer learns the reason from the request field itself, which is the base value plus the
    // reason.
    meeting.peer.awaitHandshake(step::REJECTED + ZYT_REJECT_UNSECURE);
}

TEST(Rendezvous, NeverConnectsWithoutHavingReadThePeersTerms)
{
    for (const uint32_t cookieLead : {Meeting::LIBRARY_INITIATES, Meeting::SCRIPT_INITIATES})
        for (const bool byTraffic : {false, true}) {
            SCOPED_TRACE(testing::Message() << "cookie lead " << cookieLead << ", by traffic " << byTraffic);
            // The short timeout makes the failure that neverConnects waits for come quickly in all
            // four combinations.
            Meeting meeting(cookieLead, {{ZYTO_CONNTIMEO, 100}});
            meeting.say(step::WAVE);
            // Traffic completes a responder's connection in the earlier test, but there the
            // request had been read first.
            if (byTraffic)
                meeting.peer.send(controlPacket(Control::KeepAlive));
            else
                meeting.say(step::AGREEMENT);
            EXPECT_TRUE(meeting.neverConnects());
        }
}

TEST(Rendezvous, FallsBackToVersion4)
{
    Meeting meeting(Meeting::SCRIPT_INITIATES);
    Handshake legacy = legacyHandshake();
    legacy.request = step::WAVE;
    // Sent directly and not through say, so the cookie prepared by Meeting plays no part.
    meeting.peer.send(legacy);
    const Handshake conclusion = meeting.peer.awaitHandshake(step::CONCLUSION);
    EXPECT_EQ(conclusion.version, 4u);
    EXPECT_EQ(conclusion.type, Handshake::LEGACY_TYPE);

    meeting.peer.send(legacyHandshake());
    ASSERT_TRUE(becomesConnected(meeting.library.socket));
    meeting.library.socket.send(payload(0));
    EXPECT_EQ(meeting.peer.awaitData().body, payload(0));
}

} // namespace
} // namespace zyt::test
