// The waits, the process-wide event and the random source.
#include "zytcore/runtime/sync.h"

#include "zytcore/runtime/errors.h"
#include "zytcore/runtime/immortal.h"

#include <algorithm>
#include <random>
#include <stdexcept>
#include <utility>

namespace zyt::sync {
namespace {

constexpr Duration GLOBAL_EVENT_WAIT = 10ms;

CEvent& globalEvent()
{
    static Immortal<CEvent> event;
    return *event;
}

} // namespace

void UniqueLock::lock()
{
    if (state_ != RELEASED)
        throw CUDTException(MAJ_SYSTEMRES, MIN_NO_THREAD, 0);
    state_ = mutex_.lock();
}

void UniqueLock::unlock()
{
    if (state_ != HELD)
        throw CUDTException(MAJ_SYSTEMRES, MIN_NO_THREAD, 0);
    mutex_.unlock();
    state_ = RELEASED;
}

void Condition::init()
{
    if (initialized_)
        return;
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    initialized_ = pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC) == 0 &&
                   pthread_cond_init(&condition_, &attributes) == 0;
    pthread_condattr_destroy(&attributes);
    if (!initialized_)
        throw std::runtime_error("pthread_cond_init monotonic failed");
}

void Condition::destroy()
{
    if (std::exchange(initialized_, false))
        pthread_cond_destroy(&condition_);
}

void Condition::wait(UniqueLock& lock)
{
    pthread_cond_wait(&condition_, lock.mutex());
}

bool Condition::wait_for(UniqueLock& lock, Duration timeout)
{
    // The system refuses a deadline before its epoch, which would pass for a wake-up; a huge one would overflow.
    const TimePoint now = steady_clock::now();
    return timedWait(lock, now + std::clamp(timeout, Duration::zero(), TimePoint::max() - now));
}

bool Condition::wait_until(UniqueLock& lock, TimePoint deadline)
{
    return steady_clock::now() < deadline && timedWait(lock, deadline);
}

bool Condition::timedWait(UniqueLock& lock, TimePoint deadline)
{
    const Duration sinceEpoch = deadline.time_since_epoch();
    timespec limit{};
    limit.tv_sec = count_seconds(sinceEpoch);
    limit.tv_nsec = std::chrono::nanoseconds(sinceEpoch % 1s).count();
    return pthread_cond_timedwait(&condition_, lock.mutex(), &limit) != ETIMEDOUT;
}

void CEvent::lock_wait()
{
    UniqueLock lock(mutex_);
    wait(lock);
}

bool CEvent::lock_wait_for(Duration timeout)
{
    UniqueLock lock(mutex_);
    return wait_for(lock, timeout);
}

bool CEvent::lock_wait_until(TimePoint deadline)
{
    UniqueLock lock(mutex_);
    return wait_until(lock, deadline);
}

bool CTimer::sleep_until(TimePoint deadline, Token since)
{
    UniqueLock lock(event_.mutex());
    while (token() == since && event_.wait_until(lock, deadline)) {
    }
    return true;
}

void CTimer::interrupt()
{
    {
        ScopedLock lock(event_.mutex());
        ++interrupts_;
    }
    event_.notify_all();
}

void CGlobEvent::triggerEvent()
{
    globalEvent().notify_one();
}

bool CGlobEvent::waitForEvent()
{
    return globalEvent().lock_wait_for(GLOBAL_EVENT_WAIT);
}

int genRandomInt(int minVal, int maxVal)
{
    static constinit Mutex mutex;
    static Immortal<std::random_device> device;

    const auto first = static_cast<uint32_t>(minVal);
    std::uniform_int_distribution<uint32_t> offset(0, static_cast<uint32_t>(maxVal) - first);
    ScopedLock lock(mutex);
    return static_cast<int>(first + offset(*device));
}

} // namespace zyt::sync
