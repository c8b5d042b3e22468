// A set of sequence numbers kept as ordered, merged ranges: what both loss lists are made of. No lock.
#pragma once

#include "zytcore/wire/sequence.h"

#include <cstdint>
#include <map>

namespace zyt {

/// Memory and time follow the number of ranges held, never their length. Negative numbers, and ranges that run
/// backwards, name nothing.
class SeqRangeSet {
public:
    /// The most that the set spans: more than any buffer holds, and little enough for "earlier" to be unambiguous.
    static constexpr int MAX_SPAN = 1 << 29;

    enum class Refusal { None, Negative, TooBig, TooFar, TooOld };

    /// Adds the range, or says why it cannot.
    Refusal insert(SeqRange range);
    void erase(SeqRange range);
    void eraseUpTo(int32_t seqNo);
    bool overlaps(SeqRange range) const;

    /// How many numbers are held.
    int count() const { return count_; }
    /// The earliest number, or -1.
    int32_t first() const { return ranges_.empty() ? -1 : seqNoAt(ranges_.begin()->second); }

    /// Calls `visit` with each range in order, for as long as it returns true.
    template <typename Visit>
    void forEach(Visit visit) const
    {
        for (const auto& [last, first] : ranges_) {
            if (!visit(SeqRange{seqNoAt(first), seqNoAt(last)}))
                return;
        }
    }

private:
    static int32_t seqNoAt(int64_t position) { return static_cast<int32_t>(position & MAX_SEQ_NO); }
    int64_t positionOf(int32_t seqNo) const;
    void erasePositions(int64_t first, int64_t last);

    // Positions are sequence numbers that do not wrap. The key is a range's last and the value its first, so the
    // common change, taking numbers off the front, is made in place.
    std::map<int64_t, int64_t> ranges_;
    int count_ = 0;
};

} // namespace zyt
