// The state tests of a socket record. Any thread.
#include "zytcore/api/socket.h"

namespace zyt {

ZYT_SOCKSTATUS CUDTSocket::getStatus() const
{
    if (engine->isBroken())
        return ZYT_SOCK_BROKEN;
    // The status is read again at the end, since an attempt that ends in a connect call changes it.
    const bool attemptHasFailed = status == ZYT_SOCK_CONNECTING && !inConnectCall && !engine->isConnecting() &&
                                  !engine->isConnected() && status == ZYT_SOCK_CONNECTING;
    return attemptHasFailed ? ZYT_SOCK_BROKEN : status.load();
}

void CUDTSocket::setClosed()
{
    status = ZYT_SOCK_CLOSED;
    closureTime = sync::steady_clock::now();
}

void CUDTSocket::setBrokenClosed(sync::Mutex& globalLock)
{
    constexpr int FULL_GRACE_ROUNDS = 60;
    engine->markBroken(FULL_GRACE_ROUNDS);
    sync::ScopedLock lock(globalLock);
    setClosed();
}

bool CUDTSocket::readReady()
{
    return engine->hasDataReady() || (engine->isListening() ? hasQueuedConnections() : broken());
}

bool CUDTSocket::writeReady() const
{
    return engine->hasRoomToSend() || broken();
}

bool CUDTSocket::hasQueuedConnections()
{
    sync::ScopedLock lock(acceptLock);
    return !acceptQueue.empty();
}

void CUDTSocket::wakeAcceptors()
{
    sync::ScopedLock lock(acceptLock);
    acceptCond.notify_all();
}

} // namespace zyt
