// What every type of packet filter implements, and the records that cross that interface.
#pragma once

#include "zytcore/wire/packet.h"
#include "zytcore/wire/sequence.h"

#include <zyt/zyt.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zyt {

/// The message number that marks a data packet as a filter's own. No message has it.
inline constexpr int32_t FILTER_CONTROL_MSG_NO = 0;

/// Who asks the peer for lost packets.
enum class ArqLevel {
    Never = 0,     ///< nobody
    OnRequest = 1, ///< the filter, for those that it could not rebuild
    Always = 2,    ///< the engine, as if there were no filter
};

/// What a new filter learns about its connection.
struct ZytFilterInitializer {
    int32_t socket_id = 0;
    int32_t last_sent_seq = 0;     ///< the number before the first that this side will send
    int32_t last_received_seq = 0; ///< the number before the first that the peer will send
    int32_t payload_size = 0;      ///< ZYTO_PAYLOADSIZE in bytes
    int32_t receive_buffer_packets = 0;
    /// The bytes that one packet can carry with the agreed MSS. Longer messages are cut into pieces of this size.
    int32_t max_payload_size = ZYT_LIVE_MAX_PLSIZE;
    /// The congestion controller is "live", so the peer sends no message longer than its own payload size.
    bool live_mode = false;
};

/// A packet that a filter has made: one of its own to be sent, or a rebuilt one.
struct ZytPacket {
    enum HeaderWord { SEQUENCE, MESSAGE, TIMESTAMP, DESTINATION };

    std::array<uint32_t, 4> header{}; ///< in host order
    std::array<char, ZYT_LIVE_MAX_PLSIZE> payload{};
    size_t length = 0;
};

/// The sender thread calls packControlPacket and feedSource, the receiver thread calls receive, and no lock is held
/// in common: a filter keeps the two halves apart.
class ZytPacketFilterBase {
public:
    virtual ~ZytPacketFilterBase() = default;

    /// Fills in the sequence number, timestamp and payload of a packet of the filter's own, if one is due.
    /// `lastSentSeq` is the number that the engine has got to.
    virtual bool packControlPacket(ZytPacket& packet, int32_t lastSentSeq) = 0;

    /// Takes note of a new data packet as it goes on the wire.
    virtual void feedSource(const CPacket& packet) = 0;

    /// False if the packet was the filter's own and goes no further. May append rebuilt packets to the vector that
    /// the filter was created with, and append to `losses` what it wants the peer to send again.
    virtual bool receive(const CPacket& packet, std::vector<SeqRange>& losses) = 0;

    virtual ArqLevel arqLevel() const = 0;
};

} // namespace zyt
