// The three ways to wait on an event container. They run on application threads, which hold the table lock while they
// look and sleep on the container's condition in between.
#include "zytcore/poll/epoll.h"

#include "zytcore/runtime/errors.h"
#include "zytcore/runtime/logging.h"

#include <algorithm>

namespace zyt {

namespace {

/// System descriptors cannot signal the condition, so a wait looks at them this often.
constexpr sync::Duration DESCRIPTOR_POLL_PERIOD = 10ms;

/// About 35 years: as good as no limit, and far from an overflow.
constexpr int64_t LONGEST_WAIT_MS = int64_t{1} << 40;

void require(bool argumentsAreGood)
{
    if (!argumentsAreGood)
        throw CUDTException(MAJ_NOTSUP, MIN_BAD_PARAMS, 0);
}

// With ZYT_EPOLL_EMPTY_OK set, an empty container may be waited on, for instance while another
// thread is about to subscribe.
bool lacksSubscriptions(const CEPollDesc& container)
{
    return !container.hasSubscriptions() && (container.flags & ZYT_EPOLL_EMPTY_OK) == 0;
}

void requireSubscriptions(const CEPollDesc& container)
{
    if (lacksSubscriptions(container))
        throw CUDTException(MAJ_NOTSUP, MIN_EPOLL_EMPTY, 0);
}

void logDeadlock(int eid)
{
    ZYT_LOG(ealog.Error, "EID:" << eid << " no sockets to check, this would deadlock");
}

// Gives 1 only for a new entry, so a set that was not given or a socket already in it adds nothing
// to the total.
int insertIf(bool ready, std::set<ZYTSOCKET>* sockets, ZYTSOCKET socket)
{
    return ready && sockets && sockets->insert(socket).second ? 1 : 0;
}

} // namespace

// Runs `pass` under the table lock and sleeps between rounds, which gives the lock up. An
// exception from `pass` ends the wait. Since `pass` comes before the look at the clock, a time-out
// of 0 still gets one full look, and a wait whose time has run out gets a last one.
template <class Pass>
int CEPoll::waitUntilFound(int eid, int64_t timeoutMs, Pass pass)
{
    const sync::TimePoint deadline =
        sync::steady_clock::now() +
        sync::milliseconds_from(timeoutMs < 0 ? LONGEST_WAIT_MS : std::min(timeoutMs, LONGEST_WAIT_MS));

    sync::UniqueLock lock(tableLock_);
    // Comparing with the count at the start, instead of testing a flag, ends the waits in progress
    // but lets later ones run.
    for (const uint64_t interruptionsAtStart = interruptions_; interruptions_ == interruptionsAtStart;) {
        // The id is looked up anew in each round, since the container may have been released
        // during the sleep.
        const auto found = containers_.find(eid);
        if (found == containers_.end()) {
            ZYT_LOG(ealog.Error, "EID:" << eid << " INVALID.");
            throw CUDTException(MAJ_NOTSUP, MIN_BAD_EPOLL_ID, 0);
        }
        // This share keeps the condition alive while the thread sleeps on it, even if `release`
        // erases the table's own.
        const std::shared_ptr<CEPollDesc> watched = found->second;
        if (const int count = pass(*watched); count > 0)
            return count;

        const sync::TimePoint now = sync::steady_clock::now();
        if (now >= deadline)
            return 0;
        // A wake-up needs no reason, as the next round checks everything again. With descriptors
        // and a 25 ms time-out, undisturbed sleeps last about 10, 10 and 5 ms.
        watched->changed.wait_until(lock, watched->hasDescriptors() ? std::min(deadline, now + DESCRIPTOR_POLL_PERIOD)
                                                                    : deadline);
    }
    throw CUDTException(MAJ_SETUP, MIN_CLOSED_IN_SETUP, 0);
}

int CEPoll::wait(int eid, std::set<ZYTSOCKET>* readable, std::set<ZYTSOCKET>* writable, int64_t timeoutMs,
                 std::set<int>* systemReadable, std::set<int>* systemWritable)
{
    // With no set to fill, a wait could find nothing to return, so it needs a time limit to end.
    require(readable || writable || systemReadable || systemWritable || timeoutMs >= 0);
    for (std::set<int>* output : {readable, writable, systemReadable, systemWritable}) {
        if (output)
            output->clear();
    }

    const int total = waitUntilFound(eid, timeoutMs, [&](CEPollDesc& watched) {
        // Checked in every round, because the last subscription can go while the thread sleeps.
        if (lacksSubscriptions(watched) && !watched.hasDescriptors()) {
            logDeadlock(eid);
            throw CUDTException(MAJ_NOTSUP, MIN_EPOLL_EMPTY, 0);
        }
        if (watched.flags & ZYT_EPOLL_NEED_OUTPUT) {
            require(!watched.hasDescriptors() || (systemReadable && systemWritable));
            require(!watched.hasSubscriptions() || (readable && writable));
        }

        int count = 0;
        watched.reportNotices(watched.noticeCount(), [&](const ZYT_EPOLL_EVENT_STR& notice) {
            // An error goes into both sets, so a socket with only an error pending counts as 2 if
            // both were given.
            count += insertIf(notice.events & (ZYT_EPOLL_READ | ZYT_EPOLL_ERROR), readable, notice.fd);
            count += insertIf(notice.events & (ZYT_EPOLL_WRITE | ZYT_EPOLL_ERROR), writable, notice.fd);
        });
        return count + watched.pollDescriptors(systemReadable, systemWritable);
    });
    if (total == 0)
        throw CUDTException(MAJ_AGAIN, MIN_XMIT_TIMEOUT, 0);
    return total;
}

int CEPoll::uwait(int eid, ZYT_EPOLL_EVENT_STR* events, int capacity, int64_t timeoutMs)
{
    // A null array is accepted only with a capacity of 0.
    require(capacity == 0 || (capacity > 0 && events));
    const auto room = static_cast<size_t>(capacity);

    return waitUntilFound(eid, timeoutMs, [&](CEPollDesc& watched) {
        requireSubscriptions(watched);
        require(room > 0 || (watched.flags & ZYT_EPOLL_NEED_OUTPUT) == 0);
        require(!watched.hasDescriptors());

        // Taken before reporting, which can erase notices that held only edge-triggered events.
        const size_t pending = watched.noticeCount();
        watched.reportNotices(room, [&](const ZYT_EPOLL_EVENT_STR& notice) { *events++ = notice; });
        // With a capacity of 4, 3 pending notices return 3, while 9 fill the array and return 5.
        // The result is 0 only if nothing was pending, so `events` has not moved when another
        // round follows.
        return static_cast<int>(std::min(pending, room + 1));
    });
}

int CEPoll::swait(int eid, std::map<ZYTSOCKET, int>& ready, int64_t timeoutMs, bool throwing)
{
    // The lock covers this statement only, because `waitUntilFound` takes it itself. A wait with a
    // time limit skips this check, and `requireSubscriptions` then throws for an empty container
    // whatever `throwing` says.
    if (sync::ScopedLock lock(tableLock_); timeoutMs < 0 && lacksSubscriptions(container(eid))) {
        logDeadlock(eid);
        if (throwing)
            throw CUDTException(MAJ_NOTSUP, MIN_EPOLL_EMPTY, 0);
        return -1;
    }

    ready.clear();
    const int count = waitUntilFound(eid, timeoutMs, [&](CEPollDesc& watched) {
        requireSubscriptions(watched);
        require(!watched.hasDescriptors());
        watched.reportNotices(watched.noticeCount(),
                              [&](const ZYT_EPOLL_EVENT_STR& notice) { ready[notice.fd] = notice.events; });
        return static_cast<int>(ready.size());
    });
    // A time-out of 0 is a mere query, so finding nothing returns 0 here, where `wait` would
    // throw.
    if (count == 0 && timeoutMs != 0 && throwing)
        throw CUDTException(MAJ_AGAIN, MIN_XMIT_TIMEOUT, 0);
    return count;
}

void CEPoll::interruptWaits()
{
    sync::ScopedLock lock(tableLock_);
    // Counted under the lock before the wake-up, so that each woken waiter sees the new number and
    // leaves its loop.
    ++interruptions_;
    for (const auto& [eid, watched] : containers_)
        watched->changed.notify_all();
}

} // namespace zyt
