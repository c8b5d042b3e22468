// SIGINT and SIGTERM, taken by an ordinary thread so that the stop routine may lock and close what it likes.
#pragma once

#include <atomic>
#include <thread>

class StopSignals {
public:
    using Routine = int (*)(int signalNumber);

    /// Holds both signals back. Threads inherit that, so it must come before the first one is started.
    static void Block();

    /// Runs `stop` at the first signal. A second one ends the process at once, as if nothing had caught it.
    explicit StopSignals(Routine stop);
    ~StopSignals();

private:
    void watch(Routine stop) const;

    std::atomic<bool> dismissed_{false};
    std::thread thread_;
};
