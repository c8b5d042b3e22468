// The crypto provider: a table of operations, through which all of the library's cryptography goes, and the state that
// they keep for one session. The tables are constant; a state is used by one thread at a time.
#pragma once

#include "orucrypt/key_context.h"

#include <vector>

struct evp_cipher_ctx_st;

/// An AES key, ready for use.
struct cryspr_AesKey {
    struct FreeCipher {
        void operator()(evp_cipher_ctx_st* cipher) const;
    };
    using Cipher = std::unique_ptr<evp_cipher_ctx_st, FreeCipher>;

    orucrypt::Key bytes;
    Cipher counterMode; ///< keyed once, so that a packet only has to set the counter
};

using cryspr_CounterBlock = std::array<uint8_t, orucrypt::AES_BLOCK_BYTES>;

struct cryspr_ControlBlock {
    cryspr_AesKey kek;
    std::array<cryspr_AesKey, 2> streamKeys; ///< even, odd
    const cryspr_Provider* provider = nullptr;
    std::vector<uint8_t> ring; ///< holds the results that are not written in place
    size_t ringPosition = 0;
};

/// One packet, for the stream operations.
struct ocrypt_PacketParts {
    const void* prefix;
    OruCrypt_Bytes payload;
    uint8_t* inPlace = nullptr; ///< the payload's own memory if the result is to replace it; else it goes into the ring
};

/// Every operation but `createState` returns 0 or a negative value. An `out` pointer has room for the result.
struct cryspr_Provider {
    int (*prng)(std::span<uint8_t> out);
    int (*aesSetKey)(bool encrypt, OruCrypt_Bytes key, cryspr_AesKey& schedule);
    int (*aesEcbCipher)(bool encrypt, cryspr_AesKey& key, OruCrypt_Bytes in, uint8_t* out);
    int (*aesCtrCipher)(bool encrypt, cryspr_AesKey& key, const cryspr_CounterBlock& counter, OruCrypt_Bytes in,
                        uint8_t* out);
    int (*sha1MsgDigest)();
    cryspr_ControlBlock* (*createState)(const cryspr_Provider* provider, size_t maxPayload); ///< null on failure
    int (*destroyState)(cryspr_ControlBlock* state);
    int (*kmPbkdf2)(cryspr_ControlBlock& state, OruCrypt_Bytes passphrase, OruCrypt_Bytes salt, int iterations,
                    std::span<uint8_t> out);
    int (*kekSetKey)(cryspr_ControlBlock& state, bool encrypt, OruCrypt_Bytes key);
    int (*kmWrap)(cryspr_ControlBlock& state, uint8_t* out, OruCrypt_Bytes in);   ///< the result is 8 bytes longer
    int (*kmUnwrap)(cryspr_ControlBlock& state, uint8_t* out, OruCrypt_Bytes in); ///< the result is 8 bytes shorter
    int (*sekSetKey)(cryspr_ControlBlock& state, const ocrypt_KeyCtx& context, OruCrypt_Bytes key);
    /// A result in the ring has the prefix before it; `out`, if given, is pointed at it.
    int (*streamEncrypt)(cryspr_ControlBlock& state, const ocrypt_KeyCtx& context, const ocrypt_PacketParts& packet,
                         OruCrypt_Bytes* out);
    /// The same, but without the prefix.
    int (*streamDecrypt)(cryspr_ControlBlock& state, const ocrypt_KeyCtx& context, const ocrypt_PacketParts& packet,
                         OruCrypt_Bytes* out);
};

/// Fills in the defaults: stubs for the primitives, which a provider replaces, and generic code over them for the rest.
cryspr_Provider* crysprInit(cryspr_Provider* table);

const cryspr_Provider* crysprOpenSSL();

// RFC 3394 over the table's AES-ECB, for a provider without a key wrap of its own.
int crysprFallback_AES_WrapKey(cryspr_ControlBlock& state, uint8_t* out, OruCrypt_Bytes in);
int crysprFallback_AES_UnwrapKey(cryspr_ControlBlock& state, uint8_t* out, OruCrypt_Bytes in);
