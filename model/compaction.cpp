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

// One thread's share: the elements First..End-1, which go to To onwards. The elements from Aside
// on lie where later stretches write, so they are set aside before anybody moves.
struct TStretch {
    size_t First = 0;
    size_t End = 0;
    size_t Kept = 0;
    size_t To = 0;
    size_t Aside = 0;   // the first element set aside (End: none)
    size_t AsideAt = 0; // its place among the elements set aside
};

// The elements of a word that stay.
uint64_t KeptOfWord(const uint64_t* dropped, size_t word, size_t count)
{
    uint64_t kept = ~dropped[word];
    const size_t left = count - word * 64;
    return left < 64 ? kept & ((uint64_t{1} << left) - 1) : kept;
}

// Moves a stretch's kept elements of one column to their places, `Width` bytes each (0: `width`):
// a run of kept elements at a time, from the column itself or, past Aside, from what was set aside.
template <size_t Width>
void MoveStretch(char* data, size_t width, const char* aside, const TStretch& s, const uint64_t* dropped,
                 size_t count)
{
    const size_t w = Width != 0 ? Width : width;
    const auto source = [&](size_t at) {
        return at < s.Aside ? data + at * w : aside + (s.AsideAt + at - s.Aside) * w;
    };
    size_t to = s.To;
    for (size_t word = s.First / 64; word * 64 < s.End; ++word) {
        uint64_t kept = KeptOfWord(dropped, word, count);
        const size_t base = word * 64;
        while (kept != 0) {
            const auto first = static_cast<unsigned>(std::countr_zero(kept));
            const auto length = static_cast<unsigned>(std::countr_one(kept >> first));
            size_t at = base + first;
            const size_t end = at + length;
            kept = length + first == 64 ? 0 : kept & (~uint64_t{0} << (first + length));
            if (to == at) { // nothing dropped before: already in place
                to += length;
                continue;
            }
            // A run that reaches past Aside comes in two pieces.
            for (size_t piece = at < s.Aside && end > s.Aside ? s.Aside : end; at < end; piece = end) {
                std::memmove(data + to * w, source(at), (piece - at) * w);
                to += piece - at;
                at = piece;
            }
        }
    }
}

void MoveColumn(const TColumnBytes& column, const char* aside, const TStretch& s, const uint64_t* dropped,
                size_t count)
{
    char* const data = static_cast<char*>(column.Data);
    switch (column.Width) {
    case 1:
        return MoveStretch<1>(data, 1, aside, s, dropped, count);
    case 2:
        return MoveStretch<2>(data, 2, aside, s, dropped, count);
    case 4:
        return MoveStretch<4>(data, 4, aside, s, dropped, count);
    case 8:
        return MoveStretch<8>(data, 8, aside, s, dropped, count);
    default:
        return MoveStretch<0>(data, column.Width, aside, s, dropped, count);
    }
}

} // namespace

size_t CompactColumns(std::span<const TColumnBytes> columns, size_t count, const uint64_t* dropped,
                      unsigned threads)
{
    if (count == 0)
        return 0;
    const size_t words = (count + 63) / 64;
    const size_t most = std::max<size_t>(1, words / LeastWordsPerStretch);
    const auto pieces = static_cast<unsigned>(std::clamp<size_t>(threads, 1, most));
    std::vector<TStretch> stretches(pieces);
    for (unsigned p = 0; p < pieces; ++p) {
        stretches[p].First = words * p / pieces * 64;
        stretches[p].End = std::min(count, words * (p + 1) / pieces * 64);
    }

    // 1. Each stretch counts what it keeps.
    RunShares(pieces, threads, [&](unsigned p) {
        TStretch& s = stretches[p];
        for (size_t word = s.First / 64; word * 64 < s.End; ++word)
            s.Kept += static_cast<size_t>(std::popcount(KeptOfWord(dropped, word, count)));
    });
    // 2. The counts summed in order give each stretch its place; the later stretches write from the
    // end of a stretch's place on, so what lies there is set aside first.
    size_t kept = 0, aside = 0;
    for (unsigned p = 0; p < pieces; ++p) {
        TStretch& s = stretches[p];
        s.To = kept;
        kept += s.Kept;
        // Nobody writes past the last stretch's place.
        s.Aside = p + 1 < pieces ? std::clamp(kept, s.First, s.End) : s.End;
        s.AsideAt = aside;
        aside += s.End - s.Aside;
    }
    std::vector<std::unique_ptr<char[]>> room(columns.size());
    for (size_t c = 0; c < columns.size() && aside != 0; ++c)
        room[c] = std::make_unique_for_overwrite<char[]>(aside * columns[c].Width);

    // 3. Everything in another stretch's way set aside, then 4. every stretch moves.
    RunShares(pieces, threads, [&](unsigned p) {
        const TStretch& s = stretches[p];
        for (size_t c = 0; c < columns.size(); ++c) {
            const size_t w = columns[c].Width;
            if (s.Aside < s.End)
                std::memcpy(room[c].get() + s.AsideAt * w,
                            static_cast<const char*>(columns[c].Data) + s.Aside * w, (s.End - s.Aside) * w);
        }
    });
    RunShares(pieces, threads, [&](unsigned p) {
        for (size_t c = 0; c < columns.size(); ++c)
            MoveColumn(columns[c], room[c].get(), stretches[p], dropped, count);
    });
    return kept;
}
