/*
 * Tests the pool from which a receiver takes packet units and to which readers return them. A unit
 * is offered or reserved, marked good once it is in a buffer, and freed when read; a reservation
 * and a place in a buffer each keep it from being handed out again. The last test runs one
 * receiver against two readers.
 */
#include "zytcore/buffer/unit_pool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

namespace zyt::test {
namespace {

struct UnitPool : testing::Test {
    UnitPool() { EXPECT_EQ(pool.init(32, 100, 0), 0); }

    // Marking the unit good is what uses up the offer; without it the next call would return the
    // same unit.
    CUnit* keep()
    {
        CUnit* unit = pool.getNextAvailUnit();
        pool.makeUnitGood(unit);
        return unit;
    }

    CUnitQueue pool;
};

TEST_F(UnitPool, GrowsByABlockOnceMoreThanNineTenthsAreInUse)
{
    std::set<char*> payloads;
    for (int used = 0; used < 100; ++used) {
        payloads.insert(keep()->packet.getData());
        // Growth is decided before the new unit is taken: with 28 in use 280 <= 32 × 9 = 288, but
        // with 29 in use 290 > 288, so the pool goes to 64.
        EXPECT_EQ(pool.size(), used <= 28 ? 32 : used <= 57 ? 64 : used <= 86 ? 96 : 128) << used;
    }
    EXPECT_EQ(pool.increase(), -1);

    ASSERT_EQ(payloads.size(), 100U);
    uintptr_t end = 0;
    // The set is ordered by address, so comparing neighbours is enough to prove that no two
    // payloads overlap.
    for (char* payload : payloads) {
        EXPECT_GE(reinterpret_cast<uintptr_t>(payload), end);
        std::memset(payload, 0, pool.payloadSize());
        end = reinterpret_cast<uintptr_t>(payload) + pool.payloadSize();
    }
}

TEST_F(UnitPool, WithoutAFirstBlockOffersNothing)
{
    CUnitQueue empty;
    EXPECT_EQ(empty.getNextAvailUnit(), nullptr);
    EXPECT_EQ(empty.reserve(), nullptr);
    EXPECT_EQ(empty.increase(), -1);
}

TEST_F(UnitPool, AnOfferStandsUntilItIsTakenAndThenTheLatestFreedComesFirst)
{
    CUnit* const older = keep();
    CUnit* const newer = keep();
    CUnit* const offered = pool.getNextAvailUnit();
    pool.makeUnitFree(older);
    pool.makeUnitFree(newer);

    EXPECT_EQ(pool.usedCount(), 0);
    EXPECT_EQ(pool.getNextAvailUnit(), offered);
    EXPECT_EQ(offered->state, UNIT_FREE);
    EXPECT_EQ(pool.reserve(), offered);
    EXPECT_EQ(keep(), newer);
    EXPECT_EQ(keep(), older);
}

TEST_F(UnitPool, AReservedUnitIsFreeOnlyWhenReleasedAndInNoBuffer)
{
    CUnit* const unused = pool.reserve();
    CUnit* const kept = pool.reserve();
    CUnit* const readEarly = pool.reserve();
    pool.makeUnitGood(kept);
    pool.makeUnitGood(readEarly);
    pool.makeUnitFree(readEarly);
    EXPECT_NE(keep(), readEarly);

    for (CUnit* unit : {unused, kept, readEarly})
        pool.releaseIfUnused(unit);
    // The two are kept and the unit that keep() took above. Freed units return last in, first out,
    // so readEarly comes before unused.
    EXPECT_EQ(pool.usedCount(), 2);
    EXPECT_EQ(keep(), readEarly);
    EXPECT_EQ(keep(), unused);
    EXPECT_NE(keep(), kept);
}

TEST_F(UnitPool, ReadersFreeUnitsWhileTheReceiverTakesThem)
{
    constexpr int PACKETS = 100'000;
    std::mutex lock;
    std::deque<std::pair<CUnit*, int>> held;
    std::atomic<int> unread = PACKETS;

    const auto read = [&] {
        while (unread > 0) {
            std::unique_lock guard(lock);
            const auto taken = std::exchange(held, {});
            guard.unlock();
            CUnitQueue::FreeBatch freed(pool);
            for (const auto& [unit, number] : taken) {
                // A unit handed out again while still being read would show a later number here.
                EXPECT_EQ(std::memcmp(unit->packet.getData(), &number, sizeof number), 0);
                freed.add(unit);
                --unread;
            }
            std::this_thread::yield();
        }
    };
    std::thread readers[] = {std::thread(read), std::thread(read)};

    for (int number = 0; number < PACKETS; ++number) {
        CUnit* const unit = pool.reserve();
        std::memcpy(unit->packet.getData(), &number, sizeof number);
        pool.makeUnitGood(unit);
        {
            const std::lock_guard guard(lock);
            held.emplace_back(unit, number);
        }
        // A reader may have freed the unit already, but its reservation lasts until
        // releaseIfUnused, so the spare must be another one. Whichever of reader and receiver lets
        // go last makes the unit available.
        CUnit* const spare = pool.reserve();
        EXPECT_NE(spare, unit);
        pool.releaseIfUnused(unit);
        pool.releaseIfUnused(spare);
    }
    // Units may still sit in a reader's batch until its thread ends, so the count is exact only
    // after the joins.
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(pool.usedCount(), 0);
}

} // namespace
} // namespace zyt::test
