// The registry of event containers: creating them, subscribing to them and posting to them. Any thread.
#include "zytcore/poll/epoll.h"

#include "zytcore/runtime/errors.h"
#include "zytcore/runtime/logging.h"

namespace zyt {

namespace {

// Finds containers by id under the table lock and hands each request on to them. A subscription is
// recorded twice: in the container, which knows the socket, and in the socket's `PollIds`, which
// knows the container. The engine posts through the second record to reach the first, so an id
// without a matching subscription is only logged. Ids of released containers stay in `PollIds`
// until a post or a removal clears them out. On the application's side an unknown id throws; on
// the socket's side it is skipped.
constexpr int LAST_CONTAINER_ID = 0x7FFFFFFE;

// Null and a pointer to 0 differ: null gives read, write and error, while 0 stays 0, which
// `update_usock` takes as a removal.
int32_t maskOrDefault(const int* events)
{
    return events ? *events : CEPoll::READ_WRITE_ERROR;
}

} // namespace

CEPollDesc* CEPoll::find(int eid)
{
    const auto found = containers_.find(eid);
    return found == containers_.end() ? nullptr : found->second.get();
}

// The reference is good only while the caller holds the table lock, since `release` may destroy
// the container after that.
CEPollDesc& CEPoll::container(int eid)
{
    CEPollDesc* found = find(eid);
    if (!found)
        throw CUDTException(MAJ_NOTSUP, MIN_BAD_EPOLL_ID, 0);
    return *found;
}

int CEPoll::post(ZYTSOCKET socket, PollIds& watchers, int events, bool enable)
{
    if ((events & ~EVENT_TYPES) != 0) {
        ZYT_LOG(eilog.Fatal, "epoll/update: IPE: 'events' parameter shall not contain special flags!");
        return -1;
    }

    sync::ScopedLock lock(tableLock_);
    int concerned = 0;
    for (auto eid = watchers.ids_.begin(); eid != watchers.ids_.end();) {
        CEPollDesc* watcher = find(*eid);
        if (!watcher) {
            // `release` does not know which sockets point to it, so its id is dropped here, and
            // `erase` gives the next position.
            eid = watchers.ids_.erase(eid);
            watchers.empty_ = watchers.ids_.empty();
            continue;
        }
        // Only containers where a watched event changed are counted. With one container gone, one
        // that already had the event and one that newly gets it, the result is 1.
        if (watcher->isSubscribed(socket))
            concerned += watcher->post(socket, events, enable);
        else
            ZYT_LOG(eilog.Error,
                    "epoll/update: IPE: update struck E" << *eid << " which is NOT SUBSCRIBED to @" << socket);
        ++eid;
    }
    return concerned;
}

void CEPoll::addId(PollIds& watchers, int eid)
{
    sync::ScopedLock lock(tableLock_);
    watchers.ids_.insert(eid);
    // Until this is set, `update_events` takes its shortcut and posts nothing for the socket.
    watchers.empty_ = false;
}

void CEPoll::removeId(PollIds& watchers, int eid)
{
    sync::ScopedLock lock(tableLock_);
    watchers.ids_.erase(eid);
    watchers.empty_ = watchers.ids_.empty();
}

void CEPoll::clearReadWrite(ZYTSOCKET socket, int eid)
{
    sync::ScopedLock lock(tableLock_);
    if (CEPollDesc* watcher = find(eid); watcher && watcher->isSubscribed(socket))
        watcher->post(socket, ZYT_EPOLL_READ | ZYT_EPOLL_WRITE, false);
}

void CEPoll::withdraw(ZYTSOCKET socket, PollIds& watchers)
{
    sync::ScopedLock lock(tableLock_);
    for (const int eid : watchers.ids_) {
        if (CEPollDesc* watcher = find(eid))
            watcher->unsubscribe(socket);
    }
    watchers.ids_.clear();
    watchers.empty_ = true;
}

int CEPoll::create()
{
    sync::ScopedLock lock(tableLock_);
    // After 0x7FFFFFFE comes 0, so ids never turn negative. Just one number is tried per call; if
    // it is still in use the call throws, but `lastId_` has moved on and the next call tries the
    // next number.
    lastId_ = lastId_ == LAST_CONTAINER_ID ? 0 : lastId_ + 1;
    if (find(lastId_))
        throw CUDTException(MAJ_SETUP, MIN_GENERAL, -1);
    containers_.emplace(lastId_, std::make_shared<CEPollDesc>());
    return lastId_;
}

int CEPoll::release(int eid)
{
    sync::ScopedLock lock(tableLock_);
    // The waiters cannot run before the lock is released. By then the id is gone, and their next
    // lookup throws.
    container(eid).changed.notify_all();
    containers_.erase(eid);
    return 0;
}

int CEPoll::setflags(int eid, int32_t flags)
{
    sync::ScopedLock lock(tableLock_);
    CEPollDesc& target = container(eid);
    const int32_t before = target.flags;
    if (flags != -1) {
        // Flags accumulate: with 1 set, passing 2 stores 3 and returns 1. Waiters are woken
        // because the flags decide whether their wait is allowed.
        target.flags = flags == 0 ? 0 : before | flags;
        target.changed.notify_all();
    }
    return before;
}

int CEPoll::update_usock(int eid, ZYTSOCKET socket, const int* events)
{
    sync::ScopedLock lock(tableLock_);
    CEPollDesc& target = container(eid);
    const int32_t mask = maskOrDefault(events);
    // Without this check the mask would leave nothing to watch and be taken for a removal.
    if (mask == ZYT_EPOLL_ET) {
        ZYT_LOG(ealog.Error, "zyt_epoll_update_usock: Specified only ZYT_EPOLL_ET flag, but no event flag. Error.");
        throw CUDTException(MAJ_NOTSUP, MIN_BAD_PARAMS, 0);
    }

    const int32_t watch = mask & ~ZYT_EPOLL_ET;
    // With ZYT_EPOLL_ET every watched event is edge-triggered; without it only ZYT_EPOLL_CHANGE
    // is, so read together with change reports read for as long as it holds and change once.
    if (watch == 0)
        target.unsubscribe(socket);
    else
        target.subscribe(socket, watch, (mask & ZYT_EPOLL_ET) ? watch : watch & ZYT_EPOLL_CHANGE);
    return 0;
}

int CEPoll::clear_usocks(int eid)
{
    sync::ScopedLock lock(tableLock_);
    container(eid).unsubscribeAll();
    return 0;
}

void CEPoll::clear_ready_usocks(int eid, int events)
{
    if ((events & ~EVENT_TYPES) != 0) {
        ZYT_LOG(eilog.Error, "CEPoll::clear_ready_usocks: IPE, event flags exceed event types: " << events);
        return;
    }
    sync::ScopedLock lock(tableLock_);
    container(eid).unwatchPending(events);
}

bool CEPoll::empty(int eid)
{
    sync::ScopedLock lock(tableLock_);
    return !container(eid).hasSubscriptions();
}

int CEPoll::add_ssock(int eid, int descriptor, const int* events)
{
    sync::ScopedLock lock(tableLock_);
    container(eid).addDescriptor(descriptor, maskOrDefault(events));
    return 0;
}

// Unlike in `update_usock`, a mask of 0 does not remove the descriptor; it still counts in
// `hasDescriptors`.
int CEPoll::update_ssock(int eid, int descriptor, const int* events)
{
    sync::ScopedLock lock(tableLock_);
    container(eid).updateDescriptor(descriptor, maskOrDefault(events));
    return 0;
}

int CEPoll::remove_ssock(int eid, int descriptor)
{
    sync::ScopedLock lock(tableLock_);
    container(eid).removeDescriptor(descriptor);
    return 0;
}

} // namespace zyt
