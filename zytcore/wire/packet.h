// One packet, data or control: four header words and a payload. Used by one thread at a time.
//
//   word   data packet                                      control packet
//   0      0 | sequence number:31                           1 | type:15 | extended type:16
//   1      boundary:2 | in order:1 | key:2 | rexmit:1 |     argument: ACK number, message number or error code
//          message number:26
//   2      timestamp, microseconds since the connection's start
//   3      destination socket id
//
// On the wire the header words are big-endian, and so is every whole word of a control packet's payload.
#pragma once

#include "zytcore/runtime/names.h"
#include "zytcore/wire/sequence.h"

#include <sys/uio.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>

namespace zyt {

/// Where a packet lies in its message. PB_SOLO is PB_FIRST | PB_LAST.
enum PacketBoundary : int { PB_SUBSEQUENT = 0, PB_LAST = 1, PB_FIRST = 2, PB_SOLO = 3 };
enum DeliveryOrder : int { ORD_RELAXED = 0, ORD_REQUIRED = 1 };
/// The key that a payload is encrypted with. A received packet can also hold 3, which means nothing.
enum EncryptionKeySpec : int { EK_NOENC = 0, EK_EVEN = 1, EK_ODD = 2 };
enum Retransmission : int { SN_ORIGINAL = 0, SN_REXMIT = 1 };

/// A run of bits in a header word.
struct BitField {
    int shift;
    int width;

    constexpr uint32_t mask() const { return ((uint32_t{1} << width) - 1) << shift; }
    constexpr uint32_t get(uint32_t word) const { return (word & mask()) >> shift; }
    /// A word with the low bits of `value` in this field and zeros elsewhere.
    constexpr uint32_t wrap(uint32_t value) const { return (value << shift) & mask(); }
    /// `word` with this field replaced.
    constexpr uint32_t with(uint32_t word, uint32_t value) const { return (word & ~mask()) | wrap(value); }
};

// Word 0 of a control packet.
inline constexpr BitField CONTROL_MARK{31, 1};
inline constexpr BitField CONTROL_TYPE{16, 15};
inline constexpr BitField CONTROL_EXTENDED_TYPE{0, 16};

// Word 1 of a data packet, the message word.
inline constexpr BitField MSG_BOUNDARY{30, 2};
inline constexpr BitField MSG_IN_ORDER{29, 1};
inline constexpr BitField MSG_KEY_SPEC{27, 2};
inline constexpr BitField MSG_REXMIT{26, 1};
inline constexpr BitField MSG_NUMBER{0, 26};
/// The message number of a peer that does not use the retransmitted flag.
inline constexpr BitField MSG_NUMBER_LEGACY{0, 27};

/// The message word of a packet that is neither encrypted nor retransmitted.
constexpr uint32_t makeMsgWord(PacketBoundary boundary, bool inOrder, int32_t msgNo)
{
    return MSG_BOUNDARY.wrap(boundary) | MSG_IN_ORDER.wrap(inOrder) | MSG_NUMBER.wrap(msgNo);
}

/// The payload is borrowed, and must then outlive its use here, unless it came from `allocate` or `clone`.
class CPacket {
public:
    using Header = std::array<uint32_t, 4>;
    static constexpr size_t HEADER_SIZE = sizeof(Header);

    CPacket() = default;
    CPacket(CPacket&& other) noexcept { *this = std::move(other); }
    CPacket& operator=(CPacket&& other) noexcept;

    /// A copy that owns its payload.
    CPacket clone() const;

    // The header, in host order except between toNL and toHL.

    constexpr Header& header() { return header_; }
    constexpr const Header& header() const { return header_; }

    constexpr bool isControl() const { return CONTROL_MARK.get(header_[0]) != 0; }
    constexpr uint32_t getMsgTimeStamp() const { return header_[2]; }
    constexpr void setTimestamp(uint32_t microseconds) { header_[2] = microseconds; }
    constexpr int32_t destId() const { return static_cast<int32_t>(header_[3]); }
    constexpr void setDestId(int32_t id) { header_[3] = static_cast<uint32_t>(id); }

