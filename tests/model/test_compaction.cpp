// Closing up columns in place over dropped elements, shared among threads: every column ends as
// the one-by-one walk leaves it, whatever the pattern of drops and however many threads.
#include "compaction.h"

#include "shares.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

// A column of `width` bytes an element whose every element differs from every other.
std::vector<unsigned char> Numbered(size_t count, size_t width, unsigned seed)
{
    std::vector<unsigned char> bytes(count * width);
    for (size_t i = 0; i < count; ++i)
        for (size_t b = 0; b < width; ++b)
            bytes[i * width + b] = static_cast<unsigned char>((i >> (8 * (b % 4))) + seed * (b + 1));
    return bytes;
}

// What the one-by-one walk leaves: the kept elements in order.
std::vector<unsigned char> KeptOneByOne(const std::vector<unsigned char>& column, size_t width,
                                        const std::vector<bool>& drop)
{
    std::vector<unsigned char> kept;
    for (size_t i = 0; i < drop.size(); ++i)
        if (!drop[i])
            kept.insert(kept.end(), column.begin() + static_cast<ptrdiff_t>(i * width),
                        column.begin() + static_cast<ptrdiff_t>((i + 1) * width));
    return kept;
}

struct TPattern {
    const char* Name;
    size_t Count;
    std::function<bool(size_t i, std::mt19937&)> Drop;
};

// Enough elements for several stretches of many threads (a stretch is at least 65536 elements).
constexpr size_t Many = 1'000'003;

const TPattern Patterns[] = {
    {"none", Many, [](size_t, std::mt19937&) { return false; }},
    {"all", Many, [](size_t, std::mt19937&) { return true; }},
    {"the first", Many, [](size_t i, std::mt19937&) { return i == 0; }},
    {"the last", Many, [](size_t i, std::mt19937&) { return i == Many - 1; }},
    {"every other", Many, [](size_t i, std::mt19937&) { return i % 2 == 1; }},
    {"two per cent at random", Many, [](size_t, std::mt19937& g) { return g() % 50 == 0; }},
    {"half at random", Many, [](size_t, std::mt19937& g) { return g() % 2 == 0; }},
    // Whole stretches emptied, so that later ones move down over several others.
    {"the first nine tenths", Many, [](size_t i, std::mt19937&) { return i < Many / 10 * 9; }},
    {"a run across stretches", Many, [](size_t i, std::mt19937&) { return i >= 60'000 && i < 400'000; }},
    {"all but one word's worth", Many, [](size_t i, std::mt19937&) { return i < 500'000 || i >= 500'064; }},
    {"few, part of a word", 37, [](size_t i, std::mt19937&) { return i % 3 == 0; }},
    {"one, kept", 1, [](size_t, std::mt19937&) { return false; }},
};

TEST(Compaction, EveryColumnEndsAsTheOneByOneWalkLeavesIt)
{
    const size_t widths[] = {1, 2, 3, 4, 8};
    for (const TPattern& pattern : Patterns) {
        std::mt19937 g(7);
        std::vector<bool> drop(pattern.Count);
        std::vector<uint64_t> dropped((pattern.Count + 63) / 64, 0);
        size_t stay = 0;
        for (size_t i = 0; i < pattern.Count; ++i) {
            drop[i] = pattern.Drop(i, g);
            dropped[i / 64] |= uint64_t{drop[i]} << (i % 64);
            stay += !drop[i];
        }
        // Bits past the end mean nothing.
        if (pattern.Count % 64 != 0)
            dropped.back() ^= ~uint64_t{0} << (pattern.Count % 64);
        for (unsigned threads : {1u, 2u, 3u, 7u, 16u}) {
            TTeam team;
            std::vector<std::vector<unsigned char>> columns;
            std::vector<TColumnBytes> views;
            for (size_t w : widths)
                columns.push_back(Numbered(pattern.Count, w, static_cast<unsigned>(w)));
            for (size_t c = 0; c < columns.size(); ++c)
                views.push_back({columns[c].data(), widths[c]});
            const std::string where = std::string(pattern.Name) + ", " + std::to_string(threads) + " threads";
            ASSERT_EQ(CompactColumns(views, pattern.Count, dropped.data(), &team, threads), stay) << where;
            for (size_t c = 0; c < columns.size(); ++c) {
                const auto expected = KeptOneByOne(
                    Numbered(pattern.Count, widths[c], static_cast<unsigned>(widths[c])), widths[c], drop);
                ASSERT_TRUE(std::equal(expected.begin(), expected.end(), columns[c].begin()))
                    << where << ", width " << widths[c];
            }
        }
    }
}

TEST(Compaction, NothingToCloseUpLeavesNothing)
{
    EXPECT_EQ(CompactColumns({}, 0, nullptr, nullptr, 4), 0u);
}

} // namespace
