// The reorder buffer of a connection: received packets by sequence, read from the front as a stream, as messages, or
// one at a time at their play times.
//
//        start               last-ack              furthest packet
//          | acknowledged, readable | received, with holes |      free      |
//
// The receiver thread stores and acknowledges; application threads and the delivery thread read. The buffer has no
// lock: every call, the queries too, is made under the engine's lock for the receiving side.
//
// A packet whose key bits are still set could not be decrypted. It takes up its slot, but no read ever delivers it.
#pragma once

#include "zytcore/buffer/fullness.h"
#include "zytcore/buffer/position_ring.h"
#include "zytcore/buffer/tsbpd_time.h"
#include "zytcore/buffer/unit_pool.h"
#include "zytcore/runtime/clock.h"

#include <zyt/zyt.h>

#include <algorithm>
#include <compare>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace zyt {

/// Offsets count slots from last-ack.
class CRcvBuffer {
public:
    /// The packet that is to be played next.
    struct NextPacket {
        /// Its play time has come.
        bool ready = false;
        /// The zero time point if there is no packet.
        sync::TimePoint playTime{};
        int32_t seqNo = -1;
        /// Nothing acknowledged is waiting, so the packet was looked for beyond last-ack.
        bool passAck = false;
        /// `seqNo` if the packet is ready but others before it are missing; else -1.
        int32_t skipSeqNo = -1;
    };

    /// Holds up to `size` - 1 packets. Allocates nothing yet.
    CRcvBuffer(CUnitQueue& pool, int size);
    ~CRcvBuffer();
    CRcvBuffer(const CRcvBuffer&) = delete;
    CRcvBuffer& operator=(const CRcvBuffer&) = delete;

    // Storing, acknowledging and dropping.

    /// Keeps the unit, which has been through decryption already, and makes it good. Returns 0, or -1 if the slot is
    /// taken, lies outside the free space or cannot be allocated. Receiver thread only.
    int addData(CUnit* unit, int offset);
    /// Whether the slot has a packet, so that another for it is a duplicate.
    bool occupied(int offset) const { return unitAt(lastAck_ + offset) != nullptr; }
    /// Moves last-ack on, over holes too. Returns the readable count.
    int ackData(int count);
    /// Moves last-ack on over slots that are given up, and frees whatever is in them.
    void skipData(int count);
    /// Frees up to `count` acknowledged slots from the start. Returns the unread bytes of their good packets.
    int dropData(int count);
    /// Marks the packets of a message as dropped. Number 0 names no message. Looks at every slot in use.
    void dropMsg(int32_t msgNo, bool rexmitFlagInUse);
    /// Marks the packets from one offset to another, inclusive, as dropped. Negative offsets reach into the
    /// acknowledged part; slots outside the buffer are ignored.
    void dropRange(int firstOffset, int lastOffset);

    // Readiness. Each test is true only if its read would return something other than 0. They cost O(1) amortised, and
    // free whatever lies at the front and can never be delivered, which makes room.

    /// For the stream reads, and with TSBPD for readMsg().
    bool isRcvDataReady(sync::TimePoint now);
    /// For readMsg(), with or without TSBPD.
    bool hasMessageReady(sync::TimePoint now);

    // Reading. `now` matters only with TSBPD; TimePoint::max() makes everything acknowledged due.

    /// Returns the bytes copied. A read stops short of missing, dropped or undecrypted packets; the next one returns
    /// -1 for the whole gap, and the one after goes on behind it.
    int readBuffer(char* data, int length, sync::TimePoint now);
    /// The same into a stream, regardless of play times. A write that fails is not counted and its bytes stay.
    int readBufferToFile(std::ostream& file, int length);
    /// Returns the bytes copied, 0 if no message is ready; what does not fit is discarded. Fills in the record's source
    /// time (the play time, or 0), packet sequence and message number.
    /// With TSBPD a message is one packet. Without, it is ready when all of it is acknowledged, or as soon as it is
    /// complete if it need not be in order; one that is too long for the buffer comes in pieces, a buffer-full each.
    int readMsg(char* data, int length, ZYT_MsgCtrl_& control, sync::TimePoint now);
    int readMsg(char* data, int length, sync::TimePoint now);

    // Timestamp-based delivery.

    void setRcvTsbPdMode(sync::TimePoint timeBase, sync::Duration delay) { time_.setTsbPdMode(timeBase, false, delay); }
    /// The first acknowledged packet that can be played. Due packets up to `baseSeqNo`, if given, are dropped.
    NextPacket getRcvReadyMsg(sync::TimePoint now, int32_t baseSeqNo = -1);
    /// The same, but if there is none, the first packet beyond last-ack. Its play time is given even if it is not due.
    NextPacket getRcvFirstMsg(sync::TimePoint now, int32_t baseSeqNo = -1);
    /// Follows the wrap of the peer's timestamps while no data arrives. addData() does it for the packets it stores.
    void noteTimestamp(uint32_t timestamp);
    /// The play time of a timestamp that has just arrived, which is noted too.
    sync::TimePoint getPktTsbPdTime(uint32_t timestamp);
    bool addRcvTsbPdDriftSample(uint32_t timestamp, int rttUs, sync::TimePoint arrival)
    {
        return time_.addDriftSample(timestamp, rttUs, arrival);
    }

