// The walks that decide the fate of every element of a list whose elements live in the pool: the
// walk asks a caller's judgement of each element in list order, unlinks and releases the ones it
// rejects, and packs the survivors over the free slots now and then, the way a flat array is
// compacted, so that list order stays memory order. The yearly step is its one user; the walk keeps
// all slot bookkeeping out of it.
//
// Two walks give the same result, slot for slot: CompactingWalk takes any list and one thread;
// ChunkedWalk takes a list known to be exactly the taken slots from its first element to its last,
// in order (see T_KOLONIA's slot order), and divides it among threads.
#pragma once

#include "pool.h"
#include "shares.h"
#include "spisok.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// Whether this walk packs, and from where: the dead leave free slots behind, and once those among
// and right below the list's elements add up to an eighth of them, the walk packs the survivors over
// them. Packing now and then rather than every year spares most years the moves.
struct TPackPlan {
    bool Pack = false;
    size_t From = 0;      // the lowest slot packing fills: the free run right below the first slot
    size_t FirstSlot = 0; // the first element's slot
};
TPackPlan PlanPacking(const TSlotPool& pool, const T_SPISOK& list);

// What a walk did.
struct TWalkResult {
    size_t Removed = 0;
    // The list is now exactly the taken slots from its first element to its last, in order.
    bool InSlotOrder = false;
};

// Packs survivors the way a flat array is compacted. Packing works on runs of elements that lie in
// consecutive slots, or with only free slots between; within a run, the slots the walk has left
// are exactly the run's own, so no slot needs a look-up until the run ends, when the pool's record
// is brought up to date at once.
class TPacker {
public:
    TPacker(TSlotPool& pool, const TPackPlan& plan)
        : pool_(pool), runStart_(plan.From), packTo_(plan.From), runEnd_(plan.FirstSlot)
    {
    }
    // Takes in the next element of the walk and returns it at its packed place. The place is
    // taken for good by Keep; an element the walk then releases leaves it free for the next.
    template <typename Element> Element* Place(Element* element)
    {
        const size_t slot = pool_.IndexOf(element);
        if (slot != runEnd_ && (slot < runEnd_ || pool_.NextUsed(runEnd_) < slot)) {
            Flush();
            runStart_ = packTo_ = slot;
        }
        runEnd_ = slot + 1;
        return packTo_ == slot ? element : element->MoveTo(pool_, packTo_);
    }
    void Keep() { ++packTo_; }
    // Brings the pool's record of taken slots up to date for the current run.
    void Flush()
    {
        pool_.MarkRange(runStart_, packTo_, true);
        pool_.MarkRange(packTo_, runEnd_, false);
        packedEnd_ = packTo_;
        runStart_ = packTo_ = runEnd_;
    }
    // The slot right behind the last survivor packed.
    size_t PackedEnd() const { return packedEnd_; }

private:
    TSlotPool& pool_;
    size_t runStart_;
    size_t packTo_;
    size_t runEnd_;
    size_t packedEnd_ = 0;
};

// Newborns and other new elements join behind the last survivor: right behind the packed ones, or
// behind everything; memory the list no longer needs goes back to the system.
void FinishWalk(TSlotPool& pool, const TPackPlan& plan, size_t packedEnd);

// Whether the list is exactly the taken slots from its first element to its last, in order, given
// that its elements' slots ascend along it.
bool FillsItsSpan(const TSlotPool& pool, const T_SPISOK& list);

