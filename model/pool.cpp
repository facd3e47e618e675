#include "pool.h"

#include "memory.h"
#include "poolwalk.h"
#include "shares.h"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <new>

namespace {

// Address space for 2^31 slots, the most persons a list can count; only committed pages cost memory.
constexpr size_t ReservedSlots = size_t{1} << 31;
// Slots committed at a time: a few megabytes, a multiple of 64 so bitmap words stay whole.
constexpr size_t GrowthSlots = size_t{1} << 16;

} // namespace

TSlotPool::TSlotPool()
{
    // Where the system grants less address space (under valgrind, say), take what it grants.
    constexpr size_t align = size_t{1} << HomeAlignShift;
    for (unsigned shift = std::countr_zero(ReservedSlots); (size_t{1} << shift) >= GrowthSlots; --shift) {
        const size_t slots = size_t{1} << shift;
        const size_t bytes = HeaderBytes + slots * sizeof(float) + slots * SlotSize;
        void* p = mmap(nullptr, bytes + align, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED)
            continue;
        // Keep the part that begins on a boundary a home can name.
        const auto at = reinterpret_cast<uintptr_t>(p);
        const uintptr_t region = (at + align - 1) / align * align;
        if (region > at)
            munmap(p, region - at);
        if (at + align > region)
            munmap(reinterpret_cast<void*>(region + bytes), at + align - region);
        auto* start = reinterpret_cast<char*>(region);
        const uintptr_t place = region >> HomeAlignShift;
        if (place >> HomePlaceBits != 0 || mprotect(start, HeaderBytes, PROT_READ | PROT_WRITE) != 0) {
            munmap(start, bytes);
            break; // addresses beyond what a home names: persons go to the global heap
        }
        ::new (start) THeader{this};
        region_ = start;
        regionBytes_ = bytes;
        home_ = static_cast<uint32_t>(place) | shift << HomePlaceBits;
        column_ = reinterpret_cast<float*>(start + HeaderBytes);
        base_ = start + HeaderBytes + slots * sizeof(float);
        reserved_ = slots;
        break;
    }
}

TSlotPool::~TSlotPool()
{
    if (region_ != nullptr)
        munmap(region_, regionBytes_);
}

bool TSlotPool::Grow()
{
    if (base_ == nullptr || committed_ + GrowthSlots > reserved_)
        return false;
    if (budget_ != nullptr)
        budget_->Take(GrowthSlots * PersonBytes); // throws std::bad_alloc when it does not fit
    // Commit whole pages; a page may already be committed as part of the previous block.
    const size_t page = 4096;
    const size_t from = committed_ * SlotSize / page * page;
    const size_t to = (committed_ + GrowthSlots) * SlotSize;
    if (mprotect(base_ + from, to - from, PROT_READ | PROT_WRITE) != 0)
        return false;
    // Growth blocks are whole pages of the column.
    if (mprotect(column_ + committed_, GrowthSlots * sizeof(float), PROT_READ | PROT_WRITE) != 0)
        return false;
    ASAN_POISON_MEMORY_REGION(base_ + committed_ * SlotSize, GrowthSlots * SlotSize);
    committed_ += GrowthSlots;
    used_.resize(committed_ / 64, 0);
    return true;
}

void TSlotPool::RequireUpTo(size_t slots) const
{
    if (budget_ != nullptr && slots > committed_)
        budget_->Require((slots - committed_) * PersonBytes);
}

size_t TSlotPool::NextFree(size_t index) const
{
    size_t word = index / 64;
    if (word >= used_.size())
        return committed_;
    uint64_t free = ~used_[word] & (~uint64_t{0} << (index % 64));
    while (free == 0) {
        if (++word == used_.size())
            return committed_;
        free = ~used_[word];
    }
    return word * 64 + static_cast<size_t>(std::countr_zero(free));
}

void* TSlotPool::Allocate()
{
    if (base_ == nullptr)
        return ::operator new(SlotSize);
    if (live_ == 0)
        cursor_ = end_ = 0; // empty: start again from the bottom
    size_t index = NextFree(cursor_);
    if (index == committed_ && Holes() >= live_)
        index = NextFree(0);
    if (index == committed_ && !Grow())
        throw std::bad_alloc();
    used_[index / 64] |= uint64_t{1} << (index % 64);
    ++live_;
    ++changes_;
    Unpoison(At(index));
    cursor_ = index + 1;
    end_ = std::max(end_, cursor_);
    return At(index);
}

