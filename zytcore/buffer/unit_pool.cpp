// The receive-unit pool. Only giveBack() and its callers run on threads other than the port's receiver thread.
#include "zytcore/buffer/unit_pool.h"

#include "zytcore/runtime/logging.h"

#include <cassert>
#include <new>
#include <utility>

namespace zyt {

void CUnitQueue::Chain::pushFront(CUnit* unit)
{
    if (!first)
        last = unit;
    unit->next_ = std::exchange(first, unit);
}

void CUnitQueue::Chain::pushBack(CUnit* unit)
{
    unit->next_ = nullptr;
    (first ? last->next_ : first) = unit;
    last = unit;
}

CUnit* CUnitQueue::Chain::popFront()
{
    // The last pointer goes stale when the chain runs empty. That does no harm, as both pushes
    // look at the first pointer before they use it.
    return first ? std::exchange(first, first->next_) : nullptr;
}

int CUnitQueue::init(int size, int payloadSize, int ipVersion)
{
    blockSize_ = size;
    payloadSize_ = payloadSize;
    ipVersion_ = ipVersion;
    return size > 0 && addBlock() ? 0 : -1;
}

// All that can throw comes before the free list and the size change, so a failed allocation leaves
// the pool as it was.
bool CUnitQueue::addBlock()
{
    const auto count = static_cast<size_t>(blockSize_);
    const auto stride = static_cast<size_t>(payloadSize_);
    try {
        CUnitBlock fresh;
        fresh.units = std::make_unique<CUnit[]>(count);
        fresh.payloads = std::make_unique_for_overwrite<char[]>(count * stride);
        blocks_.push_back(std::move(fresh));
    } catch (const std::bad_alloc&) {
        return false;
    }

    // New units go last, so that their pages stay untouched for as long as used ones suffice.
    const CUnitBlock& block = blocks_.back();
    for (size_t i = 0; i < count; ++i) {
        block.units[i].packet.setPayload(&block.payloads[i * stride], stride);
        free_.pushBack(&block.units[i]);
    }
    size_ += blockSize_;
    return true;
}

int CUnitQueue::increase()
{
    // With 100 units, 89 in use is refused and 90 may grow. The products are 64-bit so that large
    // pools do not overflow.
    if (blocks_.empty() || int64_t{usedCount()} * 10 < int64_t{size_} * 9)
        return -1;
    if (addBlock())
        return 0;
    ZYT_LOG(rslog.Error,
            "CUnitQueue:increase: failed to allocate " << blockSize_ << " new units. Current size=" << size_);
    return -1;
}

int CUnitQueue::usedCount()
{
    collectReturned();
    return used_;
}

CUnit* CUnitQueue::getNextAvailUnit()
{
    // The offered unit is off the free list but not yet counted as used. Repeated calls return the
    // same one until reserve() or makeUnitGood() takes it. If growth fails, the remaining free
    // units still serve, and null means that none is left.
    if (!offered_) {
        if (int64_t{usedCount()} * 10 > int64_t{size_} * 9)
            increase();
        offered_ = free_.popFront();
    }
    return offered_;
}

CUnit* CUnitQueue::reserve()
{
    if (!getNextAvailUnit())
        return nullptr;
    ++used_;
    offered_->lease_ = CUnit::Lease::Unused;
    return std::exchange(offered_, nullptr);
}

void CUnitQueue::releaseIfUnused(CUnit* unit)
{
    // A kept unit only loses its lease here. It stays counted until collectReturned() finds it
    // without one and frees it.
    if (std::exchange(unit->lease_, CUnit::Lease::None) == CUnit::Lease::Unused) {
        --used_;
        free_.pushFront(unit);
    }
}

void CUnitQueue::makeUnitGood(CUnit* unit)
{
    // An offered unit starts to count as used now, whereas a reserved one was counted by reserve()
    // and must not be counted twice.
    if (unit == offered_) {
        ++used_;
        offered_ = nullptr;
    } else {
        assert(unit->lease_ == CUnit::Lease::Unused);
        unit->lease_ = CUnit::Lease::Kept;
    }
    unit->state = UNIT_GOOD;
}

void CUnitQueue::makeUnitFree(CUnit* unit)
{
    FreeBatch(*this).add(unit);
}

void CUnitQueue::FreeBatch::add(CUnit* unit)
{
    unit->state = UNIT_FREE;
    units_.pushFront(unit);
}

// The stack is only ever pushed onto or taken whole, so a head that has come round again does no harm.
void CUnitQueue::giveBack(Chain units)
{
    if (!units.first)
        return;
    units.last->next_ = returned_.load(std::memory_order_relaxed);
    // A failed exchange writes the current head into the last unit's link, so the loop needs no
    // body. The release order makes the links and states visible to the thread that takes the
    // stack.
    while (!returned_.compare_exchange_weak(units.last->next_, units.first, std::memory_order_release,
                                            std::memory_order_relaxed)) {
    }
}

void CUnitQueue::collectReturned()
{
    // Spares the exchange when nothing has come back. A return missed here is picked up by a later
    // call.
    if (!returned_.load(std::memory_order_relaxed))
        return;

    Chain returned{.first = returned_.exchange(nullptr, std::memory_order_acquire)};
    Chain warm;
    while (CUnit* unit = returned.popFront()) {
        // The unit stays counted and off the free list, because its reservation still holds it and
        // it could otherwise be handed out twice.
        if (unit->lease_ == CUnit::Lease::Kept) {
            // Read before its reservation ended: releaseIfUnused() will put it on the list.
            unit->lease_ = CUnit::Lease::Unused;
        } else {
            --used_;
            warm.pushBack(unit);
        }
    }

    if (warm.first) {
        warm.last->next_ = free_.first;
        // Returned units go ahead of the rest, to be reused first. If the free list was empty, its
        // end is the end of the returned chain.
        free_ = {warm.first, free_.first ? free_.last : warm.last};
    }
}

} // namespace zyt
