// OruCrypt encrypts packet payloads with AES in counter mode and manages the keys for it.
//
// A sender session makes a random salt and stream keys, and announces them in key-material (KM) messages, wrapped under
// a key-encrypting key (KEK) that is derived from the passphrase. A receiver session takes those messages and decrypts.
// Each holds an even and an odd key, so that the next one can be announced while the current one is in use.
//
// The library has no threads, locks or logging: a session belongs to one thread at a time. Calls return 0 on success
// and -1 on failure unless they say otherwise.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

struct cryspr_Provider;
struct ocrypt_Session_str;

inline constexpr int ORUCRYPT_OK = 0;
inline constexpr int ORUCRYPT_ERROR = -1;
/// The keys of a well-formed KM message did not unwrap.
inline constexpr int ORUCRYPT_ERROR_WRONG_SECRET = -2;

inline constexpr size_t ORUCRYPT_SECRET_MAX_SIZE = 80;
inline constexpr size_t ORUCRYPT_KM_MAX_SIZE = 104;
/// A packet header is four 32-bit words in host order, and stays clear.
inline constexpr size_t ORUCRYPT_HEADER_SIZE = 16;

inline constexpr uint32_t ORUCRYPT_SECRET_KEK = 1;
inline constexpr uint32_t ORUCRYPT_SECRET_PASSPHRASE = 2;

inline constexpr uint32_t ORUCRYPT_CFG_TRANSMIT = 1;
inline constexpr uint32_t ORUCRYPT_CFG_ENCRYPT = 2;
inline constexpr uint32_t ORUCRYPT_TRANSPORT_ZYT = 1;

enum OruCrypt_CryptoDir { ORUCRYPT_DIR_RECEIVE = 0, ORUCRYPT_DIR_TRANSMIT = 1 };

using OruCrypt_Bytes = std::span<const uint8_t>;

/// A passphrase or a KEK. Every copy wipes itself when it is destroyed.
struct OruCrypt_SecretSpec {
    uint32_t type = 0;
    uint32_t length = 0; ///< 0: no secret
    std::array<uint8_t, ORUCRYPT_SECRET_MAX_SIZE> bytes{};

    OruCrypt_SecretSpec() = default;
    /// Throws std::length_error for more than ORUCRYPT_SECRET_MAX_SIZE bytes.
    OruCrypt_SecretSpec(uint32_t secretType, const void* data, size_t size);
    OruCrypt_SecretSpec(const OruCrypt_SecretSpec&) = default;
    OruCrypt_SecretSpec& operator=(const OruCrypt_SecretSpec&) = default;
    ~OruCrypt_SecretSpec() { wipe(); }

    [[nodiscard]] bool empty() const { return length == 0; }
    [[nodiscard]] OruCrypt_Bytes view() const { return {bytes.data(), length}; }
    void wipe();
};
using OruCrypt_Secret = OruCrypt_SecretSpec;

struct OruCrypt_Config {
    uint32_t flags = 0;                        ///< ORUCRYPT_CFG_ENCRYPT, which is required, and ORUCRYPT_CFG_TRANSMIT
    OruCrypt_Secret secret;                    ///< a passphrase that is not empty, or a KEK of at least `keyLength`
    const cryspr_Provider* provider = nullptr; ///< required
    size_t keyLength = 0;                      ///< of the stream keys: 16, 24 or 32 bytes
    size_t maxPayload = 0;                     ///< sizes the buffers; the calls that work in place take any length
    uint32_t transport = 0;                    ///< ORUCRYPT_TRANSPORT_ZYT
    uint32_t announcePeriodMs = 0;             ///< how often the current KM message is handed out again; 0: never
    uint32_t refreshRate = 0;                  ///< packets under one key
    uint32_t preAnnounce = 0; ///< packets between announcing a key and using it; at most (refreshRate - 1) / 2 applies
};

/// What the caller knows about the peer, and rotation has to wait for. The current key stays in use meanwhile.
struct OruCrypt_RotationGate {
    bool mayAnnounce = true; ///< no packet under the previous key can still arrive, so its slot may be refilled
    bool maySwitch = true;   ///< the peer has the key that was announced last
};

/// The provider over OpenSSL.
const cryspr_Provider* OruCryptCryspr_Get_Instance();

/// Wipes and releases a session; -1 for null. OruCrypt_Handle calls it.
int OruCrypt_Close(ocrypt_Session_str* session);

struct OruCrypt_Closer {
    void operator()(ocrypt_Session_str* session) const { OruCrypt_Close(session); }
};
using OruCrypt_Handle = std::unique_ptr<ocrypt_Session_str, OruCrypt_Closer>;

/// A sender starts with its even key, and the KM message for it ready to be handed out. `out` is null on failure.
int OruCrypt_Create(const OruCrypt_Config& config, OruCrypt_Handle& out);

/// A sender with the source's current salt and key, or a receiver with the source's settings that still awaits its
/// first KM message. `out` is null on failure.
int OruCrypt_Clone(const ocrypt_Session_str* source, OruCrypt_CryptoDir direction, OruCrypt_Handle& out);

/// The settings of a session that has a current key, without the announce period and without a KEK.
int OruCrypt_ExtractConfig(const ocrypt_Session_str* session, OruCrypt_Config& out);

/// What the header of the next packet has to say: 1 for the even key, 2 for the odd one; -1 without a key.
int OruCrypt_Tx_GetKeyFlags(const ocrypt_Session_str* session);

/// Takes the rotation step that is due, and puts the KM messages to send into `out`, which should have room for two.
/// Returns their number, or -1. They are valid until the next call.
int OruCrypt_Tx_ManageKeys(ocrypt_Session_str* session, std::span<OruCrypt_Bytes> out, OruCrypt_RotationGate gate = {});

/// Encrypts a payload, which must not be empty, in place with the current key.
int OruCrypt_Tx_Data(ocrypt_Session_str* session, const void* header, std::span<uint8_t> payload);

/// Key management and encryption in one, for a header followed by its payload. `out` gets the KM messages to send and
/// then, unless it fails, the encrypted packet with its key flags set. Returns the number of entries, or -1. The packet
/// lies in a ring that holds five of the largest size.
int OruCrypt_Tx_Process(ocrypt_Session_str* session, OruCrypt_Bytes message, std::span<OruCrypt_Bytes> out);

/// A buffer of the session's in which to build a message for OruCrypt_Tx_Process. Returns the offset of the payload in
/// it, or -1 and an empty buffer if the payload does not fit.
int OruCrypt_Tx_GetBuf(ocrypt_Session_str* session, size_t payloadLength, std::span<uint8_t>& out);

/// Decrypts in place with the key that the header names. Returns the length, 0 if that key has not arrived, or -1.
int OruCrypt_Rx_Data(ocrypt_Session_str* session, const void* header, std::span<uint8_t> payload);

/// Takes a KM message or a data packet.
///
/// A KM message gives 0, ORUCRYPT_ERROR_WRONG_SECRET, or -1 if it is malformed or would bring back a key that was
/// replaced; one that fails changes nothing. A packet gives 1 and its clear payload in `out`, 0 if its key has not
/// arrived, or -1.
int OruCrypt_Rx_Process(ocrypt_Session_str* session, OruCrypt_Bytes message, std::span<OruCrypt_Bytes> out = {});
