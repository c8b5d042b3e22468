// Between a packet and the bytes of its datagram, as the channel does it.
#pragma once

#include "tests/support/bytes.h"
#include "zytcore/wire/packet.h"

namespace zyt::test {

inline Bytes datagramOf(CPacket& packet)
{
    Bytes datagram;
    packet.toNL();
    for (const iovec& piece : packet.getPacketVector())
        std::copy_n(static_cast<const char*>(piece.iov_base), piece.iov_len, std::back_inserter(datagram));
    packet.toHL();
    return datagram;
}

inline CPacket packetOf(const Bytes& datagram)
{
    CPacket packet;
    packet.allocate(datagram.size() - CPacket::HEADER_SIZE);
    const char* next = datagram.data();
    for (const iovec& piece : packet.getPacketVector()) {
        std::copy_n(next, piece.iov_len, static_cast<char*>(piece.iov_base));
        next += piece.iov_len;
    }
    packet.toHL();
    return packet;
}

} // namespace zyt::test
