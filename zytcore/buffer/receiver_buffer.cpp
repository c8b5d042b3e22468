// The receiver buffer: storing, acknowledging, dropping, and reading as a stream or by play time. Runs under the
// engine's lock for the receiving side.
#include "zytcore/buffer/receiver_buffer.h"

#include "zytcore/runtime/logging.h"

#include <cstring>
#include <new>
#include <ostream>
#include <utility>

namespace zyt {

namespace {

int lengthOf(const CPacket& packet)
{
    return static_cast<int>(packet.getLength());
}

bool isAfterBase(const CPacket& packet, int32_t baseSeqNo)
{
    // A base of -1 means that there is none, and every packet passes.
    return baseSeqNo == -1 || SeqNoTools::compare(packet.seqNo(), baseSeqNo) > 0;
}

} // namespace

// The buffer keeps a reference to the pool and gives its units back on destruction, so the pool
// has to outlive it.
CRcvBuffer::CRcvBuffer(CUnitQueue& pool, int size) : pool_(pool), size_(size) {}

CRcvBuffer::~CRcvBuffer()
{
    FreeBatch freed(pool_);
    advanceStart(end_, freed);
}

// The offset counts from last-ack, not from the start of the buffer. On -1 (outside the window,
// place taken, or no memory) the unit is not stored and its state is unchanged.
int CRcvBuffer::addData(CUnit* unit, int offset)
{
    if (offset < 0 || offset >= getAvailBufSize() || occupied(offset))
        return -1;

    const int64_t position = lastAck_ + offset;
    try {
        // Growing comes first because it alone can fail here; nothing else has changed by then.
        // Positions skipped between the old end and this one remain empty slots, which are the
        // holes that reading has to pass.
        slots_.extend(start_, end_, position + 1);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    const uint32_t timestamp = unit->packet.getMsgTimeStamp();
    noteTimestamp(timestamp);
    slots_[position] = {unit, time_.unwrap(timestamp)};
    end_ = std::max(end_, position + 1);
    pool_.makeUnitGood(unit);

    const int length = lengthOf(unit->packet);
    bytes_ += length;
    // Each packet weighs one hundredth: an average of 1000 and a packet of 1400 bytes give 1004.
    // Empty packets would only pull the average down.
    if (length > 0)
        avgPayloadSize_ = (length + avgPayloadSize_ * 99) / 100;
    if (!time_.isEnabled())
        noteEarlyMessage(position);
    return 0;
}

int CRcvBuffer::ackData(int count)
{
    const int64_t newAck = lastAck_ + std::max(count, 0);
    for (int64_t position = lastAck_; position < std::min(newAck, end_); ++position) {
        const CUnit* unit = slots_[position].unit;
        // A packet read ahead has already left the counters, so acknowledging it must not add it
        // again.
        if (unit && unit->state != UNIT_READ_AHEAD) {
            ++ackedPackets_;
            ackedBytes_ += lengthOf(unit->packet);
        }
    }
    lastAck_ = newAck;
    forgetPassedMessages();
    return getRcvDataSize();
}

void CRcvBuffer::skipData(int count)
{
    if (count <= 0)
        return;
    FreeBatch freed(pool_);
    const int64_t newAck = lastAck_ + count;
    // This has to run before last-ack moves: uncount() tells by position whether a packet is in
    // the acknowledged counters, and these are not.
    for (int64_t position = lastAck_; position < std::min(newAck, end_); ++position)
        release(position, freed);
    // With nothing acknowledged left to read, the start moves along and the gap is noted here.
    // Otherwise passGap() comes upon the emptied slots later.
    if (start_ == lastAck_) {
        start_ = newAck;
        gapPassed_ = true;
    }
    lastAck_ = newAck;
    forgetBrokenMessages();
}

int CRcvBuffer::dropData(int count)
{
    const int64_t newStart = start_ + std::clamp(count, 0, getRcvDataSize());
    int bytes = 0;
    // The sum has to be made before advanceStart(), which empties the slots and resets the notch.
    // Of a front packet of 1316 bytes with 316 already read, 1000 count as dropped.
    for (int64_t position = start_; position < std::min(newStart, end_); ++position) {
        if (const CPacket* packet = goodAt(position))
            bytes += lengthOf(*packet) - (position == start_ ? notch_ : 0);
    }
    if (newStart > start_)
        midMessage_ = false;
    FreeBatch freed(pool_);
    advanceStart(newStart, freed);
    forgetBrokenMessages();
    return bytes;
}

// Only marks the packets. They keep their slots, and their share of the counters, until they are
// released.
template <typename Predicate>
void CRcvBuffer::markDropped(Span span, Predicate matches)
{
    bool marked = false;
    for (int64_t position = std::max(span.begin, start_); position < std::min(span.end, end_); ++position) {
        const CPacket* packet = goodAt(position);
        if (packet && matches(*packet)) {
            slots_[position].unit->state = UNIT_DROPPED;
            marked = true;
        }
    }
    if (marked)
        forgetBrokenMessages();
}

void CRcvBuffer::dropMsg(int32_t msgNo, bool rexmitFlagInUse)
{
    if (msgNo != 0)
        markDropped({start_, end_}, [=](const CPacket& packet) { return packet.getMsgSeq(rexmitFlagInUse) == msgNo; });
}

void CRcvBuffer::dropRange(int firstOffset, int lastOffset)
{
    // Both offsets are inclusive and count from last-ack, hence the + 1 for the half-open span.
    markDropped({lastAck_ + firstOffset, lastAck_ + lastOffset + 1}, [](const CPacket&) { return true; });
}

// Takes what is unread of a packet out of the counters.
void CRcvBuffer::uncount(int64_t position)
{
    // The notch is the part of the front packet already read, which readStream() has taken off the
    // byte counters itself.
    const int unread = lengthOf(slots_[position].unit->packet) - (position == start_ ? notch_ : 0);
    bytes_ -= unread;
    if (position < lastAck_) {
        --ackedPackets_;
        ackedBytes_ -= unread;
    }
}

void CRcvBuffer::release(int64_t position, FreeBatch& freed)
{
    CUnit*& unit = slots_[position].unit;
    if (!unit)
        return;
    // A packet that was read ahead left the counters then.
    if (unit->state != UNIT_READ_AHEAD)
        uncount(position);
    // The slot has to become null, since the ring uses it again for a later position and a null
    // unit is what marks a hole.
    freed.add(std::exchange(unit, nullptr));
}

// Frees everything before `position`.
void CRcvBuffer::advanceStart(int64_t position, FreeBatch& freed)
{
    for (; start_ < std::min(position, end_); ++start_) {
        release(start_, freed);
        // The notch belongs to the packet at the start, so it is cleared only after release() has
        // used it, and before the next packet becomes the front.
        notch_ = 0;
    }
    // The target may lie beyond the last stored packet, where there is nothing to free. A target
    // behind the start changes nothing.
    start_ = std::max(start_, position);
}

// Moves the start to the first acknowledged packet that can be delivered, or else to last-ack.
void CRcvBuffer::passGap(FreeBatch& freed)
{
    while (start_ < lastAck_ && !deliverableAt(start_)) {
        // Step by step while there may be units to free; past the end of what is stored, straight
        // to last-ack.
        advanceStart(start_ < end_ ? start_ + 1 : lastAck_, freed);
        gapPassed_ = true;
    }
}

// The first acknowledged packet with something to deliver, brought to the start; or null. Empty packets are freed:
// a read of 0 bytes would be taken for the end of the stream.
const CPacket* CRcvBuffer::frontPacket(FreeBatch& freed)
{
    for (passGap(freed); start_ < lastAck_; passGap(freed)) {
        const CPacket& packet = slots_[start_].unit->packet;
        if (packet.getLength() > 0)
            return &packet;
        advanceStart(start_ + 1, freed);
    }
    return nullptr;
}

bool CRcvBuffer::isRcvDataReady(sync::TimePoint now)
{
    if (time_.isEnabled())
        return getRcvReadyMsg(now).ready;
    FreeBatch freed(pool_);
    // A passed gap counts as ready even with no data behind it, so that a reader comes and is told
    // of it.
    return frontPacket(freed) || gapPassed_;
}

// `write(bytes, count, done)` returns whether it took them. `logGap(lastSeqNo, packets)` is told what this read took.
template <typename Write, typename LogGap>
int CRcvBuffer::readStream(int length, sync::TimePoint now, Write write, LogGap logGap)
{
    FreeBatch freed(pool_);
    int done = 0;
    int packets = 0;
    int32_t lastSeqNo = -1;
    while (done < length) {
        const CPacket* packet = frontPacket(freed);
        // A gap ends the read. If bytes were copied before it, they are returned and the flag
        // stays set, so the next call returns -1; that call clears it, and the one after goes on
        // behind the gap.
        if (gapPassed_) {
            logGap(lastSeqNo, packets);
            if (done > 0)
                break;
            gapPassed_ = false;
            return -1;
        }
        if (!packet || (time_.isEnabled() && playTimeAt(start_) > now))
            break;

        // With 1000 bytes wanted and 800 of a 1316-byte packet already read, this takes the
        // remaining 516 and the loop goes on to the next packet.
        const int count = std::min(length - done, lengthOf(*packet) - notch_);
        // Bytes that were not taken stay unread, as neither the notch nor the counters have moved.
        if (!write(packet->getData() + notch_, count, done))
            break;
        done += count;
        notch_ += count;
        bytes_ -= count;
        ackedBytes_ -= count;
        if (notch_ == lengthOf(*packet)) {
            ++packets;
            // Read before advanceStart() gives up the packet. By then the notch equals the length,
            // so uncount() takes off one packet and no bytes.
            lastSeqNo = packet->seqNo();
            advanceStart(start_ + 1, freed);
        }
    }
    return done;
}

int CRcvBuffer::readBuffer(char* data, int length, sync::TimePoint now)
{
    const auto copy = [data](const char* bytes, int count, int done) {
        std::memcpy(data + done, bytes, static_cast<size_t>(count));
        return true;
    };
    const auto logGap = [](int32_t, int) { ZYT_LOG(brlog.Error, " IPE readBuffer on null packet pointer"); };
    return readStream(length, now, copy, logGap);
}

int CRcvBuffer::readBufferToFile(std::ostream& file, int length)
{
    const auto write = [&file](const char* bytes, int count, int) { return !file.write(bytes, count).fail(); };
    const auto logGap = [](int32_t lastSeqNo, int packets) {
        ZYT_LOG(brlog.Error, "readBufferToFile: IPE: NULL unit found in file transmission, last good %"
                                 << lastSeqNo << " + " << packets);
    };
    // With the latest possible time as now, no packet is held back for its play time.
    return readStream(length, sync::TimePoint::max(), write, logGap);
}

void CRcvBuffer::noteTimestamp(uint32_t timestamp)
{
    if (time_.isEnabled())
        time_.updateTsbPdTimeBase(timestamp);
}

sync::TimePoint CRcvBuffer::getPktTsbPdTime(uint32_t timestamp)
{
    // The time base has to see the timestamp before the play time is worked out from it.
    noteTimestamp(timestamp);
    return time_.getPktTsbPdTime(timestamp);
}

CRcvBuffer::NextPacket CRcvBuffer::getRcvReadyMsg(sync::TimePoint now, int32_t baseSeqNo)
{
    FreeBatch freed(pool_);
    while (const CPacket* packet = frontPacket(freed)) {
        const sync::TimePoint playTime = playTimeAt(start_);
        // Packets that are due but not after the base are freed for good. With a base of 100 and
        // 99, 100 and 101 all due, the first two go and 101 is returned. One that is not yet due
        // is returned whatever its number.
        if (playTime > now || isAfterBase(*packet, baseSeqNo))
            return {.ready = playTime <= now, .playTime = playTime, .seqNo = packet->seqNo()};
        advanceStart(start_ + 1, freed);
    }
    return {};
}

CRcvBuffer::NextPacket CRcvBuffer::getRcvFirstMsg(sync::TimePoint now, int32_t baseSeqNo)
{
    NextPacket next = getRcvReadyMsg(now, baseSeqNo);
    // While something acknowledged is left, it comes first and nothing beyond last-ack is
    // considered.
    if (start_ < lastAck_)
        return next;

    // An undecrypted packet counts here, so that the hole before it is given up in time.
    FreeBatch freed(pool_);
    next.passAck = true;
    bool hole = false;
    int64_t candidate = 0;
    for (int64_t position = lastAck_; position < end_; ++position) {
        const CPacket* packet = goodAt(position);
        if (!packet) {
            hole = true;
            continue;
        }
        const bool due = playTimeAt(position) <= now;
        // Here a ready `next` is a due packet not after the base. It is freed only once a later
        // due packet replaces it, so the last of them stays in its slot and is the answer if
        // nothing better follows.
        if (next.ready) {
            if (!due)
                break;
            release(candidate, freed);
        }
        // The last value names a packet only if it is due and a hole lies before it. With 50 and
        // 51 missing and 52 due, it is 52; without the hole it is -1.
        next = {due, playTimeAt(position), packet->seqNo(), true, due && hole ? packet->seqNo() : -1};
        if (!due || isAfterBase(*packet, baseSeqNo))
            break;
        candidate = position;
    }
    return next;
}

} // namespace zyt
