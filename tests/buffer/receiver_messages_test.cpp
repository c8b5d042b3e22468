// The receiver buffer read message by message, without TSBPD.
#include "tests/buffer/fixtures.h"

namespace zyt::test {
namespace {

/// Sends messages in any order, with duplicates and drops, and knows by brute force which is to be read next.
class MessageModel {
public:
    explicit MessageModel(int size) : dice_(size), receiver_(size)
    {
        while (packets_.size() < 3000)
            planMessage(dice_.between(1, std::min(size - 1, 6)));
    }

    void run()
    {
        while (acked_ < std::ssize(packets_) && !testing::Test::HasFailure()) {
            const int roll = dice_.between(0, 99);
            if (roll < 70)
                arrive();
            else if (roll < 83)
                acknowledge();
            else if (roll < 98)
                read();
            else
                drop();
        }
        while (read()) {
        }
        EXPECT_GT(readEarly_, 10);
        EXPECT_EQ(receiver_.buffer.fullness(), BufferFullness{});
        EXPECT_EQ(receiver_.buffer.debugGetSize(), 0);
        EXPECT_EQ(receiver_.pool.usedCount(), 0);
    }

private:
    struct Planned {
        Arrival arrival;
        bool stored = false;
    };

    struct Message {
        int begin;
        int end;
        bool inOrder;
        std::string text{};
        bool spoiled = false;
        bool givenUp = false;
        bool delivered = false;
    };

    void planMessage(int length)
    {
        const int begin = std::ssize(packets_);
        Message& message = messages_.emplace_back(Message{begin, begin + length, dice_.percent(40)});
        for (int i = 0; i < length; ++i) {
            const auto boundary =
                static_cast<PacketBoundary>((i == 0 ? PB_FIRST : 0) | (i == length - 1 ? PB_LAST : 0));
            const Arrival arrival{.text = dice_.text(dice_.between(1, 4)),
                                  .boundary = boundary,
                                  .msgNo = static_cast<int32_t>(messages_.size()),
                                  .inOrder = message.inOrder,
                                  .encrypted = dice_.percent(2)};
            message.text += arrival.text;
            message.spoiled |= arrival.encrypted;
            packets_.push_back({arrival});
        }
    }

    int someIndex(int before) { return std::clamp<int>(acked_ + dice_.between(-before, 12), 0, packets_.size() - 1); }
    Message& messageOf(int index) { return messages_[packets_[index].arrival.msgNo - 1]; }

    void arrive()
    {
        const int index = dice_.percent(20) ? acked_ : someIndex(0);
        if (messageOf(index).givenUp || index - acked_ >= receiver_.buffer.getAvailBufSize())
            return;
        EXPECT_EQ(receiver_.add(index - acked_, packets_[index].arrival), packets_[index].stored ? -1 : 0);
        packets_[index].stored = true;
    }

    void acknowledge()
    {
        const int from = acked_;
        const int limit = std::min<int>(from + receiver_.buffer.getAvailBufSize(), packets_.size());
        while (acked_ < limit && (packets_[acked_].stored || messageOf(acked_).givenUp) && dice_.percent(85))
            ++acked_;
        receiver_.ack(acked_ - from);
    }

    void drop()
    {
        const int index = someIndex(4);
        Message& message = messageOf(index);
        message.givenUp = true;
        if (dice_.percent(50))
            receiver_.buffer.dropMsg(packets_[index].arrival.msgNo, true);
        else
            receiver_.buffer.dropRange(message.begin - acked_, message.end - 1 - acked_);
    }

    bool isReadable(const Message& message) const
    {
        return !message.delivered && !message.spoiled && !message.givenUp &&
               (message.end <= acked_ || !message.inOrder) &&
               std::all_of(packets_.begin() + message.begin, packets_.begin() + message.end,
                           [](const Planned& packet) { return packet.stored; });
    }

    bool read()
    {
        const auto next = std::find_if(messages_.begin(), messages_.end(), [this](auto& m) { return isReadable(m); });
        const std::string text = receiver_.readMessage();
        if (next == messages_.end()) {
            EXPECT_EQ(text, "");
            return false;
        }
        EXPECT_EQ(text, next->text);
        EXPECT_EQ(receiver_.control.msgNo, next - messages_.begin() + 1);
        EXPECT_EQ(receiver_.control.packetSeq, SeqNoTools::add(NEAR_WRAP, next->begin));
        EXPECT_GE(receiver_.buffer.fullness().packets, 0);
        next->delivered = true;
        readEarly_ += next->end > acked_;
        return true;
    }

