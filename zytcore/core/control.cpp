// Control packets on their way in and out. The receiver thread dispatches; any thread may send.
#include "zytcore/core/core.h"

namespace zyt {

namespace {

/// A packet borrows its body as writable, but one that is being sent is only read.
template <typename T>
void* borrow(std::span<const T> body)
{
    return const_cast<T*>(body.data());
}

} // namespace

void CUDT::heardFromPeer(TimePoint now)
{
    expCount_ = 1;
    lastRspTime_ = now;
}

void CUDT::processCtrl(const CPacket& packet, TimePoint, TimePoint now)
{
    heardFromPeer(now);
    switch (packet.getType()) {
    case UMSG_HANDSHAKE:
        return processCtrlHS(packet);
    case UMSG_KEEPALIVE:
        return handleKeepalive(packet);
    case UMSG_ACK:
        handleKeepalive(packet);
        return processCtrlAck(packet, now);
    case UMSG_LOSSREPORT:
        return processCtrlLossReport(packet, now);
    case UMSG_CGWARNING:
        return processCongestionWarning();
    case UMSG_SHUTDOWN:
        return processCtrlShutdown();
    case UMSG_ACKACK:
        return processCtrlAckAck(packet, now);
    case UMSG_DROPREQ:
        return processCtrlDropReq(packet);
    case UMSG_PEERERROR:
        return processPeerError();
    case UMSG_EXT:
        return processCtrlUserDefined(packet, now);
    }
}

/// In a pause of the data, only the peer's keep-alives, or the ACKs that take their place, show that its timestamps
/// have wrapped.
void CUDT::handleKeepalive(const CPacket& packet)
{
    if (!tsbpdOn_)
        return;
    const sync::ScopedLock lock(rcvBufferLock_);
    rcvBuffer_->noteTimestamp(packet.getMsgTimeStamp());
}

/// Slows down by an eighth, until the timers that follow ask the controller again.
void CUDT::processCongestionWarning()
{
    const sync::ScopedLock lock(ackLock_);
    pacer_.setSendInterval(pacer_.sendInterval() * 9 / 8);
    lastTimerCheck_ = {};
}

void CUDT::processPeerError()
{
    const sync::ScopedLock lock(ackLock_);
    peerHealthy_ = false;
    wakeWriters_ = true;
}

/// From the receiver thread the packet leaves with the others of the round, from any other at once.
void CUDT::sendCtrl(UDTMessageType type, TimePoint now, int32_t argument, std::span<const uint32_t> body)
{
    CPacket packet;
    packet.pack(type, &argument, borrow(body), body.size_bytes());
    packet.setTimestamp(timestampAt(now));
    packet.setDestId(peerSocketId_);
    multiplexer_->rcvQueue.reply(peerAddr_, packet);
    lastSendTime_ = now;
}

void CUDT::sendDropRequest(int32_t msgNo, SeqRange range, TimePoint now)
{
    sendCtrl(UMSG_DROPREQ, now, msgNo,
             std::array{static_cast<uint32_t>(range.first), static_cast<uint32_t>(range.last)});
}

void CUDT::sendShutdown()
{
    if (peerSocketId_ != 0)
        sendCtrl(UMSG_SHUTDOWN, sync::steady_clock::now());
}

void CUDT::sendHandshake(const sockaddr_any& peer, int32_t destId, std::span<const std::byte> payload) const
{
    CPacket packet;
    packet.pack(UMSG_HANDSHAKE, nullptr, borrow(payload), payload.size());
    addressAndSend(packet, peer, destId);
}

/// Sends at once, with a fresh timestamp: the peer derives its play times from that of a handshake.
void CUDT::addressAndSend(CPacket& packet, const sockaddr_any& peer, int32_t destId) const
{
    packet.setDestId(destId);
    packet.setTimestamp(timestampAt(sync::steady_clock::now()));
    multiplexer_->sndQueue.sendto(peer, packet);
}

} // namespace zyt
