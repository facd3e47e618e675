// The counts the colony answers from its kept census against a fresh walk, after every kind of
// operation, in long random sequences of them.
#include "kolonia.h"
#include "random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The yardstick for the kept census: it reads only the list and the ages, so it shares no state
// with the figures it checks. Both ends count. A NaN age or bound makes a comparison false and
// counts nobody, and so does lo above hi.
int32_t WalkCount(const T_KOLONIA& k, float lo, float hi)
{
    int32_t n = 0;
    for (const T_OBJ* e = k.PeopleList.First; e != nullptr; e = e->Next)
        n += lo <= static_cast<const T_PEOPLE*>(e)->Age && static_cast<const T_PEOPLE*>(e)->Age <= hi;
    return n;
}

// Every figure the colony gives, each against the persons themselves.
void ExpectCountsMatchAWalk(const T_KOLONIA& k, std::mt19937& rng, const std::string& after)
{
    // Puts the operation's name and number into each failure reported below, since the assertions
    // themselves show only the figures.
    SCOPED_TRACE("after " + after);
    // Tallied by equality with 1 and 0, so a person whose Sex is 2 belongs to neither sum, and the
    // two need not add up to the list's length.
    int32_t men = 0, women = 0;
    for (const T_OBJ* e = k.PeopleList.First; e != nullptr; e = e->Next) {
        men += static_cast<const T_PEOPLE*>(e)->Sex == 1;
        women += static_cast<const T_PEOPLE*>(e)->Sex == 0;
    }
    ASSERT_EQ(k.CountMen(), men);
    ASSERT_EQ(k.CountWomen(), women);
    const TCensus census = k.Census();
    // Column i takes both i and i + 1, so a person aged exactly 17 counts in Columns[16] and
    // Columns[17], and in Exact[17]; one aged 2.5 counts in Columns[2] alone. The columns
    // therefore do not sum to the population.
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(census.Columns[i], WalkCount(k, static_cast<float>(i), static_cast<float>(i + 1))) << i;
        ASSERT_EQ(census.Exact[i], WalkCount(k, static_cast<float>(i), static_cast<float>(i))) << i;
    }
    // Ranges of any width, whole or not, inside the census or past it.
    const float bounds[] = {-1.0f, 0.0f,   0.5f,   1.0f,   3.0f,   17.0f, 24.999f,
                            25.0f, 127.0f, 255.0f, 256.0f, 300.0f, NAN};
    // The two bounds are drawn independently, so reversed ranges and NaN ends come up too. These
    // draws come from the generator that also picks the operations: changing their number changes
    // the whole sequence that follows.
    for (int i = 0; i < 20; ++i) {
        const float lo = bounds[rng() % std::size(bounds)], hi = bounds[rng() % std::size(bounds)];
        ASSERT_EQ(k.CountAge(lo, hi), WalkCount(k, lo, hi)) << lo << ".." << hi;
    }
}

float OddAge(std::mt19937& rng)
{
    // Values at the edges of the census: both zeros, the last column's 255 to 256, ages past it or
    // below zero, NaN and infinity. The nextafter value is the largest float under 3, which
    // belongs to column 2 but to no exact age.
    const float odd[] = {0.0f,   -0.0f,  1.0f,   2.5f,  17.0f, 44.0f, 127.0f,   255.0f,
                         255.5f, 256.0f, 256.5f, -2.0f, 1e9f,  NAN,   INFINITY, std::nextafter(3.0f, 0.0f)};
    return odd[rng() % std::size(odd)];
}

class CensusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the folder's final name over the X's, so this must be a writable array
        // and not a pointer to a literal.
        char name[] = "/tmp/kolonia-census-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        folder_ = name;
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::string File() const { return (folder_ / "kolon.txt").string(); }

private:
    std::filesystem::path folder_;
};