    CTsbpdTime::GroupTime getInternalTimeBase() const { return time_.getInternalTimeBase(); }
    void applyGroupTime(const CTsbpdTime::GroupTime& time, sync::Duration delay) { time_.applyGroupTime(time, delay); }
    void applyGroupDrift(const CTsbpdTime::GroupTime& time) { time_.applyGroupDrift(time); }

    // Measures.

    int size() const { return size_; }
    /// The readable count: the slots from start to last-ack.
    int getRcvDataSize() const { return static_cast<int>(lastAck_ - start_); }
    /// The offsets that addData() accepts are those below this.
    int getAvailBufSize() const { return std::max(size_ - getRcvDataSize() - 1, 0); }
    /// What is acknowledged and unread. The span is that of the play times plus 1 ms; 0 without TSBPD.
    BufferFullness fullness() const;
    /// Takes a sample for the averages if one is due.
    void updRcvAvgDataSize(sync::TimePoint now);
    BufferFullness getRcvAvgDataSize() const { return average_.rounded(); }
    int getRcvAvgPayloadSize() const { return avgPayloadSize_; }

    // Diagnostics.

    std::string strFullnessState(sync::TimePoint now) const;
    /// The first good packet of the acknowledged part, or null.
    const CPacket* getRcvReadyPacket() const;
    /// The message number of the packet at the start, or -1.
    int32_t getTopMsgno() const;
    /// The unread payload bytes held, acknowledged or not.
    int64_t debugGetSize() const { return bytes_; }
    /// The play time of the good packet `distance` slots from the start, or the zero time point.
    sync::TimePoint debugGetDeliveryTime(int distance) const;
    /// The milliseconds from `now` to the play times of the first `count` slots.
    std::string debugTimeState(int count, sync::TimePoint now) const;

private:
    using FreeBatch = CUnitQueue::FreeBatch;

    struct Slot {
        CUnit* unit = nullptr;
        sync::Duration timestamp{}; // Unwrapped on arrival, as the packet may wait here until long after a wrap.
    };

    /// The positions from `begin` up to `end`.
    struct Span {
        int64_t begin = 0;
        int64_t end = 0;

        auto operator<=>(const Span&) const = default;
    };

    struct ReadingState {
        int acknowledged = 0;
        int unacknowledged = 0;
        std::optional<sync::TimePoint> first;
        std::optional<sync::TimePoint> lastAcknowledged;
        std::optional<sync::TimePoint> lastReceived;
    };

    CUnit* unitAt(int64_t position) const
    {
        return position >= start_ && position < end_ ? slots_[position].unit : nullptr;
    }
    /// The packet at a position if it is good, else null.
    const CPacket* goodAt(int64_t position) const
    {
        const CUnit* unit = unitAt(position);
        return unit && unit->state == UNIT_GOOD ? &unit->packet : nullptr;
    }
    /// The packet at a position if it is good and in the clear, else null.
    const CPacket* deliverableAt(int64_t position) const
    {
        const CPacket* packet = goodAt(position);
        return packet && packet->getMsgCryptoFlags() == EK_NOENC ? packet : nullptr;
    }
    sync::TimePoint playTimeAt(int64_t position) const { return time_.playTime(slots_[position].timestamp); }

    // receiver_buffer.cpp
    void uncount(int64_t position);
    void release(int64_t position, FreeBatch& freed);
    void advanceStart(int64_t position, FreeBatch& freed);
    void passGap(FreeBatch& freed);
    const CPacket* frontPacket(FreeBatch& freed);
    template <typename Predicate>
    void markDropped(Span span, Predicate matches);
    template <typename Write, typename LogGap>
    int readStream(int length, sync::TimePoint now, Write write, LogGap logGap);

    // receiver_messages.cpp
    std::optional<Span> accessMsg(sync::TimePoint now, sync::TimePoint& playTime);
    std::optional<Span> scanMsg();
    std::optional<Span> frontMessage();
    std::optional<Span> messageAround(int64_t position) const;
    bool hasPayload(Span span) const;
    void noteEarlyMessage(int64_t position);
    void forgetPassedMessages();
    void forgetBrokenMessages();
    int extractData(char* data, int length, Span message);

    // receiver_measures.cpp
    int64_t firstGoodPosition() const;
    std::optional<sync::TimePoint> playTimeIfGood(int64_t position) const;
    ReadingState debugGetReadingState() const;

    CUnitQueue& pool_;
    const int size_;

    PositionRing<Slot> slots_;
    int64_t start_ = 0;
    int64_t lastAck_ = 0;
    int64_t end_ = 0;        // After the furthest packet stored. Acknowledging holes can leave it behind the others.
    int notch_ = 0;          // The bytes already read from the packet at the start.
    bool gapPassed_ = false; // The start has moved over missing data, and no read has taken note yet.

    int64_t scanned_ = 0;             // The message at the start is unbroken and has not ended before here.
    bool midMessage_ = false;         // A piece of the message at the start has been handed out.
    std::vector<Span> earlyMessages_; // A min-heap of the complete messages that need not wait for their ACK.

    int64_t bytes_ = 0;
    int ackedPackets_ = 0;
    int64_t ackedBytes_ = 0;
    int avgPayloadSize_ = 1316;
    AvgBufSize average_;

    CTsbpdTime time_;
};

} // namespace zyt
