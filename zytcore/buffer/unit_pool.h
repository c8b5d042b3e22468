// The receive units of one UDP port: packets with their payload memory, made in blocks and used over and over.
//
// The port's receiver thread takes units; any thread gives them back. There is no lock. Units that are given back
// gather on an atomic stack, which the receiver thread moves onto its own free list, so the unit it takes next is the
// one most likely to be in the cache still.
#pragma once

#include "zytcore/runtime/relaxed.h"
#include "zytcore/wire/packet.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace zyt {

enum UnitState : int32_t {
    UNIT_FREE = 0,       ///< Not held by a receiver buffer.
    UNIT_GOOD = 1,       ///< Holds a packet that waits to be read.
    UNIT_READ_AHEAD = 2, ///< Delivered before it was acknowledged; keeps its slot so that a duplicate is refused.
    UNIT_DROPPED = 3,    ///< Part of a message that the sender has given up.
};

struct CUnit {
    /// The payload points into the pool for the unit's whole life. The length is whatever its last user left.
    CPacket packet;
    /// Belongs to the buffer that holds the unit. The pool never decides anything by it.
    Relaxed<UnitState> state{UNIT_FREE};

private:
    friend class CUnitQueue;

    enum class Lease : uint8_t {
        None,
        Unused, ///< Reserved, and in no buffer.
        Kept,   ///< Reserved, and made good.
    };

    Lease lease_ = Lease::None; // Receiver thread only.
    CUnit* next_ = nullptr;
};

/// Must outlive every buffer that holds one of its units.
class CUnitQueue {
public:
    class FreeBatch;

    CUnitQueue() = default;
    CUnitQueue(const CUnitQueue&) = delete;
    CUnitQueue& operator=(const CUnitQueue&) = delete;

    /// Makes the first block, of `size` units; every later block is as large. Returns 0, or -1 if memory is short, and
    /// the pool then stays empty for good.
    int init(int size, int payloadSize, int ipVersion);

    /// The bytes of payload that a unit can hold.
    int payloadSize() const { return payloadSize_; }
    int ipVersion() const { return ipVersion_; }

    // Receiver thread only.

    /// A free unit, or null if there is none and the pool cannot grow. The unit stays free, and is offered again, until
    /// it is made good or reserved.
    CUnit* getNextAvailUnit();
    /// Takes the unit that getNextAvailUnit() offers (or null), so that the next call gives another.
    /// EVERY reservation must be ended by one releaseIfUnused(), whether or not the unit was made good.
    CUnit* reserve();
    /// Ends a reservation: the unit is free again unless a buffer holds it. Needs no lock against readers, because a
    /// reserved unit is not handed out again before this call even if it has been read and freed meanwhile.
    void releaseIfUnused(CUnit* unit);
    /// Marks the unit on offer, or a reserved one, as held by a buffer.
    void makeUnitGood(CUnit* unit);

    /// Adds a block if at least nine tenths of the units are in use. Returns 0 if it did, else -1.
    int increase();
    /// The pool never gives memory back: always -1.
    int shrink() { return -1; }

    int size() const { return size_; }
    /// The units that are reserved or held by a buffer.
    int usedCount();

    // Any thread.

    /// Gives back a unit that was made good. For several, a FreeBatch is cheaper.
    void makeUnitFree(CUnit* unit);

private:
    struct CUnitBlock {
        std::unique_ptr<CUnit[]> units;
        std::unique_ptr<char[]> payloads;
    };

    /// Units linked through `CUnit::next_`.
    struct Chain {
        CUnit* first = nullptr;
        CUnit* last = nullptr;

        void pushFront(CUnit* unit);
        void pushBack(CUnit* unit);
        CUnit* popFront();
    };

    bool addBlock();
    void giveBack(Chain units);
    void collectReturned();

    int blockSize_ = 0;
    int payloadSize_ = 0;
    int ipVersion_ = 0;

    std::vector<CUnitBlock> blocks_;
    Chain free_;               // The most recently used first.
    CUnit* offered_ = nullptr; // Free, but off the list so that the offer stands.
    int size_ = 0;
    int used_ = 0; // Includes the units that wait in `returned_`.

    // On a cache line of its own: the readers write it.
    alignas(64) std::atomic<CUnit*> returned_{nullptr};
};

/// Gives back any number of units with one atomic operation, when it goes out of scope. Any thread.
class CUnitQueue::FreeBatch {
public:
    explicit FreeBatch(CUnitQueue& pool) : pool_(pool) {}
    ~FreeBatch() { pool_.giveBack(units_); }
    FreeBatch(const FreeBatch&) = delete;
    FreeBatch& operator=(const FreeBatch&) = delete;

    void add(CUnit* unit);

private:
    CUnitQueue& pool_;
    Chain units_;
};

} // namespace zyt
