// How rebuilt packets get into receive units, and how those go back to the pool.
#include "tests/filter/filter_link.h"

namespace zyt::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

/// A unit of the test's own, which no pool offers.
CUnit& holding(CUnit& unit, WirePacket& packet)
{
    unit.packet.header() = packet.header;
    unit.packet.setPayload(packet.payload.data(), packet.payload.size());
    return unit;
}

TEST(FilterUnits, LatePacketAndThoseItUnlocksComeOutInOrderAcrossTheWrap)
{
    // The four packets are numbered MAX_SEQ_NO - 1, MAX_SEQ_NO, 0 and 1, so sorting by plain value
    // would put the last two first.
    FilterLink link("fec,cols:2,rows:2,layout:even", {.firstSeq = MAX_SEQ_NO - 1});
    link.deliver(link.stream(4), {0, 1, 2, 3});

    std::vector<int32_t> numbers;
    // Packet 2 yields 0 through its column and 3 through its row; only then can 1 be rebuilt, from
    // either of its groups.
    const std::vector<CUnit*> units = link.arrive(link.sent[2]);
    for (const CUnit* unit : units)
        numbers.push_back(unit->packet.seqNo());
    ASSERT_THAT(numbers, ElementsAre(MAX_SEQ_NO - 1, MAX_SEQ_NO, 0, 1));
    EXPECT_EQ(WirePacket::of(units[2]->packet).payload, link.sent[2].payload);
    EXPECT_THAT(link.repaired(), ElementsAre(0, 1, 3));
}

TEST(FilterUnits, OnlyTheUnitsThatWereStoredStayInUse)
{
    FilterLink link("fec,cols:2,rows:2,layout:even");
    link.deliver(link.stream(4), {0, 1, 2, 3});

    CUnit unit;
    std::vector<CUnit*> incoming;
    link.receiver.receive(holding(unit, link.sent[0]), incoming, link.lastLosses);
    ASSERT_EQ(incoming.size(), 4U);
    // Marks one of the three rebuilt units as stored; releaseUnused must hand the other two back
    // to the pool.
    link.pool.makeUnitGood(incoming[2]);
    link.receiver.releaseUnused();
    EXPECT_EQ(link.pool.usedCount(), 1);
}

TEST(FilterUnits, RebuiltPacketThatNoUnitCanTakeIsAskedFor)
{
    CUnitQueue exhausted;
    CUnitQueue tooSmall;
    // Units of 39 bytes are one byte too small for the 40-byte packet 100 that has to be rebuilt.
    tooSmall.init(4, 39, AF_INET);
    for (CUnitQueue* pool : {&exhausted, &tooSmall}) {
        FilterLink link("fec,cols:2");
        ASSERT_TRUE(link.receiver.configure(link.initializer(64), *pool, "fec,cols:2"));
        Wire wire;
        link.send(wire, 40);
        link.send(wire, 10);

        CUnit unit;
        std::vector<CUnit*> incoming;
        // Packet 100 is never delivered. Its partner 101 and then the FEC packet arrive, which
        // would suffice to rebuild it if a unit could hold it.
        link.receiver.receive(holding(unit, wire[1]), incoming, link.lastLosses);
        const FilterCounts counts = link.receiver.receive(holding(unit, wire[2]), incoming, link.lastLosses);
        EXPECT_THAT(incoming, IsEmpty());
        EXPECT_THAT(link.lastLosses, ElementsAre(SeqRange{100, 100}));
        EXPECT_THAT(counts, testing::FieldsAre(1, 1, 1));
    }
}

TEST(FilterUnits, FileModeSwallowsFecPacketsAndLeavesTheRestAlone)
{
    FilterLink link("fec,cols:2", {.senderPayload = 0, .receiverPayload = 0, .live = false});
    Wire wire;
    for (int index = 0; index < 10; ++index)
        link.send(wire, 1456);
    // The first group now lacks one packet but has its FEC packet, and still nothing may be
    // rebuilt: the five FEC packets are just counted.
    wire.erase(wire.begin());

    for (const WirePacket& packet : wire)
        EXPECT_EQ(link.arrive(packet).size(), packet.isFec() ? 0U : 1U);
    EXPECT_THAT(link.total, testing::FieldsAre(5, 0, 0));
}

} // namespace
} // namespace zyt::test
