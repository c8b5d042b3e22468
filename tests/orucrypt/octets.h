// Unsigned byte strings, as the encryption library takes them.
#pragma once

#include "orucrypt/orucrypt.h"
#include "tests/support/bytes.h"

namespace zyt::test {

using Octets = std::vector<uint8_t>;

template <typename Range>
Octets octets(const Range& bytes)
{
    return Octets(bytes.begin(), bytes.end());
}

inline Octets hex(std::string_view text)
{
    return octets(fromHex(text));
}

inline OruCrypt_Secret passphrase(std::string_view text)
{
    return {ORUCRYPT_SECRET_PASSPHRASE, text.data(), text.size()};
}

} // namespace zyt::test