// Walks the list from First and keeps each element for which keep(value) is true, where value is
// the element's entry in the pool's column (its Age), which keep may change. Rejected elements are
// shown to onRemove, then unlinked and released.
template <typename Element, typename Keep, typename OnRemove>
TWalkResult CompactingWalk(TSlotPool& pool, T_SPISOK& list, Keep keep, OnRemove onRemove)
{
    const TPackPlan plan = PlanPacking(pool, list);
    TPacker packer(pool, plan);
    TWalkResult result;
    bool ascending = true;
    T_OBJ* kept = nullptr; // the last survivor, at its new place
    T_OBJ* element = list.First;
    list.First = nullptr;
    while (element != nullptr) {
        T_OBJ* const next = element->Next;
        PrefetchAhead(element);
        auto* judged = static_cast<Element*>(element);
        const bool pooled = pool.Owns(judged);
        // A survivor that moves is copied before it is judged, so its old slot is only read.
        if (plan.Pack && pooled)
            judged = packer.Place(judged);
        if (!keep(judged->Age.Value())) {
            onRemove(static_cast<const Element&>(*judged));
            Element::Release(judged);
            ++result.Removed;
        } else {
            if (plan.Pack && pooled)
                packer.Keep();
            // Addresses that ascend from a pooled first element to a pooled last one are all pooled.
            ascending &= reinterpret_cast<uintptr_t>(judged) > reinterpret_cast<uintptr_t>(kept);
            judged->Prev = kept;
            if (kept == nullptr)
                list.First = judged;
            else
                kept->Next = judged;
            kept = judged;
        }
        element = next;
    }
    if (plan.Pack)
        packer.Flush();
    if (kept != nullptr)
        kept->Next = nullptr;
    list.Last = kept;
    list.Count -= static_cast<int32_t>(result.Removed);
    FinishWalk(pool, plan, packer.PackedEnd());
    result.InSlotOrder = ascending && FillsItsSpan(pool, list); // FillsItsSpan: both ends pooled
    return result;
}

// A stretch of a list in slot order, for one thread: the slots From..To-1, whose first element is
// the list's FirstIndex-th (from 0). Stretches between the first and the last start on a whole word
// of the slot map, so no two threads change the same word.
struct TChunk {
    size_t From = 0;
    size_t To = 0;
    size_t FirstIndex = 0;
};
// Up to `pieces` stretches of about equal slots covering a list in slot order, in list order, their
// elements counted on up to `threads` threads of `team`.
std::vector<TChunk> PlanChunks(const TSlotPool& pool, const T_SPISOK& list, unsigned pieces, unsigned threads,
                               TTeam* team);

// Packs a list in slot order down from plan.From, every element kept in order, the element of rank
// r going to slot From + r; returns the slot right behind the last. The slots are taken in blocks
// of whole map words, which up to `threads` threads take in order as they become free. A block's
// places lie at or below its own slots, among the slots of a block or two before it: it moves once
// those blocks have moved, each block in ascending order over its own slots. Every moved element's
// links follow from its rank alone, so no thread writes another's element. The threads are the team's.
template <typename Element>
size_t PackInOrder(TSlotPool& pool, T_SPISOK& list, const TPackPlan& plan, size_t lastSlot, unsigned threads,
                   TTeam* team)
{
    const auto count = static_cast<size_t>(list.Count);
    const size_t from = plan.From, end = lastSlot + 1;
    // Small enough that the first blocks, each of which waits for the one before, pass quickly.
    constexpr size_t BlockSlots = 16 * 64;
    struct TBlock {
        size_t From, To, FirstRank;
    };
    // Block k holds the slots of from..end that lie in the k-th stretch of BlockSlots from from's own.
    const size_t firstStretch = from / BlockSlots;
    const auto blockOf = [&](size_t slot) { return slot / BlockSlots - firstStretch; };
    std::vector<TBlock> blocks(from < end ? blockOf(end - 1) + 1 : 0);
    threads = std::max(1u, threads);
    RunShares(team, threads, [&](unsigned share) {
        for (size_t k = blocks.size() * share / threads; k < blocks.size() * (share + 1) / threads; ++k) {
            const size_t at = std::max(from, (firstStretch + k) * BlockSlots);
            const size_t to = std::min(end, (firstStretch + k + 1) * BlockSlots);
            blocks[k] = {at, to, pool.CountUsed(at, to)};
        }
    });
    for (size_t k = 0, rank = 0; k < blocks.size(); ++k)
        rank += std::exchange(blocks[k].FirstRank, rank);
    const auto place = [&](size_t rank) { return static_cast<T_OBJ*>(pool.At(from + rank)); };
    const auto move = [&](const TBlock& block) {
        size_t rank = block.FirstRank;
        for (size_t word = block.From / 64; word * 64 < block.To; ++word)
            for (uint64_t taken = pool.UsedWord(word) & TSlotPool::WordMask(word, block.From, block.To);
                 taken != 0; taken &= taken - 1, ++rank) {
                const size_t slot = word * 64 + static_cast<size_t>(std::countr_zero(taken));
                if (slot == from + rank)
                    continue; // no hole below it yet: it stays, and so do its links
                static_cast<Element*>(pool.At(slot))
                    ->StreamTo(pool, from + rank, rank + 1 < count ? place(rank + 1) : nullptr,
                               rank > 0 ? place(rank - 1) : nullptr);
            }
        Element::StreamsDone();
    };
    if (threads == 1) {
        for (const TBlock& block : blocks)
            move(block);
    } else {
        std::vector<std::atomic<bool>> moved(blocks.size());
        std::atomic<size_t> next{0};
        RunTeam(team, threads, [&](unsigned, unsigned) {
            for (size_t k = next.fetch_add(1, std::memory_order_relaxed); k < blocks.size();
                 k = next.fetch_add(1, std::memory_order_relaxed)) {
                // The other blocks whose slots this one's places lie among: taken earlier, by threads
                // that wait only for blocks lower still.
                const size_t places =
                    (k + 1 < blocks.size() ? blocks[k + 1].FirstRank : count) - blocks[k].FirstRank;
                if (places > 0)
                    for (size_t below = blockOf(from + blocks[k].FirstRank),
                                last = std::min(k, blockOf(from + blocks[k].FirstRank + places - 1) + 1);
                         below < last; ++below)
                        WaitFor(moved[below]);
                move(blocks[k]);
                moved[k].store(true, std::memory_order_release);
            }
        });
    }
    // The element right before the first that moved kept its slot and its old Next.
    const size_t firstMoved = pool.Occupied(from) ? pool.NextFree(from) - from : 0;
    if (firstMoved > 0 && firstMoved < count)
        place(firstMoved - 1)->Next = place(firstMoved);
    list.First = count > 0 ? place(0) : nullptr;
    list.Last = count > 0 ? place(count - 1) : nullptr;
    pool.MarkRange(from, from + count, true);
    pool.MarkRange(from + count, end, false);
    return from + count;
}

