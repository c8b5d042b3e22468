// The receiver thread with established connections and a listener.
#include "tests/queue/fixtures.h"

namespace zyt::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

TEST(ReceiverThread, DispatchesByIdAndOnlyFromThePeer)
{
    for (const int family : {AF_INET, AF_INET6}) {
        const Peer peer(family), stranger(family);
        Port port(family);
        const Fake first = makeFake(1, peer.where()), second = makeFake(2, peer.where());
        port.rcvQueue.setNewEntry(first);
        port.rcvQueue.setNewEntry(second);

        // None of these may reach a connection: a known id from the wrong address, unknown ids
        // from the right one, and datagrams of 0 and 15 bytes.
        stranger.sendTo(port, 1, data(66));
        for (const int32_t nobody : {0, 3, -1})
            peer.sendTo(port, nobody, data(66));
        for (const size_t size : {0, 15})
            peer.send(Address::loopback(family, port.where().port()), Bytes(size));
        // Valid packets follow the unwanted ones, so their arrival shows that the others have been
        // passed over. An empty payload still counts as data.
        peer.sendTo(port, 1, data(10, 0));
        peer.sendTo(port, 2, data(20, 7));
        Datagram ack = controlPacket(Control::Ack, 11, {0x01020304});
        append(ack.body, bytesOf("xyz"));
        peer.sendTo(port, 1, ack);

        ASSERT_THAT(first->awaitEvents(2), ElementsAre("data 10", "control 11"));
        // Needs no wait: this packet was sent before the "control 11" that has just been seen.
        ASSERT_THAT(second->events(), ElementsAre("data 20"));
        EXPECT_THAT(second->received(0).packet.payload(), testing::ElementsAreArray(randomBytes(7, 20)));

        // The word is expected in host byte order and the three odd bytes behind it unchanged.
        const uint32_t word = 0x01020304;
        Bytes body(sizeof word);
        std::memcpy(body.data(), &word, sizeof word);
        append(body, bytesOf("xyz"));
        EXPECT_THAT(first->received(1).packet.payload(), testing::ElementsAreArray(body));
    }
}

TEST(ReceiverThread, ASmallPortDropsLongDataButTakesLongHandshakes)
{
    const Peer peer;
    Port port(AF_INET, true, 100);
    const Fake connection = makeFake(1, peer.where());
    port.establish(connection);
    // For data the port's 100 bytes are the limit, so 101 is dropped and 100 taken. For handshakes
    // 1456 still passes and 1460 does not. The accepted data comes last, so both refusals have
    // happened by then.
    for (const Datagram& datagram : {data(1, 101), handshake(2, 1460), handshake(3, 1456), data(4, 100)})
        peer.sendTo(port, 1, datagram);
    EXPECT_THAT(connection->awaitEvents(2), ElementsAre("control 3", "data 4"));
}

TEST(ReceiverThread, ReportsWhenAPacketArrivedNotWhenItWasRead)
{
    const Peer peer;
    Port port;
    const Fake connection = makeFake(1, peer.where());
    port.establish(connection);

    // The kernel begins to stamp a moment after it is first asked to, and a thread that is preempted between its two
    // clock readings distrusts the stamps once.
    size_t count = 0;
    // Each try needs a fresh gate, as an opened one does not close. A deque leaves the earlier
    // ones in place, where their holders refer to them.
    std::deque<Gate> gates;
    EXPECT_TRUE(eventually([&] {
        port.holdReceiver(gates.emplace_back());
        const TimePoint sent = now();
        peer.sendTo(port, 1, data(1));
        // The receiver is held until 5 ms after the send. With the send at 0 ms and `opened` at 5,
        // the arrival must lie between -1 and 1, although the reading happens after 5.
        const TimePoint opened = now() + 5ms;
        EXPECT_TRUE(eventually([&] { return now() > opened; }));
        gates.back().open();

        connection->awaitEvents(++count);
        const auto& received = connection->received(count - 1);
        EXPECT_GE(received.now, opened);
        return sent - 1ms < received.arrival && received.arrival < opened - 4ms;
    }));
    // The holders' hooks refer to gates that are declared after the port and die before it, so the
    // threads have to stop here.
    port.destroy();
}

