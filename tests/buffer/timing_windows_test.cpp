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
    EXPECT_FALSE(journal.acknowledge(4, T0));

    const auto trip = journal.acknowledge(2, T0 + 25ms).value();
    EXPECT_EQ(trip.seqNo, 200);
    EXPECT_EQ(trip.rttUs, 5000);
    EXPECT_FALSE(journal.acknowledge(2, T0));
    EXPECT_FALSE(journal.acknowledge(1, T0));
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
        EXPECT_FALSE(journal.acknowledge(stored - SIZE, T0));
        for (int ackNo = stored - SIZE + 1; ackNo < stored; ++ackNo)
            ASSERT_EQ(journal.acknowledge(ackNo, T0).value().seqNo, ackNo);
    }
}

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
        ArrivalWindow window(now);
        for (const auto& [count, interval] : c.runs) {
            for (int i = 0; i < count; ++i)
                window.onArrival(c.size, now += interval);
        }
        EXPECT_EQ(window.receiveSpeed().packetsPerSecond, c.packets);
        EXPECT_EQ(window.receiveSpeed().bytesPerSecond, c.bytes);
    }
}

TEST(ArrivalWindow, TakesTheCapacityFromUndisturbedProbePairs)
{
    struct Seen {
        int offset;
        bool unordered = false;
    };
    constexpr int UNMEASURED = 1000;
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
    EXPECT_EQ(CPktTimeWindowTools::getBandwidth_in(probes, replica, 6), 1'000'000 * 5 / (400 + 400 + 100 + 200 + 150));
}

} // namespace
} // namespace zyt::test
