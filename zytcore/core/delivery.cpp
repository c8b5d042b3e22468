// The receiving calls. Application threads, under rcvBufferLock_ except while they wait or write a file.
#include "zytcore/core/core.h"
#include "zytcore/runtime/logging.h"

#include <algorithm>
#include <fstream>

namespace zyt {

namespace {

constexpr int64_t MAX_FILE_PIECE = 1 << 20;

} // namespace

int CUDT::recv(char* data, int length)
{
    ZYT_MsgCtrl_ control = zyt_msgctrl_default;
    return recvmsg2(data, length, control);
}

int CUDT::recvmsg(char* data, int length, int64_t& sourceTime)
{
    ZYT_MsgCtrl_ control = zyt_msgctrl_default;
    const int received = recvmsg2(data, length, control);
    sourceTime = control.sourceTime;
    return received;
}

int CUDT::recvmsg2(char* data, int length, ZYT_MsgCtrl_& control)
{
    if (!connected_)
        throw CUDTException(MAJ_CONNECTION, MIN_NO_CONNECTION, 0);
    if (length <= 0) {
        ZYT_LOG(arlog.Error, "Length of '" << length << "' supplied to zyt_recvmsg.");
        throw CUDTException(MAJ_NOTSUP, MIN_BAD_PARAMS, 0);
    }
    return config_.messageApi ? receiveMessage(data, length, control) : receiveBuffer(data, length);
}

int CUDT::receiveMessage(char* data, int length, ZYT_MsgCtrl_& control)
{
    checkReceiveArgs(ZytCongestion::API_MESSAGE, data, length);

    sync::UniqueLock lock(rcvBufferLock_);
    if (!awaitData(lock, Reading::Messages, config_.rcvSyn, config_.rcvTimeoutMs))
        throw CUDTException(MAJ_CONNECTION, MIN_BROKEN, 0);
    const int received = rcvBuffer_->readMsg(data, length, control, playHorizon());
    afterRead();
    return received;
}

int CUDT::receiveBuffer(char* data, int length)
{
    checkReceiveArgs(ZytCongestion::API_BUFFER, data, length);
    if (config_.tsbpdMode) {
        ZYT_LOG(arlog.Error, "recv: This function is not intended to be used in Live mode with TSBPD.");
        throw CUDTException(MAJ_NOTSUP, MIN_BUFFER_API, 0);
    }
    return readStream(data, length, config_.rcvSyn, config_.rcvTimeoutMs);
}

int64_t CUDT::recvfile(std::fstream& file, int64_t& offset, int64_t size, int block)
{
    if (!connected_)
        throw CUDTException(MAJ_CONNECTION, MIN_NO_CONNECTION, 0);
    if (size <= 0)
        return 0;
    if (block <= 0)
        throw CUDTException(MAJ_NOTSUP, MIN_BAD_PARAMS, 0);
    checkReceiveArgs(ZytCongestion::API_FILE, nullptr, size);
    if (config_.tsbpdMode) {
        ZYT_LOG(arlog.Error, "Reading from file is incompatible with TSBPD mode and would cause a deadlock\n");
        throw CUDTException(MAJ_NOTSUP, MIN_BUFFER_API, 0);
    }

    const sync::ScopedLock oneFile(recvLock_);
    if (offset > 0 && !file.seekp(offset).good())
        throw CUDTException(MAJ_FILESYSTEM, MIN_SEEK_WRITE, -1);

    // The disk is written outside rcvBufferLock_, which the receiver thread needs.
    std::vector<char> piece(std::min({size, int64_t{block}, MAX_FILE_PIECE}));
    int64_t written = 0;
    while (written < size && file) {
        const int got =
            readStream(piece.data(), static_cast<int>(std::min(size - written, std::ssize(piece))), true, -1);
        if (got == 0)
            break;
        if (file.write(piece.data(), got)) {
            written += got;
            offset += got;
        }
    }
    if (!file) {
        const CUDTException error(MAJ_FILESYSTEM, MIN_WRITE, -1);
        sendCtrl(UMSG_PEERERROR, sync::steady_clock::now(), ZYT_E_FILESYSTEM);
        throw CUDTException(error);
    }
    return written;
}

/// Returns 0 at the clean end of the stream.
int CUDT::readStream(char* data, int length, bool blocking, int32_t timeoutMs)
{
    sync::UniqueLock lock(rcvBufferLock_);
    if (!awaitData(lock, Reading::Stream, blocking, timeoutMs)) {
        if (!endedCleanly_ || config_.messageApi)
            throw CUDTException(MAJ_CONNECTION, MIN_BROKEN, 0);
        endOfStreamUnread_ = false;
        return 0;
    }
    const int received = rcvBuffer_->readBuffer(data, length, playHorizon());
    afterRead();
    // The sender has given up a part of the stream.
    if (received < 0)
        throw CUDTException(MAJ_CONNECTION, MIN_BROKEN, 0);
    return received;
}

bool CUDT::hasDataReady()
{
    const sync::ScopedLock lock(rcvBufferLock_);
    return connected_ && dataReady(usualReading());
}

bool CUDT::hasUnreadData() const
{
    const sync::ScopedLock lock(rcvBufferLock_);
    return endOfStreamUnread_ || (rcvBuffer_ && rcvBuffer_->getRcvDataSize() > 0);
}

bool CUDT::messagesEndedCleanly() const
{
    const sync::ScopedLock lock(rcvBufferLock_);
    return endedCleanly_ && config_.messageApi && rcvBuffer_->getRcvDataSize() == 0;
}

void CUDT::checkReceiveArgs(ZytCongestion::TransAPI api, const char* data, int64_t length) const
{
    if (!congestion_->checkTransArgs(api, ZytCongestion::DIR_RECEIVE, data, length, -1, false))
        throw CUDTException(MAJ_NOTSUP, api == ZytCongestion::API_MESSAGE ? MIN_MESSAGE_API : MIN_BUFFER_API, 0);
}

/// The play time up to which packets may be read. Once the connection has broken no thread announces play times any
/// more, so a reader that will not wait gets the rest at once.
CUDT::TimePoint CUDT::playHorizon() const
{
    if (!tsbpdOn_)
        return {};
    const TimePoint now = sync::steady_clock::now();
    const bool drain = !sync::isZero(playoutEnd_) && (now >= playoutEnd_ || !config_.rcvSyn);
    return drain ? TimePoint::max() : now;
}

bool CUDT::dataReady(Reading reading)
{
    return reading == Reading::Messages ? rcvBuffer_->hasMessageReady(playHorizon())
                                        : rcvBuffer_->isRcvDataReady(playHorizon());
}

/// True when there is something to read, false when there never will be. Throws if the caller will not wait for it.
bool CUDT::awaitData(sync::UniqueLock& lock, Reading reading, bool blocking, int32_t timeoutMs)
{
    if (dataReady(reading))
        return true;

    const TimePoint deadline = deadlineAfter(timeoutMs);
    do {
        noteNothingToRead();
        TimePoint wake = deadline;
        if (!stillConnected()) {
            const TimePoint next = nextPlayTimeAfterBreak();
            if (sync::isZero(next))
                return false;
            wake = std::min(wake, next);
        }
        if (!blocking)
            throw CUDTException(MAJ_AGAIN, MIN_NO_DATA, 0);
        if (!waitOn(recvDataCond_, lock, wake) && wake == deadline && !dataReady(reading))
            throw CUDTException(MAJ_AGAIN, MIN_XMIT_TIMEOUT, 0);
    } while (!dataReady(reading));
    return true;
}

/// The zero time point if nothing more is to be played.
CUDT::TimePoint CUDT::nextPlayTimeAfterBreak()
{
    if (!tsbpdOn_ || !connected_)
        return {};
    return std::min(rcvBuffer_->getRcvReadyMsg(sync::steady_clock::now()).playTime, playoutEnd_);
}

void CUDT::afterRead()
{
    // The collector spares a broken socket for as long as it is being read.
    if (broken_)
        brokenCounter_ = GRACE_AFTER_SHUTDOWN;
    if ((tsbpdOn_ || !pollIds_.empty()) && !dataReady(usualReading()))
        noteNothingToRead();
}

void CUDT::noteNothingToRead()
{
    if (tsbpdOn_)
        tsbpdCond_.notify_one();
    if (!endOfStreamUnread_)
        signalEvents(ZYT_EPOLL_READ, false);
}

} // namespace zyt
