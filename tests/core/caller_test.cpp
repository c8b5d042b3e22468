// What a caller says to a scripted listener, whether the application's thread or the port's drives the attempt.
#include "tests/core/helpers.h"
#include "tests/support/log_capture.h"

namespace zyt::test {
namespace {

// The parameter is true for a blocking connect. A test calls start, plays the listener through
// peer and then asks for the outcome, once for each start, because reading the future empties it.
class CallerTest : public testing::TestWithParam<bool> {
protected:
    void start(Mode mode, const Options& options = {})
    {
        // The earlier attempt is let go before its caller is replaced, because its task works on
        // that caller.
        attempt = {};
        caller.emplace(mode, Options{{ZYTO_RCVBLOCKING, GetParam()}} + options);
        peer.emplace();
        attempt = inBackground([this] { return caller->socket.connect(peer->address(), ScriptedPeer::ISN); });
    }

    /// The error that the attempt ends with, or 0.
    int outcome()
    {
        const int error = attempt.get();
        // A blocking connect has finished by now. A non-blocking one that returned 0 has only
        // begun, so its end has to be awaited on the socket.
        if (GetParam() || error != 0)
            return error;
        EXPECT_TRUE(eventually([&] { return caller->error() || caller->socket.state() == ZYT_SOCK_CONNECTED; }));
        return caller->error();
    }

