// The sockets of a port that are in the middle of connecting, and the packets parked for them. The receiver thread
// drives those that do not block; the others are driven by the threads that wait in their connect calls.
#pragma once

#include "zytcore/queue/connection.h"
#include "zytcore/queue/connection_heap.h"
#include "zytcore/runtime/sync.h"
#include "zytcore/wire/packet.h"

#include <memory>
#include <vector>

namespace zyt {

struct ParkedPacket {
    CPacket packet;
    sync::TimePoint arrival;
};

struct CRendezvousEntry {
    const int32_t id;
    const std::shared_ptr<Connection> connection;
    const sockaddr_any peer;
    const sync::TimePoint expiry;
    const bool blocking;

    // Guarded by the list's lock while the entry is listed; then whoever removed it may take the packets.
    bool listed = true;
    /// When the receiver thread is to look at a non-blocking entry again.
    sync::TimePoint due{};
    std::vector<ParkedPacket> parked{};
};

/// Its lock is innermost: no connection is called or destroyed under it.
class CRendezvousQueue {
public:
    using Entry = std::shared_ptr<CRendezvousEntry>;

    static constexpr size_t MAX_PARKED_PACKETS = 17;
    static constexpr sync::Duration RESEND_INTERVAL = std::chrono::milliseconds(250);

    // Any thread.

    void insert(const Entry& entry);
    /// Returns the entry, if there was one.
    Entry remove(int32_t id);
    /// See `CRcvQueue::recvfrom`.
    int takeParked(int32_t id, CPacket& packet, sync::Duration timeout);
    /// Lets go of every entry and takes none from now on.
    void close();

    // Receiver thread.

    /// The first connector that has this peer and, unless `id` is 0, this id.
    Entry retrieve(const sockaddr_any& peer, int32_t id) const;
    /// Parks a copy if there is room. False if the entry has left the list.
    bool storePkt(CRendezvousEntry& entry, const CPacket& packet, sync::TimePoint arrival);
    /// Takes a non-blocking connect on with a packet from its peer. Returns what the connection made of the packet.
    EConnectStatus advance(CRendezvousEntry& entry, const CPacket& packet, sync::TimePoint arrival);
    /// Repeats the requests that are due and ends the attempts whose time is up. Returns when to call again, or NEVER.
    sync::TimePoint updateConnStatus(sync::TimePoint now);

private:
    using Entries = std::vector<Entry>;

    Entries::iterator find(int32_t id);
    Entries qualifyToHandle(sync::TimePoint now);
    void resendOrExpire(CRendezvousEntry& entry, sync::TimePoint now);
    void takeStep(CRendezvousEntry& entry, EConnectStatus status, const CPacket* packet);
    bool lookAgainAt(CRendezvousEntry& entry, sync::TimePoint time);
    bool unlist(CRendezvousEntry& entry);

    mutable sync::Mutex lock_;
    /// A packet was parked or an entry removed. Each blocking connector has a thread waiting here.
    sync::Condition changed_;
    Entries entries_; ///< In the order of their registration.
    /// No entry is due before this.
    sync::TimePoint nextDue_ = NEVER;
    bool closed_ = false;
};

} // namespace zyt
