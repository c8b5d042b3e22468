// MD5 against known digests.
#include "zytcore/runtime/md5.h"

#include "tests/support/bytes.h"

#include <gtest/gtest.h>

namespace zyt {
namespace {

// Compares digests with known values, first for whole texts given to CMD5::compute, then for runs
// of one byte fed piecewise through md5_init, md5_append and md5_finish. Both ways must agree with
// the standard algorithm, however the input is divided.
TEST(Md5, GivesTheDigestsOfRfc1321)
{
    const std::pair<const char*, const char*> suite[]{
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [text, expected] : suite) {
        unsigned char digest[16];
        CMD5::compute(text, digest);
        EXPECT_EQ(test::Bytes(digest, digest + 16), test::fromHex(expected)) << text;
    }
}

TEST(Md5, PadsRightlyAroundTheBlockSizeHoweverTheInputIsCut)
{
    // Padding takes at least nine bytes, one marker and eight for the length. A run of 55 thus
    // just fills a 64-byte block, while 56 needs a second one.
    const std::pair<int, const char*> digestsOfRuns[]{
        {55, "30abf1207e5a04797210e373fb6172f4"}, {56, "5cafc859052b4ab6cfd36829c3f5433f"},
        {63, "ca7e8e54765f12da3ed00aa2e36aee87"}, {64, "231d36e96e93f3d5b002c95012ec74c4"},
        {65, "485c936456f306fb7fa21f857a683bba"}, {200, "cf9950a36d1173e0cbbccf75977f4810"},
    };
    for (const auto& [length, expected] : digestsOfRuns) {
        const std::vector<unsigned char> run(length, 0xE9);
        for (int piece = 1; piece <= length; ++piece) {
            Md5State state;
            md5_init(state);
            // A negative length must leave the state untouched, or the digest below would differ.
            md5_append(state, run.data(), -1);
            // The last piece is shortened to what remains: 55 bytes in pieces of 20 are fed as 20,
            // 20 and 15.
            for (int at = 0; at < length; at += piece)
                md5_append(state, &run[at], std::min(piece, length - at));
            unsigned char digest[16];
            md5_finish(state, digest);
            ASSERT_EQ(test::Bytes(digest, digest + 16), test::fromHex(expected)) << length << " in pieces of " << piece;
        }
    }
}

} // namespace
} // namespace zyt
