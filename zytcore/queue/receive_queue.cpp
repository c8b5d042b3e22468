// The receive queue as other threads see it: its start and end, and the ways to hand it something.
#include "zytcore/queue/receive_queue.h"

#include "zytcore/runtime/errors.h"
#include "zytcore/runtime/logging.h"

#include <string>

namespace zyt {

namespace {

std::atomic<int> threadsStarted{0};

} // namespace

void CRcvQueue::init(int unitsPerBlock, int payloadSize, int ipVersion)
{
    // A pool that failed to start would drop every data packet for good.
    if (unitPool_.init(unitsPerBlock, payloadSize, ipVersion) != 0)
        throw CUDTException(MAJ_SYSTEMRES, MIN_NO_BUFFER, 0);

    const std::string name = "ZYT:RcvQ:w" + std::to_string(++threadsStarted);
    const auto body = [this] { run(); };
    if (!doorbell_.open() || !sync::StartThread(thread_, body, name))
        throw CUDTException(MAJ_SYSTEMRES, MIN_NO_THREAD, -1);
}

void CRcvQueue::stopWorker()
{
    closing_ = true;
    doorbell_.ring();
    if (onWorkerThread()) {
        ZYT_LOG(rslog.Error, "IPE: RcvQ:WORKER TRIES TO CLOSE ITSELF!");
        return;
    }
    if (thread_.joinable())
        thread_.join();
    // The next thread to start may be given the same id.
    workerId_ = std::thread::id{};
    releaseAll();
}

/// With `closing_` set, nothing can be added to a list once it has been emptied under its lock.
void CRcvQueue::releaseAll()
{
    std::shared_ptr<Connection> listener;
    {
        const std::lock_guard lock(listenerLock_);
        listener.swap(listener_);
    }
    connectors_.close();
    for (const NewEntry& entry : takeNewEntries())
        entry.connection->rcvListNode.onList = false;
    while (!timers_.empty())
        release(timers_.earliest());
}

int CRcvQueue::setListener(std::shared_ptr<Connection> listener)
{
    const std::lock_guard lock(listenerLock_);
    if (listener_ || closing_)
        return -1;
    listener_ = std::move(listener);
    return 0;
}

void CRcvQueue::removeListener(const Connection* listener)
{
    std::shared_ptr<Connection> droppedAfterUnlock;
    const std::lock_guard lock(listenerLock_);
    if (listener_.get() == listener)
        droppedAfterUnlock.swap(listener_);
}

void CRcvQueue::registerConnector(int32_t id, std::shared_ptr<Connection> connection, const sockaddr_any& peer,
                                  sync::TimePoint deadline, bool blocking)
{
    connectors_.insert(std::make_shared<CRendezvousEntry>(CRendezvousEntry{
        .id = id, .connection = std::move(connection), .peer = peer, .expiry = deadline, .blocking = blocking}));
    if (!blocking)
        doorbell_.ring();
}

void CRcvQueue::removeConnector(int32_t id)
{
    connectors_.remove(id);
}

int CRcvQueue::recvfrom(int32_t id, CPacket& packet, sync::Duration timeout)
{
    return connectors_.takeParked(id, packet, timeout);
}

void CRcvQueue::setNewEntry(std::shared_ptr<Connection> connection)
{
    const int32_t id = connection->id();
    CRendezvousQueue::Entry connector;
    {
        // Both under one lock: when the receiver thread misses the connector, it is sure to find the new entry.
        const sync::ScopedLock lock(requestLock_);
        if (closing_)
            return;
        NewEntry& entry = newEntries_.emplace_back();
        connection->rcvListNode.onList = true;
        entry.connection = std::move(connection);
        connector = connectors_.remove(id);
        if (connector)
            entry.parked = std::move(connector->parked);
    }
    doorbell_.ring();
}

std::vector<CRcvQueue::NewEntry> CRcvQueue::takeNewEntries()
{
    const sync::ScopedLock lock(requestLock_);
    return std::exchange(newEntries_, {});
}

void CRcvQueue::wakeTimers(Connection& connection)
{
    const int32_t id = connection.id();
    {
        const sync::ScopedLock lock(requestLock_);
        if (closing_)
            return;
        timerRequests_.push_back(id);
    }
    doorbell_.ring();
}

void CRcvQueue::reply(const sockaddr_any& destination, const CPacket& packet)
{
    if (!onWorkerThread()) {
        channel_.sendto(destination, packet);
        return;
    }
    if (replies_.full())
        channel_.sendto(replies_);
    replies_.append(destination, packet);
}

} // namespace zyt
