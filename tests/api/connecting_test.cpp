/*
 * Checks how connections come about and what each end can then learn of the other. Most tests
 * connect over loopback and compare addresses, states and error codes; a peer that never answers
 * provides the timeouts. The wrappers ask and askError take the query as a parameter, so the zyt
 * and UDT variants go through the same checks.
 */
#include "tests/api/helpers.h"

namespace zyt::test {
namespace {

using Query = int(ZYTSOCKET, sockaddr*, int*);

// Offers the whole storage as room and expects the length back as that of the address itself: 16
// for IPv4, 28 for IPv6.
Address ask(Query* query, ZYTSOCKET socket)
{
    Address address;
    int length = sizeof address.storage;
    EXPECT_EQ(query(socket, address.get(), &length), 0);
    EXPECT_EQ(length, address.size());
    return address;
}

// The default length is just enough for an IPv4 address, so a refusal does not come from a lack of
// room.
int askError(Query* query, ZYTSOCKET socket, int length = sizeof(sockaddr_in))
{
    Address address;
    return errorOf(query(socket, address.get(), &length));
}

TEST(Connecting, BothEndsLearnBothAddresses)
{
    // IPv4 comes first because the skip leaves the whole test, which by then has covered that
    // family.
    for (const int family : {AF_INET, AF_INET6}) {
        if (family == AF_INET6 && !hasIpv6())
            GTEST_SKIP() << "this host has no IPv6";
        const Socket listener, caller;
        const Address address = listener.listen(Address::loopback(family));
        const int64_t before = zyt_time_now();
        // UDT::connect accepts a length of 0 here, whereas zyt_connect refuses one that is too
        // short, such as 15 in a test below.
        ASSERT_EQ(UDT::connect(caller, address.get(), 0), 0);
        const Socket accepted = listener.accept();

        EXPECT_EQ(ask(zyt_getpeername, caller), address);
        EXPECT_EQ(ask(zyt_getsockname, accepted), address);
        EXPECT_EQ(ask(UDT::getpeername, accepted), ask(UDT::getsockname, caller));
        EXPECT_EQ(askError(zyt_getpeername, caller, address.size() - 1), ZYT_E_BAD_PARAMS);
        EXPECT_EQ(askError(zyt_getsockname, caller, address.size() - 1), ZYT_E_BAD_PARAMS);
        EXPECT_THAT(zyt_connection_time(accepted), testing::AllOf(testing::Ge(before), testing::Le(zyt_time_now())));
    }
}

TEST(Connecting, ASocketWithoutAnAddressSaysSo)
{
    const Link link;
    const Socket unbound;
    EXPECT_EQ(askError(zyt_getsockname, unbound), ZYT_E_NO_CONNECTION);
    EXPECT_EQ(askError(zyt_getpeername, link.listener), ZYT_E_NO_CONNECTION);
    EXPECT_EQ(askError(zyt_getpeername, UNKNOWN_SOCKET), ZYT_E_NO_CONNECTION);
    EXPECT_EQ(errorOf(zyt_getpeername(link.caller, nullptr, nullptr)), ZYT_E_BAD_PARAMS);
    EXPECT_EQ(errorOf(zyt_getsockname(link.caller, nullptr, nullptr)), ZYT_E_BAD_PARAMS);

    link.listener.close();
    // The closed listener gives a different error from the unbound socket above, which is known
    // but has no address yet.
    EXPECT_EQ(askError(zyt_getsockname, link.listener), ZYT_E_BAD_SOCKET_ID);
}

TEST(Connecting, RefusesTheWrongAddressOrTheWrongMoment)
{
    const Link link;
    const Address& target = link.address;
    const Address source = Address::loopback(), ipv6 = Address::loopback(AF_INET6, 9);
    const Socket fresh, bound, rendezvous(Mode::Live, {{ZYTO_RENDEZVOUSMODE, true}});
    bound.bind();

    EXPECT_EQ(errorOf(zyt_connect(fresh, target.get(), 15)), ZYT_E_BAD_PARAMS);
    EXPECT_EQ(errorOf(zyt_connect(fresh, nullptr, 16)), ZYT_E_BAD_PARAMS);
    EXPECT_EQ(errorOf(zyt_connect_bind(fresh, source.get(), target.get(), 0)), ZYT_E_BAD_PARAMS);
    EXPECT_EQ(errorOf(zyt_connect_bind(fresh, nullptr, target.get(), 16)), ZYT_E_BAD_PARAMS);
    EXPECT_EQ(errorOf(zyt_rendezvous(fresh, source.get(), 16, ipv6.get(), 28)), ZYT_E_BAD_PARAMS);
    EXPECT_EQ(errorOf(zyt_rendezvous(fresh, nullptr, 16, target.get(), 16)), ZYT_E_BAD_PARAMS);
    // None of the refused calls may leave a trace, such as an implicit bind that would move the
    // socket on to the opened state.
    EXPECT_EQ(fresh.state(), ZYT_SOCK_INIT);

    EXPECT_EQ(bound.connect(ipv6), ZYT_E_BAD_PARAMS);
    // This call and the next bring a source address of their own, so a socket that is already
    // bound cannot take them.
    EXPECT_EQ(errorOf(zyt_connect_bind(bound, source.get(), target.get(), 16)), ZYT_E_NOTSUP);
    EXPECT_EQ(errorOf(zyt_rendezvous(bound, source.get(), 16, target.get(), 16)), ZYT_E_NOTSUP);
    EXPECT_EQ(rendezvous.connect(target), ZYT_E_RENDEZVOUS_UNBOUND);
    EXPECT_EQ(link.caller.connect(target), ZYT_E_CONNECTED_SOCKET);
    EXPECT_EQ(link.listener.connect(target), ZYT_E_CONNECTED_SOCKET);
    EXPECT_EQ(link.caller.state(), ZYT_SOCK_CONNECTED);
}

TEST(Connecting, ASocketThatTimedOutKeepsItsPortAndCanTryAgain)
{
    const LoopbackSocket silent;
    const Socket caller(Mode::File, {{ZYTO_CONNTIMEO, 20}}), listener(Mode::File);
    EXPECT_EQ(caller.connect(silent.address()), ZYT_E_CONN_TIMEOUT);
    // A blocking attempt that times out falls back to the opened state instead of breaking the
    // socket, which is what allows the second attempt.
    EXPECT_EQ(caller.state(), ZYT_SOCK_OPENED);
    const uint16_t port = caller.address().port();

    caller.set(ZYTO_CONNTIMEO, static_cast<int>(PATIENCE_MS));
    const Address address = listener.listen();
    // The last argument is the initial sequence number, which reads back below as ZYTO_INITSEQ.
    ASSERT_EQ(UDT::connect_debug(caller, address.get(), address.size(), 77), 0);
    EXPECT_EQ(caller.address().port(), port);
    EXPECT_EQ(caller.get(ZYTO_INITSEQ), 77);
}

TEST(Connecting, TheHookHearsOfANonBlockingAttemptThatFails)
{
    // Static, because a lambda without captures is needed to convert to a plain function pointer.
    // It outlives a repeated run of the test, hence the reset before the connect.
    static std::atomic<int> heard;
    const auto hook = [](void* opaque, ZYTSOCKET socket, int error, const sockaddr*, int token) {
        EXPECT_EQ(socket, *static_cast<Socket*>(opaque));
        EXPECT_EQ(token, -1);
        heard = error;
    };
    const LoopbackSocket silent;
    Socket caller(Mode::Live, {{ZYTO_RCVBLOCKING, false}, {ZYTO_CONNTIMEO, 20}});
    EXPECT_EQ(errorOf(zyt_connect_callback(caller, nullptr, nullptr)), ZYT_E_BAD_PARAMS);
    ASSERT_EQ(zyt_connect_callback(caller, hook, &caller), 0);

    heard = 0;
    ASSERT_EQ(caller.connect(silent.address()), 0);
    ASSERT_TRUE(eventually([] { return heard != 0; }));
    EXPECT_EQ(heard, ZYT_E_CONN_TIMEOUT);
    // Unlike the blocking attempt above, this one leaves the socket broken or beyond.
    EXPECT_GE(caller.state(), ZYT_SOCK_BROKEN);
}

TEST(Connecting, TwoSocketsMeetInARendezvous)
{
    // These only reserve two ports, which the others then share.
    const Socket here, there, first(Mode::File), second(Mode::File);
    const Address one = here.bind(), other = there.bind();

    // The call blocks until the other side shows up, so it needs a thread of its own. The second
    // socket then uses the same two addresses the other way round.
    BlockedCall waiting([&] { return zyt_rendezvous(first, one.get(), one.size(), other.get(), other.size()); });
    EXPECT_TRUE(reaches(first, ZYT_SOCK_CONNECTING));
    EXPECT_EQ(zyt_rendezvous(second, other.get(), other.size(), one.get(), one.size()), 0);
    ASSERT_EQ(waiting.result(), 0);
    EXPECT_EQ(transfer(first, second, HELLO), HELLO);
}

} // namespace
} // namespace zyt::test
