// Key rotation between two controls: step by step, and over a seeded bad link in simulated time.
#include "tests/crypto/end.h"

#include <climits>
#include <deque>
#include <functional>
#include <map>
#include <set>

namespace zyt::test {
namespace {

// Packs for the effect on the End alone and drops the packets, so a test that wants to read one
// later has to pack it separately.
void packMany(End& end, int count)
{
    while (count-- > 0)
        end.pack();
}

TEST(Rotation, WaitsForTheEchoAndForThePacketsUnderThePreviousKey)
{
    SecuredPair pair({.refreshRate = 20});
    End& sender = pair.responder;
    End& receiver = pair.initiator;
    // Numbering starts just short of the wrap, so the comparisons of sent and acknowledged numbers
    // are tried across it.
    sender.nextSeq = sender.oldestUnacked = MAX_SEQ_NO - 100;

    packMany(sender, 100);
    const KmMessage first = sender.tick(KM_REGENERATE, START).at(0);
    // The echo of an earlier message returns 1 as well, yet it must not release the switch: after
    // the next tick the packet is still under EK_EVEN.
    EXPECT_EQ(sender.control.processZytMsg_KMRSP(sender.control.storedMessage(0).bytes()), 1) << "an older echo";
    sender.tick(KM_REGENERATE, START);
    const CPacket lastEven = sender.pack();
    EXPECT_EQ(lastEven.getMsgCryptoFlags(), EK_EVEN);

    EXPECT_EQ(exchange(sender, receiver, first), 1);
    sender.tick(KM_REGENERATE, START);
    EXPECT_EQ(sender.control.sendKeyFlags(), EK_ODD);

    packMany(sender, 100);
    // While lastEven itself is unacknowledged no new announcement may come out, although 100 more
    // packets have gone, five times the refresh rate.
    sender.oldestUnacked = lastEven.seqNo();
    EXPECT_TRUE(sender.tick(KM_REGENERATE, START).empty());
    EXPECT_TRUE(receiver.reads(lastEven));

    sender.oldestUnacked = SeqNoTools::next(lastEven.seqNo());
    // KM_RESEND_ONLY must not start a new key even when one is due; the KM_REGENERATE tick that
    // follows does.
    EXPECT_TRUE(sender.tick(KM_RESEND_ONLY, START).empty());
    EXPECT_EQ(exchange(sender, receiver, sender.tick(KM_REGENERATE, START).at(0)), 1);
    sender.tick(KM_REGENERATE, START);
    EXPECT_EQ(sender.control.sendKeyFlags(), EK_EVEN);

    EXPECT_EQ(exchange(sender, receiver, first), std::nullopt) << "a late duplicate";
    EXPECT_TRUE(receiver.reads(sender.pack()));
}

TEST(Rotation, RepeatsAnAnnouncementTenTimesAtTheRoundTripPaceAndThenEverMoreSlowly)
{
    const auto gapsMs = [](End& end) {
        std::vector<int64_t> gaps;
        sync::TimePoint last = START;
        end.control.keyMaterialSent(START);
        for (sync::TimePoint now = START; now < START + 4s; now += 1ms) {
            if (!end.tick(KM_RESEND_ONLY, now).empty())
                gaps.push_back((now - std::exchange(last, now)) / 1ms);
        }
        return gaps;
    };

    End unanswered(HSD_INITIATOR, 4);
    // Ten gaps of 15 ms end at 150 ms, the doubling ones at 2040 and the last at 3040. Another
    // 1000 would fall at 4040, outside the 4 s loop.
    EXPECT_EQ(gapsMs(unanswered),
              (std::vector<int64_t>{15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 30, 60, 120, 240, 480, 960, 1000}));

    End hopeless(HSD_INITIATOR, 5);
    hopeless.control.peerSentNoKeyMaterial();
    // Parentheses make ten elements of 15; braces would make the two elements 10 and 15.
    EXPECT_EQ(gapsMs(hopeless), std::vector<int64_t>(10, 15));
}

/// Loses a fifth, duplicates a fifth and reorders; now and then something arrives many round trips late.
class BadLink {
public:
    explicit BadLink(uint64_t seed) : random_(seed) {}

    // The function runs later, from advance, once per copy or not at all, so it has to keep alive
    // whatever it uses.
    void carry(const std::function<void()>& deliver)
    {
        for (int copies = std::array{0, 1, 1, 1, 2}[random_() % 5]; copies > 0; --copies) {
            const uint64_t maxJitterUs = random_() % 10 == 0 ? 300'000 : 3'000;
            inFlight_.emplace(now + 5ms + sync::Duration(random_() % maxJitterUs), deliver);
        }
    }

    void advance(sync::Duration step)
    {
        now += step;
        // Each entry leaves the map before its function runs, so that function may call carry
        // again. What it adds lies at least 5 ms ahead, so the loop ends.
        while (!inFlight_.empty() && inFlight_.begin()->first <= now)
            inFlight_.extract(inFlight_.begin()).mapped()();
    }

    sync::TimePoint now = START;

private:
    std::mt19937_64 random_;
    std::multimap<sync::TimePoint, std::function<void()>> inFlight_;
};

/// A reliable stream in one direction, with just enough of a transport to drive the rotation.
class Stream {
public:
    static constexpr int32_t FIRST_SEQ = MAX_SEQ_NO - 5000;

