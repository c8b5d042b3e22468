// Two sockets that connect to each other, and the handshakes that still arrive afterwards. The threads are those of
// caller.cpp, whose loop this is a part of; the state machine is in rendezvous_table.h.
#include "zytcore/core/core.h"
#include "zytcore/runtime/logging.h"

namespace zyt {

/// The side with the greater cookie, on the circle of 32-bit numbers, is the initiator.
void CUDT::cookieContest()
{
    if (handshakeSide_ != HSD_UNDECIDED)
        return;
    ZYT_LOG(cnlog.Error, "cookieContest: agent=" << connReq_.cookie << " peer=" << connRes_.cookie);
    const auto lead = static_cast<int32_t>(static_cast<uint32_t>(connReq_.cookie) - connRes_.cookie);
    if (connReq_.cookie != 0 && connRes_.cookie != 0 && lead != 0)
        handshakeSide_ = lead > 0 ? HSD_INITIATOR : HSD_RESPONDER;
}

/// Takes the step that the version-5 handshake in `connRes_` calls for, and sends its answer.
EConnectStatus CUDT::processRendezvous(const CPacket& response)
{
    cookieContest();
    if (handshakeSide_ == HSD_UNDECIDED) {
        ZYT_LOG(cnlog.Error, "COOKIE CONTEST UNRESOLVED: can't assign connection roles, please wait another minute.");
        return refuse(ZYT_REJECT_RDVCOOKIE);
    }

    const bool sawConclusion =
        rendezvousState_ == CHandShake::RVS_FINE || rendezvousState_ == CHandShake::RVS_INITIATED;
    if (sawConclusion && connRes_.reqType == REQ_WAVEAHAND)
        return CONNSTAT_INDUCED_CONCLUDING; // It was overtaken on the way.

    const RendezvousStep step = rendezvousSwitchState(rendezvousState_, handshakeSide_, connRes_);
    if (step.response >= REQ_REJECT_BASE)
        return refuse(rejectionReason(step.response));

    if (!extensionsAccepted_) {
        const bool needsExtensions = step.extension == ZYT_CMD_HSRSP || step.state == CHandShake::RVS_CONNECTED;
        if (needsExtensions && connRes_.reqType != REQ_CONCLUSION)
            return CONNSTAT_INDUCED_CONCLUDING; // An agreement to nothing: the request is repeated in its time.
        if (!adoptRendezvousPeer() || (needsExtensions && !acceptRendezvousExtensions(response)))
            return CONNSTAT_REJECTED;
    }

    rendezvousState_ = step.state;
    connReq_.reqType = step.response;
    connReq_.extension = step.extension != ZYT_CMD_NONE;
    const EConnectStatus status = step.state == CHandShake::RVS_CONNECTED ? postConnect() : CONNSTAT_INDUCED_CONCLUDING;
    if (status == CONNSTAT_REJECTED || step.response == REQ_DONE)
        return status;
    return sendNextRequest(step.extension) ? status : CONNSTAT_REJECTED;
}

bool CUDT::adoptRendezvousPeer()
{
    checkUpdateCryptoKeyLen("processRendezvous", connRes_.type);
    if (!applyResponseSettings()) {
        ZYT_LOG(cnlog.Error, "processRendezvous: rogue peer");
        return false;
    }
    return createCrypter(handshakeSide_, true);
}

/// The extensions are read once; what they settle is not open to later handshakes. A refusal is sent to the peer.
bool CUDT::acceptRendezvousExtensions(const CPacket& response)
{
    extensionsAccepted_ = interpretZytHandshake(connRes_, response);
    if (!extensionsAccepted_) {
        connReq_.reqType = rejection(rejectReason_ != ZYT_REJECT_UNKNOWN ? rejectReason_.load() : ZYT_REJECT_ROGUE);
        connReq_.extension = false;
        sendNextRequest(ZYT_CMD_NONE);
    }
    return extensionsAccepted_;
}

/// In version 4 each side concludes once it has heard the other, and is connected when both have.
EConnectStatus CUDT::processLegacyRendezvous(const CPacket& response)
{
    if (connReq_.reqType != REQ_WAVEAHAND && connRes_.reqType != REQ_WAVEAHAND)
        return processConclusion(response);
    if (!createCrypter(legacySide(), false))
        return CONNSTAT_REJECTED;
    connReq_.reqType = REQ_CONCLUSION;
    return CONNSTAT_INDUCED_CONCLUDING;
}

/// A handshake for a connected socket means that the peer missed the last one. It changes nothing that was agreed.
void CUDT::processCtrlHS(const CPacket& packet)
{
    CHandShake request;
    request.load_from(packet.getData(), packet.getLength());
    if (request.reqType <= 0 && (!config_.rendezvous || request.reqType == REQ_AGREEMENT))
        return;

    const sync::ScopedLock lock(connectionLock_);
    CHandShake answer;
    answer.version = request.version > HS_VERSION_4 ? HS_VERSION_5 : HS_VERSION_4;
    answer.isn = isn_;
    answer.mss = config_.mss;
    answer.flightFlagSize = config_.flightFlagSize;
    answer.id = socketId_;
    answer.reqType = config_.rendezvous ? REQ_AGREEMENT : REQ_CONCLUSION;
    answer.extension = !config_.rendezvous && answer.version > HS_VERSION_4 && connRes_.version > HS_VERSION_4;
    if (const auto payload = createZytHandshake(ZYT_CMD_HSRSP, answer)) {
        sendHandshake(peerAddr_, peerSocketId_, std::as_bytes(std::span(*payload)));
        lastSendTime_ = sync::steady_clock::now();
    }
}

} // namespace zyt
