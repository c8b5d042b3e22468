// Reading many datagrams at once, with what the kernel says about each.
#include "zytcore/queue/receive_batch.h"

#include <cstring>
#include <netinet/udp.h>

namespace zyt {

namespace {

/// Holds any datagram, and any run of them that the kernel joins.
constexpr size_t SLOT_BYTES = 65536;

template <typename Value>
Value valueOf(const cmsghdr* control)
{
    Value value;
    // Copied, because control data need not be aligned for `Value`.
    std::memcpy(&value, CMSG_DATA(control), sizeof value);
    return value;
}

void applyControl(const cmsghdr* control, ReceiveBatch::Message& message)
{
    using namespace std::chrono;
    if (control->cmsg_level == SOL_SOCKET && control->cmsg_type == SCM_TIMESTAMPNS) {
        const auto stamp = valueOf<timespec>(control);
        // Cuts to whole microseconds: 1999 ns becomes 1 µs.
        message.stamp = WallTime{seconds(stamp.tv_sec) + duration_cast<microseconds>(nanoseconds(stamp.tv_nsec))};
    } else if (control->cmsg_level == SOL_UDP && control->cmsg_type == UDP_GRO) {
        // Without a positive size the message counts as one datagram. A step of zero would keep
        // `forEachDatagram` from ever advancing.
        if (const int size = valueOf<int>(control); size > 0)
            message.datagramSize = static_cast<size_t>(size);
    }
}

} // namespace

ReceiveBatch::ReceiveBatch() : memory_(MAX_MESSAGES * SLOT_BYTES)
{
    for (size_t index = 0; index < MAX_MESSAGES; ++index)
        prepare(index);
}

void ReceiveBatch::prepare(size_t index)
{
    Slot& slot = slots_[index];
    // The slots lie back to back: the one at index 2 starts at byte 131072.
    slot.buffer = {memory_.data() + index * SLOT_BYTES, SLOT_BYTES};
    msghdr& header = headers_[index].msg_hdr;
    header.msg_name = &slot.source;
    header.msg_namelen = sizeof slot.source;
    header.msg_iov = &slot.buffer;
    header.msg_iovlen = 1;
    header.msg_control = slot.control;
    header.msg_controllen = sizeof slot.control;
}

bool ReceiveBatch::readFrom(int socket)
{
    // The last read overwrote the lengths in the headers that it used.
    for (size_t index = 0; index < size_; ++index)
        prepare(index);
    const int count = ::recvmmsg(socket, headers_.data(), MAX_MESSAGES, MSG_DONTWAIT, nullptr);
    // A failed read counts as empty, so that no message of the last batch is dispatched again.
    size_ = count > 0 ? static_cast<size_t>(count) : 0;
    return count > 0;
}

// The bytes stay in this batch's memory, so they hold only until the next `readFrom`.
ReceiveBatch::Message ReceiveBatch::message(size_t index)
{
    msghdr& header = headers_[index].msg_hdr;
    // A truncated datagram becomes an empty message, for which `forEachDatagram` makes no call.
    const size_t length = (header.msg_flags & MSG_TRUNC) ? 0 : headers_[index].msg_len;
    Message message{.source = sockaddr_any(static_cast<const sockaddr*>(header.msg_name), header.msg_namelen),
                    .bytes = {static_cast<char*>(header.msg_iov->iov_base), length},
                    .datagramSize = length};
    // Joined datagrams get their size here: 3000 bytes with a size of 1400 are later split into
    // 1400, 1400 and 200.
    for (cmsghdr* control = CMSG_FIRSTHDR(&header); control; control = CMSG_NXTHDR(&header, control))
        applyControl(control, message);
    return message;
}

} // namespace zyt
