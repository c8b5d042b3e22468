// The creation of a socket for a caller that has returned its cookie. Runs on the receiver thread of the listener's
// port, one request at a time.
#include "zytcore/api/manager.h"

#include "zytcore/runtime/logging.h"

namespace zyt {

namespace {

constexpr int CREATED = 1;
constexpr int REPEATED = 0;
constexpr int REFUSED = -1;

int64_t peerKey(ZYTSOCKET peerSocketId, int32_t isn)
{
    return (int64_t{peerSocketId} << 30) + isn;
}

int64_t peerKey(const CUDTSocket& accepted)
{
    return peerKey(accepted.origin.peerSocketId, accepted.origin.peerIsn);
}

void describeExisting(const CUDT& engine, CHandShake& answer)
{
    const CZytConfig config = engine.configuration();
    answer.isn = engine.isn();
    answer.mss = config.mss;
    answer.flightFlagSize = config.flightFlagSize;
    answer.reqType = REQ_CONCLUSION;
    answer.id = engine.id();
}

bool holdsData(CUDT& engine)
{
    int32_t packets = 0;
    int length = sizeof packets;
    engine.getOpt(ZYTO_RCVBUFFERED, &packets, length);
    return packets > 0;
}

bool isBacklogFull(CUDTSocket& listener)
{
    sync::ScopedLock lock(listener.acceptLock);
    if (listener.acceptQueue.size() < listener.backlog)
        return false;
    ZYT_LOG(cnlog.Note, "newConnection: listen backlog=" << listener.backlog << " EXCEEDED");
    return true;
}

} // namespace

int CUDTUnited::newConnection(ZYTSOCKET listenerId, const sockaddr_any& peer, const CPacket& packet,
                              CHandShake& handshake, int& reason, std::shared_ptr<CUDT>& existing)
{
    existing = nullptr;
    reason = ZYT_REJECT_IPE;
    const SocketPtr listener = locateSocket(listenerId);
    if (!listener) {
        ZYT_LOG(cnlog.Error, "IPE: newConnection by listener socket id=" << listenerId << " which DOES NOT EXIST.");
        return REFUSED;
    }

    if (const SocketPtr known = locatePeer(peer, handshake.id, handshake.isn)) {
        // A copy of the request that comes after the end of a short connection must not cost the reader its data.
        if (!known->engine->isBroken() || holdsData(*known->engine)) {
            existing = known->engine;
            describeExisting(*existing, handshake);
            return REPEATED;
        }
        moveToClosed(*known);
        dequeue(*known);
    }

    if (isBacklogFull(*listener)) {
        reason = ZYT_REJECT_BACKLOG;
        return REFUSED;
    }
    const SocketPtr accepted = newAcceptedSocket(*listener, peer, handshake, reason);
    if (!accepted)
        return REFUSED;

    // How a rejection is described if the step in hand fails.
    const char* failure = "INTERNAL REJECTION";
    const char* complaint = nullptr;
    try {
        if (establish(accepted, *listener, packet, handshake)) {
            failure = "IPE when mapping a socket";
            complaint = "newConnection: error when mapping peer!";
            recordPeer(*accepted);
            failure = "IPE when inserting a socket";
            complaint = "newConnection: error when queuing socket!";
            enqueue(*listener, accepted);
            return CREATED;
        }
    } catch (const std::exception&) {
        if (complaint)
            ZYT_LOG(cnlog.Error, complaint);
    }

    reason = accepted->engine->getRejectReason();
    ZYT_LOG(cnlog.Warn, CONID(accepted->id) << "newConnection: connection rejected due to: " << failure << " - "
                                            << RequestTypeStr(rejection(reason)));
    accepted->engine->closeInternal();
    moveToClosed(*accepted);
    return REFUSED;
}

SocketPtr CUDTUnited::locatePeer(const sockaddr_any& peer, ZYTSOCKET peerSocketId, int32_t isn)
{
    sync::ScopedLock lock(globalLock_);
    const auto record = peerRecords_.find(peerKey(peerSocketId, isn));
    if (record == peerRecords_.end())
        return nullptr;
    for (const ZYTSOCKET id : record->second) {
        if (SocketPtr socket = locateSocket_LOCKED(id); socket && socket->peerAddr == peer)
            return socket;
    }
    return nullptr;
}

/// Null if there is no id left, or, with the reason set, no memory.
SocketPtr CUDTUnited::newAcceptedSocket(const CUDTSocket& listener, const sockaddr_any& peer,
                                        const CHandShake& handshake, int& reason)
{
    ZYTSOCKET id = 0;
    try {
        id = generateSocketID();
    } catch (const CUDTException&) {
        sync::ScopedLock lock(globalLock_);
        ZYT_LOGF(cnlog.Fatal, "newConnection: IPE: all sockets occupied? Last gen=%d", socketIds_.last());
        return nullptr;
    }

    try {
        auto accepted = std::make_shared<CUDTSocket>(std::make_shared<CUDT>(*this, id, *listener.engine),
                                                     CUDTSocket::Origin{listener.id, handshake.id, handshake.isn});
        accepted->peerAddr = peer;
        return accepted;
    } catch (const std::exception&) {
        reason = ZYT_REJECT_RESOURCE;
        ZYT_LOG(cnlog.Error, "IPE: newConnection: unexpected exception (probably std::bad_alloc)");
        return nullptr;
    }
}

/// Asks the listener's hook, then connects the new socket and answers its caller. False, or a throw, refuses it.
bool CUDTUnited::establish(const SocketPtr& accepted, CUDTSocket& listener, const CPacket& packet,
                           CHandShake& handshake)
{
    CUDT& engine = *accepted->engine;
    // The hook works on the new socket through the public interface, so it must be listed and not locked.
    enlist(accepted);
    if (!listener.engine->runAcceptHook(engine, accepted->peerAddr, handshake, packet))
        return false;

    sync::ScopedLock control(accepted->controlLock);
    if (accepted->status != ZYT_SOCK_INIT)
        return false;
    engine.open();
    if (!updateListenerMux(*accepted, listener))
        return false;
    engine.acceptAndRespond(accepted->peerAddr, packet, handshake);
    return reportConnected(accepted->id, engine.selfIp());
}

void CUDTUnited::recordPeer(const CUDTSocket& accepted)
{
    sync::ScopedLock lock(globalLock_);
    peerRecords_[peerKey(accepted)].insert(accepted.id);
}

void CUDTUnited::forgetPeer(const CUDTSocket& accepted)
{
    sync::ScopedLock lock(globalLock_);
    const auto record = peerRecords_.find(peerKey(accepted));
    if (record == peerRecords_.end())
        return;
    record->second.erase(accepted.id);
    if (record->second.empty())
        peerRecords_.erase(record);
}

} // namespace zyt
