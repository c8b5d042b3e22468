// Which packets of the recent past are there, and when to give up on those that are not. Receiver thread.
//
// The window is a ring of fixed size that slides by whole matrices. Only data packets move it, and no missing packet
// leaves it without having been collected as a loss, exactly once. A packet is given up on
//
//   rows only   when a packet of the second row after its own arrives;
//   even        when a packet of the next matrix arrives;
//   staircase   when its column has ended and a packet of a later series of columns arrives. It stays in the window,
//               and can still be rebuilt, until the columns that begin in its matrix have all ended.
#pragma once

#include "zytcore/filter/fec_geometry.h"
#include "zytcore/wire/packet.h"

#include <cstdint>
#include <vector>

namespace zyt::fec {

struct Cell {
    bool present : 1 = false;             ///< received or rebuilt
    bool collected : 1 = false;           ///< as a loss
    bool startsMessage : 1 = false;       ///< known only while present
    bool endsMessage : 1 = false;         ///< likewise
    bool waitsForPredecessor : 1 = false; ///< could be rebuilt, if it were known to be a whole message
};

class Window {
public:
    /// Up to two matrices are being received. The third is for an FEC packet that comes ahead of the data, as it
    /// does when the last member of its group is lost.
    static constexpr int MATRICES = 3;

    Window(const Geometry& geometry, const Numbering& numbering);

    Position base() const { return base_; }
    Position end() const { return base_ + MATRICES * geometry_.matrixSize(); }
    bool holds(Position position) const { return base_ <= position && position < end(); }

    /// For a position that the window holds, or the one just before it.
    Cell& cell(Position position) { return cells_[static_cast<size_t>(position + 1) % cells_.size()]; }

    void MarkCellReceived(Position position, PacketBoundary boundary);

    /// Makes room for a data packet that is not behind the window, collecting the losses of what has to go.
    void slideTo(Position arrived);

    /// Collects the losses of the staircase columns that a data packet has left behind.
    void RcvCheckDismissColumn(Position arrived);

    /// Appends what has been collected since the last call, in sequence order and in as few ranges as possible.
    void TranslateLossRecords(std::vector<SeqRange>& losses);

private:
    struct Run {
        Position first;
        Position last;
    };

    void CheckLargeDrop(Position arrived);
    void dismissBefore(Position newBase);
    void collectIfMissing(Position position);

    const Geometry geometry_;
    const Numbering numbering_;

    Position base_ = 0;      ///< always the start of a matrix
    Position unchecked_ = 0; ///< where RcvCheckDismissColumn goes on
    std::vector<Cell> cells_;
    std::vector<Run> lost_;
};

} // namespace zyt::fec
