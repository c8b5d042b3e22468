// Packets against hand-written wire bytes, and who owns a payload.
#include "zytcore/wire/packet.h"

#include "tests/wire/wire_bytes.h"

#include <gtest/gtest.h>

namespace zyt {
namespace {

using namespace test;

// The view points into the packet's payload and is valid only as long as that payload is.
std::string_view textOf(const CPacket& packet)
{
    return {packet.getData(), packet.getLength()};
}

TEST(Packet, DataHasABigEndianHeaderAndAnUntouchedPayload)
{
    // The second word packs the message fields from the top: b4 is 10 for PB_FIRST, 1 for order,
    // 10 for EK_ODD, 1 for the retransmission flag, then the number 0x102. Had the second call to
    // setMsgCryptoFlags added to EK_EVEN instead of replacing it, the byte would be bc.
    const Bytes wire = fromHex("7f0000f1 b4000102 89abcdef 00000309 6162636465");
    char payload[] = "abcde";
    CPacket sent;
    sent.setSeqNo(0x7F0000F1);
    sent.setMsgWord(makeMsgWord(PB_FIRST, true, 0x102));
    sent.setMsgCryptoFlags(EK_EVEN);
    sent.setMsgCryptoFlags(EK_ODD);
    sent.setRexmitFlag(true);
    sent.setTimestamp(0x89ABCDEF);
    sent.setDestId(777);
    sent.setPayload(payload, 5);
    EXPECT_EQ(datagramOf(sent), wire);

    const CPacket received = packetOf(wire);
    EXPECT_FALSE(received.isControl());
    EXPECT_EQ(received.seqNo(), 0x7F0000F1);
    EXPECT_EQ(received.getMsgBoundary(), PB_FIRST);
    EXPECT_TRUE(received.getMsgOrderFlag());
    EXPECT_EQ(received.getMsgCryptoFlags(), EK_ODD);
    EXPECT_TRUE(received.getRexmitFlag());
    EXPECT_EQ(received.getMsgSeq(true), 0x102);
    // Without a retransmission flag that bit belongs to the number, so 0x102 gains 0x4000000.
    EXPECT_EQ(received.getMsgSeq(false), 0x4000102);
    EXPECT_EQ(received.getMsgTimeStamp(), 0x89ABCDEF);
    EXPECT_EQ(received.destId(), 777);
    EXPECT_EQ(textOf(received), "abcde");
}

TEST(Packet, EachControlTypeTakesItsArgumentAndItsBody)
{
    // Types that take no argument leave the second word at 0x11, even when one is given. Types
    // without a body send one zero word, but an ACK without a body sends the header alone.
    // UMSG_EXT puts its argument in the low half of the first word, and the unknown type 9 gets
    // neither argument nor body.
    const int32_t argument = 0xA4;
    uint32_t body[]{0x01020304, 0x85060708};
    const struct {
        UDTMessageType type;
        bool given;
        const char* wire;
    } cases[]{
        {UMSG_HANDSHAKE, true, "80000000 00000011 00000022 00000033 01020304 85060708"},
        {UMSG_KEEPALIVE, true, "80010000 000000a4 00000022 00000033 00000000"},
        {UMSG_KEEPALIVE, false, "80010000 00000011 00000022 00000033 00000000"},
        {UMSG_ACK, true, "80020000 000000a4 00000022 00000033 01020304 85060708"},
        {UMSG_ACK, false, "80020000 00000011 00000022 00000033"},
        {UMSG_LOSSREPORT, true, "80030000 00000011 00000022 00000033 01020304 85060708"},
        {UMSG_CGWARNING, true, "80040000 00000011 00000022 00000033 00000000"},
        {UMSG_SHUTDOWN, true, "80050000 00000011 00000022 00000033 00000000"},
        {UMSG_ACKACK, true, "80060000 000000a4 00000022 00000033 00000000"},
        {UMSG_DROPREQ, true, "80070000 000000a4 00000022 00000033 01020304 85060708"},
        {UMSG_PEERERROR, true, "80080000 000000a4 00000022 00000033 00000000"},
        {UMSG_EXT, true, "ffff00a4 00000011 00000022 00000033 01020304 85060708"},
        {UMSG_EXT, false, "ffff0000 00000011 00000022 00000033 00000000"},
        {UDTMessageType{9}, true, "80090000 00000011 00000022 00000033"},
    };
    for (const auto& [type, given, wire] : cases) {
        SCOPED_TRACE(wire);
        CPacket packet;
        // The old 0x7777 must vanish completely from the first word, and 0x11 shows whether pack
        // wrote an argument. Time and destination must stay as they were.
        packet.header() = {0x7777, 0x11, 0x22, 0x33};
        packet.pack(type, given ? &argument : nullptr, given ? body : nullptr, given ? sizeof body : 0);
        EXPECT_EQ(datagramOf(packet), fromHex(wire));

        const CPacket received = packetOf(fromHex(wire));
        EXPECT_TRUE(received.isControl(type));
        EXPECT_EQ(received.header(), packet.header());
        EXPECT_EQ(textOf(received), textOf(packet));
    }
}

TEST(Packet, ControlWordsNeedNoAlignmentAndLeftOverBytesStay)
{
    // The aligned array makes storage + 1 certainly misaligned. Of the 7 bytes, the first four are
    // swapped as a word and the last three travel as they are.
    alignas(uint32_t) char storage[]{0, 0, 0, 0, 0, 'a', 'b', 'c'};
    const uint32_t word = 0x01020304;
    std::memcpy(storage + 1, &word, sizeof word);
    CPacket packet;
    packet.pack(UMSG_LOSSREPORT, nullptr, storage + 1, 7);
    EXPECT_EQ(datagramOf(packet), fromHex("80030000 00000000 00000000 00000000 01020304 616263"));
    // datagramOf has swapped the word back in place, so it reads 0x01020304 = 16909060 here. The
    // three bytes left over count in the size but are not listed.
    EXPECT_EQ(packet.Info(), "TARGET=@0 CONTROL: size=7 type=lossreport ARG: 0x0 0 [ 16909060 ]");
}

TEST(Packet, ACloneOrAMovedPacketOutlivesItsSource)
{
    const Bytes wire = fromHex("80050000 00000000 00000000 00000000 00000000");
    // Held by pointer so that it can be destroyed before the copies are read; a piece that still
    // pointed into it would then dangle.
    auto source = std::make_unique<CPacket>();
    source->pack(UMSG_SHUTDOWN);
    CPacket clone = source->clone();
    CPacket moved(std::move(*source));
    EXPECT_EQ(source->getLength(), 0U);
    source.reset();
    EXPECT_EQ(datagramOf(clone), wire);
    EXPECT_EQ(datagramOf(moved), wire);
    EXPECT_EQ(CPacket().clone().getLength(), 0U);
}

TEST(Packet, KeepsAndReleasesOnlyAPayloadThatItOwns)
{
    CPacket packet;
    packet.allocate(3);
    std::memcpy(packet.getData(), "abc", 3);
    // Asking again for the same size must not lose what is already there.
    packet.allocate(3);
    EXPECT_EQ(textOf(packet), "abc");

    const auto released = packet.release();
    EXPECT_EQ(std::string_view(released.get(), 3), "abc");
    EXPECT_EQ(packet.getData(), nullptr);

    packet.allocate(2);
    packet.allocate(1000);
    std::memset(packet.getData(), 'x', 1000);
    // This payload is borrowed: the bytes still belong to released, so release has nothing to hand
    // over and returns null, yet it empties the packet.
    packet.setPayload(released.get(), 3);
    EXPECT_EQ(packet.release(), nullptr);
    EXPECT_EQ(packet.getLength(), 0U);
}

TEST(Packet, DescribesItself)
{
    // The stamp 040D0210 sums the first 16 payload bytes by their place in the word, last place
    // first: f0 + 20 keeps 10, and 3 + a is d. The seventeenth byte, ff, does not count. In the
    // control rows a word with its top bit set is printed as <5>, and a handshake body of 4 bytes
    // is too short to load, so the fields show as zero.
    const std::pair<const char*, const char*> cases[]{
        {"00000007 e0000009 00000000 0000002a f0020304 20000000 00000000 00000a00 ff",
         "TARGET=@42 DATA: size=17 040D0210 #9 %7 PB_SOLO ORD_REQUIRED EK_NOENC SN_ORIGINAL"},
        {"00000007 5c000009 00000000 0000002a",
         "TARGET=@42 DATA: size=0 00000000 #9 %7 PB_LAST ORD_RELAXED EK*ERROR SN_REXMIT"},
        {"ffff0003 000000ab 00000000 0000002a 80000005 0000000c",
         "TARGET=@42 CONTROL: size=8 type=EXT:kmreq ARG: 0xab 171 [ <5> 12 ]"},
        {"80000000 00000000 00000000 00000000 00000005",
         "TARGET=@0 CONTROL: size=4 type=handshake HS: version=0 type=0x0 ISN=0 MSS=0 FLW=0 reqtype=waveahand srcID=0 "
         "cookie=0 srcIP=0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0."},
    };
    for (const auto& [wire, text] : cases)
        EXPECT_EQ(packetOf(fromHex(wire)).Info(), text);
}

} // namespace
} // namespace zyt
