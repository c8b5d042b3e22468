// The socket manager: every socket and every bound port of the process, and the collector that clears them away. It is
// defined in one file for each concern. Application threads, the ports' receiver threads and the collector meet here.
// Locks nest in this order:
//
//   a socket's control lock  ->  its engine's locks  ->  the global lock  ->  an accept lock  ->  the poll table
//
// So nothing calls a locking method of an engine under the global lock. The multiplexer lock is held with none of
// these but a control lock.
#pragma once

#include "zytcore/api/socket.h"
#include "zytcore/api/socket_ids.h"
#include "zytcore/buffer/peer_cache.h"

#include <sys/time.h>

#include <map>
#include <set>
#include <unordered_map>
#include <vector>

namespace zyt {

/// The one instance is CUDT::s_UDTUnited. It is never destroyed, since threads of the application may still be calling
/// when the process ends; an exit handler stops it instead. Operations fail by throwing CUDTException.
class CUDTUnited final : public EngineHost {
public:
    /// What a lookup does about a socket that is not live.
    enum ErrorHandling { RETURN_NULL, THROW };

    CUDTUnited();

    // manager.cpp

    /// 0 if it has started the collector, 1 if that ran already, -1 if it could not.
    int startup();
    int cleanup();
    bool isRunning() const { return gcRunning_; }

    ZYTSOCKET newSocket();
    SocketPtr locateSocket(ZYTSOCKET id, ErrorHandling mode = RETURN_NULL);
    ZYT_SOCKSTATUS getStatus(ZYTSOCKET id) override;
    /// The ids of the live sockets, ascending.
    std::vector<ZYTSOCKET> existingSockets();
    void getpeername(ZYTSOCKET id, sockaddr* address, int* length);
    void getsockname(ZYTSOCKET id, sockaddr* address, int* length);
    void installAcceptHook(ZYTSOCKET id, zyt_listen_callback_fn* hook, void* opaque);
    void installConnectHook(ZYTSOCKET id, zyt_connect_callback_fn* hook, void* opaque);
    CEPoll& polling() override { return polling_; }
    static std::string CONID(ZYTSOCKET id);

    // binding.cpp

    int bind(CUDTSocket& socket, const sockaddr_any& address);
    int bind(CUDTSocket& socket, int udpSocket);

    // accepting.cpp

    int listen(ZYTSOCKET id, int backlog);
    ZYTSOCKET accept(ZYTSOCKET listenerId, sockaddr* peer, int* length);
    ZYTSOCKET accept_bond(const ZYTSOCKET listeners[], int count, int64_t timeoutMs);

    // connecting.cpp

    int connect(ZYTSOCKET id, const sockaddr* target, int length, int32_t forcedIsn);
    int connect(ZYTSOCKET id, const sockaddr* source, const sockaddr* target, int length);

    // closing.cpp

    int close(ZYTSOCKET id, ErrorHandling mode);
    /// One round of the collector.
    void checkBrokenSockets(sync::TimePoint now);

    // polling.cpp

    int epoll_add_usock(int eid, ZYTSOCKET id, const int* events);
    int epoll_remove_usock(int eid, ZYTSOCKET id);
    int select(std::set<ZYTSOCKET>* readable, std::set<ZYTSOCKET>* writable, std::set<ZYTSOCKET>* failed,
               const timeval* timeout);
    int selectEx(const std::vector<ZYTSOCKET>& ids, std::vector<ZYTSOCKET>* readable, std::vector<ZYTSOCKET>* writable,
                 std::vector<ZYTSOCKET>* failed, int64_t timeoutMs);

private:
    using SocketMap = std::unordered_map<ZYTSOCKET, SocketPtr>;

    // manager.cpp
    void stopCollector();
    void stopForExit();
    ZYTSOCKET generateSocketID(bool forGroup = false);
    void enlist(const SocketPtr& socket);
    SocketPtr locateSocket_LOCKED(ZYTSOCKET id) const;
    std::vector<SocketPtr> snapshot(const SocketMap& sockets);
    PeerCache& peerInfoCache() override { return peerInfoCache_; }
    static void copyAddress(const sockaddr_any& from, sockaddr* to, int& length);

