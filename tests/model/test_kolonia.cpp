/*
 * Checks a colony's starting tables and empty lists, its counts by sex and age, its census, and
 * what removal and clearing leave behind. Persons of chosen ages go in through AddAged, and the
 * answers are read back from the colony. gtest builds a new fixture for each test, so each one
 * starts from an empty colony with an unused generator, which the exact split of 500 persons
 * depends on. CountAge is first checked against ranges counted by hand and then serves as the
 * measure for TakeCensus, so when both tests fail, look at CountAge first.
 */
#include "kolonia.h"
#include "random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

class KoloniaTest : public ::testing::Test {
protected:
    // Sets age and sex before the person joins, so the colony never counts the values drawn at
    // birth. The pointer returned must not be used once the person has been removed or the colony
    // cleared.
    T_PEOPLE* AddAged(float age, uint8_t sex = 0)
    {
        auto* p = kolonia.NewPerson();
        p->Age = age;
        p->Sex = sex;
        kolonia.AddPeople(p);
        return p;
    }
    T_KOLONIA kolonia;
};

TEST_F(KoloniaTest, NewColonyAndItsTables)
{
    for (const T_SPISOK* list : {&kolonia.PeopleList, &kolonia.UnitList, &kolonia.BildList,
                                 &kolonia.ZakonList, &kolonia.ResursList}) {
        EXPECT_EQ(list->Count, 0);
        EXPECT_EQ(list->First, nullptr);
    }
    EXPECT_EQ(kolonia.LastYear, 0.0);
    EXPECT_EQ(kolonia.ObjectId, 0);
    EXPECT_EQ(kolonia.OwnerId, 0);
    // The OR of the three is zero only when each of them is zero.
    EXPECT_EQ(kolonia.Quadrant[0] | kolonia.Quadrant[1] | kolonia.Quadrant[2], 0);
    EXPECT_EQ(kolonia.Sector[0] | kolonia.Sector[1] | kolonia.Sector[2], 0);

    // Pairs of age and table entry, the index being the age in whole years, with 255 the last one
    // tried. The comparison is exact, so fractions such as 0.8f must be stored as that very float.
    const std::vector<std::pair<int, float>> deaths = {
        {0, 30},  {1, 20},  {3, 5},   {15, 17},  {17, 19},  {18, 10},    {50, 11},
        {71, 30}, {72, 35}, {80, 72}, {107, 99}, {127, 99}, {128, 1000}, {255, 1000}};
    for (auto [age, rate] : deaths)
        EXPECT_EQ(kolonia.DeathRate[age], rate) << "age " << age;
    const std::vector<std::pair<int, float>> births = {
        {0, 0},  {12, 0}, {13, 1},    {17, 100},  {19, 100}, {20, 90}, {31, 5},  {32, 4}, {44, 2},
        {45, 1}, {66, 1}, {67, 0.8f}, {74, 0.1f}, {75, 0},   {127, 0}, {128, 0}, {255, 0}};
    for (auto [age, rate] : births)
        EXPECT_EQ(kolonia.BirthRate[age], rate) << "age " << age;
}

TEST_F(KoloniaTest, FiveHundredFirstPersonsSplitByTheirDraws)
{
    for (int i = 0; i < 500; ++i)
        kolonia.AddPeople(kolonia.NewPerson());
    // Exact figures, not an estimate: they hold for one starting state and one sequence of draws.
    // A change in how many draws a person takes, or in their order, shifts them.
    EXPECT_EQ(kolonia.CountMen(), 264);
    EXPECT_EQ(kolonia.CountWomen(), 236);
}

TEST_F(KoloniaTest, OtherSexValuesCountInNeither)
{
    AddAged(1, 1);
    AddAged(1, 0);
    AddAged(1, 44);
    EXPECT_EQ(kolonia.CountMen(), 1);
    EXPECT_EQ(kolonia.CountWomen(), 1);
}

TEST_F(KoloniaTest, CountAgeIncludesBothEnds)
{
    for (float age : {2.0f, 3.0f, 3.5f, 4.0f, 4.001f})
        AddAged(age);
    // Worked by hand on the five ages: 3 to 4 takes 3, 3.5 and 4 but not 4.001, and the reversed
    // range 4 to 3 takes nobody.
    EXPECT_EQ(kolonia.CountAge(3, 3), 1);
    EXPECT_EQ(kolonia.CountAge(3, 4), 3);
    EXPECT_EQ(kolonia.CountAge(4, 3), 0);
    EXPECT_EQ(kolonia.CountAge(-1, 1000), 5);
}

