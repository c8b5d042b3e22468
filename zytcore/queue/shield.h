// Keeps what goes wrong with one connection, such as a failed allocation, from ending a thread that serves them all.
#pragma once

#include "zytcore/runtime/clock.h"

#include <chrono>

namespace zyt {

/// When a connection whose call ended in an exception, and so named no time, gets its next turn.
inline constexpr sync::Duration RETRY_AFTER_EXCEPTION = std::chrono::milliseconds(10);

/// Only from within a `catch` block.
void logCurrentException(const char* activity) noexcept;

template <typename Work>
void shielded(const char* activity, Work&& work) noexcept
{
    try {
        work();
    } catch (...) {
        logCurrentException(activity);
    }
}

} // namespace zyt