    Dice dice_;
    Receiver receiver_;
    std::vector<Planned> packets_;
    std::vector<Message> messages_;
    int acked_ = 0;
    int readEarly_ = 0;
};

TEST(ReceiverMessages, AgreeWithABruteForceSearch)
{
    for (const int size : {3, 7, 12, 32, 100}) {
        SCOPED_TRACE(size);
        MessageModel(size).run();
    }
}

TEST(ReceiverMessages, OneThatOutgrowsTheBufferComesInPieces)
{
    Receiver receiver(4);
    receiver.receive({{"a", PB_FIRST}, {"b", PB_SUBSEQUENT}});
    EXPECT_EQ(receiver.readMessage(), "");
    receiver.receive({{"c", PB_SUBSEQUENT}});
    EXPECT_EQ(receiver.readMessage(), "abc");
    receiver.receive({{"d", PB_SUBSEQUENT}, {"e", PB_SUBSEQUENT}, {"f", PB_SUBSEQUENT}});
    EXPECT_EQ(receiver.readMessage(), "def");

    receiver.add(1, {.text = "next", .inOrder = false});
    EXPECT_EQ(receiver.readMessage(), "");
    receiver.receive({{"g", PB_LAST}});
    EXPECT_EQ(receiver.readMessage(), "g");
    EXPECT_EQ(receiver.readMessage(), "next");
}

TEST(ReceiverMessages, AHoleEndsALongMessage)
{
    Receiver receiver(3);
    receiver.receive({{"a", PB_FIRST}, {"b", PB_SUBSEQUENT}});
    EXPECT_EQ(receiver.readMessage(), "ab");
    receiver.ack(1);
    receiver.receive({{"d", PB_LAST}});
    EXPECT_EQ(receiver.readMessage(), "");
    EXPECT_EQ(receiver.pool.usedCount(), 0);
}

TEST(ReceiverMessages, MalformedAndEmptyOnesAreFreedUnread)
{
    const std::vector<Arrival> cases[] = {
        {{"no first", PB_SUBSEQUENT}, {"x", PB_LAST}},
        {{"no last", PB_FIRST}, {"x", PB_SUBSEQUENT}},
        {{"", PB_SOLO}},
        {{"", PB_FIRST}, {"", PB_LAST}},
    };
    for (std::vector<Arrival> arrivals : cases) {
        SCOPED_TRACE(arrivals.front().text + std::to_string(arrivals.size()));
        Receiver receiver(8);
        int count = 0;
        for (Arrival& arrival : arrivals) {
            arrival.inOrder = false;
            receiver.add(count++, arrival);
        }
        EXPECT_EQ(receiver.readMessage(), "");
        receiver.ack(count);
        receiver.receive({{"", PB_FIRST}, {"good", PB_LAST}});
        EXPECT_EQ(receiver.readMessage(), "good");
        EXPECT_EQ(receiver.pool.usedCount(), 0);
    }
}

TEST(ReceiverMessages, WhatDoesNotFitTheReaderIsDiscarded)
{
    Receiver receiver(8);
    receiver.receive({{"abc", PB_FIRST}, {"def", PB_SUBSEQUENT}, {"ghi", PB_LAST}, {"next"}});
    EXPECT_EQ(receiver.readMessage(T0, 4), "abcd");
    EXPECT_EQ(receiver.buffer.fullness(), (BufferFullness{1, 4, 0}));
    EXPECT_EQ(receiver.readMessage(), "next");
}

TEST(ReceiverMessages, DropRequestsThatNameNothingHeldDropNothing)
{
    Receiver receiver(8);
    receiver.receive({{.text = "zero", .msgNo = 0}, {.text = "one", .msgNo = 1}});
    receiver.buffer.dropMsg(0, true);
    receiver.buffer.dropMsg(1 | 1 << 26, false);
    receiver.buffer.dropRange(0, INT32_MAX);
    receiver.buffer.dropRange(INT32_MIN, -3);
    EXPECT_EQ(receiver.readMessage(), "zero");
    EXPECT_EQ(receiver.readMessage(), "one");
}

// A search of the message for every packet would take billions of steps here.
TEST(ReceiverMessages, AskingAfterEveryPacketOfAHugeMessageIsCheap)
{
    constexpr int PACKETS = 200'000;
    Receiver receiver(PACKETS + 2);
    for (int i = 0; i < PACKETS; ++i) {
        receiver.receive({{.text = "x", .boundary = i == 0 ? PB_FIRST : PB_SUBSEQUENT, .inOrder = false}});
        ASSERT_FALSE(receiver.buffer.hasMessageReady(T0));
    }
    receiver.receive({{"x", PB_LAST}});
    EXPECT_EQ(receiver.readMessage(T0, 2 * PACKETS).size(), PACKETS + 1U);
}

} // namespace
} // namespace zyt::test
