// What the two threads of a port need of a connection. The engine implements it; the queues know nothing else of it.
#pragma once

#include "zytcore/queue/schedule_nodes.h"
#include "zytcore/runtime/address.h"
#include "zytcore/runtime/clock.h"
#include "zytcore/runtime/names.h"

#include <cstdint>
#include <memory>

namespace zyt {

class CPacket;
class SendBatch;
struct CUnit;

/// The queues hold a connection by `shared_ptr` for as long as they may call it, and hold none of their own locks
/// during a call (but the listener lock during `processConnectRequest`).
class Connection : public std::enable_shared_from_this<Connection> {
public:
    virtual ~Connection() = default;

    virtual int32_t id() const = 0;
    /// Fixed before the connection is first handed to a queue as connected.
    virtual const sockaddr_any& peerAddress() const = 0;
    /// Connected, and neither broken nor closing. Once this is false the receiver thread lets go of the connection.
    virtual bool stillConnected() const = 0;

    // Sender thread.

    /// Appends the packets that are due at `now`, as many as fit. Returns when to be asked again, or the zero time
    /// point to leave the schedule.
    virtual sync::TimePoint packData(SendBatch& batch, sync::TimePoint now) = 0;

    // Receiver thread, established connections. `arrival` is when the datagram reached the host, `now` when it was
    // read.

    virtual void processCtrl(const CPacket& packet, sync::TimePoint arrival, sync::TimePoint now) = 0;
    /// The connection keeps the unit by marking it good in the pool; otherwise it is used again.
    virtual int processData(CUnit& unit, sync::TimePoint arrival, sync::TimePoint now) = 0;
    /// Runs after every packet, and whenever the time that `finishRound` named has come.
    virtual void checkTimers(sync::TimePoint now) = 0;
    /// Runs once after a batch of datagrams or a timer pass has touched the connection, when the replies have left.
    /// Wakes whoever has something to do now, and returns the time by which `checkTimers` must run again.
    virtual sync::TimePoint finishRound(sync::TimePoint now) = 0;
    /// A packet came for a connection that is no longer `stillConnected`.
    virtual void refuseWhileClosing() = 0;

    // Receiver thread, listener.

    /// Returns 0, a reject reason or -1.
    virtual int processConnectRequest(const sockaddr_any& peer, const CPacket& packet) = 0;

    // Receiver thread, pending connectors.

    /// When the connector last sent a request; the zero time point if the next one is due at once.
    virtual sync::TimePoint lastRequestTime() const = 0;
    /// Takes in a packet for a non-blocking connect.
    virtual EConnectStatus processAsyncConnectResponse(const CPacket& packet) = 0;
    /// Takes the next step of a non-blocking connect: after `packet`, for which the call above gave `status`, or, with
    /// CONNSTAT_AGAIN and no packet, because the request is due again. False if the attempt has failed; the peer has
    /// then been told.
    virtual bool processAsyncConnectRequest(EConnectStatus status, const CPacket* packet) = 0;
    /// Ends a non-blocking connect that has left the connector list, at its deadline or after a failed step.
    virtual void abandonConnect(bool timedOut) = 0;

    /// The queues' own bookkeeping for this connection.
    CSndUListNode sndListNode;
    CRcvUListNode rcvListNode;
};

} // namespace zyt
