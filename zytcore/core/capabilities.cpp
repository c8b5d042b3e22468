// The peer's handshake request or response: its version, what it can do, and the latency of each direction.
// The thread that takes the set-up step, or the receiver thread for a version-4 peer; under connectionLock_.
#include "zytcore/core/core.h"
#include "zytcore/runtime/logging.h"

#include <algorithm>

namespace zyt {

namespace {

constexpr int32_t FIRST_WITH_TOO_LATE_DROP = makeVersion(1, 0, 5);
constexpr int32_t FIRST_WITH_NAK_REPORT = makeVersion(1, 1, 0);

/// The local time at which the peer's timestamps began.
sync::TimePoint originOf(uint32_t timestamp)
{
    return sync::steady_clock::now() - sync::Duration(timestamp);
}

/// Peers that know the version-5 handshake use it, and no others can.
bool fitsHandshakeVersion(const HandshakeBody& request, int32_t handshakeVersion)
{
    const bool knowsVersion5 = request.version >= FIRST_WITH_HS_VERSION_5;
    if (knowsVersion5 == (handshakeVersion != HS_VERSION_4))
        return true;
    const std::string border = versionText(FIRST_WITH_HS_VERSION_5);
    if (knowsVersion5)
        ZYT_LOG(cnlog.Error, "HSREQ/rcv: With HSv4 version >= " << border << " is not acceptable.");
    else
        ZYT_LOG(cnlog.Error, "HSREQ/rcv: With HSv5 version must be >= " << border << " .");
    return false;
}

const char* apiName(bool messageApi)
{
    return messageApi ? "MESSAGE" : "STREAM";
}

} // namespace

/// Returns the answer that is due: ZYT_CMD_HSRSP, ZYT_CMD_NONE for a refusal, or NO_ANSWER to a body that is too short.
int CUDT::processZytMsg_HSREQ(WordReader body, uint32_t timestamp, int32_t version)
{
    rcvPeerStartTime_ = originOf(timestamp);
    rcvLatencyMs_ = latencyField(config_.rcvLatency);
    peerLatencyMs_ = latencyField(config_.peerLatency);

    const auto request = parseHandshakeBody(body);
    if (!request) {
        ZYT_LOGF(cnlog.Error, "HSREQ/rcv: cmd=%d(HSREQ) len=%zu invalid", ZYT_CMD_HSREQ, body.bytesLeft());
        reject(ZYT_REJECT_ROGUE);
        return NO_ANSWER;
    }
    ZYT_LOGF(cnlog.Note, "HSREQ/rcv: cmd=%d(HSREQ) len=%zu vers=0x%x opts=0x%x delay=%d", ZYT_CMD_HSREQ,
             body.bytesLeft(), request->version, request->flags, request->highLatency);

    peerVersion_ = request->version;
    peerHsFlags_ = request->flags;
    if (!acceptRequest(*request, version))
        return ZYT_CMD_NONE;
    if (request->hasLatency) {
        agreeOnLatencies(*request, version);
    } else {
        ZYT_LOG(cnlog.Warn, "HSREQ/rcv: Peer sent only VERSION + FLAGS HSREQ, not getting any TSBPD settings.");
    }
    return ZYT_CMD_HSRSP;
}

bool CUDT::acceptRequest(const HandshakeBody& request, int32_t version)
{
    if (!fitsHandshakeVersion(request, version))
        return reject(ZYT_REJECT_ROGUE);
    if (!acceptPeerVersion("HSREQ"))
        return false;
    peerRexmitFlag_ = request.has(ZYT_HSFLAG_REXMITFLAG);

    const bool peerMessageApi = !request.has(ZYT_HSFLAG_STREAMAPI);
    if (peerMessageApi != config_.messageApi) {
        ZYT_LOG(cnlog.Error, "HSREQ/rcv: Agent uses " << apiName(config_.messageApi) << " API, but the Peer declares "
                                                      << apiName(peerMessageApi)
                                                      << " API. Not compatible transmission type, rejecting.");
        return reject(ZYT_REJECT_MESSAGEAPI);
    }
    if (!request.hasLatency && request.has(ZYT_HSFLAG_TSBPD_SND | ZYT_HSFLAG_TSBPD_RCV)) {
        ZYT_LOG(cnlog.Error, "HSREQ/rcv: Peer sent only VERSION + FLAGS HSREQ, but TSBPD flags are set. Rejecting.");
        return reject(ZYT_REJECT_ROGUE);
    }
    return true;
}

bool CUDT::acceptPeerVersion(std::string_view message)
{
    const auto minimum = static_cast<int32_t>(config_.minPeerVersion);
    if (peerVersion_ >= minimum)
        return true;
    ZYT_LOG(cnlog.Error, message << "/rcv: Peer version: " << versionText(peerVersion_)
                                 << " is too old for requested: " << versionText(minimum) << " - REJECTING");
    return reject(ZYT_REJECT_VERSION);
}

/// Each direction gets the larger of the two latencies proposed for it.
void CUDT::agreeOnLatencies(const HandshakeBody& request, int32_t version)
{
    if (request.has(ZYT_HSFLAG_TSBPD_SND)) {
        if (config_.tsbpdMode) {
            tsbpdOn_ = true;
            rcvLatencyMs_ = latencyField(std::max(request.lowLatency, config_.rcvLatency));
        } else {
            ZYT_LOG(cnlog.Warn, "HSREQ/rcv: Agent did not set rcv-TSBPD - ignoring proposed latency from peer");
        }
    }
    // In version 4 the side that asks only sends.
    if (version <= HS_VERSION_4)
        return;
    if (request.has(ZYT_HSFLAG_TSBPD_RCV)) {
        peerTsbpd_ = true;
        peerLatencyMs_ = latencyField(std::max(request.highLatency, config_.peerLatency));
    }
    peerTooLateDrop_ = request.has(ZYT_HSFLAG_TLPKTDROP);
    peerNakReport_ = request.has(ZYT_HSFLAG_NAKREPORT);
}

/// Returns NO_ANSWER if the response is accepted or ignored, and ZYT_CMD_NONE if it is refused.
int CUDT::processZytMsg_HSRSP(WordReader body, uint32_t timestamp, int32_t version)
{
    const auto response = parseHandshakeBody(body);
    if (!response || (!response->hasLatency && response->has(ZYT_HSFLAG_TSBPD_SND | ZYT_HSFLAG_TSBPD_RCV))) {
        ZYT_LOGF(cnlog.Error, "HSRSP/rcv: cmd=%d(HSRSP) len=%zu invalid", ZYT_CMD_HSRSP, body.bytesLeft());
        return NO_ANSWER;
    }
    if (version == HS_VERSION_4 && response->version >= FIRST_WITH_HS_VERSION_5) {
        ZYT_LOG(cnlog.Error,
                "HSRSP/rcv: a peer of version " << versionText(response->version) << " must not use HSv4.");
        return NO_ANSWER;
    }

    if (sync::isZero(rcvPeerStartTime_))
        rcvPeerStartTime_ = originOf(timestamp);
    peerVersion_ = response->version;
    peerHsFlags_ = response->flags;
    if (!acceptPeerVersion("HSRSP"))
        return ZYT_CMD_NONE;

    adoptLatencies(*response, version);
    const auto adopt = [&](Relaxed<bool>& agreed, uint32_t flag, int32_t since) {
        if (response->has(flag) && static_cast<int32_t>(config_.ownVersion) >= since)
            agreed = true;
    };
    adopt(peerTooLateDrop_, ZYT_HSFLAG_TLPKTDROP, FIRST_WITH_TOO_LATE_DROP);
    adopt(peerNakReport_, ZYT_HSFLAG_NAKREPORT, FIRST_WITH_NAK_REPORT);
    adopt(peerRexmitFlag_, ZYT_HSFLAG_REXMITFLAG, FIRST_WITH_REXMIT_FLAG);
    legacyHsRetriesLeft_ = 0;
    return NO_ANSWER;
}

/// The responder has taken the maxima already.
void CUDT::adoptLatencies(const HandshakeBody& response, int32_t version)
{
    if (response.has(ZYT_HSFLAG_TSBPD_RCV)) {
        peerTsbpd_ = true;
        peerLatencyMs_ = version == HS_VERSION_4 ? response.lowLatency : response.highLatency;
    }
    if (version == HS_VERSION_4 || !response.has(ZYT_HSFLAG_TSBPD_SND))
        return;
    if (config_.tsbpdMode) {
        tsbpdOn_ = true;
        rcvLatencyMs_ = response.lowLatency;
    } else {
        ZYT_LOG(cnlog.Warn, "HSRSP/rcv: BUG? Peer (responder) declares sending latency, but Agent turned off TSBPD.");
    }
}

/// A version-4 initiator only sends.
void CUDT::updateAfterZytHandshake(int32_t version)
{
    if (version > HS_VERSION_4 || handshakeSide_ != HSD_INITIATOR)
        updateZytRcvSettings();
}

/// Starts timed delivery, if that was agreed.
void CUDT::updateZytRcvSettings()
{
    if (!tsbpdOn_)
        return;
    const sync::ScopedLock lock(rcvBufferLock_);
    rcvBuffer_->setRcvTsbPdMode(rcvPeerStartTime_, sync::milliseconds_from(rcvLatencyMs_));
}

} // namespace zyt
