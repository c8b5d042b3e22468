// The receiver thread's sleep, and the way for other threads to end it.
#pragma once

#include "zytcore/runtime/clock.h"
#include "zytcore/runtime/descriptor.h"

#include <atomic>

namespace zyt {

class Doorbell {
public:
    /// Before the first `wait`. False, with `errno` set, if there is no descriptor to be had.
    bool open();

    /// Any thread. Makes a system call only if the waiter is asleep.
    void ring();

    /// Sleeps until `socket` has something to report, the deadline has come (it may be NEVER) or the bell has rung and
    /// not been answered. Returns whether to read from the socket.
    bool wait(int socket, sync::TimePoint deadline);
    /// Whether the bell has rung since the last call.
    bool answer() { return state_ == State::Rung && state_.exchange(State::Awake) == State::Rung; }

private:
    enum class State { Awake, Asleep, Rung };

    bool change(State from, State to) { return state_.compare_exchange_strong(from, to); }

    std::atomic<State> state_{State::Awake};
    Descriptor event_;
};

} // namespace zyt
