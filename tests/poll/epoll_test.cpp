/*
 * Drives CEPoll directly, with plain numbers for sockets: a test plays the socket by posting event
 * bits for its number. A subscription has two halves, the mask held in the container and the
 * container's id held with the socket, and a post needs the ids to find the containers. The waits
 * then read the same ready state in different shapes: sets, an array of records or a map. Where a
 * wait has to block, it runs on a second thread while the test changes the registry.
 */
#include "zytcore/poll/epoll.h"

#include "tests/support/blocked_call.h"
#include "zytcore/runtime/errors.h"

#include <gmock/gmock.h>

#include <sys/socket.h>

#include <functional>

namespace zyt::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

constexpr int READ = ZYT_EPOLL_READ, WRITE = ZYT_EPOLL_WRITE, ERROR = ZYT_EPOLL_ERROR, EDGE = ZYT_EPOLL_ET;

using Events = std::vector<std::pair<int, int>>;

// Zero means that nothing was thrown, so tests can expect success and failure through the same
// comparison. Exceptions of other types pass through.
int errorOf(const std::function<void()>& call)
{
    try {
        call();
        return 0;
    } catch (const CUDTException& error) {
        return error.getErrorCode();
    }
}

class Polling : public testing::Test {
protected:
    // Both calls are needed: without addId the later posts would not know of this container. A
    // mask that update_usock refuses throws before the id is added.
    void subscribe(int socket, int events)
    {
        registry.update_usock(eid, socket, &events);
        registry.addId(watchers[socket], eid);
    }

    // Gives the number of containers in which the post made something newly ready, or -1 for
    // events that are refused. A repeated post of the same state counts 0.
    int post(int socket, int events, bool enable = true)
    {
        return registry.update_events(socket, watchers[socket], events, enable);
    }

    // Polls without sleeping, and uses up the edges that it reports. Keep at most 16 sockets
    // ready: uwait answers one more than the capacity when records are left over, and the loop
    // trusts that count.
    Events pending()
    {
        ZYT_EPOLL_EVENT_STR records[16];
        Events events;
        for (int i = 0, count = registry.uwait(eid, records, 16, 0); i < count; ++i)
            events.emplace_back(records[i].fd, records[i].events);
        return events;
    }

    // The result is the sum over the four sets, so a descriptor that is both readable and writable
    // counts twice.
    int waitForSets(int64_t timeoutMs)
    {
        return registry.wait(eid, &readable, &writable, timeoutMs, &systemReadable, &systemWritable);
    }

    CEPoll registry;
    // Must stay below registry, since members are initialised in the order of declaration.
    int eid = registry.create();
    std::map<int, PollIds> watchers;
    std::set<int> readable, writable, systemReadable, systemWritable;
};

TEST(Containers, IdsCountUpAndWrapToZero)
{
    CEPoll fresh;
    EXPECT_EQ(fresh.create(), 1);
    EXPECT_EQ(fresh.create(), 2);

    // The argument is the last id taken, so 0x7FFFFFFE comes next. After that the count restarts
    // at 0 and 0x7FFFFFFF is not given out.
    CEPoll old(0x7FFFFFFD);
    EXPECT_EQ(old.create(), 0x7FFFFFFE);
    EXPECT_EQ(old.create(), 0);
    EXPECT_EQ(old.create(), 1);
}

TEST_F(Polling, ALevelIsReportedWhileItHoldsAndAnEdgeOnce)
{
    subscribe(9, READ);
    subscribe(7, READ | EDGE);
    // Subscribed without EDGE, yet reported a single time below: this event behaves as an edge by
    // itself.
    subscribe(8, ZYT_EPOLL_CHANGE);
    EXPECT_EQ(post(9, WRITE), 0);
    EXPECT_THAT(pending(), IsEmpty());

    EXPECT_EQ(post(9, READ), 1);
    post(7, READ);
    post(8, ZYT_EPOLL_CHANGE);
    // The order is that in which the sockets became ready, not that of their numbers.
    EXPECT_EQ(pending(), (Events{{9, READ}, {7, READ}, {8, ZYT_EPOLL_CHANGE}}));
    // The edge has been consumed but READ is still set, so posting it again changes nothing. It
    // takes a drop and a new rise, as below, to make another edge.
    EXPECT_EQ(post(7, READ), 0);
    EXPECT_EQ(pending(), (Events{{9, READ}}));

    post(9, READ, false);
    post(7, READ, false);
    EXPECT_THAT(pending(), IsEmpty());
    post(7, READ);
    EXPECT_EQ(pending(), (Events{{7, READ}}));
}

