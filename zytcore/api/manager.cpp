// The socket manager's start and stop, and the creation and lookup of sockets. Any thread.
#include "zytcore/api/manager.h"

#include "zytcore/runtime/logging.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace zyt {

// Built before any object of the application, whose constructors may create sockets.
[[gnu::init_priority(101)]] Immortal<CUDTUnited> CUDT::s_UDTUnited;

// Plain ids stay within 1 to 0x3FFFFFFF, so GROUP_BIT is never set in them. The first id handed
// out is the one below the random start: a start of 5 gives 4, a start of 1 wraps to the highest.
CUDTUnited::CUDTUnited() : socketIds_(sync::genRandomInt(1, SocketIds::MAX_ID)) {}

int CUDTUnited::startup()
{
    sync::ScopedLock lock(initLock_);
    if (exiting_)
        return -1;
    // Each call that gets here counts, also one that finds the collector running, so it takes as
    // many cleanups to stop: after two starts the first cleanup only brings 2 down to 1.
    if (instanceCount_++ > 0)
        return 1;

    PacketFilter::globalInit();
    // The flag survives a cleanup, so stopping and starting again does not register the handler
    // twice.
    if (!std::exchange(exitHandlerSet_, true)) {
        // Exit handlers run last to first. OpenSSL must set its own before this one, or it would be torn down under
        // threads that are still encrypting.
        OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
        std::atexit([] { CUDT::s_UDTUnited->stopForExit(); });
    }
    if (!sync::StartThread(
            gcThread_, [this] { garbageCollect(); }, "ZYT:GC"))
        return -1;
    // Set only after the thread exists, since CUDT::socket reads it without the lock to decide
    // whether a start is needed.
    gcRunning_ = true;
    return 0;
}

int CUDTUnited::cleanup()
{
    sync::ScopedLock lock(initLock_);
    // The first test keeps a surplus cleanup from taking the count below zero; such a call changes
    // nothing and still returns 0.
    if (instanceCount_ > 0 && --instanceCount_ == 0) {
        stopCollector();
        gcRunning_ = false;
        // Cleared only after the join. Earlier, the collector could miss the order to end, and
        // newSocket would be let in during the shutdown.
        closing_ = false;
    }
    return 0;
}

/// Stops whatever the count of start-ups, and for good.
void CUDTUnited::stopForExit()
{
    sync::ScopedLock lock(initLock_);
    exiting_ = true;
    // With the count at zero a later cleanup does nothing, so closing_ stays set and enlist goes
    // on refusing sockets.
    instanceCount_ = 0;
    stopCollector();
}

void CUDTUnited::stopCollector()
{
    {
        // The flag changes under the lock that goes with the condition, so a collector that tests
        // it under that lock cannot miss the wake-up. The lock is released before the join,
        // because a thread waiting on the condition needs it to go on.
        sync::ScopedLock lock(gcStopLock_);
        closing_ = true;
        gcStopCond_.notify_one();
    }
    if (gcThread_.joinable())
        gcThread_.join();
}

ZYTSOCKET CUDTUnited::generateSocketID(bool forGroup)
{
    sync::UniqueLock lock(globalLock_);
    // Closed sockets count as taken until the collector drops them, otherwise getStatus could mix
    // up an old and a new socket under one id.
    const ZYTSOCKET plain =
        socketIds_.next([&](ZYTSOCKET id) { return liveSockets_.contains(id) || closedSockets_.contains(id); });
    lock.unlock();

    const ZYTSOCKET id = forGroup ? plain | SocketIds::GROUP_BIT : plain;
    ZYT_LOG(smlog.Debug, "generateSocketID: " << (forGroup ? "(group)" : "") << ": @" << id);
    return id;
}

ZYTSOCKET CUDTUnited::newSocket()
{
    const ZYTSOCKET id = generateSocketID();
    SocketPtr socket;
    try {
        socket = std::make_shared<CUDTSocket>(std::make_shared<CUDT>(*this, id), CUDTSocket::Origin{});
    } catch (const std::exception&) {
        throw CUDTException(MAJ_SYSTEMRES, MIN_NO_BUFFER, 0);
    }
    enlist(socket);
    return id;
}

void CUDTUnited::enlist(const SocketPtr& socket)
{
    sync::ScopedLock lock(globalLock_);
    // A thread that answers each closed socket with a new one would keep the shutdown from ever ending.
    if (closing_)
        throw CUDTException(MAJ_SETUP, MIN_CLOSED_IN_SETUP, 0);
    liveSockets_.emplace(socket->id, socket);
}

