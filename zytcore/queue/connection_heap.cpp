// The heap behind the send schedule and the receiver thread's timers.
#include "zytcore/queue/connection_heap.h"

#include <utility>

namespace zyt {

// Keeps a binary min-heap in a vector, with the earliest entry in front. Each entry's position is
// written into its node, so that reschedule and remove find it without a search. A change touches
// one entry, then restoreOrder moves it to its place while exchange keeps the positions true.
void ConnectionHeap::insert(const std::shared_ptr<Connection>& connection, HeapNode& node, sync::TimePoint time)
{
    entries_.push_back({time, &node, connection});
    node.heapIndex = static_cast<int>(entries_.size() - 1);
    restoreOrder(entries_.size() - 1);
}

void ConnectionHeap::reschedule(const HeapNode& node, sync::TimePoint time)
{
    const size_t index = indexOf(node);
    entries_[index].time = time;
    restoreOrder(index);
}

std::shared_ptr<Connection> ConnectionHeap::remove(HeapNode& node)
{
    const size_t index = indexOf(node);
    // Swapping with the last entry lets pop_back remove it without shifting others. The swap also
    // writes the departing node's index, so NOT_IN_HEAP must be set afterwards.
    exchange(index, entries_.size() - 1);
    auto connection = std::move(entries_.back().connection);
    entries_.pop_back();
    node.heapIndex = HeapNode::NOT_IN_HEAP;
    if (index < entries_.size())
        restoreOrder(index);
    return connection;
}

/// Moves one entry up or down to where it belongs.
void ConnectionHeap::restoreOrder(size_t index)
{
    const auto earlier = [this](size_t a, size_t b) { return entries_[a].time < entries_[b].time; };

    // At most one of the two loops moves the entry, since one that rises is earlier than
    // everything below it.
    for (; index > 0 && earlier(index, (index - 1) / 2); index = (index - 1) / 2)
        exchange(index, (index - 1) / 2);

    for (size_t child = 2 * index + 1; child < entries_.size(); child = 2 * index + 1) {
        if (child + 1 < entries_.size() && earlier(child + 1, child))
            ++child;
        if (!earlier(child, index))
            break;
        exchange(index, child);
        index = child;
    }
}

void ConnectionHeap::exchange(size_t a, size_t b)
{
    std::swap(entries_[a], entries_[b]);
    entries_[a].node->heapIndex = static_cast<int>(a);
    entries_[b].node->heapIndex = static_cast<int>(b);
}

} // namespace zyt
