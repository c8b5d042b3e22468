// Short byte strings that live inside their owner: keys, salts and KM messages.
#pragma once

#include "orucrypt/orucrypt.h"

#include <algorithm>
#include <cassert>

namespace orucrypt {

inline constexpr size_t AES_BLOCK_BYTES = 16;
inline constexpr size_t MAX_KEY_SIZE = 32;
inline constexpr size_t SALT_SIZE = 16;

constexpr bool isKeyLength(size_t length)
{
    return length == 16 || length == 24 || length == 32;
}

constexpr size_t roundUpToBlock(size_t length)
{
    return (length + AES_BLOCK_BYTES - 1) / AES_BLOCK_BYTES * AES_BLOCK_BYTES;
}

/// Zeroes memory in a way that the compiler cannot leave out.
void wipe(void* memory, size_t size);

/// Up to `Capacity` bytes with zeros behind them, wiped when replaced or destroyed.
template <size_t Capacity>
class WipedBytes {
public:
    WipedBytes() = default;
    WipedBytes(const WipedBytes&) = default;
    WipedBytes& operator=(const WipedBytes&) = default;
    ~WipedBytes() { clear(); }

    void clear() { reset(0); }

    /// Makes it `size` zeros, for the caller to fill in.
    std::span<uint8_t> reset(size_t size)
    {
        assert(size <= Capacity);
        wipe(bytes_.data(), Capacity);
        size_ = size;
        return {bytes_.data(), size_};
    }

    void assign(OruCrypt_Bytes bytes) { std::copy(bytes.begin(), bytes.end(), reset(bytes.size()).begin()); }

    [[nodiscard]] OruCrypt_Bytes view() const { return {bytes_.data(), size_}; }
    [[nodiscard]] const std::array<uint8_t, Capacity>& padded() const { return bytes_; }
    [[nodiscard]] size_t size() const { return size_; }

    [[nodiscard]] bool equals(OruCrypt_Bytes other) const
    {
        return std::equal(other.begin(), other.end(), bytes_.begin(), bytes_.begin() + size_);
    }

private:
    std::array<uint8_t, Capacity> bytes_{};
    size_t size_ = 0;
};

using Key = WipedBytes<MAX_KEY_SIZE>;
using KeyPair = WipedBytes<2 * MAX_KEY_SIZE>;
using Salt = WipedBytes<SALT_SIZE>;

} // namespace orucrypt