    Stream(BadLink& link, End& from, End& to, size_t window) : link_(link), from_(from), to_(to), window_(window)
    {
        from.nextSeq = from.oldestUnacked = FIRST_SEQ;
    }

    void runOneMillisecond()
    {
        for (int burst = 0; burst < 40 && unacked_.size() < window_; ++burst) {
            // The packet is only queued here; the loop below does the first sending and the
            // repeats alike.
            unacked_.push_back({std::make_shared<CPacket>(from_.pack()), {}});
            const EncryptionKeySpec key = unacked_.back().packet->getMsgCryptoFlags();
            // key_ starts as EK_EVEN, so a first packet under the even key counts as no switch.
            switches += key != std::exchange(key_, key);
        }
        for (Sent& sent : unacked_) {
            if (link_.now - sent.time > 15ms && !isReceived(sent.packet->seqNo())) {
                sent.time = link_.now;
                // The shared pointer keeps the packet alive for copies that arrive after
                // acknowledge has popped it from unacked_.
                link_.carry([this, packet = sent.packet] { receive(*packet); });
            }
        }
        link_.carry([this, ack = expected_] { acknowledge(ack); });
    }

    int switches = 0;
    bool losesKeyMaterial = false;

private:
    struct Sent {
        std::shared_ptr<CPacket> packet;
        sync::TimePoint time;
    };

    bool isReceived(int32_t seq) const { return SeqNoTools::compare(seq, expected_) < 0 || ahead_.contains(seq); }

    void receive(const CPacket& packet)
    {
        // Late copies are dropped before decryption, since the receiver need not still hold the
        // key they were packed under.
        if (isReceived(packet.seqNo()))
            return;
        ASSERT_TRUE(to_.reads(packet));
        ahead_.insert(packet.seqNo());
        // Moves over the unbroken run: with 5 expected and 5, 6 and 8 held, expected_ becomes 7
        // and 8 stays.
        while (ahead_.erase(expected_) != 0)
            expected_ = SeqNoTools::next(expected_);
    }

    void acknowledge(int32_t ack)
    {
        // One packet is popped per number, so the front of unacked_ stays the packet numbered
        // oldestUnacked. An outdated acknowledgement does nothing.
        for (; SeqNoTools::compare(from_.oldestUnacked, ack) < 0; unacked_.pop_front())
            from_.oldestUnacked = SeqNoTools::next(from_.oldestUnacked);
        for (const KmMessage& request : from_.tick(KM_REGENERATE, link_.now)) {
            if (!losesKeyMaterial)
                link_.carry([this, request] { answer(request); });
        }
    }

    void answer(const KmMessage& request)
    {
        if (const auto response = to_.control.processZytMsg_KMREQ(request.bytes(), 4))
            link_.carry([this, response] { from_.control.processZytMsg_KMRSP(response->bytes()); });
    }

    BadLink& link_;
    End& from_;
    End& to_;
    const size_t window_;
    std::deque<Sent> unacked_;
    EncryptionKeySpec key_ = EK_EVEN;
    int32_t expected_ = FIRST_SEQ;
    std::set<int32_t> ahead_;
};

TEST(Rotation, GoesOnInBothDirectionsOverABadLinkWithoutCorruptingAPacket)
{
    const struct {
        uint32_t refreshRate, preAnnounce;
        size_t window;
    } cases[] = {{30, 0, 2000}, {30, 14, 20}, {1, 0, 200}};
    for (const auto& setup : cases) {
        SCOPED_TRACE(&setup - cases);
        SecuredPair pair({.refreshRate = setup.refreshRate, .preAnnounce = setup.preAnnounce});
        BadLink link(setup.window);
        Stream streams[] = {{link, pair.initiator, pair.responder, setup.window},
                            {link, pair.responder, pair.initiator, setup.window}};

        const auto runUntilSwitches = [&](int switches, sync::Duration limit) {
            // A failed assertion inside a delivery returns only from that function, so HasFailure
            // is what ends the run.
            for (const auto deadline = link.now + limit; link.now < deadline && !HasFailure(); link.advance(1ms)) {
                if (streams[0].switches >= switches && streams[1].switches >= switches)
                    return true;
                for (Stream& stream : streams)
                    stream.runOneMillisecond();
            }
            return false;
        };
        ASSERT_TRUE(runUntilSwitches(15, 20s));

        // No key material gets through for longer than an announcement's retries last.
        streams[0].losesKeyMaterial = streams[1].losesKeyMaterial = true;
        // INT_MAX switches are out of reach, so this runs the full 400 ms and its result is of no
        // interest.
        runUntilSwitches(INT_MAX, 400ms);
        streams[0].losesKeyMaterial = streams[1].losesKeyMaterial = false;
        // Counting starts afresh, so both directions must switch 15 more times after the outage.
        streams[0].switches = streams[1].switches = 0;
        ASSERT_TRUE(runUntilSwitches(15, 20s));

        EXPECT_EQ(pair.initiator.states(), "SECURED SECURED");
        EXPECT_EQ(pair.responder.states(), "SECURED SECURED");
    }
}

} // namespace
} // namespace zyt::test
