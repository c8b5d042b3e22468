// The receiving side of a port: the receiver thread, which hands each packet to its connection, to the listener or to
// a pending connector, and runs their timers.
#pragma once

#include "zytcore/buffer/unit_pool.h"
#include "zytcore/queue/arrival_clock.h"
#include "zytcore/queue/channel.h"
#include "zytcore/queue/connection.h"
#include "zytcore/queue/connection_hash.h"
#include "zytcore/queue/connection_heap.h"
#include "zytcore/queue/connectors.h"
#include "zytcore/queue/doorbell.h"
#include "zytcore/queue/receive_batch.h"
#include "zytcore/queue/send_batch.h"
#include "zytcore/runtime/sync.h"
#include "zytcore/runtime/thread.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zyt {

/// Any thread may call these, also from within a call that the queue makes to a connection.
class CRcvQueue {
public:
    explicit CRcvQueue(CChannel& channel) : channel_(channel) {}
    ~CRcvQueue() { stopWorker(); }

    /// Starts the thread. Throws `CUDTException`: 3001 if it cannot, 3002 if there is no memory for the pool.
    void init(int unitsPerBlock, int payloadSize, int ipVersion);
    /// Joins the thread and lets go of every connection, for good. The pool stays as it is.
    void stopWorker();

    CUnitQueue& unitPool() { return unitPool_; }
    bool onWorkerThread() const { return workerId_ == std::this_thread::get_id(); }

    /// 0, or -1 if the port has a listener already.
    int setListener(std::shared_ptr<Connection> listener);
    /// Waits for a `processConnectRequest` in progress, unless called from within it.
    void removeListener(const Connection* listener);

    /// A blocking connector fetches its packets with `recvfrom` and minds its own deadline. Any other is driven by the
    /// receiver thread from this moment on, so its `lastRequestTime` should be set first.
    void registerConnector(int32_t id, std::shared_ptr<Connection> connection, const sockaddr_any& peer,
                           sync::TimePoint deadline, bool blocking);
    /// Releases the packets parked for `id` and ends a `recvfrom` for it.
    void removeConnector(int32_t id);
    /// Copies the oldest packet parked for a connector into `packet`, whose length on entry is the room that it has;
    /// a packet that needs more is discarded. Returns the length of the payload. Returns -1, with the length set to 0,
    /// after `timeout`, and at once if `id` is not or no longer a connector.
    int recvfrom(int32_t id, CPacket& packet, sync::Duration timeout = std::chrono::seconds(1));

    /// Hands over a connection that is `stillConnected`, and ends its time as a connector. The packets that are still
    /// parked for it are the first that it gets.
    void setNewEntry(std::shared_ptr<Connection> connection);
    /// Has the connection's timers run soon, or the connection let go if it is no longer `stillConnected`.
    void wakeTimers(Connection& connection);

    /// Stages a control packet, to leave with the others at the end of the receiver thread's round. On any other
    /// thread it is sent at once.
    void reply(const sockaddr_any& destination, const CPacket& packet);

private:
    struct NewEntry {
        std::shared_ptr<Connection> connection;
        std::vector<ParkedPacket> parked;
    };

    void releaseAll();
    std::vector<NewEntry> takeNewEntries();

    // receive_thread.cpp
    void run();
    void takeRequests();
    bool adoptNewEntries();
    void adopt(const NewEntry& entry);
    void runDueTimers();
    void touch(Connection& connection);
    void finishRound();
    void release(Connection& connection);

    // receive_dispatch.cpp
    void dispatchBatch();
    void dispatchDatagram(const sockaddr_any& source, std::span<char> datagram, sync::TimePoint arrival);
    bool offerToListener(const sockaddr_any& source, const CPacket& packet);
    bool offerToConnector(const sockaddr_any& source, const CPacket& packet, sync::TimePoint arrival);
    bool offerToConnection(const sockaddr_any& source, const CPacket& packet, sync::TimePoint arrival);
    void deliver(Connection& connection, const CPacket& packet, sync::TimePoint arrival);

    CChannel& channel_;
    CUnitQueue unitPool_;
    CRendezvousQueue connectors_;
    Doorbell doorbell_;
    sync::CThread thread_;
    std::atomic<std::thread::id> workerId_{};
    std::atomic<bool> closing_{false};

    /// Held across `processConnectRequest`. Recursive, because an accept callback may close its own listener.
    std::recursive_mutex listenerLock_;
    std::shared_ptr<Connection> listener_;

    /// Guards what other threads have left for the receiver thread. Only the connectors' lock is taken under it.
    sync::Mutex requestLock_;
    std::vector<NewEntry> newEntries_;
    std::vector<int32_t> timerRequests_;

    // Receiver thread only.
    ConnectionHeap timers_; ///< Owns the established connections, ordered by when their timers must run.
    CHash hash_;
    std::vector<Connection*> touched_; ///< In this round. They stay in `timers_` until it ends.
    sync::TimePoint now_{};
    ArrivalClock arrivalClock_;
    ReceiveBatch received_;
    SendBatch replies_;
};

} // namespace zyt
