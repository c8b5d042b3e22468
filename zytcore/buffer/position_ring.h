// The storage of both buffers: a ring addressed by positions that only ever count up, so that no caller deals with a
// wrap. It starts empty and doubles as the stretch in use outgrows it.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace zyt {

template <typename Slot>
class PositionRing {
public:
    Slot& operator[](int64_t position) { return slots_[static_cast<size_t>(position) & mask_]; }
    const Slot& operator[](int64_t position) const { return slots_[static_cast<size_t>(position) & mask_]; }

    /// Makes room for the positions from `begin` up to `newEnd`, keeping what those up to `end` hold. Throws
    /// std::bad_alloc, and is then unchanged.
    void extend(int64_t begin, int64_t end, int64_t newEnd)
    {
        const auto needed = static_cast<size_t>(newEnd - begin);
        if (needed <= slots_.size())
            return;
        PositionRing larger;
        larger.slots_.resize(std::bit_ceil(needed));
        larger.mask_ = larger.slots_.size() - 1;
        for (int64_t position = begin; position < end; ++position)
            larger[position] = (*this)[position];
        *this = std::move(larger);
    }

private:
    std::vector<Slot> slots_;
    size_t mask_ = 0;
};

} // namespace zyt
