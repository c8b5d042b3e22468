// The receiver buffer read by play time.
#include "tests/buffer/fixtures.h"

namespace zyt::test {
namespace {

/// The play time of timestamp 0.
constexpr sync::TimePoint PLAY = T0 + 100ms;

// The cast keeps the low 32 bits of the microseconds, so times past 2^32 wrap as they do in a
// packet. Without inOrder a message may be read ahead of earlier ones.
Arrival at(sync::Duration time, const char* text)
{
    return {.text = text, .inOrder = false, .timestamp = static_cast<uint32_t>(time.count())};
}

struct ReceiverTsbpd : testing::Test, Receiver {
    ReceiverTsbpd() : Receiver(8) { buffer.setRcvTsbPdMode(T0, PLAY - T0); }

    // Packs the result into a tuple so that one comparison checks it. With a base other than -1
    // the call may also drop packets.
    auto first(sync::TimePoint now, int32_t baseSeqNo = -1)
    {
        const auto next = buffer.getRcvFirstMsg(now, baseSeqNo);
        return std::tuple(next.ready, next.playTime, next.passAck, next.skipSeqNo);
    }
};

TEST_F(ReceiverTsbpd, APacketIsReadWhenItIsAcknowledgedAndDue)
{
    add(0, at(0ms, "a"));
    add(1, at(10ms, "b"));
    // Being due is not enough: before the acknowledgement nothing is read, though the lookup below
    // already reports the packet, with passAck set.
    EXPECT_EQ(readMessage(PLAY), "");
    EXPECT_EQ(first(PLAY), std::tuple(true, PLAY, true, -1));

    ack(2);
    EXPECT_FALSE(buffer.isRcvDataReady(PLAY - 1us));
    EXPECT_EQ(first(PLAY - 1us), std::tuple(false, PLAY, false, -1));
    EXPECT_TRUE(buffer.isRcvDataReady(PLAY));
    EXPECT_EQ(readMessage(PLAY), "a");
    // The source time handed to the reader is the play time, not the raw timestamp of 0.
    EXPECT_EQ(sync::TimePoint(1us * control.sourceTime), PLAY);
    EXPECT_EQ(control.packetSeq, NEAR_WRAP);

    EXPECT_EQ(readMessage(PLAY), "");
    // The maximum time makes everything acknowledged due, so "b" is read 10 ms early.
    EXPECT_EQ(readMessage(sync::TimePoint::max()), "b");
    EXPECT_EQ(first(PLAY), std::tuple(false, sync::TimePoint{}, true, -1));
}

TEST_F(ReceiverTsbpd, AStreamReadStopsAtThePacketThatIsNotDue)
{
    receive({at(0ms, "a"), at(1ms, "b"), at(2ms, "c")});
    EXPECT_EQ(read(100, PLAY + 1ms), "ab");
}

TEST_F(ReceiverTsbpd, AHoleIsSkippedWhenThePacketBehindItIsDue)
{
    add(1, at(5ms, "dropped"));
    // The dropped packet would have been due at 5 ms. It must not count as the first one any more,
    // so the next play time is that of "late".
    buffer.dropRange(1, 1);
    add(3, at(20ms, "late"));
    EXPECT_EQ(first(PLAY + 19ms), std::tuple(false, PLAY + 20ms, true, -1));
    // Once "late" is due, its own number is given as the one to skip to, three past the
    // acknowledged position. A millisecond earlier it was still -1.
    EXPECT_EQ(first(PLAY + 20ms), std::tuple(true, PLAY + 20ms, true, NEAR_WRAP + 3));

    skip(3);
    EXPECT_EQ(pool.usedCount(), 1);
    ack(1);
    EXPECT_EQ(readMessage(PLAY + 20ms), "late");
    EXPECT_FALSE(buffer.isRcvDataReady(PLAY + 20ms));
    EXPECT_EQ(buffer.debugGetSize(), 0);

    // The skipped slots take packets again on the next lap.
    for (int i = 0; i < 16; ++i) {
        receive({at(30ms, "lap")});
        EXPECT_EQ(readMessage(PLAY + 30ms), "lap");
    }
}

TEST_F(ReceiverTsbpd, UndecryptedPacketsAreNeverReadyAndNeverClogTheBuffer)
{
    const Arrival secret{.text = "secret", .encrypted = true};
    // Sixteen packets pass through a ring of 8, which works only if undecrypted ones give up their
    // slots without being read.
    for (int i = 0; i < 16; ++i) {
        receive({secret});
        EXPECT_FALSE(buffer.isRcvDataReady(PLAY));
    }

    add(1, secret);
    add(2, at(0ms, "clear"));
    // The hole ends at the undecrypted packet in slot 1, not at the clear one in slot 2. Skipping
    // one slot and acknowledging two then passes both.
    EXPECT_EQ(buffer.getRcvFirstMsg(PLAY).skipSeqNo, SeqNoTools::next(base));
    skip(1);
    ack(2);
    EXPECT_EQ(readMessage(PLAY), "clear");
    EXPECT_EQ(pool.usedCount(), 0);
}

TEST_F(ReceiverTsbpd, DuePacketsUpToABaseAreDropped)
{
    receive({at(0ms, "a")});
    for (int offset = 0; offset < 3; ++offset)
        add(offset, at(1ms * (offset + 1), "b"));
    // Sequence offsets 0, 1 and 2 are due and lie below the base. The first two are dropped, the
    // last due one is kept and returned, and offset 3 is not due yet.
    EXPECT_EQ(buffer.getRcvFirstMsg(PLAY + 2ms, NEAR_WRAP + 5).seqNo, NEAR_WRAP + 2);
    EXPECT_EQ(pool.usedCount(), 2);
}

TEST_F(ReceiverTsbpd, KeepAlivesCarryPlayTimesAcrossTheTimestampWrap)
{
    // The first packet is still unread when the wrap period is long over.
    constexpr sync::Duration CYCLE{int64_t{1} << 32};
    receive({at(CYCLE - 40s, "before")});
    // One timestamp a second from 40 s before the wrap to 89 s after it lets the buffer follow the
    // wrap while no data arrives.
    for (sync::Duration time = CYCLE - 40s; time < CYCLE + 90s; time += 1s)
        buffer.noteTimestamp(static_cast<uint32_t>(time.count()));
    receive({at(CYCLE + 90s, "after")});

    // "before" keeps the play time of its own cycle although the timestamps noted since belong to
    // the next one.
    EXPECT_EQ(buffer.getRcvReadyMsg(T0).playTime, PLAY + CYCLE - 40s);
    EXPECT_EQ(readMessage(PLAY + CYCLE + 89s), "before");
    EXPECT_EQ(buffer.getRcvReadyMsg(T0).playTime, PLAY + CYCLE + 90s);
}

TEST_F(ReceiverTsbpd, MeasuresAndDescribesWhatItHolds)
{
    EXPECT_EQ(buffer.strFullnessState(T0),
              "Space avail 7/8 pkts. Packets ACKed: 0, not ACKed: 0. GETTIME_MONOTONIC drift 0 ms.");
    receive({at(0ms, "a")});
    EXPECT_EQ(buffer.fullness(), (BufferFullness{1, 1, 1}));
    receive({at(10ms, "bc")});
    EXPECT_EQ(buffer.fullness(), (BufferFullness{2, 3, 11}));
    add(0, at(20ms, "d"));
    add(2, at(45ms, "e"));
    // The span runs from the first packet to "d", 20 ms plus 1. Packets and bytes still count
    // acknowledged data alone, and "e" behind the hole adds nothing.
    EXPECT_EQ(buffer.fullness(), (BufferFullness{2, 3, 21}));

    // Seen from T0, the acknowledged packets play in 100 and 110 ms. The 3 not acknowledged
    // include the empty slot, and the timespan reaches "e" at 45 ms.
    EXPECT_EQ(buffer.strFullnessState(T0), "Space avail 5/8 pkts. Packets ACKed: 2 (TSBPD ready in 100 : 110 ms), "
                                           "not ACKed: 3, timespan 45 ms. GETTIME_MONOTONIC drift 0 ms.");
    EXPECT_EQ(buffer.debugTimeState(5, T0), "100 110 120 - 145");
}

} // namespace
} // namespace zyt::test
