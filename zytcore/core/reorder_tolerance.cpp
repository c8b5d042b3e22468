/*
 * Counts down a time to live, measured in packets, on each gap that waits in freshLoss_, and hands
 * the gap over once it has run out. A late packet takes its number out of the waiting records and
 * may raise the tolerance, while runs of ordered or early packets lower it for gaps still to come.
 * For one packet, holdBack must precede age, since that packet uses up the first count.
 */
#include "zytcore/core/reorder_tolerance.h"

#include <algorithm>

namespace zyt {

namespace {

// The tolerance sinks by one after this many packets in order, or this many that were late but well within it.
constexpr int ORDERED_RUN = 50;
constexpr int EARLY_RUN = 10;
constexpr int WELL_WITHIN_TTL = 2;

} // namespace

// With a tolerance of 2, the packet that reveals a gap lowers its count to 1, the next one to 0,
// and the one after that makes it due.
void ReorderTolerance::age(std::vector<SeqRange>& due)
{
    auto waiting = freshLoss_.begin();
    for (; waiting != freshLoss_.end() && waiting->ttl <= 0; ++waiting)
        due.push_back({waiting->first, waiting->last});
    freshLoss_.erase(freshLoss_.begin(), waiting);
    for (CRcvFreshLoss& loss : freshLoss_)
        --loss.ttl;
}

void ReorderTolerance::onOrdered()
{
    countTowardsDecay(consecOrderedDelivery_, ORDERED_RUN);
}

void ReorderTolerance::onReordered(int32_t seqNo, int depth, int limit, sync::TimePoint now)
{
    distance_ = std::max(distance_, depth);
    const bool exceeded = depth > tolerance_;
    if (exceeded)
        tolerance_ = std::min(depth, limit);

    // This must come before the return below, or a number that has arrived would stay on record as
    // missing.
    const int ttlLeft = revoke(seqNo, now);
    if (tolerance_ == 0)
        return;
    consecOrderedDelivery_ = 0;
    if (exceeded)
        consecEarlyDelivery_ = 0;
    else if (ttlLeft > WELL_WITHIN_TTL)
        countTowardsDecay(consecEarlyDelivery_, EARLY_RUN);
}

void ReorderTolerance::forget(SeqRange range)
{
    const auto kept = std::find_if(freshLoss_.begin(), freshLoss_.end(), [&](CRcvFreshLoss& loss) {
        return loss.revoke(range.first, range.last) != REVOKE_DELETE;
    });
    freshLoss_.erase(freshLoss_.begin(), kept);
}

/// Returns the time to live of the record that held the number, or else of the last record.
int ReorderTolerance::revoke(int32_t seqNo, sync::TimePoint now)
{
    int ttl = 0;
    for (auto loss = freshLoss_.begin(); loss != freshLoss_.end(); ++loss) {
        ttl = loss->ttl;
        const RevokeResult result = loss->revoke(seqNo);
        if (result == REVOKE_NONE)
            continue;
        if (result == REVOKE_DELETE) {
            freshLoss_.erase(loss);
        } else if (result == REVOKE_SPLIT) {
            // Both halves keep the old time to live. If 12 arrives out of 10 to 14, the records
            // become 10 to 11 and 13 to 14; the upper half is built first because it needs the old
            // end.
            const CRcvFreshLoss rest(SeqNoTools::next(seqNo), loss->last, ttl, now);
            loss->last = SeqNoTools::previous(seqNo);
            freshLoss_.insert(loss + 1, rest);
        }
        break;
    }
    return ttl;
}

void ReorderTolerance::countTowardsDecay(int& run, int length)
{
    if (++run < length)
        return;
    run = 0;
    if (tolerance_ > 0) {
        --tolerance_;
        distance_ = std::max(distance_ - 1, 0);
    }
}

} // namespace zyt
