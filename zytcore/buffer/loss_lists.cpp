// The two loss lists and the record of a fresh loss. Each runs under the engine's lock for its side.
#include "zytcore/buffer/loss_lists.h"

#include "zytcore/runtime/logging.h"

#include <iostream>

namespace zyt {

namespace {

using Refusal = SeqRangeSet::Refusal;

/// In a loss report, marks the first number of a range; the last follows in the next word.
constexpr uint32_t RANGE_MARK = 0x80000000;

} // namespace

// Numbers already held are not counted twice: with 10 to 12 in the list, inserting 12 to 15
// returns 3. A refused range leaves the set as it was, so the result is 0.
int CSndLossList::insert(int32_t first, int32_t last)
{
    const int before = lost_.count();
    switch (const Refusal refusal = lost_.insert({first, last})) {
    case Refusal::None:
        break;
    case Refusal::Negative:
        ZYT_LOGF(qslog.Error, "IPE: Tried to insert negative seqno %d:%d into sender's loss list. Ignoring.", first,
                 last);
        break;
    case Refusal::TooBig:
        ZYT_LOG(qslog.Error, "IPE: Tried to insert too big range of seqno: "
                                 << SeqNoTools::length(first, last) << ". Ignoring. seqno " << first << ":" << last);
        break;
    // Both refusals come only from a set that holds something, so the first number in the message
    // is a real one.
    case Refusal::TooFar:
    case Refusal::TooOld:
        ZYT_LOGF(qslog.Error, "IPE: New loss record is %s. Ignoring. First loss seqno %d, insert seqno %d:%d",
                 refusal == Refusal::TooOld ? "too old" : "too far from the first record", lost_.first(), first, last);
        break;
    }
    return lost_.count() - before;
}

// On an empty list first() gives -1, which eraseUpTo ignores, and the caller gets the -1.
// Otherwise nothing lies before the earliest number, so exactly one is erased.
int32_t CSndLossList::popLostSeq()
{
    const int32_t seqNo = lost_.first();
    lost_.eraseUpTo(seqNo);
    return seqNo;
}

void CSndLossList::traceState() const
{
    int index = 0;
    lost_.forEach([&index](SeqRange range) {
        std::cout << index++ << ":[" << range.first;
        // A single number is printed without its end: 5 to 7 and 9 give "0:[5, 7], 1:[9], ".
        if (range.last != range.first)
            std::cout << ", " << range.last;
        std::cout << "], ";
        return true;
    });
    std::cout << '\n';
}

void CRcvLossList::insert(int32_t first, int32_t last)
{
    const Refusal refusal = lost_.insert({first, last});
    if (refusal != Refusal::None) {
        ZYT_LOGF(qrlog.Error, "RCV-LOSS/insert: IPE: new LOSS %%(%d-%d) %s HEAD %%%d -- REJECTING", first, last,
                 refusal == Refusal::TooOld ? "PREDATES" : "OUT OF RANGE OF", lost_.first());
    }
}

bool CRcvLossList::remove(int32_t seqNo)
{
    // erase() reports nothing, so a changed count is the sign that the number was held.
    const int before = lost_.count();
    lost_.erase({seqNo, seqNo});
    return lost_.count() != before;
}

bool CRcvLossList::remove(int32_t first, int32_t last)
{
    lost_.erase({first, last});
    return true;
}

size_t CRcvLossList::getLossArray(std::span<uint32_t> words) const
{
    size_t count = 0;
    lost_.forEach([&](SeqRange range) {
        // Two words are required even if the next range would need only one, so the last word may
        // stay unused. Stopping here also keeps a range from being cut in half.
        if (count + 2 > words.size())
            return false;
        // The range 5 to 7 becomes 0x80000005 and 7; the single number 9 becomes just 9, without
        // the mark.
        if (range.first != range.last)
            words[count++] = static_cast<uint32_t>(range.first) | RANGE_MARK;
        words[count++] = static_cast<uint32_t>(range.last);
        return true;
    });
    return count;
}

RevokeResult CRcvFreshLoss::revoke(int32_t seqNo)
{
    if (SeqNoTools::compare(seqNo, first) < 0 || SeqNoTools::compare(seqNo, last) > 0)
        return REVOKE_NONE;
    if (first == last)
        return REVOKE_DELETE;
    // From 10 to 14, the arrival of 10 leaves 11 to 14 and that of 14 leaves 10 to 13. For 12 the
    // caller has to make two records.
    if (seqNo == first)
        first = SeqNoTools::next(first);
    else if (seqNo == last)
        last = SeqNoTools::previous(last);
    else
        return REVOKE_SPLIT;
    return REVOKE_SHRUNK;
}

RevokeResult CRcvFreshLoss::revoke(int32_t low, int32_t high)
{
    // The whole record is older than the range given up, so it goes although the two do not
    // overlap.
    if (SeqNoTools::compare(low, last) > 0)
        return REVOKE_DELETE;
    if (SeqNoTools::compare(high, first) < 0)
        return REVOKE_NONE;
    if (SeqNoTools::compare(high, last) >= 0)
        return REVOKE_DELETE;
    // What lies before `low` goes too: giving up 12 to 15 in a record of 10 to 20 leaves 16 to 20,
    // without 10 and 11.
    first = SeqNoTools::next(high);
    return REVOKE_SHRUNK;
}

} // namespace zyt
