#include "kolonia.h"

#include "poolwalk.h"
#include "random.h"

#include <algorithm>
#include <vector>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <type_traits>
#include <utility>

namespace {

// Deaths per thousand per year for whole ages 0..127; older persons always die.
constexpr float InitialDeathRate[128] = {
    30, 20, 10, 5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, //
    18, 19, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, //
    10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, //
    10, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, //
    25, 26, 27, 28, 29, 30, 30, 30, 35, 40, 45, 50, 55, 60, 65, 70, //
    72, 73, 74, 75, 76, 77, 78, 79, 80, 81, 82, 83, 84, 85, 86, 87, //
    88, 89, 90, 91, 92, 93, 94, 95, 96, 97, 98, 99, 99, 99, 99, 99, //
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, //
};

// Birth weight of one person, for whole ages 0..127; nobody older bears children.
constexpr float InitialBirthRate[128] = {
    0,    0,    0,    0,    0,    0,    0,    0,    0,  0,  0,  0,  0,  // 0..12
    1,    10,   20,   50,   100,  100,  100,  90,   80, 70, 60, 50, 40, // 13..25
    30,   25,   20,   15,   10,   5,                                    // 26..31
    4,    4,    4,    3,    3,    3,    3,    2,    2,  2,  2,  2,  2,  // 32..44
    1,    1,    1,    1,    1,    1,    1,    1,    1,  1,  1,  1,  1,  // 45..57
    1,    1,    1,    1,    1,    1,    1,    1,    1,                  // 58..66
    0.8f, 0.7f, 0.6f, 0.5f, 0.4f, 0.3f, 0.2f, 0.1f,                     // 67..74
    // 75..127 stay 0
};

} // namespace

T_KOLONIA::T_KOLONIA(TRandom random)
    : ownMemory_(std::make_unique<TMemoryBudget>()), ownPool_(std::make_unique<TSlotPool>()),
      pool_(ownPool_.get()), random_(random)
{
    pool_->SetBudget(ownMemory_.get());
    Start();
}

T_KOLONIA::T_KOLONIA(TSlotPool& pool, TRandom random, TTeam* team)
    : ownMemory_(std::make_unique<TMemoryBudget>()), pool_(&pool), random_(random)
{
    if (team != nullptr)
        team_ = team;
    Start();
}

void T_KOLONIA::Start()
{
    for (int age = 0; age < 256; ++age) {
        DeathRate[age] = age < 128 ? InitialDeathRate[age] : 1000.0f;
        BirthRate[age] = age < 128 ? InitialBirthRate[age] : 0.0f;
    }
    NoteSlotOrder(true); // nobody yet
}

void TCensusTally::Merge(const TCensusTally& other)
{
    for (size_t i = 0; i < std::size(columns_); ++i)
        columns_[i] += other.columns_[i];
    for (size_t i = 0; i < std::size(exact_); ++i)
        exact_[i] += other.exact_[i];
    sexes_.Men += other.sexes_.Men;
    sexes_.Women += other.sexes_.Women;
}

T_PEOPLE* T_KOLONIA::NewPerson(const T_PEOPLE* Parent1, const T_PEOPLE* Parent2)
{
    return T_PEOPLE::In(*pool_, pool_->Allocate(), random_, Parent1, Parent2);
}

void T_KOLONIA::AddPeople(T_PEOPLE* person)
{
    // The list stays in slot order when this person took the next taken slot behind the last one,
    // and nobody else took or freed a slot since the order was last known.
    TSlotPool& pool = *pool_;
    const bool inOrder = SlotOrderHolds(1) && pool.Owns(person) &&
                         (PeopleList.Last == nullptr ||
                          pool.NextUsed(pool.IndexOf(PeopleList.Last) + 1) == pool.IndexOf(person));
    PeopleList.Add(person);
    if (censusValid_)
        tally_.Count(person->Age, person->Sex);
    NoteSlotOrder(inOrder);
}

void T_KOLONIA::SwapPeople(T_KOLONIA& other) noexcept
{
    PeopleList.Swap(other.PeopleList);
    std::swap(tally_, other.tally_);
    std::swap(censusValid_, other.censusValid_);
    std::swap(slotOrder_, other.slotOrder_);
}

