// A caller and a listener of the library with each other.
#include "tests/core/helpers.h"

#include <set>

namespace zyt::test {
namespace {

// Connects callers of the library to its own listeners and checks both outcomes: a connection that
// carries data, or a refusal with its error and reason. Handshakes are lost on purpose, options
// are made to clash, the backlog is filled and the application's callback turns callers away.
// Blocking and non-blocking attempts report differently, the first through the return value of
// connect and the second through polling and the socket's error, so several tests cover both.
TEST(Connecting, WorksInBothModesOverBothFamilies)
{
    for (const int family : {AF_INET, AF_INET6})
        for (const Mode mode : {Mode::Live, Mode::File}) {
            const std::string streamId(512, 's');
            const Connection link({.mode = mode, .caller = {{ZYTO_STREAMID, streamId}}, .family = family});
            // The accepted socket must have the whole ID of 512 characters, which travels in the
            // handshake.
            EXPECT_EQ(link.accepted.text(ZYTO_STREAMID), streamId);
            EXPECT_EQ(link.exchange(payloads(30), payloads(40)), std::pair(payloads(30), payloads(40)));
        }
}

TEST(Connecting, ReportsANonBlockingAttemptThroughPolling)
{
    const Socket listener(Mode::File);
    const Address address = listener.listen();

    const Caller welcome(Mode::File);
    const Poller success(welcome.socket, ZYT_EPOLL_WRITE | ZYT_EPOLL_ERROR);
    // A non-blocking connect returns 0 as soon as the attempt has begun. Success is writability
    // without an error event.
    ASSERT_EQ(welcome.socket.connect(address), 0);
    EXPECT_EQ(success.wait(), ZYT_EPOLL_WRITE);
    const Socket accepted = listener.accept();
    EXPECT_EQ(transfer(welcome.socket, accepted, payload(1)), payload(1));
    EXPECT_EQ(welcome.error(), 0);
    accepted.close();
    // The error stays 0 through a successful connection and appears when the other end closes.
    EXPECT_EQ(welcome.awaitError(), ZYT_E_BROKEN);

    const Caller unwelcome(Mode::Live);
    const Poller failure(unwelcome.socket, ZYT_EPOLL_ERROR);
    // A live caller does not suit a file listener, yet connect still returns 0. The refusal shows
    // up later, as an event and as the socket's error.
    ASSERT_EQ(unwelcome.socket.connect(address), 0);
    EXPECT_TRUE(failure.wait() & ZYT_EPOLL_ERROR);
    EXPECT_EQ(unwelcome.awaitError(), ZYT_E_CONN_REJECTED);
}

TEST(Connecting, SurvivesTheLossOfEveryHandshakeOnce)
{
    for (const bool blocking : {true, false}) {
        std::set<std::pair<Direction, int32_t>> lost;
        const auto loseFirstCopy = [&](Direction direction, Datagram& datagram) {
            const auto handshake = Handshake::parse(datagram);
            // The first handshake of each direction and request type is new to the set and is
            // lost. Its repetition is already in there and passes, as does whatever is no
            // handshake.
            return !handshake || !lost.emplace(direction, handshake->request).second;
        };
        Connection link({.mode = Mode::File,
                         .both = {{ZYTO_PASSPHRASE, "said twice over"}},
                         .caller = {{ZYTO_RCVBLOCKING, blocking}},
                         .tap = loseFirstCopy});
        ASSERT_TRUE(becomesConnected(link.caller));
        EXPECT_EQ(link.transfer(payload(1)), payload(1));
        // The relay's tap writes to the set, so it is taken out before the set is read.
        link.relay.setTap({});
        // Two types of request in each of two directions make four losses, so no handshake slipped
        // through at the first attempt.
        EXPECT_THAT(lost, SizeIs(4));
    }
}

TEST(Connecting, GivesTheReasonWhenTheEndsDoNotMatch)
{
    // Each row sets options on one end and leaves the other at its defaults. Congestion control
    // and minimum version appear from both ends, because the reason must be the same whichever end
    // makes the demand.
    const struct {
        Options caller, listener;
        int reason;
    } cases[] = {
        {{{ZYTO_MESSAGEAPI, false}}, {}, ZYT_REJECT_MESSAGEAPI},
        {{{ZYTO_CONGESTION, "file"}}, {}, ZYT_REJECT_CONGESTION},
        {{}, {{ZYTO_CONGESTION, "file"}}, ZYT_REJECT_CONGESTION},
        {{}, {{ZYTO_MINVERSION, 0x020000}}, ZYT_REJECT_VERSION},
        {{{ZYTO_MINVERSION, 0x020000}}, {}, ZYT_REJECT_VERSION},
        {{{ZYTO_MSS, 1044}, {ZYTO_STREAMID, std::string(500, 's')}}, {}, ZYT_REJECT_ROGUE},
    };
    for (const auto& [caller, listener, reason] : cases) {
        const Connection link({.caller = caller, .accepted = listener, .mayFail = true});
        EXPECT_EQ(link.callerError, ZYT_E_CONN_REJECTED);
        EXPECT_EQ(zyt_getrejectreason(link.caller), reason);
    }
}

TEST(Connecting, CanBeTriedAgainOnceTheBacklogHasRoom)
{
    const Socket listener(Mode::File), first(Mode::File), second(Mode::File);
    const Address address = listener.listen(Address::loopback(), 1);
    ASSERT_EQ(first.connect(address), 0);
    // The first connection takes the only place in the backlog until it is accepted.
    EXPECT_EQ(second.connect(address), ZYT_E_CONN_REJECTED);
    EXPECT_EQ(zyt_getrejectreason(second), ZYT_REJECT_BACKLOG);

    const Socket firstAccepted = listener.accept();
    // The same socket that was refused connects again, so a refusal must leave it fit for another
    // attempt.
    ASSERT_EQ(second.connect(address), 0);
    EXPECT_EQ(transfer(second, listener.accept(), payload(2)), payload(2));
}

TEST(Connecting, LetsTheAcceptCallbackDecideByTheStreamId)
{
    const auto decide = [](void*, int id, int version, const sockaddr*, const char* text) {
        const std::string streamId = text;
        // The exception must end as a refusal of this caller and not escape into the library's
        // thread.
        if (streamId == "throw")
            throw std::runtime_error("from the application");
        // The reason is only recorded here; the return value below still does the refusing.
        if (streamId == "explain")
            zyt_setrejectreason(id, 1403);
        return streamId == "welcome" && version == 5 ? 0 : -1;
    };
    const Socket listener(Mode::Live);
    ASSERT_EQ(zyt_listen_callback(listener, decide, nullptr), 0);
    const Address address = listener.listen();

    for (const char* streamId : {"", "throw"})
        EXPECT_EQ(Socket(Mode::Live, {{ZYTO_STREAMID, streamId}}).connect(address), ZYT_E_CONN_REJECTED) << streamId;
    const Socket refused(Mode::Live, {{ZYTO_STREAMID, "explain"}});
    EXPECT_EQ(refused.connect(address), ZYT_E_CONN_REJECTED);
    // The application's own number must reach the caller unchanged.
    EXPECT_EQ(zyt_getrejectreason(refused), 1403);
    EXPECT_EQ(Socket(Mode::Live, {{ZYTO_STREAMID, "welcome"}}).connect(address), 0);
}

// Long enough for the collector to delete sockets while others connect, which takes locks from the other side.
TEST(Connecting, GoesOnWhileTheCollectorWorks)
{
    const Socket listener(Mode::File);
    const Address address = listener.listen();
    const Stopwatch watch;
    // Sockets of each round are closed at its end, which keeps the collector supplied. With a
    // pause of 30 ms there are at most about 117 rounds, alternating between the two ways of
    // connecting.
    for (bool blocking = true; watch.ms() < 3500; blocking = !blocking) {
        const Socket caller(Mode::File, {{ZYTO_RCVBLOCKING, blocking}});
        ASSERT_EQ(caller.connect(address), 0);
        const Socket accepted = listener.accept();
        // In the non-blocking rounds connect returns before the connection stands, so the state
        // has to be awaited.
        ASSERT_TRUE(eventually([&] { return caller.get(ZYTO_SOCKSTATE) == ZYT_SOCK_CONNECTED; }));
        ASSERT_EQ(transfer(caller, accepted, payload(1)), payload(1));
        std::this_thread::sleep_for(30ms);
    }
}

} // namespace
} // namespace zyt::test
