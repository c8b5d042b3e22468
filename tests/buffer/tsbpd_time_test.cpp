/*
 * Checks how CTsbpdTime turns a sender's 32-bit microsecond timestamp into a local play time: time
 * base plus timestamp plus delay, corrected by drift. The base has to move on by a whole cycle
 * when timestamps wrap, and by a fixed step when the measured drift grows too large. The tests
 * that need a running clock get it from started().
 */
#include "zytcore/buffer/tsbpd_time.h"

#include "tests/buffer/fixtures.h"

namespace zyt::test {
namespace {

constexpr sync::Duration CYCLE{int64_t{1} << 32};
constexpr sync::Duration DELAY = 120ms;

CTsbpdTime started()
{
    CTsbpdTime time;
    time.setTsbPdMode(T0, false, DELAY);
    return time;
}

TEST(TsbpdTime, PlayTimesRunOnAcrossWrapsEvenForOvertakenPackets)
{
    CTsbpdTime time = started();
    // The wrap period ends on a timestamp from 30 s to 60 s, so steps of 7 s cannot jump over it.
    for (sync::Duration sent = 10s; sent < 3 * CYCLE; sent += 7s) {
        time.updateTsbPdTimeBase(static_cast<uint32_t>(sent.count()));
        for (const sync::Duration stamp : {sent, sent - 10s})
            ASSERT_EQ(time.getPktTsbPdTime(static_cast<uint32_t>(stamp.count())), T0 + stamp + DELAY);
    }
}

TEST(TsbpdTime, TheWrapPeriodHasExactBounds)
{
    // The rows build on each other. During the wrap period, stamps up to 60 s belong to the next
    // cycle and later ones to the current, so wrapCheck counts as one more cycle.
    const struct {
        uint32_t seen;
        bool wrapCheck;
        int wraps;
    } steps[] = {
        {4'264'967'295, false, 0}, {4'264'967'296, true, 0}, {29'999'999, true, 0},  {60'000'001, true, 0},
        {30'000'000, false, 1},    {4'294'967'295, true, 1}, {60'000'000, false, 2},
    };
    CTsbpdTime time = started();
    for (const auto& step : steps) {
        SCOPED_TRACE(step.seen);
        time.updateTsbPdTimeBase(step.seen);
        EXPECT_EQ(time.getTsbPdTimeBase(60'000'001), T0 + step.wraps * CYCLE);
        EXPECT_EQ(time.getTsbPdTimeBase(60'000'000), T0 + (step.wraps + step.wrapCheck) * CYCLE);
    }
}

TEST(TsbpdTime, EveryThousandSamplesGiveADriftAndMoveTheExcessIntoTheTimeBase)
{
    // Up to 5000 µs stays as drift; beyond that, 5000 go to the base and 7000 leaves 2000. Half of
    // any RTT growth is deducted: (5000 + 999 × 0) / 1000 = 5.
    const struct {
        sync::Duration late;
        int rttGrowthUs;
        sync::Duration drift;
        sync::Duration moved;
    } cases[] = {
        {5000us, 0, 5000us, 0us},
        {7000us, 0, 2000us, 5000us},
        {-6000us, 0, -1000us, -5000us},
        {5000us, 10'000, 5us, 0us}, // Only the first sample is taken before the path slows down.
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(&c - cases);
        CTsbpdTime time = started();
        // Taken before the correction, yet its play time must follow it.
        const sync::Duration stored = time.unwrap(40);
        for (int i = 0; i < 1000; ++i) {
            ASSERT_EQ(time.playTime(stored), T0 + 40us + DELAY);
            ASSERT_EQ(time.addDriftSample(i, 20'000 + (i > 0 ? c.rttGrowthUs : 0), T0 + 1us * i + c.late), i == 999);
        }
        EXPECT_EQ(time.drift(), c.drift);
        EXPECT_EQ(time.playTime(stored), T0 + 40us + DELAY + c.drift + c.moved);

        CTsbpdTime follower;
        follower.applyGroupTime(time.getInternalTimeBase(), DELAY);
        EXPECT_EQ(follower.getPktTsbPdTime(40), time.getPktTsbPdTime(40));
    }
}

TEST(TsbpdTime, TakesNoSamplesWhileOff)
{
    CTsbpdTime time;
    for (int i = 0; i < 1000; ++i)
        ASSERT_FALSE(time.addDriftSample(0, 100, T0));
}

} // namespace
} // namespace zyt::test
