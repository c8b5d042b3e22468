// The schedule of a port's sender thread: which connection wants to send when. Any thread may change it.
#pragma once

#include "zytcore/queue/connection.h"
#include "zytcore/queue/connection_heap.h"
#include "zytcore/runtime/clock.h"
#include "zytcore/runtime/sync.h"

#include <memory>
#include <optional>
#include <vector>

namespace zyt {

/// Its lock is innermost: no connection is called or destroyed under it.
class CSndUList {
public:
    /// What `update` does to a connection that is scheduled already.
    enum EReschedule {
        RESCHEDULE_KEEP = 0,   ///< It keeps its time.
        RESCHEDULE_EARLIER = 1 ///< It moves to the new time if that is earlier.
    };

    explicit CSndUList(sync::CTimer& timer) : timer_(timer) {}

    /// Schedules a connection, which a `shared_ptr` must own. A call made while the sender thread is in the
    /// connection's `packData` counts as made just after it: it is not lost, and RESCHEDULE_KEEP does not undo the
    /// pacing. Throws `CUDTException` 3002 if the heap cannot grow.
    void update(Connection& connection, EReschedule mode, sync::TimePoint time);
    /// Does not wait for a `packData` in progress, but the time which that returns is ignored.
    void remove(Connection& connection);
    /// The earliest time in the schedule, or the zero time point.
    sync::TimePoint getNextProcTime() const;

    // Sender thread.

    /// Sleeps until a connection is due and returns the time then, or nothing once the list is closed.
    std::optional<sync::TimePoint> waitUntilDue();
    /// Takes out every connection that is due, the earliest first. Each must be given to `putBack`.
    void pop(sync::TimePoint now, std::vector<std::shared_ptr<Connection>>& due);
    /// Ends a connection's turn. `next` is when it wants another, or the zero time point.
    void putBack(Connection& connection, sync::TimePoint next);

    /// Lets go of every connection, takes none from now on, and ends the wait.
    void close();

private:
    bool schedule(Connection& connection, EReschedule mode, sync::TimePoint time);
    void sleepUnlocked(sync::UniqueLock& lock, sync::TimePoint until);

    sync::CTimer& timer_;
    mutable sync::Mutex lock_;
    ConnectionHeap heap_;
    /// The zero time point while the thread is awake, has been woken or is about to look by itself.
    sync::TimePoint sleepingUntil_{};
    bool streaming_ = false; ///< The thread's latest wait for work was very short.
    bool closed_ = false;
};

} // namespace zyt
