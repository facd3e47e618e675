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
#include "spisok.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <thread>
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

// Walks the list from First and keeps each element for which keep(element) is true; keep may change
// the element's own fields, never its links. Rejected elements are unlinked and released.
template <typename Element, typename Keep>
TWalkResult CompactingWalk(TSlotPool& pool, T_SPISOK& list, Keep keep)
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
        if (!keep(*judged)) {
            delete judged;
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
// Up to `threads` stretches of about equal slots covering a list in slot order, in list order.
std::vector<TChunk> PlanChunks(const TSlotPool& pool, const T_SPISOK& list, unsigned threads);

// Packs a list in slot order down from plan.From, every element kept in order; returns the slot
// right behind the last.
template <typename Element>
size_t PackInOrder(TSlotPool& pool, T_SPISOK& list, const TPackPlan& plan, size_t lastSlot)
{
    size_t to = plan.From;
    T_OBJ* kept = nullptr;
    for (T_OBJ* element = list.First; element != nullptr; ++to) {
        T_OBJ* const next = element->Next;
        PrefetchAhead(element);
        T_OBJ* placed =
            pool.IndexOf(element) == to ? element : static_cast<Element*>(element)->MoveTo(pool, to);
        if (placed != element || placed->Prev != kept) {
            placed->Prev = kept;
            if (kept == nullptr)
                list.First = placed;
            else
                kept->Next = placed;
        }
        kept = placed;
        element = next;
    }
    if (kept != nullptr)
        kept->Next = nullptr;
    list.Last = kept;
    pool.MarkRange(plan.From, to, true);
    pool.MarkRange(to, lastSlot + 1, false);
    return to;
}

// CompactingWalk's result for a list in slot order. Each chunk is walked on a thread of its own,
// in list order, by the judgement makeKeep(chunk) returns, which that thread keeps.
template <typename Element, typename MakeKeep>
TWalkResult ChunkedWalk(TSlotPool& pool, T_SPISOK& list, const std::vector<TChunk>& chunks, MakeKeep makeKeep)
{
    const TPackPlan plan = PlanPacking(pool, list);
    const size_t lastSlot = list.Last != nullptr ? pool.IndexOf(list.Last) : 0;
    struct alignas(64) TEnds {
        T_OBJ* First = nullptr;
        T_OBJ* Last = nullptr;
        size_t Removed = 0;
    };
    std::vector<TEnds> ends(chunks.size());
    const auto walk = [&](size_t c) {
        TEnds& own = ends[c];
        T_OBJ* kept = nullptr;
        const TChunk& chunk = chunks[c];
        auto keep = makeKeep(c);
        for (size_t word = chunk.From / 64; word * 64 < chunk.To; ++word) {
            // The word is read once: the walk frees bits of it as it goes.
            for (uint64_t taken = pool.UsedWord(word) & pool.WordMask(word, chunk.From, chunk.To); taken != 0;
                 taken &= taken - 1) {
                const size_t slot = word * 64 + static_cast<size_t>(std::countr_zero(taken));
                auto* element = static_cast<Element*>(pool.At(slot));
                PrefetchAhead(element);
                if (!keep(*element)) {
                    element->~Element();
                    pool.ClearSlot(slot);
                    ++own.Removed;
                    continue;
                }
                if (kept == nullptr)
                    own.First = element;
                else if (element->Prev != kept) { // a death in between
                    element->Prev = kept;
                    kept->Next = element;
                }
                kept = element;
            }
        }
        own.Last = kept;
    };
    std::vector<std::jthread> helpers;
    helpers.reserve(chunks.size());
    for (size_t c = 1; c < chunks.size(); ++c)
        helpers.emplace_back(walk, c);
    if (!chunks.empty())
        walk(0);
    helpers.clear(); // joins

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
    const size_t packedEnd = plan.Pack ? PackInOrder<Element>(pool, list, plan, lastSlot) : 0;
    FinishWalk(pool, plan, packedEnd);
    result.InSlotOrder = true;
    return result;
}
