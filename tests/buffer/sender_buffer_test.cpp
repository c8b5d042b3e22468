/*
 * Checks how the sender buffer cuts messages and files into packets, hands them out for sending
 * and resending, and lets them go when acknowledged, late or expired. A small fixture feeds the
 * buffer and carries the next sequence number from one add to the next. On top of it, a model
 * keeps the same packets in a plain queue, whose first part has been sent, and compares both after
 * random steps. The remaining tests fix single rules with exact numbers: numbering, expiry,
 * refused offsets, block reuse, input rate and averages.
 */
#include "zytcore/buffer/sender_buffer.h"

#include "tests/buffer/fixtures.h"

#include <deque>
#include <set>

namespace zyt::test {
namespace {

constexpr int PAYLOAD = 8;

struct SenderBuffer : testing::Test {
    // A ttlMs of -1 means no expiry, and a msgNo of -1 lets the buffer choose the number. The
    // control block is returned as the buffer filled it in.
    ZYT_MsgCtrl_ add(const std::string& text, sync::TimePoint now = T0, int ttlMs = -1, int32_t msgNo = -1)
    {
        ZYT_MsgCtrl_ control{};
        control.ttlMs = ttlMs;
        control.inOrder = inOrder;
        control.sourceTime = sourceTime;
        control.packetSeq = nextSeqNo;
        control.msgNo = msgNo;
        buffer.addBuffer(text.data(), static_cast<int>(text.size()), control, now);
        // The buffer leaves the number after the last packet here, and the next add has to start
        // from it.
        nextSeqNo = control.packetSeq;
        return control;
    }

    CSndBuffer::Added addFile(const std::string& content, int length, sync::TimePoint now = T0)
    {
        std::istringstream file(content);
        const auto added = buffer.addBufferFromFile(file, length, nextSeqNo, now);
        // No control block carries the next number back for a file, so it is worked out from the
        // packets stored, which may be fewer than length asks for.
        nextSeqNo = SeqNoTools::add(nextSeqNo, added.packets);
        return added;
    }

    std::string payload() const { return {packet.getData(), packet.getLength()}; }

    LogText log;
    CSndBuffer buffer{4, PAYLOAD};
    CPacket packet;
    int32_t nextSeqNo = NEAR_WRAP;
    bool inOrder = false;
    int64_t sourceTime = 0;
};

// Mirrors the buffer: held lists the packets from oldest to newest, and the first sent of them
// have been read once. Each step must change both sides alike.
struct SenderModel : SenderBuffer {
    struct Held {
        std::string text;
        uint32_t msgWord;
        int32_t seqNo;
        sync::TimePoint added;
        // Zero until the first resend, which is also what the buffer reports for a packet not yet
        // resent.
        sync::TimePoint resent{};
    };

    void addMessage()
    {
        const std::string text = dice.text(dice.between(1, dice.percent(5) ? 40 * PAYLOAD : 3 * PAYLOAD));
        const bool fromFile = dice.percent(30);
        inOrder = fromFile || dice.percent(50);
        int32_t seqNo = nextSeqNo;
        for (size_t at = 0; at < text.size(); at += PAYLOAD) {
            // The top bits mark the first packet, the last packet and ordered delivery. An ordered
            // message 5 of 20 bytes gives 0xA0000005, 0x20000005 and 0x60000005; a single packet
            // carries both end marks.
            const uint32_t word = msgNo | (inOrder ? 0x20000000 : 0) | (at == 0 ? 0x80000000 : 0) |
                                  (at + PAYLOAD >= text.size() ? 0x40000000 : 0);
            held.push_back({text.substr(at, PAYLOAD), word, seqNo, now});
            seqNo = SeqNoTools::next(seqNo);
        }

        // A file may be shorter than what is asked of it.
        if (fromFile)
            EXPECT_EQ(addFile(text, std::ssize(text) + dice.between(0, 2) * PAYLOAD, now).bytes, std::ssize(text));
        else
            EXPECT_EQ(add(text, now).msgNo, msgNo);
        EXPECT_EQ(nextSeqNo, seqNo);
        ++msgNo;
    }

