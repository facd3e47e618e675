/*
 * Drops the marked elements from parallel columns in two rounds. CompactColumns cuts the map into
 * stretches at word boundaries and has CloseUpStretch close each one up within itself; JoinBlocks
 * then sums the kept counts and slides the resulting blocks down until they lie one after another.
 * The same map and the same block moves drive every column, so the values of one element stay at
 * one common index. Within a round the threads write ranges that do not overlap.
 */
#include "compaction.h"

#include "shares.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Below this many words of the map (64 elements each) a stretch costs more to hand out than to move.
constexpr size_t LeastWordsPerStretch = 1024;
constexpr unsigned StretchesPerThread = 4;

// The elements of a word that stay.
uint64_t KeptOfWord(const uint64_t* dropped, size_t word, size_t count)
{
    // The word must begin below `count`, or the subtraction wraps around. With count 100, word 1
    // has 36 elements left, so only its low 36 bits can stay. A full word skips the mask, since a
    // shift by 64 is undefined.
    const uint64_t kept = ~dropped[word];
    const size_t left = count - word * 64;
    return left < 64 ? kept & ((uint64_t{1} << left) - 1) : kept;
}

// Closes up one column of a stretch, `Width` bytes an element (0: `width`), a run of kept
// elements at a time.
template <size_t Width>
size_t CloseUpColumn(char* data, size_t width, size_t first, size_t end, size_t to, const uint64_t* dropped,
                     size_t count)
{
    const size_t w = Width != 0 ? Width : width;
    const size_t start = to;
    for (size_t word = first / 64; word * 64 < end; ++word) {
        uint64_t kept = KeptOfWord(dropped, word, count);
        const size_t base = word * 64;
        while (kept != 0) {
            // For kept bits 01110110 the first run starts at 1 with length 2, and clearing it
            // leaves 01110000. A run that reaches bit 63 ends the word, as shifting by 64 would be
            // undefined.
            const auto at = static_cast<unsigned>(std::countr_zero(kept));
            const auto length = static_cast<unsigned>(std::countr_one(kept >> at));
            kept = at + length == 64 ? 0 : kept & (~uint64_t{0} << (at + length));
            // Until the first dropped element everything is already in place. After that `to`
            // stays below the source, so no unread element is overwritten, but a long run moved a
            // short way overlaps itself and needs memmove.
            if (to != base + at)
                std::memmove(data + to * w, data + (base + at) * w, length * w);
            to += length;
        }
    }
    return to - start;
}

size_t CloseUpColumn(const TColumnBytes& column, size_t first, size_t end, size_t to, const uint64_t* dropped,
                     size_t count)
{
    char* const data = static_cast<char*>(column.Data);
    switch (column.Width) {
    case 1:
        return CloseUpColumn<1>(data, 1, first, end, to, dropped, count);
    case 4:
        return CloseUpColumn<4>(data, 4, first, end, to, dropped, count);
    default:
        return CloseUpColumn<0>(data, column.Width, first, end, to, dropped, count);
    }
}

} // namespace

size_t CloseUpStretch(std::span<const TColumnBytes> columns, size_t first, size_t end, size_t to,
                      const uint64_t* dropped, size_t count)
{
    // Counted from the map rather than taken from a column, so the result holds even when there
    // are no columns or all have width 0.
    size_t kept = 0;
    for (size_t word = first / 64; word * 64 < end; ++word)
        kept += static_cast<size_t>(std::popcount(KeptOfWord(dropped, word, count)));
    for (const TColumnBytes& column : columns)
        if (column.Width != 0)
            CloseUpColumn(column, first, end, to, dropped, count);
    return kept;
}

