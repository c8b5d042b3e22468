// What the socket manager keeps for one socket beside its engine. Shared by the manager's maps and by every call that
// is using the socket, so that the collector can drop a record at any moment. Any thread.
#pragma once

#include "zytcore/core/core.h"

#include <atomic>
#include <map>
#include <memory>

namespace zyt {

struct CUDTSocket;
using SocketPtr = std::shared_ptr<CUDTSocket>;

struct CUDTSocket {
    /// Where an accepted socket came from; all zero for one that the application created.
    struct Origin {
        ZYTSOCKET listenerId = 0;
        ZYTSOCKET peerSocketId = 0;
        int32_t peerIsn = 0;
    };

    CUDTSocket(std::shared_ptr<CUDT> ownEngine, const Origin& from)
        : id(ownEngine->id()), engine(std::move(ownEngine)), origin(from)
    {}

    /// The stored status, or ZYT_SOCK_BROKEN if the connection or the attempt at one has ended.
    ZYT_SOCKSTATUS getStatus() const;
    /// Changes the status only if it is `from`, so that a socket that was closed meanwhile stays closed.
    bool advance(ZYT_SOCKSTATUS from, ZYT_SOCKSTATUS to) { return status.compare_exchange_strong(from, to); }
    bool isClosed() const { return status == ZYT_SOCK_CLOSED; }
    /// A listener keeps its status for a while after it is closed.
    bool isOpenListener() const { return status == ZYT_SOCK_LISTENING && !engine->isBroken(); }
    bool broken() const { return engine->isBroken() || !engine->isConnected(); }

    /// Needs the global lock.
    void setClosed();
    /// Closes a socket whose unread data is to stay for the full grace. Takes `globalLock`.
    void setBrokenClosed(sync::Mutex& globalLock);

    // These take locks of the engine. A socket that cannot carry data counts as ready, so that its user finds out.
    bool readReady();
    bool writeReady() const;

    bool hasQueuedConnections();
    /// Ends every `accept` that waits on a listener which is no longer open.
    void wakeAcceptors();

    const ZYTSOCKET id;
    const std::shared_ptr<CUDT> engine;
    const Origin origin;

    std::atomic<ZYT_SOCKSTATUS> status{ZYT_SOCK_INIT};
    /// A connect call is running, and the engine may not know of it yet.
    std::atomic<bool> inConnectCall{false};
    /// Closed, but still sending what it was given.
    std::atomic<bool> lingering{false};

    // Under the manager's global lock. The peer address of an accepted socket is fixed from the start.
    sync::TimePoint closureTime;
    sockaddr_any selfAddr;
    sockaddr_any peerAddr;

    /// Under the manager's multiplexer lock.
    std::shared_ptr<CMultiplexer> multiplexer;

    /// Serialises bind, listen, connect and close.
    sync::Mutex controlLock;

    // A listener's connections that wait to be accepted.
    sync::Mutex acceptLock;
    sync::Condition acceptCond;
    std::map<ZYTSOCKET, std::weak_ptr<CUDTSocket>> acceptQueue;
    size_t backlog = 0;
};

} // namespace zyt