TEST_F(Polling, ANewMaskReplacesTheOldAndKeepsThePostedState)
{
    subscribe(1, READ | WRITE);
    post(1, READ | WRITE);
    subscribe(1, WRITE);
    EXPECT_EQ(pending(), (Events{{1, WRITE}}));
    subscribe(1, ERROR);
    EXPECT_THAT(pending(), IsEmpty());
    // A null mask subscribes to the default events. READ was hidden by the narrower masks but
    // never forgotten, so it shows again without a new post.
    registry.update_usock(eid, 1, nullptr);
    EXPECT_EQ(pending(), (Events{{1, READ | WRITE}}));

    // EDGE is a modifier and names no event to watch, so it is refused on its own.
    EXPECT_EQ(errorOf([&] { subscribe(1, EDGE); }), ZYT_E_BAD_PARAMS);
    EXPECT_EQ(post(1, 0x2), -1);
    // Socket 2 has no subscriber, yet the answer is -1 and not 0: the events are checked even when
    // nobody would receive them.
    EXPECT_EQ(post(2, EDGE), -1);
    // A mask of zero ends the subscription, which leaves the container empty.
    subscribe(1, 0);
    EXPECT_TRUE(registry.empty(eid));
}

TEST_F(Polling, ABreakReachesEvenASubscriberThatWatchesOnlyOneEvent)
{
    subscribe(1, READ);
    post(1, CEPoll::READ_WRITE_ERROR);
    // With ERROR among the posted events the READ mask no longer filters, and WRITE comes through
    // as well.
    EXPECT_EQ(pending(), (Events{{1, READ | WRITE | ERROR}}));

    registry.clearReadWrite(1, eid);
    EXPECT_EQ(pending(), (Events{{1, ERROR}}));
    // A broken socket goes into both sets, hence 2 for one socket, although READ and WRITE were
    // just cleared.
    EXPECT_EQ(waitForSets(0), 2);
    EXPECT_THAT(readable, ElementsAre(1));
    EXPECT_THAT(writable, ElementsAre(1));
}

TEST_F(Polling, ASmallArrayLeavesTheRestForTheNextCall)
{
    for (int socket = 1; socket <= 4; ++socket) {
        subscribe(socket, READ | EDGE);
        post(socket, READ);
    }
    ZYT_EPOLL_EVENT_STR records[2];
    // With no room at all the call merely tells that something is ready: 0 records plus 1 for
    // more. It consumes no edge, as the next calls show.
    EXPECT_EQ(registry.uwait(eid, nullptr, 0, 0), 1);
    // Two records filled, plus 1 because sockets 3 and 4 are still waiting.
    EXPECT_EQ(registry.uwait(eid, records, 2, 0), 3);
    EXPECT_EQ(records[1].fd, 2);
    EXPECT_EQ(registry.uwait(eid, records, 2, 0), 2);
    EXPECT_EQ(records[0].fd, 3);
    EXPECT_EQ(registry.uwait(eid, records, 2, 0), 0);
}

TEST_F(Polling, ASocketForgetsContainersThatAreGoneAndLeavesTheOthersWhenItCloses)
{
    subscribe(1, READ);
    // From here eid names the second container and first the original one, so the next
    // subscriptions give socket 1 two watchers.
    const int first = std::exchange(eid, registry.create());
    subscribe(1, READ);
    subscribe(2, READ);
    EXPECT_EQ(post(1, READ), 2);

    registry.withdraw(1, watchers[1]);
    EXPECT_TRUE(watchers[1].empty());
    EXPECT_TRUE(registry.empty(first));
    // Socket 2 still keeps this container from being empty, otherwise the poll would throw.
    EXPECT_THAT(pending(), IsEmpty());

    registry.release(eid);
    // Releasing a container does not touch the ids held by sockets. The next post finds the id
    // dead and drops it.
    EXPECT_FALSE(watchers[2].empty());
    EXPECT_EQ(post(2, READ), 0);
    EXPECT_TRUE(watchers[2].empty());
}

