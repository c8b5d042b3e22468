// The receiving half of the FEC filter: mirrors the sender's groups, and rebuilds a packet as soon as a group has its
// FEC packet and all its other members. Runs on the receiver thread.
//
// The groups live in rings that cover the window. A slot is taken over by the first packet of a later group, so
// dismissing a group is no work, and nothing is allocated once every slot has been used.
#pragma once

#include "zytcore/filter/fec_group.h"
#include "zytcore/filter/fec_window.h"

#include <optional>
#include <vector>

namespace zyt::fec {

struct RcvGroup : Group {
    /// The payload bytes that the group's FEC packet covered, once it has been received.
    std::optional<size_t> parity_size;
};

class Receiver {
public:
    Receiver(const Geometry& geometry, const ZytFilterInitializer& init, std::vector<ZytPacket>& provided);

    /// Appends to `losses` the packets that it gives up on.
    void receiveData(const CPacket& packet, std::vector<SeqRange>& losses);

    /// An FEC packet that fits no group in the window is ignored; it never moves the window.
    void receiveControl(const CPacket& packet);

private:
    // The groups of a packet that the window holds; null if it has none.
    RcvGroup* rowAt(Position position);
    RcvGroup* columnAt(Position position);
    RcvGroup* occupy(RcvGroup& slot, const Members& members) const;

    void hang(Position position, PacketBoundary boundary, const Clip& clip);
    void rebuildPending();
    void RcvRebuild(const RcvGroup& group);
    Position RcvGetLossSeq(const RcvGroup& group);
    bool isWholeMessage(Position lost, size_t paritySize);
    bool peerMaySplitMessages(size_t paritySize) const;

    const Geometry geometry_;
    const ZytFilterInitializer init_;
    const Numbering numbering_;
    std::vector<ZytPacket>& provided_;

    Window window_;
    std::vector<RcvGroup> rowGroups_;
    std::vector<RcvGroup> columnGroups_;
    /// Groups that have changed. A list and not recursion, as one repair can lead to thousands more.
    std::vector<const RcvGroup*> pending_;
    bool orderFlag_ = false; ///< of the last data packet, as parity does not cover it
};

} // namespace zyt::fec
