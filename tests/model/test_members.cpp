#include "members.h"
#include "random.h"

#include <gtest/gtest.h>

namespace {

class MembersTest : public ::testing::Test {
protected:
    void SetUp() override { RandomState = 0; }
};

TEST_F(MembersTest, FirstPersonsFromAFreshGenerator)
{
    T_PEOPLE first;
    T_PEOPLE second;
    EXPECT_EQ(first.Sex, 0);
    EXPECT_EQ(first.TraitA, 4);
    EXPECT_EQ(first.TraitB, 44);
    EXPECT_EQ(second.Sex, 0);
    EXPECT_EQ(second.TraitA, 28);
    EXPECT_EQ(second.TraitB, 34);
}

TEST_F(MembersTest, PersonFieldsAtBirth)
{
    T_PEOPLE p;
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
    EXPECT_EQ(RandomState, 134775814u * 134775813u + 1u) << "exactly three draws";
}

TEST_F(MembersTest, ParentsGiveTraitsAndSaveADraw)
{
    T_PEOPLE mother;
    mother.TraitA = 77;
    T_PEOPLE father;
    father.TraitC = 12;
    const uint32_t before = RandomState;
    T_PEOPLE child(&mother, &father);
    EXPECT_EQ(child.TraitA, 77);
    EXPECT_EQ(child.TraitC, 12);
    uint32_t twoDraws = before;
    for (int i = 0; i < 2; ++i)
        twoDraws = twoDraws * 134775813u + 1u;
    EXPECT_EQ(RandomState, twoDraws);
}

TEST_F(MembersTest, SexAndTraitsFollowTheirDraws)
{
    int men = 0;
    for (int i = 0; i < 2000; ++i) {
        T_PEOPLE p;
        ASSERT_LE(p.Sex, 1);
        ASSERT_GE(p.TraitA, 1);
        ASSERT_LE(p.TraitA, 100);
        ASSERT_GE(p.TraitB, 1);
        ASSERT_LE(p.TraitB, 50);
        men += p.Sex;
    }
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
    T_UNIT unit(-5);
    EXPECT_EQ(unit.Kind, -5);
    EXPECT_EQ(unit.Int3, 0);
    EXPECT_EQ(unit.Real1, 0.0f);
    T_ZAKON law;
    EXPECT_EQ(law.Kind, 0);
    EXPECT_EQ(law.Real1, 0.0f);
    EXPECT_EQ(RandomState, 0u) << "only persons draw";
}

} // namespace
