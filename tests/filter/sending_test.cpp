// The FEC packets that go on the wire: their bytes, their order and their numbers.
#include "tests/filter/filter_link.h"

namespace zyt::test {
namespace {

/// "r4 c0:10": a row's FEC packet numbered as packet 4, then that of column 0 numbered as packet 10.
std::string fecPackets(const FilterLink& link, const Wire& wire)
{
    std::string text;
    for (const WirePacket& packet : wire) {
        if (!packet.isFec())
            continue;
        // A FEC payload starts with its column index, or 0xFF for a row; the cast keeps that at
        // 255 even if the bytes are signed.
        const int index = static_cast<uint8_t>(packet.payload.at(0));
        text += text.empty() ? "" : " ";
        text += (index == 0xFF ? "r" : "c" + std::to_string(index) + ":") + std::to_string(link.indexOf(packet.seq()));
    }
    return text;
}

TEST(FecSending, PacketCarriesTheXorOfItsGroup)
{
    FilterLink link("fec,cols:3", {.senderPayload = 0x104});
    Bytes longest(0x103);
    longest.back() = 0x5A;
    const uint32_t timestamps = link.feed(fromHex("01 02 03")).header[2] ^ link.feed(fromHex("10")).header[2];
    const uint32_t lastTimestamp = link.feed(longest).header[2];
    Wire wire;
    link.packDueFec(wire, EK_ODD);

    // Keys 0, 1 and 2; lengths 3, 1 and 0x103.
    Bytes payload = fromHex("FF 03 0101 11 02 03");
    // Shorter packets count as zero-filled: lengths give 3 ^ 1 ^ 0x103 = 0x101, first bytes 01 ^
    // 10 = 11, and 02 03 pass through unchanged.
    payload.resize(4 + 0x104);
    payload[4 + 0x102] = 0x5A;
    ASSERT_EQ(wire.size(), 1U);
    // 102 is the number of the group's last packet; 0xD0000000 includes the odd key's flag, 2 <<
    // 27.
    EXPECT_EQ(wire[0].header, (CPacket::Header{102, 0xD0000000, timestamps ^ lastTimestamp, 0}));
    EXPECT_EQ(wire[0].payload, payload);
}

TEST(FecSending, PacketIsNeverEmptyNorTooLongForTheConnection)
{
    // The 4 bytes of FEC fields count towards the limit: 4 + 1316 = 1320 is cut to 956.
    const std::pair<LinkOptions, size_t> cases[] = {
        {{.senderPayload = 0}, 4},
        {{.senderPayload = 1456}, 1456},
        {{.senderPayload = 1316, .maxPayload = 956}, 956},
    };
    for (const auto& [options, length] : cases) {
        FilterLink link("fec,cols:2", options);
        Wire wire;
        link.send(wire, options.maxPayload);
        link.send(wire, options.maxPayload);
        EXPECT_EQ(wire.at(2).payload.size(), length);
    }
}

TEST(FecSending, EachCompleteGroupGetsOnePacket)
{
    // Without layout:even each column starts 6 packets after the one before, modulo 15: column 1
    // takes 6, 11 and 16, column 3 starts at 18 - 15 = 3. A negative row count leaves out the row
    // packets.
    const std::pair<const char*, const char*> cases[] = {
        {"fec,cols:5", "r4 r9 r14 r19 r24"},
        {"fec,cols:5,rows:3,layout:even", "r4 r9 c0:10 c1:11 c2:12 c3:13 c4:14 r14 r19 r24 c0:25"},
        {"fec,cols:5,rows:3", "r4 r9 c0:10 c3:13 r14 c1:16 c4:19 r19 c2:22 r24 c0:25"},
        {"fec,cols:5,rows:-3", "c0:10 c3:13 c1:16 c4:19 c2:22 c0:25"},
    };
    for (const auto& [text, expected] : cases) {
        FilterLink link(text, {.firstSeq = MAX_SEQ_NO - 11});
        EXPECT_EQ(fecPackets(link, link.stream(26)), expected) << text;
    }
}

TEST(FecSending, DropLeavesDuePacketsTheirNumbersAndBrokenGroupsWithoutOne)
{
    FilterLink link("fec,cols:3,rows:2,layout:even");
    link.stream(5);
    link.feed(randomBytes(8));
    // Drops 6 to 6006. The column and row that packet 5 completed are still due, and must keep
    // number 5.
    link.skip(6001);

    Wire due;
    link.packDueFec(due);
    EXPECT_EQ(fecPackets(link, due), "c2:5 r5");
    // Packet 6006, the first of its matrix, was dropped.
    EXPECT_EQ(fecPackets(link, link.stream(5)), "c1:6010 c2:6011 r6011");
}

} // namespace
} // namespace zyt::test
