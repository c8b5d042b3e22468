// A connection that only records what the queues do with it, a port, and a plain UDP socket as its peer.
#pragma once

#include "tests/support/datagram.h"
#include "tests/support/loopback.h"
#include "tests/support/wait.h"
#include "zytcore/queue/multiplexer.h"
#include "zytcore/runtime/errors.h"

#include <gmock/gmock.h>

#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace zyt::test {

using sync::TimePoint;
using Events = std::vector<std::string>;

inline constexpr int PAYLOAD_BYTES = 1456;

inline TimePoint now()
{
    return sync::steady_clock::now();
}

/// Later than any test ends.
inline TimePoint distantTime()
{
    return now() + 1h;
}

inline sockaddr_any any(const Address& address)
{
    return {address.get(), static_cast<socklen_t>(address.size())};
}

// The payload is copied in after allocate(), because getData() has to point at storage of that
// size by then.
inline CPacket makeData(int32_t destination, int32_t sequence, const Bytes& payload)
{
    CPacket packet;
    packet.setSeqNo(sequence);
    packet.setDestId(destination);
    packet.allocate(payload.size());
    std::copy(payload.begin(), payload.end(), packet.getData());
    return packet;
}

// The number travels as the packet's argument: makeAck(7) shows up as "control 7" in a
// FakeConnection's events and as `argument` 7 in a Peer's datagram.
inline CPacket makeAck(int32_t number)
{
    CPacket packet;
    packet.pack(UMSG_ACKACK, &number);
    return packet;
}

/// "data 7" or "control 7", with the sequence number or the argument.
inline std::string nameOf(const CPacket& packet)
{
    return packet.isControl() ? "control " + std::to_string(packet.getAckSeqNo())
                              : "data " + std::to_string(packet.seqNo());
}

// The payload is seeded with the sequence number, so a test can rebuild what it sent: data(20, 7)
// carries randomBytes(7, 20). Peer::sendTo fills in the destination.
inline Datagram data(uint32_t sequence, size_t size = 4)
{
    return dataPacket(sequence, 0, randomBytes(size, sequence));
}

// `size` counts bytes while the body is made of words, so 48 gives 12 words and 1456 gives 364.
inline Datagram handshake(uint32_t number, size_t size = 48)
{
    return controlPacket(Control::Handshake, number, Words(size / 4, number));
}

/// The code of the `CUDTException` that `call` throws, or 0.
inline int errorOf(const std::function<void()>& call)
{
    try {
        call();
        return 0;
    } catch (const CUDTException& error) {
        return error.getErrorCode();
    }
}

/// Holds one of a port's threads inside a call while the test arranges something.
class Gate {
public:
    // Arrival is announced before the wait, so the test can act while the thread stands here. An
    // opened gate stays open, and later passes go straight through.
    void pass()
    {
        reached_ = true;
        EXPECT_TRUE(eventually([&] { return open_.load(); }));
    }
    [[nodiscard]] bool awaitArrival() const
    {
        return eventually([&] { return reached_.load(); });
    }
    void open() { open_ = true; }

private:
    std::atomic<bool> reached_{false};
    std::atomic<bool> open_{false};
};

class Peer : public LoopbackSocket {
public:
    explicit Peer(int family = AF_INET) : LoopbackSocket(Address::loopback(family)) {}

    sockaddr_any where() const { return any(address()); }

    void sendTo(const CMultiplexer& port, int32_t destination, Datagram datagram) const
    {
        // Changes this call's own copy. The cast keeps the bit pattern, so -1 goes out as
        // 0xFFFFFFFF.
        datagram.destination = static_cast<uint32_t>(destination);
        send(Address::loopback(port.ipVersion, static_cast<uint16_t>(port.port)), datagram.bytes());
    }

    /// Throws if nothing comes.
    Datagram next() const
    {
        Address from;
        // Both calls of value() throw: the first when nothing arrives within PATIENCE, the second
        // when what arrived does not parse.
        return Datagram::parse(receive(from, PATIENCE).value()).value();
    }
};

/// The hooks are set before a queue is given the connection.
class FakeConnection : public Connection {
public:
    struct Received {
        CPacket packet;
        TimePoint arrival;
        TimePoint now;
    };

    explicit FakeConnection(int32_t id = 1, const sockaddr_any& peer = {}) : id_(id), peer_(peer) {}

    // An empty TimePoint tells the sender that the connection has nothing more to send, so by
    // default a turn leads to no other.
    std::function<TimePoint(SendBatch&, TimePoint)> onPack = [](SendBatch&, TimePoint) { return TimePoint{}; };
    std::function<void(const CPacket&)> onPacket = [](const CPacket&) {};
    std::function<void()> onTimers = [] {};
    std::function<void()> onRound = [] {};
    std::function<EConnectStatus(const CPacket&)> onResponse = [](const CPacket&) { return CONNSTAT_RENDEZVOUS; };
    std::function<void()> onDestroy = [] {};

    std::atomic<bool> connected{true};
    std::atomic<bool> stepsSucceed{true};
    // How far ahead finishRound() puts the next timer run. With an hour, further runs during a
    // test come from packets or wakeTimers().
    std::atomic<sync::Duration> timerPeriod{1h};
    std::atomic<TimePoint> lastRequest{distantTime()};
    std::atomic<int> turns{0};
    std::atomic<int> timerRuns{0};
    std::atomic<int> rounds{0};

    // The hook runs in the destructor's body, where the members still exist, so it may call id()
    // on the dying object.
    ~FakeConnection() override { onDestroy(); }

    Events events() const
    {
        const std::lock_guard lock(lock_);
        return events_;
    }

