// What the engine does unprompted: keep-alives, blind retransmission, and giving up on a silent peer.
#include "tests/core/helpers.h"

namespace zyt::test {
namespace {

TEST(Timers, SendAKeepAliveAfterEachSecondOfSilence)
{
    ScriptedLink link(Mode::File);
    const Datagram first = link.peer.receive(), second = link.peer.receive();
    EXPECT_EQ(first.head, 0x80010000);
    EXPECT_EQ(first.destination, ScriptedPeer::ID);
    EXPECT_EQ(first.body, Bytes(4));
    EXPECT_GE(first.timestamp, 1'000'000u);
    EXPECT_GE(second.timestamp - first.timestamp, 1'000'000u);
}

TEST(Timers, ResendUnacknowledgedDataForAPeerThatDoesNotRepeatItsReports)
{
    const Handshake quietLive{.blocks = {termsBlock(Command::Request, flag::LIVE & ~flag::PERIODIC_NAK)}};
    for (const auto& [mode, offer] :
         {std::pair(Mode::File, handshakeFor(Mode::File)), std::pair(Mode::Live, quietLive)}) {
        ScriptedLink link(mode, {}, offer);
        const Stopwatch watch;
        putInFlight(link, 1);
        // The starting round trip, four times its variance, and 20 ms for each round; 10 ms on top.
        for (const int round : {1, 2}) {
            EXPECT_EQ(link.peer.await(&Datagram::isRetransmitted).body, payload(0));
            EXPECT_GE(watch.ms(), round * 320 + 10);
        }
        link.peer.send(lightAck(link.peer.seq(1)));
        untilIdle(link.peer);
    }
}

TEST(Timers, LeaveRetransmissionToALivePeerThatRepeatsItsReports)
{
    ScriptedLink link(Mode::Live);
    putInFlight(link, 1);
    EXPECT_THAT(sequencesOf(untilIdle(link.peer)), IsEmpty());
}

// One test for all three, since each takes as long.
TEST(Timers, BreakTheConnectionOfASilentPeerButNotOfAnIdleOne)
{
    const Options hasty = {{ZYTO_PEERIDLETIMEO, 1}};
    const Connection idle(Mode::File, {}, hasty);
    const Stopwatch watch;
    const ScriptedLink silent(Mode::File, hasty), patient(Mode::File, {{ZYTO_PEERIDLETIMEO, 6000}});

    EXPECT_EQ(silent.socket.receiveError(), ZYT_E_BROKEN);
    EXPECT_GE(watch.ms(), 17 * 300) << "seventeen rounds must pass, whatever the option says";
    EXPECT_TRUE(breaks(patient.socket));
    EXPECT_GE(watch.ms(), 6000);
    EXPECT_EQ(idle.transfer(payload(1)), payload(1));
}

} // namespace
} // namespace zyt::test
