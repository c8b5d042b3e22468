// Moving datagrams through a port's UDP socket, many to a system call.
#include "zytcore/queue/channel.h"
#include "zytcore/queue/datagram.h"
#include "zytcore/queue/receive_batch.h"
#include "zytcore/queue/send_batch.h"

#include <array>
#include <cstring>
#include <netinet/udp.h>
#include <vector>

namespace zyt {

namespace {

/// Every packet that is sent alone fits, unless the MSS is unusually large.
constexpr size_t USUAL_DATAGRAM_BYTES = 1500;

/// The argument of `sendmmsg`. It lies on the stack, where the part that is not used is not touched either.
class MessageList {
public:
    size_t size() const { return size_; }

    /// With a `segmentSize`, the kernel cuts the message into datagrams of that size.
    void add(const sockaddr_any& destination, std::span<char> bytes, size_t segmentSize = 0)
    {
        Parts& parts = parts_[size_];
        parts.buffer = {bytes.data(), bytes.size()};
        msghdr& header = (headers_[size_++] = {}).msg_hdr;
        header.msg_name = const_cast<sockaddr*>(destination.get());
        header.msg_namelen = destination.size();
        header.msg_iov = &parts.buffer;
        header.msg_iovlen = 1;
        if (segmentSize != 0)
            askForSegments(header, parts, static_cast<uint16_t>(segmentSize));
    }

    void addOneByOne(const SendBatch::Run& run)
    {
        forEachDatagram(run.bytes, run.datagramSize, [&](std::span<char> datagram) { add(run.destination, datagram); });
    }

    /// Tries every message, and calls `refused(index, error)` for each that fails.
    template <typename Refused>
    void send(int socket, Refused&& refused)
    {
        for (size_t next = 0; next < size_;) {
            // The call stops short of a message that fails, and reports the error only if that is the first.
            const int sent = ::sendmmsg(socket, &headers_[next], static_cast<unsigned>(size_ - next), 0);
            if (sent > 0)
                next += static_cast<size_t>(sent);
            else if (errno != EINTR)
                refused(next++, errno);
        }
    }

private:
    struct Parts {
        iovec buffer;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(uint16_t))];
    };

    static void askForSegments(msghdr& header, Parts& parts, uint16_t segmentSize)
    {
        std::memset(parts.control, 0, sizeof parts.control);
        header.msg_control = parts.control;
        header.msg_controllen = sizeof parts.control;
        cmsghdr* const control = CMSG_FIRSTHDR(&header);
        control->cmsg_level = SOL_UDP;
        control->cmsg_type = UDP_SEGMENT;
        control->cmsg_len = CMSG_LEN(sizeof segmentSize);
        std::memcpy(CMSG_DATA(control), &segmentSize, sizeof segmentSize);
    }

    size_t size_ = 0;
    std::array<mmsghdr, SendBatch::MAX_PACKETS> headers_;
    std::array<Parts, SendBatch::MAX_PACKETS> parts_;
};

/// Whether any of the datagrams left.
bool sendOneByOne(int socket, std::span<const SendBatch::Run> runs)
{
    MessageList messages;
    for (const SendBatch::Run& run : runs)
        messages.addOneByOne(run);
    size_t failures = 0;
    messages.send(socket, [&](size_t, int) { ++failures; });
    return failures < messages.size();
}

/// The errors for a device without checksum offload, a tunnel, and segments that would need fragmenting.
bool mayBeAboutSegmenting(int error)
{
    return error == EIO || error == EINVAL || error == EMSGSIZE || error == EOPNOTSUPP;
}

/// False if segmenting was refused. Those runs have then left one datagram at a time.
bool sendSegmented(int socket, std::span<const SendBatch::Run> runs)
{
    MessageList messages;
    for (const SendBatch::Run& run : runs)
        messages.add(run.destination, run.bytes, run.datagrams > 1 ? run.datagramSize : 0);

    bool segmentingWorks = true;
    messages.send(socket, [&](size_t index, int error) {
        // A bad destination gives the same errors, but for single datagrams too.
        if (runs[index].datagrams > 1 && mayBeAboutSegmenting(error) && sendOneByOne(socket, runs.subspan(index, 1)))
            segmentingWorks = false;
    });
    return segmentingWorks;
}

} // namespace

int CChannel::sendto(const sockaddr_any& destination, const CPacket& packet) const
{
    const size_t size = datagramSize(packet);
    std::array<char, USUAL_DATAGRAM_BYTES> usual;
    std::vector<char> large(size > usual.size() ? size : 0);
    char* const datagram = large.empty() ? usual.data() : large.data();
    writeDatagram(packet, {datagram, size});

    const std::shared_lock lock(closeLock_);
    return static_cast<int>(::sendto(socket_.get(), datagram, size, 0, destination.get(), destination.size()));
}

void CChannel::sendto(SendBatch& batch)
{
    if (batch.empty())
        return;
    const std::shared_lock lock(closeLock_);
    if (!segmentOnSend_)
        sendOneByOne(socket_.get(), batch.runs());
    else if (!sendSegmented(socket_.get(), batch.runs()))
        segmentOnSend_ = false;
    batch.clear();
}

EReadStatus CChannel::recvfrom(ReceiveBatch& batch) const
{
    if (batch.readFrom(socket_.get()))
        return RST_OK;
    // ECONNREFUSED only tells of an earlier datagram that found nobody.
    return errno == EAGAIN || errno == EINTR || errno == ECONNREFUSED ? RST_RETRY : RST_FAILURE;
}

} // namespace zyt
