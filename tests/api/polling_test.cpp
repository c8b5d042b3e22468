#include "tests/api/helpers.h"

namespace zyt::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

constexpr int READ = ZYT_EPOLL_READ, WRITE = ZYT_EPOLL_WRITE, ERROR = ZYT_EPOLL_ERROR;

/// A container that watches one socket.
class Watch {
public:
    Watch(ZYTSOCKET socket, int events) { EXPECT_EQ(zyt_epoll_add_usock(id, socket, &events), 0); }
    Watch(const Watch&) = delete;
    ~Watch() { zyt_epoll_release(id); }

    /// The socket's events; 0 if it has none in time.
    int events(int64_t timeoutMs = 0) const
    {
        ZYT_EPOLL_EVENT_STR record{};
        EXPECT_GE(zyt_epoll_uwait(id, &record, 1, timeoutMs), 0);
        return record.events;
    }

    const int id = zyt_epoll_create();
};

TEST(Polling, DataIsReportedByLevelUntilReadAndByEdgeOnce)
{
    for (const Mode mode : {Mode::Live, Mode::File}) {
        const Link link(mode);
        const Watch level(link.accepted, READ), edge(link.accepted, READ | ZYT_EPOLL_ET);
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(level.events(), 0);
            link.caller.send(HELLO);
            EXPECT_EQ(edge.events(PATIENCE_MS), READ);
            EXPECT_EQ(edge.events(), 0);
            EXPECT_EQ(level.events(), READ);
            EXPECT_EQ(level.events(), READ);
            EXPECT_EQ(link.accepted.receive(), HELLO);
        }
    }
}

TEST(Polling, ANonBlockingConnectEndsInWriteAndItsListenerBecomesReadable)
{
    const Socket listener(Mode::Live), caller(Mode::Live, {{ZYTO_RCVBLOCKING, false}});
    const Watch door(listener, READ), attempt(caller, WRITE | ERROR);
    const Address address = listener.listen();
    ASSERT_EQ(caller.connect(address), 0);

    EXPECT_EQ(attempt.events(PATIENCE_MS), WRITE);
    EXPECT_EQ(caller.state(), ZYT_SOCK_CONNECTED);
    EXPECT_EQ(door.events(PATIENCE_MS), READ);
    const Socket accepted = listener.accept();
    EXPECT_EQ(door.events(), 0);
}

TEST(Polling, ALateSubscriberLearnsWhatItHasMissed)
{
    const Link link;
    const Socket waiting = call(link.address);
    ASSERT_TRUE(hasCallerWaiting(link.listener));
    EXPECT_EQ(Watch(link.listener, READ).events(), READ);

    link.caller.send(HELLO);
    ASSERT_TRUE(becomesReadable(link.accepted));
    EXPECT_EQ(Watch(link.accepted, READ | WRITE).events(), READ | WRITE);

    link.caller.close();
    ASSERT_TRUE(reaches(link.accepted, ZYT_SOCK_BROKEN));
    EXPECT_EQ(Watch(link.accepted, READ).events(), READ | WRITE | ERROR);

    const Socket mismatched(Mode::Live, {{ZYTO_RCVBLOCKING, false}});
    ASSERT_EQ(mismatched.connect(link.address), 0);
    ASSERT_TRUE(reaches(mismatched, ZYT_SOCK_BROKEN));
    EXPECT_EQ(Watch(mismatched, WRITE | ERROR).events(PATIENCE_MS) & ERROR, ERROR);
}

TEST(Polling, ASubscriptionCanBeChangedAndRemoved)
{
    const LogCapture log;
    const Link link;
    const Watch watch(link.caller, READ);
    zyt_epoll_set(watch.id, ZYT_EPOLL_EMPTY_OK);
    const int none = 0;
    const std::function<int()> removals[] = {
        [&] { return zyt_epoll_remove_usock(watch.id, link.caller); },
        [&] { return UDT::epoll_remove_usock(watch.id, link.caller); },
        [&] { return UDT::epoll_update_usock(watch.id, link.caller, &none); },
    };
    for (const auto& remove : removals) {
        EXPECT_EQ(watch.events(), 0);
        EXPECT_EQ(zyt_epoll_update_usock(watch.id, link.caller, &WRITE), 0);
        EXPECT_EQ(watch.events(), WRITE);
        EXPECT_EQ(remove(), 0);
        EXPECT_EQ(transfer(link.accepted, link.caller, HELLO), HELLO);
    }
    EXPECT_FALSE(log.contains("NOT SUBSCRIBED"));

    for (const auto clear : {zyt_epoll_clear_usocks, UDT::epoll_clear_usocks}) {
        EXPECT_EQ(UDT::epoll_add_usock(watch.id, link.caller), 0);
        EXPECT_EQ(watch.events(), WRITE);
        EXPECT_EQ(clear(watch.id), 0);
        EXPECT_EQ(watch.events(), 0);
    }
    EXPECT_EQ(zyt_epoll_remove_usock(watch.id, UNKNOWN_SOCKET), 0);
    EXPECT_TRUE(log.contains("not found as either socket or group"));
}

