// XOR groups and the FEC packet's format.
#include "zytcore/filter/fec_group.h"

#include <algorithm>
#include <cstring>

namespace zyt::fec {
namespace {

/// The width of the vector registers that every 64-bit processor has. Neither buffer need be aligned.
using Block [[gnu::vector_size(16)]] = uint64_t;

// Takes 16 bytes per step and finishes the tail singly: for a size of 37, two blocks cover 32
// bytes and the last loop the other five.
void xorInto(char* target, const char* source, size_t size)
{
    size_t at = 0;
    for (; at + sizeof(Block) <= size; at += sizeof(Block)) {
        Block sum;
        Block term;
        // Copying through locals, not casting the pointers, keeps unaligned access and aliasing
        // well defined.
        std::memcpy(&sum, target + at, sizeof sum);
        std::memcpy(&term, source + at, sizeof term);
        sum ^= term;
        std::memcpy(target + at, &sum, sizeof sum);
    }
    for (; at < size; ++at)
        target[at] ^= source[at];
}

} // namespace

// The payload is only borrowed, so the clip must not outlive the packet.
Clip clipOf(const CPacket& dataPacket)
{
    return {.length = static_cast<uint16_t>(dataPacket.getLength()),
            .flags = static_cast<uint8_t>(dataPacket.getMsgCryptoFlags()),
            .timestamp = dataPacket.getMsgTimeStamp(),
            .payload = dataPacket.payload()};
}

std::optional<ControlPacket> parseControlPacket(const CPacket& packet)
{
    const std::span<const char> bytes = packet.payload();
    if (bytes.size() < FEC_HEADER_SIZE)
        return std::nullopt;

    // Where char is signed, a byte of 0xFF would widen to -1 and spoil the length, hence the cast.
    const auto byte = [bytes](size_t at) { return static_cast<uint8_t>(bytes[at]); };
    return ControlPacket{.index = byte(0),
                         .parity = {.length = static_cast<uint16_t>(byte(2) << 8 | byte(3)),
                                    .flags = byte(1),
                                    .timestamp = packet.getMsgTimeStamp(),
                                    .payload = bytes.subspan(FEC_HEADER_SIZE)}};
}

// Zero is the neutral value of XOR, so every clip must start there. A receiver's `parity_size` is
// not touched; Receiver::occupy resets it.
void Group::ConfigureGroup(const Members& newMembers, size_t payloadSize)
{
    members = newMembers;
    collected = 0;
    length_clip = 0;
    flag_clip = 0;
    timestamp_clip = 0;
    payload_clip.assign(payloadSize, 0);
}

// XOR cancels itself: with parity 8 over lengths 100, 60 and 80, adding 100 and 60 leaves 80, the
// missing one. Parity comes in here directly, so `collected` counts members only.
void Group::ClipData(const Clip& clip)
{
    length_clip ^= clip.length;
    flag_clip ^= clip.flags;
    timestamp_clip ^= clip.timestamp;
    // Stopping at the shorter size equals padding with zeros.
    xorInto(payload_clip.data(), clip.payload.data(), std::min(payload_clip.size(), clip.payload.size()));
}

void Group::pack(ZytPacket& packet, uint8_t index, const Numbering& numbering) const
{
    // The receiver drops parity whose number is not its group's last member.
    packet.header[ZytPacket::SEQUENCE] = static_cast<uint32_t>(numbering.seqAt(members.last()));
    packet.header[ZytPacket::TIMESTAMP] = timestamp_clip;
    packet.payload[0] = static_cast<char>(index);
    packet.payload[1] = static_cast<char>(flag_clip);
    packet.payload[2] = static_cast<char>(length_clip >> 8);
    packet.payload[3] = static_cast<char>(length_clip);
    std::copy(payload_clip.begin(), payload_clip.end(), packet.payload.begin() + FEC_HEADER_SIZE);
    packet.length = FEC_HEADER_SIZE + payload_clip.size();
}

} // namespace zyt::fec
