// Sliding the FEC receiver's window and collecting its losses. Receiver thread.
#include "zytcore/filter/fec_window.h"

#include "zytcore/runtime/logging.h"

#include <algorithm>

namespace zyt::fec {
namespace {

// A longer jump than this is worth a warning.
constexpr int LARGE_DROP_ROWS = 5;
constexpr int LARGE_DROP_MATRICES = 10;

} // namespace

Window::Window(const Geometry& geometry, const Numbering& numbering)
    : geometry_(geometry), numbering_(numbering), cells_(1 + MATRICES * geometry.matrixSize())
{
    // The stream begins with the beginning of a message.
    MarkCellReceived(-1, PB_SOLO);
}

void Window::MarkCellReceived(Position position, PacketBoundary boundary)
{
    cell(position) = {
        .present = true, .startsMessage = (boundary & PB_FIRST) != 0, .endsMessage = (boundary & PB_LAST) != 0};
}

void Window::slideTo(Position arrived)
{
    // Rows wait one row for stragglers, and a staircase for the columns that run into the next matrix.
    const int matrix = geometry_.matrixSize();
    const int keptBehind = !geometry_.hasColumns() || geometry_.staircase ? matrix : 0;
    if (arrived < base_ + keptBehind + matrix)
        return;

    CheckLargeDrop(arrived);
    dismissBefore(geometry_.matrixBase(arrived) - keptBehind);
}

void Window::CheckLargeDrop(Position arrived)
{
    const int matrix = geometry_.matrixSize();
    const bool columns = geometry_.hasColumns();
    const bool large = columns ? (geometry_.columnOf(arrived).base - base_) / matrix > LARGE_DROP_MATRICES
                               : arrived - base_ > LARGE_DROP_ROWS * geometry_.sizeRow;
    if (!large)
        return;

    const Position newBase = geometry_.matrixBase(arrived) - (columns ? matrix : 0);
    ZYT_LOG(pflog.Warn, "FEC: LARGE DROP detected! Resetting "
                            << (columns ? "all" : "row") << " groups. Base: %" << numbering_.seqAt(base_) << " -> %"
                            << numbering_.seqAt(newBase) << "(shift by " << newBase - base_ << ")");
    dismissBefore(newBase);
}

void Window::dismissBefore(Position newBase)
{
    if (newBase <= base_)
        return;

    // Each cell is cleared one step late: the one just before the base tells whether a message begins there.
    for (Position position = base_; position < std::min(newBase, end()); ++position) {
        collectIfMissing(position);
        cell(position - 1) = {};
    }
    if (newBase > end()) {
        cell(end() - 1) = {};
        lost_.push_back({end(), newBase - 1});
    }
    base_ = newBase;
    unchecked_ = newBase;
}

void Window::RcvCheckDismissColumn(Position arrived)
{
    const Position nextSeries = base_ + geometry_.matrixSize();
    if (!geometry_.hasColumns() || geometry_.columnOf(arrived).base < nextSeries)
        return;

    for (; unchecked_ <= arrived; ++unchecked_) {
        const Members column = geometry_.columnOf(unchecked_);
        if (column.base < base_) {
            // Its column began before the window, or before the stream.
            collectIfMissing(unchecked_);
        } else if (column.base < nextSeries && column.last() == unchecked_) {
            for (int member = 0; member < column.count; ++member)
                collectIfMissing(column[member]);
        }
    }
}

void Window::collectIfMissing(Position position)
{
    Cell& missing = cell(position);
    if (missing.present || missing.collected)
        return;
    missing.collected = true;
    lost_.push_back({position, position});
}

void Window::TranslateLossRecords(std::vector<SeqRange>& losses)
{
    std::sort(lost_.begin(), lost_.end(), [](const Run& a, const Run& b) { return a.first < b.first; });
    for (size_t at = 0; at < lost_.size(); ++at) {
        if (at > 0 && lost_[at].first == lost_[at - 1].last + 1)
            losses.back().last = numbering_.seqAt(lost_[at].last);
        else
            losses.push_back({numbering_.seqAt(lost_[at].first), numbering_.seqAt(lost_[at].last)});
    }
    lost_.clear();
}

} // namespace zyt::fec
