// The layout of the KM message and of the packet header.
#include "orucrypt/message.h"

#include <arpa/inet.h>

#include <cstring>

using namespace orucrypt;

namespace {

enum KmOffset : size_t {
    AT_KEY_FLAGS = 3,
    AT_CIPHER = 8,
    AT_AUTHENTICATION = 9,
    AT_ENCAPSULATION = 10,
    AT_SALT_WORDS = 14,
    AT_KEY_WORDS = 15,
};

constexpr std::array<uint8_t, 3> KM_SIGNATURE{0x12, 0x3E, 0x55};
constexpr uint8_t CIPHER_AES_CTR = 2;
constexpr uint8_t AUTHENTICATION_NONE = 0;
constexpr size_t WORD_SIZE = sizeof(uint32_t);

constexpr size_t INDEX_WORD = 0;
constexpr size_t KEY_FLAGS_WORD = 1;
constexpr int KEY_FLAGS_SHIFT = 27;

uint32_t readWord(const void* header, size_t index)
{
    // Copied bytewise because the header may lie at any address, where a direct 32-bit read would
    // need alignment.
    uint32_t word;
    std::memcpy(&word, static_cast<const uint8_t*>(header) + index * WORD_SIZE, WORD_SIZE);
    return word;
}

void writeWord(void* header, size_t index, uint32_t word)
{
    std::memcpy(static_cast<uint8_t*>(header) + index * WORD_SIZE, &word, WORD_SIZE);
}

// The flags are bits 27 and 28 of the second word; the mask drops the three bits above them. A
// word of 0x10000000 gives 2, the odd key.
int ocryptMsg_ZYT_ReadKeyFlags(const void* header)
{
    return static_cast<int>(readWord(header, KEY_FLAGS_WORD) >> KEY_FLAGS_SHIFT) & KEY_BOTH;
}

// Changes only the two flag bits and keeps the rest of the word. `keyFlags` is not masked, so it
// must lie within 0 to 3, or it would spill into the bits above.
void ocryptMsg_ZYT_WriteKeyFlags(void* header, int keyFlags)
{
    const uint32_t others = readWord(header, KEY_FLAGS_WORD) & ~(uint32_t{KEY_BOTH} << KEY_FLAGS_SHIFT);
    writeWord(header, KEY_FLAGS_WORD, others | static_cast<uint32_t>(keyFlags) << KEY_FLAGS_SHIFT);
}

uint32_t ocryptMsg_ZYT_ReadPki(const void* header, bool networkOrder)
{
    const uint32_t index = readWord(header, INDEX_WORD);
    // The header holds the index in host order, so the swap happens only for a caller that wants
    // its bytes in network order.
    return networkOrder ? htonl(index) : index;
}

void ocryptMsg_ZYT_WritePki(void* header, uint32_t index)
{
    writeWord(header, INDEX_WORD, index);
}

// Writes the first four bytes of a KM message and nothing for another packet type; the remaining
// fields are left to writeKm.
void ocryptMsg_ZYT_FillKmPrefix(uint8_t* message, int packetType, int keyFlags)
{
    if (packetType != PACKET_KM)
        return;
    std::copy(KM_SIGNATURE.begin(), KM_SIGNATURE.end(), message);
    message[AT_KEY_FLAGS] = static_cast<uint8_t>(keyFlags);
}

/// This transport writes its own data headers, so there is nothing to remember.
void ocryptMsg_ZYT_NoteMsg(const void*, uint8_t*) {}

// The signature decides first: a message that carries it is a KM message or an error, and is not
// tried as data. A data packet must name exactly one key, so flags of 0 or 3 are refused. The
// length check comes before everything because the later reads use fixed offsets within the
// header.
int ocryptMsg_ZYT_Classify(OruCrypt_Bytes message)
{
    if (message.size() < ORUCRYPT_HEADER_SIZE)
        return ORUCRYPT_ERROR;
    if (std::equal(KM_SIGNATURE.begin(), KM_SIGNATURE.end(), message.begin()))
        return message[AT_ENCAPSULATION] == ENCAPSULATION_ZYT && kmKeyFlags(message) != 0 ? PACKET_KM : ORUCRYPT_ERROR;
    const int keyFlags = ocryptMsg_ZYT_ReadKeyFlags(message.data());
    return keyFlags == KEY_EVEN || keyFlags == KEY_ODD ? PACKET_DATA : ORUCRYPT_ERROR;
}

} // namespace

