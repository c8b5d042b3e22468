// One event container: its subscriptions, the notices that wait to be reported, and its system descriptors.
// Everything here runs under the table lock of CEPoll.
#pragma once

#include "zytcore/runtime/descriptor.h"
#include "zytcore/runtime/sync.h"

#include <zyt/zyt.h>

#include <list>
#include <map>
#include <optional>
#include <set>

namespace zyt {

class CEPollDesc {
public:
    /// Throws MAJ_SETUP if the system has no epoll instance to give.
    CEPollDesc();

    /// ZYT_EPOLL_FLAGS.
    int32_t flags = 0;

    /// Notified of whatever could end a wait.
    sync::Condition changed;

    bool hasSubscriptions() const { return !subscriptions_.empty(); }
    bool isSubscribed(ZYTSOCKET socket) const { return subscriptions_.contains(socket); }

    /// Watches `watch`, of which `edge` is edge-triggered. An earlier subscription keeps the state that was posted.
    void subscribe(ZYTSOCKET socket, int32_t watch, int32_t edge);
    void unsubscribe(ZYTSOCKET socket);
    void unsubscribeAll();

    /// Stops watching `events` on the sockets that have one of them pending.
    void unwatchPending(int32_t events);

    /// Sets or clears events of a subscribed socket. Returns whether a watched one changed.
    bool post(ZYTSOCKET socket, int32_t events, bool enable);

    size_t noticeCount() const { return notices_.size(); }

    /// Hands up to `limit` notices to `report`, oldest first, and drops their edge-triggered events.
    template <class Report>
    void reportNotices(size_t limit, Report report)
    {
        for (auto notice = notices_.begin(); notice != notices_.end() && limit > 0; --limit) {
            const ZYT_EPOLL_EVENT_STR current = *notice++;
            report(current);
            Wait& wait = subscriptions_.at(current.fd);
            dropFromNotice(wait, wait.watch & wait.edge);
        }
    }

    bool hasDescriptors() const { return !descriptors_.empty(); }

    // These three throw if the system refuses, and then change nothing.
    void addDescriptor(int descriptor, int32_t events);
    void updateDescriptor(int descriptor, int32_t events);
    void removeDescriptor(int descriptor);

    /// Inserts the descriptors that are ready now into the sets that are given, and returns the number of insertions.
    int pollDescriptors(std::set<int>* readable, std::set<int>* writable) const;

private:
    using Notices = std::list<ZYT_EPOLL_EVENT_STR>;

    /// The subscription of one socket.
    struct Wait {
        int32_t watch = 0;
        int32_t edge = 0;
        int32_t state = 0; ///< the events that hold, watched or not
        std::optional<Notices::iterator> notice;
    };

    void addToNotice(ZYTSOCKET socket, Wait& wait, int32_t events);
    void dropFromNotice(Wait& wait, int32_t events);
    void control(int operation, int descriptor, int32_t events);

    std::map<ZYTSOCKET, Wait> subscriptions_;
    /// In order of arrival, so that a wait visits only the sockets that have something to report.
    Notices notices_;
    Descriptor systemPoll_;
    std::set<int> descriptors_;
};

} // namespace zyt
