// The protocol's datagrams, laid out by hand. Nothing here comes from the library, so that a test which speaks through
// these builders catches a mistake that the library makes on both ends. Needs neither linking nor GoogleTest.
#pragma once

#include "tests/support/bytes.h"

#include <array>
#include <optional>
#include <span>

namespace zyt::test {

using Words = std::vector<uint32_t>;

inline Bytes bigEndian(const Words& words)
{
    Bytes bytes;
    for (const uint32_t word : words)
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(static_cast<char>(word >> shift));
    return bytes;
}

/// The whole big-endian words of `bytes`.
inline Words wordsOf(std::span<const char> bytes)
{
    Words words(bytes.size() / 4);
    for (size_t at = 0; at < words.size() * 4; ++at)
        words[at / 4] = words[at / 4] << 8 | static_cast<unsigned char>(bytes[at]);
    return words;
}

inline Bytes bytesOf(std::string_view text)
{
    return {text.begin(), text.end()};
}

inline void append(Bytes& to, const Bytes& more)
{
    std::copy(more.begin(), more.end(), std::back_inserter(to));
}

enum class Control : uint16_t {
    Handshake,
    KeepAlive,
    Ack,
    LossReport,
    CongestionWarning,
    Shutdown,
    AckAck,
    DropRequest,
    PeerError,
    Extension = 0x7FFF,
};

/// What an extension block of a handshake holds, or an extension message.
enum class Command : uint16_t { None, Request, Response, KeyRequest, KeyResponse, StreamId, Congestion, Filter };

inline constexpr uint32_t SEQUENCE_MASK = 0x7FFFFFFF;
/// In a loss report, marks the first number of a range.
inline constexpr uint32_t RANGE = 0x80000000;

/// The bits of a data packet's second word, above the message number.
namespace mark {
inline constexpr uint32_t FIRST = 0x80000000, LAST = 0x40000000, SOLO = FIRST | LAST, IN_ORDER = 0x20000000;
inline constexpr uint32_t ODD_KEY = 0x10000000, EVEN_KEY = 0x08000000, RETRANSMITTED = 0x04000000;
} // namespace mark

/// The flags word of a request or a response.
namespace flag {
inline constexpr uint32_t TIMED_SENDER = 0x01, TIMED_RECEIVER = 0x02, CRYPT = 0x04, LATE_DROP = 0x08;
inline constexpr uint32_t PERIODIC_NAK = 0x10, RETRANSMIT_MARK = 0x20, STREAM = 0x40, FILTERS = 0x80;
inline constexpr uint32_t MESSAGES = CRYPT | RETRANSMIT_MARK | FILTERS;
inline constexpr uint32_t LIVE = MESSAGES | TIMED_SENDER | TIMED_RECEIVER | LATE_DROP | PERIODIC_NAK;
} // namespace flag

struct Datagram {
    static constexpr size_t HEADER_BYTES = 16;

    uint32_t head = 0;     ///< The sequence number of data; the type of a control packet.
    uint32_t argument = 0; ///< The marks and message number of data; the argument of a control packet.
    uint32_t timestamp = 0;
    uint32_t destination = 0;
    Bytes body{};

    bool isData() const { return head <= SEQUENCE_MASK; }
    bool is(Control type) const { return head >> 16 == (0x8000u | static_cast<uint16_t>(type)); }
    bool is(Command command) const { return head == (0xFFFF0000u | static_cast<uint16_t>(command)); }
    /// Whether this is a packet filter's own packet, which travels as data of no message.
    bool isParity() const { return isData() && messageNumber() == 0; }
    bool isRetransmitted() const { return isData() && (argument & mark::RETRANSMITTED); }
    uint32_t sequence() const { return head; }
    uint32_t messageNumber() const { return argument & 0x03FFFFFF; }
    uint32_t key() const { return argument & (mark::EVEN_KEY | mark::ODD_KEY); }
    Words words() const { return wordsOf(body); }

    Bytes bytes() const
    {
        Bytes all = bigEndian({head, argument, timestamp, destination});
        append(all, body);
        return all;
    }

    static std::optional<Datagram> parse(std::span<const char> bytes)
    {
        if (bytes.size() < HEADER_BYTES)
            return std::nullopt;
        const Words header = wordsOf(bytes.first(HEADER_BYTES));
        return Datagram{header[0], header[1], header[2], header[3], Bytes(bytes.begin() + HEADER_BYTES, bytes.end())};
    }
};

using Datagrams = std::vector<Datagram>;

inline Datagram dataPacket(uint32_t sequence, uint32_t marksAndNumber, Bytes payload)
{
    return {.head = sequence & SEQUENCE_MASK, .argument = marksAndNumber, .body = std::move(payload)};
}

/// A control packet. One that has nothing to say still carries a word of zeros.
inline Datagram controlPacket(Control type, uint32_t argument = 0, const Words& body = {0})
{
    return {.head = (0x8000u | static_cast<uint16_t>(type)) << 16, .argument = argument, .body = bigEndian(body)};
}

inline Datagram extensionMessage(Command command, Bytes body)
{
    return {.head = 0xFFFF0000u | static_cast<uint16_t>(command), .body = std::move(body)};
}

/// A full acknowledgement of everything before `sequence`. The default round trip means "not measured yet".
struct Ack {
    uint32_t number = 1;
    uint32_t sequence = 0;
    uint32_t rttUs = 100'000;
    uint32_t rttVarianceUs = 50'000;
    uint32_t window = 8192;
    uint32_t packetsPerSecond = 100'000;
    uint32_t capacity = 100'000;
    uint32_t bytesPerSecond = 100'000'000;

