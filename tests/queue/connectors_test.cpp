// Sockets in the middle of connecting, blocking or not, and their passage to established connections.
#include "tests/queue/fixtures.h"

#include <future>

namespace zyt::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// Registers fake connections that all expect the same peer. A BLOCKING one has its packets parked
// until a thread calls fetch; a DRIVEN one is advanced by the queue's own thread, and the fake
// records what happened to it as events.
class Connectors : public testing::Test {
protected:
    static constexpr bool BLOCKING = true, DRIVEN = false;

    Fake fake(int32_t id) const { return makeFake(id, peer.where()); }

    Fake enlist(const Fake& connection, bool blocking, TimePoint deadline = distantTime())
    {
        queue.registerConnector(connection->id(), connection, peer.where(), deadline, blocking);
        return connection;
    }

    /// The name of the next parked packet, or "nothing".
    std::string fetch(int32_t id, sync::Duration timeout = 1h, size_t room = PAYLOAD_BYTES)
    {
        CPacket packet;
        packet.allocate(room);
        const int length = queue.recvfrom(id, packet, timeout);
        EXPECT_EQ(packet.getLength(), static_cast<size_t>(std::max(length, 0)));
        return length < 0 ? "nothing" : nameOf(packet);
    }

    // Needs launch::async: a deferred call would not start to wait until get() is called.
    std::future<std::string> fetchInBackground(int32_t id)
    {
        return std::async(std::launch::async, [this, id] { return fetch(id); });
    }

    const Peer peer;
    Port port;
    // Declared after port, from which it is initialised.
    CRcvQueue& queue = port.rcvQueue;
};

TEST_F(Connectors, ParkSeventeenPacketsFromThePeerAlone)
{
    // Long overdue for a request and past its deadline, but that is for its own thread to see.
    const Fake first = fake(1);
    first->lastRequest = TimePoint{};
    enlist(first, BLOCKING, now());
    enlist(fake(2), BLOCKING);

    // Neither packet may be parked: one comes from another address, the other names an id that
    // nobody registered.
    Peer().sendTo(port, 1, handshake(66));
    peer.sendTo(port, 3, handshake(66));
    // Even numbers go to id 0 and odd ones to id 1, yet all reach connector 1, because id 0 is
    // matched by the sender's address. Of the 20, numbers 0 to 16 are kept and the last three
    // dropped.
    for (uint32_t number = 0; number < 20; ++number)
        peer.sendTo(port, number % 2, handshake(number));
    port.drain(peer);

    for (int number = 0; number < 17; ++number)
        EXPECT_EQ(fetch(1), "control " + std::to_string(number));
    EXPECT_EQ(fetch(1, 1ms), "nothing");
    EXPECT_EQ(fetch(2, 1ms), "nothing");
    // The queue's thread must neither repeat the request nor time out a blocking connector.
    EXPECT_THAT(first->events(), IsEmpty());
}

TEST_F(Connectors, DiscardAParkedPacketThatIsTooLong)
{
    enlist(fake(1), BLOCKING);
    peer.sendTo(port, 1, handshake(1, 52));
    peer.sendTo(port, 1, handshake(2, 48));
    // A single call discards the 52-byte packet, for which 48 bytes are too few, and goes on to
    // the next.
    EXPECT_EQ(fetch(1, 1h, 48), "control 2");
}

TEST_F(Connectors, WakeTheThreadThatAPacketOrARemovalIsFor)
{
    std::vector<std::future<std::string>> waiters;
    for (int32_t id = 1; id <= 8; ++id) {
        enlist(fake(id), BLOCKING);
        waiters.push_back(fetchInBackground(id));
    }
    port.drain(peer);
    // Served in the reverse of the order in which they began, so that waking the longest waiter
    // instead of the right one would show. Odd ids are removed and even ids get a packet.
    for (int32_t id = 8; id >= 1; --id) {
        if (id % 2)
            queue.removeConnector(id);
        else
            peer.sendTo(port, id, data(id));
        EXPECT_EQ(waiters[id - 1].get(), id % 2 ? "nothing" : "data " + std::to_string(id));
    }
    EXPECT_EQ(fetch(1), "nothing") << "a wait that begins after the removal";
}

TEST_F(Connectors, LoseNoPacketOnTheWayToAConnection)
{
    // The hand-over races with the packets: each is parked and replayed, or delivered.
    for (int32_t id = 1; id <= 200; ++id) {
        const Fake connection = enlist(fake(id), BLOCKING);
        peer.sendTo(port, id, handshake(0));
        ASSERT_EQ(fetch(id), "control 0");

        Events expected;
        for (int sequence = 0; sequence < 16; ++sequence) {
            peer.sendTo(port, id, data(sequence));
            expected.push_back("data " + std::to_string(sequence));
            // Moves the hand-over to a different place in the stream with each id; for id 5 it
            // comes right after sequence 5.
            if (sequence == id % 16) {
                // The new entry must come before the removal, or a packet arriving between the two
                // would find no taker.
                queue.setNewEntry(connection);
                queue.removeConnector(id);
            }
        }
        ASSERT_EQ(connection->awaitEvents(16), expected);
    }
}

