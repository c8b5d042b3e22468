// The provider against published vectors.
#include "orucrypt/provider.h"
#include "tests/orucrypt/octets.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>

namespace zyt::test {
namespace {

using State = std::unique_ptr<cryspr_ControlBlock, int (*)(cryspr_ControlBlock*)>;

// Ties the state to the destroy function of the provider that created it, so that each provider
// frees its own kind of state.
State stateOf(const cryspr_Provider& provider)
{
    return {provider.createState(&provider, 1500), provider.destroyState};
}

// Picks the cipher by key length, 16 bytes giving "aes-128-ecb", and builds a new context from the
// raw key bytes on each call. One key therefore serves both directions.
int ecbCipher(bool encrypt, cryspr_AesKey& key, OruCrypt_Bytes in, uint8_t* out)
{
    const std::string name = "aes-" + std::to_string(key.bytes.size() * 8) + "-ecb";
    const cryspr_AesKey::Cipher cipher(EVP_CIPHER_CTX_new());
    EVP_CipherInit_ex(cipher.get(), EVP_get_cipherbyname(name.c_str()), nullptr, key.bytes.view().data(), nullptr,
                      encrypt);
    // With padding on, decryption would hold back the last block until a final call, and none is
    // made here.
    EVP_CIPHER_CTX_set_padding(cipher.get(), 0);
    int written = 0;
    return EVP_CipherUpdate(cipher.get(), out, &written, in.data(), static_cast<int>(in.size())) == 1 ? 0 : -1;
}

/// A provider that brings only a block cipher, and so uses the library's own key wrap.
cryspr_Provider blockCipherProvider()
{
    cryspr_Provider provider;
    crysprInit(&provider);
    // These assignments must follow crysprInit, so that they replace whatever it put there.
    provider.aesSetKey = crysprOpenSSL()->aesSetKey;
    provider.aesEcbCipher = ecbCipher;
    return provider;
}

// The shorter key-encrypting keys in the tests are prefixes of this one.
const Octets KEK = hex("000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F");

TEST(Provider, BothKeyWrapsGiveTheVectorsOfRfc3394)
{
    const Octets keyData = hex("00112233445566778899AABBCCDDEEFF000102030405060708090A0B0C0D0E0F");
    // Each entry pairs a KEK length with the wrapped result. The length of the result tells how
    // much of keyData went in.
    const std::pair<size_t, const char*> vectors[] = {
        {16, "1FA68B0A8112B447 AEF34BD8FB5A7B82 9D3E862371D2CFE5"},
        {24, "96778B25AE6CA435 F92B5B97C050AED2 468AB8A17AD84E5D"},
        {32, "64E8C3F9CE0F5BA2 63E9777905818A2A 93C8191E7D6E8AE7"},
        {24, "031D33264E15D332 68F24EC260743EDC E1C6C7DDEE725A93 6BA814915C6762D2"},
        {32, "A8F9BC1612C68B3F F6E6F4FBE30E71E4 769C8B80A32CB895 8CD5D17D6B254DA1"},
        {32, "28C9F404C4B810F4 CBCCB35CFB87F826 3F5786E2D80ED326 CBC7F0E71A99F43B FB988B9B7A02DD21"},
    };
    for (const cryspr_Provider& provider : {*OruCryptCryspr_Get_Instance(), blockCipherProvider()}) {
        for (const auto& [kekLength, text] : vectors) {
            SCOPED_TRACE(text);
            const State state = stateOf(provider);
            const Octets expected = hex(text);
            // Wrapping adds 8 bytes of integrity check, so a 24-byte result stands for the first
            // 16 bytes of keyData.
            const Octets plain(keyData.begin(), keyData.begin() + expected.size() - 8);

            Octets wrapped(expected.size());
            ASSERT_EQ(provider.kekSetKey(*state, true, {KEK.data(), kekLength}), 0);
            EXPECT_EQ(provider.kmWrap(*state, wrapped.data(), plain), 0);
            EXPECT_EQ(wrapped, expected);

            Octets unwrapped(plain.size());
            // The same state changes direction here; the KEK has to be set again for unwrapping.
            ASSERT_EQ(provider.kekSetKey(*state, false, {KEK.data(), kekLength}), 0);
            EXPECT_EQ(provider.kmUnwrap(*state, unwrapped.data(), expected), 0);
            EXPECT_EQ(unwrapped, plain);

            // One flipped bit must fail the integrity check. The buffer still holds the right key
            // data from the step before, so finding zeros in it proves that the failing call wiped
            // its output.
            wrapped.back() ^= 1;
            EXPECT_EQ(provider.kmUnwrap(*state, unwrapped.data(), wrapped), -1);
            EXPECT_EQ(unwrapped, Octets(plain.size()));
            // The failed unwrap must also leave nothing in the thread's OpenSSL error queue, where
            // a later, unrelated check could mistake it for its own error.
            EXPECT_EQ(ERR_peek_error(), 0U);
        }
    }
}

TEST(Provider, FallbackKeyWrapTakesOnlyWholeHalfBlocks)
{
    const cryspr_Provider provider = blockCipherProvider();
    const State state = stateOf(provider);
    ASSERT_EQ(provider.kekSetKey(*state, true, KEK), 0);

    Octets out(32);
    for (const size_t length : {0, 12})
        EXPECT_EQ(provider.kmWrap(*state, out.data(), Octets(length)), -1) << length;
    // 8 bytes are a whole half-block but hold just the integrity check and no key data, so they
    // are refused as well.
    for (const size_t length : {0, 8, 20})
        EXPECT_EQ(provider.kmUnwrap(*state, out.data(), Octets(length)), -1) << length;

    // A single half-block of key data is the smallest input that the fallback accepts. Unwrapping
    // works although the KEK was set for wrapping, because ecbCipher is told the direction on each
    // call.
    Octets wrapped(16);
    Octets unwrapped(8);
    EXPECT_EQ(provider.kmWrap(*state, wrapped.data(), Octets(8, 7)), 0);
    EXPECT_EQ(provider.kmUnwrap(*state, unwrapped.data(), wrapped), 0);
    EXPECT_EQ(unwrapped, Octets(8, 7));
}

TEST(Provider, Pbkdf2GivesTheVectorsOfRfc6070)
{
    using namespace std::string_view_literals;
    const struct {
        // Views rather than C strings, because the last vector has a zero byte inside both its
        // password and its salt.
        std::string_view password, salt;
        int iterations;
        const char* key;
    } vectors[] = {
        {"password", "salt", 1, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
        {"password", "salt", 4096, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
         "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
        {"pass\0word"sv, "sa\0lt"sv, 4096, "56fa6aa75548099dcc37d7f03425e0c3"},
    };
    const cryspr_Provider& provider = *crysprOpenSSL();
    for (const auto& vector : vectors) {
        // The size of the buffer is the requested key length: 20, 20, 25 and 16 bytes for these
        // vectors.
        Octets key(hex(vector.key).size());
        // The temporary state lives until the end of the full expression, so it outlasts the call
        // that uses it.
        EXPECT_EQ(
            provider.kmPbkdf2(*stateOf(provider), octets(vector.password), octets(vector.salt), vector.iterations, key),
            0);
        EXPECT_EQ(key, hex(vector.key));
    }
}

TEST(Provider, CounterModeGivesTheVectorsOfSp80038a)
{
    // The last byte is 0xff, so the second block also tests the carry: fe ff becomes ff 00.
    const cryspr_CounterBlock counter{0xf0, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7,
                                      0xf8, 0xf9, 0xfa, 0xfb, 0xfc, 0xfd, 0xfe, 0xff};
    const Octets plain = hex("6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51");
    const std::pair<const char*, const char*> vectors[] = {
        {"2b7e151628aed2a6abf7158809cf4f3c", "874d6191b620e3261bef6864990db6ce 9806f66b7970fdff8617187bb9fffdff"},
        {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
         "1abc932417521ca24f2b0459fe7e6e0b 090339ec0aa6faefd5ccc2c6f4ce8e94"},
        {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
         "601ec313775789a5b7a7f504bbf3d228 f443e3ca4d62b59aca84e990cacaf5c5"},
    };
    const cryspr_Provider& provider = *crysprOpenSSL();
    for (const auto& [key, expected] : vectors) {
        cryspr_AesKey schedule;
        ASSERT_EQ(provider.aesSetKey(true, hex(key), schedule), 0);

        // A packet that ends inside a block must leave no keystream over for the next one.
        Octets out(plain.size());
        // Five bytes use up part of the first keystream block. The next call passes the same
        // counter and must start again at byte 0 of that block, not at byte 5.
        EXPECT_EQ(provider.aesCtrCipher(true, schedule, counter, Octets(5), out.data()), 0);
        EXPECT_EQ(provider.aesCtrCipher(true, schedule, counter, plain, out.data()), 0);
        EXPECT_EQ(out, hex(expected));
    }
}

} // namespace
} // namespace zyt::test
