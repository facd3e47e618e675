/*
 * Pins down what a member holds when it is built and how many draws from the generator that costs.
 * Persons take their sex and traits from the generator passed in, so the tests compare exact
 * values and then the generator's state, where one draw too many or too few shows. Another test
 * moves a person between slots of a colony's pool and follows the slot accounting to the end.
 */
#include "kolonia.h"
#include "members.h"
#include "random.h"

#include <gtest/gtest.h>

namespace {

class MembersTest : public ::testing::Test {
protected:
    TRandom random; // from 0, as a colony's
};

TEST_F(MembersTest, FirstPersonsFromAFreshGenerator)
{
    T_PEOPLE first(random);
    T_PEOPLE second(random);
    EXPECT_EQ(first.Sex, 0);
    EXPECT_EQ(first.TraitA, 4);
    // The second person's values also depend on the first having used up exactly its own draws.
    EXPECT_EQ(first.TraitB, 44);
    EXPECT_EQ(second.Sex, 0);
    EXPECT_EQ(second.TraitA, 28);
    EXPECT_EQ(second.TraitB, 34);
}

// A person streamed to another slot keeps every field and its age, and takes the links it is given.
TEST_F(MembersTest, StreamedPersonKeepsItsFieldsAndTakesNewLinks)
{
    T_KOLONIA colony;
    TSlotPool& pool = colony.Pool();
    auto* person = colony.NewPerson();
    // Each value differs from the one a person is born with, so a field left out of the copy
    // cannot pass unnoticed.
    person->Int1 = 7;
    person->TraitC = -3;
    person->Int3 = 99;
    person->Factor = 0.25f;
    person->Age = 41.5f;
    // The slot arithmetic below holds only for a person inside the pool, so the test stops here
    // otherwise.
    ASSERT_TRUE(pool.Owns(person)) << "the system granted no pool";
    const uint8_t sex = person->Sex;
    const int32_t traitA = person->TraitA, traitB = person->TraitB;
    // They lend only their addresses as links; neither is in a list or in the pool.
    T_PEOPLE next(random), previous(random);
    const size_t slot = pool.AllocateRun(1), left = pool.IndexOf(person);
    T_PEOPLE* moved = person->StreamTo(pool, slot, &next, &previous);
    // Called after the last StreamTo and before the copy is read.
    T_PEOPLE::StreamsDone();
    pool.MarkRange(left, left + 1, false); // the slot left behind is free again
    pool.Forget(1);
    EXPECT_EQ(static_cast<void*>(moved), pool.At(slot));
    EXPECT_EQ(moved->Next, &next);
    EXPECT_EQ(moved->Prev, &previous);
    EXPECT_EQ(moved->Sex, sex);
    EXPECT_EQ(moved->TraitA, traitA);
    EXPECT_EQ(moved->TraitB, traitB);
    EXPECT_EQ(moved->Int1, 7);
    EXPECT_EQ(moved->TraitC, -3);
    EXPECT_EQ(moved->Int3, 99);
    EXPECT_EQ(moved->Factor, 0.25f);
    EXPECT_EQ(moved->Age, 41.5f);
    T_PEOPLE::Release(moved);
    // Two slots were in use. The old one is given back by MarkRange and Forget, the new one by
    // Release; missing either would leave the count above zero.
    EXPECT_EQ(pool.Live(), 0u);
}

TEST_F(MembersTest, PersonFieldsAtBirth)
{
    T_PEOPLE p(random);
    EXPECT_EQ(p.Next, nullptr);
    EXPECT_EQ(p.Prev, nullptr);
    EXPECT_EQ(p.Kind, 0);
    EXPECT_EQ(p.Int1, 0);
    EXPECT_EQ(p.Int2, 0);
    EXPECT_EQ(p.Age, 0.0f);
    EXPECT_EQ(p.Status, 0);
    EXPECT_EQ(p.Factor, 1.0f);
    EXPECT_EQ(p.TraitC, 0);
    EXPECT_EQ(p.Int3, 0);
    // Each draw turns the state s into s * 134775813 + 1, modulo 2^32. From 0 that gives 1, then
    // 134775814, then the value here.
    EXPECT_EQ(random.State(), 134775814u * 134775813u + 1u) << "exactly three draws";
}

TEST_F(MembersTest, ParentsGiveTraitsAndSaveADraw)
{
    T_PEOPLE mother(random);
    // Only the mother has 77 and only the father has 12, so the child shows which parent each
    // trait came from.
    mother.TraitA = 77;
    T_PEOPLE father(random);
    father.TraitC = 12;
    const uint32_t before = random.State();
    T_PEOPLE child(random, &mother, &father);
    EXPECT_EQ(child.TraitA, 77);
    EXPECT_EQ(child.TraitC, 12);
    // The same recurrence run twice by hand: a child with both parents takes two draws, against
    // three without.
    uint32_t twoDraws = before;
    for (int i = 0; i < 2; ++i)
        twoDraws = twoDraws * 134775813u + 1u;
    EXPECT_EQ(random.State(), twoDraws);
}

TEST_F(MembersTest, SexAndTraitsFollowTheirDraws)
{
    int men = 0;
    for (int i = 0; i < 2000; ++i) {
        T_PEOPLE p(random);
        ASSERT_LE(p.Sex, 1);
        ASSERT_GE(p.TraitA, 1);
        ASSERT_LE(p.TraitA, 100);
        ASSERT_GE(p.TraitB, 1);
        ASSERT_LE(p.TraitB, 50);
        men += p.Sex;
    }
    // 2000 * 55 / 100 is 1100. The generator starts from 0, so the number of men is the same on
    // every run.
    EXPECT_NEAR(men, 1100, 100); // a man with chance 55/100
}

TEST_F(MembersTest, OtherMembersTakeTheirKind)
{
    T_BILD building(1);
    EXPECT_EQ(building.Kind, 1);
    EXPECT_EQ(building.Int1, 0);
    EXPECT_EQ(building.Int2, 0);
    EXPECT_EQ(building.Real1, 0.0f);
    EXPECT_EQ(building.Real2, 0.0f);
    T_RESURS resource(0);
    EXPECT_EQ(resource.Kind, 0);
    EXPECT_EQ(resource.Real1, 0.0);
    // A negative kind is kept as given.
    T_UNIT unit(-5);
    EXPECT_EQ(unit.Kind, -5);
    EXPECT_EQ(unit.Int3, 0);
    EXPECT_EQ(unit.Real1, 0.0f);
    T_ZAKON law;
    EXPECT_EQ(law.Kind, 0);
    EXPECT_EQ(law.Real1, 0.0f);
}

} // namespace
