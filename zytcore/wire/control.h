// The bodies of acknowledgements, loss reports and drop requests: words in, values out, and back.
#pragma once

#include "zytcore/wire/sequence.h"
#include "zytcore/wire/word_reader.h"

#include <array>

namespace zyt {

/// A light ACK is one word, the acknowledged sequence number.
inline constexpr size_t LIGHT_ACK_SIZE = WordReader::WORD_SIZE;

struct AckRates {
    int32_t receiveSpeed = 0;             ///< packets a second
    int32_t capacity = 0;                 ///< packets a second
    std::optional<int32_t> receiveBytes;  ///< bytes a second
    std::optional<int32_t> capacityBytes; ///< bytes a second; only together with `receiveBytes`

    friend bool operator==(const AckRates&, const AckRates&) = default;
};

struct FullAck {
    static constexpr size_t MAX_WORDS = 8;

    int32_t ack = 0;       ///< the first sequence number not yet received
    int32_t rtt = 0;       ///< µs
    int32_t rttVar = 0;    ///< µs
    int32_t available = 0; ///< packets that the receiver has room for
    std::optional<AckRates> rates;

    /// Returns the words of `room` that were used.
    std::span<const uint32_t> write(std::array<uint32_t, MAX_WORDS>& room) const;

    friend bool operator==(const FullAck&, const FullAck&) = default;
};

/// Nothing if the body has fewer than four words. Rates are left out if one of them is negative.
std::optional<FullAck> parseFullAck(WordReader body);

/// Appends one entry of a loss report: one word for a single number, two for a range.
void addLossRecord(Words& report, int32_t first, int32_t last);

/// The entries of a loss report as they were written, so a range may run backwards. A range whose first word is the
/// last of the report is left out; nothing if a range ends in a word that is no sequence number.
std::optional<std::vector<SeqRange>> parseLossReport(WordReader body);

/// The range that a drop request names, or nothing if the body is short or the range runs backwards.
std::optional<SeqRange> parseDropRequest(WordReader body);

} // namespace zyt