void T_KOLONIA::AddPeopleRun(T_PEOPLE* first, T_PEOPLE* last, int32_t count, const TCensusTally& tally)
{
    // As for one person: the run's one allocation took the next slots behind the last person.
    TSlotPool& pool = *pool_;
    const bool inOrder = SlotOrderHolds(1) && pool.Owns(first) &&
                         (PeopleList.Last == nullptr ||
                          pool.NextUsed(pool.IndexOf(PeopleList.Last) + 1) == pool.IndexOf(first));
    PeopleList.AddChain(first, last, count);
    if (censusValid_)
        tally_.Merge(tally);
    NoteSlotOrder(inOrder);
}

void T_KOLONIA::AddNewPeople(int64_t count, unsigned Threads)
{
    if (count <= 0)
        return;
    // A list counts at most 2^31 - 1 persons, and their memory must be there: both are asked
    // before anything is allocated, so an absurd count fails here as any other that does not fit.
    if (count > INT32_MAX - static_cast<int64_t>(PeopleList.Count))
        throw std::bad_alloc();
    MemoryBudget().Require(static_cast<uint64_t>(count) * TSlotPool::PersonBytes);
    TSlotPool& pool = *pool_;
    const bool wasInOrder = InSlotOrder();
    const auto n = static_cast<size_t>(count);
    // The slots, taken in the order single additions take them: usually one run behind everyone,
    // taken at once; otherwise one by one.
    const size_t run = pool.AllocateInTurn(n);
    std::vector<void*> slots;
    if (run == TSlotPool::NoRun) {
        slots.reserve(n);
        try {
            for (size_t i = 0; i < n; ++i)
                slots.push_back(pool.Allocate());
        } catch (...) {
            for (auto it = slots.rbegin(); it != slots.rend(); ++it)
                pool.Release(*it);
            throw;
        }
    }
    const auto slot = [&](size_t i) { return run != TSlotPool::NoRun ? pool.At(run + i) : slots[i]; };
    // Each person is built and linked to its neighbours by the thread of its stretch.
    constexpr size_t PersonsPerThread = 1 << 14;
    const unsigned threads = static_cast<unsigned>(std::clamp<size_t>(
        Threads != 0 ? Threads : std::min<size_t>(ThreadBudget(), n / PersonsPerThread), 1, n));
    std::vector<TSexCounts> sexes(threads);
    // Each stretch draws from the generator's stream jumped to its first person, for either kind.
    WithStream(random_, [&](const auto start) {
        const auto build = [&](unsigned t) {
            const size_t from = n * t / threads, to = n * (t + 1) / threads;
            auto draws = start.Jumped(T_PEOPLE::DrawsAtBirth * from).Local();
            TSexCounts own;
            for (size_t i = from; i < to; ++i) {
                T_PEOPLE* person = T_PEOPLE::In(pool, slot(i), draws);
                person->Prev = i > 0 ? static_cast<T_OBJ*>(slot(i - 1)) : nullptr;
                person->Next = i + 1 < n ? static_cast<T_OBJ*>(slot(i + 1)) : nullptr;
                own.Men += person->Sex == 1;
                own.Women += person->Sex == 0;
            }
            sexes[t] = own;
        };
        RunShares(team_, threads, build);
    });
    random_.Skip(T_PEOPLE::DrawsAtBirth * n);

    // The new run joins at the tail.
    auto* first = static_cast<T_PEOPLE*>(slot(0));
    auto* last = static_cast<T_PEOPLE*>(slot(n - 1));
    const T_OBJ* oldLast = PeopleList.Last;
    first->Prev = PeopleList.Last;
    if (PeopleList.First == nullptr)
        PeopleList.First = first;
    else
        PeopleList.Last->Next = first;
    PeopleList.Last = last;
    PeopleList.Count += static_cast<int32_t>(n);
    if (censusValid_) {
        TSexCounts born;
        for (const TSexCounts& own : sexes) {
            born.Men += own.Men;
            born.Women += own.Women;
        }
        tally_.CountNewborns(born);
    }
    // Still in slot order when the new slots ascend behind the old last one with nobody else's
    // between: then the taken slots from there to the new last are exactly the new ones.
    bool inOrder = wasInOrder && pool.Owns(first) && pool.Owns(last);
    if (inOrder) {
        const size_t from = oldLast != nullptr ? pool.IndexOf(oldLast) + 1 : pool.IndexOf(first);
        const size_t to = pool.IndexOf(last) + 1;
        inOrder = from <= pool.IndexOf(first) && from < to && pool.CountUsed(from, to) == n;
        for (size_t i = 1; inOrder && i < slots.size(); ++i) // a run ascends
            inOrder = slots[i] > slots[i - 1];
    }
    NoteSlotOrder(inOrder);
}