    void expectPacket(const CSndBuffer::Read& read, const Held& expected)
    {
        // The assertion leaves this helper at once, as the payload means nothing when the length
        // is wrong.
        ASSERT_EQ(read.length, std::ssize(expected.text));
        EXPECT_EQ(payload(), expected.text);
        EXPECT_EQ(packet.msgWord(), expected.msgWord);
        EXPECT_EQ(read.sourceTime, expected.added);
    }

    void sendNew()
    {
        const int key = dice.between(-1, 2);
        const auto read = buffer.readData(packet, key);
        // Key -1 sends nothing even when packets wait, so sent must not move.
        if (key == -1 || sent == std::ssize(held)) {
            EXPECT_EQ(read.length, 0);
            return;
        }
        Held& expected = held[sent++];
        // The key stays in the packet's word, so a later resend has to show the same bits.
        expected.msgWord |= key << 27;
        expectPacket(read, expected);
        EXPECT_EQ(packet.seqNo(), expected.seqNo);
    }

    // Needs at least one sent packet, which the caller checks.
    void resend()
    {
        const int offset = dice.between(0, sent - 1);
        // The time is asked for before the read below, because that read stamps the packet with
        // now.
        EXPECT_EQ(buffer.getPacketRexmitTime(offset), std::exchange(held[offset].resent, now));
        expectPacket(buffer.readData(offset, packet, now), held[offset]);
    }

    // Takes count packets off the model's front and says what a drop should report. The next
    // message number follows the last packet removed, even if the rest of its message stays.
    CSndBuffer::Dropped forget(int count)
    {
        CSndBuffer::Dropped gone{.packets = count};
        for (; count > 0; --count, held.pop_front()) {
            gone.bytes += std::ssize(held.front().text);
            gone.nextMsgNo = static_cast<int32_t>(held.front().msgWord & 0x3FFFFFF) + 1;
        }
        // Unsent packets may be among those removed: with 3 sent and 5 gone, sent becomes 0 and
        // not -2.
        sent = std::max(sent - gone.packets, 0);
        return gone;
    }

    void acknowledge()
    {
        // Goes up to two packets past those sent, but not past the queue, which forget would
        // otherwise pop while empty.
        const int count = dice.between(0, std::min<int>(sent + 2, std::ssize(held)));
        buffer.ackData(count, now);
        forget(count);
    }

    void dropLate()
    {
        // Since now never runs backwards, the packets older than this limit form the front of the
        // queue. One added exactly at the limit stays.
        const sync::TimePoint tooLate = now - 1ms * dice.between(0, 200);
        const auto expected =
            forget(std::count_if(held.begin(), held.end(), [&](auto& h) { return h.added < tooLate; }));
        const auto dropped = buffer.dropLateData(tooLate, now);
        EXPECT_EQ(std::tie(dropped.packets, dropped.bytes, dropped.nextMsgNo),
                  std::tie(expected.packets, expected.bytes, expected.nextMsgNo));
    }

    BufferFullness fullness() const
    {
        BufferFullness sum;
        for (const Held& block : held) {
            // The span counts from the oldest packet to the newest in whole milliseconds plus 1,
            // so packets added together span 1.
            const auto spanMs = static_cast<int>((block.added - held.front().added) / 1ms + 1);
            sum = {sum.packets + 1, sum.bytes + std::ssize(block.text), spanMs};
        }
        return sum;
    }

