// The key-material (KM) message, and the library's view of the transport's packets. Nothing here has state.
//
//   byte    0  version 1 and packet type 2      8  cipher: AES-CTR          14  salt length / 4
//        1..2  sign 0x3E55                      9  authentication: none     15  key length / 4
//           3  key flags: even, odd or both    10  encapsulation            16  the salt, then the keys, even first,
//        4..7  KEK index, ignored          11..13  reserved, ignored            wrapped together as in RFC 3394
//
// Only the keys are protected by the wrap, and with them the last eight bytes of the salt, which go into the KEK.
#pragma once

#include "orucrypt/key_bytes.h"

#include <optional>

namespace orucrypt {

inline constexpr int KEY_EVEN = 1;
inline constexpr int KEY_ODD = 2;
inline constexpr int KEY_BOTH = KEY_EVEN | KEY_ODD;

inline constexpr int PACKET_DATA = 1;
inline constexpr int PACKET_KM = 2;

inline constexpr uint8_t ENCAPSULATION_ZYT = 2;

inline constexpr size_t KM_HEADER_SIZE = 16;
inline constexpr size_t KEY_WRAP_OVERHEAD = 8;

using KmBytes = WipedBytes<ORUCRYPT_KM_MAX_SIZE>;

/// A KM message, taken apart. The spans point into it.
struct KmFields {
    int keyFlags = 0;
    size_t keyLength = 0;
    OruCrypt_Bytes salt;
    OruCrypt_Bytes wrappedKeys;
};

/// The fields of a message, or nothing if its lengths, key flags, cipher, authentication or encapsulation are wrong.
std::optional<KmFields> parseKm(OruCrypt_Bytes message, uint8_t encapsulation = ENCAPSULATION_ZYT);

// What a message declares, whether or not it is valid; 0 if it is too short to say.
int kmKeyFlags(OruCrypt_Bytes message);
size_t kmKeyLength(OruCrypt_Bytes message);

} // namespace orucrypt

/// How the library reads and writes a transport's packets.
struct ocrypt_TransportMsgInfo {
    size_t headerLength;
    size_t prefixLength; ///< the clear part of a data packet, before the payload
    int (*readKeyFlags)(const void* header);
    uint32_t (*readPki)(const void* header, bool networkOrder); ///< the packet index, which is the sequence number
    void (*writePki)(void* header, uint32_t index);
    void (*fillKmPrefix)(uint8_t* message, int packetType, int keyFlags);
    void (*noteMsg)(const void* header, uint8_t* prefixCache);
    int (*classify)(OruCrypt_Bytes message); ///< PACKET_KM, PACKET_DATA or -1
    void (*writeKeyFlags)(void* header, int keyFlags);
};

const ocrypt_TransportMsgInfo* ocryptMsg_ZYT_MsgInfo();

namespace orucrypt {

void writeKm(const ocrypt_TransportMsgInfo& transport, uint8_t encapsulation, const KmFields& fields, KmBytes& out);

} // namespace orucrypt
