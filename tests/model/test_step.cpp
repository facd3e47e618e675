#include "kolonia.h"
#include "literal_step.h"
#include "random.h"
#include "steprules.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <string>
#include <vector>

namespace {

uint32_t Advance(uint32_t state, int draws)
{
    for (int i = 0; i < draws; ++i)
        state = state * 134775813u + 1u;
    return state;
}

struct TPersonView {
    uint8_t Sex;
    float Age;
    int32_t TraitA, TraitB;
    bool operator==(const TPersonView&) const = default;
};

std::vector<TPersonView> People(const T_KOLONIA& kolonia)
{
    std::vector<TPersonView> out;
    kolonia.ForEachPerson([&](const T_PEOPLE* p) { out.push_back({p->Sex, p->Age, p->TraitA, p->TraitB}); });
    return out;
}

class StepTest : public ::testing::Test {
protected:
    void AddAged(T_KOLONIA& k, float age, int count)
    {
        for (int i = 0; i < count; ++i) {
            auto* p = k.NewPerson();
            p->Age = age;
            k.AddPeople(p);
        }
    }
    T_KOLONIA kolonia;
};

TEST_F(StepTest, EmptyColonyStillMakesTheBirthDraws)
{
    kolonia.Step(1.0f);
    EXPECT_EQ(kolonia.LastYear, 1.0);
    EXPECT_EQ(kolonia.PeopleList.Count, 0);
    EXPECT_EQ(kolonia.Random().State(), Advance(0, 246));
}

TEST_F(StepTest, FiveHundredNewbornsLoseFiveInTheirFirstYear)
{
    AddAged(kolonia, 0.0f, 500);
    const uint32_t afterBirths = kolonia.Random().State();
    const TStepCounts counts = kolonia.Step(1.0f);
    EXPECT_EQ(kolonia.PeopleList.Count, 495);
    EXPECT_EQ(counts.Deaths, 5);
    EXPECT_EQ(counts.Births, 0);
    kolonia.ForEachPerson([](const T_PEOPLE* p) { EXPECT_EQ(p->Age, 1.0f); });
    EXPECT_EQ(kolonia.Random().State(), Advance(afterBirths, 500 + 246))
        << "no newborns: nobody is 10 or older";
}

TEST_F(StepTest, NobodySurvivesAStepPastAge127)
{
    for (float age : {127.0f, 127.5f, 200.0f, 254.5f, 255.0f, 300.0f, 1e30f,
                      std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()})
        AddAged(kolonia, age, 20);
    kolonia.Step(1.0f);
    EXPECT_EQ(kolonia.PeopleList.Count, 0);
}

TEST_F(StepTest, AgesBelowTheTableUseItsFirstRow)
{
    // Two tables that differ in row 0 alone: whoever is below the table after ageing lives or dies
    // by that row and no other, and nobody else does.
    struct TCase {
        float rowZero, otherRows;
        float age;
        bool survives;
    };
    const TCase cases[] = {
        {1000, 0, -5.0f, false}, // -4 after ageing: row 0
        {1000, 0, -1.5f, false}, // -0.5: trunc 0
        {1000, 0, 0.0f, true},   // 1: row 1
        {0, 1000, -5.0f, true},  {0, 1000, -1.5f, true}, {0, 1000, -300.0f, true}, {0, 1000, 0.0f, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "row 0 " << c.rowZero << ", age " << c.age);
        T_KOLONIA colony;
        colony.DeathRate.fill(c.otherRows);
        colony.DeathRate[0] = c.rowZero;
        AddAged(colony, c.age, 1000);
        colony.Step(1.0f);
        EXPECT_EQ(colony.PeopleList.Count, c.survives ? 1000 : 0);
    }
}

TEST_F(StepTest, OnlyWholeAgesAreParents)
{
    AddAged(kolonia, 16.5f, 2000); // 17.5 after ageing: never a parent
    kolonia.DeathRate.fill(0.0f);
    kolonia.Step(1.0f);
    EXPECT_EQ(kolonia.PeopleList.Count, 2000);

    AddAged(kolonia, 16.0f, 2000); // 17 after ageing: about 2000 * 1e5 / 2 / 380000 = 263 newborns
    kolonia.Step(1.0f);
    EXPECT_GT(kolonia.PeopleList.Count, 4000 + 200);
    EXPECT_LT(kolonia.PeopleList.Count, 4000 + 330);
}

TEST_F(StepTest, BirthBoundsBeyond32BitsDoNotWrap)
{
    // 50000 persons of 17: a birth bound of 5e9, past 2^32. A wrapped bound would give 8 times
    // fewer newborns.
    kolonia.DeathRate.fill(0.0f);
    AddAged(kolonia, 16.0f, 50000);
    T_KOLONIA literal;
    literal.DeathRate.fill(0.0f);
    const uint32_t start = kolonia.Random().State();
    AddAged(literal, 16.0f, 50000);
    ASSERT_EQ(literal.Random().State(), start);
    const TStepCounts counts = kolonia.Step(1.0f);
    LiteralStep(literal, 1.0f);
    EXPECT_EQ(literal.Random(), kolonia.Random());
    EXPECT_EQ(kolonia.PeopleList.Count, literal.PeopleList.Count);
    // Nobody dies, so the one non-zero birth bound is 50000 * 1000 * 100, drawn as the 8th birth draw.
    const uint64_t bound = 5000000000;
    const uint32_t state = Advance(start, 50000 + 8);
    const auto sum = static_cast<uint64_t>((static_cast<unsigned __int128>(bound) * state) >> 32);
    const auto newborns = static_cast<int>(sum / 380000);
    EXPECT_EQ(kolonia.PeopleList.Count, 50000 + newborns);
    EXPECT_EQ(counts.Births, newborns);
    EXPECT_EQ(counts.Deaths, 0);
    EXPECT_EQ(kolonia.Random().State(), Advance(start, 50000 + 246 + 3 * newborns));
}

// The births' own arithmetic, on cases where the product's precision and the rounding of a half
// decide the count: each bound is (n x d) x BirthRate formed in double and rounded half to even.
TEST(StepRules, BirthBoundsAreDoubleProductsRoundedHalfToEven)
{
    struct TCase {
        const char* what;
        int age;
        int32_t persons;
        uint32_t state;
        uint64_t newborns;
    };
    const TCase cases[] = {
        // 524288 x 1000 x 0.6f is 314572812.5 exactly: even 314572812, not 314572813 (11 newborns).
        {"half to even", 69, 524288, 3245485951u, 10},
        // 5369 x 1000 x 100 = 536900000 has no single of its own: in single precision it is
        // 536899968, which gives 1324.
        {"double product", 17, 5369, 17196u, 1325},
    };
    const T_KOLONIA tables;
    const TStepRules rules(1000.0f, tables.DeathRate, tables.BirthRate);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TCensus survivors;
        survivors.Exact[c.age] = c.persons;
        TLocalRandom random;
        random.State = c.state;
        EXPECT_EQ(rules.Newborns(survivors, random), c.newborns);
        EXPECT_EQ(random.State, JumpRandomState(c.state, 246));
    }
}

