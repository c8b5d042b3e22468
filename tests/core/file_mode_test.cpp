// File mode from end to end: every byte arrives, in order, whatever the link and the buffers.
#include "tests/core/helpers.h"

namespace zyt::test {
namespace {

// All three faults strike at once here, which makes repairs overlap: a retransmission can itself
// be lost, or overtaken by a duplicate.
constexpr Faults BAD_LINK{.loss = 0.02, .reorder = 0.02, .duplicate = 0.02, .delay = 2ms};
/// Some 2000 full packets a second, so that a sending period has a right value: about 500 µs.
constexpr Faults NARROW_LINK{.delay = 2ms, .bytesPerSecond = 3'000'000};

/// Compares without printing either side.
testing::AssertionResult same(const Bytes& received, const Bytes& sent)
{
    if (received == sent)
        return testing::AssertionSuccess();
    // Given both ends of both ranges, std::mismatch stops at the shorter one, so a transfer that
    // was cut off is measured as well. If 100 bytes of 300 arrive and all are right, the message
    // says that the first 100 are right.
    const auto differs = std::mismatch(received.begin(), received.end(), sent.begin(), sent.end()).first;
    return testing::AssertionFailure() << received.size() << " of " << sent.size() << " bytes arrived, the first "
                                       << differs - received.begin() << " of them right";
}

TEST(FileMode, DeliversEveryByteOverABadLink)
{
    // Each fault runs alone first, so that a failure points at one kind of repair, and then all of
    // them together.
    for (const Faults faults : {Faults{.loss = 0.05}, Faults{.reorder = 0.1}, Faults{.duplicate = 0.1}, BAD_LINK}) {
        SCOPED_TRACE(faults);
        Connection link(Mode::File, faults);
        const Bytes sent = randomBytes(300'000);
        EXPECT_TRUE(same(link.transfer(sent), sent));
        // Without this check the test would also pass on a run in which the relay happened to harm
        // nothing.
        EXPECT_GT(link.relay.harmed(), 0);
    }
}

TEST(FileMode, DeliversBothWaysAtOnceAcrossTheSequenceWrap)
{
    // From SEQUENCE_MASK - 120 there are 121 numbers left before 0. At 1456 bytes a packet,
    // 300'000 bytes take 207 packets, so the wrap falls in the middle of the transfer.
    const Connection link({.mode = Mode::File, .faults = BAD_LINK, .isn = SEQUENCE_MASK - 120});
    // Different seeds make the two streams differ, so data handed to the wrong end would be
    // noticed.
    const Bytes forward = randomBytes(300'000, 1), backward = randomBytes(300'000, 2);
    const auto [atAccepted, atCaller] = link.exchange(forward, backward);
    EXPECT_TRUE(same(atAccepted, forward));
    EXPECT_TRUE(same(atCaller, backward));
    // Packet 0 on the way back proves that the wrap was really crossed in that direction.
    EXPECT_THAT(sequencesOf(link.relay.seen(Direction::Backward)), testing::Contains(0u));
}

TEST(FileMode, PacesByTheLinkWhereverItsFirstLossFalls)
{
    // Packet 5 goes before the receiver has had enough packets to time them, so no rate can have been reported yet;
    // by packet 400 one has.
    std::vector<double> periods;
    for (const int lost : {5, 400}) {
        SCOPED_TRACE(lost);
        // The connection has to start at 0, because the tap compares plain sequence numbers with
        // its list.
        const Connection link({.mode = Mode::File, .faults = NARROW_LINK, .tap = losing({lost}), .isn = 0});
        const Bytes sent = randomBytes(2'000'000);
        EXPECT_TRUE(same(link.transfer(sent), sent));
        periods.push_back(link.caller.stats().usPktSndPeriod);
    }
    const auto [shortest, longest] = std::minmax_element(periods.begin(), periods.end());
    EXPECT_GT(*shortest, 0);
    // The two runs may differ by less than a factor of two: 500 and 900 µs pass, 500 and 1000 µs
    // do not.
    EXPECT_LT(*longest, 2 * *shortest);
}

TEST(FileMode, SlowsDownForHeavyLossAfterALossInItsFirstWindow)
{
    Connection link({.mode = Mode::File, .faults = NARROW_LINK, .tap = losing({5}), .isn = 0});
    const Bytes sent = randomBytes(1'000'000);
    EXPECT_TRUE(same(link.transfer(sent), sent));
    const double before = link.caller.stats().usPktSndPeriod;

    // One packet in ten is far more than 2 % of what is in flight.
    link.relay.setTap([](Direction, const Datagram& datagram) {
        // Only first transmissions of new data are dropped, one number in ten. Retransmissions and
        // control packets pass, so each loss can be repaired and the transfer comes to an end.
        return !datagram.isData() || datagram.isRetransmitted() || datagram.sequence() % 10 != 0;
    });
    // The second transfer uses the same connection, so it starts from the period that the first
    // one reached, and the comparison below shows the effect of the new losses.
    EXPECT_TRUE(same(link.transfer(sent), sent));
    EXPECT_GT(link.caller.stats().usPktSndPeriod, before);
}

TEST(FileMode, DeliversMoreThanItsBuffersHold)
{
    // The send buffer holds 1000 * 1472 = 1'472'000 bytes and the receive buffer 1'000'000. Even
    // together they are smaller than the 4'000'000 bytes sent, so space has to be freed and used
    // again on both sides.
    const Connection link(Mode::File, {}, {sendBufferOf(1000), {ZYTO_RCVBUF, 1'000'000}});
    const Bytes sent = randomBytes(4'000'000);
    EXPECT_TRUE(same(link.transfer(sent), sent));
}

TEST(FileMode, DeliversWithTheSmallestSettings)
{
    // Every row squeezes another limit. With a send buffer of one packet, for example, 30'000
    // bytes take 21 full packets that have to go through a single place.
    const std::pair<Options, size_t> cases[] = {
        {{{ZYTO_FC, 32}, SMALLEST_RECEIVE_BUFFER}, 200'000},
        {{sendBufferOf(1)}, 30'000},
        {{{ZYTO_MSS, 76}}, 5'000},
    };
    for (const auto& [options, size] : cases) {
        const Connection link(Mode::File, {.loss = 0.02}, options);
        const Bytes sent = randomBytes(size);
        EXPECT_TRUE(same(link.transfer(sent), sent));
    }
}

TEST(FileMode, HoldsTheWriterBackForASlowReader)
{
    // The buffers have room for 32 and 16 packets, while 120'000 bytes take 83. The writer
    // therefore cannot finish before somebody reads.
    const Connection link(Mode::File, {}, {SMALLEST_RECEIVE_BUFFER, sendBufferOf(16)});
    const Bytes sent = randomBytes(120'000);
    auto writer = inBackground([&] { link.caller.send(sent); });
    // Waiting until the receive buffer has filled up comes first. Otherwise the writer might be
    // found busy only because the transfer had just begun.
    ASSERT_TRUE(eventually([&] { return link.accepted.get(ZYTO_RCVBUFFERED) == 31; }));
    EXPECT_TRUE(staysBlocked(writer));

    Bytes received;
    while (received.size() < sent.size()) {
        // Reads of 1000 bytes are smaller than a full packet, so the buffer is also drained from
        // the middle of packets.
        append(received, link.accepted.receive(1000));
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(same(received, sent));
}

TEST(FileMode, KeepsTheBoundariesOfMessages)
{
    const Connection link(Mode::File, BAD_LINK, {{ZYTO_MESSAGEAPI, true}});
    // The sizes lie around the packet limits: just the number, exactly one packet, one byte more,
    // exactly three packets, and 14 packets with the last one partly filled.
    const size_t sizes[] = {4, FULL_PAYLOAD, FULL_PAYLOAD + 1, 3 * FULL_PAYLOAD, 20'000};
    const auto message = [&](int n) { return payload(n, sizes[n % std::size(sizes)]); };
    // All 50 messages, 272'850 bytes, are sent before the first is read, so the buffers of the two
    // ends have to hold them.
    for (const int n : range(0, 50))
        ASSERT_GT(zyt_sendmsg(link.caller, message(n).data(), static_cast<int>(message(n).size()), -1, true), 0);
    for (const int n : range(0, 50))
        ASSERT_TRUE(same(link.accepted.receive(), message(n))) << n;
}

TEST(FileMode, SendsAFileFromAnOffsetToItsEnd)
{
    const Connection link(Mode::File, BAD_LINK);
    const Bytes content = randomBytes(300'001);
    const TemporaryFile source(content), copy;
    // Both calls move their offset forward by what they transferred, which is checked below.
    int64_t readAt = 1000, writeAt = 10;
    const int64_t size = static_cast<int64_t>(content.size()) - readAt;
    // The size of -1 stands for everything up to the end of the file, here 300'001 - 1000 =
    // 299'001 bytes. Sending runs in the background so that this thread can receive meanwhile.
    auto sending = inBackground([&] { return zyt_sendfile(link.caller, source.path(), &readAt, -1, 50'000); });

    EXPECT_EQ(zyt_recvfile(link.accepted, copy.path(), &writeAt, size, 7'000), size);
    EXPECT_EQ(sending.get(), size);
    EXPECT_EQ(readAt, 1000 + size);
    EXPECT_EQ(writeAt, 10 + size);
    // The copy starts out empty and is written from offset 10, so the gap before it reads as ten
    // zero bytes.
    Bytes expected(10);
    append(expected, Bytes(content.begin() + 1000, content.end()));
    EXPECT_TRUE(same(copy.content(), expected));
}

TEST(FileMode, DeliversEverythingBeforeTheEndOfTheStream)
{
    for (const bool blocking : {true, false}) {
        // The 300'000 bytes fill packets 0 to 206, so the first transmissions of the last three
        // are lost. No later data packet reveals that gap to the receiver.
        const auto loseTail = [](Direction, Datagram& d) { return !d.isData() || d.isRetransmitted() || d.head < 204; };
        const Connection link(
            {.mode = Mode::File, .caller = {{ZYTO_SNDBLOCKING, blocking}}, .tap = loseTail, .isn = 0});
        const Bytes sent = randomBytes(300'000);
        link.caller.send(sent);
        link.caller.close();
        EXPECT_TRUE(same(link.accepted.receiveUpTo(sent.size()), sent));
        // An empty result marks the end of the stream, and it may come only after the last byte.
        EXPECT_THAT(link.accepted.receive(), IsEmpty());
    }
}

// Most of its worth is under the thread sanitizer.
TEST(FileMode, DeliversWhileAnotherThreadInspectsAndTunesTheSockets)
{
    const Connection link(Mode::File, {.duplicate = 0.02});
    // Declared after the link, the thread is stopped and joined before the sockets it uses are
    // closed.
    const std::jthread meddler([&](const std::stop_token& stop) {
        for (int round = 0; !stop.stop_requested(); ++round) {
            const Socket& end = round % 2 ? link.caller : link.accepted;
            end.stats(true);
            end.get(ZYTO_EVENTS);
            end.get(ZYTO_RCVBUFFERED);
            zyt_getsndbuffer(end, nullptr, nullptr);
            // The values change with the round, so these calls keep altering settings while data
            // flows.
            end.set({{ZYTO_MAXBW, int64_t{100'000'000} + round}, {ZYTO_LOSSMAXTTL, round % 3}});
            end.set({{ZYTO_SNDBLOCKING, true}, {ZYTO_RCVBLOCKING, true}, {ZYTO_DRIFTTRACER, round % 3 == 0}});
            std::this_thread::sleep_for(200us);
        }
    });
    const Bytes sent = randomBytes(500'000);
    const auto [atAccepted, atCaller] = link.exchange(sent, sent);
    EXPECT_TRUE(same(atAccepted, sent));
    EXPECT_TRUE(same(atCaller, sent));
}

} // namespace
} // namespace zyt::test
