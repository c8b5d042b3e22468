// The sequence numbers that the sender has to send again, and those that the receiver is missing.
//
// Neither list has a lock: the engine guards each with its lock for that side. An empty list holds no memory, and
// every operation costs O(log n) in the ranges held, plus the ranges it removes or reports.
#pragma once

#include "zytcore/buffer/range_set.h"
#include "zytcore/runtime/clock.h"

#include <cstdint>
#include <span>

namespace zyt {

class CSndLossList {
public:
    /// Returns how many of the numbers are new. A range that is negative, runs backwards or lies a quarter of the
    /// circle from the rest is logged and ignored.
    int insert(int32_t first, int32_t last);
    /// Removes every number up to and including `seqNo`.
    void removeUpTo(int32_t seqNo) { lost_.eraseUpTo(seqNo); }
    /// Removes and returns the earliest number; -1 if there is none.
    int32_t popLostSeq();
    int getLossLength() const { return lost_.count(); }
    /// Prints the ranges to standard output.
    void traceState() const;

private:
    SeqRangeSet lost_;
};

class CRcvLossList {
public:
    /// The range may lie before, among or after those held, and overlap them. Refuses what the sender's list refuses.
    void insert(int32_t first, int32_t last);
    /// True if the number was in the list.
    bool remove(int32_t seqNo);
    /// Always true. A range that runs backwards removes nothing.
    bool remove(int32_t first, int32_t last);
    bool find(int32_t first, int32_t last) const { return lost_.overlaps({first, last}); }
    int getLossLength() const { return lost_.count(); }
    /// -1 if the list is empty.
    int32_t getFirstLostSeq() const { return lost_.first(); }
    /// Writes the earliest ranges as the body of a loss report, while two words of room are left. Returns the number
    /// of words written.
    size_t getLossArray(std::span<uint32_t> words) const;

private:
    SeqRangeSet lost_;
};

enum RevokeResult { REVOKE_NONE, REVOKE_SHRUNK, REVOKE_SPLIT, REVOKE_DELETE };

/// A gap that is not reported yet, in case its packets were only overtaken.
struct CRcvFreshLoss {
    CRcvFreshLoss(int32_t first, int32_t last, int ttl, sync::TimePoint now)
        : first(first), last(last), ttl(ttl), detected(now)
    {}

    /// One packet has come. The record is unchanged by REVOKE_SPLIT and REVOKE_DELETE, which the caller carries out.
    RevokeResult revoke(int32_t seqNo);
    /// A range is given up, and with it everything older in a record that it reaches or has passed.
    RevokeResult revoke(int32_t low, int32_t high);

    int32_t first;
    int32_t last;
    /// The packets still to arrive before the gap is reported.
    int ttl;
    sync::TimePoint detected;
};

} // namespace zyt
