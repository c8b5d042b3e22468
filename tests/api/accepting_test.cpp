/*
 * Exercises the listening side of the socket API: when a socket may listen, how many callers it
 * queues, when a queued connection is handed over, and how a hook or a group of listeners takes
 * part. The tests set up a listener, let a socket or a scripted peer call the address that it
 * reports, then accept and look at the outcome. Where accept has to find an empty queue, the
 * listener is non-blocking, as the call would otherwise wait. Such tests wait for hasCallerWaiting
 * before they accept, so that they do not run ahead of the queue.
 */
#include "tests/api/helpers.h"
#include "tests/support/scripted_peer.h"

namespace zyt::test {
namespace {

int acceptError(ZYTSOCKET listener)
{
    return errorOf(zyt_accept(listener, nullptr, nullptr));
}

TEST(Listening, NeedsABoundSocketAndAPortWithoutAListener)
{
    const Socket first, second, rendezvous(Mode::Live, {{ZYTO_RENDEZVOUSMODE, true}});
    // The order of the checks matters: the socket is first unbound, then bound but given a backlog
    // of 0, then bound but not yet listening, and each stage has its own error.
    EXPECT_EQ(errorOf(zyt_listen(first, 1)), ZYT_E_UNBOUND_SOCKET);
    const Address address = first.bind();
    EXPECT_EQ(errorOf(zyt_listen(first, 0)), ZYT_E_BAD_PARAMS);
    EXPECT_EQ(acceptError(first), ZYT_E_NOT_LISTENING);
    rendezvous.bind();
    EXPECT_EQ(errorOf(zyt_listen(rendezvous, 1)), ZYT_E_RENDEZVOUS_LISTEN);

    EXPECT_EQ(UDT::listen(first, 1), 0);
    // Binding to the listener's port is allowed; a second listener on it is not. The refused
    // socket stays open and bound, so it can listen as soon as the first one is closed.
    second.bind(address);
    EXPECT_EQ(errorOf(zyt_listen(second, 1)), ZYT_E_ALREADY_LISTENING);
    EXPECT_EQ(second.state(), ZYT_SOCK_OPENED);

    first.close();
    ASSERT_EQ(zyt_listen(second, 1), 0);
    const Socket caller = call(address, Mode::Live);
    EXPECT_EQ(second.accept().state(), ZYT_SOCK_CONNECTED);
}

TEST(Accepting, TheFirstBacklogLimitsTheQueue)
{
    const Socket listener(Mode::File), late(Mode::File);
    const Address address = listener.listen(Address::loopback(), 1);
    // The second call succeeds but changes nothing: the limit stays 1, so `early` fills the queue
    // and `late` is turned away, which a limit of 10 would not do.
    EXPECT_EQ(zyt_listen(listener, 10), 0);
    const Socket early = call(address);

    EXPECT_EQ(late.connect(address), ZYT_E_CONN_REJECTED);
    EXPECT_EQ(zyt_getrejectreason(late), ZYT_REJECT_BACKLOG);
    // A rejected caller returns to the opened state, so the same socket can try again once accept
    // has made room.
    EXPECT_EQ(late.state(), ZYT_SOCK_OPENED);
    const Socket accepted = listener.accept();
    EXPECT_EQ(late.connect(address), 0);
}

TEST(Accepting, AConnectionStaysQueuedUntilItsAddressFits)
{
    const Socket listener(Mode::File, {{ZYTO_RCVBLOCKING, false}});
    const Address address = listener.listen();
    EXPECT_EQ(acceptError(listener), ZYT_E_NO_DATA);
    const Socket caller = call(address);
    ASSERT_TRUE(hasCallerWaiting(listener));

    Address peer;
    // One byte too few for an IPv4 address. Both this and the missing length must fail without
    // taking the connection off the queue, or the third accept would find nothing.
    int length = sizeof(sockaddr_in) - 1;
    EXPECT_EQ(errorOf(zyt_accept(listener, peer.get(), nullptr)), ZYT_E_BAD_PARAMS);
    EXPECT_EQ(errorOf(zyt_accept(listener, peer.get(), &length)), ZYT_E_BAD_PARAMS);
    length = sizeof peer.storage;
    const Socket accepted = Socket::adopt(UDT::accept(listener, peer.get(), &length));
    EXPECT_EQ(accepted.state(), ZYT_SOCK_CONNECTED);
    // The length goes in as the room available and comes out as the size of the address.
    EXPECT_EQ(length, peer.size());
    EXPECT_EQ(peer, caller.address());
    EXPECT_EQ(acceptError(listener), ZYT_E_NO_DATA);
}

TEST(Accepting, ARepeatedRequestGetsTheSameSocketUnlessThatHasBroken)
{
    const Socket listener(Mode::File, {{ZYTO_RCVBLOCKING, false}});
    const Address address = listener.listen();
    ScriptedPeer peer;
    const auto first = peer.call(address, handshakeFor(Mode::File)).socketId;
    // Reset before each repeated request, so that it goes out like a first one. It is left alone
    // for the shutdown, which has to reach the accepted socket.
    peer.remoteId = 0;
    EXPECT_EQ(peer.call(address, handshakeFor(Mode::File)).socketId, first);

    peer.send(controlPacket(Control::Shutdown));
    ASSERT_TRUE(eventually([&] { return zyt_getsockstate(first) != ZYT_SOCK_CONNECTED; }));
    peer.remoteId = 0;
    const auto second = peer.call(address, handshakeFor(Mode::File)).socketId;
    EXPECT_NE(second, first);
    ASSERT_TRUE(hasCallerWaiting(listener));
    // The connection that broke while queued is not handed out: accept gives the second, and then
    // the queue is empty.
    EXPECT_EQ(listener.accept(), static_cast<int>(second));
    EXPECT_EQ(acceptError(listener), ZYT_E_NO_DATA);
}

TEST(Accepting, TheHookDecidesOnEachCaller)
{
    // Captures nothing, so that it converts to a plain function pointer; the test's variable comes
    // in through `opaque`. It is atomic because the hook may run on another thread.
    const auto hook = [](void* opaque, ZYTSOCKET socket, int version, const sockaddr* peer, const char* streamId) {
        static_cast<std::atomic<ZYTSOCKET>*>(opaque)->store(socket);
        EXPECT_EQ(version, 5);
        EXPECT_EQ(peer->sa_family, AF_INET);
        const std::string_view wish = streamId;
        if (wish == "explain")
            zyt_setrejectreason(socket, 1403);
        if (wish == "close")
            zyt_close(socket);
        if (wish == "secret")
            zyt_setsockflag(socket, ZYTO_PASSPHRASE, "open sesame", 11);
        // A caller is refused by -1. For "close" the hook returns 0, but the connection fails all
        // the same since its socket is gone.
        return wish == "refuse" || wish == "explain" ? -1 : 0;
    };
    std::atomic<ZYTSOCKET> offered;
    const Socket listener(Mode::File);
    EXPECT_EQ(errorOf(zyt_listen_callback(listener, nullptr, nullptr)), ZYT_E_BAD_PARAMS);
    ASSERT_EQ(zyt_listen_callback(listener, hook, &offered), 0);
    const Address address = listener.listen();

    // Each wish comes with the text expected in the log. The reason 1403 appears there as 403, its
    // distance from 1000.
    for (const auto& [wish, reason] :
         {std::pair{"refuse", "ERROR:UNKNOWN"}, {"explain", "403"}, {"close", "ERROR:UNKNOWN"}}) {
        const LogCapture log;
        const Socket caller(Mode::File, {{ZYTO_STREAMID, wish}});
        EXPECT_EQ(caller.connect(address), ZYT_E_CONN_REJECTED) << wish;
        EXPECT_THAT(log.lines(),
                    testing::Contains(testing::ContainsRegex(std::string("INTERNAL REJECTION - .*") + reason)));
        EXPECT_EQ(getrejectreason(caller) == 1403, wish == std::string("explain"));
        // The comparison also admits the states after closed, as the socket may already have been
        // removed.
        EXPECT_GE(zyt_getsockstate(offered), ZYT_SOCK_CLOSED) << wish;
    }

    // The listener has no passphrase of its own; the hook sets it on the offered socket while the
    // connection is being made.
    const Socket caller = call(address, Mode::File, {{ZYTO_STREAMID, "secret"}, {ZYTO_PASSPHRASE, "open sesame"}});
    const Socket accepted = listener.accept();
    EXPECT_EQ(accepted, offered);
    EXPECT_EQ(getstreamid(accepted), "secret");
}

TEST(AcceptBond, TakesACallerThatCameBeforeOrComesDuringTheCall)
{
    const Socket quiet(Mode::File), busy(Mode::File), closed(Mode::File);
    quiet.listen();
    closed.listen();
    closed.close();
    const Address address = busy.listen();
    // The idle, unknown and closed entries must not keep the call from serving the one listener
    // that has a caller.
    const ZYTSOCKET listeners[] = {quiet, UNKNOWN_SOCKET, closed, busy};

    const Socket before = call(address);
    ASSERT_TRUE(hasCallerWaiting(busy));
    // A timeout of 0 is enough here, as the caller is already queued.
    EXPECT_EQ(transfer(before, Socket::adopt(zyt_accept_bond(listeners, 4, 0)), HELLO), HELLO);

    // Started before its caller exists, with -1 for no time limit.
    BlockedCall waiting([&] { return zyt_accept_bond(listeners, 4, -1); });
    const Socket during = call(address);
    EXPECT_EQ(transfer(during, Socket::adopt(waiting.result()), HELLO), HELLO);

    EXPECT_EQ(errorOf(zyt_accept_bond(listeners, 4, 0)), ZYT_E_XMIT_TIMEOUT);
    EXPECT_EQ(errorOf(zyt_accept_bond(listeners, 4, 5)), ZYT_E_XMIT_TIMEOUT);
    // Just the unknown and the closed socket: with nothing to wait on, the call has to fail at
    // once in spite of the endless timeout.
    EXPECT_EQ(errorOf(zyt_accept_bond(listeners + 1, 2, -1)), ZYT_E_EPOLL_EMPTY);
    EXPECT_EQ(errorOf(zyt_accept_bond(nullptr, 1, 0)), ZYT_E_BAD_PARAMS);
}

} // namespace
} // namespace zyt::test
