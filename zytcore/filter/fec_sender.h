// The sending half of the FEC filter: sums up the packets that go out, and makes one FEC packet for each complete
// row and column. Runs on the sender thread, and allocates nothing after its construction.
#pragma once

#include "zytcore/filter/fec_group.h"

#include <vector>

namespace zyt::fec {

class Sender {
public:
    Sender(const Geometry& geometry, const ZytFilterInitializer& init);

    /// A group that misses a member, because the engine dropped it unsent, never completes and has no FEC packet.
    void feedSource(const CPacket& packet);

    /// Gives the FEC packet of a group that the last packet fed has completed: its column first, then its row.
    bool packControlPacket(ZytPacket& packet);

private:
    void feed(Group& group, const Members& members, const Clip& clip) const;
    bool packIfComplete(Group& group, uint8_t index, ZytPacket& packet) const;

    const Geometry geometry_;
    const Numbering numbering_;
    const size_t payloadSize_;

    Position lastFed_ = -1;
    uint8_t lastColumn_ = 0;
    Group row_;
    std::vector<Group> columns_;
};

} // namespace zyt::fec
