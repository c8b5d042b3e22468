// The MD5 digest of RFC 1321. It spreads the bits of the SYN cookie; nothing relies on it for secrecy.
#pragma once

#include <array>
#include <cstdint>

namespace zyt {

struct Md5State {
    uint64_t byteCount;
    std::array<uint32_t, 4> words;
    std::array<unsigned char, 64> block; ///< The first `byteCount % 64` bytes wait for the rest of their block.
};

void md5_init(Md5State& state);
/// Does nothing unless `nbytes` is positive.
void md5_append(Md5State& state, const unsigned char* data, int nbytes);
void md5_finish(Md5State& state, unsigned char digest[16]);

struct CMD5 {
    /// The digest of a zero-terminated text.
    static void compute(const char* input, unsigned char result[16]);
};

} // namespace zyt
