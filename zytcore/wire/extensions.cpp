#include "zytcore/wire/extensions.h"

namespace zyt {

namespace {

constexpr size_t WORD_SIZE = WordReader::WORD_SIZE;
constexpr uint32_t HALF_MASK = 0xFFFF;
constexpr int HALF_BITS = 16;

uint32_t joinHalves(uint32_t high, uint32_t low)
{
    return high << HALF_BITS | (low & HALF_MASK);
}

size_t wordsFor(size_t bytes)
{
    return (bytes + WORD_SIZE - 1) / WORD_SIZE;
}

} // namespace

std::string versionText(int32_t version)
{
    return std::to_string(version >> 16) + "." + std::to_string(version >> 8 & 0xFF) + "." +
           std::to_string(version & 0xFF);
}

Words HandshakeBody::words() const
{
    return {static_cast<uint32_t>(version), flags, joinHalves(highLatency, lowLatency)};
}

std::optional<HandshakeBody> parseHandshakeBody(WordReader body)
{
    const auto version = body.number();
    const auto flags = body.word();
    const auto latency = body.word();
    if (!flags)
        return std::nullopt;
    return HandshakeBody{*version, *flags, static_cast<int32_t>(latency.value_or(0) >> HALF_BITS),
                         static_cast<int32_t>(latency.value_or(0) & HALF_MASK), latency.has_value()};
}

Words textToWords(std::string_view text)
{
    Words words(wordsFor(text.size()));
    for (size_t i = 0; i < text.size(); ++i)
        words[i / WORD_SIZE] |= uint32_t{static_cast<uint8_t>(text[i])} << (i % WORD_SIZE * 8);
    return words;
}

std::string wordsToText(std::span<const uint32_t> words)
{
    std::string text;
    for (size_t i = 0; i < words.size_bytes(); ++i) {
        const auto character = static_cast<char>(words[i / WORD_SIZE] >> (i % WORD_SIZE * 8));
        if (character == '\0')
            break;
        text += character;
    }
    return text;
}

Words bytesToWords(std::span<const uint8_t> bytes)
{
    Words words(wordsFor(bytes.size()));
    for (size_t i = 0; i < bytes.size(); ++i)
        words[i / WORD_SIZE] |= uint32_t{bytes[i]} << (24 - i % WORD_SIZE * 8);
    return words;
}

std::vector<uint8_t> wordsToBytes(WordReader words)
{
    std::vector<uint8_t> bytes;
    bytes.reserve(words.bytesLeft());
    while (const auto word = words.word()) {
        for (const int shift : {24, 16, 8, 0})
            bytes.push_back(static_cast<uint8_t>(*word >> shift));
    }
    return bytes;
}

bool ZytExtractHandshakeExtensions(std::span<const char> payload, Extensions& blocks)
{
    if (payload.size() < CHandShake::CONTENT_SIZE + WORD_SIZE)
        return false;
    WordReader area(payload.subspan(CHandShake::CONTENT_SIZE));
    while (const auto header = area.word()) {
        auto contents = area.words(*header & HALF_MASK);
        if (!contents)
            return false;
        blocks.push_back({static_cast<int>(*header >> HALF_BITS), std::move(*contents)});
    }
    return true;
}

Words writeHandshake(const CHandShake& handshake, const Extensions& blocks)
{
    size_t size = CHandShake::CONTENT_SIZE;
    Words payload(wordsFor(size));
    handshake.store_to(reinterpret_cast<char*>(payload.data()), size);
    for (const auto& block : blocks) {
        payload.push_back(joinHalves(block.command, static_cast<uint32_t>(block.contents.size())));
        payload.insert(payload.end(), block.contents.begin(), block.contents.end());
    }
    return payload;
}

} // namespace zyt
