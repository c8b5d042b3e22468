// A packet's payload, its byte order and its text for the log.
#include "zytcore/wire/packet.h"

#include "zytcore/wire/handshake.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <iomanip>
#include <sstream>

namespace zyt {
namespace {

constexpr size_t WORD_BYTES = sizeof(uint32_t);

uint32_t loadWord(const char* unaligned)
{
    uint32_t word = 0;
    std::memcpy(&word, unaligned, sizeof word);
    return word;
}

// The conversion between host and network order is the same in both directions.

void convertHeader(CPacket::Header& header)
{
    for (uint32_t& word : header)
        word = htonl(word);
}

void convertWholeWords(std::span<char> bytes)
{
    for (size_t at = 0; at + WORD_BYTES <= bytes.size(); at += WORD_BYTES) {
        const uint32_t word = htonl(loadWord(&bytes[at]));
        std::memcpy(&bytes[at], &word, sizeof word);
    }
}

/// The first 16 bytes folded into four: enough to recognise a payload in the logs of both sides.
uint32_t payloadSummary(std::span<const char> payload)
{
    constexpr size_t SUMMED_BYTES = 16;
    uint32_t summary = 0;
    for (size_t at = 0; at < std::min(payload.size(), SUMMED_BYTES); ++at) {
        const BitField byte{static_cast<int>(at % WORD_BYTES * 8), 8};
        summary = byte.with(summary, byte.get(summary) + static_cast<unsigned char>(payload[at]));
    }
    return summary;
}

void describeData(std::ostream& out, const CPacket& packet)
{
    out << "DATA: size=" << packet.getLength() << ' ' << std::hex << std::uppercase << std::setfill('0') << std::setw(8)
        << payloadSummary(packet.payload()) << std::dec << " #" << packet.getMsgSeq(true) << " %" << packet.seqNo()
        << ' ' << PacketMessageFlagStr(packet.msgWord());
}

void describeControl(std::ostream& out, const CPacket& packet)
{
    out << "CONTROL: size=" << packet.getLength()
        << " type=" << MessageTypeStr(packet.getType(), packet.getExtendedType());
    if (packet.getType() == UMSG_HANDSHAKE) {
        CHandShake handshake;
        handshake.load_from(packet.getData(), packet.getLength());
        out << " HS: " << handshake.show();
        return;
    }

    out << " ARG: 0x" << std::hex << packet.getAckSeqNo() << ' ' << std::dec << packet.getAckSeqNo() << " [ ";
    for (size_t at = 0; at + WORD_BYTES <= packet.getLength(); at += WORD_BYTES) {
        // In a loss report the top bit marks the start of a range.
        const auto word = static_cast<int32_t>(loadWord(packet.getData() + at));
        if (word < 0)
            out << '<' << (word & MAX_SEQ_NO) << "> ";
        else
            out << word << ' ';
    }
    out << ']';
}

} // namespace

CPacket& CPacket::operator=(CPacket&& other) noexcept
{
    const bool padded = other.data_ == other.padding_.data();
    header_ = other.header_;
    padding_ = other.padding_;
    data_ = std::exchange(other.data_, nullptr);
    length_ = std::exchange(other.length_, 0);
    owned_ = std::move(other.owned_);
    ownedSize_ = std::exchange(other.ownedSize_, 0);
    if (padded)
        data_ = padding_.data();
    return *this;
}

CPacket CPacket::clone() const
{
    CPacket copy;
    copy.header_ = header_;
    copy.allocate(length_);
    std::copy_n(data_, length_, copy.data_);
    return copy;
}

void CPacket::allocate(size_t size)
{
    if (!owned_ || ownedSize_ < size) {
        owned_ = std::make_unique<char[]>(size);
        ownedSize_ = size;
    }
    setPayload(owned_.get(), size);
}

std::unique_ptr<char[]> CPacket::release()
{
    // A packet that went on to borrow a payload may still hold the buffer of an earlier one.
    if (data_ != owned_.get())
        owned_.reset();
    setPayload(nullptr, 0);
    ownedSize_ = 0;
    return std::move(owned_);
}

void CPacket::pack(UDTMessageType type, const int32_t* argument, void* body, size_t size)
{
    const auto useArgument = [&] {
        if (argument)
            header_[1] = static_cast<uint32_t>(*argument);
    };
    const auto useBody = [&] { setPayload(static_cast<char*>(body), size); };

    header_[0] = CONTROL_MARK.mask() | CONTROL_TYPE.wrap(type);
    switch (type) {
    case UMSG_HANDSHAKE:
    case UMSG_LOSSREPORT:
        useBody();
        break;
    case UMSG_ACK:
    case UMSG_DROPREQ:
        useArgument();
        useBody();
        break;
    case UMSG_KEEPALIVE:
    case UMSG_ACKACK:
    case UMSG_PEERERROR:
        useArgument();
        usePadding();
        break;
    case UMSG_CGWARNING:
    case UMSG_SHUTDOWN:
        usePadding();
        break;
    case UMSG_EXT:
        if (argument)
            header_[0] |= CONTROL_EXTENDED_TYPE.wrap(*argument);
        if (body)
            useBody();
        else
            usePadding();
        break;
    }
}

void CPacket::usePadding()
{
    padding_ = {};
    setPayload(padding_.data(), padding_.size());
}

void CPacket::toNL()
{
    if (isControl())
        convertWholeWords(payload());
    convertHeader(header_);
}

void CPacket::toHL()
{
    convertHeader(header_);
    if (isControl())
        convertWholeWords(payload());
}

std::string CPacket::Info() const
{
    std::ostringstream out;
    out << "TARGET=@" << destId() << ' ';
    if (isControl())
        describeControl(out, *this);
    else
        describeData(out, *this);
    return out.str();
}

std::string PacketMessageFlagStr(uint32_t msgWord)
{
    static constexpr std::array BOUNDARIES{"PB_SUBSEQUENT", "PB_LAST", "PB_FIRST", "PB_SOLO"};
    static constexpr std::array ORDERS{"ORD_RELAXED", "ORD_REQUIRED"};
    static constexpr std::array KEYS{"EK_NOENC", "EK_EVEN", "EK_ODD", "EK*ERROR"};
    static constexpr std::array TRANSMISSIONS{"SN_ORIGINAL", "SN_REXMIT"};
    return std::string(BOUNDARIES[MSG_BOUNDARY.get(msgWord)]) + ' ' + ORDERS[MSG_IN_ORDER.get(msgWord)] + ' ' +
           KEYS[MSG_KEY_SPEC.get(msgWord)] + ' ' + TRANSMISSIONS[MSG_REXMIT.get(msgWord)];
}

} // namespace zyt
