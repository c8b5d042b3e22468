// The XOR of the packets of one row or column, and the FEC packet that carries it. Used by one thread at a time.
//
// An FEC packet is a data packet with message number 0. Its sequence number is that of the group's last member, its
// timestamp the XOR of the members' timestamps, and its payload:
//
//   byte 0      the index of the column, or 0xFF for a row
//   byte 1      the XOR of the key specs
//   bytes 2, 3  the XOR of the payload lengths, big-endian
//   the rest    the XOR of the payloads, each cut or padded with zeros to the sender's payload size
#pragma once

#include "zytcore/filter/fec_geometry.h"
#include "zytcore/filter/filter_base.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zyt::fec {

inline constexpr size_t FEC_HEADER_SIZE = 4;
inline constexpr uint8_t ROW_INDEX = 0xFF;

/// What parity covers of one packet, or the XOR of that over several.
struct Clip {
    uint16_t length = 0;
    uint8_t flags = 0;
    uint32_t timestamp = 0;
    std::span<const char> payload;
};

Clip clipOf(const CPacket& dataPacket);

struct ControlPacket {
    uint8_t index;
    Clip parity;
};

/// What an FEC packet says, or nothing if it is too short to be one. The payload is borrowed from `packet`.
std::optional<ControlPacket> parseControlPacket(const CPacket& packet);

struct Group {
    Members members;
    int collected = 0; ///< members that are in the clips
    uint16_t length_clip = 0;
    uint8_t flag_clip = 0;
    uint32_t timestamp_clip = 0;
    std::vector<char> payload_clip; ///< keeps its memory from one use of the group to the next

    /// Starts afresh, for other members.
    void ConfigureGroup(const Members& newMembers, size_t payloadSize);

    /// XORs `clip` in, and of its payload as much as `payload_clip` holds.
    void ClipData(const Clip& clip);

    /// The same for a member, which is counted.
    void ClipPacket(const Clip& clip)
    {
        ClipData(clip);
        ++collected;
    }

    /// Writes the group's FEC packet, all but the message word and the destination.
    void pack(ZytPacket& packet, uint8_t index, const Numbering& numbering) const;
};

} // namespace zyt::fec
