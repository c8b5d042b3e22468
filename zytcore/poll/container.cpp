// One event container. Runs under the table lock of CEPoll.
#include "zytcore/poll/container.h"

#include "zytcore/runtime/errors.h"

#include <sys/epoll.h>

#include <vector>

namespace zyt {

// Records which events hold and which are watched for each subscribed socket, and queues a notice
// when a watched event appears. Subscribing and posting change the queue through `addToNotice` and
// `dropFromNotice`, which keep at most one notice per socket and none without events. System
// descriptors take another path: they are registered with the system's epoll and are asked only
// when `pollDescriptors` runs.
static_assert(int{EPOLLIN} == ZYT_EPOLL_READ && int{EPOLLOUT} == ZYT_EPOLL_WRITE && int{EPOLLERR} == ZYT_EPOLL_ERROR,
              "event masks go to the system as they are");

CEPollDesc::CEPollDesc() : systemPoll_(epoll_create1(EPOLL_CLOEXEC))
{
    if (!systemPoll_)
        throw CUDTException(MAJ_SETUP, MIN_GENERAL, errno);
}

void CEPollDesc::subscribe(ZYTSOCKET socket, int32_t watch, int32_t edge)
{
    Wait& wait = subscriptions_[socket];
    if ((wait.watch & ~watch) != 0)
        dropFromNotice(wait, ~watch);
    wait.watch = watch;
    wait.edge = edge;
    // Events that already hold are announced now, because `post` reacts only to changes and would
    // not repeat them.
    if (const int32_t ready = watch & wait.state)
        addToNotice(socket, wait, ready);
}

void CEPollDesc::unsubscribe(ZYTSOCKET socket)
{
    const auto found = subscriptions_.find(socket);
    if (found == subscriptions_.end())
        return;
    // The notice has to go before its subscription: whoever walks the notices looks up each socket
    // with `at`, which throws if it is missing.
    dropFromNotice(found->second, ~0);
    subscriptions_.erase(found);
    changed.notify_all();
}

void CEPollDesc::unsubscribeAll()
{
    notices_.clear();
    subscriptions_.clear();
    changed.notify_all();
}

void CEPollDesc::unwatchPending(int32_t events)
{
    for (auto next = notices_.begin(); next != notices_.end();) {
        // The copy and the early step forward are needed because the calls below may erase this
        // notice.
        const ZYT_EPOLL_EVENT_STR notice = *next++;
        Wait& wait = subscriptions_.at(notice.fd);
        if ((notice.events & events) == 0 || (wait.watch & events) == 0)
            continue;
        // One pending event is enough to drop the whole mask: with read and write in `events` and
        // only read pending, both stop being watched.
        wait.watch &= ~events;
        wait.edge &= ~events;
        wait.state &= ~events;
        // No later post could take an event out of the notice once it is not watched.
        dropFromNotice(wait, events);
        if (wait.watch == 0)
            unsubscribe(notice.fd);
    }
}

bool CEPollDesc::post(ZYTSOCKET socket, int32_t events, bool enable)
{
    Wait& wait = subscriptions_.at(socket);
    const int32_t before = wait.state;
    wait.state = enable ? before | events : before & ~events;
    // Posting read twice changes nothing the second time, so an edge-triggered read is not
    // announced again until it has been cleared.
    if (((before ^ wait.state) & wait.watch) == 0)
        return false;

    if (enable)
        addToNotice(socket, wait, events);
    else
        dropFromNotice(wait, events);
    return true;
}

void CEPollDesc::addToNotice(ZYTSOCKET socket, Wait& wait, int32_t events)
{
    if (!wait.notice)
        wait.notice = notices_.insert(notices_.end(), {socket, 0});
    (*wait.notice)->events |= events;
    changed.notify_all();
}

void CEPollDesc::dropFromNotice(Wait& wait, int32_t events)
{
    if (!wait.notice)
        return;
    (*wait.notice)->events &= ~events;
    if ((*wait.notice)->events == 0) {
        notices_.erase(*wait.notice);
        wait.notice.reset();
    }
}

void CEPollDesc::addDescriptor(int descriptor, int32_t events)
{
    control(EPOLL_CTL_ADD, descriptor, events);
    descriptors_.insert(descriptor);
    // A waiter that saw no descriptors sleeps until its deadline; waking it makes it start polling
    // them.
    changed.notify_all();
}

void CEPollDesc::updateDescriptor(int descriptor, int32_t events)
{
    control(EPOLL_CTL_MOD, descriptor, events);
}

void CEPollDesc::removeDescriptor(int descriptor)
{
    control(EPOLL_CTL_DEL, descriptor, 0);
    descriptors_.erase(descriptor);
}

void CEPollDesc::control(int operation, int descriptor, int32_t events)
{
    epoll_event event{};
    // The edge-trigger flag is masked out, so descriptors are level-triggered.
    event.events = static_cast<uint32_t>(events) & (EPOLLIN | EPOLLOUT | EPOLLERR);
    event.data.fd = descriptor;
    if (epoll_ctl(systemPoll_.get(), operation, descriptor, &event) != 0)
        throw CUDTException(MAJ_SUCCESS, MIN_GENERAL, errno);
}

int CEPollDesc::pollDescriptors(std::set<int>* readable, std::set<int>* writable) const
{
    if (descriptors_.empty() || (!readable && !writable))
        return 0;

    std::vector<epoll_event> ready(descriptors_.size());
    // The zero time-out matters because the table lock is held. A failure gives -1, which skips
    // the loop and counts as nothing ready.
    const int readyCount = ::epoll_wait(systemPoll_.get(), ready.data(), static_cast<int>(ready.size()), 0);
    int count = 0;
    for (int i = 0; i < readyCount; ++i) {
        const int descriptor = ready[i].data.fd;
        if (readable && (ready[i].events & EPOLLIN))
            count += readable->insert(descriptor).second;
        if (writable && (ready[i].events & EPOLLOUT))
            count += writable->insert(descriptor).second;
    }
    return count;
}

} // namespace zyt
