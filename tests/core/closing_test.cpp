// How a connection ends: what can still be read, who is woken, and what closing waits for.
#include "tests/core/helpers.h"

namespace zyt::test {
namespace {

// Ends connections from either side and checks what each party sees: the reader, the sender, the
// poller and the peer. An end comes as a shutdown, which closes a stream cleanly if nothing is
// missing, or as a report about data never sent, which breaks the connection. Most tests first
// bring the socket into a known state, with packets stored, a gap, a full send buffer or calls
// seen blocked, and only then send the end or close. The closing tests then follow the linger,
// during which unacknowledged data can still be repaired, up to the shutdown the peer receives.
const Datagram SHUTDOWN = controlPacket(Control::Shutdown);
const Datagram ACK_OF_UNSENT_DATA = Ack{.sequence = 100}.datagram();

// Full packets ask for no quick ACK, so the end comes before any ACK has made them readable.
TEST(Ending, LeavesWhatArrivedInSequenceReadable)
{
    for (const Datagram& end : {SHUTDOWN, ACK_OF_UNSENT_DATA})
        for (const Mode mode : {Mode::File, Mode::Live}) {
            const size_t size = mode == Mode::File ? FULL_PAYLOAD : 1316;
            ScriptedLink link(mode);
            sendPackets(link.peer, range(0, 10), size);
            link.peer.send(end);
            // Reading starts only after the socket has seen the break, so the ten packets are read
            // entirely from a connection that is already gone.
            ASSERT_TRUE(breaks(link.socket));
            EXPECT_EQ(link.socket.receiveUpTo(10 * size), payloads(10, size));
        }
}

TEST(Ending, LeavesNothingBehindAGapReadableInAStream)
{
    ScriptedLink link(Mode::File);
    // Packet 2 is missing. Packet 3 is stored, but its bytes would follow a hole, so only the
    // first 200 bytes may come out.
    sendPackets(link.peer, {0, 1, 3});
    link.peer.send(SHUTDOWN);
    ASSERT_TRUE(breaks(link.socket));
    EXPECT_EQ(link.socket.receive(), payloads(2));
    EXPECT_NE(link.socket.receiveError(), 0) << "a stream with a hole has no clean end";
}

TEST(Ending, IsCleanOnlyIfWhatFoundNoRoomHasComeAgain)
{
    for (const bool comesAgain : {false, true}) {
        ScriptedLink link(Mode::File, {SMALLEST_RECEIVE_BUFFER});
        sendPackets(link.peer, range(0, 32));
        // All 32 packets must be handled before the first read, because room freed by reading
        // would let packet 31 in. The read then gets packets 0 to 30, which are 3100 bytes.
        link.peer.sync();
        EXPECT_EQ(link.socket.receiveUpTo(3100), payloads(31));
        if (comesAgain) {
            sendPackets(link.peer, {31});
            EXPECT_EQ(link.socket.receive(), payload(31));
        }
        link.peer.send(SHUTDOWN);
        // What was stored is in sequence in both rounds. Without packet 31, though, the socket
        // knows of data it turned away, and a return of 0 would pass a shortened stream off as a
        // complete one.
        EXPECT_EQ(link.socket.receiveError(), comesAgain ? 0 : ZYT_E_BROKEN);
    }
}

TEST(Ending, StillHoldsLiveMessagesUntilTheirPlayTime)
{
    // The watch starts before the connection exists, so it can only measure too much. The message
    // must stay back for its latency of 1500 ms, with one millisecond of tolerance, although the
    // shutdown has come long before.
    const Stopwatch watch;
    ScriptedLink link(Mode::Live, {{ZYTO_LATENCY, 1500}});
    sendPackets(link.peer, {0});
    link.peer.send(SHUTDOWN);
    EXPECT_EQ(link.socket.receive(), payload(0));
    EXPECT_GE(watch.ms(), 1499);
}

TEST(Ending, GivesAWaitingReaderTheMessageThatCameJustBefore)
{
    ScriptedLink link = messageLink();
    auto reader = inBackground([&] { return link.socket.receive(); });
    ASSERT_TRUE(staysBlocked(reader));
    // A full packet asks for no quick ACK, so the shutdown is likely to find the message stored
    // but not yet acknowledged. The reader must be woken with the message and not with the end.
    sendPackets(link.peer, {0}, FULL_PAYLOAD);
    link.peer.send(SHUTDOWN);
    EXPECT_EQ(reader.get(), payload(0, FULL_PAYLOAD));
}

TEST(Ending, CutsAFileShortButCountsWhatWasWritten)
{
    ScriptedLink link(Mode::File);
    const TemporaryFile file;
    int64_t offset = 0;
    auto reader = inBackground([&] { return zyt_recvfile(link.socket, file.path(), &offset, 1'000'000, 4096); });
    sendPackets(link.peer, range(0, 5));
    link.peer.awaitAck(5);
    // Five packets are 500 bytes, less than a block of 4096, so the call must still be waiting
    // when the end comes. It then returns the 500 bytes it wrote instead of an error.
    ASSERT_TRUE(staysBlocked(reader));
    link.peer.send(SHUTDOWN);
    EXPECT_EQ(reader.get(), 500);
    EXPECT_EQ(file.content(), payloads(5));
}

TEST(Ending, WakesSendersReceiversAndPollers)
{
    const uint32_t first = ScriptedPeer::ISN;
    // Each case sends one packet that ends the connection. After the shutdown a read returns 0,
    // the end of a stream; after the three reports it fails. The last one gives a range from the
    // second sequence number back to the first.
    const struct {
        const char* name;
        Datagram end;
        int receiveError;
    } cases[] = {
        {"a shutdown, which is the end of the stream", SHUTDOWN, 0},
        {"an ACK of data never sent", ACK_OF_UNSENT_DATA, ZYT_E_BROKEN},
        {"a loss of data never sent", lossReport({100}), ZYT_E_BROKEN},
        {"a range of losses that runs backwards", lossReport({RANGE | (first + 1), first}), ZYT_E_BROKEN},
    };
    for (const auto& [name, end, receiveError] : cases) {
        SCOPED_TRACE(name);
        ScriptedLink link(Mode::File, {sendBufferOf(2)});
        // Two packets fill the buffer of two and stay unacknowledged, so a further send has to
        // wait and the socket is not writable.
        putInFlight(link, 2);
        const Poller poller(link.socket, ZYT_EPOLL_WRITE);
        auto polling = inBackground([&] { return poller.wait(); });
        auto sending = inBackground([&] { return errorOf(zyt_send(link.socket, "x", 1)); });
        auto receiving = inBackground([&] { return link.socket.receiveError(); });
        ASSERT_TRUE(staysBlocked(polling) && staysBlocked(sending) && staysBlocked(receiving));

        link.peer.send(end);
        // Whether the socket also counts as readable is left open; the remaining events must be
        // exactly these two.
        EXPECT_EQ(polling.get() & ~ZYT_EPOLL_READ, ZYT_EPOLL_WRITE | ZYT_EPOLL_ERROR);
        EXPECT_EQ(sending.get(), ZYT_E_BROKEN);
        EXPECT_EQ(receiving.get(), receiveError);
    }
}

TEST(Ending, CannotBeBroughtAboutFromAnotherAddress)
{
    ScriptedLink link(Mode::File);
    ScriptedPeer stranger;
    // With the peer's target address and socket ID copied, the stranger's shutdown differs from a
    // genuine one in where it comes from.
    stranger.remote = link.peer.remote;
    stranger.remoteId = link.peer.remoteId;
    stranger.send(SHUTDOWN);
    link.peer.sync();
    EXPECT_EQ(link.socket.state(), ZYT_SOCK_CONNECTED);
}

TEST(Closing, WakesItsOwnCallersAndTellsThePeer)
{
    // A timeout of -1 sets no limit, so neither call can return by itself and the close must be
    // what wakes it.
    ScriptedLink link(Mode::Live, {sendBufferOf(1), {ZYTO_SENDTIMEOUT, -1}, {ZYTO_RECVTIMEOUT, -1}});
    putInFlight(link, 1);
    auto sending = inBackground([&] { return zyt_send(link.socket, "x", 1); });
    auto receiving = inBackground([&] { return link.socket.receiveError(); });
    ASSERT_TRUE(staysBlocked(sending) && staysBlocked(receiving));
    link.socket.close();
    EXPECT_EQ(sending.get(), -1);
    EXPECT_NE(receiving.get(), 0);

    const Datagram shutdown = link.peer.await(Control::Shutdown);
    EXPECT_EQ(shutdown.destination, ScriptedPeer::ID);
    EXPECT_EQ(shutdown.body, Bytes(4));
}

// The parameter says whether sends block, which also decides whether close waits for the linger or
// leaves it to the library. The future is declared after the link and so is destroyed before it.
class Lingering : public testing::TestWithParam<bool> {
protected:
    /// A socket with one packet unacknowledged and a running delivery thread, which is being closed.
    void closeWithLinger(int seconds)
    {
        // The linger time has to be set and the packet has to be in flight before the close
        // begins, or there would be nothing to linger for.
        link.socket.set(ZYTO_LINGERTIME, linger{1, seconds});
        sendPackets(link.peer, {0});
        putInFlight(link, 1);
        closing = inBackground([this] { link.socket.close(); });
    }

