// The ACK journal and the packet-timing windows. Run under the engine's lock for the receiving side.
#include "zytcore/buffer/timing_windows.h"

#include "zytcore/wire/sequence.h"

#include <algorithm>
#include <climits>

namespace zyt {

namespace {

constexpr int64_t US_PER_SECOND = 1'000'000;
/// IPv4, UDP and our own header.
constexpr int64_t HEADER_BYTES = 44;
/// The payload of a 1500-byte packet, to which probe intervals are scaled.
constexpr int FULL_PAYLOAD_BYTES = 1456;
constexpr int INITIAL_PROBE_US = 1000;
/// A probe pair starts at each sequence number that is a multiple of this.
constexpr int32_t PROBE_SPACING = 16;

int saturated(int64_t value, int lowest)
{
    return static_cast<int>(std::clamp<int64_t>(value, lowest, INT_MAX));
}

/// Packets that arrive within the same microsecond must not make a rate infinite.
int asInterval(int64_t microseconds)
{
    return saturated(microseconds, 1);
}

int64_t divideRoundingUp(int64_t dividend, int64_t divisor)
{
    return (dividend + divisor - 1) / divisor;
}

/// The interval that would stand at `index` if the first `count` were sorted.
int64_t selectInterval(const int* intervals, int* replica, size_t count, size_t index)
{
    std::copy_n(intervals, count, replica);
    std::nth_element(replica, replica + index, replica + count);
    return asInterval(replica[index]);
}

bool isTypical(int64_t interval, int64_t median)
{
    return median / 8 < interval && interval < median * 8;
}

int following(int index, size_t size)
{
    return static_cast<size_t>(index) + 1 == size ? 0 : index + 1;
}

} // namespace

void ACKWindowTools::store(Seq* journal, size_t size, int& head, int& tail, int32_t ackNo, int32_t seqNo,
                           sync::TimePoint now)
{
    journal[head] = {ackNo, seqNo, now};
    head = following(head, size);
    if (head == tail)
        tail = following(tail, size);
}

int ACKWindowTools::acknowledge(Seq* journal, size_t size, int& head, int& tail, int32_t ackNo, int32_t& seqNo,
                                sync::TimePoint now)
{
    if (head == tail)
        return -1;
    // The numbers run on by one from the tail, so a number names its entry: an ACKACK costs the same whatever the
    // journal holds. A peer may send any number, and one that names no entry changes nothing.
    const int64_t live = (int64_t{head} - tail + static_cast<int64_t>(size)) % static_cast<int64_t>(size);
    const int32_t steps = SeqNoTools::offset(journal[tail].ackNo, ackNo);
    if (steps < 0 || steps >= live)
        return -1;
    const int index = static_cast<int>((tail + int64_t{steps}) % static_cast<int64_t>(size));
    if (journal[index].ackNo != ackNo)
        return -1;

    seqNo = journal[index].seqNo;
    const int rttUs = saturated(sync::count_microseconds(now - journal[index].sent), INT_MIN);
    tail = following(index, size);
    if (tail == head) {
        head = tail = 0;
        journal[0].ackNo = -1;
    }
    return rttUs;
}

void CPktTimeWindowTools::initializeWindowArrays(int* arrival, int* probe, int* bytes, size_t arrivalSize,
                                                 size_t probeSize)
{
    std::fill_n(arrival, arrivalSize, US_PER_SECOND);
    std::fill_n(bytes, arrivalSize, FULL_PAYLOAD_BYTES);
    std::fill_n(probe, probeSize, INITIAL_PROBE_US);
}

int CPktTimeWindowTools::getPktRcvSpeed_in(const int* arrival, int* replica, const int* bytes, size_t size,
                                           int& bytesPerSecond)
{
    const int64_t median = selectInterval(arrival, replica, size, size / 2);
    int64_t count = 0;
    int64_t sumUs = 0;
    int64_t sumBytes = 0;
    for (size_t i = 0; i < size; ++i) {
        const int interval = asInterval(arrival[i]);
        if (isTypical(interval, median)) {
            ++count;
            sumUs += interval;
            sumBytes += bytes[i] + HEADER_BYTES;
        }
    }

    bytesPerSecond = 0;
    if (static_cast<size_t>(count) <= size / 2)
        return 0;
    bytesPerSecond = saturated(divideRoundingUp(US_PER_SECOND * sumBytes, sumUs), 0);
    return static_cast<int>(divideRoundingUp(US_PER_SECOND, sumUs / count));
}

int CPktTimeWindowTools::getBandwidth_in(const int* probe, int* replica, size_t size)
{
    // The last entry has no say in the median, and the median enters the average once more than the others.
    const int64_t median = selectInterval(probe, replica, size - 1, size / 2);
    int64_t count = 1;
    int64_t sumUs = median;
    for (size_t i = 0; i < size; ++i) {
        const int interval = asInterval(probe[i]);
        if (isTypical(interval, median)) {
            ++count;
            sumUs += interval;
        }
    }
    return static_cast<int>(divideRoundingUp(US_PER_SECOND * count, sumUs));
}

void AckJournal::store(int32_t ackNo, int32_t seqNo, sync::TimePoint now)
{
    // The head only steps forward or returns to 0, so the entries beyond it need not exist yet.
    if (static_cast<size_t>(head_) == entries_.size())
        entries_.emplace_back();
    ACKWindowTools::store(entries_.data(), SIZE, head_, tail_, ackNo, seqNo, now);
}

std::optional<AckJournal::RoundTrip> AckJournal::acknowledge(int32_t ackNo, sync::TimePoint now)
{
    int32_t seqNo = -1;
    const int rttUs = ACKWindowTools::acknowledge(entries_.data(), SIZE, head_, tail_, ackNo, seqNo, now);
    if (seqNo == -1)
        return std::nullopt;
    return RoundTrip{seqNo, rttUs};
}

ArrivalWindow::ArrivalWindow(sync::TimePoint start) : lastArrival_(start)
{
    CPktTimeWindowTools::initializeWindowArrays(intervals_.data(), probes_.data(), sizes_.data(), ARRIVALS, PROBES);
}

void ArrivalWindow::onArrival(size_t payloadSize, sync::TimePoint arrival)
{
    intervals_[nextArrival_] = asInterval(sync::count_microseconds(arrival - lastArrival_));
    sizes_[nextArrival_] = static_cast<int>(payloadSize);
    nextArrival_ = (nextArrival_ + 1) % ARRIVALS;
    lastArrival_ = arrival;
}

void ArrivalWindow::onProbe(int32_t seqNo, size_t payloadSize, bool unordered, sync::TimePoint arrival)
{
    if (seqNo % PROBE_SPACING == 0) {
        // A second copy of the first packet says nothing of when the first one came.
        const bool repeated = unordered && firstProbeSeqNo_ == seqNo;
        firstProbeSeqNo_ = repeated ? std::nullopt : std::optional(seqNo);
        firstProbeArrival_ = arrival;
    } else if (!unordered && firstProbeSeqNo_ == SeqNoTools::previous(seqNo)) {
        firstProbeSeqNo_.reset();
        int64_t interval = asInterval(sync::count_microseconds(arrival - firstProbeArrival_));
        if (payloadSize > 0)
            interval = interval * FULL_PAYLOAD_BYTES / static_cast<int64_t>(payloadSize);
        probes_[nextProbe_] = asInterval(interval);
        nextProbe_ = (nextProbe_ + 1) % PROBES;
    }
}

ArrivalWindow::Speed ArrivalWindow::receiveSpeed() const
{
    std::array<int, ARRIVALS> replica;
    Speed speed;
    speed.packetsPerSecond = CPktTimeWindowTools::getPktRcvSpeed_in(intervals_.data(), replica.data(), sizes_.data(),
                                                                    ARRIVALS, speed.bytesPerSecond);
    return speed;
}

int ArrivalWindow::bandwidth() const
{
    std::array<int, PROBES> replica;
    return CPktTimeWindowTools::getBandwidth_in(probes_.data(), replica.data(), PROBES);
}

} // namespace zyt
