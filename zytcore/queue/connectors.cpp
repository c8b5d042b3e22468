// The list of pending connectors, and the steps of a non-blocking connect.
#include "zytcore/queue/connectors.h"

#include "zytcore/queue/datagram.h"
#include "zytcore/queue/shield.h"
#include "zytcore/runtime/logging.h"

#include <algorithm>
#include <iterator>

namespace zyt {

// Holds the connects in progress, and repeats or ends the non-blocking ones as their times come. A
// peer's packet is either parked by storePkt, for a thread waiting in takeParked, or given to the
// connection by advance, which then takes the next step. updateConnStatus copies the due entries
// under the lock and works on them after releasing it, because no connection may be called while
// it is held. Another thread can therefore remove an entry in the middle of a step.
void CRendezvousQueue::insert(const Entry& entry)
{
    const sync::ScopedLock lock(lock_);
    if (closed_)
        return;
    entries_.push_back(entry);
    if (!entry->blocking)
        nextDue_ = entry->due;
}

CRendezvousQueue::Entries::iterator CRendezvousQueue::find(int32_t id)
{
    return std::find_if(entries_.begin(), entries_.end(), [id](const Entry& entry) { return entry->id == id; });
}

CRendezvousQueue::Entry CRendezvousQueue::remove(int32_t id)
{
    const sync::ScopedLock lock(lock_);
    const auto found = find(id);
    if (found == entries_.end())
        return nullptr;
    Entry entry = std::move(*found);
    entries_.erase(found);
    entry->listed = false;
    changed_.notify_all();
    return entry;
}

/// False if someone else has removed the entry. The caller holds a reference to it.
bool CRendezvousQueue::unlist(CRendezvousEntry& entry)
{
    const sync::ScopedLock lock(lock_);
    entry.listed = false;
    return std::erase_if(entries_, [&](const Entry& other) { return other.get() == &entry; }) > 0;
}

void CRendezvousQueue::close()
{
    // Declared before the lock, so it is destroyed after the unlock, and connections that lose
    // their last reference here do not die under the lock.
    Entries droppedAfterUnlock;
    const sync::ScopedLock lock(lock_);
    closed_ = true;
    droppedAfterUnlock.swap(entries_);
    changed_.notify_all();
}

CRendezvousQueue::Entry CRendezvousQueue::retrieve(const sockaddr_any& peer, int32_t id) const
{
    const sync::ScopedLock lock(lock_);
    for (const Entry& entry : entries_) {
        if ((id == 0 || entry->id == id) && entry->peer == peer)
            return entry;
    }
    return nullptr;
}

bool CRendezvousQueue::storePkt(CRendezvousEntry& entry, const CPacket& packet, sync::TimePoint arrival)
{
    const sync::ScopedLock lock(lock_);
    // A full list drops the packet but still returns true: with 17 parked, the 18th is lost while
    // the entry stays listed.
    if (entry.listed && entry.parked.size() < MAX_PARKED_PACKETS) {
        entry.parked.push_back({packet.clone(), arrival});
        // Waiters for different ids share this condition, so waking just one might wake the wrong
        // thread.
        changed_.notify_all();
    }
    return entry.listed;
}

int CRendezvousQueue::takeParked(int32_t id, CPacket& packet, sync::Duration timeout)
{
    // Fixed once, so that wakeups meant for other ids do not prolong the wait.
    const sync::TimePoint deadline = sync::steady_clock::now() + timeout;
    sync::UniqueLock lock(lock_);
    // The wait releases the lock, so the entry may be gone or moved afterwards and is looked up
    // anew on each turn.
    for (auto entry = find(id); entry != entries_.end(); entry = find(id)) {
        std::vector<ParkedPacket>& parked = (*entry)->parked;
        if (parked.empty()) {
            if (!changed_.wait_until(lock, deadline))
                break;
            continue;
        }
        const CPacket oldest = std::move(parked.front().packet);
        parked.erase(parked.begin());
        // A packet longer than the caller's buffer is discarded, and the loop goes on to the next
        // one.
        if (oldest.getLength() <= packet.getLength()) {
            copyPacket(oldest, packet);
            return static_cast<int>(packet.getLength());
        }
    }
    packet.setLength(0);
    return -1;
}

EConnectStatus CRendezvousQueue::advance(CRendezvousEntry& entry, const CPacket& packet, sync::TimePoint arrival)
{
    // The step may change when the next request is due.
    lookAgainAt(entry, arrival);

    const EConnectStatus status = entry.connection->processAsyncConnectResponse(packet);
    if (status == CONNSTAT_MISSING_HANDSHAKE) {
        // The peer counts itself connected and its answer was lost. The packet will be of use once that has come.
        ZYT_LOG(cnlog.Warn, "AsyncOrRND: PACKET NOT HANDSHAKE - re-requesting handshake from peer");
        storePkt(entry, packet, arrival);
    }
    if (status != CONNSTAT_ACCEPTED)
        takeStep(entry, status, &packet);
    return status;
}

void CRendezvousQueue::takeStep(CRendezvousEntry& entry, EConnectStatus status, const CPacket* packet)
{
    if (entry.connection->processAsyncConnectRequest(status, packet))
        return;
    if (unlist(entry))
        ZYT_LOG(cnlog.Error,
                "updateConnStatus: processAsyncConnectRequest FAILED on @" << entry.id << ". Setting TTL as EXPIRED.");
    entry.connection->abandonConnect(false);
}

sync::TimePoint CRendezvousQueue::updateConnStatus(sync::TimePoint now)
{
    {
        const sync::ScopedLock lock(lock_);
        if (now < nextDue_)
            return nextDue_;
    }
    for (const Entry& entry : qualifyToHandle(now))
        shielded("connecting", [&] { resendOrExpire(*entry, now); });

    const sync::ScopedLock lock(lock_);
    // Computed afresh because lookAgainAt only ever lowers it; otherwise a time already past would
    // stay and every call would make a full pass.
    nextDue_ = NEVER;
    for (const Entry& entry : entries_) {
        if (!entry->blocking)
            nextDue_ = std::min(nextDue_, entry->due);
    }
    return nextDue_;
}

CRendezvousQueue::Entries CRendezvousQueue::qualifyToHandle(sync::TimePoint now)
{
    Entries due;
    const sync::ScopedLock lock(lock_);
    std::copy_if(entries_.begin(), entries_.end(), std::back_inserter(due),
                 [now](const Entry& entry) { return !entry->blocking && entry->due <= now; });
    return due;
}

void CRendezvousQueue::resendOrExpire(CRendezvousEntry& entry, sync::TimePoint now)
{
    if (now >= entry.expiry) {
        if (unlist(entry))
            entry.connection->abandonConnect(true);
        return;
    }
    const sync::TimePoint lastRequest = entry.connection->lastRequestTime();
    // With a last request at 1000 ms and now at 1100, the entry is merely put off until 1250. When
    // a request is due, the next look is set before the step, and an entry that has left the list
    // gets no step.
    if (!sync::isZero(lastRequest) && now < lastRequest + RESEND_INTERVAL)
        lookAgainAt(entry, lastRequest + RESEND_INTERVAL);
    else if (lookAgainAt(entry, now + RESEND_INTERVAL))
        takeStep(entry, CONNSTAT_AGAIN, nullptr);
}

/// False if the entry has left the list.
bool CRendezvousQueue::lookAgainAt(CRendezvousEntry& entry, sync::TimePoint time)
{
    const sync::ScopedLock lock(lock_);
    // Capped so that the deadline is not overslept: an expiry at 1200 ms wins over a resend at
    // 1250.
    entry.due = std::min(time, entry.expiry);
    nextDue_ = std::min(nextDue_, entry.due);
    return entry.listed;
}

} // namespace zyt
