// The experiments' generator against the reference PCG library (Debian's libpcg-cpp-dev): the same
// seeding, outputs, jumps and state, and the colony generator's scaling of draws.
#include "pcg32.h"

#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <string>
#include <vector>

#if __has_include(<pcg_random.hpp>)
#include <pcg_random.hpp>
#define KOLONIA_HAVE_PCG_REFERENCE 1
#endif

namespace {

// The stream as the reference library prints an engine: multiplier, increment, state.
std::string StateText(const TPcg32& stream)
{
    return std::to_string(Pcg32Multiplier) + ' ' + std::to_string(stream.Increment) + ' ' +
           std::to_string(stream.State);
}

TEST(Pcg32Test, GivesThePublishedOutputs)
{
    TPcg32 stream = TPcg32::Seeded(42, 54);
    for (const uint32_t expected :
         {0xa15c02b7u, 0x7b47f409u, 0xba1d3330u, 0x83d2f293u, 0xbfa4784bu, 0xcbed606eu})
        EXPECT_EQ(stream.Next(), expected);
}

// A run's stream: SplitMix64's first two outputs from seed * 2^32 + run seed it.
TEST(Pcg32Test, SeedsEachRunFromItsSeedAndNumber)
{
    struct TCase {
        uint32_t Seed, Run;
        uint64_t InitState, InitSeq;
        uint32_t First, Second;
    };
    const TCase cases[] = {
        {0, 1, 10451216379200822465u, 13757245211066428519u, 1380566492u, 26580016u},
        {1, 2, 12929899232056340514u, 12443576647589029163u, 3909382111u, 1368529522u},
    };
    for (const TCase& c : cases) {
        TSplitMix64 keys{(uint64_t{c.Seed} << 32) + c.Run};
        EXPECT_EQ(keys.Next(), c.InitState);
        EXPECT_EQ(keys.Next(), c.InitSeq);
        TPcg32 stream = TPcg32::ForRun(c.Seed, c.Run);
        EXPECT_EQ(stream, TPcg32::Seeded(c.InitState, c.InitSeq));
        EXPECT_EQ(stream.Next(), c.First) << c.Seed << ' ' << c.Run;
        EXPECT_EQ(stream.Next(), c.Second) << c.Seed << ' ' << c.Run;
    }
    // The seed and the run are separate halves of the key: run 2^32 - 1 of seed 0 is not run 0 of 1.
    EXPECT_NE(TPcg32::ForRun(0, 0xFFFFFFFFu), TPcg32::ForRun(1, 0));
}

// Jumps and the table of small jumps land where advancing one draw at a time does.
TEST(Pcg32Test, JumpsEqualAdvancingOneByOne)
{
    for (const TPcg32 start :
         {TPcg32::Seeded(42, 54), TPcg32::ForRun(0, 1), TPcg32{0, 1}, TPcg32{~0ull, ~0ull}}) {
        TPcg32 stepped = start;
        for (uint64_t n = 0; n <= 3000; ++n) {
            EXPECT_EQ(start.Jumped(n), stepped) << n;
            const uint32_t output = stepped.Jumped(0).Next(); // the (n + 1)-th draw
            if (n <= TPcg32Jumps::Most) {
                const auto k = static_cast<unsigned>(n);
                EXPECT_EQ(Pcg32Jumps.After(start.State, start.Increment, k), stepped.State) << n;
                EXPECT_EQ(start.Output(k + 1), output) << n;
            }
            stepped.Next();
        }
    }
    // The period is 2^64: a jump of 2^64 - 1 is one draw short of coming back.
    TPcg32 almost = TPcg32::ForRun(7, 7).Jumped(~uint64_t{0});
    almost.Next();
    EXPECT_EQ(almost, TPcg32::ForRun(7, 7));
}

// Draws are scaled as the colony generator's are: floor(n * u / 2^32) of the next output u, for
// bounds up to 2^64 - 1.
TEST(Pcg32Test, ScalesDrawsAsTheColonyGenerator)
{
    const uint64_t bounds[] = {0,
                               1,
                               2,
                               45,
                               1000,
                               0xFFFFFFFFu,
                               uint64_t{1} << 32,
                               uint64_t{3} << 32,
                               (uint64_t{1} << 40) + 12345,
                               ~uint64_t{0}};
    TPcg32 stream = TPcg32::ForRun(2026, 5);
    for (int round = 0; round < 50; ++round)
        for (const uint64_t n : bounds) {
            TPcg32 copy = stream;
            const uint32_t u = copy.Next();
            const uint64_t expected = static_cast<uint64_t>((static_cast<unsigned __int128>(n) * u) >> 32);
            EXPECT_EQ(stream.NextWide(n), expected) << n;
            EXPECT_EQ(stream, copy); // one draw whatever the bound, 0 included
            if (n != 0) {
                EXPECT_LT(expected, n);
            }
        }
    TPcg32 narrow = TPcg32::ForRun(3, 3), wide = narrow;
    for (int i = 0; i < 1000; ++i)
        EXPECT_EQ(uint64_t{narrow.NextBelow(1000u + static_cast<uint32_t>(i))}, wide.NextWide(1000u + i));
}

#ifdef KOLONIA_HAVE_PCG_REFERENCE

std::string ReferenceText(const pcg32& reference)
{
    std::ostringstream text;
    text << reference;
    return text.str();
}

// Long sequences of many streams, seeded as the runs are, output for output and state for state.
TEST(Pcg32ReferenceTest, LongSequencesMatch)
{
    for (const auto& [seed, run] : std::vector<std::array<uint32_t, 2>>{
             {0, 1}, {0, 2}, {1, 1}, {2026, 1000}, {0xFFFFFFFFu, 0xFFFFFFFFu}, {12345, 4294967295u}}) {
        TSplitMix64 keys{(uint64_t{seed} << 32) + run};
        const uint64_t initState = keys.Next(), initSeq = keys.Next();
        pcg32 reference(initState, initSeq);
        TPcg32 stream = TPcg32::ForRun(seed, run);
        ASSERT_EQ(StateText(stream), ReferenceText(reference));
        int mismatches = 0;
        for (int i = 0; i < 1'000'000 && mismatches < 5; ++i)
            if (stream.Next() != reference()) {
                ADD_FAILURE() << "seed " << seed << " run " << run << " draw " << i + 1;
                ++mismatches;
            }
        EXPECT_EQ(StateText(stream), ReferenceText(reference));
    }
}

// Jumps of every size, from one draw to nearly the period, against the library's own advance.
TEST(Pcg32ReferenceTest, JumpsMatchTheLibrarysAdvance)
{
    pcg32 reference(0x853c49e6748fea9bu, 0xda3e39cb94b95bdbu);
    TPcg32 stream = TPcg32::Seeded(0x853c49e6748fea9bu, 0xda3e39cb94b95bdbu);
    TSplitMix64 sizes{99};
    for (int i = 0; i < 2000; ++i) {
        const unsigned bits = static_cast<unsigned>(i % 65);
        const uint64_t jump = bits == 64 ? sizes.Next() : sizes.Next() & ((uint64_t{1} << bits) - 1);
        reference.advance(jump);
        stream.Advance(jump);
        ASSERT_EQ(StateText(stream), ReferenceText(reference)) << "jump " << jump;
        ASSERT_EQ(stream.Next(), reference());
    }
    // A jump back by the library (2^64 - k forward) is the same state as k draws before.
    const TPcg32 before = stream;
    for (int i = 0; i < 100; ++i)
        reference();
    reference.backstep(100);
    EXPECT_EQ(StateText(before), ReferenceText(reference));
}

#else

TEST(Pcg32ReferenceTest, LongSequencesMatch)
{
    GTEST_SKIP() << "the reference PCG library (pcg_random.hpp, Debian's libpcg-cpp-dev) is not "
                    "installed: scripts/deps.sh test installs it";
}

#endif

} // namespace
