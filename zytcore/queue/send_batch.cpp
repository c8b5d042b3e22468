// Staging packets back to back, and noting which of them can leave as one message.
#include "zytcore/queue/send_batch.h"

#include "zytcore/queue/datagram.h"

namespace zyt {

namespace {

// Packets are copied one behind another into a fixed block of memory, and consecutive ones that
// can leave as one message are grouped into runs. An append checks the room, writes the datagram
// behind the bytes in use, extends the last run or starts another, and only then moves the
// counters. Runs point into that block and own no bytes, so they must be used before the batch is
// cleared and filled again.
constexpr size_t CAPACITY_BYTES = 256 * 1024;
/// The lowest limit among the kernels that segment at all.
constexpr size_t MAX_DATAGRAMS_PER_RUN = 64;

static_assert(CAPACITY_BYTES / 2 >= 2 * MAX_DATAGRAM_BYTES);

bool sameDestination(const sockaddr_any& a, const sockaddr_any& b)
{
    // Equal link-local addresses on different links are different hosts.
    return a == b && (a.family() != AF_INET6 || a.sin6.sin6_scope_id == b.sin6.sin6_scope_id);
}

bool canExtend(const SendBatch::Run& run, const sockaddr_any& destination, size_t size)
{
    // With a datagramSize of 1000, datagrams of 1000, 1000 and 400 bytes make 2400 instead of
    // 3000: the short one must stay last.
    const bool endsShort = run.bytes.size() != run.datagrams * run.datagramSize;
    return !endsShort && size <= run.datagramSize && run.datagrams < MAX_DATAGRAMS_PER_RUN &&
           run.bytes.size() + size <= MAX_DATAGRAM_BYTES && sameDestination(run.destination, destination);
}

} // namespace

SendBatch::SendBatch() : memory_(CAPACITY_BYTES) {}

bool SendBatch::append(const sockaddr_any& destination, const CPacket& packet)
{
    if (!hasRoom(packet.getLength()))
        return false;
    const std::span<char> datagram{memory_.data() + usedBytes_, datagramSize(packet)};
    writeDatagram(packet, datagram);
    // If the list of runs cannot grow, the counters have not moved yet, so the next packet simply
    // overwrites these bytes.
    addToRuns(destination, datagram);
    usedBytes_ += datagram.size();
    ++packets_;
    return true;
}

void SendBatch::addToRuns(const sockaddr_any& destination, std::span<char> datagram)
{
    if (runs_.empty() || !canExtend(runs_.back(), destination, datagram.size())) {
        runs_.push_back({destination, datagram, datagram.size(), 1});
        return;
    }
    Run& run = runs_.back();
    // Each datagram starts where the previous one ended, so a longer span over the same start
    // takes it in.
    run.bytes = {run.bytes.data(), run.bytes.size() + datagram.size()};
    ++run.datagrams;
}

bool SendBatch::hasRoom(size_t payloadSize, size_t packets) const
{
    return packets_ + packets <= MAX_PACKETS &&
           usedBytes_ + packets * (CPacket::HEADER_SIZE + payloadSize) <= CAPACITY_BYTES;
}

bool SendBatch::full() const
{
    return !hasRoom(MAX_DATAGRAM_BYTES - CPacket::HEADER_SIZE);
}

bool SendBatch::halfFull() const
{
    // At 63 packets, 65 more are still allowed; the 64th makes the batch half full.
    return packets_ >= MAX_PACKETS / 2 || usedBytes_ >= CAPACITY_BYTES / 2;
}

void SendBatch::clear()
{
    runs_.clear();
    usedBytes_ = 0;
    packets_ = 0;
}

} // namespace zyt