// The death test made on the generator's state must agree with the test on the draw, above all at
// the states where the draw reaches the limit, for every kind of bound: the usual year, short steps,
// a bound of 0, bounds wider than 32 bits and a negative one taken as unsigned.
TEST(StepRules, DeathTestOnTheStateIsTheTestOnTheDraw)
{
    std::array<float, 256> deaths{};
    const float rates[] = {0.0f, 1.0f, 3.0f, 45.5f, 499.0f, 999.0f, 1000.0f, 4e9f, 1e30f, -5.0f};
    for (int age = 0; age < 256; ++age)
        deaths[static_cast<size_t>(age)] = rates[age % 10];
    const std::array<float, 256> births{};
    for (float d : {1000.0f, 2.5f, 1.0f, 0.4f, 0.0f, 1e10f, 6e12f, -1000.0f}) {
        SCOPED_TRACE("d = " + std::to_string(d));
        const TStepRules rules(d, deaths, births);
        const uint64_t bound = rules.DeathBound;
        for (int row = 0; row < 20; ++row) {
            const float age = static_cast<float>(row) + 0.5f;
            const auto agree = [&](uint64_t state) {
                const auto s = static_cast<uint32_t>(state);
                EXPECT_EQ(rules.DiesAt(age, s), rules.Dies(age, ScaleDraw(bound, s)))
                    << "age " << age << " state " << s;
            };
            // The first state whose draw is not below the limit, found by the draw itself: the
            // draw grows with the state.
            uint64_t lo = 0, hi = uint64_t{1} << 32;
            while (lo < hi) {
                const uint64_t mid = (lo + hi) / 2;
                if (rules.Dies(age, ScaleDraw(bound, static_cast<uint32_t>(mid))))
                    lo = mid + 1;
                else
                    hi = mid;
            }
            for (uint64_t state : {lo - 1, lo, lo + 1, uint64_t{0}, uint64_t{1}, uint64_t{0xFFFFFFFF}})
                if (state <= 0xFFFFFFFF)
                    agree(state);
            uint32_t state = static_cast<uint32_t>(row);
            for (int i = 0; i < 200; ++i)
                agree(state = NextRandomState(state));
        }
    }
}

