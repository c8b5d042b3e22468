// Byte strings for tests: seeded random ones, and hand-written ones.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace zyt::test {

using Bytes = std::vector<char>;

inline Bytes randomBytes(size_t size, uint64_t seed = 1)
{
    std::mt19937_64 random(seed);
    Bytes bytes(size);
    for (size_t at = 0; at < size; at += sizeof(uint64_t)) {
        const uint64_t word = random();
        std::memcpy(&bytes[at], &word, std::min(sizeof word, size - at));
    }
    return bytes;
}

/// The bytes of pairs of hexadecimal digits; blanks between the pairs are for the reader.
inline Bytes fromHex(std::string_view text)
{
    Bytes bytes;
    for (size_t at = text.find_first_not_of(" \n"); at < text.size(); at = text.find_first_not_of(" \n", at + 2))
        bytes.push_back(static_cast<char>(std::stoi(std::string(text.substr(at, 2)), nullptr, 16)));
    return bytes;
}

} // namespace zyt::test
