// Connections ordered by the time at which each is due. It has no lock of its own.
#pragma once

#include "zytcore/queue/schedule_nodes.h"
#include "zytcore/runtime/clock.h"

#include <memory>
#include <vector>

namespace zyt {

class Connection;

/// The deadline of a wait that has none.
inline constexpr sync::TimePoint NEVER = sync::TimePoint::max();

/// A binary heap that keeps its connections alive. Every change costs O(log n).
class ConnectionHeap {
public:
    bool empty() const { return entries_.empty(); }
    /// NEVER if the heap is empty.
    sync::TimePoint earliestTime() const { return empty() ? NEVER : entries_.front().time; }
    Connection& earliest() const { return *entries_.front().connection; }
    sync::TimePoint timeOf(const HeapNode& node) const { return entries_[indexOf(node)].time; }

    /// `node` lies in `connection` and is in no heap. Nothing changes if this throws.
    void insert(const std::shared_ptr<Connection>& connection, HeapNode& node, sync::TimePoint time);
    void reschedule(const HeapNode& node, sync::TimePoint time);
    /// Returns the heap's reference, for the caller to drop where a destructor may run.
    std::shared_ptr<Connection> remove(HeapNode& node);

private:
    struct Entry {
        sync::TimePoint time;
        HeapNode* node;
        std::shared_ptr<Connection> connection;
    };

    static size_t indexOf(const HeapNode& node) { return static_cast<size_t>(node.heapIndex.load()); }
    void restoreOrder(size_t index);
    void exchange(size_t a, size_t b);

    std::vector<Entry> entries_;
};

} // namespace zyt
