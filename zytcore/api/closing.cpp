// Closing, on application threads, and the collector thread "ZYT:GC", which clears away what is closed or broken.
//
// A socket goes from the live map to the closed map, and a second later out of the manager, letting go of its port.
// Its memory goes with the last call or queue that still holds it.
#include "zytcore/api/manager.h"

#include "zytcore/runtime/logging.h"

#include <thread>

namespace zyt {

namespace {

constexpr sync::Duration COLLECTOR_PERIOD = 1s;
/// How long a closed listener reads as broken, and its queued connections live on.
constexpr sync::Duration LISTENER_GRACE = 3s;
/// How long a socket reads as closed before it is forgotten.
constexpr sync::Duration CLOSED_SOCKET_DELAY = 1s;
constexpr sync::Duration SHUTDOWN_POLL = 1ms;

} // namespace

int CUDTUnited::close(ZYTSOCKET id, ErrorHandling mode)
{
    if (const SocketPtr socket = locateSocket(id, mode))
        close(*socket);
    return 0;
}

void CUDTUnited::close(CUDTSocket& socket)
{
    CUDT& engine = *socket.engine;
    // A blocking connect holds the control lock until it ends.
    engine.interruptConnect();
    sync::UniqueLock control(socket.controlLock);

    if (socket.isOpenListener()) {
        {
            sync::ScopedLock lock(globalLock_);
            socket.closureTime = sync::steady_clock::now();
        }
        engine.markBroken(0);
        // The next step waits for the accept hook, which may be closing the listener too.
        control.unlock();
        engine.stopListening();
        socket.wakeAcceptors();
    } else if (socket.status != ZYT_SOCK_LISTENING && !socket.isClosed()) {
        socket.lingering = !engine.closeInternal() && engine.isConnected();
        moveToClosed(socket);
    }
    withdrawFromPolling(socket);
}

void CUDTUnited::moveToClosed(CUDTSocket& socket)
{
    sync::ScopedLock lock(globalLock_);
    if (!socket.isClosed())
        socket.setClosed();
    if (auto entry = liveSockets_.extract(socket.id))
        closedSockets_.insert(std::move(entry));
}

/// Closes a socket without lingering, whatever it is doing, and ends the calls that are blocked on it.
void CUDTUnited::breakSocket(CUDTSocket& socket)
{
    socket.engine->interruptConnect();
    socket.engine->markBroken(0);
    socket.wakeAcceptors();
    socket.engine->closeInternal();
    moveToClosed(socket);
    withdrawFromPolling(socket);
}

void CUDTUnited::withdrawFromPolling(CUDTSocket& socket)
{
    polling_.withdraw(socket.id, socket.engine->pollIds());
    sync::CGlobEvent::triggerEvent();
}

void CUDTUnited::checkBrokenSockets(sync::TimePoint now)
{
    sync::ScopedLock round(roundLock_);
    for (const SocketPtr& socket : snapshot(closedSockets_)) {
        if (finishLingering(*socket, now) && sinceClosure(*socket, now) > CLOSED_SOCKET_DELAY)
            removeSocket(*socket);
    }
    for (const SocketPtr& socket : snapshot(liveSockets_)) {
        if (outlivedItsConnection(*socket, now)) {
            moveToClosed(*socket);
            dequeue(*socket);
        }
    }
}

sync::Duration CUDTUnited::sinceClosure(const CUDTSocket& socket, sync::TimePoint now)
{
    sync::ScopedLock lock(globalLock_);
    return now - socket.closureTime;
}

/// Whether a live socket is broken and has had its grace. Uses up a round of that.
bool CUDTUnited::outlivedItsConnection(CUDTSocket& socket, sync::TimePoint now)
{
    CUDT& engine = *socket.engine;
    if (!engine.isBroken())
        return false;
    if (socket.status == ZYT_SOCK_LISTENING)
        return sinceClosure(socket, now) >= LISTENER_GRACE;
    return !(engine.hasUnreadData() && engine.spendGraceRound());
}

/// Completes a close that was left to the background, once it can be. False while the socket is still sending.
bool CUDTUnited::finishLingering(CUDTSocket& socket, sync::TimePoint now)
{
    if (!socket.lingering)
        return true;
    if (socket.engine->stillLingers(now))
        return false;

    socket.lingering = false;
    socket.engine->markBroken(0);
    socket.engine->closeInternal();
    sync::ScopedLock lock(globalLock_);
    socket.closureTime = now;
    return true;
}

void CUDTUnited::breakQueuedConnections(CUDTSocket& listener)
{
    sync::UniqueLock lock(listener.acceptLock);
    const auto queue = std::exchange(listener.acceptQueue, {});
    lock.unlock();

    for (const auto& [id, entry] : queue) {
        if (const SocketPtr queued = entry.lock(); queued && !queued->isClosed())
            breakSocket(*queued);
        else
            ZYT_LOG(smlog.Error, "removeSocket: IPE? socket @" << id << " being queued for listener socket @"
                                                               << listener.id << " is GONE in the meantime ???");
    }
}

void CUDTUnited::removeSocket(CUDTSocket& socket)
{
    // A bind or connect that began before the close may still be giving the socket a port. None can begin now.
    socket.engine->interruptConnect();
    socket.controlLock.lock();
    socket.controlLock.unlock();

    socket.engine->closeInternal();
    withdrawFromPolling(socket);
    breakQueuedConnections(socket);
    forgetPeer(socket);
    releaseMuxer(socket);

    sync::ScopedLock lock(globalLock_);
    closedSockets_.erase(socket.id);
}

void CUDTUnited::garbageCollect()
{
    do
        checkBrokenSockets(sync::steady_clock::now());
    while (awaitNextRound());

    polling_.interruptWaits();
    while (!closeEverything())
        std::this_thread::sleep_for(SHUTDOWN_POLL);
}

/// False if the library is stopping.
bool CUDTUnited::awaitNextRound()
{
    sync::UniqueLock lock(gcStopLock_);
    const sync::TimePoint due = sync::steady_clock::now() + COLLECTOR_PERIOD;
    while (!closing_ && gcStopCond_.wait_until(lock, due)) {
    }
    return !closing_;
}

/// One round of the shutdown. True once nothing is left; only a close that lingers in the background takes longer.
bool CUDTUnited::closeEverything()
{
    sync::ScopedLock round(roundLock_);
    for (const SocketPtr& socket : snapshot(liveSockets_))
        breakSocket(*socket);

    // With the listeners stopped, no queue grows any more.
    const std::vector<SocketPtr> closed = snapshot(closedSockets_);
    for (const SocketPtr& socket : closed)
        dequeue(*socket);
    for (const SocketPtr& socket : closed) {
        if (finishLingering(*socket, sync::steady_clock::now()))
            removeSocket(*socket);
    }

    sync::ScopedLock lock(globalLock_);
    return liveSockets_.empty() && closedSockets_.empty();
}

} // namespace zyt
