// A value that threads share without a lock, where a reader can do with one that is a moment old.
#pragma once

#include <atomic>

namespace zyt {

/// Reads and writes like a T, each access whole and free of data races. It orders nothing else, so it must not be the
/// flag that publishes other data. `+=`, `-=`, `++` and `--` are atomic and exist for arithmetic types.
template <typename T>
class Relaxed {
    static_assert(std::atomic<T>::is_always_lock_free);

public:
    constexpr Relaxed() noexcept : value_(T{}) {}
    constexpr Relaxed(T value) noexcept : value_(value) {}
    Relaxed(const Relaxed& other) noexcept : value_(other.load()) {}

    Relaxed& operator=(const Relaxed& other) noexcept
    {
        store(other.load());
        return *this;
    }
    Relaxed& operator=(T value) noexcept
    {
        store(value);
        return *this;
    }

    T load() const noexcept { return value_.load(std::memory_order_relaxed); }
    void store(T value) noexcept { value_.store(value, std::memory_order_relaxed); }
    T exchange(T value) noexcept { return value_.exchange(value, std::memory_order_relaxed); }
    operator T() const noexcept { return load(); }

    T operator+=(T step) noexcept { return value_.fetch_add(step, std::memory_order_relaxed) + step; }
    T operator-=(T step) noexcept { return value_.fetch_sub(step, std::memory_order_relaxed) - step; }
    T operator++() noexcept { return *this += 1; }
    T operator--() noexcept { return *this -= 1; }

private:
    std::atomic<T> value_;
};

} // namespace zyt
