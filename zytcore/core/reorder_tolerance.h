// Holds loss reports back while the missing packets may only have been overtaken, and learns for how long to do so.
// It has no lock and reads no clock.
#pragma once

#include "zytcore/buffer/loss_lists.h"
#include "zytcore/wire/sequence.h"

#include <vector>

namespace zyt {

/// The tolerance, in packets, rises at once to the deepest reordering seen and sinks slowly while there is none.
class ReorderTolerance {
public:
    int tolerance() const { return tolerance_; }
    void setTolerance(int packets) { tolerance_ = packets; }
    /// The deepest reordering seen, less what the tolerance has sunk since.
    int distance() const { return distance_; }

    /// Keeps a gap for `age` to hand back once as many packets as the tolerance have come.
    void holdBack(SeqRange gap, sync::TimePoint now) { freshLoss_.emplace_back(gap.first, gap.last, tolerance_, now); }
    /// Counts one stored packet, and appends to `due` the gaps that have waited long enough.
    void age(std::vector<SeqRange>& due);

    /// A packet came with none overtaken.
    void onOrdered();
    /// A packet came, in its first transmission, `depth` packets late. The tolerance rises no higher than `limit`.
    void onReordered(int32_t seqNo, int depth, int limit, sync::TimePoint now);
    /// A missing packet came again.
    void onRetransmitted(int32_t seqNo, sync::TimePoint now) { revoke(seqNo, now); }
    /// These packets will never come.
    void forget(SeqRange range);

private:
    int revoke(int32_t seqNo, sync::TimePoint now);
    void countTowardsDecay(int& run, int length);

    std::vector<CRcvFreshLoss> freshLoss_; ///< the oldest first
    int tolerance_ = 0;
    int distance_ = 0;
    int consecOrderedDelivery_ = 0;
    int consecEarlyDelivery_ = 0;
};

} // namespace zyt
