// The send schedule and the sender thread.
#include "tests/queue/fixtures.h"

#include <map>
#include <random>

namespace zyt::test {
namespace {

constexpr auto KEEP = CSndUList::RESCHEDULE_KEEP;
constexpr auto EARLIER = CSndUList::RESCHEDULE_EARLIER;

// at(0) equals the empty TimePoint that stands for "not scheduled", so the random times below
// start at 1.
TimePoint at(int64_t microseconds)
{
    return TimePoint(microseconds * 1us);
}

/// A schedule with no thread; the test plays that part.
class SendList : public testing::Test {
protected:
    std::vector<std::shared_ptr<Connection>> pop(TimePoint time)
    {
        std::vector<std::shared_ptr<Connection>> due;
        list.pop(time, due);
        return due;
    }

    // Declared first because the list is built on it.
    sync::CTimer timer;
    CSndUList list{timer};
};

TEST_F(SendList, AgreesWithAPlainModel)
{
    std::vector<Fake> connections;
    for (int32_t id = 0; id < 600; ++id)
        connections.push_back(makeFake(id));
    std::map<int32_t, TimePoint> model;
    std::mt19937 random(1);

    for (int step = 1; step <= 20'000; ++step) {
        FakeConnection& connection = *connections[random() % connections.size()];
        const TimePoint time = at(1 + random() % 100'000);
        if (random() % 3 == 0) {
            list.remove(connection);
            model.erase(connection.id());
        } else {
            const auto mode = random() % 2 ? KEEP : EARLIER;
            list.update(connection, mode, time);
            // An existing entry survives try_emplace. With 70 in place, KEEP with 40 leaves 70,
            // and EARLIER with 40 makes it 40.
            TimePoint& expected = model.try_emplace(connection.id(), time).first->second;
            expected = mode == KEEP ? expected : std::min(expected, time);
        }
        if (step % 500 != 0)
            continue;

        TimePoint previous{};
        for (const auto& due : pop(time)) {
            const TimePoint expected = model.at(due->id());
            ASSERT_TRUE(previous <= expected && expected <= time) << "step " << step;
            previous = expected;
            model.erase(due->id());
            // Ends the turn with nothing more to send. Without it, later updates would count as
            // changes during a turn.
            list.putBack(*due, {});
        }
        for (const auto& [id, expected] : model)
            ASSERT_GT(expected, time) << "step " << step << " left " << id << " behind";
    }
}

TEST_F(SendList, AChangeDuringATurnCountsAsMadeJustAfterIt)
{
    enum Change { Keep, Earlier, Remove };
    struct Case {
        std::vector<Change> changes; ///< The updates name the time 50.
        int64_t returned, expected;
    };
    // A returned 0 asks for no further turn. After Earlier, the smaller of 50 and the returned
    // time wins; after Keep, a returned 80 stands. Remove voids the returned time, so a Keep
    // behind it finds nothing and sets 50 even though the turn returned 20.
    const Case cases[] = {
        {{}, 80, 80},
        {{}, 0, 0},
        {{Keep}, 0, 50},
        {{Keep}, 80, 80},
        {{Earlier}, 0, 50},
        {{Earlier}, 80, 50},
        {{Earlier}, 20, 20},
        {{Remove}, 80, 0},
        {{Earlier, Remove}, 80, 0},
        {{Remove, Keep}, 20, 50},
    };
    const Fake connection = makeFake();
    for (const Case& test : cases) {
        // EARLIER also pulls forward whatever the last case left in the list, so each case starts
        // with the connection due at 10.
        list.update(*connection, EARLIER, at(10));
        ASSERT_EQ(pop(at(10)).size(), 1u);
        for (const Change change : test.changes) {
            if (change == Remove)
                list.remove(*connection);
            else
                list.update(*connection, change == Keep ? KEEP : EARLIER, at(50));
        }
        list.putBack(*connection, at(test.returned));
        EXPECT_EQ(list.getNextProcTime(), at(test.expected)) << "case " << &test - cases;
    }
}

TEST_F(SendList, InterruptsTheSleepOnlyForAnEarlierTime)
{
    const Fake first = makeFake(), second = makeFake();
    const TimePoint later = distantTime();
    list.update(*first, KEEP, later);
    std::thread sleeper([&] { EXPECT_TRUE(list.waitUntilDue()); });

    for (int repeat = 0; repeat < 1000; ++repeat) {
        // Neither update changes the first due time: KEEP leaves `first` at `later`, and `second`
        // stays more than 999 ms behind it.
        list.update(*first, KEEP, now());
        list.update(*second, EARLIER, later + 1s - repeat * 1us);
        std::this_thread::yield();
    }
    EXPECT_EQ(timer.token(), 0u);
    // Now `second` is due before `first`, so the sleep has to end.
    list.update(*second, EARLIER, now());
    sleeper.join();
}

TEST(SenderThread, MissesNoWakeUp)
{
    Port port;
    const Fake connection = makeFake();
    // Each update races with the thread on its way to sleep, with an hour to go or with nothing to do.
    connection->onPack = [&turns = connection->turns](SendBatch&, TimePoint) {
        // The turn is already counted here, so odd turns leave the thread with an hour to sleep
        // and even ones with nothing scheduled. A lost wake-up would show at the deadline.
        return turns % 2 ? distantTime() : TimePoint{};
    };
    const TimePoint deadline = now() + PATIENCE;
    for (int turn = 1; turn <= 3000; ++turn) {
        port.schedule(connection);
        while (connection->turns < turn) {
            ASSERT_LT(now(), deadline) << "turn " << turn;
            std::this_thread::yield();
        }
    }
}

TEST(SenderThread, SendsAtOnceAndComesBackNoEarlierThanAsked)
{
    const Peer peer;
    TimePoint due = now() + 2ms;
    int32_t sequence = 0;
    Port port;
    const Fake connection = makeFake();
    connection->onPack = [&](SendBatch& batch, TimePoint time) {
        EXPECT_TRUE(due <= time && time <= now());
        batch.append(peer.where(), makeData(1, sequence, {}));
        // Packets 0 to 18 ask for another turn 300 us later; packet 19 puts it off by an hour. The
        // new time is kept in `due` for the check at the start of the next turn.
        return due = ++sequence < 20 ? time + 300us : distantTime();
    };
    port.schedule(connection, due);
    for (uint32_t expected = 0; expected < 20; ++expected)
        EXPECT_EQ(peer.next().sequence(), expected);
}

TEST(SenderThread, SharesThePortBetweenConnectionsThatAlwaysHaveMore)
{
    const Peer sink;
    std::array<std::atomic<int>, 3> packets{};
    Port port;
    for (size_t index = 0; index < packets.size(); ++index) {
        const Fake connection = makeFake();
        connection->onPack = [&, index](SendBatch& batch, TimePoint time) {
            EXPECT_TRUE(batch.hasRoom(0, SendBatch::MAX_PACKETS / 2));
            while (batch.size() < SendBatch::MAX_PACKETS - 1) {
                batch.append(sink.where(), makeData(1, 1, {}));
                ++packets[index];
            }
            // The first is for ever behind its schedule.
            return index == 0 ? at(1) : time;
        };
        port.schedule(connection);
    }
    // By time alone the overdue connection would come first again and again, yet the other two
    // must get past 2000 packets as well.
    EXPECT_TRUE(eventually([&] { return packets[0] > 2000 && packets[1] > 2000 && packets[2] > 2000; }));
}

TEST(SenderThread, KeepsAConnectionAliveThroughItsTurn)
{
    Gate gate;
    Port port;
    Fake connection = makeFake();
    connection->onPack = [&](SendBatch&, TimePoint time) {
        gate.pass();
        return time;
    };
    port.schedule(connection);
    ASSERT_TRUE(gate.awaitArrival());

    // Removal during the turn takes away the list's hold and voids the time that onPack returns.
    // Once the test drops its pointer, the thread's own reference is the last.
    port.sndQueue.sendList().remove(*connection);
    // The old pointer comes back as a temporary that dies with this statement, and the test's
    // reference goes with it.
    const std::weak_ptr<Connection> weak = std::exchange(connection, nullptr);
    EXPECT_FALSE(weak.expired());
    gate.open();
    EXPECT_TRUE(eventually([&] { return weak.expired(); }));
}

TEST(SenderThread, DropsABrokenConnectionAndOutlivesAThrowingOne)
{
    Port port;
    const Fake broken = makeFake(), throwing = makeFake();
    broken->connected = false;
    throwing->onPack = [](SendBatch&, TimePoint) -> TimePoint { throw std::bad_alloc(); };
    port.schedule(broken);
    port.schedule(throwing);

    // A second turn shows that the thread survived the first exception and kept the connection
    // scheduled. The broken one is let go of: the remaining count of 1 is the test's own
    // reference.
    EXPECT_TRUE(eventually([&] { return throwing->turns >= 2 && broken.use_count() == 1; }));
    EXPECT_EQ(broken->turns, 0);
}

} // namespace
} // namespace zyt::test
