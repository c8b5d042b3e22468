// A sending and a receiving packet filter with the engines' share of the work, and a link that the test plays itself.
#pragma once

#include "tests/support/bytes.h"
#include "zytcore/filter/packetfilter.h"

#include <gmock/gmock.h>

#include <netinet/in.h>

#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace zyt {

inline void PrintTo(const SeqRange& range, std::ostream* out)
{
    *out << range.first << ".." << range.last;
}

} // namespace zyt

namespace zyt::test {

struct WirePacket {
    CPacket::Header header{};
    Bytes payload;

    static WirePacket of(const CPacket& packet)
    {
        return {packet.header(), {packet.payload().begin(), packet.payload().end()}};
    }

    int32_t seq() const { return static_cast<int32_t>(header[0]); }
    bool isFec() const { return MSG_NUMBER.get(header[1]) == 0; }
};

using Wire = std::vector<WirePacket>;
/// Packets by their place in the stream, the first being 0.
using Indexes = std::set<int>;

inline Indexes indexes(int first, int last)
{
    Indexes all;
    for (int index = first; index <= last; ++index)
        all.insert(index);
    return all;
}

struct LinkOptions {
    int32_t firstSeq = 100;
    int senderPayload = 64;
    int receiverPayload = 64;
    int maxPayload = ZYT_LIVE_MAX_PLSIZE;
    int unitSize = ZYT_LIVE_MAX_PLSIZE;
    bool live = true;
};

class FilterLink {
public:
    static constexpr int32_t RECEIVER_ID = 77;

    explicit FilterLink(const std::string& text, LinkOptions options = {}) : options_(options)
    {
        pool.init(32, options.unitSize, AF_INET);
        EXPECT_TRUE(sender.configure(initializer(options.senderPayload), pool, text));
        EXPECT_TRUE(receiver.configure(initializer(options.receiverPayload), pool, text));
    }

    ZytFilterInitializer initializer(int payloadSize) const
    {
        return {.socket_id = RECEIVER_ID,
                .last_sent_seq = seqOf(-1),
                .last_received_seq = seqOf(-1),
                .payload_size = payloadSize,
                .receive_buffer_packets = 8192,
                .max_payload_size = options_.maxPayload,
                .live_mode = options_.live};
    }

    int32_t seqOf(int index) const { return SeqNoTools::add(options_.firstSeq, index); }
    int indexOf(int32_t seq) const { return SeqNoTools::offset(options_.firstSeq, seq); }

    // The sending engine

    /// Feeds the next data packet, with a timestamp and a key of its own.
    WirePacket feed(Bytes payload, PacketBoundary boundary = PB_SOLO)
    {
        const int index = next_++;
        CPacket packet;
        packet.setSeqNo(seqOf(index));
        packet.setMsgWord(makeMsgWord(boundary, true, index + 2) | MSG_KEY_SPEC.wrap(index % 7 % 3));
        packet.setTimestamp(static_cast<uint32_t>(index) * 2654435761U);
        packet.setPayload(payload.data(), payload.size());
        sender.feedSource(packet);
        return sent[index] = WirePacket::of(packet);
    }

    void packDueFec(Wire& wire, int keyFlags = EK_NOENC)
    {
        for (CPacket packet; sender.packControlPacket(seqOf(next_ - 1), keyFlags, packet);)
            wire.push_back(WirePacket::of(packet));
    }

    void send(Wire& wire, size_t length, PacketBoundary boundary = PB_SOLO)
    {
        wire.push_back(feed(randomBytes(length, next_), boundary));
        packDueFec(wire);
    }

    /// The next `count` data packets, of mixed lengths, with the FEC packets between them.
    Wire stream(int count)
    {
        Wire wire;
        for (int left = count; left > 0; --left)
            send(wire, 1 + next_ * 37 % options_.senderPayload);
        return wire;
    }

    /// Drops packets unsent, as the engine does when they are too late.
    void skip(int count) { next_ += count; }

    // The receiving engine

    /// The units to store, which are good until the next arrival.
    std::vector<CUnit*> arrive(const WirePacket& packet)
    {
        CUnit& unit = *pool.getNextAvailUnit();
        unit.packet.header() = packet.header;
        std::copy(packet.payload.begin(), packet.payload.end(), unit.packet.getData());
        unit.packet.setLength(packet.payload.size());

        const FilterCounts counts = receiver.receive(unit, incoming_, lastLosses);
        total = {total.extra + counts.extra, total.supplied + counts.supplied, total.lost + counts.lost};
        for (const CUnit* stored : incoming_) {
            if (stored != &unit) {
                const int index = indexOf(stored->packet.seqNo());
                EXPECT_TRUE(rebuilt.emplace(index, WirePacket::of(stored->packet)).second) << index << " rebuilt twice";
            }
        }
        losses.insert(losses.end(), lastLosses.begin(), lastLosses.end());
        receiver.releaseUnused();
        return incoming_;
    }

    /// Lets everything arrive but the data packets in `lost`.
    void deliver(const Wire& wire, const Indexes& lost = {})
    {
        for (const WirePacket& packet : wire)
            if (packet.isFec() || !lost.contains(indexOf(packet.seq())))
                arrive(packet);
    }

    /// What has been rebuilt, each packet checked against the one that was sent.
    Indexes repaired() const
    {
        Indexes all;
        for (const auto& [index, packet] : rebuilt) {
            all.insert(index);
            const WirePacket& original = sent.at(index);
            const uint32_t msgWord = MSG_NUMBER.with(original.header[1], 1) | MSG_REXMIT.mask();
            EXPECT_EQ(packet.header, (CPacket::Header{original.header[0], msgWord, original.header[2], RECEIVER_ID}));
            EXPECT_EQ(packet.payload, original.payload) << "packet " << index;
        }
        return all;
    }

    Indexes reported() const
    {
        Indexes all;
        for (const SeqRange& range : losses)
            for (int index = indexOf(range.first); index <= indexOf(range.last); ++index)
                EXPECT_TRUE(all.insert(index).second) << index << " reported twice";
        return all;
    }

    CUnitQueue pool;
    PacketFilter sender;
    PacketFilter receiver;

    std::map<int, WirePacket> sent;
    std::map<int, WirePacket> rebuilt;
    std::vector<SeqRange> losses;
    std::vector<SeqRange> lastLosses;
    FilterCounts total;

private:
    LinkOptions options_;
    int next_ = 0;
    std::vector<CUnit*> incoming_;
};

} // namespace zyt::test