    // binding.cpp
    void openOn(CUDTSocket& socket, const sockaddr_any& address, const int* udpSocket);
    void updateMux(CUDTSocket& socket, const sockaddr_any& address, const int* udpSocket);
    std::shared_ptr<CMultiplexer> findSharedMuxer(const sockaddr_any& address, const CZytConfig& config) const;
    bool isPortBeingReleased(int port) const;
    void installMuxer(CUDTSocket& socket, const std::shared_ptr<CMultiplexer>& multiplexer);
    bool updateListenerMux(CUDTSocket& accepted, const CUDTSocket& listener);
    void releaseMuxer(CUDTSocket& socket);

    // accepting.cpp
    SocketPtr takeConnection(CUDTSocket& listener, sockaddr* peer, int* length);
    void enqueue(CUDTSocket& listener, const SocketPtr& accepted);
    void dequeue(const CUDTSocket& accepted);
    void publishQueue_LOCKED(CUDTSocket& listener);

    // admission.cpp, on the receiver thread of the listener's port but for forgetPeer
    int newConnection(ZYTSOCKET listenerId, const sockaddr_any& peer, const CPacket& packet, CHandShake& handshake,
                      int& reason, std::shared_ptr<CUDT>& existing) override;
    SocketPtr locatePeer(const sockaddr_any& peer, ZYTSOCKET peerSocketId, int32_t isn);
    SocketPtr newAcceptedSocket(const CUDTSocket& listener, const sockaddr_any& peer, const CHandShake& handshake,
                                int& reason);
    bool establish(const SocketPtr& accepted, CUDTSocket& listener, const CPacket& packet, CHandShake& handshake);
    void recordPeer(const CUDTSocket& accepted);
    void forgetPeer(const CUDTSocket& accepted);

    // connecting.cpp
    int connectIn(CUDTSocket& socket, const sockaddr_any& target, int32_t forcedIsn);
    void prepareToConnect(CUDTSocket& socket, const sockaddr_any& target);
    bool reportConnected(ZYTSOCKET id, const AddressWords& selfIp) override;

    // closing.cpp
    void close(CUDTSocket& socket);
    void moveToClosed(CUDTSocket& socket);
    void breakSocket(CUDTSocket& socket);
    void withdrawFromPolling(CUDTSocket& socket);
    sync::Duration sinceClosure(const CUDTSocket& socket, sync::TimePoint now);
    bool outlivedItsConnection(CUDTSocket& socket, sync::TimePoint now);
    bool finishLingering(CUDTSocket& socket, sync::TimePoint now);
    void breakQueuedConnections(CUDTSocket& listener);
    void removeSocket(CUDTSocket& socket);
    void garbageCollect();
    bool awaitNextRound();
    bool closeEverything();

    // polling.cpp
    int epoll_add_usock_INTERNAL(int eid, CUDTSocket& socket, const int* events);
    int epoll_remove_socket_INTERNAL(int eid, CUDTSocket& socket);

    // These two have locks of their own.
    CEPoll polling_;
    PeerCache peerInfoCache_;

    // Every call looks its socket up under this lock, so it is held only for a few steps and never across a wait.
    sync::Mutex globalLock_;
    SocketIds socketIds_;
    SocketMap liveSockets_;
    SocketMap closedSockets_;
    /// The accepted sockets by their caller's socket id and initial sequence number, to recognise a repeated request.
    std::map<int64_t, std::set<ZYTSOCKET>> peerRecords_;

    sync::Mutex multiplexerLock_;
    /// By the id of the socket that created each. One without references is being destroyed.
    std::multimap<ZYTSOCKET, std::shared_ptr<CMultiplexer>> multiplexers_;
    sync::Condition multiplexerReleased_;

    // Start and stop.
    sync::Mutex initLock_;
    int instanceCount_ = 0;
    bool exitHandlerSet_ = false;
    bool exiting_ = false;
    sync::CThread gcThread_;
    std::atomic<bool> gcRunning_{false};

    /// Held during each round of the collector, outside every other lock.
    sync::Mutex roundLock_;
    sync::Mutex gcStopLock_;
    sync::Condition gcStopCond_;
    std::atomic<bool> closing_{false}; ///< the collector is to close everything and end; no socket is created meanwhile
};

} // namespace zyt
