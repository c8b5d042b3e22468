// The receiver buffer read as a stream, and what holds however it is read.
#include "tests/buffer/fixtures.h"

#include <deque>

namespace zyt::test {
namespace {

// Random adds, acknowledgements and reads run against the buffer and two plain queues, and results
// and counters are compared after each step. Acknowledging moves messages from the front of window
// to readable, and reading eats readable from its front.
TEST(ReceiverStream, AgreesWithAPlainWindow)
{
    for (const int size : {2, 7, 32, 100}) {
        SCOPED_TRACE(size);
        Dice dice(size);
        Receiver receiver(size);
        std::deque<std::string> readable;
        // One entry more than the ring has slots, because the offsets drawn below go up to size
        // itself, which is refused but still looked up here.
        std::deque<std::string> window(size + 1); // Empty where nothing has arrived.

        for (int step = 0; step < 10'000 && !testing::Test::HasFailure(); ++step) {
            // One slot of the ring stays free. A ring of 2 holds one packet, and a ring of 7 with
            // two unread packets takes offsets 0 to 3.
            const int space = size - 1 - static_cast<int>(readable.size());
            if (dice.percent(75)) {
                // Offsets 0 and 1 are favoured because the front slot must fill before anything
                // can be acknowledged. The wider draw also reaches past the free space.
                const int offset = dice.between(0, dice.percent(50) ? 1 : size);
                // At least one byte, since an empty string marks a free slot in the model.
                const std::string text = dice.text(dice.between(1, 16));
                const bool fits = offset < space && window[offset].empty();
                EXPECT_EQ(receiver.buffer.occupied(offset), !window[offset].empty());
                EXPECT_EQ(receiver.add(offset, {text}), fits ? 0 : -1);
                if (fits)
                    window[offset] = text;
            } else if (dice.percent(50)) {
                int count = 0;
                // Stops at the first empty slot, so this test never acknowledges a gap, and
                // otherwise at random, so a count of 0 occurs too.
                for (; !window.front().empty() && dice.percent(90); ++count) {
                    readable.push_back(window.front());
                    window.pop_front();
                    window.emplace_back();
                }
                EXPECT_EQ(receiver.ack(count), std::ssize(readable));
            } else {
                // The room may end inside a packet: "abcd" read with room for 3 leaves "d", which
                // still counts as one packet and keeps its unit.
                const size_t room = dice.between(1, 80);
                std::string expected;
                while (!readable.empty() && expected.size() < room) {
                    expected += readable.front().front();
                    if (readable.front().erase(0, 1).empty())
                        readable.pop_front();
                }
                EXPECT_EQ(receiver.buffer.isRcvDataReady(T0), !expected.empty());
                EXPECT_EQ(receiver.read(room), expected);
            }

            BufferFullness expected;
            for (const std::string& text : readable)
                expected = {expected.packets + 1, expected.bytes + std::ssize(text), 0};
            EXPECT_EQ(receiver.buffer.fullness(), expected);
            // Packets not yet acknowledged leave the available size unchanged, but they do hold
            // units, so the pool check adds them.
            EXPECT_EQ(receiver.buffer.getAvailBufSize(), size - 1 - expected.packets);
            EXPECT_EQ(receiver.pool.usedCount(),
                      expected.packets + std::ssize(window) - std::count(window.begin(), window.end(), ""));
        }
    }
}

TEST(ReceiverStream, ReportsEachGapOnceAndLosesNothingAroundIt)
{
    // Each entry puts a different kind of hole between two good packets. Three missing or skipped
    // slots still have to read as a single gap.
    const std::pair<const char*, void (*)(Receiver&)> gaps[] = {
        {"missing", [](Receiver& r) { r.ack(3); }},
        {"skipped", [](Receiver& r) { r.skip(3); }},
        {"undecrypted", [](Receiver& r) { r.receive({{.text = "secret", .encrypted = true}}); }},
        {"dropped",
         [](Receiver& r) {
             r.receive({{"gone"}, {"gone"}});
             // Offsets count from the acknowledged position, so -2 and -1 are the two packets just
             // received.
             r.buffer.dropRange(-2, -1);
         }},
    };
    for (const auto& [name, makeGap] : gaps) {
        SCOPED_TRACE(name);
        Receiver receiver(16);
        receiver.receive({{"before"}});
        makeGap(receiver);
        receiver.receive({{"after"}});

        for (const char* expected : {"before", "<gap>", "after"}) {
            // A gap at the front counts as ready too, otherwise a reader waiting for data would
            // never get past it.
            EXPECT_TRUE(receiver.buffer.isRcvDataReady(T0));
            EXPECT_EQ(receiver.read(), expected);
        }
        EXPECT_FALSE(receiver.buffer.isRcvDataReady(T0));
        EXPECT_THAT(receiver.log.take(), testing::HasSubstr(" IPE readBuffer on null packet pointer"));
        EXPECT_EQ(receiver.buffer.fullness(), BufferFullness{});
        EXPECT_EQ(receiver.pool.usedCount(), 0);
    }
}

TEST(ReceiverStream, SurvivesAnAcknowledgementFarBeyondTheRing)
{
    Receiver receiver(8);
    receiver.add(1, {"kept"});
    // The position stops at what the ring can hold. Slot 0 and the slots behind "kept" become
    // gaps, and no slot is free until they are read.
    receiver.ack(1 << 30);
    EXPECT_EQ(receiver.add(0, {"no room"}), -1);
    for (const char* expected : {"<gap>", "kept", "<gap>", ""})
        EXPECT_EQ(receiver.read(), expected);
    receiver.receive({{"again"}});
    EXPECT_EQ(receiver.read(), "again");
}

TEST(ReceiverStream, AnEmptyPacketIsNeitherDataNorAGap)
{
    Receiver receiver(8);
    // The empty packet is acknowledged but gives a reader nothing to fetch, so it must not wake
    // one. Later reads pass over it without reporting a gap.
    receiver.receive({{""}});
    EXPECT_FALSE(receiver.buffer.isRcvDataReady(T0));
    receiver.receive({{"a"}, {""}, {"b"}});
    EXPECT_EQ(receiver.read(), "ab");
}

TEST(ReceiverStream, WritesToAFileAndKeepsWhatTheFileRefuses)
{
    Receiver receiver(8);
    receiver.receive({{"abc"}, {"def"}, {.text = "secret", .encrypted = true}, {"ghi"}});
    std::ostringstream file;
    EXPECT_EQ(receiver.buffer.readBufferToFile(file, 2), 2);
    file.setstate(std::ios::badbit);
    // A failed write returns 0 and consumes nothing, so the "c" left over from the first read is
    // still there afterwards.
    EXPECT_EQ(receiver.buffer.readBufferToFile(file, 100), 0);
    file.clear();

    // The rest of "abc" and "def" make 4 bytes, the undecrypted packet ends that read and then
    // gives -1, "ghi" gives 3, and the empty buffer 0.
    for (const int expected : {4, -1, 3, 0})
        EXPECT_EQ(receiver.buffer.readBufferToFile(file, 100), expected);
    EXPECT_EQ(file.str(), "abcdefghi");
    EXPECT_THAT(receiver.log.take(), testing::HasSubstr("last good %" + std::to_string(NEAR_WRAP + 1) + " + 2"));
}

TEST(ReceiverBuffer, DropsUnreadDataFromTheStart)
{
    Receiver receiver(8);
    receiver.receive({{"abc"}, {"def"}, {.text = "ghi", .msgNo = 9}});
    receiver.read(1);
    // Two packets go, one of them partly read: 2 bytes are left of "abc" and 3 of "def", so 5 are
    // reported.
    EXPECT_EQ(receiver.buffer.dropData(2), 5);
    EXPECT_EQ(receiver.buffer.getTopMsgno(), 9);
    EXPECT_EQ(receiver.buffer.fullness(), (BufferFullness{1, 3, 0}));
    EXPECT_EQ(receiver.read(), "ghi");
    EXPECT_EQ(receiver.buffer.getTopMsgno(), -1);
}

TEST(ReceiverBuffer, AveragesPayloadSizeAndFullness)
{
    Receiver receiver(8);
    receiver.receive({{"0123456789"}, {""}});
    EXPECT_EQ(receiver.buffer.getRcvAvgPayloadSize(), 1302);
    receiver.buffer.updRcvAvgDataSize(T0);
    receiver.read();
    receiver.buffer.updRcvAvgDataSize(T0 + 500ms);
    // The first sample saw 2 packets and 10 bytes, the second an empty buffer. Half a second
    // between them weighs both equally, which gives 1 and 5.
    EXPECT_EQ(receiver.buffer.getRcvAvgDataSize(), (BufferFullness{1, 5, 0}));
}

TEST(ReceiverBuffer, GivesItsUnitsBackWhenDestroyed)
{
    CUnitQueue pool;
    pool.init(32, 16, 0);
    {
        CRcvBuffer buffer(pool, 1 << 30);
        for (const int offset : {0, 1, 500})
            EXPECT_EQ(buffer.addData(pool.getNextAvailUnit(), offset), 0);
        // A refused unit stays with the pool, so the count below is 3 and not 4.
        EXPECT_EQ(buffer.addData(pool.getNextAvailUnit(), -1), -1);
        // Leaves one packet acknowledged and two not, since the destructor has to return both
        // kinds.
        buffer.ackData(1);
        EXPECT_EQ(pool.usedCount(), 3);
    }
    EXPECT_EQ(pool.usedCount(), 0);
}

} // namespace
} // namespace zyt::test