SocketPtr CUDTUnited::locateSocket_LOCKED(ZYTSOCKET id) const
{
    const auto found = liveSockets_.find(id);
    return found == liveSockets_.end() || found->second->isClosed() ? nullptr : found->second;
}

SocketPtr CUDTUnited::locateSocket(ZYTSOCKET id, ErrorHandling mode)
{
    SocketPtr socket;
    {
        sync::ScopedLock lock(globalLock_);
        socket = locateSocket_LOCKED(id);
    }
    if (!socket && mode == THROW)
        throw CUDTException(MAJ_NOTSUP, MIN_BAD_SOCKET_ID, 0);
    return socket;
}

ZYT_SOCKSTATUS CUDTUnited::getStatus(ZYTSOCKET id)
{
    sync::ScopedLock lock(globalLock_);
    if (const auto live = liveSockets_.find(id); live != liveSockets_.end())
        return live->second->getStatus();
    return closedSockets_.contains(id) ? ZYT_SOCK_CLOSED : ZYT_SOCK_NONEXIST;
}

std::vector<SocketPtr> CUDTUnited::snapshot(const SocketMap& sockets)
{
    std::vector<SocketPtr> copy;
    sync::ScopedLock lock(globalLock_);
    copy.reserve(sockets.size());
    for (const auto& [id, socket] : sockets)
        copy.push_back(socket);
    return copy;
}

std::vector<ZYTSOCKET> CUDTUnited::existingSockets()
{
    std::vector<ZYTSOCKET> ids;
    for (const SocketPtr& socket : snapshot(liveSockets_))
        ids.push_back(socket->id);
    std::sort(ids.begin(), ids.end());
    return ids;
}

void CUDTUnited::copyAddress(const sockaddr_any& from, sockaddr* to, int& length)
{
    const auto size = static_cast<int>(from.size());
    // The length gives the room on entry and the bytes written on return. Nothing is truncated: 16
    // bytes of address with room for 8 throw and leave the buffer untouched.
    if (length < size)
        throw CUDTException(MAJ_NOTSUP, MIN_BAD_PARAMS, 0);
    std::memcpy(to, from.get(), from.size());
    length = size;
}

void CUDTUnited::getpeername(ZYTSOCKET id, sockaddr* address, int* length)
{
    if (!address || !length)
        throw CUDTException(MAJ_NOTSUP, MIN_BAD_PARAMS, 0);

    sync::ScopedLock lock(globalLock_);
    const SocketPtr socket = locateSocket_LOCKED(id);
    if (!socket || socket->getStatus() != ZYT_SOCK_CONNECTED || socket->broken())
        throw CUDTException(MAJ_CONNECTION, MIN_NO_CONNECTION, 0);
    copyAddress(socket->peerAddr, address, *length);
}

void CUDTUnited::getsockname(ZYTSOCKET id, sockaddr* address, int* length)
{
    if (!address || !length)
        throw CUDTException(MAJ_NOTSUP, MIN_BAD_PARAMS, 0);

    sync::ScopedLock lock(globalLock_);
    const SocketPtr socket = locateSocket_LOCKED(id);
    // Tests the engine alone and not broken(), which would also refuse a bound or listening
    // socket, as neither is connected.
    if (!socket || socket->engine->isBroken())
        throw CUDTException(MAJ_NOTSUP, MIN_BAD_SOCKET_ID, 0);
    if (socket->status == ZYT_SOCK_INIT)
        throw CUDTException(MAJ_CONNECTION, MIN_NO_CONNECTION, 0);
    copyAddress(socket->selfAddr, address, *length);
}

void CUDTUnited::installAcceptHook(ZYTSOCKET id, zyt_listen_callback_fn* hook, void* opaque)
{
    locateSocket(id, THROW)->engine->installAcceptHook(hook, opaque);
}

void CUDTUnited::installConnectHook(ZYTSOCKET id, zyt_connect_callback_fn* hook, void* opaque)
{
    locateSocket(id, THROW)->engine->installConnectHook(hook, opaque);
}

std::string CUDTUnited::CONID(ZYTSOCKET id)
{
    return id == 0 ? "" : '@' + std::to_string(id) + ':';
}

} // namespace zyt
