// Columns as narrow as their values allow: every value held exactly, the width the widest value
// needs, and closing up over dropped elements at any width.
#include "narrowcolumn.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

// Drives a column through appends and overwrites while a plain vector takes the same writes, then
// compares size, width and every element. Two further tests store floats as bit patterns and
// squeeze dropped elements out of four columns of different widths at once, checking survivors
// against the formula that generated them.
struct TWrite {
    size_t At; // where Set writes; past the end: Append one
    int32_t Value;
};

struct TCase {
    const char* Name;
    int32_t Common;
    size_t Start; // elements appended first, holding the common value
    std::vector<TWrite> Writes;
    unsigned Width;
};

// The largest size_t cannot collide with an index used in the cases.
constexpr size_t End = ~size_t{0};
constexpr int32_t Least = std::numeric_limits<int32_t>::min();
constexpr int32_t Most = std::numeric_limits<int32_t>::max();

// Neighbouring values pin the width limits: 255 still fits one byte and 256 forces two, while -1
// already needs two. Width 0 means that nothing but the common value was ever stored.
const TCase Cases[] = {
    {"all common", 0, 1000, {{5, 0}, {End, 0}}, 0},
    {"common one", 1, 1000, {{End, 1}}, 0},
    {"small traits", 0, 1000, {{0, 100}, {999, 1}, {End, 50}}, 1},
    {"a large common value widens at once", 1000, 10, {{3, 0}}, 2},
    {"a negative value", 0, 10, {{3, -1}}, 2},
    {"byte then halfword", 0, 10, {{1, 255}, {2, 256}}, 2},
    {"the extremes", 0, 10, {{0, Least}, {9, Most}}, 4},
    {"narrow values after a wide one stay exact", 7, 10, {{0, 1 << 20}, {1, 3}, {End, -5}}, 4},
    {"a single's bits", TNarrowColumn::Bits(1.0f), 10, {{4, TNarrowColumn::Bits(-0.0f)}}, 4},
};

TEST(NarrowColumn, HoldsEveryValueExactlyAtTheWidthItNeeds)
{
    for (const TCase& c : Cases) {
        TNarrowColumn column(c.Common);
        std::vector<int32_t> expected(c.Start, c.Common);
        column.Append(c.Start, c.Common);
        for (const TWrite& w : c.Writes) {
            if (w.At == End) {
                column.Append(1, w.Value);
                expected.push_back(w.Value);
            } else {
                column.Set(w.At, w.Value);
                expected[w.At] = w.Value;
            }
        }
        // Fatal on mismatch, since the loop below reads the column at every index of the vector.
        ASSERT_EQ(column.Size(), expected.size()) << c.Name;
        EXPECT_EQ(column.Width(), c.Width) << c.Name;
        for (size_t i = 0; i < expected.size(); ++i)
            ASSERT_EQ(column.Get(i), expected[i]) << c.Name << ", element " << i;
        EXPECT_EQ(column.Capacity() >= expected.size() * c.Width, true) << c.Name;
    }
}

TEST(NarrowColumn, SinglesKeepTheirBits)
{
    // Compared as bits below, because a NaN is unequal to itself and -0.0f equals 0.0f as floats.
    const float values[] = {-0.0f, std::nanf("0x2a"), std::numeric_limits<float>::denorm_min(),
                            -std::numeric_limits<float>::infinity(), 1.0f};
    TNarrowColumn column(TNarrowColumn::Bits(1.0f));
    for (float v : values)
        column.Append(1, TNarrowColumn::Bits(v));
    for (size_t i = 0; i < std::size(values); ++i)
        EXPECT_EQ(column.Get(i), TNarrowColumn::Bits(values[i])) << i;
}

TEST(NarrowColumn, ClosesUpOverDroppedElementsAtEveryWidth)
{
    constexpr size_t Count = 300'000;
    std::vector<uint64_t> dropped((Count + 63) / 64, 0);
    // A set bit marks a dropped element: element 70 is bit 6 of word 1.
    for (size_t i = 0; i < Count; i += 7)
        dropped[i / 64] |= uint64_t{1} << (i % 64);
    // One column of each width, the first holding only its common value.
    TNarrowColumn columns[] = {TNarrowColumn(1), TNarrowColumn(0), TNarrowColumn(0), TNarrowColumn(0)};
    // The ranges select the widths: 0 to 250 for one byte, -30000 to 29999 for two, and the low 32
    // bits of a product for four.
    const auto value = [](size_t c, size_t i) -> int32_t {
        switch (c) {
        case 0:
            return 1;
        case 1:
            return static_cast<int32_t>(i % 251);
        case 2:
            return static_cast<int32_t>(i % 60'000) - 30'000;
        default:
            return static_cast<int32_t>(i * 2654435761u);
        }
    };
    std::vector<TColumnBytes> bytes;
    for (size_t c = 0; c < std::size(columns); ++c) {
        for (size_t i = 0; i < Count; ++i)
            columns[c].Append(1, value(c, i));
        // Taken only after the last append, once the column has its final width.
        bytes.push_back(columns[c].Bytes());
    }
    ASSERT_EQ(columns[0].Width(), 0u);
    ASSERT_EQ(columns[1].Width(), 1u);
    ASSERT_EQ(columns[2].Width(), 2u);
    ASSERT_EQ(columns[3].Width(), 4u);
    const size_t kept = CompactColumns(bytes, Count, dropped.data(), nullptr, 4);
    // Multiples of 7 below 300000, zero included, number 42858, leaving 257142.
    ASSERT_EQ(kept, Count - (Count + 6) / 7);
    for (size_t c = 0; c < std::size(columns); ++c) {
        columns[c].Truncate(kept);
        // Counts survivors while i walks the original positions: element 8 is expected at index 6,
        // behind dropped 0 and 7.
        size_t k = 0;
        for (size_t i = 0; i < Count; ++i) {
            if (i % 7 != 0) {
                ASSERT_EQ(columns[c].Get(k++), value(c, i)) << "column " << c << ", element " << i;
            }
        }
    }
}

} // namespace
