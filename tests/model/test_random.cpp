#include "random.h"

#include <gtest/gtest.h>

namespace {

class RandomTest : public ::testing::Test {
protected:
    TRandom random; // from 0, as a colony's
};

TEST_F(RandomTest, FollowsTheLinearCongruentialSequence)
{
    uint32_t expected = 0;
    for (int i = 0; i < 1000; ++i) {
        expected = expected * 134775813u + 1u;
        const uint32_t n = 1u + static_cast<uint32_t>(i) * 4294967u;
        EXPECT_EQ(random.Next(n), static_cast<uint32_t>((uint64_t{n} * expected) >> 32));
        EXPECT_EQ(random.State(), expected);
    }
}

TEST_F(RandomTest, ZeroBoundYieldsZeroAndStillAdvances)
{
    EXPECT_EQ(random.Next(0), 0u);
    EXPECT_EQ(random.State(), 1u);
    EXPECT_EQ(random.NextWide(0), 0u);
    EXPECT_EQ(random.State(), 134775814u);
}

TEST_F(RandomTest, DrawsStayBelowTheirBound)
{
    for (uint32_t n : {1u, 2u, 45u, 1000u, 0xFFFFFFFFu})
        for (int i = 0; i < 200; ++i)
            EXPECT_LT(random.Next(n), n);
}

TEST_F(RandomTest, WideDrawEqualsNarrowDrawBelowTwoToThe32)
{
    for (uint64_t n : {uint64_t{0}, uint64_t{1}, uint64_t{100}, uint64_t{0xFFFFFFFF}}) {
        const uint32_t saved = random.State();
        const uint32_t narrow = random.Next(static_cast<uint32_t>(n));
        random.SetState(saved);
        EXPECT_EQ(random.NextWide(n), narrow) << n;
    }
}

TEST_F(RandomTest, WideDrawScalesBeyondTwoToThe32)
{
    // With n = k * 2^32 the draw is exactly k * state, which no 32-bit bound could give.
    random.SetState(0x12345677u); // next state: 0x12345677 * 134775813 + 1
    const uint32_t next = 0x12345677u * 134775813u + 1u;
    EXPECT_EQ(random.NextWide(uint64_t{3} << 32), uint64_t{3} * next);
    // And the top of the 64-bit range stays below its bound.
    random.SetState(0xFFFFFFFEu);
    EXPECT_LT(random.NextWide(~uint64_t{0}), ~uint64_t{0});
}

TEST_F(RandomTest, JumpAheadEqualsSteppingOneByOne)
{
    for (uint32_t start : {0u, 1u, 0x80000000u, 0xFFFFFFFFu, 3245485951u}) {
        uint32_t stepped = start;
        for (uint64_t n = 0; n <= 5000; ++n) {
            EXPECT_EQ(JumpRandomState(start, n), stepped) << start << " after " << n;
            if (n <= TRandomJumps::Most) {
                EXPECT_EQ(RandomJumps.After(start, static_cast<unsigned>(n)), stepped)
                    << start << " after " << n;
            }
            stepped = NextRandomState(stepped);
        }
    }
    // The cycle is 2^32 long: a jump of 2^32 comes back, and one of 2^32 - 1 is one step short.
    EXPECT_EQ(JumpRandomState(12345u, uint64_t{1} << 32), 12345u);
    EXPECT_EQ(NextRandomState(JumpRandomState(12345u, (uint64_t{1} << 32) - 1)), 12345u);
}

// The distance undoes the jump: stepping counts it one by one, and any jump is found again.
TEST_F(RandomTest, DistanceCountsTheDrawsBetweenTwoStates)
{
    for (uint32_t start : {0u, 1u, 0x80000000u, 0xFFFFFFFFu, 3245485951u}) {
        uint32_t stepped = start;
        for (uint32_t n = 0; n <= 3000; ++n) {
            EXPECT_EQ(RandomDistance(start, stepped), n) << start << " after " << n;
            stepped = NextRandomState(stepped);
        }
        for (uint64_t n :
             {uint64_t{1} << 31, (uint64_t{1} << 32) - 1, uint64_t{2863311531}, uint64_t{123456789}})
            EXPECT_EQ(RandomDistance(start, JumpRandomState(start, n)), n) << start << " jump " << n;
    }
}

} // namespace
