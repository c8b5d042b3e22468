// Listening, and the queue of connections that wait to be accepted. Application threads take from the queue; the
// receiver thread and the collector add and remove.
#include "zytcore/api/manager.h"

#include "zytcore/runtime/logging.h"

namespace zyt {

namespace {

/// An event container for the length of one call.
class ScopedContainer {
public:
    explicit ScopedContainer(CEPoll& polling) : polling_(polling), eid_(polling.create()) {}
    ScopedContainer(const ScopedContainer&) = delete;
    ScopedContainer& operator=(const ScopedContainer&) = delete;

    ~ScopedContainer()
    {
        // An idle listener would otherwise gather the ids of all the calls that timed out on it.
        for (const SocketPtr& socket : watched)
            socket->engine->removeEPollID(eid_);
        try {
            polling_.release(eid_);
        } catch (const CUDTException&) {
            // The application has released an id that it was never given.
        }
    }

    int id() const { return eid_; }

    std::vector<SocketPtr> watched;

private:
    CEPoll& polling_;
    int eid_;
};

[[noreturn]] void failForWantOfConnection(const CUDTSocket& listener)
{
    if (!listener.engine->receiveBlocks()) {
        ZYT_LOG(cnlog.Error, "zyt_accept: no pending connection available at the moment");
        throw CUDTException(MAJ_AGAIN, MIN_NO_DATA, 0);
    }
    ZYT_LOG(cnlog.Error, "zyt_accept: listener socket @" << listener.id << " is already closed");
    throw CUDTException(MAJ_SETUP, MIN_CLOSED_IN_SETUP, 0);
}

} // namespace

int CUDTUnited::listen(ZYTSOCKET id, int backlog)
{
    if (backlog <= 0)
        throw CUDTException(MAJ_NOTSUP, MIN_BAD_PARAMS, 0);
    const SocketPtr socket = locateSocket(id, THROW);

    sync::ScopedLock control(socket->controlLock);
    if (socket->status == ZYT_SOCK_LISTENING)
        return 0;
    if (socket->status != ZYT_SOCK_OPENED)
        throw CUDTException(MAJ_NOTSUP, MIN_UNBOUND_SOCKET, 0);
    if (socket->engine->configuration().rendezvous)
        throw CUDTException(MAJ_NOTSUP, MIN_RENDEZVOUS_LISTEN, 0);

    {
        sync::ScopedLock lock(socket->acceptLock);
        socket->backlog = static_cast<size_t>(backlog);
    }
    socket->engine->setListenState();
    socket->advance(ZYT_SOCK_OPENED, ZYT_SOCK_LISTENING);
    return 0;
}

ZYTSOCKET CUDTUnited::accept(ZYTSOCKET listenerId, sockaddr* peer, int* length)
{
    if (peer && !length) {
        ZYT_LOG(cnlog.Error, "zyt_accept: provided address, but address length parameter is missing");
        throw CUDTException(MAJ_NOTSUP, MIN_BAD_PARAMS, 0);
    }
    const SocketPtr listener = locateSocket(listenerId);
    if (!listener) {
        ZYT_LOG(cnlog.Error, "zyt_accept: invalid listener socket ID value: " << listenerId);
        throw CUDTException(MAJ_NOTSUP, MIN_BAD_SOCKET_ID, 0);
    }
    if (listener->status != ZYT_SOCK_LISTENING) {
        ZYT_LOG(cnlog.Error, "zyt_accept: socket @" << listenerId << " is not in listening state (forgot zyt_listen?)");
        throw CUDTException(MAJ_NOTSUP, MIN_NOT_LISTENING, 0);
    }
    if (listener->engine->configuration().rendezvous) {
        ZYT_LOG(cnlog.Fatal,
                "CUDTUnited::accept: RENDEZVOUS flag passed through check in zyt_listen when it set listen state");
        throw CUDTException(MAJ_NOTSUP, MIN_NOT_LISTENING, 0);
    }

    const SocketPtr accepted = takeConnection(*listener, peer, length);
    if (!accepted || accepted->isClosed()) {
        ZYT_LOG(cnlog.Error, "zyt_accept: pending connection has unexpectedly closed");
        throw CUDTException(MAJ_SETUP, MIN_CLOSED_IN_SETUP, 0);
    }
    return accepted->id;
}

/// Waits if the listener blocks. Null if the connection has been collected in the queue.
SocketPtr CUDTUnited::takeConnection(CUDTSocket& listener, sockaddr* peer, int* length)
{
    sync::UniqueLock lock(listener.acceptLock);
    while (listener.isOpenListener() && listener.acceptQueue.empty() && listener.engine->receiveBlocks())
        listener.acceptCond.wait(lock);
    if (!listener.isOpenListener() || listener.acceptQueue.empty())
        failForWantOfConnection(listener);

    // The address comes first: if it does not fit, the connection stays in the queue.
    SocketPtr accepted = listener.acceptQueue.begin()->second.lock();
    if (accepted && peer)
        copyAddress(accepted->peerAddr, peer, *length);
    listener.acceptQueue.erase(listener.acceptQueue.begin());
    publishQueue_LOCKED(listener);
    return accepted;
}

ZYTSOCKET CUDTUnited::accept_bond(const ZYTSOCKET listeners[], int count, int64_t timeoutMs)
{
    if (!listeners && count > 0)
        throw CUDTException(MAJ_NOTSUP, MIN_BAD_PARAMS, 0);

    ScopedContainer container(polling_);
    const int readable = ZYT_EPOLL_READ;
    for (int i = 0; i < count; ++i) {
        if (const SocketPtr listener = locateSocket(listeners[i])) {
            container.watched.push_back(listener);
            epoll_add_usock_INTERNAL(container.id(), *listener, &readable);
        }
    }

    std::map<ZYTSOCKET, int> ready;
    if (polling_.swait(container.id(), ready, timeoutMs, true) == 0)
        throw CUDTException(MAJ_AGAIN, MIN_XMIT_TIMEOUT, 0);
    return accept(ready.begin()->first, nullptr, nullptr);
}

void CUDTUnited::enqueue(CUDTSocket& listener, const SocketPtr& accepted)
{
    {
        sync::ScopedLock lock(listener.acceptLock);
        listener.acceptQueue.emplace(accepted->id, accepted);
        publishQueue_LOCKED(listener);
        // All, since the one that wakes first may leave the connection where it is.
        listener.acceptCond.notify_all();
    }
    sync::CGlobEvent::triggerEvent();
}

/// Takes a connection out of its listener's queue, if it has a listener and is still there.
void CUDTUnited::dequeue(const CUDTSocket& accepted)
{
    sync::ScopedLock lock(globalLock_);
    for (const SocketMap* sockets : {&liveSockets_, &closedSockets_}) {
        if (const auto found = sockets->find(accepted.origin.listenerId); found != sockets->end()) {
            CUDTSocket& listener = *found->second;
            sync::ScopedLock queueLock(listener.acceptLock);
            listener.acceptQueue.erase(accepted.id);
            publishQueue_LOCKED(listener);
        }
    }
}

/// A listener is read-ready exactly while its queue holds something. Needs its accept lock.
void CUDTUnited::publishQueue_LOCKED(CUDTSocket& listener)
{
    polling_.update_events(listener.id, listener.engine->pollIds(), ZYT_EPOLL_READ, !listener.acceptQueue.empty());
}

} // namespace zyt
