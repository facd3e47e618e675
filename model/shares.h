// Work divided among a few threads for the length of one call. The threads are kept between calls,
// parked, so that a step of a large colony, which divides its work several times, does not pay for
// starting a dozen threads each time. Starting a thread can fail (a process limit, no memory for its
// stack); the work then goes on with the threads there are, never half done and never waiting for a
// thread that does not exist.
#pragma once

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <utility>
#include <vector>

// Tells the processor that this thread is waiting for another: a pause of a few dozen cycles.
inline void PauseAWhile()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Waits until another thread of the same team sets `done`, which it does within microseconds: by
// looking, and after a while by giving the CPU up now and then, so that on a machine with fewer free
// CPUs than threads the one waited for gets to run.
inline void WaitFor(const std::atomic<bool>& done)
{
    for (unsigned looks = 0; !done.load(std::memory_order_acquire); ++looks) {
        if (looks < 2000)
            PauseAWhile();
        else
            std::this_thread::yield();
    }
}

// Runs member(context, m, members) once for each m in 0..members-1, member 0 on the calling thread
// and the others on kept threads, and returns once all have returned; members (at least 1, at most
// `wanted`) is how many threads could be had. member must not throw. A call made while another is
// under way (from another thread, or from within a member) gets threads of its own for the call. A
// process that forks gives its child a team of its own; a member itself must not fork.
using TTeamMember = void (*)(void* context, unsigned member, unsigned members);
void RunTeamMembers(unsigned wanted, TTeamMember member, void* context);

// A team of up to `wanted` threads, the calling thread member 0: work(member, members) runs once on
// each, where `members` is how many could be had (at least 1), known before any member begins.
// The first failure of any member is raised again on the calling thread once all have finished.
template <typename Work> void RunTeam(unsigned wanted, Work&& work)
{
    if (wanted <= 1) {
        work(0u, 1u);
        return;
    }
    struct TCall {
        Work& work;
        std::vector<std::exception_ptr> failures;
    } call{work, std::vector<std::exception_ptr>(wanted)};
    RunTeamMembers(
        wanted,
        [](void* context, unsigned member, unsigned members) {
            auto& c = *static_cast<TCall*>(context);
            try {
                c.work(member, members);
            } catch (...) {
                c.failures[member] = std::current_exception();
            }
        },
        &call);
    for (const std::exception_ptr& failure : call.failures)
        if (failure)
            std::rethrow_exception(failure);
}

// Shares 0..shares-1 of a work whose shares are independent of each other: each runs exactly once,
// on whichever member of a team of up to `threads` threads takes it first, so that members whose
// shares went quickly take more; share 0 runs on the calling thread. The first failure of any share
// is raised again on the calling thread once every share has run.
template <typename Work> void RunShares(unsigned shares, unsigned threads, Work&& work)
{
    if (shares <= 1 || threads <= 1) {
        std::exception_ptr failure;
        for (unsigned share = 0; share < shares; ++share) {
            try {
                work(share);
            } catch (...) {
                if (!failure)
                    failure = std::current_exception();
            }
        }
        if (failure)
            std::rethrow_exception(failure);
        return;
    }
    std::vector<std::exception_ptr> failures(shares);
    std::atomic<unsigned> next{1};
    RunTeam(std::min(shares, threads), [&](unsigned member, unsigned) {
        for (unsigned share = member == 0 ? 0 : next.fetch_add(1, std::memory_order_relaxed); share < shares;
             share = next.fetch_add(1, std::memory_order_relaxed)) {
            try {
                work(share);
            } catch (...) {
                failures[share] = std::current_exception();
            }
        }
    });
    for (const std::exception_ptr& failure : failures)
        if (failure)
            std::rethrow_exception(failure);
}

// The same with a thread for every share.
template <typename Work> void RunShares(unsigned shares, Work&& work)
{
    RunShares(shares, shares, std::forward<Work>(work));
}
