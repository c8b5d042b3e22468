// MD5, after the description in RFC 1321.
#include "zytcore/runtime/md5.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

namespace zyt {
namespace {

// Computes MD5 digests of data that may arrive in pieces of any size. The state carries the
// running words, the total byte count and a partly filled block; append fills that block and calls
// transform each time it is complete. Call md5_init first, md5_append as often as needed and
// md5_finish once, after which the state needs md5_init before it can serve again. CMD5::compute
// does all of this for one text.
constexpr size_t BLOCK_BYTES = 64;
constexpr size_t STEPS = 64;
constexpr size_t STEPS_PER_ROUND = 16;

/// Entry i is the integer part of 2^32 * |sin(i + 1)|.
constexpr std::array<uint32_t, STEPS> SINES{
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

/// Each round repeats its four rotations.
constexpr int ROTATIONS[4][4]{{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// Puts the word together byte by byte, so neither the host's byte order nor the alignment of
// `bytes` matters. Each byte is widened before the shift, since shifting a promoted int by 24
// could reach its sign bit.
uint32_t loadLittleEndian(const unsigned char* bytes)
{
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}

// Serves both the 8-byte bit count and the 4-byte words of the digest, lowest byte first.
template <typename Word>
void storeLittleEndian(Word word, unsigned char* bytes)
{
    for (size_t i = 0; i < sizeof word; ++i)
        bytes[i] = static_cast<unsigned char>(word >> (8 * i));
}

/// The value of the round's function, and which word of the block the step takes in.
std::pair<uint32_t, size_t> mix(size_t step, uint32_t b, uint32_t c, uint32_t d)
{
    // The quotient is the round, 0 to 3. Each round visits all 16 words in its own order: steps
    // 16, 17 and 18 take words 1, 6 and 11.
    switch (step / STEPS_PER_ROUND) {
    case 0:
        return {(b & c) | (~b & d), step};
    case 1:
        return {(b & d) | (c & ~d), (5 * step + 1) % 16};
    case 2:
        return {b ^ c ^ d, (3 * step + 5) % 16};
    default:
        return {c ^ (b | ~d), 7 * step % 16};
    }
}

// Needs a full block.
void transform(Md5State& state)
{
    // These are copies: the old words must survive the loop, because they are added to the result
    // at the end.
    auto [a, b, c, d] = state.words;
    for (size_t step = 0; step < STEPS; ++step) {
        const auto [mixed, word] = mix(step, b, c, d);
        const uint32_t sum = a + mixed + SINES[step] + loadLittleEndian(&state.block[4 * word]);
        // The order of these moves matters, as each value must be passed on before it is
        // overwritten. `b` still has its old value when the rotated sum is added, and all sums
        // wrap at 2^32.
        a = d;
        d = c;
        c = b;
        b += std::rotl(sum, ROTATIONS[step / STEPS_PER_ROUND][step % 4]);
    }
    state.words = {state.words[0] + a, state.words[1] + b, state.words[2] + c, state.words[3] + d};
}

void append(Md5State& state, const unsigned char* data, size_t size)
{
    while (size > 0) {
        const size_t filled = state.byteCount % BLOCK_BYTES;
        // With 60 bytes waiting and 10 arriving, the first pass takes 4 and transforms the block,
        // and the second leaves 6 waiting.
        const size_t taken = std::min(size, BLOCK_BYTES - filled);
        std::memcpy(&state.block[filled], data, taken);
        state.byteCount += taken;
        data += taken;
        size -= taken;
        if (filled + taken == BLOCK_BYTES)
            transform(state);
    }
}

} // namespace

void md5_init(Md5State& state)
{
    state = {.byteCount = 0, .words = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476}, .block = {}};
}

void md5_append(Md5State& state, const unsigned char* data, int nbytes)
{
    // A negative count would turn into a huge size in the cast, so it is raised to 0 first.
    append(state, data, static_cast<size_t>(std::max(nbytes, 0)));
}

void md5_finish(Md5State& state, unsigned char digest[16])
{
    std::array<unsigned char, sizeof(uint64_t)> bitCount;
    // Must be taken before the padding, because append also counts the padding bytes.
    storeLittleEndian(state.byteCount * 8, bitCount.data());

    // At least one byte of padding, and as many as make the count end a block.
    static constexpr std::array<unsigned char, BLOCK_BYTES> PADDING{0x80};
    // After 3 bytes this adds 53, and 3 + 53 + 8 = 64. After 56 bytes the count no longer fits in
    // the block, so 64 are added and the message ends at 128.
    append(state, PADDING.data(), BLOCK_BYTES - (state.byteCount + bitCount.size()) % BLOCK_BYTES);
    // Completes the block, so append runs the last transform and the words are final.
    append(state, bitCount.data(), bitCount.size());

    for (size_t i = 0; i < state.words.size(); ++i)
        storeLittleEndian(state.words[i], digest + 4 * i);
}

void CMD5::compute(const char* input, unsigned char result[16])
{
    Md5State state;
    md5_init(state);
    // Calls append directly, so the length isn't narrowed to an int. `input` must not be null.
    append(state, reinterpret_cast<const unsigned char*>(input), std::strlen(input));
    md5_finish(state, result);
}

} // namespace zyt