TEST(Polling, ArraysTakeTheSmallestIdsThatFitOfSocketsAndDescriptors)
{
    const Link link;
    const LoopbackSocket udp;
    const Watch watch(link.caller, WRITE);
    zyt_epoll_add_usock(watch.id, link.accepted, nullptr);
    ASSERT_EQ(zyt_epoll_add_ssock(watch.id, udp.fd(), nullptr), 0);
    EXPECT_EQ(UDT::epoll_add_ssock(watch.id, udp.fd()), ZYT_ERROR);
    EXPECT_EQ(UDT::getlasterror_errno(), EEXIST);

    int sockets[2] = {-7, -7}, unused[1] = {-7}, descriptors[2] = {-7, -7};
    int socketCount = 1, descriptorCount = 2;
    EXPECT_EQ(zyt_epoll_wait(watch.id, unused, nullptr, sockets, &socketCount, 0, nullptr, nullptr, descriptors,
                             &descriptorCount),
              3);
    EXPECT_THAT(sockets, ElementsAre(std::min<int>(link.caller, link.accepted), -7));
    EXPECT_THAT(descriptors, ElementsAre(udp.fd(), -7));
    EXPECT_EQ(socketCount, 1);
    EXPECT_EQ(descriptorCount, 1);

    EXPECT_EQ(errorOf(UDT::epoll_wait2(watch.id, unused, &socketCount, nullptr, nullptr, 0)), ZYT_E_XMIT_TIMEOUT);
    EXPECT_EQ(socketCount, 1);
    EXPECT_EQ(unused[0], -7);

    std::set<int> in, out;
    EXPECT_EQ(zyt_epoll_update_ssock(watch.id, udp.fd(), &READ), 0);
    udp.send(udp.address(), HELLO);
    EXPECT_EQ(UDT::epoll_wait(watch.id, nullptr, nullptr, PATIENCE_MS, &in, &out), 1);
    EXPECT_THAT(in, ElementsAre(udp.fd()));
    EXPECT_EQ(zyt_epoll_remove_ssock(watch.id, udp.fd()), 0);
    EXPECT_EQ(UDT::epoll_uwait(watch.id, nullptr, 0, 0), 1);
}

TEST(Polling, EveryCallRefusesAContainerThatIsGone)
{
    const Socket socket;
    const int gone = UDT::epoll_create();
    ASSERT_EQ(UDT::epoll_release(gone), 0);

    const int errors[] = {
        errorOf(zyt_epoll_release(gone)),
        errorOf(zyt_epoll_set(gone, -1)),
        errorOf(zyt_epoll_add_usock(gone, socket, nullptr)),
        errorOf(zyt_epoll_remove_usock(gone, socket)),
        errorOf(zyt_epoll_clear_usocks(gone)),
        errorOf(zyt_epoll_add_ssock(gone, 0, nullptr)),
        errorOf(UDT::epoll_update_ssock(gone, 0)),
        errorOf(UDT::epoll_remove_ssock(gone, 0)),
        errorOf(UDT::epoll_wait(gone, nullptr, nullptr, 0)),
        errorOf(zyt_epoll_uwait(gone, nullptr, 0, 0)),
    };
    EXPECT_THAT(errors, testing::Each(ZYT_E_BAD_EPOLL_ID));
}

TEST(Select, KeepsTheSocketsThatAreReadyOrCannotBecomeSo)
{
    const Link link, ended;
    const Socket unconnected;
    const timeval brief{0, 20'000}, endless{INT64_MAX, 0};
    std::set<int> readable{link.accepted, link.listener}, writable, failed{link.accepted};
    EXPECT_EQ(UDT::select(0, &readable, nullptr, nullptr, nullptr), 0);
    EXPECT_THAT(readable, IsEmpty());
    const int64_t start = zyt_time_now();
    EXPECT_EQ(UDT::select(0, nullptr, nullptr, &failed, &brief), 0);
    EXPECT_GE(zyt_time_now() - start, brief.tv_usec);

    readable = {link.accepted, link.caller};
    BlockedCall waiting([&] { return UDT::select(0, &readable, nullptr, nullptr, &endless); });
    link.caller.send(HELLO);
    EXPECT_EQ(waiting.result(), 1);
    EXPECT_THAT(readable, ElementsAre(int{link.accepted}));

    ended.listener.close();
    readable = {unconnected};
    writable = {link.caller};
    failed = {ended.listener, link.caller};
    EXPECT_EQ(UDT::select(0, &readable, &writable, &failed, &endless), 3);
    EXPECT_THAT(failed, ElementsAre(int{ended.listener}));

    readable = {UNKNOWN_SOCKET};
    EXPECT_EQ(errorOf(UDT::select(0, &readable, nullptr, nullptr, nullptr)), ZYT_E_BAD_SOCKET_ID);
    EXPECT_EQ(errorOf(UDT::select(0, nullptr, nullptr, nullptr, nullptr)), ZYT_E_BAD_PARAMS);
}

TEST(Select, TheListFormReportsUnknownSocketsAsFailed)
{
    const Link link;
    const Socket unconnected;
    link.caller.send(HELLO);
    ASSERT_TRUE(becomesReadable(link.accepted));

    std::vector<int> readable{1}, writable, failed;
    const std::vector<int> sockets{link.listener, link.accepted, unconnected, UNKNOWN_SOCKET};
    EXPECT_EQ(UDT::selectEx(sockets, &readable, &writable, &failed, INT64_MAX), 3);
    EXPECT_THAT(readable, ElementsAre(int{link.accepted}));
    EXPECT_THAT(writable, ElementsAre(int{link.accepted}));
    EXPECT_THAT(failed, ElementsAre(UNKNOWN_SOCKET));

    EXPECT_EQ(UDT::selectEx({UNKNOWN_SOCKET}, &readable, nullptr, nullptr, -1), 0);
    EXPECT_EQ(errorOf(UDT::selectEx(sockets, nullptr, nullptr, nullptr, 0)), ZYT_E_BAD_PARAMS);
}

} // namespace
} // namespace zyt::test
