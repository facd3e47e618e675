#include "shares.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>

#include <pthread.h>

namespace {

// How many times a thread that has done its part looks for the next call before it sleeps: a step
// makes several calls in a row, and a sleeping thread takes tens of microseconds to wake. About a
// tenth of a millisecond.
constexpr int LooksBeforeSleep = 4000;

// The kept threads, numbered 1..Kept, and the call they serve. A call is published as one word, its
// number above and its number of members in the low 16 bits, so that a thread reads both at once and
// a thread that slept through calls it had no part in never mistakes one call for another.
struct TKeptTeam {
    std::atomic<bool> Busy{false}; // taken by the caller for a whole call
    std::atomic<uint64_t> Call{0};
    std::atomic<unsigned> Running{0}; // members other than 0 still at work
    TTeamMember Member = nullptr;
    void* Context = nullptr;
    unsigned Kept = 0;
};
constexpr unsigned MostMembers = 0xFFFF;

// Never destroyed: its threads wait on it until the process ends. A child process made by fork has
// none of the parent's threads, and starts with a team of its own.
TKeptTeam* keptTeam = nullptr;

TKeptTeam& Team()
{
    static const bool once = [] {
        keptTeam = new TKeptTeam();
        pthread_atfork(nullptr, nullptr, [] { keptTeam = new TKeptTeam(); });
        return true;
    }();
    (void)once;
    return *keptTeam;
}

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

void Serve(TKeptTeam* team, unsigned index, uint64_t seen)
{
    // A thread left out of the last call (a smaller team than the kept one) sleeps at once.
    bool servedLast = true;
    for (;;) {
        const uint64_t call = AwaitChange(team->Call, seen, servedLast ? LooksBeforeSleep : 0);
        seen = call;
        const auto members = static_cast<unsigned>(call & MostMembers);
        servedLast = index < members;
        if (!servedLast)
            continue;
        team->Member(team->Context, index, members);
        if (team->Running.fetch_sub(1, std::memory_order_acq_rel) == 1)
            team->Running.notify_one();
    }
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

void RunTeamMembers(unsigned wanted, TTeamMember member, void* context)
{
    wanted = std::min(wanted, MostMembers);
    if (wanted <= 1) {
        member(context, 0, 1);
        return;
    }
    TKeptTeam& team = Team();
    // A flag, not a lock: a member calling again holds it already, on the same thread.
    if (team.Busy.exchange(true, std::memory_order_acquire)) {
        RunOwnTeam(wanted, member, context);
        return;
    }
    struct TRelease {
        std::atomic<bool>& busy;
        ~TRelease() { busy.store(false, std::memory_order_release); }
    } release{team.Busy};
    while (team.Kept + 1 < wanted) {
        try {
            std::thread(Serve, &team, team.Kept + 1, team.Call.load(std::memory_order_relaxed)).detach();
        } catch (...) {
            break; // no more threads to be had: the team is those kept
        }
        ++team.Kept;
    }
    const unsigned members = std::min(wanted, team.Kept + 1);
    if (members <= 1) {
        member(context, 0, 1);
        return;
    }
    team.Member = member;
    team.Context = context;
    team.Running.store(members - 1, std::memory_order_relaxed);
    const uint64_t number = (team.Call.load(std::memory_order_relaxed) >> 16) + 1;
    team.Call.store(number << 16 | members, std::memory_order_release);
    team.Call.notify_all();
    member(context, 0, members);
    for (unsigned running = team.Running.load(std::memory_order_acquire); running != 0;)
        running = AwaitChange(team.Running, running, LooksBeforeSleep);
}
