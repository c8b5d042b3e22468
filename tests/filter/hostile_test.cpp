// Packets that no sound sender makes.
#include "tests/filter/filter_link.h"
#include "zytcore/runtime/logging.h"

#include <functional>
#include <random>

namespace zyt::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

using Forgery = std::pair<const char*, std::function<void(WirePacket&)>>;

TEST(HostileFec, PacketThatFitsNoGroupChangesNothing)
{
    // The packet being forged is the parity of column 1, whose members are 0-based packets 1 and
    // 5. Going back 4 numbers names packet 1, in the right column but not at its end. A matrix has
    // 8 packets, so 24 is three of them.
    const Forgery forgeries[] = {
        {"empty", [](WirePacket& fec) { fec.payload.clear(); }},
        {"short", [](WirePacket& fec) { fec.payload.resize(3); }},
        {"not the last member", [](WirePacket& fec) { fec.header[0] -= 4; }},
        {"another column's index", [](WirePacket& fec) { fec.payload[0] = 2; }},
        {"a row's index", [](WirePacket& fec) { fec.payload[0] = '\xFF'; }},
        {"one window ahead", [](WirePacket& fec) { fec.header[0] += 24; }},
        {"far ahead", [](WirePacket& fec) { fec.header[0] += 8'000'000; }},
        {"behind", [](WirePacket& fec) { fec.header[0] -= 24; }},
    };
    for (const auto& [name, forge] : forgeries) {
        SCOPED_TRACE(name);
        FilterLink link("fec,cols:4,rows:-2,layout:even");
        Wire wire = link.stream(6);
        const WirePacket genuine = wire.back();
        // The flipped timestamp bit marks the forgery: if it were taken for column 1's parity,
        // packet 1 would come out with a wrong timestamp and repaired() would notice.
        wire.back().header[2] ^= 1;
        forge(wire.back());
        wire.push_back(genuine);

        link.deliver(wire, {1});
        // A second loss, well after the forgery, shows that the window has not been moved.
        link.deliver(link.stream(40), {25});
        EXPECT_THAT(link.repaired(), ElementsAre(1, 25));
        EXPECT_THAT(link.losses, IsEmpty());
    }
}

TEST(HostileFec, ParityThatDoesNotAddUpRebuildsNothing)
{
    // The lengths 10 and 20 give a length parity of 30. Setting its low byte to 20 makes the lost
    // length 20 ^ 20 = 0. Nine parity bytes are one too few for the lost packet, and byte 10 lies
    // just past its end, where the parity must cancel to zero.
    const Forgery forgeries[] = {
        {"length 0", [](WirePacket& fec) { fec.payload[3] = 20; }},
        {"length above the payload size", [](WirePacket& fec) { fec.payload[2] = '\xFF'; }},
        {"parity cut short", [](WirePacket& fec) { fec.payload.resize(4 + 9); }},
        {"key spec 3", [](WirePacket& fec) { fec.payload[1] ^= 3; }},
        {"flags beyond the key spec", [](WirePacket& fec) { fec.payload[1] ^= 0x10; }},
        {"bytes left over", [](WirePacket& fec) { fec.payload[4 + 10] ^= 1; }},
    };
    for (const auto& [name, forge] : forgeries) {
        SCOPED_TRACE(name);
        FilterLink link("fec,cols:2");
        Wire wire;
        link.send(wire, 10);
        link.send(wire, 20);
        forge(wire.back());

        link.deliver(wire, {0});
        // Four more sound packets let the receiver give up on packet 0 and report it.
        link.deliver(link.stream(4));
        EXPECT_THAT(link.rebuilt, IsEmpty());
        EXPECT_THAT(link.reported(), ElementsAre(0));
    }
}

TEST(HostileFec, DataPacketAbsurdlyFarAheadPassesWithoutMovingTheWindow)
{
    FilterLink link("fec,cols:4,rows:3");
    const Wire wire = link.stream(40);
    WirePacket stray = wire.front();
    stray.header[0] += 0x20000000;
    // The stray is still handed on as data; only the groups ignore it.
    EXPECT_EQ(link.arrive(stray).size(), 1U);

    link.deliver(wire, {5});
    EXPECT_THAT(link.repaired(), ElementsAre(5));
    EXPECT_THAT(link.losses, IsEmpty());
}

TEST(HostileFec, RandomPacketsGiveOnlyWellFormedResults)
{
    // The level is global to the process, so it is put back at the end for the tests that follow.
    const int logLevel = zyt_logger_config.maxLevel;
    zyt_logger_config.maxLevel = zyt_logging::LogLevel::error;
    for (const char* text :
         {"fec,cols:2", "fec,cols:3,rows:2", "fec,cols:2,rows:-3", "fec,cols:2,rows:2,layout:even"}) {
        SCOPED_TRACE(text);
        std::mt19937 random(4);
        FilterLink link(text, {.firstSeq = MAX_SEQ_NO - 500, .receiverPayload = 8, .unitSize = 16});
        for (int step = 0; step < 20'000; ++step) {
            // Small values and mostly zeros, or nothing would ever add up to a packet.
            WirePacket packet{.payload = Bytes(random() % 17)};
            // The position advances by one every four steps and strays from -6 to +5, which gives
            // duplicates, gaps and reordering across the wrap.
            packet.header[0] = link.seqOf(step / 4 + static_cast<int>(random() % 12) - 6);
            // Two in three packets get message number 0, which makes them FEC packets.
            packet.header[1] = makeMsgWord(random() % 8 ? PB_SOLO : PB_FIRST, false, random() % 3 == 0);
            if (packet.isFec() && packet.payload.size() >= 4) {
                // The value -1 is the row mark 0xFF; 0 to 2 are column indexes, not all of which
                // exist in every shape.
                packet.payload[0] = static_cast<char>(random() % 4 - 1);
                packet.payload[3] = static_cast<char>(random() % 16);
            }
            link.arrive(packet);
        }

        // Without a fair number of rebuilt packets the checks below would prove nothing.
        EXPECT_GT(link.rebuilt.size(), 20U);
        for (const auto& [index, packet] : link.rebuilt)
            EXPECT_THAT(packet.payload.size(), testing::AllOf(testing::Ge(1U), testing::Le(8U)));
        EXPECT_EQ(link.total.lost, std::ssize(link.reported()));
        EXPECT_EQ(link.pool.usedCount(), 0);
    }
    zyt_logger_config.maxLevel = logLevel;
}

} // namespace
} // namespace zyt::test
