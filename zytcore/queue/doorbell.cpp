// A wait on a socket that an eventfd can end.
#include "zytcore/queue/doorbell.h"

#include "zytcore/queue/connection_heap.h"

#include <algorithm>
#include <array>
#include <poll.h>
#include <sys/eventfd.h>

namespace zyt {

namespace {

timespec timeUntil(sync::TimePoint deadline)
{
    using namespace std::chrono;
    const sync::Duration left = std::max(deadline - sync::steady_clock::now(), sync::Duration::zero());
    const auto whole = duration_cast<seconds>(left);
    return {static_cast<time_t>(whole.count()), static_cast<long>(nanoseconds(left - whole).count())};
}

} // namespace

bool Doorbell::open()
{
    event_ = Descriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    return static_cast<bool>(event_);
}

void Doorbell::ring()
{
    if (state_.exchange(State::Rung) == State::Asleep)
        ::eventfd_write(event_.get(), 1);
}

bool Doorbell::wait(int socket, sync::TimePoint deadline)
{
    // With the bell rung the socket is polled all the same, or constant ringing would keep it from being read.
    const bool maySleep = change(State::Awake, State::Asleep);
    const bool endless = maySleep && deadline == NEVER;
    const timespec timeout = maySleep && !endless ? timeUntil(deadline) : timespec{};

    std::array<pollfd, 2> watched{{{socket, POLLIN, 0}, {event_.get(), POLLIN, 0}}};
    ::ppoll(watched.data(), watched.size(), endless ? nullptr : &timeout, nullptr);
    change(State::Asleep, State::Awake);

    if (eventfd_t rings; watched[1].revents != 0)
        ::eventfd_read(event_.get(), &rings);
    return watched[0].revents != 0;
}

} // namespace zyt
