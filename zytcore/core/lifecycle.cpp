// An engine from construction to the moment that it can carry data. Application threads, and the receiver thread for
// accepted sockets and non-blocking connects.
#include "zytcore/buffer/peer_cache.h"
#include "zytcore/core/core.h"

namespace zyt {

namespace {

// Takes an engine from construction to the point where it can carry data, and stops its delivery
// thread at the end. Opening wipes the state of any earlier attempt, attaching supplies the
// multiplexer whose unit pool the receive buffer needs, and the handshake code then sets sequence
// numbers, crypter and buffers before transmission starts. A set-up step that fails stores its
// reason in rejectReason_ and returns false, which ends the caller's chain of steps.
constexpr int FIRST_SENDER_BLOCKS = 32;

} // namespace

CUDT::CUDT(EngineHost& host, int32_t socketId) : host_(host), socketId_(socketId) {}

// Works on a snapshot of the listener's options, copied under the listener's connectionLock_, so
// later changes there do not reach this socket.
CUDT::CUDT(EngineHost& host, int32_t socketId, const CUDT& listener)
    : host_(host), socketId_(socketId), config_(listener.configuration())
{
    ZytOptionAction::applyPrivateDefaults(config_);
    reorder_.setTolerance(config_.lossMaxTtl);
}

CUDT::~CUDT()
{
    // Set before the wake-up, so that a thread released by it finds the flag up. The join comes
    // last because the delivery thread works on this object's members.
    closing_ = true;
    releaseSynch();
    joinDeliveryThread();
}

void CUDT::open()
{
    const sync::ScopedLock lock(connectionLock_);
    clearData();
    opened_ = true;
}

void CUDT::cancelOpen()
{
    const sync::ScopedLock lock(connectionLock_);
    opened_ = false;
}

void CUDT::attach(std::shared_ptr<CMultiplexer> multiplexer)
{
    const sync::ScopedLock lock(connectionLock_);
    multiplexer_ = std::move(multiplexer);
}

CZytConfig CUDT::configuration() const
{
    const sync::ScopedLock lock(connectionLock_);
    return config_;
}

void CUDT::installAcceptHook(zyt_listen_callback_fn* hook, void* opaque)
{
    const sync::ScopedLock lock(connectionLock_);
    // Function and opaque pointer change together under the lock; runAcceptHook() copies the pair
    // under the same lock and so never mixes two installations.
    acceptHook_ = {hook, opaque};
}

void CUDT::installConnectHook(zyt_connect_callback_fn* hook, void* opaque)
{
    const sync::ScopedLock lock(connectionLock_);
    connectHook_ = {hook, opaque};
}

std::string CUDT::CONID() const
{
    return "@" + std::to_string(socketId_) + ":";
}

/// Takes up the options as they are now, and forgets whatever a failed attempt to connect has left behind.
void CUDT::clearData()
{
    startTime_ = sync::steady_clock::now();
    maxPayloadSize_ = config_.mss - PACKET_OVERHEAD;

    rcvLatencyMs_ = config_.rcvLatency;
    peerLatencyMs_ = 0;
    tooLateDropOn_ = config_.tooLateDrop;
    // These hold only what a handshake has agreed, so each starts as false whatever the local
    // options say.
    for (Relaxed<bool>* agreed : {&tsbpdOn_, &peerTsbpd_, &peerTooLateDrop_, &peerNakReport_, &peerRexmitFlag_})
        *agreed = false;
    legacyHsRetriesLeft_ = LEGACY_HS_ATTEMPTS;

    connReq_ = connRes_ = {};
    rendezvousState_ = CHandShake::RVS_INVALID;
    handshakeSide_ = HSD_UNDECIDED;
    extensionsAccepted_ = securityAbort_ = false;
    peerSocketId_ = 0;
    rcvPeerStartTime_ = {};
    kmAnswer_ = {};
    // Without this, createCrypter() would return early and keep the side and key settings of the
    // failed attempt.
    cryptoControl_.reset();
}

void CUDT::setInitialSndSeq(int32_t isn)
{
    const sync::ScopedLock lock(ackLock_);
    isn_ = sndLastAck_ = sndLastFullAck_ = sndLastAck2_ = isn;
    sndCurrSeqNo_ = SeqNoTools::previous(isn);
}

void CUDT::setInitialRcvSeq(int32_t isn)
{
    // With isn 1000 the last received number becomes 999, so firstMissingSeq() yields 1000, equal
    // to rcvLastAckAck_, and no ACK leaves before data arrives.
    rcvLastAck_ = rcvLastSkipAck_ = rcvLastAckAck_ = isn;
    rcvCurrSeqNo_ = rcvCurrPhySeqNo_ = SeqNoTools::previous(isn);
}

// Needs the multiplexer and maxPayloadSize_ in place. The two locks are taken in turn, never
// nested, and running out of memory becomes a rejection instead of an exception.
bool CUDT::prepareConnectionObjects()
try {
    {
        const sync::ScopedLock lock(ackLock_);
        sndBuffer_ = std::make_unique<CSndBuffer>(FIRST_SENDER_BLOCKS, maxPayloadSize_);
    }
    {
        const sync::ScopedLock lock(rcvBufferLock_);
        rcvBuffer_ = std::make_unique<CRcvBuffer>(multiplexer_->rcvQueue.unitPool(), config_.rcvBufSize);
    }
    return true;
} catch (const std::bad_alloc&) {
    return reject(ZYT_REJECT_RESOURCE);
}

/// A side that has not made itself the initiator by the conclusion is the responder.
bool CUDT::ensureCrypter()
{
    const bool bidirectional = connRes_.version > HS_VERSION_4;
    return createCrypter(bidirectional ? HSD_RESPONDER : legacySide(), bidirectional);
}

/// The first call settles the handshake side; later ones do nothing.
bool CUDT::createCrypter(HandshakeSide side, bool bidirectional)
{
    if (cryptoControl_)
        return true;
    handshakeSide_ = side;
    // On a version-4 connection only the sending side passes on its configured key length; the
    // other passes 0.
    const CryptoSettings settings{socketId_, config_.passphrase,
                                  bidirectional || config_.sender ? static_cast<size_t>(config_.pbKeyLen) : 0,
                                  config_.kmRefreshRate, config_.kmPreAnnounce};
    cryptoControl_ = std::make_unique<CCryptoControl>(static_cast<CryptoHost&>(*this), settings);
    return cryptoControl_->init(side, bidirectional) || reject(ZYT_REJECT_RESOURCE);
}

/// The last step of every set-up, once the handshake has settled the options.
bool CUDT::startTransmission(TimePoint now)
{
    updateAfterZytHandshake(connRes_.version);

    rcvTimeWindow_ = ArrivalWindow(now);
    lastRspTime_ = lastAckTime_ = sndLastAck2Time_ = now;
    lastSendTime_ = now;
    nextAckTime_ = now + ACK_INTERVAL;
    nextNakTime_ = now + nakInterval_;

    CInfoBlock earlier(peerAddr_);
    const bool knownHost = host_.peerInfoCache().lookup(earlier);

    const sync::ScopedLock lock(ackLock_);
    // A peer met before starts from its remembered round trip and bandwidth, set before setupCC()
    // runs.
    if (knownHost) {
        rtt_.assume(earlier.rttUs);
        bandwidth_ = earlier.bandwidth;
    }
    flowWindowSize_ = connRes_.flightFlagSize;
    lastRspAckTime_ = now;
    lastSampleTime_ = startTime_;
    const int32_t reason = setupCC(now);
    return reason == 0 || reject(reason);
}

CUDT::TimePoint CUDT::deadlineAfter(int32_t timeoutMs)
{
    // A negative timeout means no deadline, and 0 gives one that has passed by the time it is
    // checked.
    return timeoutMs < 0 ? TimePoint::max() : sync::steady_clock::now() + sync::milliseconds_from(timeoutMs);
}

bool CUDT::waitOn(sync::Condition& condition, sync::UniqueLock& lock, TimePoint deadline)
{
    if (deadline != TimePoint::max())
        return condition.wait_until(lock, deadline);
    condition.wait(lock);
    // Without a deadline every wake-up counts as success, so callers must test their condition
    // again, as awaitData() does in its loop.
    return true;
}

// Returns false so that a check can end in "|| reject(reason)".
bool CUDT::reject(int32_t reason)
{
    rejectReason_ = reason;
    return false;
}

} // namespace zyt
