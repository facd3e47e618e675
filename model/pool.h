// Storage for the colony's persons: one contiguous run of equal slots, reserved once and committed
// as it fills. Slots are handed out in ascending order from a cursor, so persons created one after
// another lie one after another; the yearly step keeps them in list order as it walks (see
// step.cpp), which turns every walk of a large colony into a sequential scan of memory.
//
// Like the colony, the pool belongs to the program's one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include <sanitizer/asan_interface.h> // poisoning macros; they do nothing without AddressSanitizer

class TSlotPool {
public:
    explicit TSlotPool(size_t slotSize);
    ~TSlotPool();
    TSlotPool(const TSlotPool&) = delete;
    TSlotPool& operator=(const TSlotPool&) = delete;

    // A free slot: the first at or after the cursor. Once the free slots below the end come to as
    // many as the live ones, the search wraps round to them before the pool grows. Throws
    // std::bad_alloc when no slot can be had. Without a reservation (the system refused one),
    // slots come from the global allocator.
    void* Allocate();
    // `count` consecutive free slots past every taken one, for persons made in bulk; the index of
    // the first. Without a reservation there are none to give: returns NoRun, and the caller
    // allocates one by one. Throws std::bad_alloc when the slots cannot be had.
    static constexpr size_t NoRun = ~size_t{0};
    size_t AllocateRun(size_t count);
    void Release(void* slot)
    {
        if (!Owns(slot)) {
            ::operator delete(slot);
            return;
        }
        const size_t index = IndexOf(slot);
        used_[index / 64] &= ~(uint64_t{1} << (index % 64));
        --live_;
        Poison(slot);
    }

    bool Owns(const void* p) const
    {
        const auto at = reinterpret_cast<uintptr_t>(p), base = reinterpret_cast<uintptr_t>(base_);
        return at - base < committed_ * slotSize_; // also false below base: the difference wraps
    }
    // Offsets are exact multiples of the slot size, so the division is a shift and a multiplication
    // by the inverse of the size's odd part.
    size_t IndexOf(const void* p) const
    {
        return (static_cast<size_t>(static_cast<const char*>(p) - base_) >> shift_) * inverse_;
    }
    void* At(size_t index) const { return base_ + index * slotSize_; }
    bool Occupied(size_t index) const { return (used_[index / 64] >> (index % 64)) & 1u; }
    // The first free slot at or after index among the committed ones, or Committed() if none.
    size_t NextFree(size_t index) const;
    // The first taken slot at or after index, or Committed() if none.
    size_t NextUsed(size_t index) const;
    // How many slots right below index are free.
    size_t FreeRunBefore(size_t index) const;
    // Records slots from..to-1 as taken or free after objects were moved among them; the number
    // of live objects is unchanged by a move.
    void MarkRange(size_t from, size_t to, bool used);
    size_t Committed() const { return committed_; }
    size_t Live() const { return live_; }
    // One past the highest slot in use, give or take the slots freed at the very end.
    size_t End() const { return end_; }
    // Free slots below End().
    size_t Holes() const { return end_ - live_; }
    void SetCursor(size_t index) { cursor_ = index; }
    // Gives memory beyond the last occupied slot back to the system once much of it lies unused,
    // keeping room to grow so that a colony that keeps its size does not give back and fault in
    // the same pages every year.
    void Trim();

    // Free slots are poisoned for AddressSanitizer, so a use after release is caught as with the
    // global allocator.
    void Poison(void* slot) const;
    void Unpoison(void* slot) const;

private:
    bool Grow();

    size_t slotSize_;
    unsigned shift_;
    size_t inverse_;
    char* base_ = nullptr;
    size_t reserved_ = 0;  // slots of address space
    size_t committed_ = 0; // slots backed by memory
    size_t live_ = 0;
    size_t cursor_ = 0;
    size_t end_ = 0;
    std::vector<uint64_t> used_; // one bit per committed slot
};

inline void TSlotPool::Poison(void* slot) const
{
    ASAN_POISON_MEMORY_REGION(slot, slotSize_);
}
inline void TSlotPool::Unpoison(void* slot) const
{
    ASAN_UNPOISON_MEMORY_REGION(slot, slotSize_);
}
