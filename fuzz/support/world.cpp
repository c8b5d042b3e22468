// The replacements that the linker's --wrap asks for.
#include "fuzz/support/world.h"

#include "zytcore/runtime/address.h"

#include <openssl/evp.h>

// Link replaces it as a whole, which also starts the random numbers again.
zyt::fuzz::World zyt::fuzz::world;

using zyt::fuzz::world;

// The label holds the mangled name of steady_clock::now, so it must change along with that
// function's name or namespace.
zyt::sync::TimePoint simulatedNow() noexcept asm("__wrap__ZN3zyt4sync12steady_clock3nowEv");
ssize_t simulatedSend(int, const char*, size_t, int, const sockaddr*, socklen_t) asm("__wrap_sendto");
int simulatedRandom(unsigned char*, int) asm("__wrap_RAND_bytes");
decltype(PKCS5_PBKDF2_HMAC_SHA1) quickDerivation asm("__wrap_PKCS5_PBKDF2_HMAC_SHA1");
decltype(PKCS5_PBKDF2_HMAC_SHA1) realDerivation asm("__real_PKCS5_PBKDF2_HMAC_SHA1");

zyt::sync::TimePoint simulatedNow() noexcept
{
    return world.now;
}

ssize_t simulatedSend(int, const char* data, size_t size, int, const sockaddr* to, socklen_t length)
{
    // The parity of the destination port picks the queue, as in Station::work. Sending never fails
    // or falls short.
    world.inFlight[zyt::sockaddr_any(to, length).port() % 2].emplace_back(data, data + size);
    return static_cast<ssize_t>(size);
}

int simulatedRandom(unsigned char* out, int size)
{
    std::generate_n(out, size, [] { return static_cast<unsigned char>(world.random()); });
    return 1;
}

/// With all its rounds, deriving one key would take as long as a dozen inputs.
int quickDerivation(const char* passphrase, int length, const unsigned char* salt, int saltSize, int, int size,
                    unsigned char* key)
{
    // One round replaces the count asked for. Both stations derive their keys here, so they still
    // agree.
    return realDerivation(passphrase, length, salt, saltSize, 1, size, key);
}
