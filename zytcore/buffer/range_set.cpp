// The set of sequence-number ranges behind the loss lists.
#include "zytcore/buffer/range_set.h"

#include <algorithm>
#include <utility>

namespace zyt {

namespace {

// A range that runs backwards fails the length test.
bool namesNumbers(SeqRange range)
{
    return range.first >= 0 && range.last >= 0 && SeqNoTools::length(range.first, range.last) <= SEQ_NO_THRESHOLD;
}

} // namespace

// The position nearest to the earliest one held.
int64_t SeqRangeSet::positionOf(int32_t seqNo) const
{
    // The first range into an empty set takes its numbers as positions. Later ones are placed
    // relative to the earliest, even below zero: if that is number 0 at position 0, MAX_SEQ_NO
    // just before it gets position -1, which seqNoAt masks back.
    return ranges_.empty() ? seqNo : ranges_.begin()->second + SeqNoTools::offset(first(), seqNo);
}

SeqRangeSet::Refusal SeqRangeSet::insert(SeqRange range)
{
    if (range.first < 0 || range.last < 0)
        return Refusal::Negative;
    const int64_t length = SeqNoTools::length(range.first, range.last);
    if (length > MAX_SPAN)
        return Refusal::TooBig;

    int64_t first = positionOf(range.first);
    int64_t last = first + length - 1;
    // This and the next test keep the distance from the earliest to the latest position below
    // MAX_SPAN. They come before any change, so a refusal leaves the set intact.
    if (!ranges_.empty() && last - ranges_.begin()->second >= MAX_SPAN)
        return Refusal::TooFar;
    if (!ranges_.empty() && ranges_.rbegin()->first - first >= MAX_SPAN)
        return Refusal::TooOld;

    // Swallow the ranges that overlap or touch. One of their nodes is used again, so nothing can fail half-way.
    decltype(ranges_)::node_type node;
    // Keys are the ends of ranges, so searching from first - 1 also finds a range that ends right
    // before the new one. With 5 to 7 and 10 to 12 held, inserting 8 to 9 swallows both: the count
    // drops from 6 to 0, then rises by 8 for 5 to 12.
    auto next = ranges_.lower_bound(first - 1);
    while (next != ranges_.end() && next->second <= last + 1) {
        node = ranges_.extract(next++);
        first = std::min(first, node.mapped());
        last = std::max(last, node.key());
        count_ -= static_cast<int>(node.key() - node.mapped() + 1);
    }
    if (node) {
        node.key() = last;
        node.mapped() = first;
        ranges_.insert(next, std::move(node));
    } else {
        // The only allocation in this function. If it throws, neither the ranges nor the count
        // have changed.
        ranges_.emplace_hint(next, last, first);
    }
    count_ += static_cast<int>(last - first + 1);
    return Refusal::None;
}

void SeqRangeSet::erasePositions(int64_t first, int64_t last)
{
    auto range = ranges_.lower_bound(first);
    while (range != ranges_.end() && range->second <= last) {
        auto& [heldLast, heldFirst] = *range;
        // Erasing 7 to 9 from 5 to 12 puts 5 to 6 in front as a new range, takes 3 off the count
        // and leaves 10 to 12 in the old node, whose key 12 stays valid.
        if (heldFirst < first)
            ranges_.emplace_hint(range, first - 1, heldFirst);
        count_ -= static_cast<int>(std::min(last, heldLast) - std::max(first, heldFirst) + 1);
        if (heldLast > last) {
            heldFirst = last + 1;
            // The ranges are ordered and apart, so no later one can reach back to `last`.
            return;
        }
        range = ranges_.erase(range);
    }
}

void SeqRangeSet::erase(SeqRange range)
{
    if (ranges_.empty() || !namesNumbers(range))
        return;
    const int64_t first = positionOf(range.first);
    erasePositions(first, first + SeqNoTools::length(range.first, range.last) - 1);
}

void SeqRangeSet::eraseUpTo(int32_t seqNo)
{
    // A number before the earliest gives an end below the start, and nothing is erased.
    if (!ranges_.empty() && seqNo >= 0)
        erasePositions(ranges_.begin()->second, positionOf(seqNo));
}

bool SeqRangeSet::overlaps(SeqRange range) const
{
    if (!namesNumbers(range))
        return false;
    const int64_t first = positionOf(range.first);
    const auto held = ranges_.lower_bound(first);
    // The range found is the first that ends at or after `first`; it overlaps if it also begins
    // before the end of the one asked about.
    return held != ranges_.end() && held->second < first + SeqNoTools::length(range.first, range.last);
}

} // namespace zyt