TEST(ReceiverThread, RepliesLeaveBeforeTheOneEndOfTheRound)
{
    const Peer peer;
    Gate gate, roundEnd;
    Port port;
    const Fake connection = makeFake(1, peer.where());
    // More replies than the stage holds.
    constexpr int PACKETS = 10, REPLIES_EACH = 14;
    connection->onPacket = [&](const CPacket& packet) {
        // Numbers run on across packets: reply 2 to packet 3 is 44. The peer can then expect 0 to
        // 139 in order.
        for (int reply = 0; reply < REPLIES_EACH; ++reply)
            port.rcvQueue.reply(peer.where(), makeAck(packet.seqNo() * REPLIES_EACH + reply));
    };
    connection->onRound = [&, &rounds = connection->rounds] {
        // Round 1 is the adoption and round 2 the batch. The thread waits here until the peer has
        // read all 140 replies, which proves that they do not wait for the end of the round.
        if (rounds == 2) {
            roundEnd.pass();
            port.rcvQueue.reply(peer.where(), makeAck(999));
        }
    };
    port.establish(connection);

    port.holdReceiver(gate);
    for (int sequence = 0; sequence < PACKETS; ++sequence)
        peer.sendTo(port, 1, data(sequence));
    gate.open();
    for (uint32_t number = 0; number < PACKETS * REPLIES_EACH; ++number)
        ASSERT_EQ(peer.next().argument, number);
    roundEnd.open();
    EXPECT_EQ(peer.next().argument, 999u);
    EXPECT_EQ(connection->rounds, 2);
    // One run at adoption and one for each packet.
    EXPECT_EQ(connection->timerRuns, 1 + PACKETS);
}

TEST(ReceiverThread, RunsOnlyTheTimersThatAreDueOrWoken)
{
    Port port;
    std::vector<Fake> connections;
    for (int32_t id = 1; id <= 1000; ++id) {
        connections.push_back(makeFake(id));
        if (id % 100 == 0)
            connections.back()->timerPeriod = 2ms;
        port.rcvQueue.setNewEntry(connections.back());
    }
    // Handed over after the thousand, so that their first runs are over before the wake-up below,
    // which then counts as a run of its own.
    port.establish(makeFake(2000));
    port.rcvQueue.wakeTimers(*connections[6]);

    for (const Fake& connection : connections) {
        if (connection->id() % 100 == 0) {
            ASSERT_TRUE(eventually([&] { return connection->timerRuns >= 5; }));
        }
    }
    ASSERT_TRUE(eventually([&] { return connections[6]->timerRuns > 1; }));
    for (const Fake& connection : connections) {
        if (connection->id() % 100 != 0) {
            EXPECT_EQ(connection->timerRuns, connection->id() == 7 ? 2 : 1) << connection->id();
        }
    }
}

TEST(ReceiverThread, RunsTimersWhileThereIsStillJunkToRead)
{
    const Peer peer, stranger;
    Gate gate;
    std::atomic<int> runsAfterJunk{0};
    Port port;
    const Fake quiet = makeFake(1, peer.where());
    quiet->timerPeriod = 1ms;
    quiet->onPacket = [&, &runs = quiet->timerRuns](const CPacket&) { runsAfterJunk = runs.load(); };
    port.establish(quiet);

    port.holdReceiver(gate);
    const int runsBeforeJunk = quiet->timerRuns;
    const TimePoint due = now() + 1ms;
    // Two full batches of junk, half to an unknown id and half to a known one from the wrong
    // address, stand before the peer's packet. The timer falls due while the gate is shut, so it
    // has to run before that packet is handed over.
    for (size_t count = 0; count < 2 * ReceiveBatch::MAX_MESSAGES; ++count)
        stranger.sendTo(port, count % 2 ? 1 : 5, data(1));
    peer.sendTo(port, 1, data(2));
    ASSERT_TRUE(eventually([&] { return now() > due; }));
    gate.open();

    ASSERT_TRUE(eventually([&] { return runsAfterJunk > 0; }));
    EXPECT_GT(runsAfterJunk, runsBeforeJunk);
}

