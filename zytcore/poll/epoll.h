// The registry of event containers. Application threads subscribe and wait; the engine's threads post readiness. One
// table lock guards every container and every PollIds. It is the innermost lock: callers may hold any other.
#pragma once

#include "zytcore/poll/container.h"
#include "zytcore/runtime/sync.h"

#include <zyt/zyt.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>

namespace zyt {

/// The ids of the containers that watch one socket. Only CEPoll reads and changes them, under its table lock.
class PollIds {
public:
    /// Takes no lock.
    bool empty() const { return empty_; }

private:
    friend class CEPoll;

    std::set<int> ids_;
    std::atomic<bool> empty_{true};
};

/// An operation that takes a container id throws MIN_BAD_EPOLL_ID if there is no such container, unless noted.
class CEPoll {
public:
    /// Every event that can be posted.
    static constexpr int EVENT_TYPES = ZYT_EPOLL_READ | ZYT_EPOLL_WRITE | ZYT_EPOLL_ERROR | ZYT_EPOLL_CHANGE;
    /// What a null mask subscribes to, and what a broken connection posts.
    static constexpr int READ_WRITE_ERROR = ZYT_EPOLL_READ | ZYT_EPOLL_WRITE | ZYT_EPOLL_ERROR;

    /// Container ids count up from `lastId` + 1.
    explicit CEPoll(int lastId = 0) : lastId_(lastId) {}

    // The side of a socket. None of these throws for a container that is gone.

    /// Sets or clears events of a socket in the containers that watch it, and wakes their waiters. Returns how many
    /// containers that concerned, or -1 if `events` holds anything but event types. Nearly free while nobody polls.
    int update_events(ZYTSOCKET socket, PollIds& watchers, int events, bool enable)
    {
        if (watchers.empty() && (events & ~EVENT_TYPES) == 0)
            return 0;
        return post(socket, watchers, events, enable);
    }

    void addId(PollIds& watchers, int eid);
    void removeId(PollIds& watchers, int eid);

    /// Clears read and write readiness of a socket in one container.
    void clearReadWrite(ZYTSOCKET socket, int eid);

    /// Takes a closing socket out of every container that watches it, and empties `watchers`.
    void withdraw(ZYTSOCKET socket, PollIds& watchers);

    // The side of the application.

    /// Returns the id of a new container.
    int create();
    int release(int eid);

    /// Adds flags; 0 clears all and -1 changes nothing. Returns the flags as they were.
    int setflags(int eid, int32_t flags);

    /// Subscribes a socket, replaces its subscription or, with a mask of 0, removes it.
    int update_usock(int eid, ZYTSOCKET socket, const int* events);
    int clear_usocks(int eid);

    /// Stops watching `events` on the sockets that have one of them pending.
    void clear_ready_usocks(int eid, int events);

    /// Whether the container has no subscription of a library socket.
    bool empty(int eid);

    int add_ssock(int eid, int descriptor, const int* events);
    int update_ssock(int eid, int descriptor, const int* events);
    int remove_ssock(int eid, int descriptor);

    // The waits. A negative time-out means none.

    /// Fills the sets that are given and returns their total size. Throws MIN_XMIT_TIMEOUT when the time is up.
    int wait(int eid, std::set<ZYTSOCKET>* readable, std::set<ZYTSOCKET>* writable, int64_t timeoutMs,
             std::set<int>* systemReadable, std::set<int>* systemWritable);

    /// Returns the number of records written, `capacity` + 1 if more are pending, or 0 when the time is up.
    int uwait(int eid, ZYT_EPOLL_EVENT_STR* events, int capacity, int64_t timeoutMs);

    /// Maps each ready socket to its events and returns their number. With `throwing` off, a wait that runs out
    /// returns 0, and one that could never end returns -1.
    int swait(int eid, std::map<ZYTSOCKET, int>& ready, int64_t timeoutMs, bool throwing);

    /// Makes every wait that is in progress throw MIN_CLOSED_IN_SETUP, for the library's shutdown.
    void interruptWaits();

private:
    int post(ZYTSOCKET socket, PollIds& watchers, int events, bool enable);

    /// Repeats `pass` on the container until it finds something, and returns that count, or 0 when the time is up.
    template <class Pass>
    int waitUntilFound(int eid, int64_t timeoutMs, Pass pass);

    // These two need the table lock.
    CEPollDesc* find(int eid);
    CEPollDesc& container(int eid);

    sync::Mutex tableLock_;
    int lastId_;
    /// Shared with the waiters, who sleep on a container's condition and so must outlast its release.
    std::map<int, std::shared_ptr<CEPollDesc>> containers_;
    uint64_t interruptions_ = 0;
};

} // namespace zyt
