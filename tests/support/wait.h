// Waiting in tests: for a condition, with a deadline that a loaded machine does not reach.
#pragma once

#include <chrono>
#include <thread>

namespace zyt::test {

inline constexpr std::chrono::seconds PATIENCE{30};

/// True as soon as `condition` holds, false if it still does not at the deadline.
template <typename Condition>
[[nodiscard]] bool eventually(Condition&& condition, std::chrono::milliseconds patience = PATIENCE)
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace zyt::test
