// Dropping elements from columns kept in list order, in place, by several threads at once: the
// elements that stay close up in their order, in every column alike (stream compaction: each stretch
// counts what it keeps, the counts are summed in order, and every stretch moves its elements to the
// place the sum gives it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// One column: `Width` bytes an element, the elements one after another from `Data`.
struct TColumnBytes {
    void* Data = nullptr;
    size_t Width = 0;
};

// Drops from every column the elements 0..count-1 whose bit is set in `dropped` (bit i % 64 of word
// i / 64; bits at or past `count` are ignored) and closes up the rest in order; returns how many
// stay. The work is shared among up to `threads` threads. Stretches that move down over the start
// of the next stretch first set aside that stretch's elements in their way: at most as many as were
// dropped before it, a few per cent of the columns per thread in a year of ordinary deaths. Throws
// std::bad_alloc, every column untouched, when that room cannot be had.
size_t CompactColumns(std::span<const TColumnBytes> columns, size_t count, const uint64_t* dropped,
                      unsigned threads);
