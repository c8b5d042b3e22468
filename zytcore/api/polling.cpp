// Waiting for sockets: their subscriptions to event containers, and the two select calls, which examine the sockets
// themselves. Runs on application threads.
#include "zytcore/api/manager.h"

#include "zytcore/runtime/logging.h"

#include <algorithm>
#include <functional>

namespace zyt {

namespace {

constexpr int NO_EVENTS = 0;

/// About 68 years, which keeps a count of microseconds from overflowing.
constexpr int64_t LONGEST_WAIT_SECONDS = INT32_MAX;

/// Repeats `pass` until it counts something or the time is up. Even with no time at all it waits once.
template <class Pass>
int repeatUntilReady(sync::Duration limit, Pass pass)
{
    const sync::TimePoint start = sync::steady_clock::now();
    do {
        if (const size_t count = pass(); count > 0)
            return static_cast<int>(count);
        sync::CGlobEvent::waitForEvent();
    } while (sync::steady_clock::now() - start < limit);
    return 0;
}

sync::Duration toDuration(int64_t seconds, int64_t microseconds)
{
    return sync::seconds_from(std::clamp<int64_t>(seconds, -1, LONGEST_WAIT_SECONDS)) +
           sync::microseconds_from(std::clamp<int64_t>(microseconds, INT32_MIN, INT32_MAX));
}

/// One of the three sets of a select.
class Selection {
public:
    /// A socket that is broken is ready at once. Throws for one that is not live.
    Selection(CUDTUnited& manager, std::set<ZYTSOCKET>* ids) : output_(ids)
    {
        if (!ids)
            return;
        for (const ZYTSOCKET id : *ids) {
            if (manager.getStatus(id) == ZYT_SOCK_BROKEN)
                ready_.insert(id);
            else
                watched_.push_back(manager.locateSocket(id, CUDTUnited::THROW));
        }
    }

    /// Adds the sockets that pass the test or have been closed.
    template <class Test>
    void examine(Test isReady)
    {
        for (const SocketPtr& socket : watched_) {
            if (std::invoke(isReady, *socket) || socket->isClosed())
                ready_.insert(socket->id);
        }
    }

    size_t count() const { return ready_.size(); }

    void deliver()
    {
        if (output_)
            *output_ = std::move(ready_);
    }

private:
    std::set<ZYTSOCKET>* output_;
    std::vector<SocketPtr> watched_;
    std::set<ZYTSOCKET> ready_;
};

size_t append(std::vector<ZYTSOCKET>& list, ZYTSOCKET id)
{
    list.push_back(id);
    return 1;
}

} // namespace

int CUDTUnited::epoll_add_usock(int eid, ZYTSOCKET id, const int* events)
{
    const SocketPtr socket = locateSocket(id, THROW);
    if (events && *events == NO_EVENTS)
        return epoll_remove_socket_INTERNAL(eid, *socket);
    return epoll_add_usock_INTERNAL(eid, *socket, events);
}

int CUDTUnited::epoll_add_usock_INTERNAL(int eid, CUDTSocket& socket, const int* events)
{
    polling_.update_usock(eid, socket.id, events);
    socket.engine->addEPoll(eid);

    // Callers may have come, or another thread may have closed the socket, before the container was there to hear it.
    if (socket.isOpenListener()) {
        sync::ScopedLock lock(socket.acceptLock);
        publishQueue_LOCKED(socket);
    } else if (socket.isClosed() || (socket.status == ZYT_SOCK_LISTENING && socket.engine->isBroken())) {
        withdrawFromPolling(socket);
    }
    return 0;
}

int CUDTUnited::epoll_remove_usock(int eid, ZYTSOCKET id)
{
    if (const SocketPtr socket = locateSocket(id))
        return epoll_remove_socket_INTERNAL(eid, *socket);

    ZYT_LOG(ealog.Error,
            "remove_usock: @" << id << " not found as either socket or group. Removing only from epoll system.");
    return polling_.update_usock(eid, id, &NO_EVENTS);
}

int CUDTUnited::epoll_remove_socket_INTERNAL(int eid, CUDTSocket& socket)
{
    socket.engine->removeEPollEvents(eid);
    socket.engine->removeEPollID(eid);
    return polling_.update_usock(eid, socket.id, &NO_EVENTS);
}

int CUDTUnited::select(std::set<ZYTSOCKET>* readable, std::set<ZYTSOCKET>* writable, std::set<ZYTSOCKET>* failed,
                       const timeval* timeout)
{
    Selection reading(*this, readable);
    Selection writing(*this, writable);
    Selection failing(*this, failed);

    const int count = repeatUntilReady(timeout ? toDuration(timeout->tv_sec, timeout->tv_usec) : 0us, [&] {
        reading.examine(&CUDTSocket::readReady);
        writing.examine(&CUDTSocket::writeReady);
        return reading.count() + writing.count() + failing.count();
    });
    for (Selection* selection : {&reading, &writing, &failing})
        selection->deliver();
    return count;
}

int CUDTUnited::selectEx(const std::vector<ZYTSOCKET>& ids, std::vector<ZYTSOCKET>* readable,
                         std::vector<ZYTSOCKET>* writable, std::vector<ZYTSOCKET>* failed, int64_t timeoutMs)
{
    for (std::vector<ZYTSOCKET>* list : {readable, writable, failed}) {
        if (list)
            list->clear();
    }

    return repeatUntilReady(toDuration(timeoutMs / 1000, timeoutMs % 1000 * 1000), [&] {
        size_t count = 0;
        for (const ZYTSOCKET id : ids) {
            const SocketPtr socket = locateSocket(id);
            if (!socket || socket->engine->isBroken()) {
                count += failed ? append(*failed, id) : 0;
                continue;
            }
            if (readable && (socket->engine->hasDataReady() || socket->hasQueuedConnections()))
                count += append(*readable, id);
            if (writable && socket->engine->hasRoomToSend())
                count += append(*writable, id);
        }
        return count;
    });
}

} // namespace zyt
