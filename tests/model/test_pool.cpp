/*
 * Checks how a pool hands out numbered memory slots and how colonies of persons live in it. The
 * first tests drive the pool alone, turning pointers back into slot numbers so that order, holes
 * and the cursor can be seen. Allocation goes on from the cursor, so a freed slot behind it is not
 * reused at once unless the cursor is set back or many slots are free. The later tests step whole
 * colonies and compare list order with slot order, or the colony's census with one taken afresh.
 */
#include "kolonia.h"
#include "pool.h"
#include "random.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(SlotPoolTest, HandsOutSlotsInOrderFromItsCursor)
{
    TSlotPool pool;
    std::vector<void*> slots;
    for (int i = 0; i < 100; ++i)
        slots.push_back(pool.Allocate());
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(pool.IndexOf(slots[i]), static_cast<size_t>(i));
    EXPECT_EQ(pool.Live(), 100u);
    EXPECT_EQ(pool.End(), 100u);

    pool.Release(slots[10]);
    pool.Release(slots[11]);
    EXPECT_FALSE(pool.Occupied(10));
    EXPECT_EQ(pool.Holes(), 2u);
    EXPECT_EQ(pool.NextFree(0), 10u);
    EXPECT_EQ(pool.IndexOf(pool.Allocate()), 100u) << "the cursor goes on ahead";

    // From 0 the search passes the taken slots 0 to 9 and finds the two holes in turn.
    pool.SetCursor(0);
    EXPECT_EQ(pool.IndexOf(pool.Allocate()), 10u);
    EXPECT_EQ(pool.IndexOf(pool.Allocate()), 11u);
    // 100 allocated, 2 released and 3 more allocated: 100 - 2 + 3 = 101.
    EXPECT_EQ(pool.Live(), 101u);
}

TEST(SlotPoolTest, GrowsPastAFewHolesButRefillsMany)
{
    TSlotPool pool;
    std::vector<void*> slots;
    // The empty() test forces a first allocation, since a pool with nothing live and nothing
    // committed would end the loop at once. Afterwards every committed slot is taken.
    while (slots.empty() || pool.Live() < pool.Committed())
        slots.push_back(pool.Allocate());
    const size_t committed = pool.Committed();
    pool.Release(slots[5]);
    EXPECT_EQ(pool.IndexOf(pool.Allocate()), committed) << "one hole: the pool grows";
    // Slot 5 was not refilled and is still free; starting at 10 keeps the loop from releasing it
    // twice.
    for (size_t i = 0; i < committed / 2 + 1; ++i)
        pool.Release(slots[i + 10]);
    // With the cursor at the committed end the pool must either grow or go back. The lowest hole
    // is 5, not 10, so the answer also shows that the search restarts at the front.
    pool.SetCursor(pool.Committed());
    EXPECT_EQ(pool.IndexOf(pool.Allocate()), 5u) << "half free: the holes are filled first";
}

// A run taken at once is what as many single allocations take, or nothing when they would differ.
TEST(SlotPoolTest, AllocateInTurnTakesWhatSingleAllocationsWould)
{
    struct TCase {
        const char* Name;
        size_t Made;      // slots allocated one by one first
        size_t FreedFrom; // then these released: [FreedFrom, FreedTo)
        size_t FreedTo;
        size_t Cursor; // then the cursor set here (~0: left where it is)
        size_t Count;  // the run asked for
        bool Run;      // whether it comes as a run
    };
    constexpr size_t Left = ~size_t{0};
    constexpr size_t Block = size_t{1} << 16; // the slots the pool commits at a time
    // The sizes play around the block of 65536 slots. A run of 131072 behind 1000 taken slots has
    // to grow the pool on its way, while with 60000 of 65536 slots free the pool goes back to its
    // holes instead of growing, and no run is given.
    const TCase cases[] = {
        {"empty pool", 0, 0, 0, Left, 100, true},
        {"behind everyone", 300, 0, 0, Left, 1000, true},
        {"behind freed tail", 300, 250, 300, 250, 10, true},
        {"cursor below a taken slot", 300, 10, 20, 0, 5, false},
        {"grows past a few holes", 1000, 10, 20, Left, 2 * Block, true},
        {"grows from the committed end", Block, 10, 20, Left, 2 * Block, true},
        {"wraps to many holes", Block, 0, 60000, Left, 10, false},
        {"emptied pool starts again", 300, 0, 300, Left, 50, true},
    };
    for (const TCase& t : cases) {
        SCOPED_TRACE(t.Name);
        // Both pools go through the same history, so a later difference can only come from taking
        // the run at once.
        TSlotPool single, bulk;
        std::vector<void*> a, b;
        for (size_t i = 0; i < t.Made; ++i) {
            a.push_back(single.Allocate());
            b.push_back(bulk.Allocate());
        }
        for (size_t i = t.FreedFrom; i < t.FreedTo; ++i) {
            single.Release(a[i]);
            bulk.Release(b[i]);
        }
        if (t.Cursor != Left) {
            single.SetCursor(t.Cursor);
            bulk.SetCursor(t.Cursor);
        }
        const size_t run = bulk.AllocateInTurn(t.Count);
        ASSERT_EQ(run != TSlotPool::NoRun, t.Run);
        // A refused run must leave the pool as it was. The other pool has not allocated since the
        // shared history, so its count is the one to match.
        if (!t.Run) {
            EXPECT_EQ(bulk.Live(), single.Live()) << "nothing taken";
            continue;
        }
        // The single pool now catches up slot by slot. For 1000 slots behind 300 taken ones the
        // run starts at 300, and the single allocations must give 300 to 1299.
        for (size_t i = 0; i < t.Count; ++i)
            ASSERT_EQ(single.IndexOf(single.Allocate()), run + i) << i;
        EXPECT_EQ(bulk.Live(), single.Live());
        EXPECT_EQ(bulk.End(), single.End());
        // Equal counts do not show where the next search starts, so one more slot is taken from
        // each. That changes both pools and therefore comes last.
        EXPECT_EQ(bulk.IndexOf(bulk.Allocate()), single.IndexOf(single.Allocate())) << "the cursor";
    }
}

