// How a connection ends, by a close on any thread or by a break on one of the port's, and who gets to know.
#include "zytcore/buffer/peer_cache.h"
#include "zytcore/core/core.h"

namespace zyt {

bool CUDT::closeInternal()
{
    if (!opened_ || !linger())
        return false;

    host_.polling().withdraw(socketId_, pollIds_);
    closing_ = true;
    stopListening();
    {
        const sync::ScopedLock lock(connectionLock_);
        if (connecting_.exchange(false))
            multiplexer_->rcvQueue.removeConnector(socketId_);
        if (connected_)
            disconnect();
        if (cryptoControl_) {
            const sync::ScopedLock sendingSide(ackLock_);
            cryptoControl_->close();
        }
        peerVersion_ = 0;
        opened_ = false;
    }
    releaseSynch();
    joinDeliveryThread();
    return true;
}

/// Waits for the peer to acknowledge all that was sent. False if it would have to, but must not block.
bool CUDT::linger()
{
    const Linger option = config_.linger;
    if (option.l_onoff == 0)
        return true;

    sync::UniqueLock lock(ackLock_);
    if (sync::isZero(lingerExpiration_))
        lingerExpiration_ = sync::steady_clock::now() + std::chrono::seconds(option.l_linger.load());
    while (hasDataToLingerFor(sync::steady_clock::now())) {
        if (!config_.sndSyn)
            return false;
        sendBlockCond_.wait_until(lock, lingerExpiration_);
    }
    return true;
}

bool CUDT::hasDataToLingerFor(TimePoint now) const
{
    return stillConnected() && sndBuffer_->getCurrBufSize() > 0 && now < lingerExpiration_;
}

bool CUDT::stillLingers(TimePoint now) const
{
    const sync::ScopedLock lock(ackLock_);
    return hasDataToLingerFor(now);
}

void CUDT::disconnect()
{
    multiplexer_->sndQueue.sendList().remove(*this);
    if (!peerShutdown_)
        sendShutdown();

    CInfoBlock learned(peerAddr_);
    learned.rttUs = rtt_.smoothed();
    {
        const sync::ScopedLock lock(ackLock_);
        learned.bandwidth = bandwidth_;
    }
    host_.peerInfoCache().update(learned);

    connected_ = false;
    multiplexer_->rcvQueue.wakeTimers(*this);
}

/// Wakes every thread that waits in the engine. Passing through a lock first ensures that a thread which has looked
/// at the flags is waiting by now.
void CUDT::releaseSynch()
{
    {
        const sync::ScopedLock lock(ackLock_);
        sendBlockCond_.notify_all();
    }
    const sync::ScopedLock lock(rcvBufferLock_);
    recvDataCond_.notify_all();
    tsbpdCond_.notify_all();
}

void CUDT::markBroken(int graceRounds)
{
    brokenCounter_ = graceRounds;
    broken_ = true;
    releaseSynch();
}

bool CUDT::spendGraceRound()
{
    if (keepsUnreadData_)
        return true;
    if (brokenCounter_ <= 0)
        return false;
    --brokenCounter_;
    return true;
}

/// Reception cannot go on, and the peer has to be told.
void CUDT::processClose()
{
    sendShutdown();
    peerShutdown_ = true;
    if (endReception())
        updateBrokenConnection(GRACE_AFTER_SHUTDOWN);
}

void CUDT::processCtrlShutdown()
{
    peerShutdown_ = true;
    breakConnection(GRACE_AFTER_SHUTDOWN);
}

/// With no lock held, as it calls the application.
void CUDT::breakConnection(int graceRounds)
{
    if (!endReception())
        return;
    updateBrokenConnection(graceRounds);
    completeBrokenConnectionDependencies(ZYT_E_BROKEN);
}

/// Makes readable all that can still be delivered, before any reader learns of the break. False if that was done
/// before.
bool CUDT::endReception()
{
    const sync::ScopedLock lock(rcvBufferLock_);
    if (!sync::isZero(playoutEnd_))
        return false;
    playoutEnd_ = sync::steady_clock::now() + sync::milliseconds_from(rcvLatencyMs_) + ACK_INTERVAL;

    // A light ACK frees the peer's buffer without making the data readable here, so the peer's shutdown can arrive
    // before the full ACK that would.
    const bool skipsGaps = tsbpdOn_ && tooLateDropOn_;
    ackDataUpTo(skipsGaps ? SeqNoTools::next(rcvCurrSeqNo_) : firstMissingSeq());
    endedCleanly_ = peerShutdown_ && rcvLossList_.getLossLength() == 0 && !refusedSeqNo_;
    endOfStreamUnread_ = endedCleanly_ && !config_.messageApi;
    return true;
}

void CUDT::updateBrokenConnection(int graceRounds)
{
    closing_ = true;
    markBroken(graceRounds);
    signalEvents(CEPoll::READ_WRITE_ERROR, true);
    sync::CGlobEvent::triggerEvent();
}

void CUDT::completeBrokenConnectionDependencies(int errorCode)
{
    sync::UniqueLock lock(connectionLock_);
    const auto hook = connectHook_;
    const sockaddr_any peer = peerAddr_;
    lock.unlock();
    if (hook.function)
        hook.function(hook.opaque, socketId_, errorCode, peer.get(), -1);
}

void CUDT::addEPoll(int container)
{
    host_.polling().addId(pollIds_, container);
    // The end of the connection, or of the attempt, is announced only once.
    if (connectFailed_ || (connected_ && broken_))
        signalEvents(CEPoll::READ_WRITE_ERROR, true);
    if (!stillConnected())
        return;

    {
        const sync::ScopedLock lock(rcvBufferLock_);
        if (dataReady(usualReading()))
            signalEvents(ZYT_EPOLL_READ, true);
    }
    const sync::ScopedLock lock(ackLock_);
    if (sndBuffersLeft() > 0)
        signalEvents(ZYT_EPOLL_WRITE, true);
}

void CUDT::removeEPollEvents(int container)
{
    host_.polling().clearReadWrite(socketId_, container);
}

void CUDT::removeEPollID(int container)
{
    host_.polling().removeId(pollIds_, container);
}

} // namespace zyt
