// Storing, loading, checking and showing the handshake block.
#include "zytcore/wire/handshake.h"

#include "zytcore/runtime/names.h"
#include "zytcore/wire/sequence.h"

#include <bit>
#include <cstring>
#include <sstream>

namespace zyt {
namespace {

/// In the order of the wire; the address words follow.
constexpr std::array NUMBER_FIELDS{&CHandShake::version, &CHandShake::type,           &CHandShake::isn,
                                   &CHandShake::mss,     &CHandShake::flightFlagSize, &CHandShake::reqType,
                                   &CHandShake::id,      &CHandShake::cookie};
static_assert(NUMBER_FIELDS.size() * sizeof(int32_t) + sizeof(AddressWords) == CHandShake::CONTENT_SIZE);

constexpr int32_t OLDEST_VERSION = 4;
constexpr int32_t SMALLEST_MSS_BYTES = 32;
constexpr int32_t SMALLEST_FLOW_WINDOW_PACKETS = 2;

// The reasons that applications give fall into two ranges.
constexpr int FIRST_PREDEFINED_REASON = ZYT_REJECT_APPLICATION;
constexpr int FIRST_USER_REASON = 2000;

std::string reasonStr(int reason)
{
    if (reason >= FIRST_USER_REASON)
        return "USERDEFINED:" + std::to_string(reason - FIRST_USER_REASON);
    if (reason >= FIRST_PREDEFINED_REASON)
        return "PREDEFINED:" + std::to_string(reason - FIRST_PREDEFINED_REASON);
    return rejectReasonName(reason);
}

std::string typeWordStr(int32_t type)
{
    if ((type & 0xFFFF) == ZYT_MAGIC_CODE)
        return "MAGIC";
    return type != 0 ? CHandShake::ExtensionFlagStr(type) : "NONE";
}

} // namespace

int CHandShake::store_to(char* buffer, size_t& size) const
{
    if (size < CONTENT_SIZE)
        return -1;
    for (const auto field : NUMBER_FIELDS) {
        std::memcpy(buffer, &(this->*field), sizeof(int32_t));
        buffer += sizeof(int32_t);
    }
    std::memcpy(buffer, peerIp.data(), sizeof peerIp);
    size = CONTENT_SIZE;
    return 0;
}

int CHandShake::load_from(const char* buffer, size_t size)
{
    if (size < CONTENT_SIZE)
        return -1;
    for (const auto field : NUMBER_FIELDS) {
        std::memcpy(&(this->*field), buffer, sizeof(int32_t));
        buffer += sizeof(int32_t);
    }
    std::memcpy(peerIp.data(), buffer, sizeof peerIp);
    return 0;
}

bool CHandShake::valid() const
{
    return version >= OLDEST_VERSION && isn >= 0 && isn < MAX_SEQ_NO && mss >= SMALLEST_MSS_BYTES &&
           flightFlagSize >= SMALLEST_FLOW_WINDOW_PACKETS;
}

std::string CHandShake::show() const
{
    std::ostringstream out;
    out << "version=" << version << " type=0x" << std::hex << type << std::dec << " ISN=" << isn << " MSS=" << mss
        << " FLW=" << flightFlagSize << " reqtype=" << RequestTypeStr(reqType) << " srcID=" << id
        << " cookie=" << std::hex << cookie << std::dec << " srcIP=";
    for (const unsigned byte : std::bit_cast<std::array<uint8_t, sizeof peerIp>>(peerIp))
        out << byte << '.';
    if (version > OLDEST_VERSION)
        out << "FLAGS: " << typeWordStr(type);
    return out.str();
}

std::string CHandShake::RdvStateStr(RendezvousState state)
{
    static constexpr std::array STATES{"invalid", "waving", "attention", "fine", "initiated", "connected"};
    return textAt(STATES, state, STATES[RVS_INVALID]);
}

std::string CHandShake::ExtensionFlagStr(int32_t type)
{
    std::string text;
    if (type & ZYT_HSTYPE_HSX)
        text += " hsx";
    if (type & ZYT_HSTYPE_KMX)
        text += " kmx";
    if (type & ZYT_HSTYPE_CONFIG)
        text += " config";

    constexpr uint32_t KEY_BITS_PER_CODE = 64;
    const uint32_t keyLengthCode = static_cast<uint32_t>(type) >> 16;
    return text + (keyLengthCode == 0 ? " no-pbklen" : " AES-" + std::to_string(keyLengthCode * KEY_BITS_PER_CODE));
}

std::string RequestTypeStr(int32_t request)
{
    switch (request) {
    case REQ_WAVEAHAND:
        return "waveahand";
    case REQ_INDUCTION:
        return "induction";
    case REQ_CONCLUSION:
        return "conclusion";
    case REQ_AGREEMENT:
        return "agreement";
    default:
        return request >= REQ_REJECT_BASE ? "ERROR:" + reasonStr(request - REQ_REJECT_BASE) : "INVALID";
    }
}

bool ZytHSRequest::serialize(char* buffer, size_t size) const
{
    if (size < sizeof words)
        return false;
    auto sent = words;
    sent.back() = 0;
    std::memcpy(buffer, sent.data(), sizeof sent);
    return true;
}

bool ZytHSRequest::deserialize(const char* buffer, size_t size)
{
    words.front() = 0;
    if (size < sizeof words)
        return false;
    std::memcpy(words.data(), buffer, sizeof words);
    return true;
}

} // namespace zyt
