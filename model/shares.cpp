#include "shares.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>

#include <unistd.h>

namespace {

// How many times a thread that has done its part looks for the next call before it sleeps: a step
// makes several calls in a row, and a sleeping thread takes tens of microseconds to wake. About a
// tenth of a millisecond.
constexpr int LooksBeforeSleep = 4000;

constexpr unsigned MostMembers = 0xFFFF;

// Waits until `value` is no longer `from`, looking for the change `looks` times before sleeping on
// it; returns the new value.
template <typename T> T AwaitChange(const std::atomic<T>& value, T from, int looks)
{
    for (T now = value.load(std::memory_order_acquire);; now = value.load(std::memory_order_acquire)) {
        if (now != from)
            return now;
        if (looks > 0) {
            --looks;
            PauseAWhile();
        } else {
            value.wait(from, std::memory_order_acquire);
        }
    }
}

// The handles of threads that a forked child does not have: neither joined nor destroyed, which
// would wait for them or end the process.
void Abandon(std::vector<std::thread>&& threads)
{
    new std::vector<std::thread>(std::move(threads));
}

// A team started for one call, when the kept one is busy.
void RunOwnTeam(unsigned wanted, TTeamMember member, void* context)
{
    std::atomic<unsigned> members{0};
    auto run = [&](unsigned m) {
        members.wait(0);
        member(context, m, members.load());
    };
    std::vector<std::thread> threads;
    threads.reserve(wanted - 1);
    try {
        for (unsigned m = 1; m < wanted; ++m)
            threads.emplace_back(run, m);
    } catch (...) {
        // No more threads to be had: the team is those that started.
    }
    members.store(static_cast<unsigned>(threads.size()) + 1);
    members.notify_all();
    run(0);
    for (std::thread& thread : threads)
        thread.join();
}

} // namespace

TTeam::~TTeam()
{
    if (threads_.empty())
        return;
    if (pid_ != ::getpid()) {
        // A forked child's copy: the threads are the parent's, and there is nothing to join here.
        Abandon(std::move(threads_));
        return;
    }
    const uint64_t number = (call_.load(std::memory_order_relaxed) >> 16) + 1;
    call_.store(number << 16, std::memory_order_release); // no members: the threads end
    call_.notify_all();
    for (std::thread& thread : threads_)
        thread.join();
}

void TTeam::StartAfresh()
{
    if (!threads_.empty())
        Abandon(std::move(threads_));
    threads_.clear();
    call_.store(0, std::memory_order_relaxed);
    running_.store(0, std::memory_order_relaxed);
    pid_ = ::getpid();
}

void TTeam::Serve(unsigned index, uint64_t seen)
{
    // A thread left out of the last call (a smaller team than the kept one) sleeps at once.
    bool servedLast = true;
    for (;;) {
        const uint64_t call = AwaitChange(call_, seen, servedLast ? LooksBeforeSleep : 0);
        seen = call;
        const auto members = static_cast<unsigned>(call & MostMembers);
        if (members == 0)
            return;
        servedLast = index < members;
        if (!servedLast)
            continue;
        member_(context_, index, members);
        if (running_.fetch_sub(1, std::memory_order_acq_rel) == 1)
            running_.notify_one();
    }
}

bool TTeam::TryRun(unsigned wanted, TTeamMember member, void* context)
{
    // A flag, not a lock: a member calling again holds it already, on the same thread.
    if (busy_.exchange(true, std::memory_order_acquire))
        return false;
    struct TRelease {
        std::atomic<bool>& busy;
        ~TRelease() { busy.store(false, std::memory_order_release); }
    } release{busy_};
    if (pid_ != ::getpid())
        StartAfresh();
    while (Kept() + 1 < wanted) {
        try {
            const auto index = Kept() + 1;
            threads_.emplace_back(&TTeam::Serve, this, index, call_.load(std::memory_order_relaxed));
        } catch (...) {
            break; // no more threads to be had: the team is those kept
        }
    }
    const unsigned members = std::min(wanted, Kept() + 1);
    if (members <= 1) {
        member(context, 0, 1);
        return true;
    }
    member_ = member;
    context_ = context;
    running_.store(members - 1, std::memory_order_relaxed);
    const uint64_t number = (call_.load(std::memory_order_relaxed) >> 16) + 1;
    call_.store(number << 16 | members, std::memory_order_release);
    call_.notify_all();
    member(context, 0, members);
    for (unsigned running = running_.load(std::memory_order_acquire); running != 0;)
        running = AwaitChange(running_, running, LooksBeforeSleep);
    return true;
}

void RunTeamMembers(TTeam* team, unsigned wanted, TTeamMember member, void* context)
{
    wanted = std::min(wanted, MostMembers);
    if (wanted <= 1) {
        member(context, 0, 1);
        return;
    }
    if (team == nullptr || !team->TryRun(wanted, member, context))
        RunOwnTeam(wanted, member, context);
}
