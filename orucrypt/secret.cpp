// The secret record, and the wiping of secrets in general.
#include "orucrypt/key_bytes.h"

#include <openssl/crypto.h>

#include <stdexcept>

void orucrypt::wipe(void* memory, size_t size)
{
    // Unlike memset, this is not optimised away when the memory is about to be freed.
    OPENSSL_cleanse(memory, size);
}

OruCrypt_SecretSpec::OruCrypt_SecretSpec(uint32_t secretType, const void* data, size_t size)
    : type(secretType), length(static_cast<uint32_t>(size))
{
    // Must come before the copy, which would otherwise run past the array.
    if (size > bytes.size())
        throw std::length_error("secret too long");
    std::copy_n(static_cast<const uint8_t*>(data), size, bytes.begin());
}

void OruCrypt_SecretSpec::wipe()
{
    // The type and the length go too, not only the secret's bytes.
    orucrypt::wipe(&type, sizeof type);
    orucrypt::wipe(&length, sizeof length);
    orucrypt::wipe(bytes.data(), bytes.size());
}