size_t TSlotPool::AllocateRun(size_t count, size_t from, size_t room)
{
    if (base_ == nullptr)
        return NoRun;
    // The lowest free run long enough, so that the memory of persons released before (a colony a
    // load replaced) serves again; failing that, the slots past the highest taken one.
    const size_t wanted = std::max(count, room);
    size_t first = NextFree(from);
    while (first < committed_) {
        const size_t end = NextUsed(first);
        if (end - first >= wanted || end == committed_)
            break;
        first = NextFree(end);
    }
    if (count > reserved_ - first)
        throw std::bad_alloc();
    RequireUpTo(first + count);
    while (committed_ < first + count)
        if (!Grow())
            throw std::bad_alloc();
    MarkRange(first, first + count, true);
    live_ += count;
    ++changes_;
    ASAN_UNPOISON_MEMORY_REGION(At(first), count * SlotSize);
    cursor_ = first + count;
    end_ = std::max(end_, cursor_);
    return first;
}

size_t TSlotPool::AllocateInTurn(size_t count)
{
    if (base_ == nullptr || count == 0)
        return NoRun;
    if (live_ == 0)
        cursor_ = end_ = 0; // as Allocate's first call would
    // With nothing taken from the cursor up, Allocate hands out the cursor and the slots after it.
    if (NextUsed(cursor_) != committed_)
        return NoRun;
    const size_t first = cursor_;
    // Where the search reaches the committed end, Allocate wraps round to a hole below once the
    // holes come to the persons then live. The first such reach decides: the k slots taken before
    // it each add one to both the persons and the end, so the holes stay while the persons grow.
    if (first + count > committed_) {
        const size_t k = committed_ - first;
        const size_t endThen = k > 0 ? committed_ : end_;
        if (endThen >= 2 * (live_ + k) && NextFree(0) < first)
            return NoRun;
        if (count > reserved_ - first)
            return NoRun;
        RequireUpTo(first + count);
        while (committed_ < first + count)
            if (!Grow())
                return NoRun;
    }
    MarkRange(first, first + count, true);
    live_ += count;
    changes_ += count;
    ASAN_UNPOISON_MEMORY_REGION(At(first), count * SlotSize);
    cursor_ = first + count;
    end_ = std::max(end_, cursor_);
    return first;
}

void TSlotPool::ReleaseSpan(size_t first, size_t last, size_t taken)
{
    MarkRange(first, last + 1, false);
    live_ -= taken;
    ++changes_;
    ASAN_POISON_MEMORY_REGION(At(first), (last + 1 - first) * SlotSize);
}

void TSlotPool::Trim()
{
    if (base_ == nullptr)
        return;
    size_t words = used_.size();
    while (words > 0 && used_[words - 1] == 0)
        --words;
    const size_t inUse = words * 64; // up to the last occupied slot
    end_ = std::min(end_, inUse);
    // The room a packing year leaves behind the last person is what the next years' newborns fill:
    // keeping it spares them faulting in fresh pages that were given back just before.
    const size_t room = GrowthSlots + live_ / 8;
    if (committed_ - inUse <= room + live_ / 8)
        return;
    const size_t keep = (inUse + room + GrowthSlots - 1) / GrowthSlots * GrowthSlots;
    const size_t page = 4096;
    const size_t from = (keep * SlotSize + page - 1) / page * page;
    const size_t to = committed_ * SlotSize;
    if (from < to) {
        ASAN_UNPOISON_MEMORY_REGION(base_ + from, to - from);
        madvise(base_ + from, to - from, MADV_DONTNEED);
        mprotect(base_ + from, to - from, PROT_NONE);
        const size_t columnBytes = (committed_ - keep) * sizeof(float);
        madvise(column_ + keep, columnBytes, MADV_DONTNEED);
        mprotect(column_ + keep, columnBytes, PROT_NONE);
    }
    committed_ = keep;
    used_.resize(committed_ / 64);
    cursor_ = std::min(cursor_, committed_);
}