    Datagram datagram() const
    {
        return controlPacket(Control::Ack, number,
                             {sequence, rttUs, rttVarianceUs, window, packetsPerSecond, capacity, bytesPerSecond});
    }
};

inline Datagram lightAck(uint32_t sequence)
{
    return controlPacket(Control::Ack, 0, {sequence});
}

inline Datagram lossReport(const Words& entries)
{
    return controlPacket(Control::LossReport, 0, entries);
}

inline Datagram dropRequest(uint32_t messageNumber, uint32_t first, uint32_t last)
{
    return controlPacket(Control::DropRequest, messageNumber, {first, last});
}

/// An extension block, with its content as it travels.
struct Block {
    Command command = Command::None;
    Bytes content{};

    bool operator==(const Block&) const = default;
};

inline constexpr uint32_t PROTOCOL_VERSION = 0x010404;

/// A request or a response. The latencies are for what its writer receives and sends.
inline Block termsBlock(Command command, uint32_t flags, uint32_t receiveMs = 0, uint32_t sendMs = 0,
                        uint32_t version = PROTOCOL_VERSION)
{
    return {command, bigEndian({version, flags, receiveMs << 16 | sendMs})};
}

/// Text travels padded to whole words, with each group of four characters reversed.
inline Block textBlock(Command command, std::string_view text)
{
    Bytes content((text.size() + 3) / 4 * 4);
    for (size_t at = 0; at < text.size(); ++at)
        content[at ^ 3] = text[at];
    return {command, content};
}

/// The request types of a handshake.
namespace step {
inline constexpr int32_t WAVE = 0, INDUCTION = 1, CONCLUSION = -1, AGREEMENT = -2;
inline constexpr int32_t REJECTED = 1000; ///< Plus the reason.
} // namespace step

struct Handshake {
    static constexpr size_t FIXED_BYTES = 48;
    static constexpr uint32_t LEGACY_TYPE = 2; ///< The type word of version 4.
    static constexpr uint32_t MAGIC = 0x4A17;  ///< The type word of a version-5 induction answer.

    uint32_t version = 5;
    uint32_t type = 0; ///< When written, gains the flags that announce `blocks`.
    uint32_t isn = 0;
    uint32_t mss = 1500;
    uint32_t window = 8192;
    int32_t request = step::CONCLUSION;
    uint32_t socketId = 0;
    uint32_t cookie = 0;
    std::array<uint32_t, 4> address{0x0100007F};
    std::vector<Block> blocks{};

    /// The content of the first block of that kind; empty if there is none.
    Bytes block(Command command) const
    {
        for (const Block& block : blocks)
            if (block.command == command)
                return block.content;
        return {};
    }

    Datagram datagram() const
    {
        uint32_t typeWord = type;
        Bytes area;
        for (const Block& block : blocks) {
            typeWord |= block.command <= Command::Response ? 1 : block.command <= Command::KeyResponse ? 2 : 4;
            const auto length = static_cast<uint32_t>(block.content.size() / 4);
            append(area, bigEndian({static_cast<uint32_t>(block.command) << 16 | length}));
            append(area, block.content);
        }
        Datagram packet = controlPacket(Control::Handshake, 0,
                                        {version, typeWord, isn, mss, window, static_cast<uint32_t>(request), socketId,
                                         cookie, address[0], address[1], address[2], address[3]});
        append(packet.body, area);
        return packet;
    }

    /// Nothing unless `packet` is a handshake whose blocks fill it exactly.
    static std::optional<Handshake> parse(const Datagram& packet)
    {
        if (!packet.is(Control::Handshake) || packet.body.size() < FIXED_BYTES)
            return std::nullopt;
        const Words w = packet.words();
        Handshake parsed{
            w[0], w[1], w[2], w[3], w[4], static_cast<int32_t>(w[5]), w[6], w[7], {w[8], w[9], w[10], w[11]}};
        for (auto rest = std::span(packet.body).subspan(FIXED_BYTES); !rest.empty();) {
            const uint32_t header = rest.size() < 4 ? 0 : wordsOf(rest.first(4))[0];
            const size_t size = 4 + 4 * (header & 0xFFFF);
            if (size > rest.size())
                return std::nullopt;
            parsed.blocks.push_back({static_cast<Command>(header >> 16), Bytes(rest.data() + 4, rest.data() + size)});
            rest = rest.subspan(size);
        }
        return parsed;
    }
};

} // namespace zyt::test
