// Work divided among a few threads for the length of one call. A colony keeps its threads between
// calls, parked, in a team of its own (TTeam), so that a step of a large colony, which divides its
// work several times, does not pay for starting a dozen threads each time; work given no team
// starts threads for the call. Starting a thread can fail (a process limit, no memory for its
// stack); the work then goes on with the threads there are, never half done and never waiting for a
// thread that does not exist.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <thread>
#include <utility>
#include <vector>

#include <sys/types.h>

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

using TTeamMember = void (*)(void* context, unsigned member, unsigned members);

// Threads kept between calls, parked, for one owner's work (a colony's). Its threads end and are
// joined when it goes. A process that forks gives its child none of the team's threads: the child's
// copy starts again without them. A member itself must not fork.
class TTeam {
public:
    TTeam() = default;
    ~TTeam();
    TTeam(const TTeam&) = delete;
    TTeam& operator=(const TTeam&) = delete;

    // See RunTeamMembers; returns false, running nothing, while the team is busy with a call.
    bool TryRun(unsigned wanted, TTeamMember member, void* context);
    // The threads kept now.
    unsigned Kept() const { return static_cast<unsigned>(threads_.size()); }

private:
    void Serve(unsigned index, uint64_t seen);
    // After a fork, the child's copy: no thread of the parent's is here.
    void StartAfresh();

    std::atomic<bool> busy_{false}; // taken by the caller for a whole call
    // The call, published as one word: its number above and its number of members in the low 16
    // bits, so that a thread reads both at once and one that slept through calls it had no part in
    // never mistakes one call for another. Members 0 ends the threads.
    std::atomic<uint64_t> call_{0};
    std::atomic<unsigned> running_{0}; // members other than 0 still at work
    TTeamMember member_ = nullptr;
    void* context_ = nullptr;
    std::vector<std::thread> threads_; // members 1..Kept()
    pid_t pid_ = 0;                    // the process the threads run in
};

// Runs member(context, m, members) once for each m in 0..members-1, member 0 on the calling thread
// and the others on the team's kept threads (none given: threads started for the call), and
// returns once all have returned; members (at least 1, at most `wanted`) is how many threads could
// be had. member must not throw. A call made while the team is busy (from another thread, or from
// within a member) gets threads of its own for the call.
void RunTeamMembers(TTeam* team, unsigned wanted, TTeamMember member, void* context);

// A team of up to `wanted` threads, the calling thread member 0: work(member, members) runs once on
// each, where `members` is how many could be had (at least 1), known before any member begins.
// The first failure of any member is raised again on the calling thread once all have finished.
// The threads are the team's (nullptr: started for the call).
template <typename Work> void RunTeam(TTeam* team, unsigned wanted, Work&& work)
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
        team, wanted,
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
// is raised again on the calling thread once every share has run. The threads are the team's
// (nullptr: started for the call).
template <typename Work> void RunShares(TTeam* team, unsigned shares, unsigned threads, Work&& work)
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
    RunTeam(team, std::min(shares, threads), [&](unsigned member, unsigned) {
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
template <typename Work> void RunShares(TTeam* team, unsigned shares, Work&& work)
{
    RunShares(team, shares, shares, std::forward<Work>(work));
}
