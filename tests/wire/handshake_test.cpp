// The handshake block against hand-written wire bytes, its sanity check and its texts.
#include "zytcore/wire/handshake.h"

#include "tests/wire/wire_bytes.h"

#include <gmock/gmock.h>

#include <climits>

namespace zyt {
namespace {

using namespace test;

// A valid handshake that the tests compare against or change one field at a time. The cookie has
// its top bit set, to show that it survives as a signed field, and htonl puts the address in
// memory as the bytes c0 00 02 01.
CHandShake conclusion()
{
    return {.version = 5,
            .type = 0x20003,
            .isn = 123456,
            .mss = 1500,
            .flightFlagSize = 8192,
            .reqType = REQ_CONCLUSION,
            .id = 777,
            .cookie = static_cast<int32_t>(0xC00C1E00),
            .peerIp = {htonl(0xC0000201), 0, 0, 0}};
}

TEST(Handshake, MatchesTheWire)
{
    // The address is converted like any other word, so it travels with its bytes reversed.
    Bytes wire = fromHex("80000000 00000000 00000000 00000000 "
                         "00000005 00020003 0001e240 000005dc 00002000 ffffffff 00000309 c00c1e00 "
                         "010200c0 00000000 00000000 00000000");
    // The block starts at the odd offset 1, so store_to cannot count on word alignment. It is
    // offered 60 bytes and must lower size to the 48 that it fills, since pack sends exactly size
    // bytes.
    Bytes buffer(61);
    size_t size = 60;
    ASSERT_EQ(conclusion().store_to(&buffer[1], size), 0);
    CPacket sent;
    sent.pack(UMSG_HANDSHAKE, nullptr, &buffer[1], size);
    EXPECT_EQ(datagramOf(sent), wire);

    // Twelve bytes more than the block needs, as when extensions follow it: load_from must accept
    // them and leave them alone.
    wire.resize(wire.size() + 12, 'x');
    const CPacket received = packetOf(wire);
    CHandShake loaded;
    ASSERT_EQ(loaded.load_from(received.getData(), received.getLength()), 0);
    EXPECT_EQ(loaded, conclusion());
}

TEST(Handshake, ABufferOneByteShortChangesNothing)
{
    // The block takes 48 bytes. On failure neither the buffer, the size nor the loaded handshake
    // may be partly changed.
    Bytes buffer(47, 'x');
    size_t size = buffer.size();
    CHandShake handshake = conclusion();
    EXPECT_EQ(handshake.store_to(buffer.data(), size), -1);
    EXPECT_EQ(size, 47U);
    EXPECT_EQ(buffer, Bytes(47, 'x'));
    EXPECT_EQ(handshake.load_from(buffer.data(), size), -1);
    EXPECT_EQ(handshake, conclusion());
}

TEST(Handshake, IsValidUpToEachLimit)
{
    // Each row holds the last value accepted and one refused for a field. The other fields keep
    // their valid values, so a refusal can come only from the field under test.
    const struct {
        int32_t CHandShake::*field;
        int32_t accepted;
        int32_t refused;
    } limits[]{
        {&CHandShake::version, 4, 3},        {&CHandShake::isn, 0, -1},
        {&CHandShake::mss, 32, 31},          {&CHandShake::isn, 0x7FFFFFFE, 0x7FFFFFFF},
        {&CHandShake::flightFlagSize, 2, 1}, {&CHandShake::flightFlagSize, INT_MAX, INT_MIN},
    };
    for (const auto& [field, accepted, refused] : limits) {
        CHandShake handshake = conclusion();
        handshake.*field = accepted;
        EXPECT_TRUE(handshake.valid()) << handshake.show();
        handshake.*field = refused;
        EXPECT_FALSE(handshake.valid()) << handshake.show();
    }
}

TEST(Handshake, NamesEveryRequestTypeThatAPeerCanSend)
{
    // The ranges start at 1000, 2000 and 3000. The last two print the distance from their start,
    // so INT_MAX gives 2147483647 - 3000 = 2147480647, while codes from 1015 to 1999 have no name
    // of their own.
    const std::pair<int32_t, const char*> cases[]{
        {INT_MIN, "INVALID"},
        {REQ_DONE, "INVALID"},
        {-2, "agreement"},
        {1, "induction"},
        {999, "INVALID"},
        {1003, "ERROR:RESOURCE"},
        {1014, "ERROR:FILTER"},
        {1015, "ERROR:UNKNOWN"},
        {1016, "ERROR:UNKNOWN"},
        {1999, "ERROR:UNKNOWN"},
        {2000, "ERROR:PREDEFINED:0"},
        {2999, "ERROR:PREDEFINED:999"},
        {3000, "ERROR:USERDEFINED:0"},
        {INT_MAX, "ERROR:USERDEFINED:2147480647"},
    };
    for (const auto& [request, text] : cases)
        EXPECT_EQ(RequestTypeStr(request), text);
}

TEST(Handshake, DescribesItself)
{
    CHandShake handshake = conclusion();
    EXPECT_EQ(handshake.show(), "version=5 type=0x20003 ISN=123456 MSS=1500 FLW=8192 reqtype=conclusion srcID=777 "
                                "cookie=c00c1e00 srcIP=192.0.2.1.0.0.0.0.0.0.0.0.0.0.0.0.FLAGS:  hsx kmx AES-128");

    // The second type has a 4 above its low sixteen bits, yet nothing may follow MAGIC in the
    // text.
    const std::pair<int32_t, const char*> types[]{
        {0, "FLAGS: NONE"}, {0x44A17, "FLAGS: MAGIC"}, {ZYT_HSTYPE_CONFIG, "FLAGS:  config no-pbklen"}};
    for (const auto& [type, ending] : types) {
        handshake.type = type;
        EXPECT_THAT(handshake.show(), testing::EndsWith(ending));
    }
    // For version 4 the flags are left out, so the text stops at the dot after the last address
    // byte, although type still holds the value from the loop.
    handshake.version = 4;
    EXPECT_THAT(handshake.show(), testing::EndsWith(".0."));

    EXPECT_EQ(CHandShake::RdvStateStr(CHandShake::RVS_CONNECTED), "connected");
    EXPECT_EQ(CHandShake::RdvStateStr(CHandShake::RendezvousState{6}), "invalid");
}

TEST(HandshakeRequest, SendsItsReservedWordAsZero)
{
    ZytHSRequest request{{1, 2, 3, 4}};
    char buffer[16];
    EXPECT_FALSE(request.serialize(buffer, 15));
    ASSERT_TRUE(request.serialize(buffer, 16));
    // A read that is too short still clears the first word, so a zero there tells the caller that
    // it failed. The 4 is untouched, which shows that serialize zeroed the last word in the buffer
    // and not in the request.
    EXPECT_FALSE(request.deserialize(buffer, 15));
    EXPECT_THAT(request.words, testing::ElementsAre(0, 2, 3, 4));
    ASSERT_TRUE(request.deserialize(buffer, 16));
    EXPECT_THAT(request.words, testing::ElementsAre(1, 2, 3, 0));
}

} // namespace
} // namespace zyt