    // Members are destroyed in reverse order, so the attempt goes before the caller and the peer
    // that its task uses.
    std::optional<ScriptedPeer> peer;
    std::optional<Caller> caller;
    std::future<int> attempt;
};

INSTANTIATE_TEST_SUITE_P(, CallerTest, testing::Bool(),
                         [](const auto& blocking) { return blocking.param ? "Blocking" : "NonBlocking"; });

TEST_P(CallerTest, OpensWithVersion4AndConcludesWithItsBlocks)
{
    start(Mode::File, {{ZYTO_MSS, 1400}, {ZYTO_FC, 500}, {ZYTO_STREAMID, "abcde"}});
    const uint32_t id = static_cast<int>(caller->socket);
    const Datagram induction = peer->receive();
    const uint32_t host = induction.words().at(8);
    EXPECT_EQ(induction.head, 0x80000000);
    EXPECT_EQ(induction.destination, 0u);
    EXPECT_EQ(induction.words(), (Words{4, 2, ScriptedPeer::ISN, 1400, 500, 1, id, 0, host, 0, 0, 0}));
    // The address is stored with its first octet in the lowest byte, so 127 shows a loopback
    // address.
    EXPECT_EQ(host & 0xFF, 127u);

    peer->remoteId = id;
    // The caller has to return this cookie in its conclusion, where it is the eighth word.
    peer->send(Handshake{.type = Handshake::MAGIC, .request = step::INDUCTION, .cookie = 0xC0FFEE});
    // The induction may have been repeated in the meantime, so further copies are skipped.
    const Datagram conclusion = peer->await([](const Datagram& d) { return d.words().at(5) != step::INDUCTION; });
    EXPECT_EQ(conclusion.destination, 0u);
    // A block starts with its command in the upper half of a word and its length in words in the
    // lower: 0x00050002 is followed by two. They hold "abcde" with the first character in the
    // lowest byte, 0x64636261, and the rest padded with zeros, 0x00000065.
    EXPECT_EQ(conclusion.words(), (Words{5,          5,          ScriptedPeer::ISN,
                                         1400,       500,        0xFFFFFFFF,
                                         id,         0xC0FFEE,   host,
                                         0,          0,          0, //
                                         0x00010003, 0x010404,   0xE4,
                                         0,                                  //
                                         0x00050002, 0x64636261, 0x00000065, //
                                         0x00060001, 0x656C6966}));

    Handshake answer = handshakeFor(Mode::File, Command::Response);
    // An answer must not name a larger MSS than the caller's own, here 1400.
    answer.mss = 1400;
    peer->send(answer);
    EXPECT_EQ(outcome(), 0);
}

TEST_P(CallerTest, ProposesItsLatenciesAndAdoptsTheAnswer)
{
    start(Mode::Live, {{ZYTO_RCVLATENCY, 130}, {ZYTO_PEERLATENCY, 40}});
    // The last word holds the latencies, 0x0082 = 130 for receiving and 0x0028 = 40 for the peer.
    EXPECT_THAT(peer->awaitCaller().blocks,
                ElementsAre(Block{Command::Request, fromHex("00010404 000000bf 00820028")}));
    peer->send(Handshake{.mss = 1000, .window = 55, .blocks = {termsBlock(Command::Response, flag::LIVE, 300, 400)}});
    ASSERT_EQ(outcome(), 0);

    const CBytePerfMon stats = caller->socket.stats();
    // The answer is given from the peer's side: its first latency, 300, applies to what the caller
    // sends and its second, 400, to what the caller receives. Both hold although they exceed the
    // proposal.
    EXPECT_EQ(stats.msSndTsbPdDelay, 300);
    EXPECT_EQ(stats.msRcvTsbPdDelay, 400);
    EXPECT_EQ(stats.byteMSS, 1000);
    EXPECT_EQ(stats.pktFlowWindow, 55);

    caller->socket.send(payload(0));
    const Datagram data = peer->awaitData();
    EXPECT_EQ(data.sequence(), ScriptedPeer::ISN);
    EXPECT_EQ(data.argument, mark::SOLO | 1);
    EXPECT_EQ(data.destination, ScriptedPeer::ID);
}

TEST_P(CallerTest, RepeatsItsRequestNoSoonerThanEveryQuarterSecond)
{
    start(Mode::Live);
    const uint32_t first = peer->receive().timestamp;
    peer->receive();
    // Three requests span two intervals of 250 ms. The caller's own timestamps are compared, so
    // delays in the test's thread do not count.
    EXPECT_GE(peer->receive().timestamp - first, 500'000u);

    peer->awaitCaller();
    // awaitCaller already took the first conclusion, so this one is a repeat.
    peer->awaitHandshake(step::CONCLUSION);
    peer->send(handshakeFor(Mode::Live, Command::Response));
    EXPECT_EQ(outcome(), 0);
}

TEST_P(CallerTest, GivesUpOnSilenceAtItsDeadline)
{
    // Started before the attempt, so the time measured cannot fall short of the timeout because of
    // the setup.
    const Stopwatch watch;
    start(Mode::Live, {{ZYTO_CONNTIMEO, 400}});
    EXPECT_EQ(outcome(), ZYT_E_CONN_TIMEOUT);
    EXPECT_GE(watch.ms(), 400);
    EXPECT_EQ(zyt_getrejectreason(caller->socket), ZYT_REJECT_TIMEOUT);
}

TEST_P(CallerTest, CarriesOnAfterStrayPackets)
{
    start(Mode::Live);
    peer->awaitCaller();
    // Neither data nor a keep-alive answers the conclusion, so the attempt has to stay open for
    // the real response.
    sendPackets(*peer, {0});
    peer->send(controlPacket(Control::KeepAlive));
    peer->send(handshakeFor(Mode::Live, Command::Response));
    EXPECT_EQ(outcome(), 0);
}

TEST_P(CallerTest, FailsWithTheReasonOfARejectionOrOfAFaultyAnswer)
{
    // Valid blocks go into the cases with a faulty MSS or window, so that missing blocks cannot be
    // the cause of the rejection.
    const std::vector<Block> response = handshakeFor(Mode::Live, Command::Response).blocks;
    // Rejections arrive as request codes from 1000 up, and the reason is what lies above 1000:
    // 2005 gives 1005. The MSS has to stay within the caller's own 1500, and 44 bytes would be
    // used up by headers.
    const struct {
        const char* name;
        Handshake answer;
        int reason;
    } cases[] = {
        {"a reason of the library", {.request = 1005}, ZYT_REJECT_BACKLOG},
        {"an unassigned reason", {.request = 1500}, ZYT_REJECT_UNKNOWN},
        {"a reason of the application", {.request = 2005}, 1005},
        {"packets too large", {.mss = 1501, .blocks = response}, ZYT_REJECT_ROGUE},
        {"packets too small", {.mss = 75, .blocks = response}, ZYT_REJECT_ROGUE},
        {"no payload at all", {.mss = 44, .blocks = response}, ZYT_REJECT_ROGUE},
        {"no window", {.window = 0, .blocks = response}, ZYT_REJECT_ROGUE},
        {"no blocks", {}, ZYT_REJECT_ROGUE},
        {"an old library", {.blocks = {termsBlock(Command::Response, flag::LIVE, 0, 0, 0x010300)}}, ZYT_REJECT_VERSION},
    };
    const LogCapture log;
    for (const auto& [name, answer, reason] : cases) {
        SCOPED_TRACE(name);
        start(Mode::Live, {{ZYTO_MINVERSION, 0x010400}});
        peer->awaitCaller();
        peer->send(answer);
        EXPECT_EQ(outcome(), ZYT_E_CONN_REJECTED);
        // The port's thread puts a failed step that has no reason of its own down to the peer.
        const bool driven = !GetParam();
        EXPECT_EQ(zyt_getrejectreason(caller->socket),
                  driven && reason == ZYT_REJECT_UNKNOWN ? ZYT_REJECT_PEER : reason);
        // One capture covers all cases, so the socket's id in the text ties the message to the
        // current attempt.
        const std::string failedStep = "updateConnStatus: processAsyncConnectRequest FAILED on @" +
                                       std::to_string(static_cast<int>(caller->socket)) + ". Setting TTL as EXPIRED.";
        EXPECT_EQ(log.contains(failedStep), driven);
    }
}

TEST_P(CallerTest, NeverConnectsOnAnAnswerWithAnotherSequenceNumber)
{
    start(Mode::Live);
    peer->awaitCaller();
    // Changed only after the caller's conclusion, so the answer names 5 where the caller proposed
    // ISN.
    peer->isn = 5;
    peer->send(handshakeFor(Mode::Live, Command::Response));
    EXPECT_EQ(outcome(), GetParam() ? ZYT_E_SECURITY_ABORT : ZYT_E_CONN_REJECTED);
    EXPECT_NE(caller->socket.state(), ZYT_SOCK_CONNECTED);
    EXPECT_LT(zyt_send(caller->socket, "x", 1), 0);
}

} // namespace
} // namespace zyt::test
