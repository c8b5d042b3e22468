// What the receiving side measures: the round trip from an ACK to its ACKACK, and the receive speed and link capacity
// from the intervals between packets. Nothing here locks: the engine guards it with its lock for the receiving side.
#pragma once

#include "zytcore/runtime/clock.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace zyt {

/// A journal is a ring of `size` entries, live from `tail` up to `head`. Each ACK number is the one after that of
/// the entry before it (`SeqNoTools::next`), which lets an ACKACK find its entry without a search.
namespace ACKWindowTools {

struct Seq {
    int32_t ackNo = 0;
    int32_t seqNo = 0;
    sync::TimePoint sent{};
};

/// Drops the oldest entry if the journal is full. `ackNo` follows the number of the newest entry, if there is one.
void store(Seq* journal, size_t size, int& head, int& tail, int32_t ackNo, int32_t seqNo, sync::TimePoint now);
/// Drops the entry and all older ones, sets `seqNo` and returns the round trip in microseconds; -1 if there is none.
int acknowledge(Seq* journal, size_t size, int& head, int& tail, int32_t ackNo, int32_t& seqNo, sync::TimePoint now);

} // namespace ACKWindowTools

/// Intervals are in microseconds and count as at least 1. `replica` is scratch space as large as the window.
namespace CPktTimeWindowTools {

void initializeWindowArrays(int* arrival, int* probe, int* bytes, size_t arrivalSize, size_t probeSize);
/// Packets per second; 0, for the bytes too, if the intervals are too uneven to tell.
int getPktRcvSpeed_in(const int* arrival, int* replica, const int* bytes, size_t size, int& bytesPerSecond);
/// Packets per second.
int getBandwidth_in(const int* probe, int* replica, size_t size);

} // namespace CPktTimeWindowTools

/// The latest full ACKs that wait for their ACKACK, SIZE - 1 at most. Grows only as far as it is used.
class AckJournal {
public:
    /// A stream of short packets draws 100,000 ACKs a second, and a whole round trip of them must fit to be timed.
    static constexpr size_t SIZE = 32768;

    struct RoundTrip {
        /// The sequence number that the ACK carried.
        int32_t seqNo = 0;
        int rttUs = 0;
    };

    /// `ackNo` follows the number of the ACK stored last.
    void store(int32_t ackNo, int32_t seqNo, sync::TimePoint now);
    /// Forgets that ACK and all before it. Nothing if it is not in the journal. Takes the same time for any number.
    std::optional<RoundTrip> acknowledge(int32_t ackNo, sync::TimePoint now);

private:
    std::vector<ACKWindowTools::Seq> entries_;
    int head_ = 0;
    int tail_ = 0;
};

/// The intervals between the latest data packets, and within the latest probe pairs.
class ArrivalWindow {
public:
    struct Speed {
        int packetsPerSecond = 0;
        int bytesPerSecond = 0;
    };

    /// The arrivals that a receive speed is taken over: until so many packets have come, it is a guess.
    static constexpr size_t ARRIVALS = 16;

    /// The first packet's interval is measured from `start`.
    explicit ArrivalWindow(sync::TimePoint start = {});

    /// For every data packet.
    void onArrival(size_t payloadSize, sync::TimePoint arrival);
    /// For every data packet too; picks out the probe pairs. `unordered`: retransmitted, or not the highest so far.
    void onProbe(int32_t seqNo, size_t payloadSize, bool unordered, sync::TimePoint arrival);

    Speed receiveSpeed() const;
    /// The link's capacity in packets per second.
    int bandwidth() const;

private:
    static constexpr size_t PROBES = 64;

    std::array<int, ARRIVALS> intervals_;
    std::array<int, ARRIVALS> sizes_;
    size_t nextArrival_ = 0;
    sync::TimePoint lastArrival_;

    std::array<int, PROBES> probes_;
    size_t nextProbe_ = 0;
    std::optional<int32_t> firstProbeSeqNo_;
    sync::TimePoint firstProbeArrival_{};
};

} // namespace zyt
