/*
 * Checks how message bodies and handshake extensions are read from 32-bit words, and what becomes
 * of a body that is cut off. The tests write their input as host-order words, and bytesOf or first
 * shortens it by bytes, so that a cut can fall inside a word as well as on its edge. The parsers
 * answer a cut differently: some refuse the body, others keep what came before it.
 */
#include "zytcore/wire/control.h"
#include "zytcore/wire/extensions.h"

#include <gtest/gtest.h>

namespace zyt {
namespace {

// The view borrows the words, so they must outlive it. A cut larger than their size would wrap the
// length round.
std::span<const char> bytesOf(const Words& words, size_t cut = 0)
{
    return {reinterpret_cast<const char*>(words.data()), words.size() * 4 - cut};
}

TEST(ControlBodies, AnAckIsReadAsFarAsItGoes)
{
    const Words words{1, 2, 3, 4, 5, 6, 7, 8};
    const auto parse = [&](size_t bytes) { return parseFullAck(WordReader(bytesOf(words).first(bytes))); };
    EXPECT_EQ(parse(15), std::nullopt);
    // The rates need both of their words: 23 bytes hold five whole words, and the lone fifth is
    // dropped.
    EXPECT_EQ(parse(23), (FullAck{1, 2, 3, 4, {}}));
    EXPECT_EQ(parse(24), (FullAck{1, 2, 3, 4, AckRates{5, 6, {}, {}}}));

    std::array<uint32_t, FullAck::MAX_WORDS> room{};
    for (const size_t count : {4, 6, 7, 8}) {
        const auto written = parse(count * 4)->write(room);
        EXPECT_EQ(Words(written.begin(), written.end()), Words(words.begin(), words.begin() + count));
    }
    EXPECT_EQ(parseFullAck(WordReader(Words{1, 2, 3, 4, 0x80000000, 6})), (FullAck{1, 2, 3, 4, {}}));
}

TEST(ControlBodies, LossReportsAreReadUpToARangeCutOffAndDropRequestsMustBeWhole)
{
    Words report;
    addLossRecord(report, 100, 104);
    addLossRecord(report, 106, 106);
    addLossRecord(report, MAX_SEQ_NO, 1);
    EXPECT_EQ(report, (Words{0x80000064, 0x68, 0x6A, 0xFFFFFFFF, 1}));
    EXPECT_EQ(parseLossReport(WordReader(report)), (std::vector<SeqRange>{{100, 104}, {106, 106}, {MAX_SEQ_NO, 1}}));
    // Without its last byte the closing 1 is no word, so the range begun by 0xFFFFFFFF is left
    // out. A marked word in the place of an end, as below, voids the whole report instead.
    EXPECT_EQ(parseLossReport(WordReader(bytesOf(report, 1))), (std::vector<SeqRange>{{100, 104}, {106, 106}}));
    EXPECT_EQ(parseLossReport(WordReader(Words{0x80000001})), std::vector<SeqRange>{});
    EXPECT_EQ(parseLossReport(WordReader(Words{0x80000001, 0x80000002})), std::nullopt);
    EXPECT_EQ(parseLossReport(WordReader(Words{5, 0x80000001, 0x80000002})), std::nullopt);

    EXPECT_EQ(parseDropRequest(WordReader(Words{MAX_SEQ_NO, 0})), (SeqRange{MAX_SEQ_NO, 0}));
    for (const Words& bad : {Words{5}, Words{5, 4}, Words{5, 0x80000005}})
        EXPECT_EQ(parseDropRequest(WordReader(bad)), std::nullopt);
}

TEST(Extensions, TextAndKeyMaterialLieInOppositeOrders)
{
    EXPECT_EQ(textToWords("abcde"), (Words{0x64636261, 0x65}));
    EXPECT_EQ(wordsToText(Words{0x64636261}), "abcd");
    EXPECT_EQ(wordsToText(Words{0x64006261, 0x65}), "ab");

    const std::vector<uint8_t> key{1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(bytesToWords(key), (Words{0x01020304, 0x05060708}));
    EXPECT_EQ(wordsToBytes(WordReader(bytesToWords(key))), key);
}

TEST(Extensions, OnlyWholeBlocksAreExtracted)
{
    const Words payload = writeHandshake({}, {{ZYT_CMD_HSREQ, {7, 8, 9}}, {ZYT_CMD_GROUP, {}}, {ZYT_CMD_SID, {1, 2}}});
    EXPECT_EQ(Words(payload.begin() + 12, payload.end()), (Words{0x10003, 7, 8, 9, 0x80000, 0x50002, 1, 2}));

    struct Case {
        size_t cut, blocks;
        bool intact;
    };
    // The blocks take 32 bytes. Cutting 12 removes the last one exactly and is intact; cutting 20
    // leaves 12 of the first block's 16; cutting 40 reaches into the handshake itself.
    for (const Case& each :
         {Case{0, 3, true}, Case{1, 2, false}, Case{12, 2, true}, Case{20, 0, false}, Case{40, 0, false}}) {
        Extensions blocks;
        EXPECT_EQ(ZytExtractHandshakeExtensions(bytesOf(payload, each.cut), blocks), each.intact) << each.cut;
        EXPECT_EQ(blocks.size(), each.blocks) << each.cut;
    }
}

} // namespace
} // namespace zyt
