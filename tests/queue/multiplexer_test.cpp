// Whole ports: traffic between two of them, what an idle one costs, and the end of one.
#include "tests/queue/fixtures.h"

#include <linux/net_tstamp.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <set>

namespace zyt::test {
namespace {

/// Sends packets of the tunnel's usual sizes from one port to another, a window at a time.
class Flow {
public:
    static constexpr int32_t PACKETS = 600;
    static constexpr int32_t WINDOW = 24;

    // Both ends share one id. The hooks capture `this`, so a Flow has to stay where it was built
    // and outlive the threads of both ports.
    Flow(int32_t id, Port& from, Port& to) : sender_(makeFake(id, to.where())), receiver_(makeFake(id, from.where()))
    {
        sender_->onPack = [this, id, &to](SendBatch& batch, TimePoint time) {
            // A turn goes on until the window or the batch is full. With a full batch the
            // connection asks for another turn at once, and next_ still names the packet that did
            // not fit. With a full window it goes idle until an acknowledgement schedules it.
            for (; next_ < std::min(PACKETS, acknowledged_ + WINDOW); ++next_) {
                if (!batch.append(to.where(), makeData(id, next_, payload(next_))))
                    return time;
            }
            return TimePoint{};
        };
        sender_->onPacket = [this, &from](const CPacket& ack) {
            acknowledged_ = ack.getAckSeqNo();
            // An acknowledgement that lands during a turn counts as coming just after it, so a
            // newly opened window is not missed. KEEP leaves a time that is already set alone.
            from.schedule(sender_, now(), CSndUList::RESCHEDULE_KEEP);
        };
        receiver_->onPacket = [id, &from, &to](const CPacket& packet) {
            // The number acknowledged is the next one expected: packet 23 yields 24, which lets
            // the sender go up to 47, and the last packet yields PACKETS.
            CPacket ack = makeAck(packet.seqNo() + 1);
            ack.setDestId(id);
            to.rcvQueue.reply(from.where(), ack);
        };
        from.rcvQueue.setNewEntry(sender_);
        to.rcvQueue.setNewEntry(receiver_);
        from.schedule(sender_);
    }

    void expectAllInOrder() const
    {
        ASSERT_TRUE(eventually([&] { return acknowledged_ == PACKETS; }));
        TimePoint previous{};
        for (int32_t sequence = 0; sequence < PACKETS; ++sequence) {
            const FakeConnection::Received& received = receiver_->received(sequence);
            const auto bytes = received.packet.payload();
            ASSERT_EQ(received.packet.seqNo(), sequence);
            ASSERT_EQ(Bytes(bytes.begin(), bytes.end()), payload(sequence));
            // Arrival times may not run backwards, and none may lie after the time at which the
            // packet was handed over.
            ASSERT_TRUE(previous <= received.arrival && received.arrival <= received.now);
            previous = received.arrival;
        }
    }

private:
    // Two payloads of 1456 bytes, then one of 1184, and so on. The sequence number is the seed, so
    // the receiving side can compute the expected bytes.
    static Bytes payload(int32_t sequence) { return randomBytes(sequence % 3 == 2 ? 1184 : 1456, sequence); }

