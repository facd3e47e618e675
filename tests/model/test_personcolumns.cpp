// Persons as columns in list order, stepped year by year beside the colony's own step: the same
// persons with every field in the same order, the same census and the same generator, whatever the
// number of threads.
#include "personcolumns.h"

#include "shares.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

bool SameRecord(const TPersonRecord& a, const TPersonRecord& b)
{
    return a.Sex == b.Sex && a.Status == b.Status && std::memcmp(&a.Age, &b.Age, 4) == 0 &&
           std::memcmp(&a.Factor, &b.Factor, 4) == 0 && a.TraitA == b.TraitA && a.TraitB == b.TraitB &&
           a.Int1 == b.Int1 && a.Int2 == b.Int2 && a.TraitC == b.TraitC && a.Int3 == b.Int3;
}

// Where the columns and the colony's list first differ; empty when they agree.
std::string Difference(const TPersonColumns& columns, const T_KOLONIA& kolonia)
{
    if (columns.Size() != static_cast<size_t>(kolonia.PeopleList.Count))
        return "persons " + std::to_string(columns.Size()) + " against " +
               std::to_string(kolonia.PeopleList.Count);
    size_t i = 0;
    std::string difference;
    kolonia.ForEachPerson([&](const T_PEOPLE* p) {
        if (difference.empty() && !SameRecord(columns.Get(i), p->Record()))
            difference = "person " + std::to_string(i);
        ++i;
    });
    return difference;
}

// A colony grown as a user grows one, some of its persons given fields a file could hold.
std::unique_ptr<T_KOLONIA> Grown(int64_t births, const TRandom& random)
{
    auto kolonia = std::make_unique<T_KOLONIA>(random);
    kolonia->AddNewPeople(births);
    int32_t i = 0;
    kolonia->ForEachPerson([&](T_PEOPLE* p) {
        p->Age = static_cast<float>(kolonia->Random().Next(45));
        if (++i % 97 == 0) {
            p->Int1 = -i;
            p->Status = 200;
            p->Factor = -0.0f;
            p->TraitC = 1 << 20;
            p->Sex = 7; // counted in neither sex
            p->Age = 13.5f;
        }
    });
    kolonia->CensusChanged();
    return kolonia;
}

TEST(PersonColumns, StepYearByYearAsTheColonyDoesForEveryThreadCountAndGenerator)
{
    const TRandom generators[] = {TRandom(), TRandom(TPcg32::Seeded(42, 54))};
    for (const TRandom& generator : generators)
        for (unsigned threads : {1u, 2u, 3u, 7u}) {
            auto kolonia = Grown(350'000, generator); // several stretches a thread
            T_KOLONIA world;                          // the columns' time, tables and generator
            world.Random() = kolonia->Random();
            world.LastYear = kolonia->LastYear;
            TPersonColumns columns;
            kolonia->ForEachPerson([&](const T_PEOPLE* p) { columns.Append(p->Record()); });
            TCensusTally census = kolonia->TakeTally();
            for (int year = 0; year < 6; ++year) {
                const TStepCounts expected = kolonia->Step(1.0f, threads);
                const TStepCounts got = StepColumns(columns, world, 1.0f, threads, census);
                const std::string where =
                    std::string(generator.Kind() == TRandomKind::Pcg32 ? "pcg32, " : "lcg, ") +
                    std::to_string(threads) + " threads, year " + std::to_string(year);
                ASSERT_EQ(got.Deaths, expected.Deaths) << where;
                ASSERT_EQ(got.Births, expected.Births) << where;
                ASSERT_EQ(Difference(columns, *kolonia), "") << where;
                ASSERT_EQ(census.Census(), kolonia->Census()) << where;
                ASSERT_EQ(census.Sexes(), kolonia->CountSexes()) << where;
                ASSERT_EQ(world.Random(), kolonia->Random()) << where;
                ASSERT_EQ(world.LastYear, kolonia->LastYear) << where;
            }
        }
}

TEST(PersonColumns, NewbornsOnThreadsAreThePersonsBornOneByOne)
{
    constexpr uint64_t Born = 100'000;
    std::vector<TPersonRecord> oneByOne;
    TRandom single;
    for (uint64_t i = 0; i < Born; ++i)
        oneByOne.push_back(T_PEOPLE(single).Record());
    for (unsigned threads : {1u, 3u, 7u}) {
        TTeam team;
        TPersonColumns columns;
        TRandom random;
        const TSexCounts sexes = columns.AddNewborns(Born, random, &team, threads);
        ASSERT_EQ(random, single) << threads << " threads";
        ASSERT_EQ(columns.Size(), Born);
        int32_t men = 0;
        for (size_t i = 0; i < Born; ++i) {
            ASSERT_TRUE(SameRecord(columns.Get(i), oneByOne[i])) << threads << " threads, person " << i;
            men += oneByOne[i].Sex == 1;
        }
        EXPECT_EQ(sexes.Men, men);
        EXPECT_EQ(sexes.Women, static_cast<int32_t>(Born) - men);
        // Age, sex and the two traits; the other fields hold what every birth gives them.
        EXPECT_LE(columns.MemoryBytes(), Born * 7 * 2) << threads << " threads";
    }
}

} // namespace
