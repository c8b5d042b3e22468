// Socket options: when they may be set, what they do to a running connection, and the answers that only the connection
// knows. Application threads. The store itself is in socketconfig.h.
#include "zytcore/core/core.h"
#include "zytcore/runtime/logging.h"

#include <net/if.h>

namespace zyt {

// Sets and reads a socket's options under connectionLock_. setOpt checks the connection's state
// against the option's restriction, stores the value in config_ and, once connected, lets
// applyLiveOption carry it to the running parts. getOpt asks liveOption first and falls back to
// the store. Some paths take ackLock_ or rcvBufferLock_ while connectionLock_ is held, so taking
// them in the opposite order elsewhere could deadlock.
void CUDT::setOpt(int option, const void* value, int length)
{
    if (broken_ || closing_)
        throw CUDTException(MAJ_CONNECTION, MIN_BROKEN, 0);
    if (option < 0 || option >= ZYTO_COUNT)
        throw CUDTException(MAJ_NOTSUP, MIN_BAD_PARAMS, 0);

    // The state may change during the wait for this lock, so the early test of closing_ is not
    // enough and is repeated below.
    const sync::ScopedLock lock(connectionLock_);
    const auto restriction = ZytOptionAction::restriction(option);
    if (restriction == ZytOptionAction::BeforeBind && opened_)
        throw CUDTException(MAJ_NOTSUP, MIN_BOUND_SOCKET, 0);
    // An attempt in progress and a listening socket block the change just as an established
    // connection does.
    if (restriction == ZytOptionAction::BeforeConnect && (connected_ || connecting_ || listening_))
        throw CUDTException(MAJ_NOTSUP, MIN_CONNECTED_SOCKET, 0);
    // Closing clears the flags above, while the port's threads may still be reading the options.
    if (closing_)
        throw CUDTException(MAJ_CONNECTION, MIN_BROKEN, 0);

    if (config_.set(option, value, length) == -1) {
        ZYT_LOG(aclog.Error, CONID() << "OPTION: #" << option << " UNKNOWN");
        throw CUDTException(MAJ_NOTSUP, MIN_BAD_PARAMS, 0);
    }
    // On an unconnected socket the new value just waits in config_.
    if (restriction == ZytOptionAction::Live && connected_)
        applyLiveOption(option);
}

void CUDT::applyLiveOption(int option)
{
    // `cause` tells congestion control which setting has changed. The sender thread packs under
    // ackLock_, so it cannot run in the middle of the update.
    const auto reapplyBandwidth = [this](EInitEvent cause) {
        const sync::ScopedLock lock(ackLock_);
        updateCC(TRANSEV_INIT, {cause, sync::steady_clock::now()});
    };

    if (option == ZYTO_MAXBW) {
        reapplyBandwidth(INITEV_RESET);
    } else if (option == ZYTO_INPUTBW || option == ZYTO_MININPUTBW) {
        reapplyBandwidth(INITEV_INPUTBW);
    } else if (option == ZYTO_OHEADBW) {
        reapplyBandwidth(INITEV_OHEADBW);
    } else if (option == ZYTO_LOSSMAXTTL) {
        const sync::ScopedLock lock(rcvBufferLock_);
        reorder_.setTolerance(config_.lossMaxTtl);
    }
}

void CUDT::getOpt(int option, void* out, int& length)
{
    const sync::ScopedLock lock(connectionLock_);
    std::array<char, IFNAMSIZ> device{};
    // The order matters, because a live value must hide the stored one. On a connected socket
    // ZYTO_TLPKTDROP, for instance, gives the drop mode in force, not the configured one.
    if (const auto value = liveOption(option))
        writeInt32Option(*value, out, length);
    else if (option == ZYTO_TLPKTDROP && connected_)
        writeBoolOption(tooLateDropOn_, out, length);
    else if (option == ZYTO_BINDTODEVICE && multiplexer_ &&
             multiplexer_->sndQueue.getBind(device.data(), device.size()))
        writeDeviceOption(device.data(), out, length);
    else
        config_.get(option, out, length);
}

/// The value of a 32-bit option, if the connection knows better than the store.
std::optional<int32_t> CUDT::liveOption(int option)
{
    // Until cryptoControl_ exists, both directions read as unsecured.
    const auto keyState = [this](bool sending) {
        if (!cryptoControl_)
            return ZYT_KM_UNSECURED;
        return sending ? cryptoControl_->senderState() : cryptoControl_->receiverState();
    };
    // An empty result before the connection is up sends getOpt on to the configured value.
    const auto onceConnected = [this](int32_t value) { return connected_ ? std::optional(value) : std::nullopt; };

    switch (option) {
    case ZYTO_INITSEQ:
        return isn();
    case ZYTO_SOCKSTATE:
        return host_.getStatus(socketId_);
    case ZYTO_EVENTS:
        return pendingEvents();
    // A buffer that does not exist yet counts as empty.
    case ZYTO_SNDBUFFERED: {
        const sync::ScopedLock lock(ackLock_);
        return sndBuffer_ ? sndBuffer_->getCurrBufSize() : 0;
    }
    case ZYTO_RCVBUFFERED: {
        const sync::ScopedLock lock(rcvBufferLock_);
        return rcvBuffer_ ? rcvBuffer_->getRcvDataSize() : 0;
    }
    case ZYTO_LATENCY:
    case ZYTO_RCVLATENCY:
        return onceConnected(rcvLatencyMs_);
    case ZYTO_PEERLATENCY:
        return onceConnected(peerLatencyMs_);
    case ZYTO_PEERPROTOVERSION:
        return peerVersion_.load();
    case ZYTO_PBKEYLEN:
        return cryptoControl_ ? static_cast<int32_t>(cryptoControl_->keyLength()) : config_.pbKeyLen;
    case ZYTO_KMSTATE:
        // This option covers one direction: sending if the socket is marked as the sender,
        // otherwise receiving.
        return keyState(config_.sender);
    case ZYTO_SENDKMSTATE:
        return keyState(true);
    case ZYTO_RECVKMSTATE:
        return keyState(false);
    case ZYTO_IPTTL:
        return multiplexer_ ? multiplexer_->sndQueue.getIpTTL() : config_.ipTtl;
    case ZYTO_IPTOS:
        return multiplexer_ ? multiplexer_->sndQueue.getIpToS() : config_.ipTos;
    default:
        return std::nullopt;
    }
}

int32_t CUDT::pendingEvents()
{
    // An error is reported alone, without the read and write bits.
    if (broken_)
        return ZYT_EPOLL_ERROR;
    return (hasDataReady() ? ZYT_EPOLL_READ : 0) | (hasRoomToSend() ? ZYT_EPOLL_WRITE : 0);
}

bool CUDT::setStreamId(std::string_view streamId)
{
    const sync::ScopedLock lock(connectionLock_);
    // Unlike setOpt, this reports failure by its result. A text of exactly the maximum length is
    // accepted.
    if (connected_ || streamId.size() > CZytConfig::MAX_STREAM_ID_LENGTH)
        return false;
    config_.streamId = streamId;
    return true;
}

std::string CUDT::getStreamId() const
{
    const sync::ScopedLock lock(connectionLock_);
    // The text ends at the first zero byte, so "ab\0c" gives "ab". Without one, find returns npos
    // and substr takes everything.
    return config_.streamId.substr(0, config_.streamId.find('\0'));
}

} // namespace zyt
