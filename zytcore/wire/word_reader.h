// The one way in which the body of a received control packet is read: word by word, never past its end.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

namespace zyt {

/// The body of a control packet that is being built, in host order.
using Words = std::vector<uint32_t>;

/// A cursor over host-order words, which need not be aligned. Bytes after the last whole word are never read.
class WordReader {
public:
    static constexpr size_t WORD_SIZE = sizeof(uint32_t);

    explicit WordReader(std::span<const char> bytes) : bytes_(bytes) {}
    explicit WordReader(std::span<const uint32_t> words)
        : bytes_(reinterpret_cast<const char*>(words.data()), words.size_bytes())
    {}

    size_t wordsLeft() const { return bytes_.size() / WORD_SIZE; }
    size_t bytesLeft() const { return bytes_.size(); }

    std::optional<uint32_t> word()
    {
        if (wordsLeft() == 0)
            return std::nullopt;
        uint32_t value = 0;
        std::memcpy(&value, bytes_.data(), WORD_SIZE);
        bytes_ = bytes_.subspan(WORD_SIZE);
        return value;
    }

    std::optional<int32_t> number()
    {
        const auto value = word();
        return value ? std::optional(static_cast<int32_t>(*value)) : std::nullopt;
    }

    /// Nothing also for a word that does not fit 31 bits.
    std::optional<int32_t> sequenceNumber()
    {
        const auto value = number();
        return value && *value >= 0 ? value : std::nullopt;
    }

    /// The next `count` words, if there are that many.
    std::optional<Words> words(size_t count)
    {
        if (count > wordsLeft())
            return std::nullopt;
        Words values(count);
        for (uint32_t& value : values)
            value = *word();
        return values;
    }

private:
    std::span<const char> bytes_;
};

} // namespace zyt
