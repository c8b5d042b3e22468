// What the two queues of a port note about a connection. It lies in the connection so that they need not look it up.
#pragma once

#include "zytcore/runtime/clock.h"
#include "zytcore/runtime/relaxed.h"

#include <atomic>

namespace zyt {

/// A place in a `ConnectionHeap`, written only by that heap.
struct HeapNode {
    static constexpr int NOT_IN_HEAP = -1;

    Relaxed<int> heapIndex{NOT_IN_HEAP};

    bool inHeap() const { return heapIndex != NOT_IN_HEAP; }
};

/// Guarded by the lock of the send list.
struct CSndUListNode : HeapNode {
    /// The sender thread has taken the connection out of the heap and will put it back.
    bool beingServed = false;

    /// What other threads asked for meanwhile.
    struct Deferred {
        bool removed = false;
        sync::TimePoint ifUnscheduled{}; ///< Holds only if the connection names no time of its own.
        sync::TimePoint atLatest{};
    } deferred;
};

struct CRcvUListNode : HeapNode {
    /// True from `CRcvQueue::setNewEntry` until the receive queue lets go of the connection.
    std::atomic<bool> onList{false};
    /// Receiver thread only: `finishRound` is owed.
    bool touched = false;
};

} // namespace zyt
