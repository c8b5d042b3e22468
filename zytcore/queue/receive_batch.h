// The datagrams that one system call has read. Receiver thread only.
#pragma once

#include "zytcore/queue/arrival_clock.h"
#include "zytcore/queue/lazy_memory.h"
#include "zytcore/runtime/address.h"

#include <array>
#include <cstddef>
#include <span>
#include <sys/socket.h>

namespace zyt {

class ReceiveBatch {
public:
    static constexpr size_t MAX_MESSAGES = 32;

    /// One datagram, or several from one source that the kernel has joined: of one size, but for the last, which may be
    /// shorter.
    struct Message {
        sockaddr_any source;
        std::span<char> bytes;
        size_t datagramSize = 0;
        WallTime stamp{};
    };

    ReceiveBatch();

    /// Reads what is waiting. False, with `errno` set, if that is nothing.
    bool readFrom(int socket);

    size_t size() const { return size_; }
    /// Whether the read may have left something behind.
    bool full() const { return size_ == MAX_MESSAGES; }
    Message message(size_t index);

private:
    struct Slot {
        sockaddr_in6 source;
        iovec buffer;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec)) + CMSG_SPACE(sizeof(int))];
    };

    void prepare(size_t index);

    LazyMemory memory_;
    std::array<Slot, MAX_MESSAGES> slots_{};
    std::array<mmsghdr, MAX_MESSAGES> headers_{};
    size_t size_ = 0;
};

} // namespace zyt