TEST_F(CensusTest, KeptFiguresEqualAFreshWalkAfterEveryOperation)
{
    // A fixed seed, so a failing operation number comes up again on the next run of the same
    // build.
    std::mt19937 rng(12345);
    T_KOLONIA kolonia;
    int shared = 0; // steps that shared the work among threads
    for (int op = 0; op < 400; ++op) {
        std::string name;
        switch (rng() % 12) {
        case 0:
            name = "births";
            for (int i = 0; i < 500; ++i)
                kolonia.AddPeople(kolonia.NewPerson());
            break;
        case 1: {
            name = "a person of odd age and sex";
            auto* p = kolonia.NewPerson();
            // Age and sex are set before the person joins, so AddPeople sees the final values and
            // no CensusChanged is needed.
            p->Age = OddAge(rng);
            p->Sex = static_cast<uint8_t>(rng() % 3);
            kolonia.AddPeople(p);
            break;
        }
        case 2:
            name = "random ages";
            kolonia.ForEachPerson(
                [&](T_PEOPLE* p) { p->Age = static_cast<float>(kolonia.Random().Next(45)); });
            break;
        case 3:
            name = "removals in a walk";
            // Removes the very person being visited, so the walk has to survive losing its current
            // element. Both bounds are open: persons of exactly 17 or 25 stay.
            kolonia.ForEachPerson([&](T_PEOPLE* p) {
                if (17.0f < p->Age && p->Age < 25.0f)
                    kolonia.RemovePeople(p);
            });
            break;
        case 4:
            name = "one removal";
            // Keeps the remainder below from dividing by zero. The draw lies in 0 to Count - 1, so
            // the steps along Next end on a person and not past the last one.
            if (kolonia.PeopleList.Count > 0) {
                T_OBJ* e = kolonia.PeopleList.First;
                for (uint32_t i = rng() % static_cast<uint32_t>(kolonia.PeopleList.Count); i > 0; --i)
                    e = e->Next;
                kolonia.RemovePeople(static_cast<T_PEOPLE*>(e));
            }
            break;
        case 5:
        case 6:
        case 7: {
            // One year is listed twice to be drawn twice as often, and steps themselves take three
            // of the twelve cases.
            const float years[] = {1.0f, 1.0f, 0.5f, 0.0025f, 2.0f};
            const unsigned threads[] = {0, 1, 2, 3, 7};
            name = "a step";
            shared +=
                kolonia.Step(years[rng() % std::size(years)], threads[rng() % std::size(threads)]).Threads >
                1;
            break;
        }
        case 8:
            name = "a save and a load";
            kolonia.SaveToFile(File());
            try {
                kolonia.LoadFromFile(File());
            } catch (const std::exception&) {
                name += " that failed"; // ages that are not numbers do not read back; nothing changes
            }
            break;
        case 9:
            name = "a change made directly, then noted";
            if (kolonia.PeopleList.First != nullptr) {
                // These writes bypass the colony, so CensusChanged must follow before the next
                // count. With a single person, First and Last are the same object.
                static_cast<T_PEOPLE*>(kolonia.PeopleList.First)->Age = OddAge(rng);
                static_cast<T_PEOPLE*>(kolonia.PeopleList.Last)->Sex = static_cast<uint8_t>(rng() % 3);
                kolonia.CensusChanged();
            }
            break;
        case 10:
            name = rng() % 4 == 0 ? "clearing" : "a count";
            if (name == "clearing")
                kolonia.ClearAll();
            else
                (void)kolonia.CountMen();
            break;
        case 11:
            name = "a tick's worth of years without deaths";
            // With no deaths the ageing and births of a step are checked by themselves. The table
            // is then restored from a new colony, or all later steps would run without deaths as
            // well.
            kolonia.DeathRate.fill(0.0f);
            kolonia.Step(1.0f);
            kolonia.DeathRate = T_KOLONIA().DeathRate;
            break;
        }
        ExpectCountsMatchAWalk(kolonia, rng, name + " (operation " + std::to_string(op) + ")");
        // A failed ASSERT returns only from the helper, so the loop has to stop here itself.
        if (HasFatalFailure())
            return;
        // Each check makes 533 walks of the list (1 for the sexes, 512 for the ages, 20 for the
        // ranges), about 21 million visits at 40000 persons. Clearing keeps that bounded.
        if (kolonia.PeopleList.Count > 40000)
            kolonia.ClearAll();
    }
    // Guards the test itself: if steps stopped sharing their work, the comparisons above would
    // still pass without having covered the threaded path.
    EXPECT_GT(shared, 10);
}

#ifdef KOLONIA_CHECK_CENSUS
// Where a change goes past the colony unnoted, the next count says so instead of answering stale.
TEST(CensusDeathTest, AStaleReadIsCaught)
{
    // The block runs in a child process that has to die with this text on its standard error. The
    // age is written without CensusChanged, which is what makes the count stale.
    EXPECT_DEATH(
        {
            T_KOLONIA kolonia;
            kolonia.AddPeople(kolonia.NewPerson());
            static_cast<T_PEOPLE*>(kolonia.PeopleList.First)->Age = 5.0f;
            (void)kolonia.CountAge(5.0f, 5.0f);
        },
        "read stale");
}
#endif

} // namespace
