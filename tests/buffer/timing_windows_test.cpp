/*
 * Pins down the receiver's and sender's timing helpers: a ring that matches acknowledgements to
 * round-trip times, and windows that turn packet intervals into receive speed and link capacity.
 * The journal tests store numbered entries, then ask for them in rising order, since each match
 * forgets everything before it. They cover full rings, wrapped numbers and numbers that name no
 * entry. The window tests feed tables of intervals and compare the rates with values worked out by
 * hand.
 */
#include "zytcore/buffer/timing_windows.h"

#include "tests/buffer/fixtures.h"

#include <climits>

namespace zyt::test {
namespace {

TEST(AckJournal, MatchesAnAckOnceAndForgetsThoseBeforeIt)
{
    AckJournal journal;
    EXPECT_FALSE(journal.acknowledge(0, T0));
    for (int ackNo = 1; ackNo <= 3; ++ackNo)
        journal.store(ackNo, 100 * ackNo, T0 + 10ms * ackNo);
    // A number not stored yet finds nothing and must leave the stored entries alone, as the next
    // lookup shows.
    EXPECT_FALSE(journal.acknowledge(4, T0));

    const auto trip = journal.acknowledge(2, T0 + 25ms).value();
    EXPECT_EQ(trip.seqNo, 200);
    // Stored at 20 ms and acknowledged at 25 ms.
    EXPECT_EQ(trip.rttUs, 5000);
    EXPECT_FALSE(journal.acknowledge(2, T0));
    EXPECT_FALSE(journal.acknowledge(1, T0));
    // Two hours are about 7.2 billion microseconds, more than an int holds, so the result stops at
    // INT_MAX.
    EXPECT_EQ(journal.acknowledge(3, T0 + 2h).value().rttUs, INT_MAX);

    journal.store(4, 400, T0);
    EXPECT_EQ(journal.acknowledge(4, T0).value().seqNo, 400);
}

TEST(AckJournal, ForgetsOnlyTheOldestWhenFull)
{
    constexpr int SIZE = AckJournal::SIZE;
    for (const int stored : {SIZE, 2 * SIZE + 500}) {
        AckJournal journal;
        for (int ackNo = 0; ackNo < stored; ++ackNo)
            journal.store(ackNo, ackNo, T0);
        // The ring keeps one slot free and so holds SIZE - 1 entries. Storing SIZE of them pushes
        // out number 0 and keeps 1 to SIZE - 1.
        EXPECT_FALSE(journal.acknowledge(stored - SIZE, T0));
        for (int ackNo = stored - SIZE + 1; ackNo < stored; ++ackNo)
            ASSERT_EQ(journal.acknowledge(ackNo, T0).value().seqNo, ackNo);
    }
}

TEST(AckJournal, FindsAnAckByItsNumberAcrossTheWrapAndNothingByAnyOther)
{
    constexpr int SIZE = AckJournal::SIZE;
    const struct {
        const char* name;
        int32_t firstAckNo;
        int stored;
        int emptiedAfter = 0; ///< The newest of so many is acknowledged on the way, which empties the journal.
    } cases[] = {
        {"a few", 1, 100},
        {"numbers that wrap", MAX_SEQ_NO - 40, 100},
        {"full, the oldest dropped", 1, 2 * SIZE + 500},
        {"full, numbers that wrap", MAX_SEQ_NO - SIZE / 2, SIZE + 7},
        {"emptied once", MAX_SEQ_NO - 10, 300, 20},
        {"emptied once, then full", 1, 3 * SIZE, SIZE + 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The ACK of number(i) acknowledged sequence number i.
        const auto number = [&](int i) { return SeqNoTools::add(c.firstAckNo, i); };
        AckJournal journal;
        for (int i = 0; i < c.stored; ++i) {
            journal.store(number(i), i, T0);
            if (i + 1 == c.emptiedAfter) {
                // Acknowledging the newest entry forgets all before it too, so the following
                // entries start in an empty journal.
                ASSERT_TRUE(journal.acknowledge(number(i), T0));
            }
        }
        // Either the first entry after the emptying or the oldest one that still fits. With 2 *
        // SIZE + 500 stored and no emptying, that is SIZE + 501.
        const int oldest = std::max(c.emptiedAfter, c.stored - (SIZE - 1));
        const int newest = c.stored - 1;

        // The neighbours on both sides, a number one full lap ahead that falls on the oldest
        // entry's slot, one far away, the oldest with its top bit set, and -1.
        for (const int32_t unknown :
             {number(oldest - 1), number(newest + 1), number(oldest + SIZE), SeqNoTools::add(number(oldest), 1 << 30),
              static_cast<int32_t>(static_cast<uint32_t>(number(oldest)) | 0x80000000U), -1})
            EXPECT_FALSE(journal.acknowledge(unknown, T0)) << unknown;

        // The order matters: after the middle entry, the one behind the oldest must be gone while
        // the newest is still there.
        const int middle = (oldest + newest) / 2;
        EXPECT_EQ(journal.acknowledge(number(oldest), T0).value().seqNo, oldest);
        EXPECT_EQ(journal.acknowledge(number(middle), T0).value().seqNo, middle);
        EXPECT_FALSE(journal.acknowledge(number(oldest + 1), T0));
        EXPECT_EQ(journal.acknowledge(number(newest), T0).value().seqNo, newest);
        EXPECT_FALSE(journal.acknowledge(number(newest), T0));
    }
}

TEST(AckJournal, LooksAtNoEntryButTheOneThatTheNumberNames)
{
    // A full journal in which every entry but the oldest and the one named holds the number asked for: a search would
    // take the wrong one, and one for a number that names no entry would find one.
    constexpr size_t SIZE = AckJournal::SIZE;
    // The head is the free slot just before the tail, which is how a full ring looks.
    constexpr int TAIL = 100, HEAD = TAIL - 1;
    constexpr int32_t OLDEST = MAX_SEQ_NO - 10;
    constexpr int32_t NAMED = 7, ELSEWHERE = 8;
    const struct {
        const char* name;
        int32_t ackNo;
        std::optional<int> position; ///< Of the named entry, counted from the oldest.
        int tailAfter = TAIL;
        int headAfter = HEAD;
    } cases[] = {
        {"one across the wrap", SeqNoTools::add(OLDEST, 5000), 5000, TAIL + 5001},
        {"the newest", SeqNoTools::add(OLDEST, SIZE - 2), SIZE - 2, 0, 0},
        {"one to come", SeqNoTools::add(OLDEST, SIZE - 1), std::nullopt},
        {"one acknowledged", SeqNoTools::previous(OLDEST), std::nullopt},
        {"not a number", static_cast<int32_t>(0x80000000U | OLDEST), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ACKWindowTools::Seq> entries(SIZE, {c.ackNo, ELSEWHERE, T0});
        // Positions are counted from this entry's number, so it has to be right even when another
        // entry is wanted.
        entries[TAIL] = {OLDEST, ELSEWHERE, T0};
        if (c.position)
            entries[(TAIL + *c.position) % SIZE] = {c.ackNo, NAMED, T0};
        // The named entry and those before it are consumed: position 5000 moves the tail by 5001.
        // Taking the newest empties the ring, which sets both ends to 0.
        int head = HEAD, tail = TAIL;
        int32_t seqNo = -1;

        // Without a match the result is -1, and seqNo and both ends keep their values.
        const int rttUs = ACKWindowTools::acknowledge(entries.data(), SIZE, head, tail, c.ackNo, seqNo, T0 + 3ms);
        EXPECT_EQ(rttUs, c.position ? 3000 : -1);
        EXPECT_EQ(seqNo, c.position ? NAMED : -1);
        EXPECT_EQ(tail, c.tailAfter);
        EXPECT_EQ(head, c.headAfter);
    }
}

// Rates round up and count 44 bytes more than each size: 1000 bytes every 300 us give 3334 packets
// and 3,333,334 bytes. Intervals a factor of 8 from the median are left out, and more than 8 of
// the 16 must remain, so eight outliers give 0.
TEST(ArrivalWindow, GivesTheSpeedOfTheTypicalIntervals)
{
    const struct {
        const char* name;
        std::vector<std::pair<int, sync::Duration>> runs;
        size_t size;
        int packets;
        int bytes;
    } cases[] = {
        {"nothing yet", {}, 0, 1, 1500},
        {"steady", {{40, 300us}}, 956, 3334, 3'333'334},
        {"mean cut to whole microseconds", {{8, 10us}, {8, 11us}}, 56, 100'000, 9'523'810},
        {"seven outliers", {{9, 100us}, {7, 800us}}, 956, 10'000, 10'000'000},
        {"eight outliers", {{8, 100us}, {8, 800us}}, 956, 0, 0},
        {"no time between packets", {{16, 0us}}, 1456, 1'000'000, 1'500'000'000},
        {"more bytes than an ACK can report", {{16, 0us}}, 9000, 1'000'000, INT_MAX},
        {"long pauses", {{16, 100h}}, 1456, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sync::TimePoint now = T0;
        // The window starts at now, so the first arrival already makes a full interval.
        ArrivalWindow window(now);
        for (const auto& [count, interval] : c.runs) {
            for (int i = 0; i < count; ++i)
                window.onArrival(c.size, now += interval);
        }
        EXPECT_EQ(window.receiveSpeed().packetsPerSecond, c.packets);
        EXPECT_EQ(window.receiveSpeed().bytesPerSecond, c.bytes);
    }
}

// A pair is two packets in a row, the first with a number divisible by 16. Their interval is
// scaled to 1456 bytes: 728 bytes in 100 us count as 200 us, or 5000 packets a second.
TEST(ArrivalWindow, TakesTheCapacityFromUndisturbedProbePairs)
{
    struct Seen {
        int offset;
        bool unordered = false;
    };
    constexpr int UNMEASURED = 1000;
    // What the window reports when no pair has been accepted, so a spoiled pair shows as this
    // value.
    const struct {
        const char* name;
        std::vector<Seen> packets;
        int bandwidth;
        size_t size = 1456;
        sync::Duration interval = 100us;
    } cases[] = {
        {"a pair", {{0}, {1}, {2}}, 10'000},
        {"scaled to full packets", {{0}, {1}}, 5000, 728},
        {"empty packets", {{0}, {1}}, 10'000, 0},
        {"no time between them", {{0}, {1}}, 1'000'000, 1456, 0us},
        {"a long pause", {{0}, {1}}, 1, 1, 100h},
        {"first is a retransmission", {{0, true}, {1}}, 10'000},
        {"first comes twice", {{0}, {0, true}, {1}}, UNMEASURED},
        {"second is unordered", {{0}, {1, true}}, UNMEASURED},
        {"first is lost", {{1}, {2}}, UNMEASURED},
        {"second is of a later pair", {{0}, {17}}, UNMEASURED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ArrivalWindow window;
        sync::TimePoint now = T0;
        for (int pair = -35; pair < 35; ++pair) {
            // Steps of 32 leave out every second pair, so offset 17 is the second packet of a pair
            // whose first never came. Negative pairs run the numbers across the wrap.
            for (const Seen& seen : c.packets)
                window.onProbe(SeqNoTools::add(0, 32 * pair + seen.offset), c.size, seen.unordered, now += c.interval);
        }
        EXPECT_EQ(window.bandwidth(), c.bandwidth);
    }
}

TEST(PacketTimeWindowTools, TheCapacityCountsTheMedianTwiceAndLeavesOutOutliers)
{
    // The median of the first five is 400; 50 and 3200 are just outside the range.
    const int probes[] = {3200, 50, 400, 100, 200, 150};
    int replica[6];
    // 400 opens the sum and is added again with 100, 200 and 150, while 50 and 3200 are exactly a
    // factor of 8 away. That makes 1250 us over 5 intervals, or 4000 packets a second.
    EXPECT_EQ(CPktTimeWindowTools::getBandwidth_in(probes, replica, 6), 1'000'000 * 5 / (400 + 400 + 100 + 200 + 150));
}

} // namespace
} // namespace zyt::test
