// The body of a key-material request or response, as a value. Any thread may use its own.
#pragma once

#include "orucrypt/orucrypt.h"

#include <zyt/zyt.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

namespace zyt {

/// Bytes in wire order: a key-material message, or the one word that reports a state in place of the echo.
class KmMessage {
public:
    static constexpr size_t MAX_SIZE = ORUCRYPT_KM_MAX_SIZE;
    static constexpr size_t WORD_SIZE = 4;

    KmMessage() = default;

    /// Empty if `bytes` is longer than any message.
    explicit KmMessage(std::span<const uint8_t> bytes) : size_(bytes.size() <= MAX_SIZE ? bytes.size() : 0)
    {
        std::copy_n(bytes.begin(), size_, bytes_.begin());
    }

    static KmMessage ofState(ZYT_KM_STATE state)
    {
        return KmMessage(std::array<uint8_t, WORD_SIZE>{static_cast<uint8_t>(state)});
    }

    [[nodiscard]] std::span<const uint8_t> bytes() const { return {bytes_.data(), size_}; }
    [[nodiscard]] size_t size() const { return size_; }
    [[nodiscard]] size_t words() const { return size_ / WORD_SIZE; }
    [[nodiscard]] bool empty() const { return size_ == 0; }

    [[nodiscard]] bool isState() const { return words() == 1; }

    /// The word of the one-word form, whose least significant byte travels first. A peer may send any value.
    [[nodiscard]] ZYT_KM_STATE state() const
    {
        return static_cast<ZYT_KM_STATE>(bytes_[0] | bytes_[1] << 8 | bytes_[2] << 16 | bytes_[3] << 24);
    }

    bool operator==(const KmMessage&) const = default;

private:
    size_t size_ = 0;
    std::array<uint8_t, MAX_SIZE> bytes_{};
};

} // namespace zyt
