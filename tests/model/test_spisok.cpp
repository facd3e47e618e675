/*
 * Checks the doubly linked list that holds persons: adding at the tail, removing, clearing,
 * swapping and destruction. Each test builds a list of numbered persons, changes it, and has Walk
 * verify the links both ways and return the numbers in order. The list owns its elements, so the
 * tests also compare the persons made with those still live in the pool to see what was released.
 * Persons must be made through the fixture for that count to hold.
 */
#include "kolonia.h"
#include "members.h"
#include "spisok.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Persons numbered by Int1; the pool's count of live persons shows what a list released.
int IdOf(const T_OBJ* e)
{
    // The cast holds only for elements that really are persons, so a bare T_OBJ must not be put in
    // a list that is walked here.
    return static_cast<const T_PEOPLE*>(e)->Int1;
}

// Checks every list invariant and returns the ids from First to Last.
std::vector<int> Walk(const T_SPISOK& list)
{
    // The checks are EXPECT and not ASSERT because a function that returns a value cannot use
    // ASSERT.
    std::vector<int> forward;
    EXPECT_EQ(list.First == nullptr, list.Last == nullptr);
    EXPECT_EQ(list.First == nullptr, list.Count == 0);
    if (list.First != nullptr) {
        EXPECT_EQ(list.First->Prev, nullptr);
        EXPECT_EQ(list.Last->Next, nullptr);
    }
    // Trails one element behind the walk, so it is what Prev must point to. After the loop it must
    // equal Last, which also holds for an empty list, where both are null.
    const T_OBJ* last = nullptr;
    for (const T_OBJ* e = list.First; e != nullptr; e = e->Next) {
        EXPECT_EQ(e->Prev, last);
        forward.push_back(IdOf(e));
        last = e;
    }
    EXPECT_EQ(last, list.Last);
    EXPECT_EQ(static_cast<int>(forward.size()), list.Count);
    std::vector<int> backward;
    // Each number goes in at the front, so a walk from the tail gives the same order as the
    // forward one if the Prev links are right.
    for (const T_OBJ* e = list.Last; e != nullptr; e = e->Prev)
        backward.insert(backward.begin(), IdOf(e));
    EXPECT_EQ(forward, backward);
    return forward;
}

class SpisokTest : public ::testing::Test {
protected:
    T_KOLONIA colony; // the pool the persons live in; it outlives the list
    // The person is in no list yet; whoever adds it to one hands over its release.
    T_PEOPLE* Make(int id)
    {
        ++made;
        auto* p = colony.NewPerson();
        p->Int1 = id;
        return p;
    }
    // Numbers run from 0 to n - 1 and match the positions in the returned vector. Those pointers
    // do not own: they dangle once the list releases the element.
    std::vector<T_PEOPLE*> Fill(int n)
    {
        std::vector<T_PEOPLE*> items;
        for (int i = 0; i < n; ++i) {
            items.push_back(Make(i));
            list.Add(items.back());
        }
        return items;
    }
    // Persons made by the test that are no longer alive.
    int Released() const { return made - static_cast<int>(colony.Pool().Live()); }
    int made = 0;
    // Declared after the colony and so destroyed before it, while the pool its elements return to
    // still exists.
    T_SPISOK list;
};

TEST_F(SpisokTest, NewObjectsAndListsStartEmpty)
{
    T_OBJ obj;
    EXPECT_EQ(obj.Next, nullptr);
    EXPECT_EQ(obj.Prev, nullptr);
    EXPECT_EQ(obj.Kind, 0);
    EXPECT_TRUE(Walk(list).empty());
}

TEST_F(SpisokTest, AddAppendsAtTheTail)
{
    Fill(3);
    EXPECT_EQ(Walk(list), (std::vector<int>{0, 1, 2}));
}

TEST_F(SpisokTest, ClearReleasesEveryElementAndAllowsReuse)
{
    list.Clear(); // on an empty list: nothing happens
    EXPECT_EQ(Released(), 0);
    Fill(4);
    list.Clear();
    EXPECT_EQ(Released(), 4);
    EXPECT_TRUE(Walk(list).empty());
    T_PEOPLE* fresh = Make(9);
    list.Add(fresh);
    // A tail pointer left over from before Clear would show up here as a predecessor.
    EXPECT_EQ(fresh->Prev, nullptr);
    EXPECT_EQ(Walk(list), (std::vector<int>{9}));
}

struct TRemoveCase {
    int size;
    int position;
    std::vector<int> left;
};

class SpisokRemoveTest : public SpisokTest, public ::testing::WithParamInterface<TRemoveCase> {};

TEST_P(SpisokRemoveTest, RelinksAndReleasesInEveryPosition)
{
    const TRemoveCase& c = GetParam();
    auto items = Fill(c.size);
    list.Remove(items[c.position]);
    EXPECT_EQ(Released(), 1);
    EXPECT_EQ(Walk(list), c.left);
    // The list stays usable: a new element goes to the tail.
    list.Add(Make(7));
    std::vector<int> expected = c.left;
    expected.push_back(7);
    EXPECT_EQ(Walk(list), expected);
}

// Covers the only element, the head, the tail and one in the middle, each of which changes a
// different set of First, Last and neighbour links.
INSTANTIATE_TEST_SUITE_P(Positions, SpisokRemoveTest,
                         ::testing::Values(TRemoveCase{1, 0, {}}, TRemoveCase{2, 0, {1}},
                                           TRemoveCase{2, 1, {0}}, TRemoveCase{3, 0, {1, 2}},
                                           TRemoveCase{3, 1, {0, 2}}, TRemoveCase{3, 2, {0, 1}}),
                         [](const auto& info) {
                             // Gives names such as size3at1, since test names must be unique and
                             // may not hold punctuation.
                             return "size" + std::to_string(info.param.size) + "at" +
                                    std::to_string(info.param.position);
                         });

TEST_F(SpisokTest, RemovingFromTheHeadOneByOneEmptiesTheList)
{
    Fill(5);
    while (list.First != nullptr)
        list.Remove(list.First);
    EXPECT_EQ(Released(), 5);
    EXPECT_TRUE(Walk(list).empty());
}

TEST_F(SpisokTest, WalkMayRemoveTheElementItStandsOn)
{
    Fill(6);
    for (T_OBJ* e = list.First; e != nullptr;) {
        // Remove releases the element, so its successor has to be read first.
        T_OBJ* next = e->Next;
        if (IdOf(e) % 2 == 0)
            list.Remove(e);
        e = next;
    }
    EXPECT_EQ(Walk(list), (std::vector<int>{1, 3, 5}));
}

TEST_F(SpisokTest, SwapExchangesWholeChains)
{
    Fill(2);
    T_SPISOK other;
    other.Add(Make(5));
    list.Swap(other);
    EXPECT_EQ(Walk(list), (std::vector<int>{5}));
    EXPECT_EQ(Walk(other), (std::vector<int>{0, 1}));
    // Swapping moves elements between the lists without releasing one; the two from Fill now
    // belong to the other list.
    EXPECT_EQ(Released(), 0);
}

TEST_F(SpisokTest, DestroyedListReleasesItsElements)
{
    {
        T_SPISOK local;
        local.Add(Make(1));
        local.Add(Make(2));
    }
    EXPECT_EQ(Released(), 2);
}

} // namespace