    const Fake sender_, receiver_;
    // Plain, as only onPack uses it, on the sender thread. acknowledged_ is written by the
    // receiver thread and read by the sender, hence atomic.
    int32_t next_ = 0;
    std::atomic<int32_t> acknowledged_{0};
};

TEST(Multiplexer, CarriesSeveralConnectionsBothWays)
{
    struct Case {
        int family;
        bool leftOffload, rightOffload;
    };
    for (const Case test : {Case{AF_INET, true, true}, Case{AF_INET6, true, true}, Case{AF_INET, true, false},
                            Case{AF_INET6, false, false}}) {
        SCOPED_TRACE(testing::Message() << test.family << ' ' << test.leftOffload << ' ' << test.rightOffload);
        // A deque builds a Flow in place and does not move it later. It comes before the ports so
        // that it is destroyed after them.
        std::deque<Flow> flows;
        Port left(test.family, test.leftOffload), right(test.family, test.rightOffload);
        flows.emplace_back(1, left, right);
        flows.emplace_back(2, left, right);
        flows.emplace_back(3, right, left);
        for (const Flow& flow : flows)
            flow.expectAllInOrder();
        // Both ports stop before either object goes, since the hooks on one side use the other
        // port.
        left.destroy();
        right.destroy();
    }
}

TEST(Multiplexer, AttachesToASocketAndReadsOnAfterARefusedDatagram)
{
    const LoopbackSocket own;
    const Peer peer;
    const sockaddr_any vacant = any(Address::ipv4(INADDR_LOOPBACK + 1, peer.address().port()));
    const Fake listener = makeFake();
    CMultiplexer port(1, {}, PAYLOAD_BYTES);
    // The duplicate shares the socket with `own`, so connecting `own` also changes how the port's
    // descriptor behaves.
    port.attach(::dup(own.fd()), any(own.address()));
    port.rcvQueue.setListener(listener);
    EXPECT_EQ(port.port, own.address().port());

    // Only a connected socket hears of the refusal.
    ASSERT_EQ(::connect(own.fd(), vacant.get(), vacant.size()), 0);
    // The refusal comes back as an error pending on the socket, which a later read may report in
    // place of a datagram.
    EXPECT_EQ(port.sndQueue.sendto(vacant, makeAck(1)), 4);
    // A connected UDP socket takes datagrams from its one address, so it has to turn to the peer
    // before that can be heard.
    ASSERT_EQ(::connect(own.fd(), peer.address().get(), peer.address().size()), 0);
    peer.sendTo(port, 0, handshake(1));
    EXPECT_THAT(listener->awaitEvents(1), testing::ElementsAre("control 1"));
}

TEST(Multiplexer, KeepsDatagramsApartOnAnAttachedSocketThatReportsMoreAboutThem)
{
    const LoopbackSocket own;
    const int stamps = SOF_TIMESTAMPING_RX_SOFTWARE | SOF_TIMESTAMPING_SOFTWARE;
    // The option belongs to the socket, so the port's duplicate gets the stamps too, as control
    // messages beside the datagrams.
    ASSERT_EQ(::setsockopt(own.fd(), SOL_SOCKET, SO_TIMESTAMPING, &stamps, sizeof stamps), 0);
    const Fake listener = makeFake();
    CMultiplexer port(1, {}, PAYLOAD_BYTES);
    port.attach(::dup(own.fd()), any(own.address()));
    port.rcvQueue.setListener(listener);

    Port sender;
    SendBatch batch;
    // Equal in length and bound for one address, these are packets that offload can carry
    // together; they still have to arrive as three.
    for (const int32_t number : {1, 2, 3})
        batch.append(any(own.address()), makeAck(number));
    sender.channel.sendto(batch);
    EXPECT_THAT(listener->awaitEvents(3), testing::ElementsAre("control 1", "control 2", "control 3"));
}

using Threads = std::set<std::filesystem::path>;

Threads allThreads()
{
    return {std::filesystem::directory_iterator("/proc/self/task"), {}};
}

/// For each new thread whose name starts so: whether it sleeps, and how often it has gone to sleep.
Events activityOf(const std::string& prefix, const Threads& old)
{
    Events activity;
    for (const auto& thread : allThreads()) {
        std::ifstream status(thread / "status");
        std::string line;
        // A thread can end between the listing and the reading; getline then fails and the thread
        // is passed over.
        if (old.contains(thread) || !std::getline(status, line) || !line.starts_with("Name:\t" + prefix))
            continue;
        while (std::getline(status, line)) {
            if (line.starts_with("State:") || line.starts_with("voluntary_ctxt_switches:"))
                activity.push_back(line);
        }
    }
    return activity;
}

TEST(Multiplexer, BothThreadsSleepWhileNothingIsDue)
{
    // A sanitizer starts a thread of its own along with the program's first, and that would take the same name.
    std::thread([] {}).join();
    const Threads old = allThreads();
    const Peer peer;
    Port port;
    const Fake connection = makeFake(1, peer.where());
    port.establish(connection);
    port.schedule(connection);
    port.rcvQueue.registerConnector(2, makeFake(2), peer.where(), distantTime(), false);
    port.rcvQueue.registerConnector(3, makeFake(3), peer.where(), now(), true);
    port.drain(peer);

    for (const char* name : {"ZYT:SndQ:w", "ZYT:RcvQ:w"}) {
        EXPECT_TRUE(eventually([&] {
            const Events before = activityOf(name, old);
            std::this_thread::sleep_for(50ms);
            // Two lines mean one matching thread. An unchanged switch count shows that it did not
            // wake and doze off again in between. Early tries may fail while the threads settle.
            return before.size() == 2 && before[0] == "State:\tS (sleeping)" && activityOf(name, old) == before;
        })) << name;
    }
}

TEST(Multiplexer, DestroyLetsGoOfEverythingAndLeavesItInert)
{
    const Peer peer;
    Port port;
    CRcvQueue& queue = port.rcvQueue;
    std::atomic<int> alive{0};
    // Puts connections into the schedule, the listener's place, the connectors and the new
    // entries, and keeps none itself, so `alive` counts what the port holds.
    const auto handOver = [&] {
        // A connection's destructor may call the queues, so no lock of theirs may be held.
        const auto make = [&](int32_t id) {
            Fake connection = makeFake(id, peer.where());
            ++alive;
            // A raw pointer, because a captured shared_ptr would keep the connection alive through
            // its own hook.
            connection->onDestroy = [&, self = connection.get()] {
                port.sndQueue.sendList().remove(*self);
                queue.removeConnector(self->id());
                queue.removeListener(self);
                queue.wakeTimers(*self);
                --alive;
            };
            return connection;
        };
        port.schedule(make(1), distantTime());
        queue.setListener(make(2));
        queue.registerConnector(3, make(3), peer.where(), distantTime(), true);
        queue.registerConnector(4, make(4), peer.where(), distantTime(), false);
        queue.setNewEntry(make(5));
    };

    handOver();
    port.drain(peer);
    EXPECT_EQ(alive, 5);
    // The waiter may get there before or after destroy(). Either way it has to end with -1 instead
    // of waiting out its hour.
    auto waiter = std::async(std::launch::async, [&] {
        CPacket packet;
        return queue.recvfrom(3, packet, 1h);
    });
    port.destroy();
    EXPECT_EQ(alive, 0);
    EXPECT_EQ(waiter.get(), -1);
    EXPECT_EQ(port.channel.descriptor(), -1);

    // A port that has ended keeps nothing it is handed, so the connections die as soon as handOver
    // lets go.
    handOver();
    EXPECT_EQ(alive, 0);
    // The call reports the same 4 as on a running port, yet nothing reaches the peer.
    EXPECT_EQ(port.sndQueue.sendto(peer.where(), makeAck(1)), 4);
    queue.reply(peer.where(), makeAck(2));
    Address from;
    EXPECT_FALSE(peer.receive(from, 0ms));
    EXPECT_NE(queue.unitPool().getNextAvailUnit(), nullptr);
}

} // namespace
} // namespace zyt::test