    Dice dice{1};
    std::deque<Held> held;
    int sent = 0;
    int32_t msgNo = 1;
    sync::TimePoint now = T0;
};

TEST_F(SenderModel, AgreesWithAPlainQueue)
{
    for (int step = 0; step < 20'000 && !HasFailure(); ++step) {
        SCOPED_TRACE(step);
        // A step of 0 is possible, so several messages can share one time.
        now += 1ms * dice.between(0, 2);
        // Sending outweighs adding because one message may need many sends. While nothing is sent,
        // the share for resending falls through to acknowledging.
        const int roll = dice.between(0, 99);
        if (roll < 20)
            addMessage();
        else if (roll < 80)
            sendNew();
        else if (roll < 92 && sent > 0)
            resend();
        else if (roll < 98)
            acknowledge();
        else
            dropLate();
        EXPECT_EQ(buffer.fullness(), fullness());
        EXPECT_EQ(buffer.unsentCount(), std::ssize(held) - sent);
    }
}

TEST_F(SenderBuffer, NumbersMessages)
{
    // An empty message stores no packet but uses up a number, so "a" gets 2.
    EXPECT_EQ(add("").msgNo, 1);
    EXPECT_EQ(buffer.getCurrBufSize(), 0);
    EXPECT_EQ(add("a").msgNo, 2);
    add("forced", T0, -1, MAX_MSG_NO - 1);
    add("b");
    add("c");
    add("forced", T0, -1, MAX_MSG_NO - 2);
    addFile("d", 1);
    addFile("e", 1);

    std::vector<int32_t> numbers;
    for (int offset = 1; offset < buffer.getCurrBufSize(); ++offset)
        numbers.push_back(buffer.getMsgNoAt(offset));
    // A forced number restarts the count. Messages go through MAX_MSG_NO before 1, while a file
    // after MAX_MSG_NO - 1 goes straight to 1.
    EXPECT_THAT(numbers, testing::ElementsAre(MAX_MSG_NO - 1, MAX_MSG_NO, 1, MAX_MSG_NO - 2, MAX_MSG_NO - 1, 1));
}

TEST_F(SenderBuffer, KeepsAGivenSourceTimeAndFillsInAMissingOne)
{
    // A source time of 0 counts as missing and becomes the time of the add, here T0 in
    // microseconds.
    EXPECT_EQ(add("a").sourceTime, 1'000'000'000);
    buffer.ackData(1, T0);
    sourceTime = 77;
    EXPECT_EQ(add("b").sourceTime, 77);
    EXPECT_EQ(buffer.readData(packet, 0).sourceTime, sync::TimePoint(77us));
}

TEST_F(SenderBuffer, GivesUpTheRestOfAnExpiredMessageAndNoMore)
{
    add(std::string(4 * PAYLOAD, 'x'), T0, 0, 7);
    // Has the same number as the message before it, so the number alone cannot tell where the
    // expired message ends.
    add("namesake", T0, -1, 7);
    buffer.readData(packet, EK_ODD);
    buffer.readData(packet, EK_ODD);
    // Age counts in whole milliseconds, so a time to live of 0 still holds after 999 us and is
    // over after 1 ms.
    EXPECT_EQ(buffer.readData(1, packet, T0 + 999us).length, PAYLOAD);

    const auto expired = buffer.readData(1, packet, T0 + 1ms);
    EXPECT_EQ(expired.length, -1);
    // Offsets 1 to 3 are given up, from the packet asked for to the end of its message. Two of
    // them were sent and resent or still unsent, so the next new packet is "namesake".
    EXPECT_EQ(expired.expiredPackets, 3);
    EXPECT_EQ(packet.msgWord(), 7U);

    buffer.readData(packet, 0);
    EXPECT_EQ(payload(), "namesake");
    EXPECT_EQ(buffer.readData(0, packet, T0 + 1h).expiredPackets, 4);
    EXPECT_EQ(buffer.unsentCount(), 0);
    EXPECT_EQ(buffer.readData(4, packet, T0 + 1h).length, PAYLOAD);
}

TEST_F(SenderBuffer, RefusesOffsetsThatItDoesNotHold)
{
    add("a");
    EXPECT_EQ(buffer.readData(-1, packet, T0).length, 0);
    // Offset 1 is one past the single packet held. It gives length 0 and a log entry instead of a
    // read beyond the end.
    EXPECT_EQ(buffer.readData(1, packet, T0).length, 0);
    EXPECT_THAT(log.take(), testing::HasSubstr("CSndBuffer::readData: offset 1 too large!"));
    EXPECT_EQ(buffer.getMsgNoAt(1), 0);
    EXPECT_THAT(log.take(), testing::HasSubstr("IPE: offset=1 not found, max offset=1"));
    buffer.ackData(1 << 30, T0);
    EXPECT_EQ(buffer.fullness(), BufferFullness{});
}

TEST_F(SenderBuffer, StoresNothingOfAFileThatIsEmptyOrThrows)
{
    EXPECT_EQ(addFile("", 100).packets, 0);
    std::istringstream file("more than one packet");
    file.exceptions(std::ios::failbit);
    // The text has 20 bytes, so reading on towards 100 sets failbit and throws when data has
    // already been read. None of it may stay behind.
    EXPECT_ANY_THROW(buffer.addBufferFromFile(file, 100, 0, T0));
    EXPECT_EQ(buffer.fullness(), BufferFullness{});
}

TEST_F(SenderBuffer, KeepsToAFewBlocksAfterABurst)
{
    add(std::string(1000 * PAYLOAD, 'x'));
    buffer.ackData(999, T0);
    std::set<const char*> used;
    for (int i = 0; i < 100; ++i) {
        add("a");
        buffer.ackData(1, T0);
        buffer.readData(packet, 0);
        used.insert(packet.getData());
    }
    // No round holds more than two packets, so the freed blocks are used in turn instead of the
    // whole burst's memory.
    EXPECT_EQ(used.size(), 2U);
}

TEST_F(SenderBuffer, EstimatesTheInputRateAfterHalfASecondAndThenEverySecond)
{
    add("uncounted", T0);
    add("123456", T0 + 500ms);
    EXPECT_EQ(buffer.getInputRate(), 125'000'000);
    // The period must be exceeded, not just reached, so 500 ms gave no estimate. Now two packets
    // of 6 + 44 bytes over 0.625 s give 160.
    add("123456", T0 + 625ms);
    EXPECT_EQ(buffer.getInputRate(), 160);
    add("123456", T0 + 1625ms);
    EXPECT_EQ(buffer.getInputRate(), 160);
    add("123456", T0 + 2625ms);
    // Exactly one second was again too short. After two seconds, 100 bytes give 50 per second.
    EXPECT_EQ(buffer.getInputRate(), 50);

    // A period of 0 stops the estimates, so the last one stays even an hour later.
    buffer.setInputRateSmpPeriod(0us);
    add("123456", T0 + 1h);
    EXPECT_EQ(buffer.getInputRate(), 50);
}

TEST_F(SenderBuffer, EstimatesEarlyAfterManyPacketsButNeverOverNoTime)
{
    add("uncounted", T0);
    add(std::string(2001 * PAYLOAD, 'x'), T0);
    // Enough packets have come for an early estimate, but no time has passed to divide by, so the
    // starting value remains.
    EXPECT_EQ(buffer.getInputRate(), 125'000'000);
    add("12345678", T0 + 1us);
    EXPECT_EQ(buffer.getInputRate(), int64_t{2002} * (PAYLOAD + 44) * 1'000'000);
}

TEST_F(SenderBuffer, AveragesItsFullnessByTheTimeEachSampleStandsFor)
{
    add(std::string(10 * PAYLOAD, 'x'), T0);
    buffer.ackData(10, T0 + 24ms);
    EXPECT_EQ(buffer.getAvgBufSize(T0 + 24ms), (BufferFullness{10, 80, 1}));
    // The 24 ms sample came too soon to count. After 250 ms the empty buffer weighs a quarter: 7.5
    // packets round to 8, 80 bytes become 60, and the span of 0.75 rounds to 1.
    EXPECT_EQ(buffer.getAvgBufSize(T0 + 250ms), (BufferFullness{8, 60, 1}));
    // More than a second later the old average has no weight left.
    EXPECT_EQ(buffer.getAvgBufSize(T0 + 2s), BufferFullness{});
}

} // namespace
} // namespace zyt::test