TEST_F(Polling, ClearingReadyEventsStopsWatchingThem)
{
    subscribe(1, READ);
    subscribe(2, READ | WRITE);
    subscribe(3, READ);
    post(1, READ);
    post(2, READ | WRITE);
    // Socket 1 is ready for READ and watched nothing else, so it goes; socket 2 keeps WRITE;
    // socket 3 was not ready and keeps its READ.
    registry.clear_ready_usocks(eid, READ);

    for (const int socket : {1, 2, 3})
        post(socket, READ);
    EXPECT_EQ(pending(), (Events{{2, WRITE}, {3, READ}}));
}

TEST_F(Polling, EachWaitTellsInItsOwnWayThatTheTimeIsUp)
{
    subscribe(1, READ);
    std::map<int, int> ready;
    const sync::TimePoint start = sync::steady_clock::now();
    EXPECT_EQ(errorOf([&] { waitForSets(0); }), ZYT_E_XMIT_TIMEOUT);
    EXPECT_EQ(errorOf([&] { waitForSets(10); }), ZYT_E_XMIT_TIMEOUT);
    EXPECT_EQ(registry.uwait(eid, nullptr, 0, 10), 0);
    // A zero timeout returns 0 even with the last argument true. With 10 ms, the same argument
    // turns the timeout into an exception.
    EXPECT_EQ(registry.swait(eid, ready, 0, true), 0);
    EXPECT_EQ(registry.swait(eid, ready, 10, false), 0);
    EXPECT_EQ(errorOf([&] { registry.swait(eid, ready, 10, true); }), ZYT_E_XMIT_TIMEOUT);
    // Four of the waits above last 10 ms each.
    EXPECT_GE(sync::steady_clock::now() - start, 40ms);

    post(1, READ);
    EXPECT_EQ(registry.swait(eid, ready, -1, true), 1);
    EXPECT_EQ(ready[1], READ);
}

TEST_F(Polling, FlagsDecideWhichWaitsAreRefused)
{
    std::map<int, int> ready;
    EXPECT_EQ(errorOf([&] { waitForSets(0); }), ZYT_E_EPOLL_EMPTY);
    EXPECT_EQ(errorOf([&] { pending(); }), ZYT_E_EPOLL_EMPTY);
    EXPECT_EQ(errorOf([&] { registry.swait(eid, ready, -1, true); }), ZYT_E_EPOLL_EMPTY);
    // With the last argument false, the empty container is reported as -1 instead of an exception.
    EXPECT_EQ(registry.swait(eid, ready, -1, false), -1);

    EXPECT_EQ(registry.setflags(eid, ZYT_EPOLL_EMPTY_OK), 0);
    EXPECT_EQ(errorOf([&] { waitForSets(0); }), ZYT_E_XMIT_TIMEOUT);
    EXPECT_EQ(errorOf([&] { registry.wait(eid, nullptr, nullptr, -1, nullptr, nullptr); }), ZYT_E_BAD_PARAMS);
    EXPECT_EQ(errorOf([&] { registry.uwait(eid, nullptr, 1, 0); }), ZYT_E_BAD_PARAMS);
    EXPECT_EQ(errorOf([&] { registry.uwait(eid, nullptr, -1, 0); }), ZYT_E_BAD_PARAMS);

    // The answer is the flags as they were before the call, here the 1 of ZYT_EPOLL_EMPTY_OK. The
    // new flag is added to it.
    EXPECT_EQ(registry.setflags(eid, ZYT_EPOLL_NEED_OUTPUT), 1);
    subscribe(1, READ);
    EXPECT_EQ(errorOf([&] { registry.wait(eid, &readable, nullptr, 0, nullptr, nullptr); }), ZYT_E_BAD_PARAMS);
    EXPECT_EQ(errorOf([&] { registry.uwait(eid, nullptr, 0, 0); }), ZYT_E_BAD_PARAMS);

    // -1 reads the flags and changes nothing, while 0 clears them all.
    EXPECT_EQ(registry.setflags(eid, -1), 3);
    EXPECT_EQ(registry.setflags(eid, 0), 3);
    EXPECT_EQ(registry.setflags(eid, -1), 0);
}