size_t TSlotPool::NextUsed(size_t index) const
{
    size_t word = index / 64;
    if (word >= used_.size())
        return committed_;
    uint64_t taken = used_[word] & (~uint64_t{0} << (index % 64));
    while (taken == 0) {
        if (++word == used_.size())
            return committed_;
        taken = used_[word];
    }
    return word * 64 + static_cast<size_t>(std::countr_zero(taken));
}

size_t TSlotPool::FreeRunBefore(size_t index) const
{
    size_t free = 0;
    while (index > 0) {
        const size_t bit = (index - 1) % 64;
        const uint64_t below = used_[(index - 1) / 64] << (63 - bit); // bits up to index - 1, at the top
        if (below != 0) {
            const auto run = static_cast<size_t>(std::countl_zero(below));
            return free + run;
        }
        free += bit + 1;
        index -= bit + 1;
    }
    return free;
}

void TSlotPool::MarkRange(size_t from, size_t to, bool used)
{
    while (from < to) {
        const size_t bit = from % 64;
        const size_t bits = std::min<size_t>(64 - bit, to - from);
        const uint64_t mask = (bits == 64 ? ~uint64_t{0} : ((uint64_t{1} << bits) - 1)) << bit;
        if (used)
            used_[from / 64] |= mask;
        else
            used_[from / 64] &= ~mask;
        from += bits;
    }
}

size_t TSlotPool::CountUsed(size_t from, size_t to) const
{
    size_t count = 0;
    while (from < to) {
        const size_t bit = from % 64;
        const size_t bits = std::min<size_t>(64 - bit, to - from);
        const uint64_t mask = (bits == 64 ? ~uint64_t{0} : ((uint64_t{1} << bits) - 1)) << bit;
        count += static_cast<size_t>(std::popcount(used_[from / 64] & mask));
        from += bits;
    }
    return count;
}

TPackPlan PlanPacking(const TSlotPool& pool, const T_SPISOK& list)
{
    TPackPlan plan;
    if (list.First == nullptr || !pool.Owns(list.First) || !pool.Owns(list.Last))
        return plan;
    plan.FirstSlot = pool.IndexOf(list.First);
    const size_t lastSlot = pool.IndexOf(list.Last);
    plan.From = plan.FirstSlot - pool.FreeRunBefore(plan.FirstSlot);
    const auto elements = static_cast<size_t>(list.Count);
    const size_t span = lastSlot + 1 - plan.From; // when the list runs up through memory
    plan.Pack = lastSlot >= plan.FirstSlot && span > elements && span - elements > elements / 8;
    return plan;
}

void FinishWalk(TSlotPool& pool, const TPackPlan& plan, size_t packedEnd)
{
    pool.SetCursor(plan.Pack ? packedEnd : pool.End());
    pool.Trim();
}

bool FillsItsSpan(const TSlotPool& pool, const T_SPISOK& list)
{
    if (list.First == nullptr)
        return true;
    if (!pool.Owns(list.First) || !pool.Owns(list.Last))
        return false;
    const size_t first = pool.IndexOf(list.First), last = pool.IndexOf(list.Last);
    return first <= last && pool.CountUsed(first, last + 1) == static_cast<size_t>(list.Count);
}

std::vector<TChunk> PlanChunks(const TSlotPool& pool, const T_SPISOK& list, unsigned pieces, unsigned threads,
                               TTeam* team)
{
    std::vector<TChunk> chunks;
    if (list.First == nullptr)
        return chunks;
    const size_t first = pool.IndexOf(list.First), end = pool.IndexOf(list.Last) + 1;
    const size_t span = end - first;
    size_t from = first;
    for (unsigned t = 1; t <= pieces; ++t) {
        const size_t to = t == pieces ? end : std::max(from, (first + span / pieces * t) / 64 * 64);
        if (to == from)
            continue;
        chunks.push_back({from, to, 0});
        from = to;
    }
    // Each chunk's elements are counted on the thread that will walk it; their sums place the chunks.
    std::vector<size_t> counts(chunks.size());
    RunShares(team, static_cast<unsigned>(chunks.size()), threads,
              [&](unsigned c) { counts[c] = pool.CountUsed(chunks[c].From, chunks[c].To); });
    for (size_t c = 1; c < chunks.size(); ++c)
        chunks[c].FirstIndex = chunks[c - 1].FirstIndex + counts[c - 1];
    return chunks;
}
