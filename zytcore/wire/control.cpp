#include "zytcore/wire/control.h"

namespace zyt {

namespace {

/// Marks the first word of a range in a loss report.
constexpr uint32_t LOSS_RANGE_MARK = 0x80000000;

std::optional<AckRates> parseRates(WordReader& body)
{
    const auto receiveSpeed = body.number();
    const auto capacity = body.number();
    const auto receiveBytes = body.number();
    if (!capacity || *receiveSpeed < 0 || *capacity < 0 || receiveBytes.value_or(0) < 0)
        return std::nullopt;
    return AckRates{*receiveSpeed, *capacity, receiveBytes, body.number()};
}

} // namespace

std::span<const uint32_t> FullAck::write(std::array<uint32_t, MAX_WORDS>& room) const
{
    size_t used = 0;
    const auto put = [&](std::optional<int32_t> value) {
        if (value)
            room[used++] = static_cast<uint32_t>(*value);
    };
    put(ack);
    put(rtt);
    put(rttVar);
    put(available);
    if (rates) {
        put(rates->receiveSpeed);
        put(rates->capacity);
        put(rates->receiveBytes);
        put(rates->capacityBytes);
    }
    return {room.data(), used};
}

std::optional<FullAck> parseFullAck(WordReader body)
{
    const auto ack = body.sequenceNumber();
    const auto rtt = body.number();
    const auto rttVar = body.number();
    const auto available = body.number();
    if (!ack || !available)
        return std::nullopt;
    return FullAck{*ack, *rtt, *rttVar, *available, parseRates(body)};
}

void addLossRecord(Words& report, int32_t first, int32_t last)
{
    if (first != last)
        report.push_back(static_cast<uint32_t>(first) | LOSS_RANGE_MARK);
    report.push_back(static_cast<uint32_t>(last));
}

std::optional<std::vector<SeqRange>> parseLossReport(WordReader body)
{
    std::vector<SeqRange> losses;
    losses.reserve(body.wordsLeft());
    while (const auto word = body.word()) {
        const auto first = static_cast<int32_t>(*word & ~LOSS_RANGE_MARK);
        const bool range = (*word & LOSS_RANGE_MARK) != 0;
        // A range cut off by the end of the report is left out, and what comes before it stands.
        if (range && body.wordsLeft() == 0)
            break;
        const auto last = range ? body.sequenceNumber() : first;
        if (!last)
            return std::nullopt;
        losses.push_back({first, *last});
    }
    return losses;
}

std::optional<SeqRange> parseDropRequest(WordReader body)
{
    const auto first = body.sequenceNumber();
    const auto last = body.sequenceNumber();
    if (!first || !last || SeqNoTools::compare(*first, *last) > 0)
        return std::nullopt;
    return SeqRange{*first, *last};
}

} // namespace zyt
