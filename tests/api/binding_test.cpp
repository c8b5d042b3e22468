/*
 * Checks which sockets may bind to an address or share its port, and what a failed bind leaves
 * behind. The sharing rules are tables of Meeting rows, which expectOutcome plays through: it
 * binds the first socket, reads the port that this got, and tries the second on the same port. The
 * later tests bind single sockets and hand over UDP sockets of the application. Failures are
 * followed by a second attempt on the same socket where the point is that nothing was changed.
 */
#include "tests/api/helpers.h"

#include <fcntl.h>

namespace zyt::test {
namespace {

int bindError(ZYTSOCKET socket, const Address& address)
{
    return errorOf(zyt_bind(socket, address.get(), address.size()));
}

Address onPort(Address host, uint16_t port)
{
    // The port sits at the same offset in the IPv4 and IPv6 address structures, so this serves
    // both. The host is a copy, which leaves constants such as LOOPBACK unchanged.
    host.storage.sin6_port = htons(port);
    return host;
}

const Address LOOPBACK = Address::loopback();
const Address ANY = Address::ipv4(INADDR_ANY, 0);
const Address ANY6{{AF_INET6, 0, 0, in6addr_any, 0}};

/// Two sockets that bind the same port, and the words with which the second is refused, if it is.
struct Meeting {
    Address first;
    Options firstOptions;
    Address second;
    Options secondOptions;
    // Empty if the second bind is to succeed.
    std::string conflict;
};

void expectOutcome(const Meeting& meeting)
{
    SCOPED_TRACE(meeting.conflict);
    // Has to exist before the second bind, whose refusal is logged. Every refusal has the same
    // error code, so just the logged words tell which rule applied.
    const LogCapture log;
    const Socket first(Mode::Live, meeting.firstOptions), second(Mode::Live, meeting.secondOptions);
    const uint16_t port = first.bind(meeting.first).port();

    const int error = bindError(second, onPort(meeting.second, port));
    if (meeting.conflict.empty()) {
        ASSERT_EQ(error, 0);
        EXPECT_EQ(second.address().port(), port);
    } else {
        EXPECT_EQ(error, ZYT_E_PORT_NOT_REUSABLE);
        EXPECT_TRUE(log.contains(meeting.conflict));
    }
}

TEST(Binding, APortIsSharedOnlyOnEqualTerms)
{
    const std::string settings = "due to channel settings";
    // The second socket is measured against what the first has set up. An MSS of 1400 after the
    // default passes, but the default after 1400 does not. Switching sharing off on the first
    // socket shuts out the second, whereas a different loopback host does not collide even with
    // sharing off. A wildcard and a specific address exclude each other in either order.
    const Meeting meetings[] = {
        {LOOPBACK, {}, LOOPBACK, {}, ""},
        {ANY, {}, ANY, {}, ""},
        {LOOPBACK, {}, Address::ipv4(0x7F00FF01, 0), {{ZYTO_SHAREPORT, false}}, ""},
        {LOOPBACK, {}, LOOPBACK, {{ZYTO_MSS, 1400}}, ""},
        {LOOPBACK, {{ZYTO_MSS, 1400}}, LOOPBACK, {}, settings},
        {LOOPBACK, {{ZYTO_SHAREPORT, false}}, LOOPBACK, {}, settings},
        {LOOPBACK, {{ZYTO_SHAREPORT, false}}, LOOPBACK, {{ZYTO_SHAREPORT, false}}, settings},
        {ANY, {}, ANY, {{ZYTO_IPTTL, 5}}, settings},
        {ANY, {}, LOOPBACK, {}, "conflicts with existing wildcard binding: 0.0.0.0:"},
        {LOOPBACK, {}, ANY, {}, "conflicts with existting IP binding: 127.0.0.1:"},
        {ANY, {}, ANY6, {}, "family IPv4 vs. IPv6"},
    };
    for (const Meeting& meeting : meetings)
        expectOutcome(meeting);
}

TEST(Binding, AnIpv6WildcardIsNotSharedWithIpv4)
{
    if (!hasIpv6())
        GTEST_SKIP() << "this host has no IPv6";
    const Options only{{ZYTO_IPV6ONLY, 1}}, both{{ZYTO_IPV6ONLY, 0}};
    // The second socket's own ZYTO_IPV6ONLY affects the words although it binds an IPv4 address:
    // the second and fourth rows differ in nothing else.
    const Meeting meetings[] = {
        {ANY6, only, ANY6, only, ""},
        {ANY6, only, ANY, both, "conflicts with existing IPv6 wildcard binding"},
        {ANY6, both, ANY, both, "family IPv6 vs. IPv4"},
        {ANY6, only, ANY, only, "family IPv6 vs. IPv4"},
        {ANY6, {}, ANY, {}, "family IPv6 vs. IPv4"},
    };
    for (const Meeting& meeting : meetings)
        expectOutcome(meeting);
}

TEST(Binding, AListenerAndCallersWorkOnOnePort)
{
    const Link near;
    const Socket farListener(Mode::File), second(Mode::File);
    const Address far = farListener.listen();
    // Binds the caller to the address where `near` already listens, so that one port serves a
    // listener, its accepted connection and an outgoing one.
    ASSERT_EQ(zyt_connect_bind(second, near.address.get(), far.get(), far.size()), 0);
    const Socket farEnd = farListener.accept();
    EXPECT_EQ(second.address(), near.address);

    // Different seeds give different data, so bytes delivered to the wrong socket would show.
    // `other` is sent first and read last, which lets both transfers overlap on the port.
    const Bytes one = randomBytes(50'000, 1), other = randomBytes(50'000, 2);
    farEnd.send(other);
    EXPECT_EQ(transfer(near.caller, near.accepted, one), one);
    EXPECT_EQ(second.receiveUpTo(other.size()), other);
}

TEST(Binding, AFailureLeavesTheSocketAsItWas)
{
    // A UDP socket outside the library holds the port, so it is the system that refuses the bind.
    const LoopbackSocket foreign;
    const Socket socket;
    int systemError = 0;
    EXPECT_EQ(zyt_bind(socket, foreign.address().get(), foreign.address().size()), ZYT_ERROR);
    EXPECT_EQ(zyt_getlasterror(&systemError), ZYT_E_NO_SOCKET_RESOURCE);
    EXPECT_EQ(systemError, EADDRINUSE);

    // The failed bind must not have moved the socket on: options can still be set and another bind
    // succeeds. That one passes a length of 0, which the older call accepts.
    EXPECT_EQ(socket.state(), ZYT_SOCK_INIT);
    EXPECT_EQ(socket.get(ZYTO_IPTTL), -1);
    socket.set(ZYTO_MSS, 1400);
    EXPECT_EQ(UDT::bind(socket, LOOPBACK.get(), 0), 0);
    EXPECT_EQ(socket.state(), ZYT_SOCK_OPENED);
    // A socket that is bound cannot be bound again.
    EXPECT_EQ(bindError(socket, LOOPBACK), ZYT_E_NOTSUP);
}

TEST(Binding, RefusesWhatIsNoAddressOrNoSocket)
{
    const Socket socket;
    const sockaddr local{AF_UNIX, {}};
    EXPECT_EQ(errorOf(zyt_bind(socket, nullptr, 16)), ZYT_E_BAD_PARAMS);
    EXPECT_EQ(errorOf(zyt_bind(socket, &local, sizeof local)), ZYT_E_BAD_PARAMS);
    // One byte short of an IPv6 address.
    EXPECT_EQ(errorOf(zyt_bind(socket, ANY6.get(), 27)), ZYT_E_BAD_PARAMS);
    // Binding counts an unknown socket as a bad parameter; listen and connect report
    // ZYT_E_BAD_SOCKET_ID for it.
    EXPECT_EQ(bindError(UNKNOWN_SOCKET, LOOPBACK), ZYT_E_BAD_PARAMS);
    EXPECT_EQ(errorOf(zyt_bind_acquire(UNKNOWN_SOCKET, 0)), ZYT_E_BAD_PARAMS);
    EXPECT_EQ(errorOf(UDT::bind2(socket, -1)), ZYT_E_BAD_PARAMS);
    EXPECT_EQ(UDT::getlasterror_errno(), EBADF);
}

TEST(Binding, TakesOverTheApplicationsUdpSocket)
{
    const LoopbackSocket udp;
    const Socket listener(Mode::File);
    // The library gets a duplicate, so `udp` keeps a descriptor of its own to close.
    ASSERT_EQ(zyt_bind_acquire(listener, dup(udp.fd())), 0);
    EXPECT_EQ(listener.address(), udp.address());
    ASSERT_EQ(zyt_listen(listener, 1), 0);

    const Socket caller = call(udp.address());
    EXPECT_EQ(transfer(caller, listener.accept(), HELLO), HELLO);
}

/// What the library sets on a UDP socket that it takes over, and may fail to set.
std::vector<int> udpSettings(int socket, int family)
{
    // Both families have these settings, but under different levels and option names.
    const bool ipv4 = family == AF_INET;
    const int ip = ipv4 ? IPPROTO_IP : IPPROTO_IPV6;
    return {systemOption(socket, SOL_SOCKET, SO_RCVBUF), systemOption(socket, SOL_SOCKET, SO_SNDBUF),
            systemOption(socket, ip, ipv4 ? IP_TTL : IPV6_UNICAST_HOPS),
            systemOption(socket, ip, ipv4 ? IP_TOS : IPV6_TCLASS)};
}

TEST(Binding, AFailedTakeOverLeavesTheUdpSocketWithTheApplicationAsItWas)
{
    struct Case {
        int family;
        Option failing;
        int error;
    };
    // The device name fails in the system for IPv4 but as a bad parameter for IPv6. A traffic
    // class is a single byte, so the system refuses 1000.
    const Case cases[] = {
        {AF_INET, {ZYTO_BINDTODEVICE, "no-such-device"}, ZYT_E_NO_SOCKET_RESOURCE},
        {AF_INET6, {ZYTO_BINDTODEVICE, "lo"}, ZYT_E_BAD_PARAMS},
        {AF_INET6, {ZYTO_IPTOS, 1000}, ZYT_E_NO_SOCKET_RESOURCE},
    };
    // All of them set before the failing step, and unlike what the system has.
    const Options changing{{ZYTO_IPTTL, 33}, {ZYTO_IPTOS, 0x48}, {ZYTO_UDPSNDBUF, 30'000}, {ZYTO_UDPRCVBUF, 30'000}};
    for (const Case& test : cases) {
        if (test.family == AF_INET6 && !hasIpv6())
            continue;
        SCOPED_TRACE(testing::Message() << "family " << test.family << ", option " << test.failing.id);
        const LoopbackSocket udp(Address::loopback(test.family));
        const std::vector<int> before = udpSettings(udp.fd(), test.family);
        const Socket socket(Mode::File, changing + Options{test.failing});
        // Passes the descriptor itself, not a duplicate: after a failure it still belongs to the
        // application. The next check would give -1 if it had been closed.
        EXPECT_EQ(errorOf(zyt_bind_acquire(socket, udp.fd())), test.error);
        EXPECT_NE(::fcntl(udp.fd(), F_GETFD), -1);
        EXPECT_EQ(udpSettings(udp.fd(), test.family), before);

        EXPECT_EQ(socket.state(), ZYT_SOCK_INIT);
        // Replaces whichever option failed, so that the same socket can take over the same UDP
        // socket. This time a duplicate is passed, as the library keeps it.
        socket.set({{ZYTO_BINDTODEVICE, ""}, {ZYTO_IPTOS, 0x48}});
        ASSERT_EQ(zyt_bind_acquire(socket, ::dup(udp.fd())), 0);
        EXPECT_EQ(socket.address(), udp.address());
    }
}

} // namespace
} // namespace zyt::test
