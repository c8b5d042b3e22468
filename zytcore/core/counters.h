// What a connection counts for its statistics. Each side's counters are guarded by that side's lock.
#pragma once

#include "zytcore/runtime/names.h"

#include <cstdint>

namespace zyt {

/// Packets and their payload bytes.
struct Traffic {
    int64_t packets = 0;
    uint64_t bytes = 0;

    void add(uint64_t payloadBytes, int64_t count = 1)
    {
        packets += count;
        bytes += payloadBytes;
    }
    uint64_t bytesWithHeaders() const { return bytes + PacketMetric::HEADER_BYTES * packets; }
    Traffic operator-(const Traffic& earlier) const { return {packets - earlier.packets, bytes - earlier.bytes}; }
};

struct SenderCounters {
    Traffic sent; ///< retransmissions and the filter's packets included
    Traffic sentUnique;
    Traffic retransmitted;
    Traffic dropped; ///< as too late to be of use
    int64_t lost = 0;
    int64_t receivedAcks = 0;
    int64_t receivedNaks = 0;
    int64_t filterExtra = 0;
    int64_t durationUs = 0; ///< for which there was data to send
};

struct ReceiverCounters {
    Traffic received;
    Traffic receivedUnique;
    Traffic lost;    ///< the bytes are an estimate
    Traffic dropped; ///< likewise
    Traffic undecrypted;
    int64_t retransmitted = 0;
    int64_t belated = 0;
    int64_t sentAcks = 0;
    int64_t sentNaks = 0;
    int64_t filterExtra = 0;
    int64_t filterSupply = 0;
    int64_t filterLoss = 0;
};

/// Only totals are counted. An interval's figure is the difference to the totals at its start.
template <typename Counters>
struct Sampled {
    Counters total;
    Counters atIntervalStart;

    template <typename Value>
    Value interval(Value Counters::*counter) const
    {
        return total.*counter - atIntervalStart.*counter;
    }
    void startInterval() { atIntervalStart = total; }
};

} // namespace zyt