    ScriptedLink link{Mode::Live, {{ZYTO_SNDBLOCKING, GetParam()}}};
    std::future<void> closing;
};

INSTANTIATE_TEST_SUITE_P(, Lingering, testing::Bool(),
                         [](const auto& blocking) { return blocking.param ? "Blocking" : "NonBlocking"; });

TEST_P(Lingering, GoesOnRepairingUntilTheDataIsAcknowledged)
{
    closeWithLinger(180);
    // Three minutes are far more than the test takes. A blocking socket's close must still be
    // waiting here, while a non-blocking one returns at once and lingers without its caller.
    if (GetParam())
        ASSERT_TRUE(staysBlocked(closing));
    else
        closing.get();

    // Longer than the collector leaves a closed socket alone.
    std::this_thread::sleep_for(2500ms);
    // The closed socket must still have its data and answer the loss report. The ACK then ends the
    // linger early, and the shutdown follows.
    link.peer.send(lossReport({link.peer.seq(0)}));
    EXPECT_EQ(link.peer.awaitData().body, payload(0));
    link.peer.send(lightAck(link.peer.seq(1)));
    link.peer.await(Control::Shutdown);
}

TEST_P(Lingering, EndsWhenTheTimeIsUp)
{
    const Stopwatch watch;
    closeWithLinger(1);
    // No ACK is sent, so the shutdown may come only after the full second.
    link.peer.await(Control::Shutdown);
    EXPECT_GE(watch.ms(), 1000);
    EXPECT_TRUE(eventually([&] { return link.socket.state() == ZYT_SOCK_NONEXIST; }));
}

// Most of its worth is under the sanitizers.
TEST(Closing, IsSafeWhileEncryptedDataPoursInAndOut)
{
    for (int round = 0; round < 6; ++round) {
        // The low refresh rate makes keys change while data flows, so that a close can coincide
        // with a key rotation.
        const Connection link(Mode::Live, {}, {{ZYTO_PASSPHRASE, "closing time"}, {ZYTO_KMREFRESHRATE, 16}});
        const auto pour = [](int socket) {
            while (zyt_send(socket, payload(1).data(), 100) > 0)
                std::this_thread::sleep_for(20us);
        };
        // Each thread sends until the call fails, which the two closes below bring about. Being
        // declared after the link, the threads are joined before it is destroyed.
        const std::jthread forward(pour, static_cast<int>(link.caller)),
            backward(pour, static_cast<int>(link.accepted));
        // A successful read shows that data is flowing before the first close.
        EXPECT_EQ(link.accepted.receiveError(), 0);
        link.accepted.close();
        link.caller.close();
    }
}

} // namespace
} // namespace zyt::test