    // Data packets.

    constexpr int32_t seqNo() const { return static_cast<int32_t>(header_[0]); }
    constexpr void setSeqNo(int32_t seq) { header_[0] = static_cast<uint32_t>(seq); }
    constexpr uint32_t msgWord() const { return header_[1]; }
    constexpr void setMsgWord(uint32_t word) { header_[1] = word; }

    constexpr PacketBoundary getMsgBoundary() const { return static_cast<PacketBoundary>(MSG_BOUNDARY.get(msgWord())); }
    constexpr bool getMsgOrderFlag() const { return MSG_IN_ORDER.get(msgWord()) != 0; }
    constexpr bool getRexmitFlag() const { return MSG_REXMIT.get(msgWord()) != 0; }
    constexpr void setRexmitFlag(bool rexmit) { setMsgWord(MSG_REXMIT.with(msgWord(), rexmit)); }
    constexpr int32_t getMsgSeq(bool peerHasRexmitFlag = true) const
    {
        return static_cast<int32_t>((peerHasRexmitFlag ? MSG_NUMBER : MSG_NUMBER_LEGACY).get(msgWord()));
    }
    constexpr EncryptionKeySpec getMsgCryptoFlags() const
    {
        return static_cast<EncryptionKeySpec>(MSG_KEY_SPEC.get(msgWord()));
    }
    constexpr void setMsgCryptoFlags(EncryptionKeySpec spec) { setMsgWord(MSG_KEY_SPEC.with(msgWord(), spec)); }

    // Control packets.

    constexpr UDTMessageType getType() const { return static_cast<UDTMessageType>(CONTROL_TYPE.get(header_[0])); }
    constexpr bool isControl(UDTMessageType type) const { return isControl() && getType() == type; }
    constexpr int getExtendedType() const { return static_cast<int>(CONTROL_EXTENDED_TYPE.get(header_[0])); }
    constexpr int getControlFlags() const { return getExtendedType(); }
    constexpr int32_t getAckSeqNo() const { return static_cast<int32_t>(header_[1]); }

    /// Makes this a control packet, leaving timestamp and destination. `argument`, if given, goes into word 1 for the
    /// types that have one, and is the extended type for UMSG_EXT. `body`, host-order words, is borrowed; the types
    /// without one carry four zero bytes.
    void pack(UDTMessageType type, const int32_t* argument = nullptr, void* body = nullptr, size_t size = 0);

    // The payload.

    constexpr char* getData() { return data_; }
    constexpr const char* getData() const { return data_; }
    constexpr size_t getLength() const { return length_; }
    constexpr void setLength(size_t length) { length_ = length; }
    constexpr std::span<char> payload() { return {data_, length_}; }
    constexpr std::span<const char> payload() const { return {data_, length_}; }

    /// Borrows `data`.
    constexpr void setPayload(char* data, size_t length)
    {
        data_ = data;
        length_ = length;
    }

    /// Gives the packet a payload of its own. A buffer that it already owns is kept, with its bytes, if large enough.
    void allocate(size_t size);
    /// Empties the payload, and frees it if owned.
    void deallocate() { release(); }
    /// Empties the payload, and hands it over if owned.
    std::unique_ptr<char[]> release();

    // The wire.

    /// Header and payload, for one scatter/gather call.
    std::array<iovec, 2> getPacketVector() { return {{{header_.data(), HEADER_SIZE}, {data_, length_}}}; }
    /// Host order to network order, in place. The payload need not be aligned.
    void toNL();
    /// Network order to host order, in place.
    void toHL();

    /// One line for the log.
    std::string Info() const;

private:
    void usePadding();

    Header header_{};
    char* data_ = nullptr;
    size_t length_ = 0;
    std::unique_ptr<char[]> owned_;
    size_t ownedSize_ = 0;
    std::array<char, 4> padding_{}; ///< The payload of a control packet that has no body.
};

/// The flags of a message word, as in "PB_SOLO ORD_REQUIRED EK_NOENC SN_ORIGINAL".
std::string PacketMessageFlagStr(uint32_t msgWord);

} // namespace zyt
