// Extension messages on an established connection. A version-4 peer negotiates with them what version 5 puts into its
// handshake, and peers of every version use them for new keys. The receiver thread, and the sender thread for the
// first request.
#include "zytcore/core/core.h"
#include "zytcore/runtime/logging.h"

namespace zyt {

void CUDT::processCtrlUserDefined(const CPacket& packet, TimePoint now)
{
    if (!processZytMsg(packet))
        reportEvent(TRANSEV_CUSTOM, {&packet, now});
}

/// False if the message is none of the protocol's own.
bool CUDT::processZytMsg(const CPacket& packet)
{
    switch (packet.getExtendedType()) {
    case ZYT_CMD_HSREQ:
    case ZYT_CMD_HSRSP:
        // What a version-5 handshake has settled is not open to a later message.
        if (connRes_.version <= HS_VERSION_4)
            processLegacyHandshake(packet);
        return true;
    case ZYT_CMD_KMREQ:
        processKeyRequest(packet);
        return true;
    case ZYT_CMD_KMRSP: {
        const sync::ScopedLock lock(ackLock_);
        cryptoControl_->processZytMsg_KMRSP(wordsToBytes(WordReader(packet.payload())));
        return true;
    }
    default:
        return false;
    }
}

void CUDT::processLegacyHandshake(const CPacket& packet)
{
    const sync::ScopedLock lock(connectionLock_);
    const WordReader body(packet.payload());
    const int answer = packet.getExtendedType() == ZYT_CMD_HSREQ
                           ? processZytMsg_HSREQ(body, packet.getMsgTimeStamp(), HS_VERSION_4)
                           : processZytMsg_HSRSP(body, packet.getMsgTimeStamp(), HS_VERSION_4);
    if (answer != NO_ANSWER)
        sendZytMsg(answer);
    updateAfterZytHandshake(HS_VERSION_4);
    // Data that came before the request now needs the delivery thread.
    wakeDelivery_ = ensureDeliveryThread();
}

void CUDT::processKeyRequest(const CPacket& packet)
{
    const sync::ScopedLock lock(ackLock_);
    const auto answer = cryptoControl_->processZytMsg_KMREQ(wordsToBytes(WordReader(packet.payload())), HS_VERSION_4);
    if (!answer)
        ZYT_LOG(cnlog.Warn, "KMREQ failed to process the request - ignoring");
    else if (answer->isState() && config_.enforcedEncryption)
        ZYT_LOG(cnlog.Warn, "KMREQ FAILURE: " << KmStateStr(answer->state()) << " - rejecting per enforced encryption");
    else
        sendZytMsg(ZYT_CMD_KMRSP, answer->bytes());
}

/// Key material needs ackLock_; a response, or the refusal ZYT_CMD_NONE, needs connectionLock_.
void CUDT::sendZytMsg(int command, std::span<const uint8_t> keyMaterial)
{
    Words body;
    switch (command) {
    case ZYT_CMD_HSREQ:
        body = prepareZytHsMsg(ZYT_CMD_HSREQ);
        break;
    case ZYT_CMD_HSRSP:
    case ZYT_CMD_NONE:
        body = prepareZytHsMsg(ZYT_CMD_HSRSP);
        break;
    case ZYT_CMD_KMREQ:
    case ZYT_CMD_KMRSP:
        body = bytesToWords(keyMaterial);
        cryptoControl_->updateKmState(command, body.size());
        break;
    default:
        ZYT_LOGF(cnlog.Error, "sndZytMsg: IPE: cmd=%d unsupported", command);
    }
    if (body.empty())
        return;

    CPacket packet;
    packet.pack(UMSG_EXT, &command, body.data(), std::span(body).size_bytes());
    addressAndSend(packet, peerAddr_, peerSocketId_);
}

bool CUDT::legacyRequestsLeft() const
{
    return legacyHsRetriesLeft_ > 0 && config_.tsbpdMode && config_.sender;
}

bool CUDT::awaitsLegacyResponse() const
{
    return legacyRequestsLeft() && legacyHsRetriesLeft_ < LEGACY_HS_ATTEMPTS && handshakeSide_ == HSD_INITIATOR;
}

/// Under ackLock_. The first request leaves with the first data packet; the timers repeat it every one and a half round
/// trips.
void CUDT::considerLegacyZytHandshake(bool sendingData, TimePoint now)
{
    const bool due = sendingData
                         ? legacyRequestsLeft() && legacyHsRetriesLeft_ == LEGACY_HS_ATTEMPTS
                         : awaitsLegacyResponse() && now >= legacyHsLastSendTime_ + Duration(rtt_.smoothed()) * 3 / 2;
    if (!due)
        return;
    legacyHsLastSendTime_ = now;
    --legacyHsRetriesLeft_;
    sendZytMsg(ZYT_CMD_HSREQ);
}

} // namespace zyt
