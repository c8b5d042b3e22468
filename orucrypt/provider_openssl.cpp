// The provider over OpenSSL's EVP interface.
#include "orucrypt/provider.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>

using namespace orucrypt;

void cryspr_AesKey::FreeCipher::operator()(evp_cipher_ctx_st* cipher) const
{
    EVP_CIPHER_CTX_free(cipher); // wipes the key schedule
}

namespace {

struct Ciphers {
    size_t keyLength;
    // Functions rather than ciphers, because the EVP getters cannot be called while a constexpr
    // table is built.
    const EVP_CIPHER* (*counterMode)();
    const EVP_CIPHER* (*keyWrap)();
};

constexpr std::array<Ciphers, 3> CIPHERS{{
    {16, EVP_aes_128_ctr, EVP_aes_128_wrap},
    {24, EVP_aes_192_ctr, EVP_aes_192_wrap},
    {32, EVP_aes_256_ctr, EVP_aes_256_wrap},
}};

// The length must match a row exactly. For any other, such as the 0 of a key that was never set,
// the result is null and the callers fail.
const Ciphers* ciphersFor(OruCrypt_Bytes key)
{
    for (const Ciphers& ciphers : CIPHERS) {
        if (ciphers.keyLength == key.size())
            return &ciphers;
    }
    return nullptr;
}

int resultOf(bool success)
{
    return success ? ORUCRYPT_OK : ORUCRYPT_ERROR;
}

/// Null on failure.
cryspr_AesKey::Cipher keyedCipher(const EVP_CIPHER* type, bool encrypt, OruCrypt_Bytes key)
{
    cryspr_AesKey::Cipher cipher(EVP_CIPHER_CTX_new());
    if (!cipher)
        return nullptr;
    EVP_CIPHER_CTX_set_flags(cipher.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW); // OpenSSL 1.1 has no key wrap without it
    // No IV is given here: counter mode receives its counter with each packet, and key wrap falls
    // back on the default value of RFC 3394.
    if (EVP_CipherInit_ex(cipher.get(), type, nullptr, key.data(), nullptr, encrypt) != 1)
        return nullptr;
    return cipher;
}

/// True if `in` became `expected` bytes at `out`.
bool run(EVP_CIPHER_CTX* cipher, OruCrypt_Bytes in, uint8_t* out, size_t expected)
{
    int written = 0;
    // EVP takes an int, so the size is checked before the cast.
    return in.size() <= INT_MAX &&
           EVP_CipherUpdate(cipher, out, &written, in.data(), static_cast<int>(in.size())) == 1 &&
           static_cast<size_t>(written) == expected;
}

int crysprOpenSSL_Prng(std::span<uint8_t> out)
{
    // RAND_bytes reports failure as 0 or -1, so testing for nonzero would not do.
    return resultOf(RAND_bytes(out.data(), static_cast<int>(out.size())) > 0);
}

/// The direction does not matter here: counter mode always encrypts, and the key wrap starts from the key's bytes.
int crysprOpenSSL_AES_SetKey(bool, OruCrypt_Bytes key, cryspr_AesKey& schedule)
{
    const Ciphers* ciphers = ciphersFor(key);
    auto cipher = ciphers ? keyedCipher(ciphers->counterMode(), true, key) : nullptr;
    if (!cipher)
        return ORUCRYPT_ERROR;
    // The schedule changes only once the new cipher exists, so a failed call leaves the previous
    // key usable.
    schedule.counterMode = std::move(cipher);
    // runKeyWrap() builds its cipher from these bytes, since the one above serves counter mode
    // only.
    schedule.bytes.assign(key);
    return ORUCRYPT_OK;
}

int crysprOpenSSL_AES_CtrCipher(bool, cryspr_AesKey& key, const cryspr_CounterBlock& counter, OruCrypt_Bytes in,
                                uint8_t* out)
{
    EVP_CIPHER_CTX* cipher = key.counterMode.get();
    // Null for the type and the key keeps the schedule that is already there; only the counter is
    // set, which starts a new keystream. The cipher is null if no key was ever set.
    return resultOf(cipher && EVP_EncryptInit_ex(cipher, nullptr, nullptr, nullptr, counter.data()) == 1 &&
                    run(cipher, in, out, in.size()));
}

int crysprOpenSSL_KmPbkdf2(cryspr_ControlBlock&, OruCrypt_Bytes passphrase, OruCrypt_Bytes salt, int iterations,
                           std::span<uint8_t> out)
{
    // The size of out decides how many bytes of key are derived.
    return resultOf(PKCS5_PBKDF2_HMAC_SHA1(reinterpret_cast<const char*>(passphrase.data()),
                                           static_cast<int>(passphrase.size()), salt.data(),
                                           static_cast<int>(salt.size()), iterations, static_cast<int>(out.size()),
                                           out.data()) == 1);
}

int runKeyWrap(const cryspr_AesKey& kek, bool encrypt, OruCrypt_Bytes in, uint8_t* out, size_t expected)
{
    const Ciphers* ciphers = ciphersFor(kek.bytes.view());
    // Made afresh for each call, so one KEK serves both directions whatever was passed when it was
    // set.
    const auto cipher = ciphers ? keyedCipher(ciphers->keyWrap(), encrypt, kek.bytes.view()) : nullptr;

    // A wrong passphrase must leave nothing in the thread's error queue for the application's TLS to find.
    ERR_set_mark();
    // Unwrapping verifies the integrity value inside the message, so a wrong KEK shows up here as
    // a failure and not as a wrong key.
    const bool success = cipher && run(cipher.get(), in, out, expected);
    ERR_pop_to_mark();
    return resultOf(success);
}

int crysprOpenSSL_KmWrap(cryspr_ControlBlock& state, uint8_t* out, OruCrypt_Bytes in)
{
    // Two 16-byte keys, 32 bytes together, become 40.
    return runKeyWrap(state.kek, true, in, out, in.size() + KEY_WRAP_OVERHEAD);
}

int crysprOpenSSL_KmUnwrap(cryspr_ControlBlock& state, uint8_t* out, OruCrypt_Bytes in)
{
    // The reverse: 40 bytes of wrapped keys give back 32.
    return runKeyWrap(state.kek, false, in, out, in.size() - KEY_WRAP_OVERHEAD);
}

} // namespace

const cryspr_Provider* crysprOpenSSL()
{
    // Built once, on the first call, and constant from then on; the language makes that first call
    // safe between threads. Entries not replaced here keep the defaults from crysprInit().
    static const cryspr_Provider TABLE = [] {
        cryspr_Provider table;
        crysprInit(&table);
        table.prng = crysprOpenSSL_Prng;
        table.aesSetKey = crysprOpenSSL_AES_SetKey;
        table.aesCtrCipher = crysprOpenSSL_AES_CtrCipher;
        table.kmPbkdf2 = crysprOpenSSL_KmPbkdf2;
        table.kmWrap = crysprOpenSSL_KmWrap;
        table.kmUnwrap = crysprOpenSSL_KmUnwrap;
        return table;
    }();
    return &TABLE;
}

const cryspr_Provider* OruCryptCryspr_Get_Instance()
{
    return crysprOpenSSL();
}
