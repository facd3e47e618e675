// Colonies side by side in one process: each owns its generator, its pool and its thread budget,
// so two of them stepping, being born into, saved and loaded on threads of their own end exactly
// as each does alone, whatever threads each may use.
#include "file_support.h"
#include "kolonia.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace {

// Everything a colony's life leaves behind.
struct TLife {
    std::string Text; // the colony file at the end
    TRandom Random;
    std::vector<int64_t> Counts; // deaths and births of every year, and the census' totals
    unsigned MostThreads = 0;    // the most threads a step shared its work among
    std::string Failure;

    bool SameResult(const TLife& o) const
    {
        return Text == o.Text && Random == o.Random && Counts == o.Counts && Failure == o.Failure;
    }
};

// A colony from `seed` with up to `threads` threads: members of every kind, births in bulk and
// one by one, random ages, years large enough for the step to share out, a save, a load of what
// was saved, more years.
TLife Live(uint32_t seed, unsigned threads, const std::string& file)
{
    TLife life;
    try {
        T_KOLONIA colony{TRandom(seed)};
        colony.SetThreadBudget(threads);
        FillSample(colony);
        colony.AddNewPeople(300000);
        colony.ForEachPerson([&](T_PEOPLE* p) { p->Age = static_cast<float>(colony.Random().Next(45)); });
        const auto year = [&] {
            const TStepCounts counts = colony.Step(1.0f);
            life.MostThreads = std::max(life.MostThreads, counts.Threads);
            life.Counts.insert(life.Counts.end(), {counts.Deaths, counts.Births, colony.CountMen(),
                                                   colony.CountWomen(), colony.CountAge(13.0f, 74.0f)});
        };
        for (int y = 0; y < 6; ++y)
            year();
        for (int i = 0; i < 700; ++i)
            colony.AddPeople(colony.NewPerson());
        colony.SaveToFile(file);
        colony.AddNewPeople(1000); // gone again with the load
        colony.LoadFromFile(file);
        for (int y = 0; y < 4; ++y)
            year();
        life.Text = Text(colony);
        life.Random = colony.Random();
    } catch (const std::exception& error) {
        life.Failure = error.what();
    }
    return life;
}

TEST(Colonies, TwoOnThreadsOfTheirOwnEndAsEachAlone)
{
    TScratchDir dir;
    const uint32_t seeds[2] = {0, 987654321};
    TLife alone[2];
    for (int c = 0; c < 2; ++c) {
        alone[c] = Live(seeds[c], 1, dir / ("alone" + std::to_string(c) + ".txt"));
        ASSERT_EQ(alone[c].Failure, "");
        EXPECT_EQ(alone[c].MostThreads, 1u);
    }
    ASSERT_FALSE(alone[0].SameResult(alone[1])) << "the seeds should give two different colonies";

    // Each budget pair: the first colony's threads and the second's.
    const unsigned budgets[][2] = {{1, 1}, {2, 3}, {3, 1}};
    for (const auto& budget : budgets) {
        SCOPED_TRACE(std::to_string(budget[0]) + " and " + std::to_string(budget[1]) + " threads");
        TLife together[2];
        std::thread first([&] { together[0] = Live(seeds[0], budget[0], dir / "together0.txt"); });
        std::thread second([&] { together[1] = Live(seeds[1], budget[1], dir / "together1.txt"); });
        first.join();
        second.join();
        for (int c = 0; c < 2; ++c) {
            EXPECT_EQ(together[c].Failure, "") << "colony " << c;
            EXPECT_TRUE(together[c].SameResult(alone[c])) << "colony " << c;
            // 300000 persons give a step two threads' worth of work: the budget decides.
            EXPECT_EQ(together[c].MostThreads, std::min(budget[c], 2u)) << "colony " << c;
        }
    }
}

// A person keeps to its own colony's pool: removing, clearing and destroying one colony frees its
// slots only, and the other's persons keep their ages and places.
TEST(Colonies, EachReleasesIntoItsOwnPool)
{
    auto colony = std::make_unique<T_KOLONIA>();
    T_KOLONIA other{TRandom(5)};
    for (int i = 0; i < 3000; ++i) {
        (i % 2 == 0 ? *colony : other).AddPeople((i % 2 == 0 ? *colony : other).NewPerson());
        static_cast<T_PEOPLE*>((i % 2 == 0 ? colony->PeopleList : other.PeopleList).Last)->Age =
            static_cast<float>(i);
    }
    EXPECT_EQ(colony->Pool().Live(), 1500u);
    EXPECT_EQ(other.Pool().Live(), 1500u);
    colony->ForEachPerson([&](T_PEOPLE* p) {
        if (p->Age < 1000.0f)
            colony->RemovePeople(p);
    });
    EXPECT_EQ(colony->Pool().Live(), 1000u);
    EXPECT_EQ(other.Pool().Live(), 1500u);
    colony.reset();
    float expected = 1.0f;
    bool inOrder = true;
    other.ForEachPerson([&](const T_PEOPLE* p) {
        inOrder = inOrder && p->Age == expected && other.Pool().Owns(p);
        expected += 2.0f;
    });
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(other.CountAge(0.0f, 3000.0f), 1500);
}

} // namespace
