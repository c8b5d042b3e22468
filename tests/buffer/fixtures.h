// What the buffer tests share: a time to start from, seeded dice, the log, and a receiver buffer with its pool.
#pragma once

#include "zytcore/buffer/receiver_buffer.h"
#include "zytcore/runtime/logging.h"

#include <gmock/gmock.h>

#include <random>
#include <sstream>
#include <string>
#include <utility>

namespace zyt::test {

inline constexpr sync::TimePoint T0{1000s};
/// Tests that start here soon cross the wrap of the sequence numbers.
inline constexpr int32_t NEAR_WRAP = MAX_SEQ_NO - 100;

class Dice {
public:
    explicit Dice(unsigned seed) : random_(seed) {}

    int between(int low, int high) { return std::uniform_int_distribution(low, high)(random_); }
    bool percent(int chance) { return between(1, 100) <= chance; }

    std::string text(int length)
    {
        std::string letters;
        for (int i = 0; i < length; ++i)
            letters += static_cast<char>(between('a', 'z'));
        return letters;
    }

private:
    std::mt19937 random_;
};

/// Takes the log in place of standard error.
class LogText {
public:
    LogText() : previous_(std::exchange(zyt_logger_config.stream, &text_)) {}
    ~LogText() { zyt_logger_config.stream = previous_; }

    /// What was logged since the last call.
    std::string take() { return std::exchange(text_, {}).str(); }

private:
    std::ostringstream text_;
    std::ostream* previous_;
};

/// A data packet as it reaches the receiver buffer.
struct Arrival {
    std::string text;
    PacketBoundary boundary = PB_SOLO;
    int32_t msgNo = 1;
    bool inOrder = true;
    uint32_t timestamp = 0;
    bool encrypted = false;
};

/// Numbers the packets as the engine does: offset 0 is `base`.
struct Receiver {
    explicit Receiver(int size) : buffer(pool, size) { pool.init(32, 16, 0); }

    int add(int offset, const Arrival& arrival)
    {
        CUnit* unit = pool.getNextAvailUnit();
        CPacket& packet = unit->packet;
        packet.setSeqNo(SeqNoTools::add(base, offset));
        packet.setMsgWord(makeMsgWord(arrival.boundary, arrival.inOrder, arrival.msgNo));
        packet.setMsgCryptoFlags(arrival.encrypted ? EK_ODD : EK_NOENC);
        packet.setTimestamp(arrival.timestamp);
        packet.setLength(arrival.text.copy(packet.getData(), arrival.text.size()));
        return buffer.addData(unit, offset);
    }

    int ack(int count)
    {
        base = SeqNoTools::add(base, count);
        return buffer.ackData(count);
    }

    void skip(int count)
    {
        base = SeqNoTools::add(base, count);
        buffer.skipData(count);
    }

    /// Stores the packets in sequence and acknowledges them.
    void receive(std::initializer_list<Arrival> arrivals)
    {
        for (const Arrival& arrival : arrivals) {
            ASSERT_EQ(add(0, arrival), 0);
            ack(1);
        }
    }

    /// "<gap>" stands for a result of -1.
    std::string read(int room = 1000, sync::TimePoint now = T0)
    {
        std::string text(room, '?');
        const int length = buffer.readBuffer(text.data(), room, now);
        return length == -1 ? "<gap>" : text.substr(0, length);
    }

    /// Also checks that the readiness test foretold the result.
    std::string readMessage(sync::TimePoint now = T0, int room = 1000)
    {
        const bool ready = buffer.hasMessageReady(now);
        std::string text(room, '?');
        text.resize(buffer.readMsg(text.data(), room, control, now));
        EXPECT_EQ(ready, !text.empty());
        return text;
    }

    LogText log;
    CUnitQueue pool;
    CRcvBuffer buffer;
    int32_t base = NEAR_WRAP;
    ZYT_MsgCtrl_ control{};
};

} // namespace zyt::test
