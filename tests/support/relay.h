// A bad network between two UDP ports of this process. Its own thread carries the datagrams; any thread may call it.
//
//     caller  <-->  front() | back()  <-->  target
#pragma once

#include "tests/support/datagram.h"
#include "tests/support/loopback.h"

#include <functional>
#include <iosfwd>
#include <map>
#include <mutex>
#include <thread>

namespace zyt::test {

/// What befalls data and control packets in both directions. Handshakes are only delayed; a `Tap` can drop them.
struct Faults {
    double loss = 0;
    double reorder = 0; ///< The share that is held back for a few milliseconds.
    double duplicate = 0;
    std::chrono::milliseconds delay{0}; ///< Each way.
    /// The most that the link carries each way, in bytes a second; 0 for no limit. What exceeds it waits in a queue
    /// without end, and an end's pacing is then measured against a rate that is the link's own.
    int64_t bytesPerSecond = 0;
    /// How many data packets pass unharmed first.
    int spared = 64;
    uint32_t seed = 1;
};

std::ostream& operator<<(std::ostream& out, const Faults& faults);

enum class Direction { Forward, Backward }; ///< Forward is from the caller to the target.

/// Sees each datagram before the faults do, one call at a time. It may change the datagram, and returns false to drop
/// it. It must not call the relay.
using Tap = std::function<bool(Direction, Datagram&)>;

class Relay {
public:
    explicit Relay(const Address& target, const Faults& faults = {}, Tap tap = {});

    /// Where the caller connects to.
    const Address& front() const { return front_.address(); }
    /// Where the target sees the caller, and so where it connects to in a rendezvous.
    const Address& back() const { return back_.address(); }

    /// Once this returns, the former tap is no longer called.
    void setTap(Tap tap);
    /// Delivers a datagram as if the other end had sent it.
    void inject(Direction direction, const Datagram& datagram);

    /// Everything that has entered the relay in that direction, dropped or not.
    Datagrams seen(Direction direction) const;
    /// How many datagrams the faults have lost, held back or doubled.
    int harmed() const;

private:
    using Clock = std::chrono::steady_clock;

    struct Lane {
        const LoopbackSocket& entry;
        const LoopbackSocket& exit;
        Address destination;
        /// Apart, so that the fate of the nth data packet does not depend on when control packets were sent.
        std::mt19937 dataDice, controlDice;
        int dataPackets = 0;
        Datagrams seen{};
        Clock::time_point free{}; ///< when the last datagram that waits for the link will have left
        /// The soonest that the next datagram may leave, however late the relay came to send the last one: its
        /// receiver, timing the arrivals, then never sees the link run faster than its rate.
        Clock::time_point nextSend{};
    };

    void run(const std::stop_token& stop);
    /// How long to wait for a datagram before the next one is due to leave.
    timespec patience() const;
    void admit(Direction direction, Datagram datagram);
    void sendDue();
    std::chrono::nanoseconds onTheWire(size_t bytes) const;
    bool isSpared(const Lane& lane, const Datagram& datagram) const;
    Lane& lane(Direction direction) { return lanes_[static_cast<size_t>(direction)]; }
    const Lane& lane(Direction direction) const { return lanes_[static_cast<size_t>(direction)]; }

    const Faults faults_;
    const LoopbackSocket front_, back_;

    mutable std::mutex mutex_; ///< Guards the members below.
    Tap tap_;
    std::array<Lane, 2> lanes_;
    std::multimap<Clock::time_point, std::pair<Direction, Bytes>> underway_;
    int harmed_ = 0;

    std::jthread thread_;
};

} // namespace zyt::test