TEST(ReceiverThread, RefusesPacketsForAClosingConnectionAndLetsGoOfIt)
{
    const Peer peer;
    Port port;
    const Fake closing = makeFake(1, peer.where()), shutDown = makeFake(2, peer.where());
    // Refers to the member alone, since a captured shared_ptr would keep use_count from falling to
    // 1.
    shutDown->onPacket = [&connected = shutDown->connected](const CPacket&) { connected = false; };
    port.establish(closing);
    port.establish(shutDown);
    port.drain(peer);

    closing->connected = false;
    peer.sendTo(port, 1, data(1));
    peer.sendTo(port, 2, controlPacket(Control::Shutdown));
    EXPECT_TRUE(eventually([&] { return shutDown.use_count() == 1; }));
    EXPECT_EQ(shutDown->rounds, 2) << "its readers are woken at the end of the round";
    // The refused packet does not take the connection off the list. Its timers are an hour away,
    // and wakeTimers() below brings the removal forward.
    EXPECT_TRUE(closing->rcvListNode.onList);

    port.rcvQueue.wakeTimers(*closing);
    EXPECT_TRUE(eventually([&] { return closing.use_count() == 1; }));
    EXPECT_FALSE(closing->rcvListNode.onList);
    peer.sendTo(port, 1, data(2));
    port.drain(peer);
    EXPECT_THAT(closing->events(), ElementsAre("refused"));
    // The one run is that of the adoption: a closing connection that is woken is dropped without
    // another.
    EXPECT_EQ(closing->timerRuns, 1);
}

TEST(ReceiverThread, OutlivesExceptionsFromAConnection)
{
    const Peer peer;
    Port port;
    const Fake connection = makeFake(1, peer.where());
    connection->onTimers = connection->onRound = [] { throw std::bad_alloc(); };
    // An int is no std::exception, so the thread has to survive that kind as well as the bad_alloc
    // above. establish() still works because FakeConnection counts a round before its hook throws.
    connection->onPacket = [](const CPacket&) { throw 1; };
    port.establish(connection);
    port.rcvQueue.setListener(connection);

    for (const int32_t id : {0, 1, 1})
        peer.sendTo(port, id, data(id));
    EXPECT_THAT(connection->awaitEvents(3), ElementsAre("data 0", "data 1", "data 1"));
    EXPECT_TRUE(eventually([&] { return connection->timerRuns >= 3; }));
}

TEST(Listener, TakesEveryPacketWithoutAnIdUntilItIsRemoved)
{
    const Peer peer;
    Port port;
    const Fake listener = makeFake(1), other = makeFake(2), connector = makeFake(3);
    EXPECT_EQ(port.rcvQueue.setListener(listener), 0);
    EXPECT_EQ(port.rcvQueue.setListener(other), -1);
    // `other` is not the listener, so this must leave the real one in place.
    port.rcvQueue.removeListener(other.get());
    // The connector waits for the same peer. While there is a listener it gets nothing; after the
    // removal below, a handshake without an id goes to it.
    port.rcvQueue.registerConnector(3, connector, peer.where(), distantTime(), false);

    peer.sendTo(port, 0, handshake(1));
    port.drain(peer);
    EXPECT_THAT(connector->events(), IsEmpty());

    port.rcvQueue.removeListener(listener.get());
    peer.sendTo(port, 0, handshake(2));
    EXPECT_EQ(connector->awaitEvents(1).at(0), "response control 2");
    EXPECT_THAT(listener->events(), ElementsAre("control 1"));
}

TEST(Listener, MayAcceptAndRemoveItselfFromWithinARequest)
{
    const Peer peer;
    Gate gate;
    const Fake accepted = makeFake(2, peer.where());
    std::atomic<TimePoint> acceptedAt;
    Port port;
    Fake listener = makeFake(1);
    const std::weak_ptr<Connection> weak = listener;
    listener->onPacket = [&, self = listener.get()](const CPacket&) {
        port.rcvQueue.removeListener(self);
        EXPECT_FALSE(weak.expired());
        acceptedAt = now();
        port.rcvQueue.setNewEntry(accepted);
    };
    // The queue becomes the sole owner. Removal within the hook ends that, so the thread has to
    // hold the listener itself until the call returns.
    port.rcvQueue.setListener(std::move(listener));

    // In one batch, so that the data comes before the thread has looked for new entries.
    port.holdReceiver(gate);
    peer.sendTo(port, 0, handshake(1));
    peer.sendTo(port, 2, data(5));
    gate.open();
    ASSERT_THAT(accepted->awaitEvents(1), ElementsAre("data 5"));
    // The time has to be read after the accept, not once for the whole batch, or the connection
    // would see a time from before it was accepted.
    EXPECT_GE(accepted->received(0).now, acceptedAt.load());
    EXPECT_TRUE(weak.expired());
}

} // namespace
} // namespace zyt::test