    /// The events, once there are that many.
    Events awaitEvents(size_t count) const
    {
        // After a timeout this still returns what there is. It may also return more than `count`,
        // so comparing the whole list catches unwanted events.
        EXPECT_TRUE(eventually([&] { return events().size() >= count; }));
        return events();
    }

    /// Of a packet that has come. The reference stays valid.
    const Received& received(size_t index) const
    {
        const std::lock_guard lock(lock_);
        return received_.at(index);
    }

    int32_t id() const override { return id_; }
    const sockaddr_any& peerAddress() const override { return peer_; }
    bool stillConnected() const override { return connected; }
    TimePoint lastRequestTime() const override { return lastRequest; }

    TimePoint packData(SendBatch& batch, TimePoint now) override
    {
        // Counted before the hook, which thus sees the number of its own turn, beginning with 1.
        ++turns;
        return onPack(batch, now);
    }

    void processCtrl(const CPacket& packet, TimePoint arrival, TimePoint now) override { take(packet, arrival, now); }

    int processData(CUnit& unit, TimePoint arrival, TimePoint now) override
    {
        take(unit.packet, arrival, now);
        return 0;
    }

    int processConnectRequest(const sockaddr_any&, const CPacket& packet) override
    {
        take(packet, {}, {});
        return 0;
    }

    void checkTimers(TimePoint) override
    {
        ++timerRuns;
        onTimers();
    }

    // The period is read before the count rises, so one that a test sets after seeing a round
    // applies from the next round on. The hook comes last and finds its own round counted, even if
    // it then blocks or throws.
    TimePoint finishRound(TimePoint now) override
    {
        const TimePoint next = now + timerPeriod.load();
        ++rounds;
        onRound();
        return next;
    }

    EConnectStatus processAsyncConnectResponse(const CPacket& packet) override
    {
        note("response " + nameOf(packet));
        return onResponse(packet);
    }

    bool processAsyncConnectRequest(EConnectStatus status, const CPacket* packet) override
    {
        // Read before the event is recorded: a test that awaits the event and then changes
        // stepsSucceed affects the next step, not this one.
        const bool succeeds = stepsSucceed;
        note(status == CONNSTAT_AGAIN && !packet ? "resend" : "step " + std::to_string(status) + " " + nameOf(*packet));
        return succeeds;
    }

    void refuseWhileClosing() override { note("refused"); }
    void abandonConnect(bool timedOut) override { note(timedOut ? "timed out" : "failed"); }

private:
    void note(const std::string& event)
    {
        const std::lock_guard lock(lock_);
        events_.push_back(event);
    }

    void take(const CPacket& packet, TimePoint arrival, TimePoint now)
    {
        {
            // The packet is stored before its event, so whoever sees the event also finds the
            // packet. The lock is let go first because note() takes the same non-recursive mutex.
            const std::lock_guard lock(lock_);
            received_.push_back({packet.clone(), arrival, now});
        }
        note(nameOf(packet));
        onPacket(packet);
    }

    const int32_t id_;
    const sockaddr_any peer_;
    mutable std::mutex lock_;
    Events events_;
    // A deque, because push_back leaves references to its elements valid; received() hands them
    // out beyond the lock.
    std::deque<Received> received_;
};

using Fake = std::shared_ptr<FakeConnection>;

inline Fake makeFake(int32_t id = 1, const sockaddr_any& peer = {})
{
    return std::make_shared<FakeConnection>(id, peer);
}

/// A running multiplexer on loopback. Declare it after whatever the hooks of its connections use.
class Port : public CMultiplexer {
public:
    explicit Port(int family = AF_INET, bool offload = true, int payloadSize = PAYLOAD_BYTES)
        : CMultiplexer(1, {.bindToDevice = "", .udpRcvBufSize = 4 << 20}, payloadSize)
    {
        if (!offload)
            channel.disableOffload();
        open(any(Address::loopback(family)));
    }

    sockaddr_any where() const { return any(Address::loopback(ipVersion, static_cast<uint16_t>(port))); }

    void schedule(const Fake& connection, TimePoint time = now(),
                  CSndUList::EReschedule mode = CSndUList::RESCHEDULE_EARLIER)
    {
        sndQueue.sendList().update(*connection, mode, time);
    }

    /// Returns once the receiver thread has adopted the connection.
    void establish(const Fake& connection)
    {
        // Adoption ends with a first round, which is what the wait looks for, so an established
        // connection starts out with one round counted.
        rcvQueue.setNewEntry(connection);
        EXPECT_TRUE(eventually([&] { return connection->rounds > 0; }));
    }

    /// Returns once the receiver thread has dealt with all that `peer` has sent.
    void drain(const Peer& peer)
    {
        // The marker's packet is read after all that the peer sent before it. Its first round
        // belongs to its adoption, so the second proves that the packet has been dealt with.
        const Fake marker = makeFake(++lastMarker_, peer.where());
        establish(marker);
        peer.sendTo(*this, marker->id(), data(0));
        EXPECT_TRUE(eventually([&] { return marker->rounds > 1; }));
    }

    /// Returns once the receiver thread stands at the gate.
    void holdReceiver(Gate& gate)
    {
        const Fake holder = makeFake(++lastMarker_);
        // Runs in the holder's adoption round, so the thread stops inside finishRound(). The
        // holder stays with the port and keeps referring to the gate, which therefore has to
        // outlive the port's threads.
        holder->onRound = [&gate] { gate.pass(); };
        rcvQueue.setNewEntry(holder);
        EXPECT_TRUE(gate.awaitArrival());
    }

private:
    // Far above the ids that the tests pick, so markers and holders do not collide with them.
    int32_t lastMarker_ = 1'000'000;
};

} // namespace zyt::test