TEST(SlotPoolTest, MarkRangeAndNextFreeAcrossWords)
{
    TSlotPool pool;
    for (int i = 0; i < 300; ++i)
        pool.Allocate();
    // The end is exclusive: 60 to 199 become free, a range that crosses the multiples of 64 at 64,
    // 128 and 192.
    pool.MarkRange(60, 200, false);
    EXPECT_TRUE(pool.Occupied(59));
    EXPECT_FALSE(pool.Occupied(60));
    EXPECT_FALSE(pool.Occupied(199));
    EXPECT_TRUE(pool.Occupied(200));
    EXPECT_EQ(pool.NextFree(0), 60u);
    // Taking 60 to 198 again leaves 199 as the only hole.
    pool.MarkRange(60, 199, true);
    EXPECT_EQ(pool.NextFree(0), 199u);
    // Nothing is free between 200 and 299, so the answer is the first slot not yet handed out.
    EXPECT_EQ(pool.NextFree(200), 300u);
}

TEST(SlotPoolTest, TrimGivesBackAnEmptiedTail)
{
    TSlotPool pool;
    std::vector<void*> slots;
    // 300000 slots need five blocks of 65536, while the 1000 that stay taken all lie in the first.
    for (int i = 0; i < 300000; ++i)
        slots.push_back(pool.Allocate());
    const size_t full = pool.Committed();
    for (size_t i = 1000; i < slots.size(); ++i)
        pool.Release(slots[i]);
    pool.Trim();
    EXPECT_LT(pool.Committed(), full);
    EXPECT_GE(pool.Committed(), 1000u);
    // What is kept stays usable, and the pool grows again on demand.
    for (int i = 0; i < 300000; ++i)
        static_cast<char*>(pool.Allocate())[63] = 1;
    // 1000 slots were never released and 300000 were added.
    EXPECT_EQ(pool.Live(), 301000u);
}

class PeoplePoolTest : public ::testing::Test {
protected:
    T_KOLONIA kolonia;
    size_t SlotOf(const T_OBJ* p) const { return kolonia.Pool().IndexOf(p); }
};

TEST_F(PeoplePoolTest, StepKeepsListOrderAsMemoryOrder)
{
    for (int i = 0; i < 40000; ++i) {
        auto* p = kolonia.NewPerson();
        p->Age = static_cast<float>(kolonia.Random().Next(45));
        kolonia.AddPeople(p);
    }
    const TSlotPool& pool = kolonia.Pool();
    const size_t liveBefore = pool.Live();
    bool packed = false;
    for (int year = 0; year < 20; ++year) {
        kolonia.Step(1.0f);
        size_t ascending = 0, adjacent = 0, pairs = 0;
        // Stops at the last person, so pairs ends as the count less one. First is read without a
        // null test: the colony must not die out.
        for (const T_OBJ* e = kolonia.PeopleList.First; e->Next != nullptr; e = e->Next, ++pairs) {
            ascending += SlotOf(e->Next) > SlotOf(e);
            adjacent += SlotOf(e->Next) == SlotOf(e) + 1;
        }
        // Survivors stay in order where they are, newborns join behind them, and now and then
        // the free slots of the dead are packed away.
        EXPECT_EQ(ascending, pairs) << "year " << year;
        // One year in which every neighbour in the list is also the neighbour in memory is enough.
        packed = packed || adjacent == pairs;
        // The free slots among the persons stay below an eighth of them and a year's deaths.
        const size_t span = SlotOf(kolonia.PeopleList.Last) + 1 - SlotOf(kolonia.PeopleList.First);
        const auto persons = static_cast<size_t>(kolonia.PeopleList.Count);
        // For 40000 persons this allows 5000 + 2000 = 7000 free slots between the first and the
        // last.
        EXPECT_LE(span - persons, persons / 8 + persons / 20) << "year " << year;
    }
    EXPECT_TRUE(packed);
    // Each person gained or lost must be one slot gained or lost. Both sides are unsigned, so they
    // wrap alike if the colony shrank.
    EXPECT_EQ(pool.Live() - liveBefore, static_cast<size_t>(kolonia.PeopleList.Count) - 40000);
}

