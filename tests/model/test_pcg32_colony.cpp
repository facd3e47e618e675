// A colony whose generator is a pcg32 stream: every operation draws what it draws from the colony's
// own generator, in the same order, and the step shared among threads gives the one-thread result
// and the straightforward step's, draw for draw.
#include "kolonia.h"
#include "literal_step.h"
#include "pcg32.h"
#include "random.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace {

const TPcg32 Stream = TPcg32::ForRun(2026, 17);

// A colony's persons (with their slots when asked), census and generator after a year.
struct TState {
    TRandom Random;
    int64_t Deaths = 0, Births = 0;
    std::vector<std::tuple<uint8_t, uint32_t, int32_t, int32_t, int32_t, size_t>> Persons;
    TCensus Census;

    bool operator==(const TState&) const = default;
};

TState StateOf(const T_KOLONIA& kolonia, const TStepCounts& counts, bool slots)
{
    TState state{kolonia.Random(), counts.Deaths, counts.Births, {}, kolonia.Census()};
    for (const T_OBJ* e = kolonia.PeopleList.First; e != nullptr; e = e->Next) {
        const auto& p = *static_cast<const T_PEOPLE*>(e);
        uint32_t age;
        std::memcpy(&age, &p.Age, sizeof age);
        state.Persons.emplace_back(p.Sex, age, p.TraitA, p.TraitB, p.Int1,
                                   slots ? kolonia.Pool().IndexOf(&p) : 0);
    }
    return state;
}

struct TCase {
    const char* Name;
    int Persons;
    std::function<float(TRandom&, int)> Age;
    int Years;
    float Odd; // every seventh year's length
};

const TCase Cases[] = {
    {"a growing colony", 20000, [](TRandom& r, int) { return static_cast<float>(r.Next(45)); }, 40, 1.0f},
    {"ages not whole, half years", 9000,
     [](TRandom& r, int i) { return static_cast<float>(r.Next(60)) + 0.25f * static_cast<float>(i % 4); }, 20,
     0.5f},
    {"ages off the table", 3000,
     [](TRandom&, int i) {
         const float odd[] = {-0.0f, -3.0f, 300.0f, NAN, INFINITY, 127.0f, 254.5f, 1e-30f};
         return i % 5 == 0 ? odd[i / 5 % 8] : static_cast<float>(i % 80);
     },
     6, 0.0025f},
    {"everybody dies", 5000, [](TRandom&, int) { return 127.0f; }, 3, 1.0f},
    {"an empty colony", 0, nullptr, 3, 1.0f},
};

void Build(T_KOLONIA& kolonia, const TCase& c)
{
    for (int i = 0; i < c.Persons; ++i) {
        T_PEOPLE* person = kolonia.NewPerson();
        person->Age = c.Age(kolonia.Random(), i);
        person->Int1 = i;
        kolonia.AddPeople(person);
    }
}

float YearLength(const TCase& c, int year)
{
    return year % 7 == 4 ? c.Odd : 1.0f;
}

// On one thread, on several, and stepped the straightforward way (which draws one by one through
// TRandom), the colony goes the same way.
TEST(Pcg32ColonyTest, EveryThreadCountAndTheLiteralStepAgree)
{
    for (const TCase& c : Cases) {
        SCOPED_TRACE(c.Name);
        std::vector<TState> one;
        {
            T_KOLONIA kolonia{TRandom(Stream)};
            Build(kolonia, c);
            for (int y = 0; y < c.Years; ++y)
                one.push_back(StateOf(kolonia, kolonia.Step(YearLength(c, y), 1), true));
            EXPECT_EQ(kolonia.Random().Kind(), TRandomKind::Pcg32);
        }
        {
            T_KOLONIA kolonia{TRandom(Stream)};
            Build(kolonia, c);
            for (int y = 0; y < c.Years; ++y) {
                LiteralStep(kolonia, YearLength(c, y));
                TState expected = one[static_cast<size_t>(y)];
                TState literal = StateOf(kolonia, {expected.Deaths, expected.Births, 1}, false);
                for (auto& person : expected.Persons)
                    std::get<5>(person) = 0;
                ASSERT_TRUE(literal == expected) << "the literal step, year " << y;
            }
        }
        for (const unsigned threads : {2u, 3u, 7u}) {
            T_KOLONIA kolonia{TRandom(Stream)};
            Build(kolonia, c);
            for (int y = 0; y < c.Years; ++y)
                ASSERT_TRUE(StateOf(kolonia, kolonia.Step(YearLength(c, y), threads), true) ==
                            one[static_cast<size_t>(y)])
                    << threads << " threads, year " << y;
        }
    }
}

