// The texts of the shared enumerations and of the reject reasons.
#include "zytcore/runtime/names.h"

#include <array>

// Translates numeric codes into fixed texts for logs and callers. Most tables are indexed by the
// code itself and read through textAt, which gives a fallback for a code outside the table, so
// values from the network can be passed in unchecked. The order of the entries therefore has to
// follow the order of the codes. Connection states have gaps between their values and use a switch
// instead.
const char* const zyt_rejectreason_name[] = {
    "UNKNOWN", "SYSTEM",    "PEER",      "RESOURCE", "ROGUE",      "BACKLOG",    "IPE",    "CLOSE",
    "VERSION", "RDVCOOKIE", "BADSECRET", "UNSECURE", "MESSAGEAPI", "CONGESTION", "FILTER",
};

// Reaches two reasons further than the short names: 15 gives "Group settings collision" here,
// while rejectReasonName answers "UNKNOWN".
const char* const zyt_rejectreason_msg[] = {
    "Unknown or erroneous",
    "Error in system calls",
    "Peer rejected connection",
    "Resource allocation failure",
    "Rogue peer or incorrect parameters",
    "Listener's backlog exceeded",
    "Internal Program Error",
    "Socket is being closed",
    "Peer version too old",
    "Rendezvous-mode cookie collision",
    "Incorrect passphrase",
    "Password required or unexpected",
    "MessageAPI/StreamAPI collision",
    "Congestion controller type collision",
    "Packet Filter settings error",
    "Group settings collision",
    "Connection timeout",
};

const char* zyt_rejectreason_str(int reason)
{
    // Application reasons have no upper limit and no entries in the table, so they are sorted out
    // before the lookup. A negative reason passes this test and gets the text for unknown.
    if (reason >= ZYT_REJECT_APPLICATION)
        return "Application-defined rejection reason";
    return zyt::textAt(zyt_rejectreason_msg, reason, zyt_rejectreason_msg[ZYT_REJECT_UNKNOWN]);
}

namespace zyt {

const char* rejectReasonName(int reason)
{
    return textAt(zyt_rejectreason_name, reason, zyt_rejectreason_name[ZYT_REJECT_UNKNOWN]);
}

std::string MessageTypeStr(UDTMessageType type, uint32_t extendedType)
{
    static constexpr std::array TYPES{"handshake", "keepalive", "ack",     "lossreport", "cgwarning",
                                      "shutdown",  "ackack",    "dropreq", "peererror"};
    static constexpr std::array EXTENDED_TYPES{"EXT:none", "EXT:hsreq",   "EXT:hsrsp",  "EXT:kmreq", "EXT:kmrsp",
                                               "EXT:sid",  "EXT:congctl", "EXT:filter", "EXT:group"};
    // UMSG_EXT is 0x7FFF, far outside TYPES, so the extended type picks the text from the second
    // table: 3 gives "EXT:kmreq". A plain type of 9 or more gives "unknown".
    return type == UMSG_EXT ? textAt(EXTENDED_TYPES, extendedType, "EXT:unknown") : textAt(TYPES, type, "unknown");
}

std::string ConnectStatusStr(EConnectStatus status)
{
    switch (status) {
    case CONNSTAT_AGAIN:
        return "AGAIN";
    case CONNSTAT_ACCEPTED:
        return "ACCEPTED";
    case CONNSTAT_INDUCED_CONCLUDING:
        return "INDUCED/CONCLUDING";
    case CONNSTAT_RENDEZVOUS:
        return "RENDEZVOUS (HSv5)";
    case CONNSTAT_MISSING_HANDSHAKE:
        return "MISSING HANDSHAKE";
    case CONNSTAT_RUNNING:
        return "RUNNING";
    // Takes in CONNSTAT_REJECTED and also any value that has no case above.
    default:
        return "REJECTED";
    }
}

std::string TransmissionEventStr(ETransmissionEvent event)
{
    static constexpr std::array EVENTS{"init",       "ack",  "ackack",  "lossreport",
                                       "checktimer", "send", "receive", "custom"};
    // Stops the build when an event is added without a text. It compares only the number of
    // entries, so their order remains the editor's care.
    static_assert(EVENTS.size() == TRANSEV_COUNT);
    return textAt(EVENTS, event, "UNKNOWN");
}

} // namespace zyt

std::string zyt_logging::SockStatusStr(ZYT_SOCKSTATUS status)
{
    static constexpr std::array STATES{"INIT",   "OPENED",  "LISTENING", "CONNECTING", "CONNECTED",
                                       "BROKEN", "CLOSING", "CLOSED",    "NONEXIST"};
    return zyt::textAt(STATES, static_cast<size_t>(status) - ZYT_SOCK_INIT, "???");
}
