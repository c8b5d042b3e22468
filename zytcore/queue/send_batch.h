// Packets staged in wire form, to leave in one system call. Each batch belongs to one thread.
#pragma once

#include "zytcore/queue/lazy_memory.h"
#include "zytcore/runtime/address.h"

#include <cstddef>
#include <span>
#include <vector>

namespace zyt {

class CPacket;

class SendBatch {
public:
    static constexpr size_t MAX_PACKETS = 128;

    /// Consecutive datagrams that the kernel can cut out of one message: to one address and of one size, but for the
    /// last, which may be shorter.
    struct Run {
        sockaddr_any destination;
        std::span<char> bytes;
        size_t datagramSize;
        size_t datagrams;
    };

    SendBatch();

    /// Copies the packet, whose payload is then free to be reused. False, and nothing is staged, if there is no room.
    bool append(const sockaddr_any& destination, const CPacket& packet);

    /// Whether `packets` more with this much payload each fit.
    bool hasRoom(size_t payloadSize, size_t packets = 1) const;
    /// While this is false there is room for one more packet of any size that UDP can carry.
    bool full() const;
    /// While this is false there is room for two more packets of any size, and for 64 of the usual sizes.
    bool halfFull() const;

    bool empty() const { return packets_ == 0; }
    size_t size() const { return packets_; }
    std::span<const Run> runs() const { return runs_; }
    void clear();

private:
    void addToRuns(const sockaddr_any& destination, std::span<char> datagram);

    LazyMemory memory_;
    std::vector<Run> runs_;
    size_t usedBytes_ = 0;
    size_t packets_ = 0;
};

} // namespace zyt