const ocrypt_TransportMsgInfo* ocryptMsg_ZYT_MsgInfo()
{
    // Static, so the pointer that contexts keep stays valid after the call.
    static constexpr ocrypt_TransportMsgInfo TABLE{
        .headerLength = ORUCRYPT_HEADER_SIZE,
        .prefixLength = ORUCRYPT_HEADER_SIZE,
        .readKeyFlags = ocryptMsg_ZYT_ReadKeyFlags,
        .readPki = ocryptMsg_ZYT_ReadPki,
        .writePki = ocryptMsg_ZYT_WritePki,
        .fillKmPrefix = ocryptMsg_ZYT_FillKmPrefix,
        .noteMsg = ocryptMsg_ZYT_NoteMsg,
        .classify = ocryptMsg_ZYT_Classify,
        .writeKeyFlags = ocryptMsg_ZYT_WriteKeyFlags,
    };
    return &TABLE;
}

namespace orucrypt {

int kmKeyFlags(OruCrypt_Bytes message)
{
    return message.size() > AT_KEY_FLAGS ? message[AT_KEY_FLAGS] & KEY_BOTH : 0;
}

size_t kmKeyLength(OruCrypt_Bytes message)
{
    return message.size() > AT_KEY_WORDS ? message[AT_KEY_WORDS] * WORD_SIZE : 0;
}

std::optional<KmFields> parseKm(OruCrypt_Bytes message, uint8_t encapsulation)
{
    // A bare header holds no keys, and passing this check also puts every fixed offset read below
    // in range.
    if (message.size() <= KM_HEADER_SIZE)
        return std::nullopt;
    if (message[AT_CIPHER] != CIPHER_AES_CTR || message[AT_AUTHENTICATION] != AUTHENTICATION_NONE ||
        message[AT_ENCAPSULATION] != encapsulation)
        return std::nullopt;

    const int keyFlags = kmKeyFlags(message);
    const size_t keyLength = kmKeyLength(message);
    const size_t saltLength = message[AT_SALT_WORDS] * WORD_SIZE;
    // Two keys are wrapped as one piece and share a single overhead: two of 16 bytes take 2 * 16 +
    // 8 = 40 bytes, one takes 24.
    const size_t wrappedLength = (keyFlags == KEY_BOTH ? 2 : 1) * keyLength + KEY_WRAP_OVERHEAD;
    // The size must match exactly, so neither missing nor trailing bytes pass. With a 16-byte salt
    // and two 32-byte keys it is 16 + 16 + 72 = 104, which is ORUCRYPT_KM_MAX_SIZE. The checks
    // also keep the spans below inside the message.
    if (keyFlags == 0 || !isKeyLength(keyLength) || saltLength > SALT_SIZE ||
        message.size() != KM_HEADER_SIZE + saltLength + wrappedLength)
        return std::nullopt;
    return KmFields{keyFlags, keyLength, message.subspan(KM_HEADER_SIZE, saltLength), message.last(wrappedLength)};
}

void writeKm(const ocrypt_TransportMsgInfo& transport, uint8_t encapsulation, const KmFields& fields, KmBytes& out)
{
    // The reset zeroes the whole buffer, which leaves the KEK index and reserved bytes at 0. It
    // also means that the spans in `fields` must not point into `out`, as they would be wiped
    // before being copied.
    const auto message = out.reset(KM_HEADER_SIZE + fields.salt.size() + fields.wrappedKeys.size());
    transport.fillKmPrefix(message.data(), PACKET_KM, fields.keyFlags);
    message[AT_CIPHER] = CIPHER_AES_CTR;
    message[AT_AUTHENTICATION] = AUTHENTICATION_NONE;
    message[AT_ENCAPSULATION] = encapsulation;
    // Lengths travel as counts of 4-byte words, so a 16-byte salt is written as 4. A length that
    // is not a multiple of 4 would be rounded down and no longer match the message size.
    message[AT_SALT_WORDS] = static_cast<uint8_t>(fields.salt.size() / WORD_SIZE);
    message[AT_KEY_WORDS] = static_cast<uint8_t>(fields.keyLength / WORD_SIZE);
    const auto afterSalt = std::copy(fields.salt.begin(), fields.salt.end(), message.begin() + KM_HEADER_SIZE);
    std::copy(fields.wrappedKeys.begin(), fields.wrappedKeys.end(), afterSalt);
}

} // namespace orucrypt
