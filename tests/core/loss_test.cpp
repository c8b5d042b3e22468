// Loss reports: when the library sends them, and what it sends again on a peer's.
#include "tests/core/helpers.h"

namespace zyt::test {
namespace {

// Plays a scripted peer against a library socket and checks loss handling in both directions. When
// the library receives, reportsAfter sends it numbered packets with gaps, and the closing sync
// drains the loss reports sent so far, so a later call sees newer ones. When the library sends,
// packets are put in flight first, then acknowledgments and reports go in and the script reads
// what comes back. A report entry with RANGE set opens a range that the next entry closes, both
// ends included.
std::vector<Words> reportsAfter(ScriptedPeer& peer, const std::vector<int>& numbers)
{
    sendPackets(peer, numbers);
    return bodiesOf(Control::LossReport, peer.sync());
}

TEST(LossReporting, NamesEachGapOnceAsItOpens)
{
    ScriptedLink link(Mode::File);
    ScriptedPeer& peer = link.peer;
    // Packet 1 is 0x7FFFFFFD, so packet 3 is 0x7FFFFFFF and packet 4 wraps round to 0. The gap
    // from 3 to 5 is thus reported as 0x7FFFFFFF with the range bit, 0xFFFFFFFF, and then 1.
    EXPECT_THAT(reportsAfter(peer, {0, 2}), ElementsAre(Words{0x7FFFFFFD}));
    EXPECT_THAT(reportsAfter(peer, {6}), ElementsAre(Words{0xFFFFFFFF, 1}));
    // Filling the gaps, repeating packet 2 and adding 7, the next in line, opens no new gap.
    EXPECT_THAT(reportsAfter(peer, {4, 2, 7, 5, 1, 3}), IsEmpty());
    EXPECT_EQ(link.socket.receiveUpTo(800), payloads(8));
}

TEST(LossReporting, RepeatsWhatIsStillMissingOnlyIfAskedTo)
{
    const Options patient = {{ZYTO_TLPKTDROP, false}};
    ScriptedLink periodic(Mode::Live, patient), once(Mode::Live, patient + Options{{ZYTO_NAKREPORT, false}});
    ScriptedPeer& peer = periodic.peer;
    // The sync inside takes the reports sent as the gaps opened, so the await below meets a
    // repeated one. By then packet 4 has split the gap from 2 to 6 in two.
    reportsAfter(peer, {1, 7, 4});
    EXPECT_EQ(peer.await(Control::LossReport).words(),
              (Words{peer.seq(0), RANGE | peer.seq(2), peer.seq(3), RANGE | peer.seq(5), peer.seq(6)}));

    EXPECT_THAT(reportsAfter(once.peer, {1}), SizeIs(1));
    EXPECT_THAT(bodiesOf(Control::LossReport, untilIdle(once.peer)), IsEmpty());
}

TEST(ReorderTolerance, HoldsAReportBackForThatManyPackets)
{
    ScriptedLink link(Mode::File, {{ZYTO_LOSSMAXTTL, 3}});
    ScriptedPeer& peer = link.peer;
    // Packet 2 opens the gap. Packets 3 and 4 leave the report held, and 5, the third after it,
    // releases it.
    EXPECT_THAT(reportsAfter(peer, {0, 2, 3, 4}), IsEmpty());
    EXPECT_THAT(reportsAfter(peer, {5}), ElementsAre(Words{peer.seq(1)}));

    EXPECT_THAT(reportsAfter(peer, {7, 6, 8, 9, 10, 11}), IsEmpty()) << "it came in time";
    // The late 13 both splits the gap from 12 to 14 and counts as one of the three packets waited
    // for.
    EXPECT_THAT(reportsAfter(peer, {15, 13, 16, 17}), ElementsAre(Words{peer.seq(12), peer.seq(14)}));
}

TEST(ReorderTolerance, GrowsWithTheDisorderUpToItsLimitAndShrinksWithOrder)
{
    ScriptedLink link(Mode::File, {{ZYTO_LOSSMAXTTL, 4}}, handshakeFor(Mode::File, Command::Response), Role::Caller);
    const auto toleranceAfter = [&](const std::vector<int>& numbers) {
        reportsAfter(link.peer, numbers);
        return link.socket.stats().pktReorderTolerance;
    };
    EXPECT_EQ(toleranceAfter({1, 2}), 0);
    link.peer.send(link.peer.data(0, payload(0), mark::SOLO | mark::RETRANSMITTED));
    EXPECT_EQ(toleranceAfter({}), 0) << "a retransmission is no disorder";
    EXPECT_EQ(toleranceAfter({4, 5, 3}), 2);
    // Packet 6 comes six places late, but the limit of 4 caps the tolerance. The distance is kept
    // uncapped.
    EXPECT_EQ(toleranceAfter({7, 8, 9, 10, 11, 12, 6}), 4);
    EXPECT_EQ(link.socket.stats().pktReorderDistance, 6);
    EXPECT_EQ(toleranceAfter(range(13, 62)), 4);
    // This is the fiftieth packet in order, counting from 13, and it takes one off.
    EXPECT_EQ(toleranceAfter({62}), 3);
}

TEST(Retransmission, SendsTheReportedPacketsAgainAndMarksThem)
{
    ScriptedLink link(Mode::Live);
    ScriptedPeer& peer = link.peer;
    const Datagrams originals = putInFlight(link, 9);
    peer.send(lightAck(peer.seq(3)));
    peer.send(lossReport({peer.seq(0), RANGE | peer.seq(1), peer.seq(5), peer.seq(8)}));
    // The report names 0, 1 to 5, and 8, but the acknowledgment has already released 0 to 2.
    for (const int n : {3, 4, 5, 8}) {
        Datagram expected = originals[n];
        expected.argument |= mark::RETRANSMITTED;
        EXPECT_EQ(peer.awaitData().bytes(), expected.bytes()) << n;
    }
}

TEST(Retransmission, AnswersARangeThatIsGoneWithADropRequest)
{
    ScriptedLink link(Mode::Live);
    ScriptedPeer& peer = link.peer;
    putInFlight(link, 6);
    peer.send(lightAck(peer.seq(5)));
    peer.send(lossReport({peer.seq(0), RANGE | peer.seq(2), peer.seq(4)}));
    const Datagram request = peer.await(Control::DropRequest);
    // The first request to arrive is for the range 2 to 4, not for the single packet 0 listed
    // before it.
    EXPECT_EQ(request.argument, 0u);
    EXPECT_THAT(request.words(), ElementsAre(peer.seq(2), peer.seq(4)));
}

TEST(Retransmission, IgnoresAMalformedReport)
{
    ScriptedLink link(Mode::Live);
    putInFlight(link, 3);
    link.peer.send(lossReport({}));
    link.peer.send(lossReport({RANGE | link.peer.seq(1)}));
    // Both reports must have been handled before the counter is read, or a zero would prove
    // nothing.
    link.peer.sync();
    EXPECT_EQ(link.socket.stats().pktSndLossTotal, 0);
}

TEST(Retransmission, ActsOnAReportUpToARangeThatItCutsOff)
{
    ScriptedLink link(Mode::Live);
    ScriptedPeer& peer = link.peer;
    putInFlight(link, 4);
    peer.send(lossReport({peer.seq(0), peer.seq(2), RANGE | peer.seq(3)}));
    EXPECT_EQ(peer.awaitData().sequence(), peer.seq(0));
    EXPECT_EQ(peer.awaitData().sequence(), peer.seq(2));
    EXPECT_THAT(sequencesOf(peer.sync()), IsEmpty());
    EXPECT_EQ(link.socket.stats().pktSndLossTotal, 2);
}

TEST(Retransmission, WaitsARoundTripBeforeRepeatingItselfIfSoSet)
{
    for (const int algorithm : {0, 1}) {
        ScriptedLink link(Mode::Live, {{ZYTO_RETRANSMITALGO, algorithm}});
        ScriptedPeer& peer = link.peer;
        putInFlight(link, 3);
        // A round trip of 20 seconds far outlasts the test, so with algorithm 1 packet 1 is still
        // held back when the second report names it, and 2 goes first.
        peer.send(Ack{.sequence = peer.seq(1), .rttUs = 20'000'000, .rttVarianceUs = 1}.datagram());
        peer.send(lossReport({peer.seq(1)}));
        EXPECT_EQ(peer.awaitData().sequence(), peer.seq(1));
        peer.send(lossReport({RANGE | peer.seq(1), peer.seq(2)}));
        EXPECT_EQ(peer.awaitData().sequence(), peer.seq(algorithm == 0 ? 1 : 2));
    }
}

} // namespace
} // namespace zyt::test