TEST_F(Polling, SystemDescriptorsAreWatchedBesideTheSockets)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const Descriptor near(pair[0]), far(pair[1]);

    registry.add_ssock(eid, near.get(), &READ);
    EXPECT_THROW(registry.add_ssock(eid, near.get(), &READ), CUDTException);
    EXPECT_THROW(registry.update_ssock(eid, far.get(), &READ), CUDTException);
    BlockedCall waiting([&] { return waitForSets(-1); });
    // The byte is never read, so this end stays readable for the counts below.
    ASSERT_EQ(write(far.get(), "x", 1), 1);
    EXPECT_EQ(waiting.result(), 1);
    EXPECT_THAT(systemReadable, ElementsAre(near.get()));

    subscribe(1, READ);
    post(1, READ);
    registry.update_ssock(eid, near.get(), nullptr);
    // Socket 1 is readable, and the descriptor is both readable and, through the null mask,
    // writable: 1 + 2.
    EXPECT_EQ(waitForSets(0), 3);
    EXPECT_THAT(systemWritable, ElementsAre(near.get()));
    // The array form has no place for system descriptors, so it refuses a container that holds
    // one.
    EXPECT_EQ(errorOf([&] { pending(); }), ZYT_E_BAD_PARAMS);

    registry.clear_usocks(eid);
    EXPECT_EQ(waitForSets(0), 2);
    registry.setflags(eid, ZYT_EPOLL_NEED_OUTPUT);
    EXPECT_EQ(errorOf([&] { registry.wait(eid, &readable, &writable, 0, &systemReadable, nullptr); }),
              ZYT_E_BAD_PARAMS);
    registry.remove_ssock(eid, near.get());
    EXPECT_EQ(errorOf([&] { waitForSets(0); }), ZYT_E_EPOLL_EMPTY);
}

TEST_F(Polling, WhateverEndsAWaitWakesEveryWaiter)
{
    // Zero stands for a wait that ends because something is ready. The lambdas capture by
    // reference, so they act on the container of the current round.
    const std::pair<std::function<void()>, int> cases[] = {
        {[&] { post(1, READ); }, 0},
        {[&] { subscribe(1, WRITE); }, 0},
        {[&] { registry.withdraw(1, watchers[1]); }, ZYT_E_EPOLL_EMPTY},
        {[&] { registry.clear_usocks(eid); }, ZYT_E_EPOLL_EMPTY},
        {[&] { registry.release(eid); }, ZYT_E_BAD_EPOLL_ID},
    };
    for (const auto& [change, error] : cases) {
        eid = registry.create();
        watchers.clear();
        subscribe(1, READ);
        // Hidden from the READ subscriber, so the waits sleep; the case that switches the mask to
        // WRITE then finds it already set.
        post(1, WRITE);
        BlockedCall forSets([&] { return errorOf([&] { waitForSets(-1); }); });
        // The largest timeout must act as a wait without end, and not overflow into a deadline
        // that has passed.
        BlockedCall forArray([&] { return errorOf([&] { registry.uwait(eid, nullptr, 0, INT64_MAX); }); });
        EXPECT_FALSE(forSets.hasEnded() || forArray.hasEnded());

        change();
        EXPECT_EQ(forSets.result(), error);
        EXPECT_EQ(forArray.result(), error);
    }
}

TEST_F(Polling, NoWakeUpIsLost)
{
    constexpr int ROUNDS = 5000;
    subscribe(1, READ | EDGE);
    std::atomic<int> heard{0};
    std::jthread waiter([&] {
        // heard rises only after READ has been dropped, so the next post is a real edge. A lost
        // wake-up shows as a test that hangs.
        for (ZYT_EPOLL_EVENT_STR record; heard < ROUNDS; ++heard) {
            registry.uwait(eid, &record, 1, -1);
            post(1, READ, false);
        }
    });
    // Posts as the waiter is on its way back to sleep.
    for (int round = 0; round < ROUNDS; ++round) {
        post(1, READ);
        while (heard == round)
            std::this_thread::yield();
    }
}

} // namespace
} // namespace zyt::test