size_t JoinBlocks(std::span<const TColumnBytes> columns, std::span<const TBlock> blocks, TTeam* team,
                  unsigned threads)
{
    if (blocks.empty())
        return 0;
    // Runs of consecutive blocks, one a thread; a run's blocks go to To onwards, one after another.
    struct TRun {
        size_t From = 0, End = 0; // blocks
        size_t To = 0;
        size_t AsideAt = 0; // where its blocks' elements set aside begin among all set aside
    };
    // No more runs than blocks, so each run has at least one; 10 blocks in 4 runs split at 0, 2,
    // 5, 7 and 10.
    const auto runs = static_cast<unsigned>(std::clamp<size_t>(threads, 1, blocks.size()));
    std::vector<TRun> plan(runs);
    size_t to = 0;
    for (unsigned r = 0; r < runs; ++r) {
        plan[r].From = blocks.size() * r / runs;
        plan[r].End = blocks.size() * (r + 1) / runs;
        plan[r].To = to;
        for (size_t b = plan[r].From; b < plan[r].End; ++b)
            to += blocks[b].Kept;
    }
    // The later runs write from the next run's place on: what a run's blocks hold there is set aside.
    const auto asideOf = [&](unsigned r, size_t b) -> size_t {
        if (r + 1 == runs)
            return 0;
        // Blocks of 40 at 0 and 50 at 64 in one run put the next run's To at 90. The second block
        // ends at 114, so its last 24 elements are set aside and 26 stay to be moved in place.
        const size_t from = std::max(blocks[b].First, plan[r + 1].To), end = blocks[b].First + blocks[b].Kept;
        return end > from ? end - from : 0;
    };
    size_t aside = 0;
    for (unsigned r = 0; r < runs; ++r) {
        plan[r].AsideAt = aside;
        for (size_t b = plan[r].From; b < plan[r].End; ++b)
            aside += asideOf(r, b);
    }
    std::vector<std::unique_ptr<char[]>> room(columns.size());
    for (size_t c = 0; c < columns.size() && aside != 0; ++c)
        room[c] = std::make_unique_for_overwrite<char[]>(aside * columns[c].Width);

    // This round only reads the columns and must be over before the next one writes to them. Each
    // run fills its own part of the room from AsideAt on.
    RunShares(team, runs, threads, [&](unsigned r) {
        size_t at = plan[r].AsideAt;
        for (size_t b = plan[r].From; b < plan[r].End; ++b) {
            const size_t n = asideOf(r, b);
            for (size_t c = 0; c < columns.size() && n != 0; ++c) {
                const size_t w = columns[c].Width;
                if (w == 0)
                    continue;
                const char* data = static_cast<const char*>(columns[c].Data);
                std::memcpy(room[c].get() + at * w, data + (blocks[b].First + blocks[b].Kept - n) * w, n * w);
            }
            at += n;
        }
    });
    RunShares(team, runs, threads, [&](unsigned r) {
        size_t place = plan[r].To, at = plan[r].AsideAt;
        for (size_t b = plan[r].From; b < plan[r].End; ++b) {
            const size_t n = asideOf(r, b), inPlace = blocks[b].Kept - n;
            for (size_t c = 0; c < columns.size(); ++c) {
                const size_t w = columns[c].Width;
                if (w == 0)
                    continue;
                char* data = static_cast<char*>(columns[c].Data);
                // `place` never passes the block's First, and the block's new end never passes the
                // next block's First, so moving in ascending order spares what is still to be
                // read.
                if (place != blocks[b].First)
                    std::memmove(data + place * w, data + blocks[b].First * w, inPlace * w);
                if (n != 0)
                    std::memcpy(data + (place + inPlace) * w, room[c].get() + at * w, n * w);
            }
            place += blocks[b].Kept;
            at += n;
        }
    });
    return to;
}

size_t CompactColumns(std::span<const TColumnBytes> columns, size_t count, const uint64_t* dropped,
                      TTeam* team, unsigned threads)
{
    if (count == 0)
        return 0;
    const size_t words = (count + 63) / 64;
    threads = std::max(threads, 1u);
    // One thread gets a single stretch. Four threads with 10240 words could have 16, but the least
    // stretch size allows only 10.
    const auto pieces =
        static_cast<unsigned>(std::clamp<size_t>(threads == 1 ? 1 : size_t{threads} * StretchesPerThread, 1,
                                                 std::max<size_t>(1, words / LeastWordsPerStretch)));
    std::vector<TBlock> blocks(pieces);
    RunShares(team, pieces, threads, [&](unsigned p) {
        // Multiplying by 64 after the division keeps each start on a word boundary, so no two
        // stretches share a word of the map; `count` cuts off the last, partly used word.
        const size_t first = words * p / pieces * 64, end = std::min(count, words * (p + 1) / pieces * 64);
        blocks[p] = {first, CloseUpStretch(columns, first, end, first, dropped, count)};
    });
    return JoinBlocks(columns, blocks, team, threads);
}