TEST_F(StepTest, StepLengthRoundsHalfToEven)
{
    // Years = 0.0025 gives a step of exactly 2.5 thousandths: the death bound is round(2.5) = 2,
    // and past age 128 the limit trunc(1000 * 2.5 / 1000) = 2 takes everybody. Rounding half up
    // (bound 3) would spare about a third.
    AddAged(kolonia, 200.0f, 300);
    kolonia.Step(0.0025f);
    EXPECT_EQ(kolonia.PeopleList.Count, 0);
    EXPECT_EQ(kolonia.LastYear, static_cast<double>(0.0025f));
}

TEST_F(StepTest, AgesAreStoredAsSingles)
{
    // The sum is formed in double and rounded once to a single. From 0.005 in steps of a tenth of a
    // year, adding the increase as a single would round differently in the first two steps.
    AddAged(kolonia, 0.005f, 1);
    kolonia.DeathRate.fill(0.0f);
    float expected = 0.005f, single = 0.005f;
    double lastYear = 0.0;
    int differs = 0;
    for (int i = 0; i < 7; ++i) {
        kolonia.Step(0.1f);
        const double old = lastYear;
        lastYear += static_cast<double>(0.1f);
        const float d = static_cast<float>((lastYear - old) * 1000.0);
        expected = static_cast<float>(static_cast<double>(expected) + static_cast<double>(d) / 1000.0);
        single = single + static_cast<float>(static_cast<double>(d) / 1000.0);
        differs += single != expected;
        single = expected;
        ASSERT_EQ(static_cast<T_PEOPLE*>(kolonia.PeopleList.First)->Age, expected) << "step " << i;
    }
    EXPECT_GT(differs, 0) << "the case no longer tells the two roundings apart";
    EXPECT_EQ(kolonia.LastYear, lastYear);
}

TEST_F(StepTest, MatchesTheLiteralStepOverAGrowingColony)
{
    // Two colonies built from the same draws, one stepped by Step and the other by the
    // straightforward algorithm, must agree person for person and draw for draw.
    T_KOLONIA literal;
    for (T_KOLONIA* k : {&kolonia, &literal}) {
        for (int i = 0; i < 3000; ++i) {
            auto* p = k->NewPerson();
            p->Age = static_cast<float>(k->Random().Next(45));
            k->AddPeople(p);
        }
    }
    for (int year = 0; year < 60; ++year) {
        const float years = year % 10 == 9 ? 0.5f : 1.0f; // a few half years mix in non-whole ages
        kolonia.Step(years);
        LiteralStep(literal, years);
        ASSERT_EQ(literal.Random(), kolonia.Random()) << "year " << year;
        ASSERT_EQ(kolonia.LastYear, literal.LastYear);
        ASSERT_EQ(People(kolonia), People(literal)) << "year " << year;
    }
    int bornDuringTheRun = 0;
    kolonia.ForEachPerson([&](const T_PEOPLE* p) { bornDuringTheRun += p->Age < 59.0f; });
    EXPECT_GT(bornDuringTheRun, 100);
}

} // namespace