void T_KOLONIA::RemovePeople(T_PEOPLE* person)
{
    const bool inOrder = InSlotOrder(); // a removal keeps the rest in order
    if (censusValid_)
        tally_.Uncount(person->Age, person->Sex);
    PeopleList.Remove(person);
    NoteSlotOrder(inOrder);
}

T_KOLONIA::~T_KOLONIA()
{
    ReleasePeople();
}

void T_KOLONIA::ReleasePeople()
{
    static_assert(std::is_trivially_destructible_v<T_PEOPLE>,
                  "persons in slot order are freed without a walk");
    TSlotPool& pool = *pool_;
    if (PeopleList.Count > 0 && InSlotOrder() && pool.Owns(PeopleList.First)) {
        // The span holds the list's persons and free slots only.
        pool.ReleaseSpan(pool.IndexOf(PeopleList.First), pool.IndexOf(PeopleList.Last),
                         static_cast<size_t>(PeopleList.Count));
        PeopleList.First = PeopleList.Last = nullptr;
        PeopleList.Count = 0;
        return;
    }
    PeopleList.Clear();
}

void T_KOLONIA::ClearAll()
{
    ReleasePeople();
    tally_ = TCensusTally();
    censusValid_ = true;
    NoteSlotOrder(true);
    UnitList.Clear();
    BildList.Clear();
    ZakonList.Clear();
    ResursList.Clear();
}

TCensusTally T_KOLONIA::TakeTally() const
{
    TCensusTally tally;
    ForEachPerson([&](const T_PEOPLE* person) { tally.Count(person->Age, person->Sex); });
    return tally;
}

const TCensusTally& T_KOLONIA::Tally() const
{
    if (!censusValid_) {
        tally_ = TakeTally();
        censusValid_ = true;
    }
#ifdef KOLONIA_CHECK_CENSUS
    const TCensusTally fresh = TakeTally();
    if (!(fresh.Census() == tally_.Census() && fresh.Sexes() == tally_.Sexes())) {
        std::fputs("The colony's census was read stale: persons changed without CensusChanged().\n", stderr);
        std::abort();
    }
#endif
    return tally_;
}

TSexCounts T_KOLONIA::CountSexes() const
{
    return Tally().Sexes();
}

TCensus T_KOLONIA::Census() const
{
    return Tally().Census();
}

int32_t T_KOLONIA::CountAge(float Lo, float Hi) const
{
    // Whole bounds within the census read it: the columns from Lo to Hi count every age between
    // them once and the whole ages strictly inside twice.
    const bool whole = Lo == std::trunc(Lo) && Hi == std::trunc(Hi);
    if (whole && Lo >= 0.0f && Hi <= 256.0f && Lo <= Hi && (Lo < Hi || Lo < 256.0f)) {
        const TCensus census = Census();
        const int lo = static_cast<int>(Lo), hi = static_cast<int>(Hi);
        if (lo == hi)
            return census.Exact[lo];
        int32_t count = census.Columns[lo];
        for (int age = lo + 1; age < hi; ++age)
            count += census.Columns[age] - census.Exact[age];
        return count;
    }
    int32_t count = 0;
    ForEachPerson([&](const T_PEOPLE* person) { count += Lo <= person->Age && person->Age <= Hi; });
    return count;
}

bool T_KOLONIA::SlotOrderHolds(uint64_t changesSince) const
{
    return slotOrder_.Known && slotOrder_.Changes + changesSince == pool_->Changes() &&
           slotOrder_.First == PeopleList.First && slotOrder_.Last == PeopleList.Last &&
           slotOrder_.Count == PeopleList.Count;
}

bool T_KOLONIA::InSlotOrder() const
{
    const bool claimed = SlotOrderHolds(0);
#ifdef KOLONIA_CHECK_CENSUS
    if (claimed) {
        const TSlotPool& pool = *pool_;
        bool ascending = true;
        for (const T_OBJ* e = PeopleList.First; e != nullptr && e->Next != nullptr; e = e->Next)
            ascending = ascending && pool.Owns(e->Next) && pool.IndexOf(e->Next) > pool.IndexOf(e);
        if (!ascending || !FillsItsSpan(pool, PeopleList)) {
            std::fputs("The colony's persons left slot order without its knowledge.\n", stderr);
            std::abort();
        }
    }
#endif
    return claimed;
}

void T_KOLONIA::NoteSlotOrder(bool inOrder)
{
    slotOrder_ = {inOrder, pool_->Changes(), PeopleList.First, PeopleList.Last, PeopleList.Count};
}