TEST_F(PeoplePoolTest, StepLeavesOtherPersonsInThePoolAlone)
{
    // Two colonies whose persons alternate in memory, and persons in no list at all: stepping one
    // colony must not move anything over the others.
    T_KOLONIA& stepped = kolonia;
    // Shares the pool of the fixture's colony and, being local to the test, is destroyed before
    // it.
    T_KOLONIA other(stepped.Pool());
    std::vector<T_PEOPLE*> loose;
    for (int i = 0; i < 6000; ++i) {
        auto* p = stepped.NewPerson();
        p->Age = static_cast<float>(i % 60);
        (i % 3 == 0 ? other : stepped).AddPeople(p);
        if (i % 100 == 0) {
            loose.push_back(stepped.NewPerson());
            loose.back()->Int1 = i;
        }
    }
    std::vector<std::pair<T_PEOPLE*, int32_t>> before;
    // Keeps each person's address and stamps its place into Int2, so that both a moved person and
    // an overwritten one show up below.
    other.ForEachPerson([&](T_PEOPLE* p) {
        p->Int2 = static_cast<int32_t>(before.size());
        before.emplace_back(p, p->Int2);
    });
    for (int year = 0; year < 10; ++year)
        stepped.Step(1.0f);
    size_t i = 0;
    for (const T_OBJ* e = other.PeopleList.First; e != nullptr; e = e->Next, ++i) {
        ASSERT_EQ(e, before[i].first);
        EXPECT_EQ(static_cast<const T_PEOPLE*>(e)->Int2, before[i].second);
    }
    EXPECT_EQ(i, before.size());
    // Loose persons were made at i = 0, 100, 200 and so on, so number k must still hold k * 100.
    // No list owns them, so the test releases them itself.
    for (size_t k = 0; k < loose.size(); ++k) {
        EXPECT_EQ(loose[k]->Int1, static_cast<int32_t>(k * 100));
        T_PEOPLE::Release(loose[k]);
    }
}

TEST_F(PeoplePoolTest, CensusIsReusedOnlyWhileTheColonyIsUnchanged)
{
    for (int i = 0; i < 2000; ++i) {
        auto* p = kolonia.NewPerson();
        p->Age = static_cast<float>(i % 90);
        kolonia.AddPeople(p);
    }
    for (int year = 0; year < 3; ++year) {
        kolonia.Step(1.0f);
        EXPECT_EQ(kolonia.Census(), kolonia.TakeCensus()) << "after a step";
    }
    // Ages are whole up to here, and half a year more makes every one of them fractional, so a
    // census kept from before the walk would no longer match.
    kolonia.ForEachPerson([](T_PEOPLE* p) { p->Age += 0.5f; });
    EXPECT_EQ(kolonia.Census(), kolonia.TakeCensus()) << "after ages changed in a walk";
    kolonia.RemovePeople(static_cast<T_PEOPLE*>(kolonia.PeopleList.First));
    EXPECT_EQ(kolonia.Census(), kolonia.TakeCensus()) << "after a removal";
    kolonia.AddPeople(kolonia.NewPerson());
    EXPECT_EQ(kolonia.Census(), kolonia.TakeCensus()) << "after an addition";
    kolonia.ClearAll();
    EXPECT_EQ(kolonia.Census(), kolonia.TakeCensus()) << "after clearing";
}

} // namespace

#if defined(__SANITIZE_ADDRESS__)
namespace {
// The pool poisons what it frees, so AddressSanitizer still catches a person used after release.
TEST(PeoplePoolDeathTest, UseAfterReleaseIsCaught)
{
    // The block runs in a child process, which the sanitizer's report ends. The volatile variable
    // keeps the compiler from dropping the read that has to trigger it.
    EXPECT_DEATH(
        {
            T_KOLONIA kolonia;
            auto* p = kolonia.NewPerson();
            T_PEOPLE::Release(p);
            volatile float age = p->Age;
            (void)age;
        },
        "use-after-poison");
}
} // namespace
#endif
