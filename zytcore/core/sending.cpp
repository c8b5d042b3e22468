// The sending calls: they check a message, wait for room and store it in the sender buffer, from which the sender
// thread takes it (packing.cpp). Application threads.
#include "zytcore/core/core.h"
#include "zytcore/runtime/logging.h"

#include <algorithm>
#include <fstream>

namespace zyt {

namespace {

/// However short the latency, data is not given up before it is this old: a key frame may take that long to leave.
constexpr int64_t MIN_DROP_AGE_MS = 1000;
/// Two periods of the ACK timer, for an acknowledgement that is on its way.
constexpr int64_t DROP_MARGIN_MS = 20;

/// Positions the file, and returns how much of it is to be sent; a `size` of -1 stands for all the rest.
int64_t seekForSending(std::fstream& file, int64_t offset, int64_t size)
{
    if (size == -1) {
        const int64_t length = file.seekg(0, std::ios::end).tellg();
        if (offset < 0 || length < offset)
            throw CUDTException(MAJ_FILESYSTEM, MIN_SEEK_READ, -1);
        size = length - offset;
    }
    if (!file.seekg(offset).good())
        throw CUDTException(MAJ_FILESYSTEM, MIN_SEEK_READ, -1);
    return size;
}

} // namespace

int CUDT::sendmsg(const char* data, int length, int ttl, bool inOrder, int64_t sourceTime)
{
    ZYT_MsgCtrl_ control = zyt_msgctrl_default;
    control.ttlMs = ttl;
    control.inOrder = inOrder ? 1 : 0;
    control.sourceTime = sourceTime;
    return sendmsg2(data, length, control);
}

int CUDT::sendmsg2(const char* data, int length, ZYT_MsgCtrl_& control)
{
    requireConnection();
    if (length <= 0) {
        ZYT_LOG(aslog.Error, "INVALID: Data size for sending declared with length: " << length);
        return 0;
    }
    checkMessage(data, length, control);
    requireUsableKeys();

    const sync::ScopedLock oneSender(sendLock_);
    TimePoint now = sync::steady_clock::now();
    sync::UniqueLock lock(ackLock_);
    requireConnection(); // It may have ended while another sender was waiting for room.
    const bool congested = checkNeedDrop(now);

    // A message goes in whole or not at all; of a stream, as much as fits.
    const int needed = config_.messageApi ? (length - 1) / maxPayloadSize_ + 1 : 1;
    if (sndBuffersLeft() < needed) {
        if (!config_.sndSyn)
            throw CUDTException(MAJ_AGAIN, MIN_NO_SEND_SPACE, 0);
        waitForRoom(lock, needed, config_.sndTimeoutMs);
        now = sync::steady_clock::now();
    }
    length = static_cast<int>(std::min(int64_t{length}, int64_t{sndBuffersLeft()} * maxPayloadSize_));

    checkSourceTime(control);
    store(lock, {data, static_cast<size_t>(length)}, control, congested, now);
    return length;
}

int64_t CUDT::sendfile(std::fstream& file, int64_t& offset, int64_t size, int block)
{
    requireConnection();
    if (size < 1 && size != -1)
        return 0;
    if (block <= 0)
        throw CUDTException(MAJ_NOTSUP, MIN_BAD_PARAMS, 0);
    if (!congestion_->checkTransArgs(ZytCongestion::API_FILE, ZytCongestion::DIR_SEND, nullptr, size, -1, false))
        throw CUDTException(MAJ_NOTSUP, MIN_BUFFER_API, 0);
    requireUsableKeys();

    const sync::ScopedLock oneSender(sendLock_);
    size = seekForSending(file, offset, size);
    // The disk is read outside ackLock_, which the port's threads need.
    std::vector<char> piece(std::min<int64_t>(size, block));
    for (int64_t remaining = size; remaining > 0;) {
        const int64_t wanted = std::min<int64_t>(remaining, block);
        const int64_t got = file.read(piece.data(), wanted).gcount();
        if (got > 0) {
            ZYT_MsgCtrl_ control = zyt_msgctrl_default;
            control.inOrder = 1;
            sync::UniqueLock lock(ackLock_);
            waitForRoom(lock, 1, -1);
            store(lock, {piece.data(), static_cast<size_t>(got)}, control, false, sync::steady_clock::now());
        }
        offset += got;
        remaining -= got;
        if (got < wanted)
            throw CUDTException(MAJ_FILESYSTEM, MIN_WRITE, -1);
    }
    return size;
}

bool CUDT::hasRoomToSend() const
{
    const sync::ScopedLock lock(ackLock_);
    return connected_ && sndBuffersLeft() > 0;
}

bool CUDT::overrideSndSeqNo(int32_t seq)
{
    const sync::ScopedLock lock(ackLock_);
    const int32_t step = SeqNoTools::offset(sndCurrSeqNo_, seq);
    // The blocks in the buffer are numbered on from sndLastAck_, so a new number there would renumber them.
    const bool inFlight = sndBuffer_ && sndBuffer_->getCurrBufSize() > 0;
    if (inFlight || step < 0 || step > SEQ_NO_THRESHOLD) {
        ZYT_LOG(gslog.Error, CONID() << "IPE: Overridding with seq %" << seq << " DISCREPANCY against current %"
                                     << sndCurrSeqNo_ << " and next sched %" << sndNextSeqNo() << " - diff=" << step);
        return false;
    }
    sndLastAck_ = sndLastFullAck_ = seq;
    sndCurrSeqNo_ = SeqNoTools::previous(seq);
    return true;
}

void CUDT::requireConnection() const
{
    if (broken_ || closing_)
        throw CUDTException(MAJ_CONNECTION, MIN_BROKEN, 0);
    if (!connected_)
        throw CUDTException(MAJ_CONNECTION, MIN_NO_CONNECTION, 0);
}

void CUDT::requireUsableKeys() const
{
    if (!cryptoControl_->hasSecret() || cryptoControl_->hasSenderSession())
        return;
    ZYT_LOG(aslog.Error, "Encryption is required, but the peer did not supply correct credentials. Sending rejected.");
    throw CUDTException(MAJ_SETUP, MIN_SECURITY_ABORT, 0);
}

void CUDT::checkMessage(const char* data, int length, const ZYT_MsgCtrl_& control) const
{
    if (control.msgNo != -1 && (control.msgNo < 1 || control.msgNo > MAX_MSG_NO)) {
        ZYT_LOG(aslog.Error,
                "INVALID forced msgno " << control.msgNo << ": can be -1 (trap) or <1..." << MAX_MSG_NO << ">");
        throw CUDTException(MAJ_NOTSUP, MIN_BAD_PARAMS, -1);
    }

    const bool messages = config_.messageApi;
    if (!congestion_->checkTransArgs(messages ? ZytCongestion::API_MESSAGE : ZytCongestion::API_BUFFER,
                                     ZytCongestion::DIR_SEND, data, length, control.ttlMs, control.inOrder != 0))
        throw CUDTException(MAJ_NOTSUP, messages ? MIN_MESSAGE_API : MIN_BUFFER_API, 0);

    const int64_t capacity = int64_t{config_.sndBufSize} * maxPayloadSize_;
    if (messages && length > capacity) {
        ZYT_LOG(aslog.Error, "Message length (" << length << ") exceeds the size of sending buffer: " << capacity
                                                << ". Use ZYTO_SNDBUF if needed.");
        throw CUDTException(MAJ_NOTSUP, MIN_MESSAGE_TOO_LARGE, 0);
    }
}

void CUDT::checkSourceTime(ZYT_MsgCtrl_& control) const
{
    if (control.sourceTime != 0 && control.sourceTime < startTime().time_since_epoch().count()) {
        ZYT_LOG(aslog.Error, "Wrong source time was provided. Sending is rejected.");
        throw CUDTException(MAJ_NOTSUP, MIN_MESSAGE_API, -1);
    }
    if (!config_.messageApi || !tsbpdOn_)
        control.sourceTime = 0;
}

int CUDT::sndBuffersLeft() const
{
    return config_.sndBufSize - sndBuffer_->getCurrBufSize();
}

int32_t CUDT::sndNextSeqNo() const
{
    return SeqNoTools::add(sndLastAck_, sndBuffer_ ? sndBuffer_->getCurrBufSize() : 0);
}

/// Gives up what the peer could no longer play in time. True if the buffer is falling behind.
bool CUDT::checkNeedDrop(TimePoint now)
{
    if (!peerTooLateDrop_)
        return false;
    if (!config_.messageApi) {
        ZYT_LOG(aslog.Error, "The ZYTO_TLPKTDROP flag can only be used with message API.");
        throw CUDTException(MAJ_NOTSUP, MIN_BUFFER_API, 0);
    }

    const int64_t spanMs = sndBuffer_->fullness().spanMs;
    const int64_t dropDelayMs = config_.sndDropDelay;
    const int64_t thresholdMs = std::max(peerLatencyMs_ + dropDelayMs, MIN_DROP_AGE_MS) + DROP_MARGIN_MS;
    if (dropDelayMs >= 0 && spanMs > thresholdMs) {
        const auto dropped = sndBuffer_->dropLateData(now - sync::milliseconds_from(thresholdMs), now);
        sndStats_.total.dropped.add(dropped.bytes, dropped.packets);
        if (dropped.packets > 0) {
            forgetSentBefore(SeqNoTools::add(sndLastAck_, dropped.packets));
            // If light ACKs have used up the window, the full ACK that would open it has just become stale.
            flowWindowSize_ = std::max(flowWindowSize_, 1);
        }
    }
    return spanMs > peerLatencyMs_ / 2;
}

/// The packets before `seq` have left the buffer, acknowledged or dropped.
void CUDT::forgetSentBefore(int32_t seq)
{
    const int32_t last = SeqNoTools::previous(seq);
    sndLastAck_ = seq;
    sndLossList_.removeUpTo(last);
    if (SeqNoTools::compare(sndCurrSeqNo_, last) < 0)
        sndCurrSeqNo_ = last;
    signalEvents(ZYT_EPOLL_WRITE, true);
}

/// A negative time-out is none.
void CUDT::waitForRoom(sync::UniqueLock& lock, int packets, int32_t timeoutMs)
{
    const TimePoint deadline = deadlineAfter(timeoutMs);
    bool inTime = true;
    while (inTime && stillConnected() && peerHealthy_ && sndBuffersLeft() < packets)
        inTime = waitOn(sendBlockCond_, lock, deadline);

    requireConnection();
    if (!std::exchange(peerHealthy_, true))
        throw CUDTException(MAJ_PEERERROR, MIN_GENERAL, -1);
    if (sndBuffersLeft() < packets)
        throw CUDTException(MAJ_AGAIN, MIN_XMIT_TIMEOUT, 0);
}

/// Adds a message to the buffer and sets the port's threads going. Releases `lock`, which holds ackLock_.
void CUDT::store(sync::UniqueLock& lock, std::span<const char> data, ZYT_MsgCtrl_& control, bool urgent, TimePoint now)
{
    if (sndBuffer_->getCurrBufSize() == 0) {
        // The idle time before this message is neither a wait for an ACK nor time spent sending.
        lastRspAckTime_ = sndDurationStart_ = now;
        rexmitCount_ = 1;
    }

    const int32_t firstSeq = sndNextSeqNo();
    control.packetSeq = firstSeq;
    sndBuffer_->addBuffer(data.data(), static_cast<int>(data.size()), control, now);
    control.packetSeq = firstSeq;
    if (sndBuffersLeft() <= 0)
        signalEvents(ZYT_EPOLL_WRITE, false);

    const bool wakeTimers = std::exchange(timersDormant_, false);
    scheduleSending(lock, urgent ? CSndUList::RESCHEDULE_EARLIER : CSndUList::RESCHEDULE_KEEP, now);
    if (wakeTimers)
        multiplexer_->rcvQueue.wakeTimers(*this);
}

} // namespace zyt
