// The public statistics record, from the counters and the live state of the two sides. Application threads.
#include "zytcore/core/core.h"

#include <algorithm>

namespace zyt {

namespace {

/// One counter, and the two fields of the record that show it.
template <typename Counters, typename Value, typename Field>
struct Row {
    // Reading a counter through a member pointer lets one fill() serve the whole table, and the
    // same pointer picks the value both in the totals and in the interval.
    Value Counters::*counter;
    Field CBytePerfMon::*total; ///< null if the record has none
    Field CBytePerfMon::*interval;
};

template <typename Counters>
using CountRow = Row<Counters, int64_t, int32_t>;

/// A Traffic counter has fields for its packets and for its bytes.
template <typename Counters, typename Field>
struct TrafficRow {
    // Nests a plain Row, so the counter is named once for packets and bytes together. Field is the
    // type of the packet fields alone, as the byte fields are uint64_t whichever table the row is
    // in.
    Row<Counters, Traffic, Field> packets;
    uint64_t CBytePerfMon::*totalBytes;
    uint64_t CBytePerfMon::*intervalBytes;
};

using R = CBytePerfMon;
using Snd = SenderCounters;
using Rcv = ReceiverCounters;

// Showing another counter takes one more row here and no new code. The narrow and wide tables are
// separate because member pointers to int32_t and int64_t fields do not convert into each other,
// so a row in the wrong table does not compile.
constexpr CountRow<Snd> SENDER_COUNTS[] = {
    {&Snd::lost, &R::pktSndLossTotal, &R::pktSndLoss},
    {&Snd::receivedAcks, &R::pktRecvACKTotal, &R::pktRecvACK},
    {&Snd::receivedNaks, &R::pktRecvNAKTotal, &R::pktRecvNAK},
    {&Snd::filterExtra, &R::pktSndFilterExtraTotal, &R::pktSndFilterExtra},
};
constexpr Row<Snd, int64_t, int64_t> SENDER_WIDE_COUNTS[] = {
    {&Snd::durationUs, &R::usSndDurationTotal, &R::usSndDuration},
};
constexpr TrafficRow<Snd, int32_t> SENDER_TRAFFIC[] = {
    {{&Snd::retransmitted, &R::pktRetransTotal, &R::pktRetrans}, &R::byteRetransTotal, &R::byteRetrans},
    {{&Snd::dropped, &R::pktSndDropTotal, &R::pktSndDrop}, &R::byteSndDropTotal, &R::byteSndDrop},
};
constexpr TrafficRow<Snd, int64_t> SENDER_WIDE_TRAFFIC[] = {
    {{&Snd::sent, &R::pktSentTotal, &R::pktSent}, &R::byteSentTotal, &R::byteSent},
    {{&Snd::sentUnique, &R::pktSentUniqueTotal, &R::pktSentUnique}, &R::byteSentUniqueTotal, &R::byteSentUnique},
};

// The null in the first row marks a count that the record shows for the interval only; fill() then
// skips the total. Only plain counts may do this, since the fill() for traffic writes all four
// fields unchecked.
constexpr CountRow<Rcv> RECEIVER_COUNTS[] = {
    {&Rcv::retransmitted, nullptr, &R::pktRcvRetrans},
    {&Rcv::sentAcks, &R::pktSentACKTotal, &R::pktSentACK},
    {&Rcv::sentNaks, &R::pktSentNAKTotal, &R::pktSentNAK},
    {&Rcv::filterExtra, &R::pktRcvFilterExtraTotal, &R::pktRcvFilterExtra},
    {&Rcv::filterSupply, &R::pktRcvFilterSupplyTotal, &R::pktRcvFilterSupply},
    {&Rcv::filterLoss, &R::pktRcvFilterLossTotal, &R::pktRcvFilterLoss},
};
constexpr Row<Rcv, int64_t, int64_t> RECEIVER_WIDE_COUNTS[] = {
    {&Rcv::belated, nullptr, &R::pktRcvBelated},
};
constexpr TrafficRow<Rcv, int32_t> RECEIVER_TRAFFIC[] = {
    {{&Rcv::lost, &R::pktRcvLossTotal, &R::pktRcvLoss}, &R::byteRcvLossTotal, &R::byteRcvLoss},
    {{&Rcv::dropped, &R::pktRcvDropTotal, &R::pktRcvDrop}, &R::byteRcvDropTotal, &R::byteRcvDrop},
};
constexpr TrafficRow<Rcv, int64_t> RECEIVER_WIDE_TRAFFIC[] = {
    {{&Rcv::received, &R::pktRecvTotal, &R::pktRecv}, &R::byteRecvTotal, &R::byteRecv},
    {{&Rcv::receivedUnique, &R::pktRecvUniqueTotal, &R::pktRecvUnique}, &R::byteRecvUniqueTotal, &R::byteRecvUnique},
};

// Handles a plain count. The template arguments come from the row, so the cast goes to the exact
// type of the record's field.
template <typename Counters, typename Field>
void fill(CBytePerfMon& record, const Sampled<Counters>& stats, const Row<Counters, int64_t, Field>& row)
{
    // A null member pointer tests false, and writing through it would be undefined behaviour.
    if (row.total)
        record.*row.total = static_cast<Field>(stats.total.*row.counter);
    record.*row.interval = static_cast<Field>(stats.interval(row.counter));
}

// Handles a traffic counter, copying total and interval once each so that the packets and bytes of
// a pair come from the same reading. The bytes include the headers here, unlike those of
// fillUndecrypted().
template <typename Counters, typename Field>
void fill(CBytePerfMon& record, const Sampled<Counters>& stats, const TrafficRow<Counters, Field>& row)
{
    const Traffic total = stats.total.*row.packets.counter;
    const Traffic interval = stats.interval(row.packets.counter);
    record.*row.packets.total = static_cast<Field>(total.packets);
    record.*row.packets.interval = static_cast<Field>(interval.packets);
    record.*row.totalBytes = total.bytesWithHeaders();
    record.*row.intervalBytes = interval.bytesWithHeaders();
}

// Accepts tables with different row types in one call. The generic lambda is instantiated for each
// table, overload resolution picks the matching fill(), and the fold expression goes through the
// tables from left to right.
template <typename Counters, typename... Tables>
void fillTables(CBytePerfMon& record, const Sampled<Counters>& stats, const Tables&... tables)
{
    const auto fillTable = [&](const auto& table) {
        for (const auto& row : table)
            fill(record, stats, row);
    };
    (fillTable(tables), ...);
}

/// Packets that could not be decrypted count as dropped too, and their bytes are shown without headers.
void fillUndecrypted(CBytePerfMon& record, const Sampled<ReceiverCounters>& stats)
{
    const Traffic total = stats.total.undecrypted;
    const Traffic interval = stats.interval(&Rcv::undecrypted);
    record.pktRcvUndecryptTotal = static_cast<int32_t>(total.packets);
    record.pktRcvUndecrypt = static_cast<int32_t>(interval.packets);
    record.byteRcvUndecryptTotal = total.bytes;
    record.byteRcvUndecrypt = interval.bytes;
    // Adds to what the table row for dropped packets has just assigned, so this must run after
    // fillTables(), which would otherwise overwrite the sum. With 3 dropped and 2 undecrypted
    // packets the record shows 5.
    record.pktRcvDropTotal = static_cast<int32_t>(record.pktRcvDropTotal + total.packets);
    record.pktRcvDrop = static_cast<int32_t>(record.pktRcvDrop + interval.packets);
    record.byteRcvDropTotal += total.bytes;
    record.byteRcvDrop += interval.bytes;
}

// Saturates instead of wrapping: -5 becomes 0, and 3,000,000,000 becomes 2,147,483,647.
int32_t clampToField(int64_t value)
{
    return static_cast<int32_t>(std::clamp<int64_t>(value, 0, INT32_MAX));
}

// Takes bytes, or bytes per second for a rate: 1,250,000 gives 10.
double megabits(double bytes)
{
    return bytes * 8 / 1e6;
}

} // namespace

void CUDT::bstats(CBytePerfMon* record, bool clear, bool instantaneous)
{
    // Both checks come before the first write, so a caller that gets this exception finds its
    // record unchanged.
    if (!connected_)
        throw CUDTException(MAJ_CONNECTION, MIN_NO_CONNECTION, 0);
    requireConnection();

    const TimePoint now = sync::steady_clock::now();
    record->msTimeStamp = sync::count_milliseconds(now - startTime());
    // Microseconds become fractional milliseconds, for example 25,500 becomes 25.5.
    record->msRTT = rtt_.smoothed() / 1000.0;
    record->byteMSS = config_.mss;
    // Each direction has its own switch and latency, and a direction without timestamp-based
    // delivery reports 0.
    record->msSndTsbPdDelay = peerTsbpd_ ? peerLatencyMs_.load() : 0;
    record->msRcvTsbPdDelay = config_.tsbpdMode ? rcvLatencyMs_.load() : 0;
    // The receiver's part must come first, because the sender's part reads byteRecv and may
    // replace mbpsBandwidth. Each part takes and releases its own lock, so the two are never held
    // together here, and the record is not one atomic snapshot of both sides.
    fillReceiverStats(*record, clear, instantaneous);
    fillSenderStats(*record, clear, instantaneous, now);
}

void CUDT::fillReceiverStats(CBytePerfMon& record, bool clear, bool instantaneous)
{
    const sync::ScopedLock lock(rcvBufferLock_);
    fillTables(record, rcvStats_, RECEIVER_COUNTS, RECEIVER_WIDE_COUNTS, RECEIVER_TRAFFIC, RECEIVER_WIDE_TRAFFIC);
    fillUndecrypted(record, rcvStats_);
    record.pktReorderDistance = reorder_.distance();
    record.pktReorderTolerance = reorder_.tolerance();
    record.pktRcvAvgBelatedTime = avgBelatedTimeMs_;
    // Packets per second times the packet size. This is a provisional value that fillSenderStats()
    // may overwrite.
    record.mbpsBandwidth = megabits(static_cast<double>(config_.mss) * rcvTimeWindow_.bandwidth());

    const BufferFullness held = instantaneous ? rcvBuffer_->fullness() : rcvBuffer_->getRcvAvgDataSize();
    record.pktRcvBuf = held.packets;
    record.byteRcvBuf = clampToField(held.bytes);
    record.msRcvBuf = clampToField(held.spanMs);
    // Widening before the multiplication keeps the product from overflowing: 2,000,000 packets of
    // 1500 bytes are 3,000,000,000, which is then clamped to the field.
    record.byteAvailRcvBuf = clampToField(int64_t{rcvBuffer_->getAvailBufSize()} * config_.mss);
    // The new interval starts only after everything was read, and under the same lock.
    if (clear)
        rcvStats_.startInterval();
}

/// Comes second: it works out both directions' rates, and prefers the peer's estimate of the link to this side's.
void CUDT::fillSenderStats(CBytePerfMon& record, bool clear, bool instantaneous, TimePoint now)
{
    const sync::ScopedLock lock(ackLock_);
    fillTables(record, sndStats_, SENDER_COUNTS, SENDER_WIDE_COUNTS, SENDER_TRAFFIC, SENDER_WIDE_TRAFFIC);
    record.usPktSndPeriod = static_cast<double>(pacer_.sendInterval().count());
    record.pktFlowWindow = flowWindowSize_;
    record.pktCongestionWindow = congestionWindow_;
    record.pktFlightSize = flightSize();

    // The floor of one microsecond keeps the divisions below from dividing by zero when two
    // samples fall on the same clock reading.
    const double seconds = std::chrono::duration<double>(std::max(now - lastSampleTime_, 1us)).count();
    // Both rates divide interval bytes by the time since the last clearing call. With 2,500,000
    // bytes in 2 seconds the rate is 10.
    record.mbpsSendRate = megabits(static_cast<double>(record.byteSent)) / seconds;
    record.mbpsRecvRate = megabits(static_cast<double>(record.byteRecv)) / seconds;
    // An estimate of 1 counts as none, and the receiver's value stays in the record.
    if (bandwidth_ != 1)
        record.mbpsBandwidth = megabits(static_cast<double>(config_.mss) * bandwidth_);
    const int64_t maxBw = config_.maxBw;
    // Without a positive configured limit, the congestion control's current bandwidth is shown.
    record.mbpsMaxBW = megabits(static_cast<double>(maxBw > 0 ? maxBw : congestion_->sndBandwidth()));

    const BufferFullness held = instantaneous ? sndBuffer_->fullness() : sndBuffer_->getAvgBufSize(now);
    record.pktSndBuf = held.packets;
    // Adds the header size for each packet to the buffer's own byte count, multiplying in 64 bits.
    record.byteSndBuf = clampToField(held.bytes + int64_t{PACKET_OVERHEAD} * held.packets);
    record.msSndBuf = clampToField(held.spanMs);
    // The configured size is in packets: 8192 with 192 held at 1500 bytes leaves 12,000,000. A
    // negative remainder shows as 0.
    record.byteAvailSndBuf = clampToField((int64_t{config_.sndBufSize} - held.packets) * config_.mss);
    if (clear) {
        sndStats_.startInterval();
        // Moves together with the start of the interval, since the rates divide the interval's
        // bytes by the time since this point.
        lastSampleTime_ = now;
    }
}

// Returns the time span of the held data in milliseconds, or -1 without a buffer, in which case
// the outputs stay unwritten. Either pointer may be null if the caller does not need that value.
int CUDT::senderBufferFill(size_t* packets, size_t* bytes) const
{
    const sync::ScopedLock lock(ackLock_);
    if (!sndBuffer_)
        return -1;
    const BufferFullness held = sndBuffer_->fullness();
    if (packets)
        *packets = held.packets;
    if (bytes)
        *bytes = held.bytes;
    return clampToField(held.spanMs);
}

} // namespace zyt
