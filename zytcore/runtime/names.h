// The small enumerations that several layers share, and their texts for the log.
#pragma once

#include <zyt/zyt.h>

#include <cstdint>
#include <span>
#include <string>

namespace zyt {

/// The result of processing one packet while a connection is being set up.
enum EConnectStatus : int {
    CONNSTAT_AGAIN = -2,
    CONNSTAT_REJECTED = -1,
    CONNSTAT_ACCEPTED = 0,
    CONNSTAT_INDUCED_CONCLUDING = 1,
    CONNSTAT_RENDEZVOUS = 2,
    CONNSTAT_MISSING_HANDSHAKE = 3,
    CONNSTAT_RUNNING = 10,
};

/// The moments at which congestion control is called.
enum ETransmissionEvent : int {
    TRANSEV_INIT,
    TRANSEV_ACK,
    TRANSEV_ACKACK,
    TRANSEV_LOSSREPORT,
    TRANSEV_CHECKTIMER,
    TRANSEV_SEND,
    TRANSEV_RECEIVE,
    TRANSEV_CUSTOM,
    TRANSEV_COUNT,
};

/// The type of a control packet. A received packet can hold any 15-bit value.
enum UDTMessageType : int {
    UMSG_HANDSHAKE = 0,
    UMSG_KEEPALIVE = 1,
    UMSG_ACK = 2,
    UMSG_LOSSREPORT = 3,
    UMSG_CGWARNING = 4,
    UMSG_SHUTDOWN = 5,
    UMSG_ACKACK = 6,
    UMSG_DROPREQ = 7,
    UMSG_PEERERROR = 8,
    UMSG_EXT = 0x7FFF,
};

/// The kind of a handshake extension block, and the extended type of an UMSG_EXT packet.
enum ExtensionCommand : int {
    ZYT_CMD_NONE = 0,
    ZYT_CMD_HSREQ = 1,
    ZYT_CMD_HSRSP = 2,
    ZYT_CMD_KMREQ = 3,
    ZYT_CMD_KMRSP = 4,
    ZYT_CMD_SID = 5,
    ZYT_CMD_CONGESTION = 6,
    ZYT_CMD_FILTER = 7,
    ZYT_CMD_GROUP = 8,
};

/// The initiator sends the handshake and key-material requests; the responder answers them.
enum HandshakeSide { HSD_UNDECIDED, HSD_INITIATOR, HSD_RESPONDER };

/// A count of packets and of their payload bytes.
struct PacketMetric {
    /// The packet header and the UDP and IPv4 headers.
    static constexpr uint64_t HEADER_BYTES = 16 + 8 + 20;

    uint32_t packets = 0;
    uint64_t bytes = 0;

    constexpr uint64_t fullBytes() const { return bytes + HEADER_BYTES * packets; }
};

/// The entry of a table of texts, or `otherwise` for an index outside it. A negative index converts to a huge one.
constexpr const char* textAt(std::span<const char* const> texts, size_t index, const char* otherwise)
{
    return index < texts.size() ? texts[index] : otherwise;
}

/// `extendedType` counts only for UMSG_EXT.
std::string MessageTypeStr(UDTMessageType type, uint32_t extendedType = 0);
std::string ConnectStatusStr(EConnectStatus status);
std::string TransmissionEventStr(ETransmissionEvent event);
/// The short name of a reject reason; "UNKNOWN" for one that has none.
const char* rejectReasonName(int reason);

} // namespace zyt

namespace zyt_logging {

std::string SockStatusStr(ZYT_SOCKSTATUS status);

} // namespace zyt_logging
