// Which row and which column a packet belongs to. Constants and arithmetic only; any thread.
//
// The stream is cut into matrices of `sizeRow` x `sizeCol` packets. In the staircase layout each column starts one
// row below its neighbour and runs on into the next matrix, which spreads the FEC packets evenly in time. With five
// columns and three rows, where A to E are the first series of columns and a to e the second:
//
//   even   A B C D E     staircase   A . . D .     A packet marked "." lies before the start of its column, and
//          A B C D E                 A B . D E     only its row protects it.
//          A B C D E                 A B C D E
//          a b c d e                 a B C d E
//          a b c d e                 a b C d e
#pragma once

#include "zytcore/wire/sequence.h"

#include <cstdint>

namespace zyt::fec {

/// A packet's place in its stream, the first being 0. Unlike a sequence number it never wraps, so the grid of groups
/// holds across the wrap whatever its size.
using Position = int64_t;

/// Converts between the positions and the sequence numbers of one stream.
class Numbering {
public:
    explicit Numbering(int32_t seqBeforeFirst) : firstSeq_(SeqNoTools::next(seqBeforeFirst)) {}

    int32_t seqAt(Position position) const { return SeqNoTools::add(firstSeq_, static_cast<int32_t>(position)); }

    /// Of all the positions that have this number, the one closest to `near`.
    Position positionOf(int32_t seq, Position near) const { return near + SeqNoTools::offset(seqAt(near), seq); }

private:
    int32_t firstSeq_;
};

/// The packets of one row or column.
struct Members {
    Position base = -1;
    int step = 0;
    int count = 0;

    Position operator[](int index) const { return base + Position{index} * step; }
    Position last() const { return (*this)[count - 1]; }
};

struct Geometry {
    int sizeRow = 0; ///< packets in a row, that is the number of columns
    int sizeCol = 1; ///< packets in a column, that is the number of rows
    bool columnsOnly = false;
    bool staircase = true;

    bool hasRows() const { return !columnsOnly; }
    bool hasColumns() const { return sizeCol > 1; }

    /// In packets. Without columns a matrix is one row.
    int matrixSize() const { return sizeRow * sizeCol; }

    // The positions given to these are not negative.

    Position matrixBase(Position position) const { return position - position % matrixSize(); }
    int columnIndex(Position position) const { return static_cast<int>(position % sizeRow); }

    Members rowOf(Position position) const { return {position - columnIndex(position), 1, sizeRow}; }

    /// The base is negative if the packet lies before the start of its column.
    Members columnOf(Position position) const
    {
        const int index = columnIndex(position);
        const int start = index + (staircase ? index % sizeCol * sizeRow : 0);
        const Position base = position < start ? start - matrixSize() : matrixBase(position - start) + start;
        return {base, sizeRow, sizeCol};
    }
};

} // namespace zyt::fec
