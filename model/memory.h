// What the machine has room for, and the one budget of memory that every colony of a process
// asks before it grows.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

// Where the memory probe looks: the system's /proc and /sys under Root ("" for the real ones,
// another folder for a copy), and the limits of the address space and the data segment in
// bytes, UINT64_MAX for none.
struct TMemorySources {
    std::string Root;
    uint64_t AddressSpaceLimit = UINT64_MAX;
    uint64_t DataLimit = UINT64_MAX;
};

// What this process can still take, in bytes: the least of the machine's available memory, the
// room left in each memory control group that holds the process and in every group above it
// (cgroup v1 and v2: the limit less the usage, file pages the kernel may drop counted as free),
// and the room under the address-space and data limits. UINT64_MAX when nothing is known.
uint64_t AvailableMemory(const TMemorySources& sources);
// The same for the running process and its own limits.
uint64_t AvailableMemory();

// The memory a process's colonies may grow into. The front end makes one and gives it to every
// colony it makes (T_KOLONIA::SetMemoryBudget), so that colonies growing side by side on threads
// of one process share what the machine has room for: the room is that of the process, not of one
// colony. A colony asks before it commits memory for persons (births, a step's newborns, a load)
// and before a save's buffers; an ask that does not fit throws std::bad_alloc before any
// allocator is called, so a process held in a memory control group fails cleanly instead of
// being killed.
//
// The room is probed (AvailableMemory) for every large ask, and for small ones (a pool's growth by
// a few megabytes) when the asks since the last probe exhaust what it allowed: three quarters of
// what was free then less a reserve for everything else the process needs. Memory given back,
// and limits set meanwhile, are seen by the next probe.
class TMemoryBudget {
public:
    // What the machine has room for: the probe of this process.
    TMemoryBudget();
    // The room as `probe` tells it (in bytes), for tests and fixed limits.
    explicit TMemoryBudget(std::function<uint64_t()> probe);
    TMemoryBudget(const TMemoryBudget&) = delete;
    TMemoryBudget& operator=(const TMemoryBudget&) = delete;

    // Takes `bytes` the caller is about to commit; throws std::bad_alloc when they do not fit.
    void Take(uint64_t bytes);
    // Whether `bytes` would fit now, taking nothing; throws std::bad_alloc when they would not.
    void Require(uint64_t bytes);

    // Kept free of the room for what the process needs beyond the colonies' asks (stacks, the
    // heap, the file cache of a save).
    static constexpr uint64_t Reserve = uint64_t{32} << 20;
    // Above this one ask is refused without a probe: more than any address space can hold.
    static constexpr uint64_t MostAtOnce = uint64_t{1} << 46;
    // An ask of this much or more is checked against a fresh probe.
    static constexpr uint64_t FreshAbove = uint64_t{64} << 20;

private:
    // Fits `bytes` into the allowance, probing again when the last one does not hold them.
    void Fit(uint64_t bytes);

    std::function<uint64_t()> probe_;
    std::mutex mutex_;
    uint64_t allowed_ = 0; // what the last probe allowed
    uint64_t taken_ = 0;   // asked since then
    bool probed_ = false;
};
