// The receiver thread's round: sleep until there is something to do, read and dispatch one batch, run the timers that
// are due, send the replies, and tell each connection that was touched.
#include "zytcore/queue/receive_queue.h"
#include "zytcore/queue/shield.h"
#include "zytcore/runtime/logging.h"

#include <algorithm>

namespace zyt {

namespace {

/// Earlier than any reading of the clock.
constexpr sync::TimePoint AT_ONCE{};

} // namespace

void CRcvQueue::run()
{
    workerId_ = std::this_thread::get_id();
    sync::TimePoint connectorsDue = NEVER;

    while (!closing_) {
        const sync::TimePoint deadline = std::min(timers_.earliestTime(), connectorsDue);
        const bool readable = received_.full() || doorbell_.wait(channel_.descriptor(), deadline);
        const EReadStatus status = readable ? channel_.recvfrom(received_) : RST_RETRY;
        if (status == RST_FAILURE) {
            if (!closing_)
                ZYT_LOG(qrlog.Fatal, "CChannel reported ERROR DURING TRANSMISSION - IPE. INTERRUPTING worker anyway.");
            return;
        }

        if (doorbell_.answer())
            takeRequests();
        now_ = sync::steady_clock::now();
        if (status == RST_OK)
            dispatchBatch();
        runDueTimers();
        connectorsDue = now_ + RETRY_AFTER_EXCEPTION;
        shielded("connecting", [&] { connectorsDue = connectors_.updateConnStatus(now_); });
        finishRound();
    }
}

void CRcvQueue::takeRequests()
{
    std::vector<int32_t> ids;
    {
        const sync::ScopedLock lock(requestLock_);
        ids.swap(timerRequests_);
    }
    // After the ids were taken, so that a connection handed over before its request is found.
    adoptNewEntries();
    for (const int32_t id : ids) {
        if (Connection* const connection = hash_.lookup(id))
            timers_.reschedule(connection->rcvListNode, AT_ONCE);
    }
}

/// Whether there were any.
bool CRcvQueue::adoptNewEntries()
{
    const std::vector<NewEntry> entries = takeNewEntries();
    if (entries.empty())
        return false;
    // They may have been set up since the clock was read, and must not be shown a time before their own start.
    now_ = sync::steady_clock::now();
    for (const NewEntry& entry : entries)
        shielded("adopting a connection", [&] { adopt(entry); });
    return true;
}

void CRcvQueue::adopt(const NewEntry& entry)
{
    Connection& connection = *entry.connection;
    if (!connection.rcvListNode.inHeap())
        timers_.insert(entry.connection, connection.rcvListNode, AT_ONCE);
    hash_.insert(connection);

    for (const ParkedPacket& parked : entry.parked)
        offerToConnection(connection.peerAddress(), parked.packet, parked.arrival);
}

void CRcvQueue::runDueTimers()
{
    while (timers_.earliestTime() <= now_) {
        Connection& connection = timers_.earliest();
        // This time stands only if `finishRound` fails to name one.
        timers_.reschedule(connection.rcvListNode, now_ + RETRY_AFTER_EXCEPTION);
        if (connection.stillConnected()) {
            shielded("running timers", [&] {
                touch(connection);
                connection.checkTimers(now_);
            });
        } else if (!connection.rcvListNode.touched) {
            release(connection);
        }
    }
}

void CRcvQueue::touch(Connection& connection)
{
    if (connection.rcvListNode.touched)
        return;
    touched_.push_back(&connection);
    connection.rcvListNode.touched = true;
}

void CRcvQueue::finishRound()
{
    channel_.sendto(replies_);
    for (Connection* const connection : touched_) {
        connection->rcvListNode.touched = false;
        sync::TimePoint next = now_ + RETRY_AFTER_EXCEPTION;
        shielded("finishing a round", [&] { next = connection->finishRound(now_); });
        if (connection->stillConnected())
            timers_.reschedule(connection->rcvListNode, next);
        else
            release(*connection);
    }
    touched_.clear();
    channel_.sendto(replies_);
}

/// May destroy the connection.
void CRcvQueue::release(Connection& connection)
{
    hash_.remove(connection);
    const auto reference = timers_.remove(connection.rcvListNode);
    connection.rcvListNode.onList = false;
}

} // namespace zyt