TEST_F(Connectors, AreAdvancedByEachPacketAndKeepEarlyData)
{
    const Fake connection = fake(1), bystander = fake(2);
    // Captures a raw pointer, because a shared one inside the connection's own callback would keep
    // it alive for ever.
    connection->onResponse = [this, self = connection.get()](const CPacket& packet) {
        if (!packet.isControl())
            return CONNSTAT_MISSING_HANDSHAKE;
        // Handshakes 1 and 2 keep the connection going, and number 3 completes it.
        if (packet.getAckSeqNo() < 3)
            return CONNSTAT_INDUCED_CONCLUDING;
        queue.setNewEntry(self->shared_from_this());
        return CONNSTAT_ACCEPTED;
    };
    enlist(connection, DRIVEN);
    enlist(bystander, DRIVEN);

    // Addressed to id 0, so it goes to the first connector for this peer and not to the bystander.
    peer.sendTo(port, 0, handshake(1));
    for (const Datagram& datagram : {handshake(2), data(7), handshake(3), data(8)})
        peer.sendTo(port, 1, datagram);
    // Data 7 arrives before the last handshake, so it is answered with a step and also kept. Once
    // the connection is accepted it is delivered, ahead of data 8.
    EXPECT_THAT(connection->awaitEvents(9),
                ElementsAre("response control 1", "step 1 control 1", "response control 2", "step 1 control 2",
                            "response data 7", "step 3 data 7", "response control 3", "data 7", "data 8"));
    EXPECT_THAT(bystander->events(), IsEmpty());
}

TEST_F(Connectors, GetThePacketThatCompletedARendezvous)
{
    int32_t id = 0;
    for (const auto& [datagram, name] :
         {std::pair{data(5), "data 5"}, std::pair{controlPacket(Control::KeepAlive, 6), "control 6"}}) {
        const Fake connection = fake(++id);
        // Accepts whatever comes first, so the packet is both the answer that completes the
        // connection and content that must then be delivered to it.
        connection->onResponse = [this, self = connection.get()](const CPacket&) {
            queue.setNewEntry(self->shared_from_this());
            return CONNSTAT_ACCEPTED;
        };
        enlist(connection, DRIVEN);
        peer.sendTo(port, id, datagram);
        EXPECT_THAT(connection->awaitEvents(2), ElementsAre(std::string("response ") + name, name));
    }
}

TEST_F(Connectors, RepeatTheRequestEveryQuarterSecondAtMost)
{
    // This connection never notes that it has sent, which must not make the thread spin.
    const Fake connection = fake(1);
    const TimePoint start = now();
    // With 200 ms of the 250 already gone, the first repeat is due after 50 ms and the second
    // after 300. As lastRequest stays unchanged, the queue has to pace the second by itself.
    connection->lastRequest = start - 200ms;
    enlist(connection, DRIVEN);

    EXPECT_EQ(connection->awaitEvents(1).at(0), "resend");
    EXPECT_GE(now(), start + 50ms);
    EXPECT_EQ(connection->awaitEvents(2).at(1), "resend");
    EXPECT_GE(now(), start + 300ms);
}

TEST_F(Connectors, AreAbandonedOnceAtTheDeadlineOrAfterAFailedStep)
{
    const TimePoint deadline = now() + 20ms;
    const Fake late = enlist(fake(1), DRIVEN, deadline);
    EXPECT_THAT(late->awaitEvents(1), ElementsAre("timed out"));
    EXPECT_GE(now(), deadline);

    const Fake failsToResend = fake(2), rejected = fake(3);
    failsToResend->stepsSucceed = rejected->stepsSucceed = false;
    failsToResend->lastRequest = TimePoint{};
    rejected->onResponse = [](const CPacket&) { return CONNSTAT_MISSING_HANDSHAKE; };
    // Waits for the failure, so that the packet sent to this id below finds the connector already
    // gone.
    enlist(failsToResend, DRIVEN)->awaitEvents(2);
    enlist(rejected, DRIVEN);
    // Ids 1 and 2 are already abandoned. The first packet for 3 makes its step fail, and the
    // second must not cause another event.
    for (const int32_t id : {1, 2, 3, 3})
        peer.sendTo(port, id, data(4));
    port.drain(peer);

    EXPECT_THAT(late->events(), ElementsAre("timed out"));
    EXPECT_THAT(failsToResend->events(), ElementsAre("resend", "failed"));
    EXPECT_THAT(rejected->events(), ElementsAre("response data 4", "step 3 data 4", "failed"));
    // One reference each, the test's own: the queue has let go of all three.
    EXPECT_EQ(late.use_count() + failsToResend.use_count() + rejected.use_count(), 3);

    enlist(rejected, BLOCKING);
    EXPECT_EQ(fetch(3, 0ms), "nothing") << "the failed attempt's parked packet is gone";
}

TEST_F(Connectors, StayAliveThroughAStepThatRemovesThem)
{
    std::atomic<bool> destroyed{false};
    Fake connection = fake(1);
    connection->onDestroy = [&] { destroyed = true; };
    connection->onResponse = [&](const CPacket&) {
        // Takes the connection out of the queue while its own callback is running, so the calling
        // thread must hold a reference of its own until the step is over.
        queue.removeConnector(1);
        EXPECT_FALSE(destroyed);
        return CONNSTAT_REJECTED;
    };
    // Gives away the test's reference; the copy that enlist returns dies with this statement, and
    // the queue's side alone keeps the connection alive.
    enlist(std::exchange(connection, nullptr), DRIVEN);
    peer.sendTo(port, 1, handshake(1));
    port.drain(peer);
    EXPECT_TRUE(destroyed);
}

} // namespace
} // namespace zyt::test