TEST_F(KoloniaTest, CensusMatchesTheRangeCountsPersonForPerson)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Ages where a column index is easily got wrong. -0.0 equals 0 and counts as exact age 0,
    // while 1e-40 is in column 0 without being exact. 256.0 still belongs to column 255, but
    // 256.0001 is in no column. The neighbours of 1.0 fall on either side: the lower in column 0
    // only, the upper in column 1 only.
    const std::vector<float> ages = {0.0f,
                                     -0.0f,
                                     1.0f,
                                     1.5f,
                                     2.0f,
                                     10.0f,
                                     10.25f,
                                     17.0f,
                                     44.0f,
                                     127.0f,
                                     127.9f,
                                     128.0f,
                                     254.0f,
                                     254.999f,
                                     255.0f,
                                     255.5f,
                                     255.99998f,
                                     256.0f,
                                     256.0001f,
                                     257.0f,
                                     1e9f,
                                     3.4e38f,
                                     -0.5f,
                                     -1.0f,
                                     -1e9f,
                                     nan,
                                     inf,
                                     -inf,
                                     0.0000001f,
                                     1e-40f,
                                     std::nextafter(1.0f, 0.0f),
                                     std::nextafter(1.0f, 2.0f)};
    for (float age : ages)
        AddAged(age);
    // Multiples of three stay whole and the others are halved: 6 gives 6, 7 gives 3.5, and 258
    // gives 258, past the last column.
    for (int i = 0; i < 300; ++i) // and a crowd of whole and half ages
        AddAged(static_cast<float>(i % 260) * (i % 3 == 0 ? 1.0f : 0.5f));

    const TCensus census = kolonia.TakeCensus();
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(census.Columns[i], kolonia.CountAge(static_cast<float>(i), static_cast<float>(i + 1))) << i;
        EXPECT_EQ(census.Exact[i], kolonia.CountAge(static_cast<float>(i), static_cast<float>(i))) << i;
    }
}

TEST_F(KoloniaTest, RemovePeopleReleasesThePerson)
{
    T_PEOPLE* a = AddAged(1);
    AddAged(2);
    // Releases the person as well as unlinking it, so a is dead from here on and the one left is
    // reached through the list.
    kolonia.RemovePeople(a);
    EXPECT_EQ(kolonia.PeopleList.Count, 1);
    EXPECT_EQ(static_cast<T_PEOPLE*>(kolonia.PeopleList.First)->Age, 2.0f);
}

TEST_F(KoloniaTest, ClearAllEmptiesTheListsAndKeepsEverythingElse)
{
    AddAged(3);
    kolonia.AddUnit(new T_UNIT(1));
    kolonia.AddBild(new T_BILD(1));
    kolonia.AddZakon(new T_ZAKON());
    kolonia.AddResurs(new T_RESURS(2));
    // Values unlike those of a new colony, so that a ClearAll which reset them would show.
    kolonia.Quadrant[1] = 7;
    kolonia.Sector[2] = 9;
    kolonia.ObjectId = 11;
    kolonia.OwnerId = -3;
    kolonia.LastYear = 12.5;
    kolonia.DeathRate[5] = 1;
    kolonia.ClearAll();
    for (const T_SPISOK* list :
         {&kolonia.PeopleList, &kolonia.UnitList, &kolonia.BildList, &kolonia.ZakonList, &kolonia.ResursList})
        EXPECT_EQ(list->Count, 0);
    EXPECT_EQ(kolonia.Quadrant[1], 7);
    EXPECT_EQ(kolonia.Sector[2], 9);
    EXPECT_EQ(kolonia.ObjectId, 11);
    EXPECT_EQ(kolonia.OwnerId, -3);
    EXPECT_EQ(kolonia.LastYear, 12.5);
    EXPECT_EQ(kolonia.DeathRate[5], 1.0f);
    // Not touched by this test: the birth table must still hold its starting value.
    EXPECT_EQ(kolonia.BirthRate[17], 100.0f);
}

} // namespace
