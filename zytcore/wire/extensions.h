// The extension blocks that follow the handshake block in version 5. Version 4 sends the same contents one by one, as
// UMSG_EXT packets.
//
// A block is a header word, command:16 | length in words:16, and then its contents.
#pragma once

#include "zytcore/runtime/names.h"
#include "zytcore/wire/handshake.h"
#include "zytcore/wire/word_reader.h"

#include <zyt/zyt.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace zyt {

inline constexpr int32_t HS_VERSION_4 = 4;
inline constexpr int32_t HS_VERSION_5 = 5;
/// The type word of every version-4 handshake.
inline constexpr int32_t HS_TYPE_DATAGRAM = 2;

/// The low half of a version-5 type word.
constexpr int32_t extensionFlags(int32_t type)
{
    return type & 0xFFFF;
}

/// The high half of a version-5 type word: the key length in units of eight bytes.
constexpr int32_t keyLengthCode(int32_t type)
{
    return static_cast<int32_t>(static_cast<uint32_t>(type) >> 16);
}

/// The type word that announces keys of this many bytes.
constexpr int32_t keyLengthType(int32_t keyLength)
{
    return (keyLength / 8 & 7) << 16;
}

/// The request type that refuses a connection. An application's reason may be too large to fit.
constexpr int32_t rejection(int32_t reason)
{
    return std::min(reason, INT32_MAX - REQ_REJECT_BASE) + REQ_REJECT_BASE;
}

/// The reason in a request type of REQ_REJECT_BASE or more.
constexpr int32_t rejectionReason(int32_t requestType)
{
    const int32_t reason = requestType - REQ_REJECT_BASE;
    return reason >= ZYT_REJECT_COUNT && reason < ZYT_REJECT_APPLICATION ? ZYT_REJECT_UNKNOWN : reason;
}

/// Library versions are major << 16 | minor << 8 | patch.
constexpr int32_t makeVersion(int major, int minor, int patch)
{
    return major << 16 | minor << 8 | patch;
}

inline constexpr int32_t FIRST_WITH_REXMIT_FLAG = makeVersion(1, 2, 0);
inline constexpr int32_t FIRST_WITH_HS_VERSION_5 = makeVersion(1, 3, 0);

std::string versionText(int32_t version);

inline constexpr uint32_t ZYT_HSFLAG_TSBPD_SND = 0x01;
inline constexpr uint32_t ZYT_HSFLAG_TSBPD_RCV = 0x02;
inline constexpr uint32_t ZYT_HSFLAG_ORUCRYPT = 0x04;
inline constexpr uint32_t ZYT_HSFLAG_TLPKTDROP = 0x08;
inline constexpr uint32_t ZYT_HSFLAG_NAKREPORT = 0x10;
inline constexpr uint32_t ZYT_HSFLAG_REXMITFLAG = 0x20;
inline constexpr uint32_t ZYT_HSFLAG_STREAMAPI = 0x40;
inline constexpr uint32_t ZYT_HSFLAG_FILTER_CAPABLE = 0x80;

/// The contents of a handshake request or response.
struct HandshakeBody {
    static constexpr size_t WORDS = 3;

    int32_t version = 0;
    uint32_t flags = 0;
    /// Milliseconds, 16 bits each. Version 5: the delay of what the writer receives, and of what it sends. Version 4
    /// has one direction, whose delay is in the low half.
    int32_t highLatency = 0;
    int32_t lowLatency = 0;
    bool hasLatency = true; ///< old peers leave the third word out

    bool has(uint32_t flag) const { return (flags & flag) != 0; }
    void set(uint32_t flag, bool on = true) { flags = on ? flags | flag : flags & ~flag; }
    Words words() const;
};

/// The longest latency, in milliseconds, that a handshake can carry. Both sides must keep what was sent, not more.
constexpr int32_t latencyField(int32_t milliseconds)
{
    constexpr int32_t MAX_LATENCY_MS = 0xFFFF;
    return milliseconds < MAX_LATENCY_MS ? milliseconds : MAX_LATENCY_MS;
}

/// Nothing if version and flags are not both there.
std::optional<HandshakeBody> parseHandshakeBody(WordReader body);

/// Text goes four characters to a word, the first in the lowest byte, so each group travels reversed.
Words textToWords(std::string_view text);
/// The text up to its first zero byte.
std::string wordsToText(std::span<const uint32_t> words);

/// Key material travels in its own byte order, so its first byte is the highest of a word.
Words bytesToWords(std::span<const uint8_t> bytes);
std::vector<uint8_t> wordsToBytes(WordReader words);

struct ZytHandshakeExtension {
    int command = 0;
    Words contents;

    size_t bytes() const { return contents.size() * WordReader::WORD_SIZE; }
};

using Extensions = std::vector<ZytHandshakeExtension>;

/// Appends the whole blocks of a handshake payload to `blocks`. True if there are some and they fill it exactly.
bool ZytExtractHandshakeExtensions(std::span<const char> payload, Extensions& blocks);

/// The payload of a handshake packet.
Words writeHandshake(const CHandShake& handshake, const Extensions& blocks = {});

} // namespace zyt
