// Locks, conditions on the monotonic clock, events, the interruptible timer and random numbers. Any thread.
#pragma once

#include "zytcore/runtime/clock.h"

#include <pthread.h>

#include <atomic>
#include <cstdint>

namespace zyt::sync {

/// Not recursive. It needs no code to build or destroy, so a global one is usable at any moment of the process.
class Mutex {
public:
    constexpr Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    /// Both return the POSIX result, 0 for success.
    int lock() { return pthread_mutex_lock(&mutex_); }
    int unlock() { return pthread_mutex_unlock(&mutex_); }
    bool try_lock() { return pthread_mutex_trylock(&mutex_) == 0; }

    pthread_mutex_t* native() { return &mutex_; }

private:
#ifdef PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP
    // The locks on a packet's road are held for less time than a sleep and a wake-up take, so spin a little first.
    pthread_mutex_t mutex_ = PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP;
#else
    pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
#endif
};

class ScopedLock {
public:
    [[nodiscard]] explicit ScopedLock(Mutex& mutex) : mutex_(mutex) { mutex_.lock(); }
    ~ScopedLock() { mutex_.unlock(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    Mutex& mutex_;
};

/// A lock that can be given up and taken again, and that a condition can wait with.
class UniqueLock {
public:
    [[nodiscard]] explicit UniqueLock(Mutex& mutex) : mutex_(mutex), state_(mutex.lock()) {}
    ~UniqueLock()
    {
        if (state_ == HELD)
            mutex_.unlock();
    }
    UniqueLock(const UniqueLock&) = delete;
    UniqueLock& operator=(const UniqueLock&) = delete;

    /// Throws CUDTException 3001 unless the lock was given up with `unlock`.
    void lock();
    /// Throws CUDTException 3001 unless the lock is held.
    void unlock();

    pthread_mutex_t* mutex() { return mutex_.native(); }

private:
    static constexpr int HELD = 0;
    static constexpr int RELEASED = -1;

    Mutex& mutex_;
    int state_; ///< HELD, RELEASED or the error of a failed attempt.
};

/// A wait may end for no reason, and notifying takes no lock: test the awaited state, under the lock, around each wait.
class Condition {
public:
    Condition() { init(); }
    ~Condition() { destroy(); }
    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;

    /// Does nothing if already set up. Throws std::runtime_error if the system refuses.
    void init();
    /// Does nothing if already destroyed.
    void destroy();

    void wait(UniqueLock& lock);
    /// Both are false only if the time ran out.
    bool wait_for(UniqueLock& lock, Duration timeout);
    bool wait_until(UniqueLock& lock, TimePoint deadline);

    void notify_one() { pthread_cond_signal(&condition_); }
    void notify_all() { pthread_cond_broadcast(&condition_); }

private:
    bool timedWait(UniqueLock& lock, TimePoint deadline);

    pthread_cond_t condition_{};
    bool initialized_ = false;
};

/// A condition with a mutex of its own. The timed waits are false only if the time ran out.
class CEvent {
public:
    Mutex& mutex() { return mutex_; }

    // These take the mutex for the length of the wait.
    void lock_wait();
    bool lock_wait_for(Duration timeout);
    bool lock_wait_until(TimePoint deadline);

    // For a caller who holds the mutex.
    void wait(UniqueLock& lock) { condition_.wait(lock); }
    bool wait_for(UniqueLock& lock, Duration timeout) { return condition_.wait_for(lock, timeout); }
    bool wait_until(UniqueLock& lock, TimePoint deadline) { return condition_.wait_until(lock, deadline); }

    void notify_one() { condition_.notify_one(); }
    void notify_all() { condition_.notify_all(); }

private:
    Mutex mutex_;
    Condition condition_;
};

/// A sleep that another thread can cut short.
class CTimer {
public:
    /// Marks a moment in the series of interrupts.
    using Token = uint64_t;

    /// Take one before reading the state that decides how long to sleep, and no interrupt is lost in between.
    Token token() const { return interrupts_.load(); }

    /// Sleeps until `deadline`, or until an interrupt that comes during the call. Always true.
    bool sleep_until(TimePoint deadline) { return sleep_until(deadline, token()); }
    /// The same, but any interrupt since `since` was taken counts.
    bool sleep_until(TimePoint deadline, Token since);

    void interrupt();
    /// Makes the sleeper look at the clock; it sleeps on unless its time has come.
    void tick() { event_.notify_one(); }

private:
    CEvent event_;
    std::atomic<Token> interrupts_{0}; ///< Written under the event's mutex.
};

/// The process-wide signal that some socket has changed. It is never destroyed.
class CGlobEvent {
public:
    /// Wakes one waiter.
    static void triggerEvent();
    /// Waits at most 10 ms, which is what a missed trigger costs. True if woken before that.
    static bool waitForEvent();
};

/// Uniform in [minVal, maxVal], drawn from the system's random device.
int genRandomInt(int minVal, int maxVal);

} // namespace zyt::sync
