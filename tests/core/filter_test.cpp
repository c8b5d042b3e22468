// The packet filter in a connection: agreeing on it, and what it repairs or leaves to retransmission.
#include "tests/core/helpers.h"

namespace zyt::test {
namespace {

// An empty text yields no option at all, so that end leaves its filter unset instead of setting an
// empty one.
Options filter(const std::string& text)
{
    return text.empty() ? Options{} : Options{{ZYTO_PACKETFILTER, text}};
}

/// The numbers that were sent again.
std::vector<int> retransmitted(const Connection& link)
{
    // A number that was sent again twice is listed twice, so callers can also check that nothing
    // was repeated needlessly.
    std::vector<int> numbers;
    for (const Datagram& datagram : link.relay.seen(Direction::Forward))
        if (datagram.isRetransmitted())
            numbers.push_back(static_cast<int>(datagram.sequence()));
    return numbers;
}

TEST(FilterNegotiation, GivesBothEndsTheSameConfiguration)
{
    // Two filters merge key by key: what only one end names is taken over, and what neither names
    // gets a default, such as arq:onreq or rows:1. The merged text lists its keys in alphabetical
    // order. If only one end has a filter, its text is adopted unchanged.
    const std::array<std::string, 3> cases[] = {
        {"fec,cols:10", "fec,rows:4", "fec,arq:onreq,cols:10,layout:staircase,rows:4"},
        {"fec", "fec,cols:5,arq:never,layout:even", "fec,arq:never,cols:5,layout:even,rows:1"},
        {"fec,cols:10", "", "fec,cols:10"},
        {"", "fec,cols:10", "fec,cols:10"},
    };
    for (const auto& [caller, listener, agreed] : cases) {
        SCOPED_TRACE(caller + " with " + listener);
        const Connection link(
            {.both = {{ZYTO_PAYLOADSIZE, 1456}}, .caller = filter(caller), .accepted = filter(listener)});
        EXPECT_EQ(link.caller.text(ZYTO_PACKETFILTER), agreed);
        EXPECT_EQ(link.accepted.text(ZYTO_PACKETFILTER), agreed);
        // The filter puts 4 bytes of its own before the parity, which reduces the payload from
        // 1456 to 1452 bytes.
        EXPECT_EQ(link.caller.get(ZYTO_PAYLOADSIZE), 1452);
        EXPECT_EQ(link.accepted.get(ZYTO_PAYLOADSIZE), 1452);
    }
}

TEST(FilterNegotiation, RejectsWhatCannotBeMerged)
{
    // The first pair contradicts itself on cols, and in the second neither end names cols, which
    // has no default.
    const std::pair<std::string, std::string> cases[] = {
        {"fec,cols:10", "fec,cols:8"},
        {"fec,rows:2", "fec,arq:never"},
        {"fec,cols:" + std::string(40, '0') + "10", "fec,rows:4"},
    };
    for (const auto& [caller, listener] : cases) {
        const Connection link({.caller = filter(caller), .accepted = filter(listener), .mayFail = true});
        EXPECT_EQ(link.callerError, ZYT_E_CONN_REJECTED) << caller;
        EXPECT_EQ(zyt_getrejectreason(link.caller), ZYT_REJECT_FILTER) << caller;
    }
}

TEST(FilterNegotiation, RejectsAPeersTextThatMakesNoFilter)
{
    const Socket listener(Mode::Live);
    const Address address = listener.listen();
    // Some of these are well formed but out of range. 65536 * 65536 is 2^32, which becomes 0 in 32
    // bits, so a limit tested on such a product alone would let it through.
    for (const char* text : {"other,cols:4", "fec,", "fec", "fec,cols:1", "fec,cols:4,arq:maybe", "fec,cols:256,rows:2",
                             "fec,cols:65536,rows:65536", "fec,cols:4,rows:-2147483648", "fec,cols:200,rows:200"}) {
        Handshake offer = handshakeFor(Mode::Live);
        offer.blocks.push_back(textBlock(Command::Filter, text));
        // The answer carries the reason as a number added to step::REJECTED.
        EXPECT_EQ(ScriptedPeer().call(address, offer).request, step::REJECTED + ZYT_REJECT_FILTER) << text;

        ScriptedPeer peer;
        const Caller caller(Mode::Live);
        ASSERT_EQ(caller.socket.connect(peer.address()), 0);
        peer.awaitCaller();
        // Now the roles are reversed and the peer answers a caller. Its first block has to become
        // a response, while the filter block with the bad text stays as it was.
        offer.blocks[0].command = Command::Response;
        peer.send(offer);
        EXPECT_EQ(caller.awaitError(), ZYT_E_CONN_REJECTED) << text;
        EXPECT_EQ(zyt_getrejectreason(caller.socket), ZYT_REJECT_FILTER) << text;
    }
}

TEST(Filter, FollowsEachRowWithItsParity)
{
    ScriptedLink link(Mode::Live, Options{{ZYTO_PAYLOADSIZE, 4}} + filter("fec,cols:2"));
    EXPECT_EQ(link.conclusion.block(Command::Filter), textBlock(Command::Filter, "fec,cols:2").content);
    link.socket.send(fromHex("0f0f0f"));
    link.socket.send(fromHex("ff"));

    const Datagrams packets = link.peer.awaitData(3);
    // The parity is the XOR of the row. The lengths give 3 ^ 1 = 0002, and the shorter payload
    // counts as padded with zeros: 0f0f0f00 ^ ff000000 = f00f0f00. It repeats the number of the
    // row's last packet instead of using up a new one.
    const Datagram parity{link.peer.seq(1), mark::SOLO, packets[0].timestamp ^ packets[1].timestamp, ScriptedPeer::ID,
                          fromHex("ff 00 0002 f00f0f00")};
    EXPECT_EQ(packets[2].bytes(), parity.bytes());
    const CBytePerfMon stats = link.socket.stats();
    EXPECT_EQ(std::tuple(stats.pktSentTotal, stats.pktSentUniqueTotal, stats.pktSndFilterExtraTotal),
              std::tuple(3, 2, 1));
}

TEST(Filter, RepairsAnEncryptedStreamWithoutRetransmission)
{
    // Single losses, a run that takes the columns, and a square that nothing can solve.
    const std::vector<int> repairable = {3, 27, 52, 53, 54, 55, 56, 199}, square = {110, 111, 120, 121};
    // With 10 columns and 5 rows, packets 52 to 56 share a row but each is alone in its column, so
    // the columns restore them. Packets 110, 111, 120 and 121 leave two gaps in each of their rows
    // and columns, so neither direction has a place to start.
    std::vector<int> lost = repairable, expected = range(0, 250);
    for (const int n : square) {
        lost.push_back(n);
        std::erase(expected, n);
    }
    const Options options = {{ZYTO_PASSPHRASE, "parity of ciphertext"}, {ZYTO_LATENCY, 2500}};
    const Connection link(
        {.both = options + filter("fec,cols:10,rows:5,layout:even,arq:never"), .tap = losing(lost), .isn = 0});

    EXPECT_EQ(play(link.caller, link.accepted, 250), expected);
    const CBytePerfMon stats = link.accepted.stats();
    // The 12 losses split into 8 that are rebuilt and the 4 of the square, which are dropped.
    EXPECT_EQ(stats.pktRcvFilterSupplyTotal, 8);
    EXPECT_EQ(stats.pktRcvLossTotal, 12);
    EXPECT_EQ(stats.pktRcvDropTotal, 4);
    // Every 50 packets bring 5 row and 10 column parities, so 250 packets bring 75. The stream
    // runs on after that, hence at least.
    EXPECT_GE(stats.pktRcvFilterExtraTotal, 75);
    EXPECT_EQ(stats.pktSentNAKTotal, 0);
}

TEST(Filter, OnRequestAsksOnlyForWhatParityCannotRepair)
{
    // Packets 50 to 89 are four whole rows, and 21 and 22 share one, so row parity alone restores
    // none of these 42. Packet 5 is the only loss in its row and must not be asked for.
    std::vector<int> beyondRepair = range(50, 90);
    beyondRepair.insert(beyondRepair.begin(), {21, 22});
    std::vector<int> lost = beyondRepair;
    lost.push_back(5);
    const Connection link(
        {.both = filter("fec,cols:10,arq:onreq") + Options{{ZYTO_LATENCY, 2500}}, .tap = losing(lost), .isn = 0});

    EXPECT_EQ(play(link.caller, link.accepted, 200), range(0, 200));
    EXPECT_THAT(retransmitted(link), testing::UnorderedElementsAreArray(beyondRepair));
    EXPECT_EQ(link.accepted.stats().pktRcvFilterLossTotal, 42);
}

TEST(Filter, LeavesFileModeToReportItsOwnLosses)
{
    const Connection link(
        {.mode = Mode::File, .both = filter("fec,cols:10,rows:2"), .tap = losing({100, 150}), .isn = 0});
    const Bytes sent = randomBytes(300'000);
    EXPECT_TRUE(link.transfer(sent) == sent);
    // Each loss is alone in its row and within reach of parity, yet the receiver reports it, as a
    // body of one word.
    EXPECT_THAT(bodiesOf(Control::LossReport, link.relay.seen(Direction::Backward)),
                testing::IsSupersetOf({Words{100}, Words{150}}));
}

} // namespace
} // namespace zyt::test
