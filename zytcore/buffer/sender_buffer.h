// The data that a connection has accepted from the application and the peer has not yet acknowledged, cut into packets.
//
// Application threads add, the sender thread reads and the receiver thread acknowledges. The buffer has no lock: every
// call is made under the engine's lock for the sending side. A packet that was read points into the buffer, so it must
// be encrypted and copied out before that lock is released.
#pragma once

#include "zytcore/buffer/fullness.h"
#include "zytcore/buffer/position_ring.h"
#include "zytcore/runtime/clock.h"
#include "zytcore/wire/packet.h"

#include <zyt/zyt.h>

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <vector>

namespace zyt {

/// Offsets count packets from the oldest one held.
class CSndBuffer {
public:
    struct Added {
        int packets = 0;
        int bytes = 0;
    };

    struct Read {
        /// The payload length; 0 if there is no packet; -1 if its message has outlived its time to live.
        int length = 0;
        /// The time that the application gave, or else when the message was added.
        sync::TimePoint sourceTime{};
        /// With length -1: the packets from the offset to the end of the message.
        int expiredPackets = 0;
    };

    struct Dropped {
        int packets = 0;
        int64_t bytes = 0;
        /// The number after that of the last message dropped; 1 if nothing was.
        int32_t nextMsgNo = 1;
    };

    /// Allocates nothing yet. `size` is the number of blocks that the first message brings into being.
    CSndBuffer(int size, int payloadSize);

    // Adding. The engine enforces the size limit. If memory is short these throw CUDTException(MAJ_SYSTEMRES,
    // MIN_NO_BUFFER) and store nothing.

    /// Stores one message, numbering its packets from the record's packet sequence, which is left at the number after
    /// the last. Fills in the record's message number if it is -1 and its source time if it is 0.
    void addBuffer(const char* data, int length, ZYT_MsgCtrl_& control, sync::TimePoint now);
    /// Stores up to `length` bytes of the stream as one in-order message, complete even if the stream ends early.
    Added addBufferFromFile(std::istream& file, int length, int32_t firstSeqNo, sync::TimePoint now);

    // Reading.

    /// Gives `packet` the payload, sequence number and message word of the next unsent block. The key spec (0 to 2) is
    /// added to the word and stays with the block. With -1, for "no key yet", nothing is read and the block waits.
    Read readData(CPacket& packet, int keySpec);
    /// Gives `packet` the payload and message word of a block that is to be sent again. If its message has expired the
    /// word is the bare message number, and the unsent rest of the message counts as sent.
    Read readData(int offset, CPacket& packet, sync::TimePoint now);
    /// When the block was last read to be sent again; the zero time point if never, or if there is no such block.
    sync::TimePoint getPacketRexmitTime(int offset) const;
    /// 0 if there is no such block.
    int32_t getMsgNoAt(int offset) const;

    // Removing, whether sent or not.

    /// Removes the oldest `count` packets, or all if there are fewer.
    void ackData(int count, sync::TimePoint now);
    /// Removes the packets that were added before `tooLate`.
    Dropped dropLateData(sync::TimePoint tooLate, sync::TimePoint now);

    // Measures.

    /// The packets held, sent or not.
    int getCurrBufSize() const { return static_cast<int>(last_ - first_); }
    int unsentCount() const { return static_cast<int>(last_ - current_); }
    /// The span runs from the adding of the oldest message held to that of the newest, plus 1 ms; 0 when empty.
    BufferFullness fullness() const;
    /// Takes a sample if one is due, and returns the averages.
    BufferFullness getAvgBufSize(sync::TimePoint now);
    void updAvgBufSize(sync::TimePoint now);

    /// Bytes per second, headers included, that addBuffer() has been given lately.
    int64_t getInputRate() const { return input_.bytesPerSecond; }
    /// Zero stops the estimate.
    void setInputRateSmpPeriod(sync::Duration period) { input_.period = period; }

private:
    struct Block {
        char* data = nullptr;
        int length = 0;
        uint32_t msgWord = 0;
        int32_t seqNo = 0;
        int ttlMs = -1;
        sync::TimePoint originTime{};
        sync::TimePoint sourceTime{};
        sync::TimePoint rexmitTime{};
    };

    struct InputRate {
        sync::Duration period = std::chrono::milliseconds(500);
        sync::TimePoint start{};
        int64_t packets = 0;
        int64_t bytes = 0;
        int64_t bytesPerSecond = 125'000'000;
    };

    static sync::TimePoint getSourceTime(const Block& block);
    static Read handOut(const Block& block, CPacket& packet);

    bool holds(int offset) const { return offset >= 0 && offset < getCurrBufSize(); }
    int packetsFor(int bytes) const { return static_cast<int>((int64_t{bytes} + payloadSize_ - 1) / payloadSize_); }
    void increase();
    template <typename Fill>
    Added addMessage(int length, Block pattern, Fill fill);
    int64_t removeFront(int count, sync::TimePoint now);
    Read expireMessage(int64_t position, CPacket& packet);
    void updateInputRate(sync::TimePoint now, Added added);

    const int firstChunkBlocks_;
    const int payloadSize_;

    // Payload memory is not tied to a place in the ring: what was acknowledged last is filled next, so a buffer that is
    // mostly empty keeps to the same few pages however large it once grew.
    std::vector<std::unique_ptr<char[]>> chunks_;
    std::vector<char*> spare_;

    PositionRing<Block> blocks_;
    int64_t first_ = 0;   // The oldest block held.
    int64_t current_ = 0; // The next to be sent for the first time.
    int64_t last_ = 0;    // Where the next message goes.
    int64_t bytes_ = 0;
    int32_t nextMsgNo_ = 1;

    AvgBufSize average_;
    InputRate input_;
};

} // namespace zyt
