// What this side says in its handshakes. The thread that takes the set-up step, under connectionLock_.
#include "zytcore/core/core.h"
#include "zytcore/runtime/logging.h"

#include <algorithm>

namespace zyt {

namespace {

// Writes this side's handshake payloads, both requests and responses. createZytHandshake settles
// the version and type, then collects the blocks: the request or response body first,
// configuration next, key material last. The type flags are derived from the blocks collected, so
// they match what is sent. A response depends on the peer's request having been processed, since
// it draws on rcvPeerStartTime_, kmAnswer_ and the peer's flags and version. rewriteHandshakeData
// prepares the fixed part of an answer to a caller.
constexpr uint32_t ALWAYS_CAPABLE = ZYT_HSFLAG_ORUCRYPT | ZYT_HSFLAG_FILTER_CAPABLE;
/// Peers up to this version cannot combine too-late drop with periodic loss reports.
constexpr int32_t LAST_WITHOUT_DROP_AND_NAK = makeVersion(1, 0, 7);

void fillHsExtConfigString(Extensions& blocks, ExtensionCommand command, std::string_view text)
{
    blocks.push_back({command, textToWords(text)});
}

int32_t flagOf(const ZytHandshakeExtension& block)
{
    switch (block.command) {
    case ZYT_CMD_HSREQ:
    case ZYT_CMD_HSRSP:
        return ZYT_HSTYPE_HSX;
    case ZYT_CMD_KMREQ:
    case ZYT_CMD_KMRSP:
        return ZYT_HSTYPE_KMX;
    // Whatever is neither a handshake nor a key block is announced as configuration.
    default:
        return ZYT_HSTYPE_CONFIG;
    }
}

} // namespace

/// The payload of a handshake packet, with the blocks of a request (ZYT_CMD_HSREQ) or a response (ZYT_CMD_HSRSP) if
/// `handshake` asks for extensions. Nothing, with the reject reason set, if they cannot be written.
std::optional<Words> CUDT::createZytHandshake(ExtensionCommand command, CHandShake handshake)
{
    // Once the peer has answered with version 4, the packet must follow suit and carry no
    // extensions.
    if (connRes_.version == HS_VERSION_4) {
        handshake.version = HS_VERSION_4;
        if (std::exchange(handshake.extension, false))
            ZYT_LOG(cnlog.Error, "createZytHandshake: IPE: EXTENSION SET WHEN peer reports version 4 - fixing...");
    }
    // From version 5 on the type field starts out with the key length, and the block flags are
    // added to it further down.
    handshake.type = handshake.version < HS_VERSION_5 ? HS_TYPE_DATAGRAM : keyLengthType(config_.pbKeyLen);

    // A zero start time means that no request has been processed, so there is nothing to respond
    // to. The bare handshake is still sent.
    if (handshake.extension && command == ZYT_CMD_HSRSP && sync::isZero(rcvPeerStartTime_)) {
        ZYT_LOG(cnlog.Error, "createZytHandshake: IPE (non-fatal): Attempting to craft HSRSP without received HSREQ. "
                             "BLOCKING extensions.");
        handshake.extension = false;
    }
    if (!handshake.extension)
        return writeHandshake(handshake);

    // A responder answers requests and does not make them.
    if (command == ZYT_CMD_HSREQ && handshakeSide_ == HSD_RESPONDER) {
        ZYT_LOG(cnlog.Fatal, "IPE: ZYT_CMD_HSREQ was requested to be sent in HSv5 by an INITIATOR side!");
        reject(ZYT_REJECT_IPE);
        return std::nullopt;
    }

    Extensions blocks{{command, fillZytHandshake(command, HS_VERSION_5)}};
    if (!addConfigBlocks(command, blocks))
        return std::nullopt;
    if (command == ZYT_CMD_HSRSP)
        fillHsExtKMRSP(blocks);
    else if (!fillHsExtKMREQ(blocks))
        return std::nullopt;
    // A request with a stream id and keys ends up with the HSX, CONFIG and KMX flags. An optional
    // block that was left out sets none, so the peer does not look for it.
    for (const auto& block : blocks)
        handshake.type |= flagOf(block);
    return writeHandshake(handshake, blocks);
}

bool CUDT::addConfigBlocks(ExtensionCommand command, Extensions& blocks)
{
    const bool request = command == ZYT_CMD_HSREQ;
    if (request && !config_.streamId.empty()) {
        // With a maxPayloadSize_ of 1456 the limit is 727 bytes. A longer id is refused, not cut.
        const size_t limit = maxPayloadSize_ / 2 - 1;
        if (config_.streamId.size() > limit) {
            ZYT_LOG(cnlog.Warn, "createZytHandshake: stream id too long, limited to " << limit << " bytes");
            return reject(ZYT_REJECT_ROGUE);
        }
        fillHsExtConfigString(blocks, ZYT_CMD_SID, config_.streamId);
    }
    // A peer that is told nothing assumes "live".
    if (!config_.congestionName.empty() && config_.congestionName != "live")
        fillHsExtConfigString(blocks, ZYT_CMD_CONGESTION, config_.congestionName);
    // A request offers the filter before the peer's abilities are known. A response names it only
    // to a peer that has declared the ability.
    if (!config_.filterConfig.empty() && (request || (peerHsFlags_ & ZYT_HSFLAG_FILTER_CAPABLE) != 0))
        fillHsExtConfigString(blocks, ZYT_CMD_FILTER, config_.filterConfig);
    return true;
}

void CUDT::fillHsExtKMRSP(Extensions& blocks) const
{
    // The stored answer may itself be an error state. If it is empty and there is no secret
    // either, the response gets no key block.
    if (!kmAnswer_.empty()) {
        blocks.push_back({ZYT_CMD_KMRSP, bytesToWords(kmAnswer_.bytes())});
    } else if (cryptoControl_->hasSecret()) {
        ZYT_LOG(cnlog.Warn, "createZytHandshake: Agent has PW, but Peer sent no KMREQ. Sending error KMRSP response");
        blocks.push_back({ZYT_CMD_KMRSP, bytesToWords(KmMessage::ofState(ZYT_KM_UNSECURED).bytes())});
    }
}

bool CUDT::fillHsExtKMREQ(Extensions& blocks)
{
    if (!cryptoControl_->hasSecret())
        return true;
    // Either of the two slots may be empty, and each message found gets a block of its own.
    for (const size_t index : {0, 1}) {
        if (const KmMessage& message = cryptoControl_->storedMessage(index); !message.empty())
            blocks.push_back({ZYT_CMD_KMREQ, bytesToWords(message.bytes())});
    }
    // This test relies on key blocks being appended last: any other block at the end means that
    // both slots were empty. The list itself is never empty, as it starts with the request body.
    if (blocks.back().command != ZYT_CMD_KMREQ) {
        ZYT_LOG(cnlog.Error, "createZytHandshake: IPE: all keys have expired, no KM to send.");
        return reject(ZYT_REJECT_IPE);
    }
    cryptoControl_->keyMaterialSent(sync::steady_clock::now());
    return true;
}

/// The contents of a request or a response; empty if it cannot be written.
Words CUDT::fillZytHandshake(ExtensionCommand command, int32_t version)
{
    if (command == ZYT_CMD_HSREQ)
        return fillZytHandshake_HSREQ(version).words();
    if (sync::isZero(rcvPeerStartTime_)) {
        ZYT_LOG(cnlog.Fatal, "IPE: fillZytHandshake_HSRSP: m_tsRcvPeerStartTime NOT SET!");
        return {};
    }
    return fillZytHandshake_HSRSP(version).words();
}

/// Needs no lock once connected, where a version-4 sender calls it.
HandshakeBody CUDT::fillZytHandshake_HSREQ(int32_t version)
{
    HandshakeBody body{static_cast<int32_t>(config_.ownVersion), ALWAYS_CAPABLE | ZYT_HSFLAG_REXMITFLAG};
    body.set(ZYT_HSFLAG_NAKREPORT, config_.nakReport);
    body.set(ZYT_HSFLAG_STREAMAPI, !config_.messageApi);
    if (!config_.tsbpdMode)
        return body;

    // These are proposals from the configuration, recorded in the members that liveOption reports
    // once connected.
    rcvLatencyMs_ = latencyField(config_.rcvLatency);
    peerLatencyMs_ = latencyField(config_.peerLatency);
    body.set(ZYT_HSFLAG_TSBPD_SND);
    body.lowLatency = peerLatencyMs_;
    // A version-4 request describes the sending direction alone. Later versions cover both, with
    // the receiving latency in the high field.
    if (version > HS_VERSION_4) {
        body.set(ZYT_HSFLAG_TSBPD_RCV);
        body.set(ZYT_HSFLAG_TLPKTDROP, tooLateDropOn_);
        body.highLatency = rcvLatencyMs_;
    }
    return body;
}

HandshakeBody CUDT::fillZytHandshake_HSRSP(int32_t version) const
{
    HandshakeBody body{static_cast<int32_t>(config_.ownVersion), ALWAYS_CAPABLE};
    if (config_.tsbpdMode) {
        body.set(ZYT_HSFLAG_TSBPD_RCV);
        (version > HS_VERSION_4 ? body.highLatency : body.lowLatency) = latencyField(rcvLatencyMs_);
    }
    // A version-4 response has one latency, already placed in the low field above, so this must
    // not overwrite it.
    if (peerTsbpd_ && version > HS_VERSION_4) {
        body.set(ZYT_HSFLAG_TSBPD_SND);
        body.lowLatency = latencyField(peerLatencyMs_);
    }
    body.set(ZYT_HSFLAG_NAKREPORT, config_.nakReport);
    // With loss reports on, a 1.0.7 peer is not told of the drop but a 1.0.8 peer is. With reports
    // off, both are.
    body.set(ZYT_HSFLAG_TLPKTDROP, tooLateDropOn_ && !(config_.nakReport && peerVersion_ <= LAST_WITHOUT_DROP_AND_NAK));
    // The flag is confirmed only if the peer uses it too.
    body.set(ZYT_HSFLAG_REXMITFLAG, peerRexmitFlag_ && body.version >= FIRST_WITH_REXMIT_FLAG);
    return body;
}

/// Turns a caller's conclusion into the answer to it.
void CUDT::rewriteHandshakeData(const sockaddr_any& peer, CHandShake& handshake) const
{
    handshake.reqType = REQ_CONCLUSION;
    handshake.mss = config_.mss;
    // The peer must not have more packets in flight than the receive buffer takes: 25600 with a
    // buffer of 8192 becomes 8192.
    handshake.flightFlagSize = std::min(config_.flightFlagSize, config_.rcvBufSize);
    handshake.id = socketId_;
    // The version is left as it came in, so a version-4 caller gets an answer without extensions.
    handshake.extension = handshake.version > HS_VERSION_4;
    // The caller learns from this field the address at which it is seen, and applyResponseSettings
    // stores it there as selfIp_.
    CIPAddress::ntop(peer, handshake.peerIp);
}

} // namespace zyt
