/*
 * Turns a salt, a stream key and a passphrase into a key-material message and back, and encrypts
 * or decrypts packet payloads. Both jobs end in one AES helper. The message carries the stream key
 * wrapped under a second key derived from the passphrase, while payloads use counter mode, with a
 * counter made from the salt and the packet's sequence number. A failed cipher call throws, as
 * when the wrong passphrase unwraps a key.
 */
#include "tests/core/keys.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace zyt::test {

namespace {

const unsigned char* raw(const Bytes& bytes)
{
    return reinterpret_cast<const unsigned char*>(bytes.data());
}

unsigned char* raw(Bytes& bytes)
{
    return reinterpret_cast<unsigned char*>(bytes.data());
}

Bytes aes(const std::string& mode, bool encrypt, const Bytes& key, const unsigned char* counter, const Bytes& input)
{
    const std::string prefix = mode == "wrap" ? "id-aes" : "aes-";
    const EVP_CIPHER* cipher = EVP_get_cipherbyname((prefix + std::to_string(key.size() * 8) + "-" + mode).c_str());
    const std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    // OpenSSL refuses the wrap mode unless this flag is set before the context is initialised.
    EVP_CIPHER_CTX_set_flags(context.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    Bytes output(input.size() + 16);
    int size = 0;
    if (EVP_CipherInit_ex(context.get(), cipher, nullptr, raw(key), counter, encrypt) <= 0 ||
        EVP_CipherUpdate(context.get(), raw(output), &size, raw(input), static_cast<int>(input.size())) <= 0)
        throw std::runtime_error("AES failed in mode " + mode);
    output.resize(size);
    return output;
}

Bytes wrappingKey(const std::string& passphrase, const Bytes& salt, size_t size)
{
    Bytes key(size);
    // Only the last 8 of the salt's 16 bytes enter the derivation; -1 makes OpenSSL measure the
    // passphrase itself.
    PKCS5_PBKDF2_HMAC_SHA1(passphrase.c_str(), -1, raw(salt) + 8, 8, 2048, static_cast<int>(size), raw(key));
    return key;
}

} // namespace

Keys Keys::from(const Bytes& material, const std::string& passphrase)
{
    const size_t size = 4 * static_cast<size_t>(material.at(15));
    // A 16-byte key is announced as 4, so its message has 32 + 16 + 8 = 56 bytes; wrapping adds
    // the last 8.
    if (material.size() != 32 + size + 8)
        throw std::runtime_error("not the key material of one key");
    const Bytes salt(material.begin() + 16, material.begin() + 32), wrapped(material.begin() + 32, material.end());
    return {salt, aes("wrap", false, wrappingKey(passphrase, salt, size), nullptr, wrapped)};
}

Bytes Keys::material(const std::string& passphrase) const
{
    // Fifteen bytes, so that the length pushed next lands at index 15, where from() reads it.
    Bytes message = fromHex("123e5501 00000000 02000200 000004");
    message.push_back(static_cast<char>(key.size() / 4));
    append(message, salt);
    append(message, aes("wrap", true, wrappingKey(passphrase, salt, key.size()), nullptr, key));
    return message;
}

Datagram Keys::sealed(Datagram packet) const
{
    // Counter mode XORs with a key stream, so the same call encrypts and decrypts.
    packet.body = open(packet);
    packet.argument |= mark::EVEN_KEY;
    return packet;
}

Bytes Keys::open(const Datagram& packet) const
{
    Bytes counter = salt;
    const Bytes index = bigEndian({packet.sequence()});
    for (size_t at = 0; at < index.size(); ++at)
        counter[10 + at] ^= index[at];
    // The last two bytes count the blocks within one packet and so start from zero each time.
    counter[14] = counter[15] = 0;
    return aes("ctr", true, key, raw(counter), packet.body);
}

} // namespace zyt::test
