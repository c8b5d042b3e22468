/*
 * Follows sockets from their close until the library forgets them, and the library from its start
 * to its cleanup or the end of the process. Most tests run the collector by hand at a pretended
 * time instead of sleeping, and then look at states, errors and ports. BlockedCalls parks threads
 * in calls that have no time limit; a close, a cleanup or an exit must then bring them all back.
 * The shutdown scenarios run in a child process, whose exit code carries failed expectations back
 * to the parent.
 */
#include "tests/api/helpers.h"
#include "tests/support/scripted_peer.h"
#include "zytcore/api/manager.h"

#include <filesystem>
#include <list>

namespace zyt::test {
namespace {

using testing::AnyOf;
using testing::Contains;
using testing::Not;

/// Runs a round of the collector as if that much time had passed.
void collectAfter(sync::Duration delay)
{
    // The delay counts from the present, so the delays of successive calls do not add up: a run
    // with 2s after one with 3s pretends an earlier moment.
    CUDT::s_UDTUnited->checkBrokenSockets(sync::steady_clock::now() + delay);
}

size_t countEntries(const char* folder)
{
    return std::distance(std::filesystem::directory_iterator(folder), {});
}

bool isHeldByThisProcess(const Address& address)
{
    // getsockname fails for descriptors that are not sockets, so those are passed over.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        Address bound;
        socklen_t length = sizeof bound.storage;
        if (getsockname(std::stoi(entry.path().filename()), bound.get(), &length) == 0 && bound == address)
            return true;
    }
    return false;
}

/// A connection whose receiver takes little, so that the sender soon has to wait.
Link narrowLink()
{
    // A receive buffer of 1 byte is raised to 32 packets, 32 * 1472 = 47,104 bytes. So 200,000
    // bytes fit the sender's buffer of 400,000 at once, yet most of them cannot leave until the
    // peer reads.
    return Link(Mode::File, {{ZYTO_RCVBUF, 1}, {ZYTO_SNDBUF, 400'000}, {ZYTO_SENDTIMEOUT, -1}, {ZYTO_RECVTIMEOUT, -1}});
}

/// One thread in each kind of call that can block for ever.
struct BlockedCalls {
    BlockedCalls()
    {
        lonely.listen();
        zyt_epoll_add_usock(container, watched, nullptr);
        stalled.caller.set(ZYTO_LINGERTIME, linger{0, 0});

        // Two threads wait at the same listener, so a close that wakes only one of them is caught.
        calls.emplace_back([this] { return errorOf(zyt_accept(lonely, nullptr, nullptr)); });
        calls.emplace_back([this] { return errorOf(zyt_accept(lonely, nullptr, nullptr)); });
        calls.emplace_back([listener = int{lonely}] { return errorOf(zyt_accept_bond(&listener, 1, -1)); });
        calls.emplace_back([this] { return hopeful.connect(silent.address()); });
        calls.emplace_back([this] { return errorOf(zyt_epoll_uwait(container, nullptr, 0, -1)); });
        calls.emplace_back([this] { return idle.accepted.receiveError(); });
        calls.emplace_back([this] {
            const Bytes bytes(100'000);
            // Each round queues up to 100,000 bytes, so the buffer fills after a few rounds and
            // the next send blocks until the socket is closed.
            while (zyt_send(stalled.caller, bytes.data(), static_cast<int>(bytes.size())) > 0) {
            }
            return zyt_getlasterror(nullptr);
        });
    }

    const LoopbackSocket silent;
    const Socket lonely, watched, hopeful{Mode::Live, {{ZYTO_CONNTIMEO, INT32_MAX}}};
    const Link idle{Mode::Live, {{ZYTO_RECVTIMEOUT, -1}, {ZYTO_PASSPHRASE, "open sesame"}}};
    const Link stalled = narrowLink();
    const int container = zyt_epoll_create();
    // Declared last and so destroyed first, before the sockets and the container that the lambdas
    // reach through `this`.
    std::list<BlockedCall> calls;
};

TEST(Closing, FromAnotherThreadEndsEveryBlockedCall)
{
    BlockedCalls blocked;
    for (const BlockedCall& call : blocked.calls)
        ASSERT_FALSE(call.hasEnded());

    for (const Socket* socket :
         {&blocked.lonely, &blocked.hopeful, &blocked.watched, &blocked.idle.accepted, &blocked.stalled.caller})
        socket->close();

    // In the order in which BlockedCalls starts its calls: one added there needs its error at the
    // same place here.
    const int expected[] = {ZYT_E_CLOSED_IN_SETUP, ZYT_E_CLOSED_IN_SETUP, ZYT_E_EPOLL_EMPTY, ZYT_E_CLOSED_IN_SETUP,
                            ZYT_E_EPOLL_EMPTY,     ZYT_E_BROKEN,          ZYT_E_BROKEN};
    const int* error = expected;
    // A slow thread may have come to its call only after the close.
    for (BlockedCall& call : blocked.calls)
        EXPECT_THAT(call.result(), AnyOf(*error++, ZYT_E_BAD_SOCKET_ID));
    EXPECT_EQ(blocked.lonely.state(), ZYT_SOCK_BROKEN) << "the calls ended only when the listener was collected";
}

TEST(Closing, ASocketReadsAsClosedAndIsThenForgotten)
{
    const Socket neverBound;
    const Link link;
    for (const Socket* socket : {&neverBound, &link.caller}) {
        EXPECT_THAT(CUDT::existingSockets(), Contains(int{*socket}));
        EXPECT_EQ(UDT::close(*socket), 0);
        EXPECT_EQ(UDT::getsockstate(*socket), ZYT_SOCK_CLOSED);
        EXPECT_THAT(CUDT::existingSockets(), Not(Contains(int{*socket})));
        EXPECT_EQ(errorOf(UDT::close(*socket)), ZYT_E_BAD_SOCKET_ID);
        // Unlike UDT::close, zyt_close also succeeds for a socket that is already gone.
        EXPECT_EQ(zyt_close(*socket), 0);
    }
    // The collector's own thread does this.
    EXPECT_TRUE(reaches(neverBound, ZYT_SOCK_NONEXIST));
    EXPECT_TRUE(reaches(link.caller, ZYT_SOCK_NONEXIST));
}

TEST(Closing, AListenerTakesItsQueueWithItAndThePortGoesWithItsLastSocket)
{
    const Link link(Mode::Live);
    const Socket unaccepted = call(link.address, Mode::Live);
    ASSERT_TRUE(hasCallerWaiting(link.listener));

    link.listener.close();
    EXPECT_EQ(UDT::close(link.listener), 0);
    EXPECT_EQ(errorOf(zyt_accept(link.listener, nullptr, nullptr)), ZYT_E_CLOSED_IN_SETUP);
    // Each run moves the listener on by one state at most: still broken at 0s, closed at 3s, and
    // forgotten in the run after that.
    collectAfter(0s);
    EXPECT_EQ(link.listener.state(), ZYT_SOCK_BROKEN);
    collectAfter(3s);
    EXPECT_EQ(link.listener.state(), ZYT_SOCK_CLOSED);
    collectAfter(2s);
    EXPECT_EQ(link.listener.state(), ZYT_SOCK_NONEXIST);
    // The caller in the queue hears of the end over the network, so this can take a moment, and it
    // may already be past the broken state.
    EXPECT_TRUE(eventually([&] { return unaccepted.state() >= ZYT_SOCK_BROKEN; }));

    collectAfter(2s);
    EXPECT_EQ(transfer(link.caller, link.accepted, HELLO), HELLO);
    // The accepted socket shares the listener's port, which therefore stays open until this last
    // user is collected too.
    EXPECT_TRUE(isHeldByThisProcess(link.address));
    link.accepted.close();
    collectAfter(2s);
    EXPECT_FALSE(isHeldByThisProcess(link.address));
}

TEST(Closing, APortCanBeBoundWhileItIsBeingReleased)
{
    // The low 16 bits of the process id pick a loopback address, so that other processes hardly
    // compete for the port: 0x1234 gives 127.1.18.52. Port 0 leaves the choice to the first bind,
    // and later rounds ask for the same port again.
    Address address = Address::ipv4(0x7F010000 + (getpid() & 0xFFFF), 0);
    const std::jthread collector([](const std::stop_token& stop) {
        while (!stop.stop_requested())
            collectAfter(2s);
    });
    for (int round = 0; round < 200; ++round)
        address = Socket().bind(address);
}

TEST(Closing, ABrokenConnectionLeavesTheQueueOfItsListener)
{
    const Socket listener(Mode::Live, {{ZYTO_RCVBLOCKING, false}});
    const Socket caller = call(listener.listen(), Mode::Live);
    const int container = zyt_epoll_create(), readable = ZYT_EPOLL_READ;
    zyt_epoll_add_usock(container, listener, &readable);
    ASSERT_EQ(zyt_epoll_uwait(container, nullptr, 0, PATIENCE_MS), 1);

    caller.close();
    // The wait has a timeout of 0 and only samples the state, so each try first runs the
    // collector, which has to empty the queue.
    EXPECT_TRUE(eventually([&] {
        collectAfter(0s);
        return zyt_epoll_uwait(container, nullptr, 0, 0) == 0;
    }));
    EXPECT_EQ(errorOf(zyt_accept(listener, nullptr, nullptr)), ZYT_E_NO_DATA);
}

TEST(Closing, UnreadDataOutlivesItsSenderForAsLongAsItIsBeingRead)
{
    const Link link;
    const Bytes sent = randomBytes(4000);
    link.caller.send(sent);
    link.caller.close();
    ASSERT_TRUE(reaches(link.accepted, ZYT_SOCK_BROKEN));

    const auto collect = [](int rounds) {
        while (rounds-- > 0)
            collectAfter(0s);
    };
    // Three reads with 30 rounds before each make 90 rounds, more than the 61 that end the socket
    // below, so a read has to start the count anew.
    for (auto at = sent.begin(); at < sent.begin() + 3000; at += 1000) {
        collect(30);
        ASSERT_EQ(link.accepted.receive(1000), Bytes(at, at + 1000));
    }
    collect(61);
    EXPECT_GE(link.accepted.state(), ZYT_SOCK_CLOSED);
}

TEST(Closing, ANonBlockingLingerGoesOnSendingInTheBackground)
{
    const Link link = narrowLink();
    const Bytes sent = randomBytes(200'000);
    link.caller.send(sent);
    // Set only after the send, which may thus wait for room. The close then returns at once and
    // leaves the rest to the background.
    link.caller.set(ZYTO_SNDBLOCKING, false);
    link.caller.close();
    // The linger has time left at both pretended moments, so the socket reads as closed but is not
    // forgotten.
    collectAfter(10s);
    collectAfter(20s);
    EXPECT_EQ(link.caller.state(), ZYT_SOCK_CLOSED);

    EXPECT_EQ(link.accepted.receiveUpTo(sent.size()), sent);
    EXPECT_TRUE(eventually([&] {
        collectAfter(0s);
        return link.accepted.state() != ZYT_SOCK_CONNECTED;
    }));
    EXPECT_EQ(link.accepted.receive(), Bytes{});
    collectAfter(2s);
    EXPECT_EQ(link.caller.state(), ZYT_SOCK_NONEXIST);
}

TEST(Closing, CallsRaceSafelyWithTheCollector)
{
    std::atomic<ZYTSOCKET> current{UNKNOWN_SOCKET};
    const std::jthread collector([](const std::stop_token& stop) {
        while (!stop.stop_requested())
            collectAfter(5s);
    });
    const std::jthread user([&](const std::stop_token& stop) {
        const int container = zyt_epoll_create();
        while (!stop.stop_requested()) {
            CBytePerfMon stats;
            zyt_send(current, HELLO.data(), static_cast<int>(HELLO.size()));
            zyt_bstats(current, &stats, true);
            zyt_epoll_add_usock(container, current, nullptr);
        }
    });

    for (int round = 0; round < 30; ++round) {
        const Link link;
        current = round % 2 ? link.caller : link.accepted;
        // Data at the other end proves that the user thread has reached this round's socket. The
        // link then dies while that thread may still be using its id.
        EXPECT_EQ((round % 2 ? link.accepted : link.caller).receiveUpTo(HELLO.size()), HELLO);
    }
}

/// Each runs in a process of its own, in which nothing else has started the library.
class Shutdown : public testing::Test {
protected:
    Shutdown() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

    // The parent sees only the exit code, so a failed expectation has to become one. std::exit
    // runs exit handlers and destroys statics, but not the locals of its callers.
    static void exitWithVerdict() { std::exit(HasFailure() ? EXIT_FAILURE : EXIT_SUCCESS); }

    static void countStarts()
    {
        EXPECT_EQ(zyt_cleanup(), 0);
        for (int life = 0; life < 2; ++life) {
            // The first start returns 0 and the second 1. With two starts counted, the first
            // cleanup leaves the socket alone and the second removes it. The second life shows
            // that the library can start again after a full stop.
            EXPECT_EQ(zyt_startup(), 0);
            EXPECT_EQ(UDT::startup(), 1);
            const ZYTSOCKET socket = zyt_socket();
            EXPECT_EQ(UDT::cleanup(), 0);
            EXPECT_EQ(zyt_getsockstate(socket), ZYT_SOCK_INIT);
            EXPECT_EQ(zyt_cleanup(), 0);
            EXPECT_EQ(zyt_getsockstate(socket), ZYT_SOCK_NONEXIST);
        }
        exitWithVerdict();
    }

    static void cleanUpUnderBlockedCalls()
    {
        // A sanitizer may start a thread of its own with the first one.
        std::thread([] {}).join();
        const size_t threadsBefore = countEntries("/proc/self/task");

        BlockedCalls blocked;
        const Link lingering = narrowLink();
        lingering.caller.send(randomBytes(200'000));
        BlockedCall closing([&] { return zyt_close(lingering.caller); });
        zyt_epoll_set(blocked.container, ZYT_EPOLL_EMPTY_OK);

        EXPECT_EQ(zyt_cleanup(), 0);
        EXPECT_EQ(closing.result(), 0);
        for (BlockedCall& call : blocked.calls)
            EXPECT_NE(call.result(), 0);
        EXPECT_TRUE(CUDT::existingSockets().empty());
        EXPECT_FALSE(isHeldByThisProcess(blocked.idle.address));
        EXPECT_TRUE(eventually([&] { return countEntries("/proc/self/task") <= threadsBefore; }));
        exitWithVerdict();
    }

    static void cleanUpWhileLingering()
    {
        ScriptedLink link(Mode::File, {{ZYTO_SNDBLOCKING, false}});
        link.socket.send(HELLO);
        link.socket.close();
        BlockedCall cleaning([] { return zyt_cleanup(); });

        // The data is out but not acknowledged, so the cleanup must still be waiting here.
        link.peer.awaitData();
        EXPECT_FALSE(cleaning.hasEnded());
        link.peer.send(lightAck(link.peer.seq(1)));
        link.peer.await(Control::Shutdown);
        EXPECT_EQ(cleaning.result(), 0);
        exitWithVerdict();
    }

    static void exitUnderBlockedCalls()
    {
        // Destroyed after the library's exit handler, so the process ends only if that has ended every call.
        static std::optional<BlockedCalls> blocked;
        // The static has to be declared before the first start, since exit work that is registered
        // later runs earlier. Two starts without a cleanup must not keep the exit from stopping
        // the library.
        zyt_startup();
        zyt_startup();
        blocked.emplace();
        exitWithVerdict();
    }
};

TEST_F(Shutdown, OnlyTheLastCleanupStopsTheLibrary)
{
    EXPECT_EXIT(countStarts(), testing::ExitedWithCode(0), "");
}

TEST_F(Shutdown, CleanupEndsEveryCallAndEveryThread)
{
    EXPECT_EXIT(cleanUpUnderBlockedCalls(), testing::ExitedWithCode(0), "");
}

TEST_F(Shutdown, CleanupLetsABackgroundLingerFinish)
{
    EXPECT_EXIT(cleanUpWhileLingering(), testing::ExitedWithCode(0), "");
}

TEST_F(Shutdown, TheEndOfTheProcessEndsEveryCallWhateverTheCountOfStarts)
{
    EXPECT_EXIT(exitUnderBlockedCalls(), testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace zyt::test
