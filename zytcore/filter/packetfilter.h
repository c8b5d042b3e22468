// The packet filter of one connection: the engine's only door to it.
//
// It takes no lock. `configure` runs before the connection carries data; after that the sending calls belong to the
// sender thread and the receiving calls to the receiver thread, and the two share nothing that changes.
#pragma once

#include "zytcore/buffer/unit_pool.h"
#include "zytcore/filter/filter_base.h"
#include "zytcore/filter/filter_config.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zyt {

/// What one arriving packet adds to the connection's statistics, in packets.
struct FilterCounts {
    int extra = 0;    ///< pktRcvFilterExtra: the packet was the filter's own
    int supplied = 0; ///< pktRcvFilterSupply: rebuilt, whether or not a unit could take them
    int lost = 0;     ///< pktRcvFilterLoss: handed back as losses
};

class PacketFilter {
public:
    using Factory = FilterFactory;

    /// The built-in types are a constant table, so there is nothing to do at start-up.
    static void globalInit() {}
    static bool IsBuiltin(std::string_view type);
    /// False if a parameter "type" names neither "adaptive" nor a known type.
    static bool correctConfig(const ZytFilterConfig& config);

    PacketFilter() = default;
    PacketFilter(const PacketFilter&) = delete;
    PacketFilter& operator=(const PacketFilter&) = delete;

    /// Installs the filter that `text` describes, in place of any other. On a refusal there is none.
    /// Rebuilt packets go into units of `units`, which must outlive the last call of `receive`.
    bool configure(const ZytFilterInitializer& init, CUnitQueue& units, const std::string& text) noexcept;

    /// Whether a filter is installed. The sending and receiving calls need one.
    explicit operator bool() const { return filter_ != nullptr; }

    /// Always when there is no filter, or one that cannot rebuild anything.
    ArqLevel arqLevel() const { return filter_ ? filter_->arqLevel() : ArqLevel::Always; }

    // Sender thread

    /// Makes `packet` the filter's own packet, if one is due; ask before every new data packet, until the answer is
    /// false. Only the destination is left to fill in. The payload is borrowed until the next call, and is not to be
    /// encrypted. Negative `keyFlags` (no key in force) go out as "not encrypted".
    bool packControlPacket(int32_t lastSentSeq, int keyFlags, CPacket& packet);

    /// To be called with every new data packet, after encryption. Numbers may be skipped.
    void feedSource(const CPacket& packet) { filter_->feedSource(packet); }

    // Receiver thread

    /// Passes the data packet in `unit`, still encrypted, through the filter. Replaces `incoming` with the units to
    /// store, in sequence order, and `losses` with the ranges to report, which are given only once and only with
    /// ArqLevel::OnRequest. `unit` is the one that the pool offers, or a reserved one; its packet is not changed.
    /// Follow every call with `releaseUnused`.
    FilterCounts receive(CUnit& unit, std::vector<CUnit*>& incoming, std::vector<SeqRange>& losses);

    /// Gives back to the pool the units that `receive` took and the receiver buffer did not keep.
    void releaseUnused();

private:
    void InsertRebuilt(std::vector<CUnit*>& incoming, std::vector<SeqRange>& losses);
    CUnit* reserveUnit();

    // Sender thread
    ZytPacket controlPacket_;

    // Receiver thread
    std::vector<ZytPacket> provided_;
    std::vector<CUnit*> reserved_;

    // Set by `configure`
    CUnitQueue* unitQueue_ = nullptr;
    std::unique_ptr<ZytPacketFilterBase> filter_;
};

} // namespace zyt
