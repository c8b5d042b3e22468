// The sending and receiving calls where they have to wait, or must not.
#include "tests/core/helpers.h"
#include "tests/support/log_capture.h"
#include "zytcore/core/core.h"

namespace zyt::test {
namespace {

// Puts a library socket opposite a scripted peer that sends single packets and checks what comes
// back, so a test decides what the socket holds at the moment of a call. A call that should wait
// runs in the background and must first be seen blocked; a packet from the peer then releases it.
// Awaiting an ACK or a data packet, or calling sync, keeps the two sides in step, and most checks
// depend on that order. The last two tests send nothing and look at refused arguments and at
// options after a failed bind.
TEST(Receiving, WaitsForTheRestOfAMessageWithoutStoppingThePort)
{
    ScriptedLink link = messageLink();
    ScriptedPeer& peer = link.peer;
    peer.send(dataPacket(peer.seq(0), mark::FIRST | 1, payload(0)));
    peer.awaitAck(1);
    // The ACK of packet 0 has been seen by now, so the reader meets a message that has begun but
    // is not complete.
    auto reader = inBackground([&] { return link.socket.receive(); });
    ASSERT_TRUE(staysBlocked(reader));

    // The ACK of packet 2 comes while the reader still waits, which shows that a blocked call
    // holds nothing the port needs for taking in packets.
    peer.send(dataPacket(peer.seq(1), 1, payload(1)));
    peer.awaitAck(2);
    peer.send(dataPacket(peer.seq(2), mark::LAST | 1, payload(2)));
    EXPECT_EQ(reader.get(), payloads(3));
}

TEST(Receiving, LetsAMessageOvertakeAGapUnlessItMustComeInOrder)
{
    ScriptedLink link = messageLink({NON_BLOCKING});
    ScriptedPeer& peer = link.peer;
    // Packet 0 is missing. Message 1 must come in order and waits for it, while message 2 lacks
    // that mark and may be read first.
    peer.send(peer.data(1, payload(1), mark::SOLO | mark::IN_ORDER));
    peer.send(peer.data(2, payload(2)));
    peer.sync();
    EXPECT_EQ(link.socket.receive(), payload(2));
    // Message 1 is already stored, yet a call that may not wait reports no data as long as the gap
    // is open.
    EXPECT_EQ(link.socket.receiveError(), ZYT_E_NO_DATA);

    // Packet 0 releases itself and message 1. Message 2 has been taken already, so asking for 300
    // bytes yields 200.
    sendPackets(peer, {0});
    peer.awaitAck(3);
    EXPECT_EQ(link.socket.receiveUpTo(300), payloads(2));
}

TEST(Receiving, TimesOutNoSoonerThanItWasToldTo)
{
    for (const Mode mode : {Mode::File, Mode::Live}) {
        const ScriptedLink link(mode, {{ZYTO_RECVTIMEOUT, 150}});
        const Stopwatch watch;
        EXPECT_EQ(link.socket.receiveError(), ZYT_E_XMIT_TIMEOUT);
        EXPECT_GE(watch.ms(), 150);
    }
}

TEST(Receiving, AStreamIsReadableUntilItsLastByteIsRead)
{
    ScriptedLink link(Mode::File, {NON_BLOCKING});
    const Poller poller(link.socket, ZYT_EPOLL_READ);
    EXPECT_EQ(link.socket.receiveError(), ZYT_E_NO_DATA);
    sendPackets(link.peer, {0});
    EXPECT_EQ(poller.wait(), ZYT_EPOLL_READ);
    // A payload has 100 bytes, so one byte of the packet is left. Readiness must follow the bytes
    // and not the packets, or a poller would miss the rest.
    EXPECT_THAT(link.socket.receive(99), SizeIs(99));
    EXPECT_EQ(poller.wait(0ms), ZYT_EPOLL_READ);
    EXPECT_THAT(link.socket.receive(), ElementsAre(payload(0).back()));
    EXPECT_EQ(poller.wait(0ms), 0);
}

TEST(Receiving, TellsThePeerWhenTheFileCannotBeWritten)
{
    ScriptedLink link(Mode::File);
    // Twenty full packets are 29,120 bytes, more than seven blocks of 4096, so the call has enough
    // to write without waiting for the rest of the million.
    sendPackets(link.peer, range(0, 20), FULL_PAYLOAD);
    int64_t offset = 0;
    // On Linux /dev/full can be opened, but writing to it fails for lack of space.
    EXPECT_EQ(errorOf(zyt_recvfile(link.socket, "/dev/full", &offset, 1'000'000, 4096)), ZYT_E_WRITE);
    EXPECT_EQ(link.peer.await(Control::PeerError).argument, 4000u);
}

TEST(Sending, TakesWhatFitsAndIsWritableAgainAfterAnAck)
{
    ScriptedLink link(Mode::File, {sendBufferOf(3), {ZYTO_SENDTIMEOUT, 150}});
    const Poller poller(link.socket, ZYT_EPOLL_WRITE);
    const Bytes bytes = randomBytes(10'000);
    const auto send = [&] { return zyt_send(link.socket, bytes.data(), static_cast<int>(bytes.size())); };
    // 10,000 bytes would take seven packets of 1456. The buffer has room for three, so the call
    // accepts 4368 bytes and returns instead of waiting to place the rest.
    EXPECT_EQ(send(), 3 * 1456);
    EXPECT_EQ(poller.wait(0ms), 0);

    const Stopwatch watch;
    EXPECT_EQ(errorOf(send()), ZYT_E_XMIT_TIMEOUT);
    EXPECT_GE(watch.ms(), 150);
    link.socket.set(ZYTO_SNDBLOCKING, false);
    EXPECT_EQ(errorOf(send()), ZYT_E_NO_SEND_SPACE);

    // The ACK may go out only after packet 0 has been seen, because an ACK of data not yet sent
    // breaks the connection.
    link.peer.awaitData();
    link.peer.send(lightAck(link.peer.seq(1)));
    EXPECT_EQ(poller.wait(), ZYT_EPOLL_WRITE);
    // The ACK freed one packet, so one packet's worth is taken.
    EXPECT_EQ(send(), 1456);
}

TEST(Sending, FailsOnceForAPeersErrorIfItHasToWait)
{
    ScriptedLink link(Mode::File, {sendBufferOf(1), {ZYTO_SENDTIMEOUT, 10}});
    link.peer.send(controlPacket(Control::PeerError, 4000));
    link.peer.sync();
    // This send finds room in the buffer and succeeds although the peer's error has already
    // arrived. The error comes out only where a send would have to wait.
    putInFlight(link, 1);
    EXPECT_EQ(errorOf(zyt_send(link.socket, "x", 1)), ZYT_E_PEERERROR);
    // The first failure used the error up, so this call waits its 10 ms and times out like any
    // other.
    EXPECT_EQ(errorOf(zyt_send(link.socket, "x", 1)), ZYT_E_XMIT_TIMEOUT);
}

TEST(Sending, BlocksNeitherOptionsNorThePortWhileItWaits)
{
    ScriptedLink link(Mode::Live, {sendBufferOf(1)});
    putInFlight(link, 1);
    auto sending = inBackground([&] { link.socket.send(payload(1)); });
    ASSERT_TRUE(staysBlocked(sending));
    // If the waiting send kept a lock that setting an option needs, this line would hang.
    link.socket.set(ZYTO_MAXBW, int64_t{1'000'000});

    // The loss report makes the port repair packet 0 while the send is blocked; the ACK after it
    // frees the room that payload 1 waits for.
    link.peer.send(lossReport({link.peer.seq(0)}));
    EXPECT_EQ(link.peer.awaitData().body, payload(0));
    link.peer.send(lightAck(link.peer.seq(1)));
    EXPECT_EQ(link.peer.awaitData().body, payload(1));
}

TEST(Sending, JumpsToANewNumberOnlyWithNothingInFlight)
{
    ScriptedLink link(Mode::Live);
    ScriptedPeer& peer = link.peer;
    const std::shared_ptr<CUDT> engine = CUDT::getUDTHandle(link.socket);
    const LogCapture log;
    putInFlight(link, 2);
    EXPECT_FALSE(engine->overrideSndSeqNo(peer.seq(10)));
    // The text is matched literally, spelling included, so rewording the engine's message makes
    // this test fail.
    EXPECT_TRUE(log.contains("IPE: Overridding with seq %" + std::to_string(peer.seq(10)) + " DISCREPANCY"));
    // Packets 0 and 1 are out, so the next number is 2. A refused jump must leave that as it was.
    link.socket.send(payload(2));
    EXPECT_EQ(peer.awaitData().sequence(), peer.seq(2));

    peer.send(lightAck(peer.seq(3)));
    peer.sync();
    EXPECT_TRUE(engine->overrideSndSeqNo(peer.seq(10)));
    link.socket.send(payload(3));
    EXPECT_EQ(peer.awaitData().sequence(), peer.seq(10));

    peer.send(lightAck(peer.seq(11)));
    // Nothing is in flight now and the next number is 11, so the jump to 5 is refused for its
    // direction alone.
    peer.sync();
    EXPECT_FALSE(engine->overrideSndSeqNo(peer.seq(5))) << "backwards";
}

TEST(FileCalls, RefuseABlockSizeThatWouldNeverAdvance)
{
    const ScriptedLink link(Mode::File);
    const TemporaryFile file(payload(0));
    int64_t offset = 0;
    for (const int block : {0, -1})
        EXPECT_EQ(errorOf(zyt_sendfile(link.socket, file.path(), &offset, 100, block)), ZYT_E_BAD_PARAMS);
    for (const int block : {0, -1})
        EXPECT_EQ(errorOf(zyt_recvfile(link.socket, file.path(), &offset, 100, block)), ZYT_E_BAD_PARAMS);
}

TEST(OptionCalls, AnswerFromTheStoreAfterAFailedBindAndRefuseANegativeId)
{
    const LoopbackSocket occupant;
    const Socket socket(Mode::Live, {{ZYTO_IPTTL, 9}, {ZYTO_IPTOS, 16}});
    // The occupant holds the address, so the bind fails and the options must still give back the
    // values set before it.
    EXPECT_THROW(socket.bind(occupant.address()), std::runtime_error);
    EXPECT_EQ(socket.get(ZYTO_IPTTL), 9);
    EXPECT_EQ(socket.get(ZYTO_IPTOS), 16);
    EXPECT_EQ(socket.text(ZYTO_BINDTODEVICE), "");

    const int value = 0;
    EXPECT_EQ(errorOf(zyt_setsockflag(socket, static_cast<ZYT_SOCKOPT>(-1), &value, sizeof value)), ZYT_E_BAD_PARAMS);
}

} // namespace
} // namespace zyt::test
