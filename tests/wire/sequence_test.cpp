// Sequence and message numbers across the wrap.
#include "zytcore/wire/sequence.h"

#include <gtest/gtest.h>

#include <climits>

namespace zyt {
namespace {

static_assert(SeqNoTools::next(MAX_SEQ_NO) == 0 && SeqNoTools::previous(0) == MAX_SEQ_NO);
static_assert(MsgNoTools::next(MAX_MSG_NO - 1) == MAX_MSG_NO && MsgNoTools::next(MAX_MSG_NO) == 1);

// A range that runs backwards is longer than any list, never empty or negative.
static_assert(SeqNoTools::length(5, 4) == 0x80000000 && SeqNoTools::length(0, MAX_SEQ_NO) == 0x80000000);

// From the threshold on, the larger number is the earlier one.
static_assert(SeqNoTools::compare(0, SEQ_NO_THRESHOLD - 1) < 0 && SeqNoTools::compare(0, SEQ_NO_THRESHOLD) > 0);
static_assert(SeqNoTools::offset(0, SEQ_NO_THRESHOLD) == -0x40000001);

// A signed overflow would not compile here.
static_assert(SeqNoTools::compare(INT_MIN, INT_MAX) == 1 && SeqNoTools::offset(INT_MIN, 0) == 0);
static_assert(SeqNoTools::add(MAX_SEQ_NO, INT_MAX) == MAX_SEQ_NO - 1 && SeqNoTools::add(5, INT_MIN) == 5);

TEST(SequenceNumbers, AgreeWithPlainArithmeticAnywhereOnTheCircle)
{
    constexpr int64_t CIRCLE = int64_t{1} << 31;
    constexpr int32_t FARTHEST = SEQ_NO_THRESHOLD - 1;
    for (const int32_t from : {0, 1, 1000, SEQ_NO_THRESHOLD, SEQ_NO_THRESHOLD + 1, MAX_SEQ_NO - 1, MAX_SEQ_NO}) {
        for (const int32_t steps : {0, 1, -1, 3, -3, 100'000, -100'000, FARTHEST, -FARTHEST}) {
            SCOPED_TRACE(testing::Message() << from << " + " << steps);
            const auto to = static_cast<int32_t>((CIRCLE + from + steps) % CIRCLE);
            EXPECT_EQ(SeqNoTools::add(from, steps), to);
            EXPECT_EQ(SeqNoTools::offset(from, to), steps);
            EXPECT_EQ(SeqNoTools::compare(to, from) <=> 0, steps <=> 0);
            EXPECT_EQ(SeqNoTools::length(from, to), (CIRCLE + steps) % CIRCLE + 1);
        }
    }
}

} // namespace
} // namespace zyt
