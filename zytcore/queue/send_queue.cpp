// The sender thread. In each round every connection that is due gets one turn, and what they gave leaves together.
#include "zytcore/queue/send_queue.h"

#include "zytcore/queue/shield.h"
#include "zytcore/runtime/errors.h"
#include "zytcore/wire/packet.h"

#include <atomic>
#include <string>
#include <sys/prctl.h>

namespace zyt {

namespace {

/// The kernel's default of 50 µs is several packet intervals on a fast link.
constexpr unsigned long TIMER_SLACK_NS = 1000;

std::atomic<int> threadsStarted{0};

} // namespace

void CSndQueue::init()
{
    const std::string name = "ZYT:SndQ:w" + std::to_string(++threadsStarted);
    const auto body = [this] { run(); };
    if (!sync::StartThread(thread_, body, name))
        throw CUDTException(MAJ_SYSTEMRES, MIN_NO_THREAD, -1);
}

void CSndQueue::stop()
{
    sendList_.close();
    if (thread_.joinable())
        thread_.join();
}

int CSndQueue::sendto(const sockaddr_any& destination, const CPacket& packet) const
{
    channel_.sendto(destination, packet);
    return static_cast<int>(packet.getLength());
}

void CSndQueue::run()
{
    ::prctl(PR_SET_TIMERSLACK, TIMER_SLACK_NS, 0UL, 0UL, 0UL);
    while (const auto now = sendList_.waitUntilDue())
        serveDueConnections(*now);
}

void CSndQueue::serveDueConnections(sync::TimePoint now)
{
    shielded("scheduling", [&] { sendList_.pop(now, due_); });
    for (const auto& connection : due_) {
        // Behind a busy connection, the next would otherwise get only the crumbs, round after round.
        if (batch_.halfFull()) {
            channel_.sendto(batch_);
            now = sync::steady_clock::now();
        }
        const sync::TimePoint next = takePackets(*connection, now);
        shielded("scheduling", [&] { sendList_.putBack(*connection, next); });
    }
    channel_.sendto(batch_);
    due_.clear();
}

/// Returns when the connection is to have its next turn, or the zero time point.
sync::TimePoint CSndQueue::takePackets(Connection& connection, sync::TimePoint now)
{
    if (!connection.stillConnected())
        return {};
    sync::TimePoint next = now + RETRY_AFTER_EXCEPTION;
    shielded("packing data", [&] { next = connection.packData(batch_, now); });
    return next;
}

} // namespace zyt
