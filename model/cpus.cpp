/*
 * Settles how many threads to use: the process-wide budget if one is set, else the CPUs counted
 * afresh.
 */
#include "cpus.h"

#include <atomic>

#include <sched.h>

namespace {
std::atomic<unsigned> budget{0}; // 0: not set
} // namespace

unsigned UsableCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    const int count = CPU_COUNT(&set);
    return count > 0 ? static_cast<unsigned>(count) : 1u;
}

unsigned ThreadBudget()
{
    // Loaded once, so the value tested is the value returned despite a concurrent store.
    const unsigned set = budget.load(std::memory_order_relaxed);
    return set != 0 ? set : UsableCpus();
}

void SetThreadBudget(unsigned threads)
{
    budget.store(threads, std::memory_order_relaxed);
}
