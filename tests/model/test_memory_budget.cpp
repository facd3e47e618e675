// The memory budget every colony of a process asks before it grows: what it allows, when it asks
// the machine again, and colonies that share one.
#include "kolonia.h"
#include "memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr uint64_t MiB = uint64_t{1} << 20;

// A machine whose free room the test sets, counting how often it is asked.
struct TFakeMachine {
    uint64_t Room = 0;
    int Probes = 0;
    TMemoryBudget Budget{[this] {
        ++Probes;
        return Room;
    }};
};

bool Fits(TMemoryBudget& budget, bool take, uint64_t bytes)
{
    try {
        take ? budget.Take(bytes) : budget.Require(bytes);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

TEST(MemoryBudget, AllowsThreeQuartersOfTheRoomLessTheReserveAndAsksAgainWhenThatIsUsed)
{
    struct TStep {
        const char* What;
        uint64_t Room; // the machine's room before the ask
        bool Take;     // Take, or else Require
        uint64_t Bytes;
        bool Fits;
        int Probes; // probes so far
    };
    // 132 MiB free: 100 MiB less the reserve, three quarters of it allowed, 75 MiB.
    const TStep steps[] = {
        {"the first ask probes", 132 * MiB, true, 40 * MiB, true, 1},
        {"within what the probe allowed: no probe", 0, true, 30 * MiB, true, 1},
        {"a requirement takes nothing", 0, false, 5 * MiB, true, 1},
        {"past the allowance: a fresh probe, which finds less", 40 * MiB, true, 6 * MiB, true, 2},
        {"past what that probe allowed", 33 * MiB, true, 1 * MiB, false, 3},
        {"memory given back is found by the next probe", 1000 * MiB, true, 60 * MiB, true, 4},
        {"a large ask is held to a fresh probe", 100 * MiB, false, 64 * MiB, false, 5},
        {"no more room than the reserve allows nothing", TMemoryBudget::Reserve, true, 52 * MiB, false, 6},
        {"not even a byte", TMemoryBudget::Reserve, true, 1, false, 7},
        {"an ask no address space could hold needs no probe", 1000 * MiB, false, uint64_t{1} << 50, false, 7},
    };
    TFakeMachine machine;
    for (const TStep& step : steps) {
        machine.Room = step.Room;
        EXPECT_EQ(Fits(machine.Budget, step.Take, step.Bytes), step.Fits) << step.What;
        EXPECT_EQ(machine.Probes, step.Probes) << step.What;
    }
}

// Colonies given one budget grow into one room: what one holds, the other cannot have. The
// machine here is a fixed room less what the colonies' pools have committed.
TEST(MemoryBudget, ColoniesSharingOneBudgetShareItsRoom)
{
    std::vector<const T_KOLONIA*> colonies;
    TMemoryBudget budget([&] {
        uint64_t held = 0;
        for (const T_KOLONIA* colony : colonies)
            held += colony->Pool().Committed() * TSlotPool::PersonBytes;
        const uint64_t room = 200 * MiB; // 126 MiB allowed while nothing is held
        return room > held ? room - held : 0;
    });
    T_KOLONIA first, second{TRandom(9)};
    for (T_KOLONIA* colony : {&first, &second}) {
        colony->SetMemoryBudget(budget);
        colonies.push_back(colony);
    }
    first.AddNewPeople(1'500'000); // about 100 MiB
    const TRandom before = second.Random();
    EXPECT_THROW(second.AddNewPeople(1'000'000), std::bad_alloc);
    EXPECT_EQ(second.PeopleList.Count, 0) << "a refused growth adds nobody";
    EXPECT_EQ(second.Random(), before) << "and makes no draws";
    second.AddNewPeople(100'000);
    EXPECT_EQ(second.PeopleList.Count, 100'000);
    first.ClearAll();
    first.Pool().Trim();
    second.AddNewPeople(1'000'000); // the room the first colony gave back
    EXPECT_EQ(second.PeopleList.Count, 1'100'000);
}

// Growth no list could hold, or no address space, is refused before anything is allocated, and
// leaves the colony as it was: a birth table whose weights imply more newborns than that, too.
TEST(MemoryBudget, AbsurdGrowthIsRefusedBeforeAnyAllocation)
{
    for (const int64_t count : {int64_t{1} << 31, int64_t{1} << 40, (int64_t{1} << 62) + 1, INT64_MAX}) {
        T_KOLONIA colony;
        colony.AddNewPeople(10);
        EXPECT_THROW(colony.AddNewPeople(count), std::bad_alloc) << count;
        EXPECT_EQ(colony.PeopleList.Count, 10) << count;
        EXPECT_EQ(colony.Pool().Live(), 10u) << count;
    }
    T_KOLONIA colony;
    colony.BirthRate[17] = 1e38f;
    colony.AddNewPeople(500);
    colony.ForEachPerson([](T_PEOPLE* p) { p->Age = 16.0f; });
    EXPECT_THROW(colony.Step(1.0f), std::bad_alloc);
    EXPECT_LE(colony.PeopleList.Count, 500) << "nobody was born";
    EXPECT_EQ(colony.Census(), colony.TakeCensus());
}

// A colony living in a pool that came without a budget asks one of its own.
TEST(MemoryBudget, AColonyInAPoolWithoutABudgetHasItsOwn)
{
    TSlotPool pool;
    T_KOLONIA colony(pool);
    colony.AddNewPeople(1000);
    EXPECT_EQ(colony.PeopleList.Count, 1000);
    EXPECT_THROW(colony.MemoryBudget().Require(TMemoryBudget::MostAtOnce + 1), std::bad_alloc);
}

} // namespace
