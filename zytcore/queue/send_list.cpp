// The send schedule, and the sleep of the sender thread until its earliest time.
#include "zytcore/queue/send_list.h"

#include "zytcore/runtime/errors.h"

#include <algorithm>
#include <utility>

namespace zyt {

namespace {

/// In a fast stream the sender thread would be woken for every few packets, which costs more than sending them. Once
/// a sleep has ended sooner than this, it lets this much time's worth gather instead; the pacer makes the delay good.
constexpr sync::Duration GATHERING_TIME = std::chrono::microseconds(50);

/// The earlier of two times, either of which may be unset.
sync::TimePoint earlierOf(sync::TimePoint a, sync::TimePoint b)
{
    return sync::isZero(a) ? b : sync::isZero(b) ? a : std::min(a, b);
}

void defer(CSndUListNode::Deferred& deferred, CSndUList::EReschedule mode, sync::TimePoint time)
{
    sync::TimePoint& wish = mode == CSndUList::RESCHEDULE_KEEP ? deferred.ifUnscheduled : deferred.atLatest;
    wish = earlierOf(wish, time);
}

sync::TimePoint nextTurn(const CSndUListNode::Deferred& deferred, sync::TimePoint ownTime)
{
    const bool hasOwnTime = !deferred.removed && !sync::isZero(ownTime);
    return earlierOf(hasOwnTime ? ownTime : deferred.ifUnscheduled, deferred.atLatest);
}

} // namespace

void CSndUList::update(Connection& connection, EReschedule mode, sync::TimePoint time)
{
    // Any time in the past means "at once", but zero would read as "not set".
    time = std::max(time, sync::TimePoint{sync::Duration{1}});
    {
        const sync::ScopedLock lock(lock_);
        if (!schedule(connection, mode, time) || time >= sleepingUntil_)
            return;
        sleepingUntil_ = {};
    }
    timer_.interrupt();
}

/// Whether the heap has changed.
bool CSndUList::schedule(Connection& connection, EReschedule mode, sync::TimePoint time)
{
    CSndUListNode& node = connection.sndListNode;
    if (closed_)
        return false;
    if (node.beingServed) {
        defer(node.deferred, mode, time);
        return false;
    }
    if (node.inHeap()) {
        if (mode == RESCHEDULE_KEEP || time >= heap_.timeOf(node))
            return false;
        heap_.reschedule(node, time);
        return true;
    }
    try {
        heap_.insert(connection.shared_from_this(), node, time);
    } catch (const std::bad_alloc&) {
        throw CUDTException(MAJ_SYSTEMRES, MIN_NO_BUFFER, 0);
    }
    return true;
}

void CSndUList::remove(Connection& connection)
{
    std::shared_ptr<Connection> droppedAfterUnlock;
    const sync::ScopedLock lock(lock_);
    CSndUListNode& node = connection.sndListNode;
    if (node.beingServed)
        node.deferred = {.removed = true};
    else if (node.inHeap())
        droppedAfterUnlock = heap_.remove(node);
}

sync::TimePoint CSndUList::getNextProcTime() const
{
    const sync::ScopedLock lock(lock_);
    return heap_.empty() ? sync::TimePoint{} : heap_.earliestTime();
}

std::optional<sync::TimePoint> CSndUList::waitUntilDue()
{
    sync::UniqueLock lock(lock_);
    if (streaming_) {
        // `sleepingUntil_` stays unset, so nobody spends a system call on ending this sleep.
        if (const sync::TimePoint now = sync::steady_clock::now(); now < heap_.earliestTime())
            sleepUnlocked(lock, now + GATHERING_TIME);
    }
    while (!closed_) {
        const sync::TimePoint now = sync::steady_clock::now();
        const sync::TimePoint due = heap_.earliestTime();
        if (due <= now)
            return now;

        sleepingUntil_ = due;
        sleepUnlocked(lock, due);
        sleepingUntil_ = {};
        streaming_ = sync::steady_clock::now() - now < GATHERING_TIME;
    }
    return std::nullopt;
}

void CSndUList::sleepUnlocked(sync::UniqueLock& lock, sync::TimePoint until)
{
    // Taken under the lock, the token makes an interrupt count that comes before the sleep has begun.
    const sync::CTimer::Token token = timer_.token();
    lock.unlock();
    timer_.sleep_until(until, token);
    lock.lock();
}

void CSndUList::pop(sync::TimePoint now, std::vector<std::shared_ptr<Connection>>& due)
{
    const sync::ScopedLock lock(lock_);
    while (heap_.earliestTime() <= now) {
        CSndUListNode& node = heap_.earliest().sndListNode;
        // The slot comes first: if there is no memory for it, the connection stays scheduled.
        std::shared_ptr<Connection>& slot = due.emplace_back();
        slot = heap_.remove(node);
        node.beingServed = true;
    }
}

void CSndUList::putBack(Connection& connection, sync::TimePoint next)
{
    const sync::ScopedLock lock(lock_);
    CSndUListNode& node = connection.sndListNode;
    node.beingServed = false;
    const sync::TimePoint time = nextTurn(std::exchange(node.deferred, {}), next);
    if (!sync::isZero(time))
        schedule(connection, RESCHEDULE_EARLIER, time);
}

void CSndUList::close()
{
    {
        const sync::ScopedLock lock(lock_);
        closed_ = true;
    }
    timer_.interrupt();

    for (;;) {
        std::shared_ptr<Connection> droppedAfterUnlock;
        const sync::ScopedLock lock(lock_);
        if (heap_.empty())
            return;
        droppedAfterUnlock = heap_.remove(heap_.earliest().sndListNode);
    }
}

} // namespace zyt
