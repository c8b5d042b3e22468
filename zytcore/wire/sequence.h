// Arithmetic on the two circles of numbers: 31-bit packet sequence numbers and 26-bit message numbers.
//
// It is done unsigned, so no value that a peer sends can overflow it.
#pragma once

#include <cstdint>

namespace zyt {

inline constexpr int32_t MAX_SEQ_NO = 0x7FFFFFFF;
/// Two sequence numbers that differ by this much or more lie on either side of the wrap.
inline constexpr int32_t SEQ_NO_THRESHOLD = 0x3FFFFFFF;
inline constexpr int32_t MAX_MSG_NO = 0x3FFFFFF;

class SeqNoTools {
public:
    static constexpr int32_t MAX_SEQ_NO = zyt::MAX_SEQ_NO;
    static constexpr int32_t SEQ_NO_THRESHOLD = zyt::SEQ_NO_THRESHOLD;

    /// Negative if `a` is earlier than `b`, positive if later. Only the sign has meaning; `offset` gives the distance.
    static constexpr int32_t compare(int32_t a, int32_t b)
    {
        return static_cast<int32_t>(isNear(minus(a, b)) ? minus(a, b) : minus(b, a));
    }

    /// The steps from `from` to `to`; negative if `to` is earlier.
    static constexpr int32_t offset(int32_t from, int32_t to)
    {
        const uint32_t difference = minus(to, from);
        return static_cast<int32_t>(isNear(difference) ? difference : difference ^ 0x80000000U);
    }

    /// How many numbers there are from `first` forward to `last`, both counted: 1 to 2^31, which needs the wide type.
    static constexpr int64_t length(int32_t first, int32_t last) { return int64_t{wrap(minus(last, first))} + 1; }

    /// `steps` may be negative.
    static constexpr int32_t add(int32_t seq, int32_t steps)
    {
        return wrap(static_cast<uint32_t>(seq) + static_cast<uint32_t>(steps));
    }

    static constexpr int32_t next(int32_t seq) { return add(seq, 1); }
    static constexpr int32_t previous(int32_t seq) { return add(seq, -1); }

private:
    static constexpr uint32_t minus(int32_t a, int32_t b)
    {
        return static_cast<uint32_t>(a) - static_cast<uint32_t>(b);
    }
    static constexpr int32_t wrap(uint32_t value) { return static_cast<int32_t>(value & uint32_t{MAX_SEQ_NO}); }

    static constexpr bool isNear(uint32_t difference)
    {
        const auto distance = static_cast<int32_t>(difference);
        return -SEQ_NO_THRESHOLD < distance && distance < SEQ_NO_THRESHOLD;
    }
};

struct MsgNoTools {
    static constexpr int32_t MAX_MSG_NO = zyt::MAX_MSG_NO;

    /// Skips 0, which no message has.
    static constexpr int32_t next(int32_t msgNo) { return msgNo >= MAX_MSG_NO ? 1 : msgNo + 1; }
};

/// Sequence numbers from `first` forward to `last`, both included.
struct SeqRange {
    int32_t first;
    int32_t last;

    friend constexpr bool operator==(const SeqRange&, const SeqRange&) = default;
};

} // namespace zyt