// CompactingWalk's result for a list in slot order, on up to `threads` threads. Each chunk is walked
// by one thread (the first on the caller's), in list order, the threads taking the chunks as they
// become free: judgeChunk(c, walk) runs on that thread and calls walk(deadOfWord) once, and the walk
// hands deadOfWord(values, taken) each word of 64 slots of the chunk in turn, as the column's 64
// entries and the bits of those that are the chunk's elements; deadOfWord may change their values
// and returns the bits of the elements to remove. onRemove(chunk, element) sees each removed element
// on that thread before it goes. The walk reads the column and the slot map; a slot is read or
// written only for a death or for a link that a death just before it changes.
template <typename Element, typename JudgeChunk, typename OnRemove>
TWalkResult ChunkedWalk(TSlotPool& pool, T_SPISOK& list, const std::vector<TChunk>& chunks, unsigned threads,
                        TTeam* team, JudgeChunk judgeChunk, OnRemove onRemove)
{
    const TPackPlan plan = PlanPacking(pool, list);
    const size_t lastSlot = list.Last != nullptr ? pool.IndexOf(list.Last) : 0;
    struct alignas(64) TEnds {
        T_OBJ* First = nullptr;
        T_OBJ* Last = nullptr;
        size_t Removed = 0;
    };
    std::vector<TEnds> ends(chunks.size());
    const auto walk = [&](size_t c, auto&& deadOfWord) {
        TEnds& own = ends[c];
        const TChunk& chunk = chunks[c];
        T_OBJ* kept = nullptr;
        bool relink = false; // a death since the last survivor
        // The walk judges a word's worth of elements from the column alone, asks for the slots that
        // the dead and their neighbours' links occupy, and releases and relinks a few words later,
        // when those have arrived.
        struct TWord {
            size_t Word;
            uint64_t Taken, Dead;
        };
        constexpr size_t Lag = 8;
        TWord pending[Lag];
        size_t judged = 0, settled = 0;
        const auto settle = [&](const TWord& w) {
            if (w.Dead == 0 && !relink && kept != nullptr) {
                // Nobody died here or just before: every link stands, the last is the last kept.
                if (w.Taken != 0)
                    kept = static_cast<T_OBJ*>(pool.At(w.Word * 64 + 63 - std::countl_zero(w.Taken)));
                return;
            }
            const uint64_t survivors = w.Taken & ~w.Dead;
            const auto at = [&](unsigned bit) { return static_cast<Element*>(pool.At(w.Word * 64 + bit)); };
            // The survivors whose link to the survivor before changes: the first taken element after
            // each death, where it survives, and the word's first element after a death in the
            // words before (or as the chunk's first survivor).
            const uint64_t lowest = w.Taken & (0 - w.Taken);
            uint64_t relinked = (relink || kept == nullptr) ? lowest & survivors : 0;
            for (uint64_t dead = w.Dead; dead != 0; dead &= dead - 1) {
                const auto bit = static_cast<unsigned>(std::countr_zero(dead));
                Element* element = at(bit);
                onRemove(c, static_cast<const Element&>(*element));
                element->~Element();
                pool.ClearSlot(w.Word * 64 + bit);
                ++own.Removed;
                const uint64_t above = w.Taken & ~((uint64_t{2} << bit) - 1); // 0 for bit 63
                relinked |= above & (0 - above) & survivors;
            }
            for (; relinked != 0; relinked &= relinked - 1) {
                const auto bit = static_cast<unsigned>(std::countr_zero(relinked));
                Element* element = at(bit);
                const uint64_t before = survivors & ((uint64_t{1} << bit) - 1);
                T_OBJ* previous =
                    before != 0 ? at(63 - static_cast<unsigned>(std::countl_zero(before))) : kept;
                if (previous == nullptr) {
                    own.First = element; // linked to the chunk before when the chunks are joined
                } else {
                    element->Prev = previous;
                    previous->Next = element;
                }
            }
            // A death after the word's last survivor, or in a word without one after a death before.
            if (survivors != 0) {
                relink = (w.Dead >> (63 - std::countl_zero(survivors))) > 1;
                kept = at(63 - static_cast<unsigned>(std::countl_zero(survivors)));
            } else {
                relink = relink || w.Dead != 0;
            }
        };
        for (size_t word = chunk.From / 64; word * 64 < chunk.To; ++word) {
            TWord w{word, pool.UsedWord(word) & TSlotPool::WordMask(word, chunk.From, chunk.To), 0};
            if (w.Taken != 0)
                w.Dead = deadOfWord(&pool.Column(word * 64), w.Taken);
            for (uint64_t dead = w.Dead; dead != 0; dead &= dead - 1) {
                const char* at = static_cast<const char*>(
                    pool.At(word * 64 + static_cast<size_t>(std::countr_zero(dead))));
                __builtin_prefetch(at - TSlotPool::SlotSize, 1);
                __builtin_prefetch(at, 1);
                __builtin_prefetch(at + TSlotPool::SlotSize, 1);
            }
            if (judged - settled == Lag)
                settle(pending[settled++ % Lag]);
            pending[judged++ % Lag] = w;
        }
        while (settled < judged)
            settle(pending[settled++ % Lag]);
        own.Last = kept;
    };
    if (!chunks.empty())
        RunShares(team, static_cast<unsigned>(chunks.size()), threads,
                  [&](size_t c) { judgeChunk(c, [&](auto&& deadOfWord) { walk(c, deadOfWord); }); });

    // Stitch the chunks' survivors together.
    TWalkResult result;
    T_OBJ* kept = nullptr;
    list.First = nullptr;
    for (const TEnds& own : ends) {
        result.Removed += own.Removed;
        if (own.First == nullptr)
            continue;
        own.First->Prev = kept;
        if (kept == nullptr)
            list.First = own.First;
        else
            kept->Next = own.First;
        kept = own.Last;
    }
    if (kept != nullptr)
        kept->Next = nullptr;
    list.Last = kept;
    list.Count -= static_cast<int32_t>(result.Removed);
    pool.Forget(result.Removed);
    const size_t packedEnd = plan.Pack ? PackInOrder<Element>(pool, list, plan, lastSlot, threads, team) : 0;
    FinishWalk(pool, plan, packedEnd);
    result.InSlotOrder = true;
    return result;
}
