// The thread that waits for SIGINT and SIGTERM.
#include "apps/zyt-tunnel/stop_signals.h"

#include <pthread.h>

#include <csignal>

namespace {

sigset_t stopSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

int awaitSignal()
{
    const sigset_t signals = stopSignals();
    int number = 0;
    sigwait(&signals, &number);
    return number;
}

void dieOf(int number)
{
    // A shell starts its background jobs with SIGINT ignored.
    std::signal(number, SIG_DFL);
    const sigset_t signals = stopSignals();
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
    std::raise(number);
}

} // namespace

void StopSignals::Block()
{
    const sigset_t signals = stopSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

StopSignals::StopSignals(Routine stop) : thread_(&StopSignals::watch, this, stop) {}

StopSignals::~StopSignals()
{
    dismissed_ = true;
    pthread_kill(thread_.native_handle(), SIGINT);
    thread_.join();
}

void StopSignals::watch(Routine stop) const
{
    const int first = awaitSignal();
    if (dismissed_)
        return;
    stop(first);

    const int second = awaitSignal();
    if (!dismissed_)
        dieOf(second);
}
