// The scripted peer's cryptography, straight from OpenSSL and apart from the library's.
#pragma once

#include "tests/support/datagram.h"

namespace zyt::test {

/// A salt and an even stream key.
struct Keys {
    Bytes salt = randomBytes(16, 1);
    Bytes key = randomBytes(16, 2);

    /// The keys of a key-material message that holds one key. Throws if the passphrase is not its own.
    static Keys from(const Bytes& material, const std::string& passphrase);
    /// The key-material message that announces them.
    Bytes material(const std::string& passphrase) const;

    /// The data packet with its payload encrypted and marked so.
    Datagram sealed(Datagram packet) const;
    /// The payload of an encrypted data packet.
    Bytes open(const Datagram& packet) const;
};

} // namespace zyt::test
