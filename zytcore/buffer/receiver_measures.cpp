// The receiver buffer: its fullness for the statistics, and its state for the log. Runs under the engine's lock for the
// receiving side.
#include "zytcore/buffer/receiver_buffer.h"

#include <climits>
#include <sstream>

namespace zyt {

// Last-ack if the acknowledged part has no good packet.
int64_t CRcvBuffer::firstGoodPosition() const
{
    // Stops at end_ as well, since acknowledging holes can move last-ack past the furthest packet,
    // and nothing is stored from there on.
    for (int64_t position = start_; position < std::min(lastAck_, end_); ++position) {
        if (goodAt(position))
            return position;
    }
    return lastAck_;
}

// goodAt() must pass before playTimeAt() runs, which reads the slot without checking the position.
// Callers may therefore ask for positions before the start or past the end.
std::optional<sync::TimePoint> CRcvBuffer::playTimeIfGood(int64_t position) const
{
    if (!time_.isEnabled() || !goodAt(position))
        return std::nullopt;
    return playTimeAt(position);
}

BufferFullness CRcvBuffer::fullness() const
{
    if (!time_.isEnabled() || ackedPackets_ == 0)
        return {ackedPackets_, ackedBytes_, 0};

    // The last packet lasts until the play time of the one after it, if that is known.
    const int64_t first = firstGoodPosition();
    // A good packet at last-ack closes the span. Failing that, the last acknowledged slot does,
    // and there unitAt() is enough: a dropped packet still has its timestamp in the slot.
    const int64_t last = goodAt(lastAck_) ? lastAck_ : lastAck_ - 1;
    const sync::Duration span = first < lastAck_ && unitAt(last) ? playTimeAt(last) - playTimeAt(first) : 0us;
    // Play times of 5000 and 5040 ms give 41. A span that is unknown or negative comes out as 1.
    const int64_t spanMs = std::clamp<int64_t>(sync::count_milliseconds(span) + 1, 1, INT_MAX);
    return {ackedPackets_, ackedBytes_, static_cast<int>(spanMs)};
}

void CRcvBuffer::updRcvAvgDataSize(sync::TimePoint now)
{
    if (average_.isTimeToUpdate(now))
        average_.update(now, fullness());
}

const CPacket* CRcvBuffer::getRcvReadyPacket() const
{
    const int64_t position = firstGoodPosition();
    // Without this test, goodAt(lastAck_) could return a packet that is not acknowledged yet.
    return position < lastAck_ ? goodAt(position) : nullptr;
}

int32_t CRcvBuffer::getTopMsgno() const
{
    // Any unit will do here, even one marked as dropped, because only its message number is read.
    const CUnit* unit = start_ < lastAck_ ? unitAt(start_) : nullptr;
    return unit ? unit->packet.getMsgSeq() : -1;
}

CRcvBuffer::ReadingState CRcvBuffer::debugGetReadingState() const
{
    // The acknowledged count includes holes, but is 0 unless the packet at the start is good. The
    // unacknowledged count is held at 0 for when end_ lies behind last-ack.
    return {.acknowledged = goodAt(start_) ? getRcvDataSize() : 0,
            .unacknowledged = static_cast<int>(std::max<int64_t>(end_ - lastAck_, 0)),
            .first = playTimeIfGood(start_),
            .lastAcknowledged = playTimeIfGood(lastAck_ - 1),
            .lastReceived = playTimeIfGood(std::max(end_, lastAck_) - 1)};
}

std::string CRcvBuffer::strFullnessState(sync::TimePoint now) const
{
    using sync::count_milliseconds;
    const ReadingState state = debugGetReadingState();

    std::ostringstream text;
    text << "Space avail " << getAvailBufSize() << "/" << size_ << " pkts. Packets ACKed: " << state.acknowledged;
    // With nothing acknowledged, lastAcknowledged was looked up one slot before the start and is
    // empty, so this part is left out.
    if (state.first && state.lastAcknowledged) {
        text << " (TSBPD ready in " << count_milliseconds(*state.first - now) << " : "
             << count_milliseconds(*state.lastAcknowledged - now) << " ms)";
    }
    text << ", not ACKed: " << state.unacknowledged;
    if (state.first && state.lastReceived)
        text << ", timespan " << count_milliseconds(*state.lastReceived - *state.first) << " ms";
    text << ". GETTIME_MONOTONIC drift " << count_milliseconds(time_.drift()) << " ms.";
    return text.str();
}

sync::TimePoint CRcvBuffer::debugGetDeliveryTime(int distance) const
{
    return playTimeIfGood(start_ + distance).value_or(sync::TimePoint{});
}

std::string CRcvBuffer::debugTimeState(int count, sync::TimePoint now) const
{
    std::string text;
    for (int distance = 0; distance < count; ++distance) {
        // A hole in the second of three slots gives, for example, "12 - 52". Packets already due
        // show negative numbers.
        const auto playTime = playTimeIfGood(start_ + distance);
        text += distance > 0 ? " " : "";
        text += playTime ? std::to_string(sync::count_milliseconds(*playTime - now)) : "-";
    }
    return text;
}

} // namespace zyt
