// The receiver buffer: reading message by message. Runs under the engine's lock for the receiving side.
//
// Without TSBPD a message is found in one of two ways, and neither searches the window. The one at the start is
// followed by a cursor that moves on with the ACKs. One that need not be in order is noted when its last missing packet
// arrives.
#include "zytcore/buffer/receiver_buffer.h"

#include <cstring>
#include <functional>
#include <new>
#include <utility>

namespace zyt {

namespace {

bool opensMessage(const CPacket& packet)
{
    return (packet.getMsgBoundary() & PB_FIRST) != 0;
}

bool closesMessage(const CPacket& packet)
{
    return (packet.getMsgBoundary() & PB_LAST) != 0;
}

} // namespace

bool CRcvBuffer::hasPayload(Span span) const
{
    for (int64_t position = span.begin; position < span.end; ++position) {
        if (slots_[position].unit->packet.getLength() > 0)
            return true;
    }
    return false;
}

// The message of the packet at `position`, if all of it is here and can be delivered.
std::optional<CRcvBuffer::Span> CRcvBuffer::messageAround(int64_t position) const
{
    const auto joinsPrevious = [this](int64_t at) {
        const CPacket* packet = deliverableAt(at);
        const CPacket* previous = packet ? deliverableAt(at - 1) : nullptr;
        return previous && !closesMessage(*previous) && !opensMessage(*packet);
    };

    // With this first look, packets that arrive in order, or in reverse order, walk their message only once.
    const CPacket* packet = deliverableAt(position);
    if (!packet || !(opensMessage(*packet) || joinsPrevious(position)))
        return std::nullopt;

    Span message{position, position + 1};
    while (joinsPrevious(message.end))
        ++message.end;
    if (!closesMessage(*deliverableAt(message.end - 1)))
        return std::nullopt;
    while (joinsPrevious(message.begin))
        --message.begin;
    if (!opensMessage(*deliverableAt(message.begin)))
        return std::nullopt;
    return message;
}

void CRcvBuffer::noteEarlyMessage(int64_t position)
{
    if (slots_[position].unit->packet.getMsgOrderFlag())
        return;
    const auto message = messageAround(position);
    if (!message || deliverableAt(message->end - 1)->getMsgOrderFlag() || !hasPayload(*message))
        return;
    try {
        earlyMessages_.push_back(*message);
        std::push_heap(earlyMessages_.begin(), earlyMessages_.end(), std::greater{});
    } catch (const std::bad_alloc&) {
        // The message then waits for its ACK like any other.
    }
}

// Forgets the early messages that have been read, and those that are acknowledged and so no longer early.
void CRcvBuffer::forgetPassedMessages()
{
    while (!earlyMessages_.empty()) {
        const Span message = earlyMessages_.front();
        if (message.end > lastAck_ && goodAt(message.begin))
            return;
        std::pop_heap(earlyMessages_.begin(), earlyMessages_.end(), std::greater{});
        earlyMessages_.pop_back();
    }
}

// After packets were dropped from anywhere in the buffer.
void CRcvBuffer::forgetBrokenMessages()
{
    scanned_ = start_;
    std::erase_if(earlyMessages_, [this](Span message) { return !messageAround(message.begin); });
    std::make_heap(earlyMessages_.begin(), earlyMessages_.end(), std::greater{});
    forgetPassedMessages();
}

// The message at the start if all of it is acknowledged, or a buffer-full of it. Frees the remains of broken ones.
std::optional<CRcvBuffer::Span> CRcvBuffer::frontMessage()
{
    FreeBatch freed(pool_);
    while (true) {
        passGap(freed);
        if (std::exchange(gapPassed_, false))
            midMessage_ = false;
        if (start_ == lastAck_)
            return std::nullopt;
        if (!midMessage_ && !opensMessage(*deliverableAt(start_))) {
            advanceStart(start_ + 1, freed);
            continue;
        }

        const auto belongs = [this](int64_t position) {
            const CPacket* packet = deliverableAt(position);
            return packet && (position == start_ || !opensMessage(*packet));
        };
        scanned_ = std::max(scanned_, start_);
        while (scanned_ < lastAck_ && belongs(scanned_) && !closesMessage(*deliverableAt(scanned_)))
            ++scanned_;

        const bool unfinished = scanned_ == lastAck_;
        if (unfinished && getAvailBufSize() > 0)
            return std::nullopt;
        const bool complete = !unfinished && belongs(scanned_);
        const Span message{start_, complete ? scanned_ + 1 : scanned_};
        if ((complete || unfinished) && hasPayload(message))
            return message;
        advanceStart(message.end, freed);
        midMessage_ = unfinished;
    }
}

std::optional<CRcvBuffer::Span> CRcvBuffer::scanMsg()
{
    if (const auto message = frontMessage())
        return message;
    forgetPassedMessages();
    // Nothing comes between the pieces of a long message.
    if (earlyMessages_.empty() || midMessage_)
        return std::nullopt;
    return earlyMessages_.front();
}

std::optional<CRcvBuffer::Span> CRcvBuffer::accessMsg(sync::TimePoint now, sync::TimePoint& playTime)
{
    if (!time_.isEnabled())
        return scanMsg();
    const NextPacket next = getRcvReadyMsg(now);
    playTime = next.playTime;
    if (!next.ready)
        return std::nullopt;
    return Span{start_, start_ + 1};
}

int CRcvBuffer::extractData(char* data, int length, Span message)
{
    int done = 0;
    for (int64_t position = message.begin; position < message.end && done < length; ++position) {
        const CPacket& packet = slots_[position].unit->packet;
        const int count = std::min(length - done, static_cast<int>(packet.getLength()));
        std::memcpy(data + done, packet.getData(), static_cast<size_t>(count));
        done += count;
    }

    if (message.end <= lastAck_) {
        midMessage_ = !closesMessage(slots_[message.end - 1].unit->packet);
        FreeBatch freed(pool_);
        advanceStart(message.end, freed);
    } else {
        for (int64_t position = message.begin; position < message.end; ++position) {
            uncount(position);
            slots_[position].unit->state = UNIT_READ_AHEAD;
        }
    }
    return done;
}

bool CRcvBuffer::hasMessageReady(sync::TimePoint now)
{
    sync::TimePoint playTime;
    return accessMsg(now, playTime).has_value();
}

int CRcvBuffer::readMsg(char* data, int length, ZYT_MsgCtrl_& control, sync::TimePoint now)
{
    sync::TimePoint playTime;
    const auto message = accessMsg(now, playTime);
    control.sourceTime = sync::count_microseconds(playTime.time_since_epoch());
    if (!message)
        return 0;

    const CPacket& first = slots_[message->begin].unit->packet;
    control.packetSeq = first.seqNo();
    control.msgNo = first.getMsgSeq();
    return extractData(data, length, *message);
}

int CRcvBuffer::readMsg(char* data, int length, sync::TimePoint now)
{
    ZYT_MsgCtrl_ unused{};
    return readMsg(data, length, unused, now);
}

} // namespace zyt
