// The sender buffer. Runs on any thread, under the engine's lock for the sending side.
#include "zytcore/buffer/sender_buffer.h"

#include "zytcore/runtime/errors.h"
#include "zytcore/runtime/logging.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <istream>
#include <new>

namespace zyt {

namespace {

/// Chunks double until they are this large, which bounds what a buffer holds beyond its needs.
constexpr size_t MAX_CHUNK_BLOCKS = 1024;

/// IPv4, UDP and our own header.
constexpr int64_t PACKET_OVERHEAD_BYTES = 44;
// updateInputRate() sets this period with each estimate, so a shorter one means that the first
// estimate is still to come.
constexpr sync::Duration RUNNING_INPUT_PERIOD = 1s;
/// So many packets make the first estimate good enough before its period is over.
constexpr int64_t EARLY_ESTIMATE_PACKETS = 2000;

int32_t msgNoOf(uint32_t msgWord)
{
    return static_cast<int32_t>(MSG_NUMBER.get(msgWord));
}

} // namespace

// At least 1, as with 0 increase() would add no blocks to an empty buffer and the loop in
// addMessage() would not end.
CSndBuffer::CSndBuffer(int size, int payloadSize) : firstChunkBlocks_(std::max(size, 1)), payloadSize_(payloadSize) {}

void CSndBuffer::increase()
{
    const size_t blocks = spare_.size() + static_cast<size_t>(getCurrBufSize());
    // A first chunk of 32 blocks is followed by chunks of 32, 64, 128 and so on, each as large as
    // all before it together. A first chunk above the limit stays the size of all later ones.
    const size_t added = std::max(static_cast<size_t>(firstChunkBlocks_), std::min(blocks, MAX_CHUNK_BLOCKS));
    const auto stride = static_cast<size_t>(payloadSize_);

    // With room for every block to be spare, removing never allocates.
    spare_.reserve(std::bit_ceil(blocks + added));
    // If this allocation throws, no pointer has been added to spare_ yet, and the blocks in use
    // are untouched.
    chunks_.push_back(std::make_unique_for_overwrite<char[]>(added * stride));
    // Pushed from the highest address down, because addMessage() takes payloads from the back and
    // so gets them in ascending order.
    for (size_t i = added; i-- > 0;)
        spare_.push_back(&chunks_.back()[i * stride]);
}

// `fill(payload, done, wanted)` writes the next bytes of the message and returns how many; fewer than wanted ends it.
// Nothing is stored until all is filled, so it may throw.
template <typename Fill>
CSndBuffer::Added CSndBuffer::addMessage(int length, Block pattern, Fill fill)
{
    const int planned = packetsFor(std::max(length, 0));
    try {
        // All memory is obtained before the first byte is taken from the source. If it runs out,
        // no packet has been stored, and chunks already added simply stay spare.
        blocks_.extend(first_, last_, last_ + planned);
        while (spare_.size() < static_cast<size_t>(planned))
            increase();
    } catch (const std::bad_alloc&) {
        throw CUDTException(MAJ_SYSTEMRES, MIN_NO_BUFFER, 0);
    }

    int bytes = 0;
    // Walks the spare payloads from the back without removing them. The loop below pops them in
    // the same order, so the i-th payload filled becomes the i-th packet.
    for (auto payload = spare_.rbegin(); bytes < length; ++payload) {
        const int filled = fill(*payload, bytes, std::min(payloadSize_, length - bytes));
        bytes += filled;
        if (filled < payloadSize_)
            break;
    }

    // Counted again from what was really filled, as a source that ends early needs fewer packets
    // than planned.
    const int packets = packetsFor(bytes);
    for (int i = 0; i < packets; ++i) {
        Block& block = blocks_[last_++] = pattern;
        block.data = spare_.back();
        spare_.pop_back();
        // With 3000 bytes and payloads of 1316, the three packets hold 1316, 1316 and 368 bytes.
        block.length = std::min(payloadSize_, bytes - i * payloadSize_);
        // A message of one packet gets both marks. expireMessage() relies on the last packet of
        // each message having PB_LAST.
        block.msgWord |= MSG_BOUNDARY.wrap((i == 0 ? PB_FIRST : 0) | (i == packets - 1 ? PB_LAST : 0));
        block.seqNo = SeqNoTools::add(pattern.seqNo, i);
    }
    bytes_ += bytes;
    updAvgBufSize(pattern.originTime);
    return {packets, bytes};
}

void CSndBuffer::addBuffer(const char* data, int length, ZYT_MsgCtrl_& control, sync::TimePoint now)
{
    // With -1 the buffer numbers the message itself. A number from the caller is used as it is,
    // and the count goes on from there.
    const int32_t msgNo = control.msgNo == -1 ? nextMsgNo_ : control.msgNo;
    const Block pattern{.msgWord = makeMsgWord(PB_SUBSEQUENT, control.inOrder != 0, msgNo),
                        .seqNo = control.packetSeq,
                        .ttlMs = control.ttlMs,
                        .originTime = now,
                        .sourceTime = sync::TimePoint(sync::microseconds_from(control.sourceTime))};
    const Added added = addMessage(length, pattern, [data](char* payload, int done, int wanted) {
        std::memcpy(payload, data + done, static_cast<size_t>(wanted));
        return wanted;
    });
    nextMsgNo_ = MsgNoTools::next(msgNo);
    updateInputRate(now, added);

    control.msgNo = msgNo;
    // The caller gets back the sequence number that follows the message: 100 becomes 103 after
    // three packets.
    control.packetSeq = SeqNoTools::add(control.packetSeq, added.packets);
    control.sourceTime = sync::count_microseconds(getSourceTime(pattern).time_since_epoch());
}

CSndBuffer::Added CSndBuffer::addBufferFromFile(std::istream& file, int length, int32_t firstSeqNo, sync::TimePoint now)
{
    const Block pattern{
        .msgWord = makeMsgWord(PB_SUBSEQUENT, true, nextMsgNo_), .seqNo = firstSeqNo, .originTime = now};
    // A read cut short by the end of the file still reports its bytes through gcount(), and the
    // short count ends the message. A stream that has already failed adds nothing.
    const Added added = addMessage(length, pattern, [&file](char* payload, int, int wanted) {
        return file.good() ? static_cast<int>(file.read(payload, wanted).gcount()) : 0;
    });
    // File messages leave out the highest number.
    nextMsgNo_ = nextMsgNo_ + 1 >= MAX_MSG_NO ? 1 : nextMsgNo_ + 1;
    return added;
}

sync::TimePoint CSndBuffer::getSourceTime(const Block& block)
{
    return sync::isZero(block.sourceTime) ? block.originTime : block.sourceTime;
}

CSndBuffer::Read CSndBuffer::handOut(const Block& block, CPacket& packet)
{
    packet.setPayload(block.data, static_cast<size_t>(block.length));
    packet.setMsgWord(block.msgWord);
    return {.length = block.length, .sourceTime = getSourceTime(block)};
}

CSndBuffer::Read CSndBuffer::readData(CPacket& packet, int keySpec)
{
    // Passing over a block for want of a key would send the later ones under the wrong numbers.
    if (current_ == last_ || keySpec == -1)
        return {};
    // This is the first sending of a block. current_ only moves forward, so each block gets its
    // key bits at most once.
    Block& block = blocks_[current_++];
    // Stored in the block and not just in the packet, so that a retransmission carries the same
    // key bits.
    block.msgWord |= MSG_KEY_SPEC.wrap(static_cast<uint32_t>(keySpec));
    packet.setSeqNo(block.seqNo);
    return handOut(block, packet);
}

// The retransmission path, with the offset counted from the oldest block held. Unlike the first
// sending, it leaves the packet's sequence number alone.
CSndBuffer::Read CSndBuffer::readData(int offset, CPacket& packet, sync::TimePoint now)
{
    if (!holds(offset)) {
        ZYT_LOG(qslog.Error, "CSndBuffer::readData: offset " << offset << " too large!");
        return {};
    }
    Block& block = blocks_[first_ + offset];
    // A negative limit means that the message does not expire. With a limit of 100, an age of 100
    // ms is still sent and 101 ms is not.
    if (block.ttlMs >= 0 && sync::count_milliseconds(now - block.originTime) > block.ttlMs)
        return expireMessage(first_ + offset, packet);
    block.rexmitTime = now;
    return handOut(block, packet);
}

// Removes nothing: the blocks stay until they are acknowledged or dropped as late. The caller
// learns of the expiry by the length of -1.
CSndBuffer::Read CSndBuffer::expireMessage(int64_t position, CPacket& packet)
{
    // The boundary tells where the message ends. Its number does not: the application may give the next the same one.
    int64_t end = position;
    // The search ends within the buffer because addMessage() stores messages whole. From position
    // 7, with the last packet at 9, end becomes 10 and three packets count as expired.
    while ((MSG_BOUNDARY.get(blocks_[end++].msgWord) & PB_LAST) == 0) {
    }
    // Unsent packets of the expired message are passed over too. If current_ is still before
    // `position`, it stays, as there are earlier packets to send.
    if (current_ >= position)
        current_ = std::max(current_, end);
    packet.setMsgWord(MSG_NUMBER.get(blocks_[position].msgWord));
    return {.length = -1, .expiredPackets = static_cast<int>(end - position)};
}

sync::TimePoint CSndBuffer::getPacketRexmitTime(int offset) const
{
    return holds(offset) ? blocks_[first_ + offset].rexmitTime : sync::TimePoint{};
}

int32_t CSndBuffer::getMsgNoAt(int offset) const
{
    if (holds(offset))
        return msgNoOf(blocks_[first_ + offset].msgWord);
    ZYT_LOG(bslog.Error,
            "CSndBuffer::getMsgNoAt: IPE: offset=" << offset << " not found, max offset=" << getCurrBufSize());
    return 0;
}

// `count` must lie between 0 and the number of blocks held, which both callers ensure.
int64_t CSndBuffer::removeFront(int count, sync::TimePoint now)
{
    // Backwards, so that the payloads are used again in the same order, which mostly is that of their addresses.
    int64_t bytes = 0;
    for (int64_t position = first_ + count; position-- > first_;) {
        bytes += blocks_[position].length;
        spare_.push_back(blocks_[position].data);
    }
    first_ += count;
    // Late data may be dropped before it was ever sent, and current_ must not point at removed
    // blocks.
    current_ = std::max(current_, first_);
    bytes_ -= bytes;
    updAvgBufSize(now);
    return bytes;
}

void CSndBuffer::ackData(int count, sync::TimePoint now)
{
    // A count beyond the contents empties the buffer, and a negative one removes nothing.
    removeFront(std::clamp(count, 0, getCurrBufSize()), now);
}

CSndBuffer::Dropped CSndBuffer::dropLateData(sync::TimePoint tooLate, sync::TimePoint now)
{
    Dropped dropped;
    // The packets of a message share one origin time, so the cut falls between messages.
    while (holds(dropped.packets) && blocks_[first_ + dropped.packets].originTime < tooLate)
        ++dropped.packets;
    // Must come before removeFront(), which moves first_ and with it the meaning of the offsets.
    if (dropped.packets > 0)
        dropped.nextMsgNo = MsgNoTools::next(getMsgNoAt(dropped.packets - 1));
    dropped.bytes = removeFront(dropped.packets, now);
    return dropped;
}

BufferFullness CSndBuffer::fullness() const
{
    if (first_ == last_)
        return {};
    // Spans origin times, not source times. The extra millisecond makes a single packet count as
    // 1, and packets 40 ms apart as 41.
    const sync::Duration span = blocks_[last_ - 1].originTime - blocks_[first_].originTime;
    return {getCurrBufSize(), bytes_, static_cast<int>(sync::count_milliseconds(span) + 1)};
}

void CSndBuffer::updAvgBufSize(sync::TimePoint now)
{
    if (average_.isTimeToUpdate(now))
        average_.update(now, fullness());
}

BufferFullness CSndBuffer::getAvgBufSize(sync::TimePoint now)
{
    updAvgBufSize(now);
    return average_.rounded();
}

void CSndBuffer::updateInputRate(sync::TimePoint now, Added added)
{
    // A period of zero turns the estimate off.
    if (input_.period == 0us)
        return;
    // The first message only starts the clock. Its bytes are not counted, since they came before
    // the measured interval.
    if (sync::isZero(input_.start)) {
        input_.start = now;
        return;
    }
    input_.packets += added.packets;
    input_.bytes += added.bytes;

    const sync::Duration elapsed = now - input_.start;
    const bool early = input_.packets > EARLY_ESTIMATE_PACKETS && input_.period < RUNNING_INPUT_PERIOD;
    // An elapsed time of zero must be refused even for an early estimate, because it is the
    // divisor below.
    if (elapsed <= 0us || (!early && elapsed <= input_.period))
        return;
    const int64_t bytes = input_.bytes + input_.packets * PACKET_OVERHEAD_BYTES;
    // Assigning the whole struct also resets the counters to their defaults. 1000 packets with
    // 1316000 bytes in 2 s make 1360000 bytes with headers, so 680000 per second.
    input_ = {.period = RUNNING_INPUT_PERIOD, .start = now, .bytesPerSecond = bytes * sync::Duration(1s) / elapsed};
}

} // namespace zyt
