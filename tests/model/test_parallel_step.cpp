// The step shared among threads against the step on one thread: person for person, draw for draw,
// slot for slot; and the step on one thread against the straightforward one.
#include "kolonia.h"
#include "literal_step.h"
#include "no_threads.h"
#include "random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace {

using TPersonRecord = std::tuple<int32_t, int32_t, int32_t, uint8_t, uint32_t, uint8_t, float, int32_t,
                                 int32_t, int32_t, int32_t, size_t>;

// Everything a year leaves behind.
struct TYear {
    uint32_t State = 0;
    int64_t Deaths = 0, Births = 0;
    unsigned Threads = 0;
    double LastYear = 0;
    std::vector<TPersonRecord> Persons;
    TCensus Census;
    TSexCounts Sexes;
    bool Packed = false; // every person right behind the one before

    bool SameResult(const TYear& o) const
    {
        return std::tie(State, Deaths, Births, LastYear, Persons, Census, Sexes) ==
               std::tie(o.State, o.Deaths, o.Births, o.LastYear, o.Persons, o.Census, o.Sexes);
    }
};

uint32_t Bits(float x)
{
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits); // tells -0 from 0 and keeps a NaN comparable
    return bits;
}

TYear Record(const T_KOLONIA& kolonia, const TStepCounts& counts)
{
    const TSlotPool& pool = kolonia.Pool();
    TYear year{kolonia.Random().State(),
               counts.Deaths,
               counts.Births,
               counts.Threads,
               kolonia.LastYear,
               {},
               {},
               {},
               true};
    size_t previous = 0;
    for (const T_OBJ* e = kolonia.PeopleList.First; e != nullptr; e = e->Next) {
        const auto& p = *static_cast<const T_PEOPLE*>(e);
        const size_t slot = pool.IndexOf(&p);
        year.Packed = year.Packed && (e == kolonia.PeopleList.First || slot == previous + 1);
        previous = slot;
        year.Persons.emplace_back(p.Kind, p.Int1, p.Int2, p.Sex, Bits(p.Age), p.Status, p.Factor, p.TraitA,
                                  p.TraitB, p.TraitC, p.Int3, slot);
    }
    year.Census = kolonia.Census();
    year.Sexes = kolonia.CountSexes();
    return year;
}

// Builds a colony from a fresh generator in an empty pool, its own, and steps it, recording every year.
std::vector<TYear> StepRun(const std::function<void(T_KOLONIA&)>& build, const std::vector<float>& years,
                           unsigned threads)
{
    T_KOLONIA kolonia;
    build(kolonia);
    std::vector<TYear> run;
    for (float y : years)
        run.push_back(Record(kolonia, kolonia.Step(y, threads)));
    return run;
}

// The same run stepped the straightforward way. Its persons lie wherever it puts them, so the slots
// are left out of the records, and so are the counts the straightforward step does not return.
std::vector<TYear> LiteralRun(const std::function<void(T_KOLONIA&)>& build, const std::vector<float>& years)
{
    T_KOLONIA kolonia;
    build(kolonia);
    std::vector<TYear> run;
    for (float y : years) {
        LiteralStep(kolonia, y);
        run.push_back(Record(kolonia, {}));
    }
    return run;
}

bool SameAsLiteral(TYear year, const TYear& literal)
{
    for (TPersonRecord& person : year.Persons)
        std::get<11>(person) = 0;
    TYear expected = literal;
    for (TPersonRecord& person : expected.Persons)
        std::get<11>(person) = 0;
    return std::tie(year.State, year.LastYear, year.Persons, year.Census, year.Sexes) ==
           std::tie(expected.State, expected.LastYear, expected.Persons, expected.Census, expected.Sexes);
}

void AddPersons(T_KOLONIA& kolonia, int count, const std::function<float(int)>& age)
{
    for (int i = 0; i < count; ++i) {
        auto* p = kolonia.NewPerson();
        p->Age = age(i);
        p->Int1 = i;
        kolonia.AddPeople(p);
    }
}

struct TCase {
    const char* Name;
    std::function<void(T_KOLONIA&)> Build;
    std::vector<float> Years;
    bool Shared; // large enough that every thread count below gets a stretch
};

