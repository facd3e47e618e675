// Storage for the colony's persons: one contiguous run of 64-byte slots, reserved once and
// committed as it fills, and beside it a dense column of one single per slot, where the persons
// keep their ages: the yearly step reads and writes the ages alone and leaves the rest of each
// person untouched unless a death or a move concerns it. Slots are handed out in ascending order from a
// cursor, so persons created one after another lie one after another; the walks below keep them in list order
// as they go, which turns every walk of a large colony into a sequential scan of memory.
//
// Each colony owns its pool. A pooled person finds its pool's column (and the pool itself) from its
// home, a 32-bit number it keeps (see Home()), so that no lookup table common to all pools is
// needed: the pool's memory begins on a boundary the home names.
//
// The pool is used by one thread at a time; only the chunked walk (poolwalk.h) divides one walk among
// threads, each working on whole words of the slot map of its own. poolwalk.h holds the walks that
// judge, release and pack a list's elements in the pool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include <sanitizer/asan_interface.h> // poisoning macros; they do nothing without AddressSanitizer

class TMemoryBudget;

class TSlotPool {
public:
    // One cache line: a slot's index is its offset shifted right.
    static constexpr size_t SlotSize = 64;
    static constexpr unsigned SlotShift = 6;
    static_assert(SlotSize == size_t{1} << SlotShift);

    TSlotPool();
    ~TSlotPool();
    // Neither copied nor moved: its persons name it by its memory (Home).
    TSlotPool(const TSlotPool&) = delete;
    TSlotPool& operator=(const TSlotPool&) = delete;

    // A free slot: the first at or after the cursor. Once the free slots below the end come to as
    // many as the live ones, the search wraps round to them before the pool grows. Throws
    // std::bad_alloc when no slot can be had. Without a reservation (the system refused one),
    // slots come from the global allocator.
    void* Allocate();
    // `count` consecutive free slots, for persons made in bulk: the lowest free run at or after
    // `from` with room for `room` slots (at least `count`), or else the slots past the highest
    // taken one; the index of the first. A caller that will want more runs behind this one asks
    // for their room, so that they can follow it. Without a reservation there are none to give:
    // returns NoRun, and the caller allocates one by one. Throws std::bad_alloc when the slots
    // cannot be had (the budget refuses them, or the reservation is full).
    static constexpr size_t NoRun = ~size_t{0};
    size_t AllocateRun(size_t count, size_t from = 0, size_t room = 0);
    // `count` slots taken exactly as `count` calls of Allocate would take them, when those are
    // consecutive: the index of the first. Otherwise (a taken slot at or past the cursor, a search
    // that would wrap round to the holes, a pool that cannot grow) returns NoRun and takes nothing,
    // and the caller allocates one by one. Newborns are made in bulk this way without a search per slot.
    // Throws std::bad_alloc, taking nothing, when the budget refuses the growth.
    size_t AllocateInTurn(size_t count);
    // Frees every slot from `first` to `last`, of which `taken` were taken, their objects gone.
    void ReleaseSpan(size_t first, size_t last, size_t taken);
    void Release(void* slot)
    {
        if (!Owns(slot)) {
            ::operator delete(slot);
            return;
        }
        ClearSlot(IndexOf(slot));
        --live_;
        ++changes_;
    }

    // The budget every growth of the pool asks first (memory.h); none: the pool grows as the
    // system lets it.
    void SetBudget(TMemoryBudget* budget) { budget_ = budget; }
    TMemoryBudget* Budget() const { return budget_; }
    // The memory a person takes: its slot and its entry in the column.
    static constexpr size_t PersonBytes = SlotSize + sizeof(float);

    // The number a person living in this pool keeps to find it: the place of the pool's memory
    // and the size of its reservation. 0 when the system granted no reservation: persons then
    // live on the global heap and keep their ages themselves.
    uint32_t Home() const { return home_; }
    // The pool of a home (nullptr for 0), and the column entry of the slot that holds `p`.
    static TSlotPool* OfHome(uint32_t home)
    {
        return home == 0 ? nullptr : static_cast<THeader*>(RegionOf(home))->Owner;
    }
    static float& ColumnAt(uint32_t home, const void* p)
    {
        char* const region = static_cast<char*>(RegionOf(home));
        const size_t slots = size_t{1} << (home >> HomePlaceBits);
        const char* const base = region + HeaderBytes + slots * sizeof(float);
        const auto index = static_cast<size_t>(static_cast<const char*>(p) - base) >> SlotShift;
        return reinterpret_cast<float*>(region + HeaderBytes)[index];
    }

