// Connecting to a peer. A blocking connect runs on the application's thread, which fetches the packets that the
// receiver thread parks for it. A non-blocking one is carried on by the receiver thread.
//
//   caller                                  listener
//   induction, version 4          ---->
//                                 <----     induction with the cookie, version 5
//   conclusion, cookie, HSREQ...  ---->
//                                 <----     conclusion with HSRSP... from the accepted socket, or a rejection
#include "zytcore/core/core.h"
#include "zytcore/runtime/logging.h"

#include <algorithm>

namespace zyt {

namespace {

constexpr sync::Duration REQUEST_INTERVAL = 250ms;
/// A rendezvous waits this many times longer, since the other side may not have started yet.
constexpr int RENDEZVOUS_PATIENCE = 10;
constexpr uint32_t LARGEST_MSS = 1500;

} // namespace

void CUDT::startConnect(const sockaddr_any& peer, int32_t forcedIsn)
{
    sync::UniqueLock lock(connectionLock_);
    if (!opened_)
        throw CUDTException(MAJ_NOTSUP, MIN_GENERAL, 0);
    if (listening_ || connecting_ || connected_)
        throw CUDTException(MAJ_NOTSUP, MIN_CONNECTED_SOCKET, 0);

    prepareFirstRequest(peer, forcedIsn);
    const bool blocking = config_.rcvSyn;
    const TimePoint deadline = startTime() + config_.connTimeout * (config_.rendezvous ? RENDEZVOUS_PATIENCE : 1);
    lastReqTime_ = startTime();
    connecting_ = true;
    try {
        multiplexer_->rcvQueue.registerConnector(socketId_, shared_from_this(), peer, deadline, blocking);
        sendNextRequest(ZYT_CMD_NONE);
        if (blocking)
            awaitConnection(lock, deadline);
    } catch (...) {
        connecting_ = false;
        multiplexer_->rcvQueue.removeConnector(socketId_);
        throw;
    }
}

void CUDT::interruptConnect()
{
    const sync::ScopedLock lock(connectionLock_);
    connectInterrupted_ = true;
    if (connecting_)
        multiplexer_->rcvQueue.removeConnector(socketId_);
}

void CUDT::prepareFirstRequest(const sockaddr_any& peer, int32_t forcedIsn)
{
    clearData();
    rejectReason_ = ZYT_REJECT_UNKNOWN;
    peerAddr_ = peer;
    // The highest number is not valid in a handshake.
    setInitialSndSeq(forcedIsn != -1 ? forcedIsn : sync::genRandomInt(0, MAX_SEQ_NO - 1));

    connReq_.version = HS_VERSION_4;
    rewriteHandshakeData(peer, connReq_);
    connReq_.isn = isn_;
    connReq_.reqType = REQ_INDUCTION;
    if (config_.rendezvous) {
        connReq_.version = HS_VERSION_5;
        connReq_.reqType = REQ_WAVEAHAND;
        connReq_.cookie = bake(peer);
        rendezvousState_ = CHandShake::RVS_WAVING;
    }
}

/// Returns once connected. Gives up the lock while it waits.
void CUDT::awaitConnection(sync::UniqueLock& lock, TimePoint deadline)
{
    CPacket response;
    bool answered = false;
    while (!closing_ && !connectInterrupted_) {
        if (answered && advanceBlockingConnect(response))
            return;

        const TimePoint now = sync::steady_clock::now();
        if (now > deadline) {
            rejectReason_ = ZYT_REJECT_TIMEOUT;
            throw CUDTException(MAJ_SETUP, MIN_CONN_TIMEOUT, 0);
        }
        if (now - lastRequestTime() >= REQUEST_INTERVAL)
            sendRequest();

        const Duration patience = std::min(deadline, lastRequestTime() + REQUEST_INTERVAL) - now;
        response.allocate(ZYT_LIVE_MAX_PLSIZE);
        lock.unlock();
        answered = multiplexer_->rcvQueue.recvfrom(socketId_, response, patience) >= 0;
        lock.lock();
    }
    throw CUDTException(MAJ_SETUP, MIN_CLOSED_IN_SETUP, 0);
}

/// True once connected. Throws if the attempt has failed.
bool CUDT::advanceBlockingConnect(const CPacket& response)
{
    EConnectStatus status = processConnectResponse(response);
    if (status == CONNSTAT_REJECTED)
        sendShutdown();
    status = continueConnect(status, response);
    if (status == CONNSTAT_REJECTED)
        throw CUDTException(MAJ_SETUP, securityAbort_ ? MIN_SECURITY_ABORT : MIN_CONN_REJECTED, 0);
    return status == CONNSTAT_ACCEPTED;
}

EConnectStatus CUDT::processAsyncConnectResponse(const CPacket& packet)
{
    const sync::ScopedLock lock(connectionLock_);
    return processConnectResponse(packet);
}

bool CUDT::processAsyncConnectRequest(EConnectStatus status, const CPacket* packet)
{
    const sync::ScopedLock lock(connectionLock_);
    if (!connecting_)
        return false;
    if (!packet) {
        sendRequest();
        return true;
    }
    if (continueConnect(status, *packet) != CONNSTAT_REJECTED)
        return true;

    if (status == CONNSTAT_RENDEZVOUS)
        ZYT_LOG(cnlog.Warn,
                "processAsyncConnectRequest: REJECT reported from processRendezvous, not processing further.");
    else if (status == CONNSTAT_REJECTED)
        ZYT_LOG(cnlog.Warn, "processAsyncConnectRequest: REJECT reported from HS processing: "
                                << zyt_rejectreason_str(rejectReason_) << " - not processing further");
    else
        ZYT_LOG(cnlog.Error, "IPE: processAsyncConnectRequest: createZytHandshake failed, dismissing.");
    sendShutdown();
    return false;
}

void CUDT::abandonConnect(bool timedOut)
{
    bool unanswered = false;
    {
        const sync::ScopedLock lock(connectionLock_);
        if (!connecting_)
            return;
        // A reason that is known already says more than the time-out or the failed step that followed it. A step that
        // failed without one is put down to the peer.
        unanswered = timedOut && rejectReason_ == ZYT_REJECT_UNKNOWN;
        if (rejectReason_ == ZYT_REJECT_UNKNOWN)
            rejectReason_ = timedOut ? ZYT_REJECT_TIMEOUT : ZYT_REJECT_PEER;
        connecting_ = false;
        connectFailed_ = true;
    }
    signalEvents(CEPoll::READ_WRITE_ERROR, true);
    completeBrokenConnectionDependencies(unanswered ? ZYT_E_CONN_TIMEOUT : ZYT_E_CONN_REJECTED);
}

EConnectStatus CUDT::processConnectResponse(const CPacket& response)
{
    if (!connecting_)
        return CONNSTAT_REJECTED;
    if (!response.isControl(UMSG_HANDSHAKE))
        return processUnexpectedPacket(response);

    if (connRes_.load_from(response.getData(), response.getLength()) != 0) {
        ZYT_LOG(cnlog.Error,
                "processConnectResponse: HANDSHAKE data buffer too small - possible blueboxing. Rejecting.");
        return refuse(ZYT_REJECT_ROGUE);
    }
    if (connRes_.reqType > REQ_REJECT_BASE)
        return refuse(rejectionReason(connRes_.reqType));
    if (static_cast<uint32_t>(connRes_.mss) > LARGEST_MSS) {
        ZYT_LOG(cnlog.Fatal, "MSS size " << connRes_.mss << "exceeds MTU size!");
        return refuse(ZYT_REJECT_ROGUE);
    }

    if (!config_.rendezvous)
        return connRes_.reqType == REQ_INDUCTION ? processInductionResponse() : processConclusion(response);
    if (connRes_.reqType == REQ_INDUCTION) {
        ZYT_LOG(cnlog.Error, "processConnectResponse: Rendezvous-point received INDUCTION handshake (expected "
                             "WAVEAHAND). Rejecting.");
        return refuse(ZYT_REJECT_ROGUE);
    }
    return connRes_.version > HS_VERSION_4 ? CONNSTAT_RENDEZVOUS : processLegacyRendezvous(response);
}

EConnectStatus CUDT::processUnexpectedPacket(const CPacket& packet)
{
    // In a rendezvous, traffic shows that the peer is connected and that its last handshake was lost.
    const bool traffic = !packet.isControl() || packet.isControl(UMSG_KEEPALIVE) || packet.isControl(UMSG_EXT);
    if (config_.rendezvous && traffic) {
        if (connRes_.version > HS_VERSION_4 && extensionsAccepted_)
            return postConnect();
        if (connRes_.version <= HS_VERSION_4 && connRes_.type != 0)
            return processConclusion(packet);
    }

    rejectReason_ = ZYT_REJECT_ROGUE;
    if (packet.isControl())
        ZYT_LOG(cnlog.Error,
                "processConnectResponse: CONFUSED: expected UMSG_HANDSHAKE as connection not yet established, got: "
                    << MessageTypeStr(packet.getType(), packet.getExtendedType()));
    else
        ZYT_LOG(cnlog.Warn, "processConnectResponse: received DATA while HANDSHAKE expected");
    return CONNSTAT_MISSING_HANDSHAKE;
}

EConnectStatus CUDT::processInductionResponse()
{
    connReq_.reqType = REQ_CONCLUSION;
    connReq_.cookie = connRes_.cookie;

    const bool version5 = connRes_.version > HS_VERSION_4;
    if (version5) {
        if (extensionFlags(connRes_.type) != ZYT_MAGIC_CODE)
            ZYT_LOG(cnlog.Warn, "processConnectResponse: Listener HSv5 did not set the ZYT_MAGIC_CODE");
        checkUpdateCryptoKeyLen("processConnectResponse", connRes_.type);
        connReq_.version = HS_VERSION_5;
        connReq_.extension = true;
    }
    return createCrypter(version5 ? HSD_INITIATOR : legacySide(), version5) ? CONNSTAT_INDUCED_CONCLUDING
                                                                            : CONNSTAT_REJECTED;
}

/// The last handshake of a caller, or of a version-4 rendezvous.
EConnectStatus CUDT::processConclusion(const CPacket& response)
{
    // A listener echoes the caller's sequence number, which somebody off the path cannot know.
    if (!config_.rendezvous && connRes_.valid() && connRes_.isn != isn_) {
        securityAbort_ = true;
        return refuse(ZYT_REJECT_ROGUE);
    }
    if (!applyResponseSettings() || !ensureCrypter() || !interpretZytHandshake(connRes_, response))
        return CONNSTAT_REJECTED;
    return postConnect();
}

/// Sends whatever `status`, the outcome of `response`, calls for.
EConnectStatus CUDT::continueConnect(EConnectStatus status, const CPacket& response)
{
    if (status == CONNSTAT_RENDEZVOUS)
        return processRendezvous(response);
    if (status == CONNSTAT_MISSING_HANDSHAKE)
        sendRequest();
    if (status == CONNSTAT_INDUCED_CONCLUDING && !sendNextRequest(ZYT_CMD_HSREQ))
        return CONNSTAT_REJECTED;
    return status;
}

EConnectStatus CUDT::postConnect()
{
    if (!prepareConnectionObjects() || !startTransmission(sync::steady_clock::now()))
        return CONNSTAT_REJECTED;

    // In this order the socket never reads as connected before it can send, nor as broken in between.
    connected_ = true;
    if (!host_.reportConnected(socketId_, selfIp_)) {
        connected_ = false;
        ZYT_LOG(cnlog.Error, "Connection broken in the process - socket @" << socketId_ << " closed");
        return refuse(ZYT_REJECT_CLOSE);
    }
    connecting_ = false;
    multiplexer_->rcvQueue.setNewEntry(shared_from_this());

    signalEvents(ZYT_EPOLL_WRITE, true);
    sync::CGlobEvent::triggerEvent();
    ZYT_LOG(cnlog.Note, "Connection established to: " << peerAddr_.str());
    return CONNSTAT_ACCEPTED;
}

EConnectStatus CUDT::refuse(int32_t reason)
{
    reject(reason);
    return CONNSTAT_REJECTED;
}

/// Builds the request from `connReq_` and sends it.
bool CUDT::sendNextRequest(ExtensionCommand command)
{
    auto request = createZytHandshake(command, connReq_);
    if (!request) {
        ZYT_LOG(cnlog.Warn, "createZytHandshake failed - REJECTING.");
        return false;
    }
    request_ = std::move(*request);
    sendRequest();
    return true;
}

void CUDT::sendRequest()
{
    lastReqTime_ = sync::steady_clock::now();
    sendHandshake(peerAddr_, config_.rendezvous ? connRes_.id : 0, std::as_bytes(std::span(request_)));
}

} // namespace zyt
