// Hands out socket ids. Runs under the socket manager's global lock.
#pragma once

#include "zytcore/runtime/errors.h"

#include <zyt/zyt.h>

namespace zyt {

/// Ids count down from a start, and wrap from 1 to the highest.
class SocketIds {
public:
    static constexpr ZYTSOCKET MAX_ID = 0x3FFFFFFF;
    static constexpr ZYTSOCKET GROUP_BIT = 0x40000000;

    explicit SocketIds(ZYTSOCKET start, ZYTSOCKET highest = MAX_ID) : highest_(highest), start_(start), last_(start) {}

    /// Consults `inUse` only once the ids have come round. Throws MIN_NO_BUFFER if every one is taken.
    template <class InUse>
    ZYTSOCKET next(InUse inUse)
    {
        const ZYTSOCKET first = after(last_);
        cameRound_ = cameRound_ || first == start_;

        ZYTSOCKET candidate = first;
        while (cameRound_ && inUse(candidate)) {
            candidate = after(candidate);
            if (candidate == first)
                throw CUDTException(MAJ_SYSTEMRES, MIN_NO_BUFFER, 0);
        }
        return last_ = candidate;
    }

    ZYTSOCKET last() const { return last_; }

private:
    ZYTSOCKET after(ZYTSOCKET id) const { return id > 1 ? id - 1 : highest_; }

    ZYTSOCKET highest_;
    ZYTSOCKET start_;
    ZYTSOCKET last_;
    bool cameRound_ = false;
};

} // namespace zyt