std::vector<float> Years(int n, float each, float now_and_then)
{
    std::vector<float> years(static_cast<size_t>(n), each);
    for (size_t i = 4; i < years.size(); i += 7)
        years[i] = now_and_then;
    return years;
}

TEST(ParallelStepTest, EveryThreadCountGivesTheOneThreadResult)
{
    const std::vector<TCase> cases = {
        {"a growing colony: deaths, births, packing",
         [](T_KOLONIA& k) {
             AddPersons(k, 20000, [&](int) { return static_cast<float>(k.Random().Next(45)); });
         },
         Years(40, 1.0f, 1.0f), true},
        {"ages that are not whole, and half years",
         [](T_KOLONIA& k) {
             AddPersons(k, 9000,
                        [&](int i) { return static_cast<float>(k.Random().Next(60)) + 0.25f * (i % 4); });
         },
         Years(25, 1.0f, 0.5f), true},
        {"ages off the table, not a number, negative",
         [](T_KOLONIA& k) {
             AddPersons(k, 3000, [](int i) {
                 const float odd[] = {-0.0f, -3.0f, 300.0f, NAN, INFINITY, 127.0f, 254.5f, 1e-30f};
                 return i % 5 == 0 ? odd[i / 5 % 8] : static_cast<float>(i % 80);
             });
         },
         Years(6, 1.0f, 0.0025f), true},
        {"everybody dies", [](T_KOLONIA& k) { AddPersons(k, 5000, [](int) { return 127.0f; }); },
         Years(3, 1.0f, 1.0f), true},
        {"an empty colony", [](T_KOLONIA&) {}, Years(3, 1.0f, 1.0f), false},
        {"one person", [](T_KOLONIA& k) { AddPersons(k, 1, [](int) { return 30.0f; }); },
         Years(10, 1.0f, 1.0f), false},
        {"a colony built with gaps: removals before the first step",
         [](T_KOLONIA& k) {
             AddPersons(k, 6000, [](int i) { return static_cast<float>(i % 50); });
             k.ForEachPerson([&](T_PEOPLE* p) {
                 if (p->Int1 % 3 == 0 || (p->Int1 > 1000 && p->Int1 < 2500))
                     k.RemovePeople(p);
             });
         },
         Years(12, 1.0f, 1.0f), true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::vector<TYear> one = StepRun(c.Build, c.Years, 1);
        bool packed = false;
        for (const TYear& year : one)
            packed = packed || (year.Packed && year.Deaths > 0);
        if (std::string(c.Name).find("packing") != std::string::npos) {
            EXPECT_TRUE(packed) << "the case should pack now and then";
        }
        const std::vector<TYear> literal = LiteralRun(c.Build, c.Years);
        for (size_t y = 0; y < one.size(); ++y)
            ASSERT_TRUE(SameAsLiteral(one[y], literal[y]))
                << "one thread against the literal step, year " << y;
        for (unsigned threads : {2u, 3u, 7u}) {
            const std::vector<TYear> shared = StepRun(c.Build, c.Years, threads);
            ASSERT_EQ(shared.size(), one.size());
            for (size_t y = 0; y < one.size(); ++y) {
                ASSERT_TRUE(shared[y].SameResult(one[y])) << threads << " threads, year " << y;
                if (c.Shared && y == 0) {
                    EXPECT_EQ(shared[y].Threads, threads) << "the step did not share the work";
                }
            }
        }
    }
}

TEST(ParallelStepTest, AskingForAbsurdlyManyThreadsGivesTheOneThreadResult)
{
    // Sixteen stretches per thread once overflowed for 2^28 threads into none, and the list was lost.
    const auto build = [](T_KOLONIA& k) {
        AddPersons(k, 5000, [](int i) { return static_cast<float>(i % 70); });
    };
    const std::vector<float> years = Years(12, 1.0f, 1.0f);
    const std::vector<TYear> one = StepRun(build, years, 1);
    for (unsigned threads : {1u << 28, ~0u}) {
        const std::vector<TYear> many = StepRun(build, years, threads);
        for (size_t y = 0; y < one.size(); ++y)
            ASSERT_TRUE(many[y].SameResult(one[y])) << threads << " threads, year " << y;
    }
}

TEST(ParallelStepTest, ColoniesSharingThePoolStepOnOneThread)
{
    // Persons of two colonies alternate in memory: neither is its slots' only owner, so a step
    // cannot share it out by slots, and stays on one thread with the same result.
    T_KOLONIA a;
    T_KOLONIA b(a.Pool());
    for (int i = 0; i < 4000; ++i) {
        auto* p = a.NewPerson();
        p->Age = static_cast<float>(i % 40);
        (i % 2 == 0 ? a : b).AddPeople(p);
    }
    EXPECT_EQ(a.Step(1.0f, 4).Threads, 1u);
    EXPECT_EQ(a.Census(), a.TakeCensus());
}

TEST(ParallelStepTest, OrderIsRegainedByAStepOnOneThread)
{
    // A load (here: a list swapped in from elsewhere) leaves the order unknown; the first step
    // finds it again and the next one shares the work.
    T_KOLONIA kolonia;
    {
        T_KOLONIA built(kolonia.Pool());
        AddPersons(built, 5000, [](int i) { return static_cast<float>(i % 30); });
        kolonia.PeopleList.Swap(built.PeopleList);
        kolonia.CensusChanged();
    }
    EXPECT_EQ(kolonia.Step(1.0f, 3).Threads, 1u);
    EXPECT_EQ(kolonia.Step(1.0f, 3).Threads, 3u);
    // Births by hand keep the order.
    for (int i = 0; i < 500; ++i)
        kolonia.AddPeople(kolonia.NewPerson());
    EXPECT_EQ(kolonia.Step(1.0f, 3).Threads, 3u);
    kolonia.RemovePeople(static_cast<T_PEOPLE*>(kolonia.PeopleList.First->Next));
    EXPECT_EQ(kolonia.Step(1.0f, 3).Threads, 3u);
}

TEST(ParallelStepTest, NewPersonsInBulkAreThoseMadeOneByOne)
{
    for (int count : {0, 1, 5, 3000, 70000}) {
        for (unsigned threads : {1u, 2u, 3u, 7u}) {
            SCOPED_TRACE(std::to_string(count) + " persons on " + std::to_string(threads) + " threads");
            std::vector<TYear> made;
            for (bool bulk : {false, true}) {
                T_KOLONIA kolonia{TRandom(7)};
                AddPersons(kolonia, 1000, [](int i) { return static_cast<float>(i % 100); });
                if (bulk)
                    kolonia.AddNewPeople(count, threads);
                else
                    for (int i = 0; i < count; ++i)
                        kolonia.AddPeople(kolonia.NewPerson());
                made.push_back(Record(kolonia, {}));
                // The list is known to be in slot order either way: the next step shares the work.
                EXPECT_EQ(kolonia.Step(1.0f, 2).Threads, 2u);
                for (const T_OBJ* e = kolonia.PeopleList.First; e != nullptr; e = e->Next)
                    ASSERT_EQ(e->Next == nullptr ? kolonia.PeopleList.Last : e->Next->Prev, e);
            }
            EXPECT_TRUE(made[1].SameResult(made[0]));
        }
    }
}

TEST(ParallelStepTest, ThreadsThatCannotBeStartedLeaveTheOneThreadResult)
{
    // Deaths, births in bulk and packing years, asked of three threads where none can be started:
    // the calling thread does every share, and nothing is left half done.
    const auto build = [](T_KOLONIA& k) {
        AddPersons(k, 20000, [&](int) { return static_cast<float>(k.Random().Next(45)); });
    };
    const std::vector<float> years = Years(40, 1.0f, 1.0f);
    const std::vector<TYear> one = StepRun(build, years, 1);
    const TChildResult result = RunWithoutThreads([&] {
        const std::vector<TYear> shared = StepRun(build, years, 3);
        bool same = shared.size() == one.size();
        for (size_t y = 0; same && y < one.size(); ++y)
            same = shared[y].SameResult(one[y]);
        return same;
    });
    if (result == TChildResult::CannotRefuseThreads)
        GTEST_SKIP() << "no seccomp filter can refuse threads here";
    EXPECT_EQ(result, TChildResult::Passed) << "1: another result, 3: the child failed, died or hung";
}

} // namespace
