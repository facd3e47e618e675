// Dropping elements from columns kept in list order, in place, by several threads at once: the
// elements that stay close up in their order, in every column alike (stream compaction: each stretch
// closes up within itself and counts what it keeps, the counts are summed in order, and every
// stretch moves its block to the place the sum gives it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

class TTeam;

// One column: `Width` bytes an element, the elements one after another from `Data`. A column of
// width 0 holds nothing to move.
struct TColumnBytes {
    void* Data = nullptr;
    size_t Width = 0;
};

// Within one stretch First..End-1 of the columns (First a multiple of 64), moves the elements
// whose bit is clear in `dropped` (bit i % 64 of word i / 64; bits at or past `count` are
// ignored) down to `to` onwards, in order; returns how many stay. `to` is at most First, and what
// lies from `to` up to First is no longer wanted.
size_t CloseUpStretch(std::span<const TColumnBytes> columns, size_t first, size_t end, size_t to,
                      const uint64_t* dropped, size_t count);

// Elements closed up where they lie: Kept of them from First.
struct TBlock {
    size_t First = 0;
    size_t Kept = 0;
};

// Moves the blocks (in ascending order, apart) down so that they lie one after another from
// element 0, shared among up to `threads` threads of `team` (see RunShares); returns how many elements they
// hold. The blocks are taken in as many runs as threads, each run in order; before anything moves, what lies
// where a later run writes is set aside: at most as many elements as lie below that run and are in
// no block. Throws std::bad_alloc, every column untouched, when that room cannot be had.
size_t JoinBlocks(std::span<const TColumnBytes> columns, std::span<const TBlock> blocks, TTeam* team,
                  unsigned threads);

// Both: drops from every column the elements 0..count-1 whose bit is set in `dropped` and closes
// up the rest in order; returns how many stay.
size_t CompactColumns(std::span<const TColumnBytes> columns, size_t count, const uint64_t* dropped,
                      TTeam* team, unsigned threads);
