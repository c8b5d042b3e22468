// Listening and accepting. Requests are handled by the receiver thread. A listener keeps nothing about a caller until
// that has returned its cookie, and so shown that it receives at the address it claims.
#include "zytcore/core/core.h"
#include "zytcore/runtime/logging.h"
#include "zytcore/runtime/md5.h"

namespace zyt {

namespace {

constexpr int MAX_COOKIE_ATTEMPTS = 10;

/// Shifts the minute of all cookies whenever one comes out as a value that it must not have.
Relaxed<uint32_t> distractor;

int32_t cookieOf(const std::string& text)
{
    std::array<unsigned char, 16> digest{};
    CMD5::compute(text.c_str(), digest.data());
    return digest[0] | digest[1] << 8 | digest[2] << 16 | digest[3] << 24;
}

/// The reason to turn a conclusion down without creating a socket, or 0.
int32_t objectionTo(const CHandShake& conclusion, int32_t minMss)
{
    if (conclusion.version != HS_VERSION_4 && conclusion.version != HS_VERSION_5)
        return ZYT_REJECT_VERSION;
    const bool wrongType = conclusion.version == HS_VERSION_4 && conclusion.type != HS_TYPE_DATAGRAM;
    return wrongType || conclusion.mss < minMss ? ZYT_REJECT_ROGUE : 0;
}

} // namespace

// The receiver thread takes connectionLock_ inside the queue's listener lock, so these two reach the queue without it.

void CUDT::setListenState()
{
    {
        const sync::ScopedLock lock(connectionLock_);
        if (!opened_)
            throw CUDTException(MAJ_NOTSUP, MIN_GENERAL, 0);
        if (connecting_ || connected_)
            throw CUDTException(MAJ_NOTSUP, MIN_CONNECTED_SOCKET, 0);
        if (listening_.exchange(true))
            return;
    }
    if (multiplexer_->rcvQueue.setListener(shared_from_this()) < 0) {
        listening_ = false;
        throw CUDTException(MAJ_NOTSUP, MIN_ALREADY_LISTENING, 0);
    }
}

void CUDT::stopListening()
{
    if (!listening_)
        return;
    multiplexer_->rcvQueue.removeListener(this);
    listening_ = false;
}

/// The cookie of a peer for this minute, or for `correction` minutes ago. It differs from `current`.
int32_t CUDT::bake(const sockaddr_any& peer, int32_t current, int correction) const
{
    const int64_t minute = (sync::steady_clock::now() - startTime()) / 1min - correction;
    int32_t cookie = 0;
    for (int attempt = 0; attempt < MAX_COOKIE_ATTEMPTS; ++attempt) {
        cookie = cookieOf(peer.str() + ":" + std::to_string(minute + distractor));
        if (cookie != current)
            break;
        ++distractor;
    }
    return cookie;
}

int CUDT::processConnectRequest(const sockaddr_any& peer, const CPacket& packet)
{
    const auto ignore = [this](int32_t reason) { return rejectReason_ = reason; };
    if (closing_ || broken_)
        return ignore(ZYT_REJECT_CLOSE);
    CHandShake request;
    if (request.load_from(packet.getData(), packet.getLength()) != 0)
        return ignore(ZYT_REJECT_ROGUE);
    if (!packet.isControl(UMSG_HANDSHAKE)) {
        ZYT_LOG(cnlog.Error, "processConnectRequest: the packet received as handshake is not a handshake message");
        return ignore(ZYT_REJECT_ROGUE);
    }

    const int32_t cookie = bake(peer);
    if (request.reqType == REQ_INDUCTION) {
        request.cookie = cookie;
        request.version = HS_VERSION_5;
        request.type = keyLengthType(config_.pbKeyLen) | ZYT_MAGIC_CODE;
        answerInPlace(peer, packet, request);
        return 0;
    }
    if (!request.valid()) {
        ZYT_LOG(cnlog.Error, "processConnectRequest: ROGUE HS RECEIVED. Rejecting");
        return ignore(ZYT_REJECT_ROGUE);
    }
    // The minute may have turned since the induction.
    if (request.cookie != cookie && request.cookie != bake(peer, cookie, 1))
        return ignore(ZYT_REJECT_RDVCOOKIE);

    if (const int32_t objection = objectionTo(request, MIN_MSS)) {
        rejectReason_ = objection;
        request.reqType = rejection(objection);
        answerInPlace(peer, packet, request);
    } else {
        request.reqType = admit(peer, packet, request);
    }
    ZYT_LOG(cnlog.Note, "listen ret: " << request.reqType << " - " << RequestTypeStr(request.reqType));
    return request.reqType >= REQ_REJECT_BASE ? rejectionReason(request.reqType) : 0;
}

/// The answer is as long as the request, so the listener amplifies nobody's traffic.
void CUDT::answerInPlace(const sockaddr_any& peer, const CPacket& request, const CHandShake& answer) const
{
    std::vector<char> payload(request.payload().begin(), request.payload().end());
    size_t size = payload.size();
    answer.store_to(payload.data(), size);
    sendHandshake(peer, answer.id, std::as_bytes(std::span(payload)));
}

/// Has a conclusion answered by a new socket, by the one that its caller has already, or with a rejection. Returns the
/// request type of the answer.
int32_t CUDT::admit(const sockaddr_any& peer, const CPacket& packet, const CHandShake& conclusion)
{
    CHandShake answer = conclusion;
    int reason = ZYT_REJECT_IPE;
    std::shared_ptr<CUDT> existing;
    bool admitted = host_.newConnection(socketId_, peer, packet, answer, reason, existing) >= 0;
    if (admitted && existing) {
        const sync::ScopedLock lock(existing->connectionLock_);
        admitted = existing->answerConclusion(answer);
        reason = ZYT_REJECT_IPE;
    }
    if (admitted) {
        signalEvents(ZYT_EPOLL_WRITE, true);
        return REQ_CONCLUSION;
    }

    answer = conclusion;
    answer.reqType = rejection(reason);
    ZYT_LOGF(cnlog.Warn, "processConnectRequest: rsp(REJECT): %d - %s", answer.reqType, zyt_rejectreason_str(reason));
    if (conclusion.version > HS_VERSION_4) {
        const Words payload = writeHandshake(answer);
        sendHandshake(peer, conclusion.id, std::as_bytes(std::span(payload)));
    } else {
        CPacket shutdown;
        shutdown.pack(UMSG_SHUTDOWN);
        addressAndSend(shutdown, peer, 0);
    }
    return answer.reqType;
}

bool CUDT::runAcceptHook(CUDT& accepted, const sockaddr_any& peer, const CHandShake& handshake, const CPacket& packet)
{
    sync::UniqueLock lock(connectionLock_);
    const auto hook = acceptHook_;
    lock.unlock();
    if (!hook.function)
        return true;

    Extensions blocks;
    if (handshake.version > HS_VERSION_4 && (handshake.type & ZYT_HSTYPE_CONFIG) != 0)
        ZytExtractHandshakeExtensions(packet.payload(), blocks);
    std::optional<std::string> streamId = "";
    for (const auto& block : blocks) {
        if (block.command == ZYT_CMD_SID && streamId)
            streamId = blockText(block, "STREAMID", CZytConfig::MAX_STREAM_ID_LENGTH);
    }

    try {
        return streamId &&
               hook.function(hook.opaque, accepted.id(), handshake.version, peer.get(), streamId->c_str()) != -1;
    } catch (...) {
        ZYT_LOG(cnlog.Warn, "runAcceptHook: hook interrupted by exception");
        return false;
    }
}

void CUDT::acceptAndRespond(const sockaddr_any& peer, const CPacket& packet, CHandShake& handshake)
{
    const sync::ScopedLock lock(connectionLock_);
    peerAddr_ = peer;
    connRes_ = handshake;
    // Both directions count from the caller's number, which the caller checks in the answer.
    setInitialSndSeq(handshake.isn);

    const bool accepted = (!closing_ || reject(ZYT_REJECT_CLOSE)) && applyResponseSettings() && ensureCrypter() &&
                          interpretZytHandshake(handshake, packet) && prepareConnectionObjects() &&
                          startTransmission(sync::steady_clock::now()) && answerConclusion(handshake);
    if (!accepted) {
        handshake.reqType = rejection(rejectReason_);
        throw CUDTException(MAJ_SETUP, MIN_CONN_REJECTED, 0);
    }
    // This thread is the port's only reader, so it cannot miss what the caller sends on seeing the answer.
    connected_ = true;
    multiplexer_->rcvQueue.setNewEntry(shared_from_this());
}

/// Says what was agreed, the same however often the caller asks.
bool CUDT::answerConclusion(CHandShake handshake)
{
    rewriteHandshakeData(peerAddr_, handshake);
    const auto payload = createZytHandshake(ZYT_CMD_HSRSP, handshake);
    if (!payload) {
        ZYT_LOG(cnlog.Error, "acceptAndRespond: error creating handshake response");
        return false;
    }
    sendHandshake(peerAddr_, peerSocketId_, std::as_bytes(std::span(*payload)));
    return true;
}

} // namespace zyt
