// Packets to and from the bytes of a datagram.
#pragma once

#include "zytcore/wire/packet.h"

#include <algorithm>
#include <cstring>
#include <span>

namespace zyt {

/// The most that one UDP message over IPv4 can carry.
inline constexpr size_t MAX_DATAGRAM_BYTES = 65507;

inline size_t datagramSize(const CPacket& packet)
{
    return CPacket::HEADER_SIZE + packet.getLength();
}

/// Copies header and payload into a packet whose buffer is large enough.
inline void copyPacket(const CPacket& from, CPacket& to)
{
    to.header() = from.header();
    to.setLength(from.getLength());
    std::copy_n(from.getData(), from.getLength(), to.getData());
}

/// Fills `datagram`, which has the packet's `datagramSize`.
inline void writeDatagram(const CPacket& packet, std::span<char> datagram)
{
    CPacket wire;
    wire.setPayload(datagram.data() + CPacket::HEADER_SIZE, packet.getLength());
    copyPacket(packet, wire);
    wire.toNL();
    std::memcpy(datagram.data(), wire.header().data(), CPacket::HEADER_SIZE);
}

/// Makes `packet` borrow its payload from `datagram`, converting it in place. False if that is shorter than a header.
inline bool readDatagram(std::span<char> datagram, CPacket& packet)
{
    if (datagram.size() < CPacket::HEADER_SIZE)
        return false;
    std::memcpy(packet.header().data(), datagram.data(), CPacket::HEADER_SIZE);
    packet.setPayload(datagram.data() + CPacket::HEADER_SIZE, datagram.size() - CPacket::HEADER_SIZE);
    packet.toHL();
    return true;
}

/// Calls `visit` with each of the datagrams that lie back to back in `bytes`. The last may be shorter than the others.
template <typename Visit>
void forEachDatagram(std::span<char> bytes, size_t datagramSize, Visit&& visit)
{
    for (size_t at = 0; at < bytes.size(); at += datagramSize)
        visit(bytes.subspan(at, std::min(datagramSize, bytes.size() - at)));
}

} // namespace zyt
