// The twelve words that open the payload of every handshake packet, and the vocabulary that they carry. Plain values.
#pragma once

#include "zytcore/runtime/address.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zyt {

/// In the low half of the type word, a listener's announcement that it speaks version 5.
inline constexpr int32_t ZYT_MAGIC_CODE = 0x4A17;

// The low half of a version-5 type word says which extension blocks follow; the high half is the key length / 8.
inline constexpr int32_t ZYT_HSTYPE_HSX = 0x1;    ///< A handshake request or response.
inline constexpr int32_t ZYT_HSTYPE_KMX = 0x2;    ///< Key material.
inline constexpr int32_t ZYT_HSTYPE_CONFIG = 0x4; ///< Stream id, congestion controller or packet filter.

enum UDTRequestType : int32_t {
    REQ_WAVEAHAND = 0,
    REQ_INDUCTION = 1,
    REQ_CONCLUSION = -1,
    REQ_AGREEMENT = -2,
    REQ_DONE = -3,          ///< Never sent: no answer is due.
    REQ_REJECT_BASE = 1000, ///< A rejection is this plus the reject reason.
};

struct CHandShake {
    static constexpr size_t CONTENT_SIZE = 48;

    enum RendezvousState : int { RVS_INVALID, RVS_WAVING, RVS_ATTENTION, RVS_FINE, RVS_INITIATED, RVS_CONNECTED };

    int32_t version = 0;
    int32_t type = 0;           ///< Version 4: always 2. Version 5: see ZYT_HSTYPE_HSX and ZYT_MAGIC_CODE.
    int32_t isn = 0;            ///< The sender's initial sequence number.
    int32_t mss = 0;            ///< Bytes, with the IP, UDP and packet headers.
    int32_t flightFlagSize = 0; ///< The most packets that may be in flight toward the sender.
    int32_t reqType = 0;        ///< An UDTRequestType, or a rejection.
    int32_t id = 0;             ///< The sender's socket id.
    int32_t cookie = 0;
    AddressWords peerIp{}; ///< The receiver's address as the sender sees it.

    /// Not sent: extension blocks are to follow this block.
    bool extension = false;

    /// Writes the words in host order and sets `size` to CONTENT_SIZE. Returns 0, or -1 if `size` is too small.
    int store_to(char* buffer, size_t& size) const;
    /// Reads the words from the start of a host-order payload. Returns 0, or -1, unchanged, if that is too short.
    int load_from(const char* buffer, size_t size);

    /// Whether version, sequence number, MSS and flow window are possible at all.
    bool valid() const;

    /// One line for the log.
    std::string show() const;
    static std::string RdvStateStr(RendezvousState state);
    static std::string ExtensionFlagStr(int32_t type);

    friend bool operator==(const CHandShake&, const CHandShake&) = default;
};

std::string RequestTypeStr(int32_t request);

/// The body of a handshake request or response extension, with a reserved fourth word.
struct ZytHSRequest {
    std::array<uint32_t, 4> words{};

    /// Writes the reserved word as zero. False if `size` is too small.
    bool serialize(char* buffer, size_t size) const;
    /// False, with the first word cleared, if `size` is too small.
    bool deserialize(const char* buffer, size_t size);
};

} // namespace zyt
