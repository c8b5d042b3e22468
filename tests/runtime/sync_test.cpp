// Locks, waits and random numbers. A wait that must be cut short is given an hour, so that a failure is a time-out.
#include "zytcore/runtime/sync.h"

#include "tests/support/wait.h"
#include "zytcore/runtime/errors.h"

#include <gmock/gmock.h>

#include <climits>
#include <future>
#include <set>

namespace zyt::sync {
namespace {

using test::eventually;

// Checks that locks are released exactly once, that waits end neither early nor late, and that
// random numbers stay within their range. Lock tests ask isFree(), which tries the mutex from
// another thread because the caller may hold it itself. Tests of wake-ups run the wait on a second
// thread through pokeUntilDone(), and the timer test with tokens checks that a single interrupt is
// enough.
bool isFree(Mutex& mutex)
{
    return std::async(std::launch::async, [&] { return mutex.try_lock() && mutex.unlock() == 0; }).get();
}

/// Runs `wait` on another thread and repeats `poke` until it has returned.
template <typename Wait, typename Poke>
auto pokeUntilDone(Wait wait, Poke poke)
{
    auto result = std::async(std::launch::async, wait);
    // One poke could come before the other thread has fallen asleep and be lost, hence the
    // repetition.
    EXPECT_TRUE(eventually([&] {
        poke();
        return result.wait_for(0s) == std::future_status::ready;
    }));
    return result.get();
}

TEST(UniqueLock, RefusesToLockOrUnlockTwice)
{
    const auto throws3001 = testing::Throws<CUDTException>(testing::Property(&CUDTException::getErrorCode, 3001));
    Mutex mutex;
    {
        UniqueLock lock(mutex);
        EXPECT_THAT([&] { lock.lock(); }, throws3001);
        lock.unlock();
        EXPECT_TRUE(isFree(mutex));
        EXPECT_THAT([&] { lock.unlock(); }, throws3001);
        // Leaves the scope locked, so that the destructor has something to release.
        lock.lock();
        EXPECT_FALSE(isFree(mutex));
    }
    EXPECT_TRUE(isFree(mutex));
}

TEST(UniqueLock, OnceGivenUpLeavesTheNextHolderAlone)
{
    Mutex mutex;
    auto first = std::make_unique<UniqueLock>(mutex);
    first->unlock();
    ScopedLock second(mutex);
    // This destructor runs while another lock holds the mutex, and must not unlock it.
    first.reset();
    EXPECT_FALSE(isFree(mutex));
}

TEST(Condition, TimesOutButNeverEarly)
{
    CEvent event;
    // Negative timeouts count as already over, even the lowest, where careless arithmetic on the
    // deadline could wrap into the far future.
    for (const Duration timeout : {Duration::min(), Duration(-1'000'000h), Duration(0), Duration(20ms)}) {
        const TimePoint start = steady_clock::now();
        EXPECT_FALSE(event.lock_wait_for(timeout)) << timeout.count();
        EXPECT_GE(steady_clock::now() - start, timeout);
    }
    for (const TimePoint deadline : {TimePoint{}, steady_clock::now(), steady_clock::now() + 20ms}) {
        EXPECT_FALSE(event.lock_wait_until(deadline));
        EXPECT_GE(steady_clock::now(), deadline);
    }
}

TEST(Condition, ReportsAWakeUpHoweverLongTheWait)
{
    CEvent event;
    const auto notify = [&] { event.notify_one(); };
    // Now plus the longest duration lies beyond the clock's range, but the wait must neither end
    // at once nor miss the notification.
    EXPECT_TRUE(pokeUntilDone([&] { return event.lock_wait_for(Duration::max()); }, notify));
    EXPECT_TRUE(pokeUntilDone([&] { return event.lock_wait_until(TimePoint::max()); }, notify));
    pokeUntilDone([&] { event.lock_wait(); }, [&] { event.notify_all(); });
}

TEST(Timer, SleepsOnThroughTicksAndEarlierInterrupts)
{
    CTimer timer;
    // Without a token, an interrupt that came before the sleep is not remembered.
    timer.interrupt();
    const TimePoint deadline = steady_clock::now() + 50ms;
    const auto sleep = [&] {
        timer.sleep_until(deadline);
        return steady_clock::now();
    };
    EXPECT_GE(pokeUntilDone(sleep, [&] { timer.tick(); }), deadline);
}

TEST(Timer, AnInterruptEndsTheSleep)
{
    CTimer timer;
    EXPECT_TRUE(pokeUntilDone([&] { return timer.sleep_until(steady_clock::now() + 1h); }, [&] { timer.interrupt(); }));
}

TEST(Timer, LosesNoInterruptAfterTheToken)
{
    CTimer timer;
    // Taken before the interrupt, so the sleep below sees that something has happened since and
    // returns at once.
    const CTimer::Token early = timer.token();
    timer.interrupt();
    timer.sleep_until(steady_clock::now() + 1h, early);

    // Two threads take turns, each woken by a single interrupt that races with its falling asleep.
    std::array<CTimer, 2> timers;
    // Side 0 plays the even turns and side 1 the odd ones, each raising the number by one, so it
    // ends at 2000.
    std::atomic<int> turn = 0;
    constexpr int TURNS = 2000;
    const auto play = [&](int side) {
        for (int mine = side; mine < TURNS; mine += 2) {
            // The token has to be read before turn is checked. A change after the check then ends
            // the sleep through the token; in the reverse order an interrupt between the two would
            // be missed.
            for (auto token = timers[side].token(); turn != mine; token = timers[side].token())
                timers[side].sleep_until(steady_clock::now() + 1h, token);
            // Has to precede the interrupt, or the other side could wake, find the old turn and
            // sleep on with no further interrupt to come.
            ++turn;
            timers[1 - side].interrupt();
        }
    };
    std::thread other(play, 1);
    play(0);
    other.join();
    EXPECT_EQ(turn, TURNS);
}

TEST(GlobalEvent, TellsATriggerFromATimeOut)
{
    const TimePoint start = steady_clock::now();
    EXPECT_FALSE(CGlobEvent::waitForEvent());
    EXPECT_GE(steady_clock::now() - start, 10ms);
    // A single wait gives up after a short while, so it is repeated until one reports the trigger.
    EXPECT_TRUE(pokeUntilDone([] { return eventually(CGlobEvent::waitForEvent); }, CGlobEvent::triggerEvent));
}

TEST(Random, ReachesBothEndsOfTheRangeAndNothingOutside)
{
    const auto draws = [](int low, int high) {
        std::set<int> seen;
        // With three possible values, the chance that 300 draws miss one is negligible.
        for (int i = 0; i < 300; ++i)
            seen.insert(genRandomInt(low, high));
        return seen;
    };
    EXPECT_EQ(draws(5, 5), std::set{5});
    EXPECT_EQ(draws(-1, 1), (std::set{-1, 0, 1}));
    // Here the upper end plus one would overflow an int.
    EXPECT_EQ(draws(INT_MAX - 1, INT_MAX), (std::set{INT_MAX - 1, INT_MAX}));
    const auto whole = draws(INT_MIN, INT_MAX);
    EXPECT_LT(*whole.begin(), INT_MIN / 2);
    EXPECT_GT(*whole.rbegin(), INT_MAX / 2);
}

} // namespace
} // namespace zyt::sync