// The step's draws are the stream's in order: one per person present, then 246 for the births,
// then three per newborn, whatever the kind of generator.
TEST(Pcg32ColonyTest, TheStepDrawsAsManyAsWithTheColonysGenerator)
{
    for (const int persons : {0, 1, 700, 5000}) {
        for (const TRandom start : {TRandom(12345u), TRandom(Stream)}) {
            T_KOLONIA kolonia{start};
            for (int i = 0; i < persons; ++i) {
                T_PEOPLE* person = kolonia.NewPerson();
                person->Age = static_cast<float>(20 + i % 30);
                kolonia.AddPeople(person);
            }
            const TRandom before = kolonia.Random();
            const TStepCounts counts = kolonia.Step(1.0f, 1);
            EXPECT_EQ(kolonia.Random().DrawsSince(before),
                      static_cast<uint64_t>(persons) + 246 + 3 * counts.Births)
                << persons;
            TRandom skipped = before;
            skipped.Skip(static_cast<uint64_t>(persons) + 246 + 3 * counts.Births);
            EXPECT_EQ(kolonia.Random(), skipped);
        }
    }
}

// Newborns made in bulk on any number of threads are those made one by one.
TEST(Pcg32ColonyTest, NewPersonsInBulkAreThoseMadeOneByOne)
{
    for (const int count : {0, 1, 5, 3000, 70000}) {
        std::vector<TState> made;
        for (const unsigned threads : {0u, 1u, 2u, 7u}) {
            T_KOLONIA kolonia{TRandom(Stream)};
            if (threads == 0)
                for (int i = 0; i < count; ++i)
                    kolonia.AddPeople(kolonia.NewPerson());
            else
                kolonia.AddNewPeople(count, threads);
            made.push_back(StateOf(kolonia, {}, false));
        }
        for (size_t i = 1; i < made.size(); ++i)
            EXPECT_TRUE(made[i] == made[0]) << count << " persons, case " << i;
        TRandom expected(Stream);
        expected.Skip(3 * static_cast<uint64_t>(count));
        EXPECT_EQ(made[0].Random, expected);
    }
}

// A load builds its persons without drawing one by one, but leaves the generator where making
// them would have: three draws each.
TEST(Pcg32ColonyTest, ALoadSkipsThreeDrawsAPerson)
{
    TScratchDir dir;
    const std::string file = dir / "kolon.txt";
    {
        T_KOLONIA kolonia;
        kolonia.AddNewPeople(1234);
        kolonia.SaveToFile(file);
    }
    T_KOLONIA loaded{TRandom(Stream)};
    loaded.LoadFromFile(file);
    TRandom expected(Stream);
    expected.Skip(3 * 1234);
    EXPECT_EQ(loaded.Random(), expected);
}

// The generator itself: its draws are the stream's, its jumps and distances those of pcg32.
TEST(Pcg32ColonyTest, TheGeneratorDrawsFromItsStream)
{
    TRandom random(Stream);
    TPcg32 stream = Stream;
    for (const uint64_t n :
         {uint64_t{0}, uint64_t{45}, uint64_t{1000}, uint64_t{0xFFFFFFFF}, uint64_t{3} << 40})
        EXPECT_EQ(random.NextWide(n), stream.NextWide(n));
    EXPECT_EQ(random.Next(100), stream.NextBelow(100));
    const TRandom before = random;
    random.Skip(uint64_t{1} << 50);
    EXPECT_EQ(random.DrawsSince(before), uint64_t{1} << 50);
    EXPECT_EQ(random.Pcg(), stream.Jumped(uint64_t{1} << 50));
    EXPECT_NE(TRandom(Stream), TRandom(TPcg32::ForRun(2026, 18)));
}

} // namespace