    bool Owns(const void* p) const
    {
        const auto at = reinterpret_cast<uintptr_t>(p), base = reinterpret_cast<uintptr_t>(base_);
        return at - base < committed_ * SlotSize; // also false below base: the difference wraps
    }
    size_t IndexOf(const void* p) const
    {
        return static_cast<size_t>(static_cast<const char*>(p) - base_) >> SlotShift;
    }
    void* At(size_t index) const { return base_ + index * SlotSize; }
    // The column's value for a slot.
    float& Column(size_t index) const { return column_[index]; }
    bool Occupied(size_t index) const { return (used_[index / 64] >> (index % 64)) & 1u; }
    // The first free slot at or after index among the committed ones, or Committed() if none.
    size_t NextFree(size_t index) const;
    // The first taken slot at or after index, or Committed() if none.
    size_t NextUsed(size_t index) const;
    // How many slots right below index are free.
    size_t FreeRunBefore(size_t index) const;
    // A word of the slot map: bit i tells whether slot 64 * word + i is taken.
    uint64_t UsedWord(size_t word) const { return used_[word]; }
    // The bits of a word that stand for slots from..to-1.
    static uint64_t WordMask(size_t word, size_t from, size_t to)
    {
        const size_t base = word * 64;
        const size_t lo = from > base ? from - base : 0;
        const size_t hi = to - base < 64 ? to - base : 64;
        return lo >= hi ? 0 : (hi - lo == 64 ? ~uint64_t{0} : ((uint64_t{1} << (hi - lo)) - 1) << lo);
    }
    // Taken slots among from..to-1.
    size_t CountUsed(size_t from, size_t to) const;
    // Records slots from..to-1 as taken or free after objects were moved among them; the number
    // of live objects is unchanged by a move.
    void MarkRange(size_t from, size_t to, bool used);
    // Frees a slot whose object is gone without counting it off Live(): a chunk of a walk frees
    // the slots of its own words this way, and the walk counts them off at the end (Forget).
    void ClearSlot(size_t index)
    {
        used_[index / 64] &= ~(uint64_t{1} << (index % 64));
        Poison(At(index));
    }
    void Forget(size_t released)
    {
        live_ -= released;
        ++changes_;
    }
    size_t Committed() const { return committed_; }
    size_t Live() const { return live_; }
    // One past the highest slot in use, give or take the slots freed at the very end.
    size_t End() const { return end_; }
    // Free slots below End().
    size_t Holes() const { return end_ - live_; }
    void SetCursor(size_t index) { cursor_ = index; }
    // Counts every allocation and release: while it stands still, no slot was taken or freed.
    uint64_t Changes() const { return changes_; }
    // Gives memory beyond the last occupied slot back to the system once much of it lies unused,
    // keeping room to grow (an eighth of the persons, what packing frees) so that a colony that
    // keeps its size does not give back and fault in the same pages every few years.
    void Trim();

    // Free slots are poisoned for AddressSanitizer, so a use after release is caught as with the
    // global allocator.
    void Poison(void* slot) const { ASAN_POISON_MEMORY_REGION(slot, SlotSize); }
    void Unpoison(void* slot) const { ASAN_UNPOISON_MEMORY_REGION(slot, SlotSize); }

private:
    // The pool's memory is one reservation: a page for this header, then the column, then the
    // slots, beginning on a multiple of HomeAlign. A home holds the reservation's place divided by
    // HomeAlign in its low HomePlaceBits and the log2 of its slots above them.
    struct THeader {
        TSlotPool* Owner;
    };
    static constexpr size_t HeaderBytes = 4096;
    static constexpr unsigned HomeAlignShift = 21;
    static constexpr unsigned HomePlaceBits = 26; // with 2 MiB steps, the 47 bits of user addresses
    static void* RegionOf(uint32_t home)
    {
        return reinterpret_cast<void*>(uintptr_t{home & ((uint32_t{1} << HomePlaceBits) - 1)}
                                       << HomeAlignShift);
    }
    // Commits another block of slots: false when the reservation is full; throws std::bad_alloc
    // when the budget refuses it.
    bool Grow();
    // Throws std::bad_alloc when the budget would refuse growing to `slots` committed slots.
    void RequireUpTo(size_t slots) const;

    TMemoryBudget* budget_ = nullptr;
    char* region_ = nullptr;
    size_t regionBytes_ = 0;
    uint32_t home_ = 0;
    char* base_ = nullptr;
    float* column_ = nullptr;
    size_t reserved_ = 0;  // slots of address space
    size_t committed_ = 0; // slots backed by memory
    size_t live_ = 0;
    size_t cursor_ = 0;
    size_t end_ = 0;
    uint64_t changes_ = 0;
    std::vector<uint64_t> used_; // one bit per committed slot
};
