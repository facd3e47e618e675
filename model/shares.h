// Work divided among a few threads for the length of one call. Starting a thread can fail (a
// process limit, no memory for its stack); the work then goes on with the threads there are, never
// half done and never waiting for a thread that does not exist.
#pragma once

#include <atomic>
#include <exception>
#include <thread>
#include <vector>

// A team of up to `wanted` threads, the calling thread member 0: work(member, members) runs once on
// each, where `members` is how many could be started (at least 1), known before any member begins.
// The first failure of any member is raised again on the calling thread once all have finished.
template <typename Work> void RunTeam(unsigned wanted, Work&& work)
{
    if (wanted <= 1) {
        work(0u, 1u);
        return;
    }
    std::atomic<unsigned> members{0};
    std::vector<std::exception_ptr> failures(wanted);
    auto member = [&](unsigned m) {
        members.wait(0);
        try {
            work(m, members.load());
        } catch (...) {
            failures[m] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(wanted - 1);
    try {
        for (unsigned m = 1; m < wanted; ++m)
            threads.emplace_back(member, m);
    } catch (...) {
        // No more threads to be had: the team is those that started.
    }
    members.store(static_cast<unsigned>(threads.size()) + 1);
    members.notify_all();
    member(0);
    for (std::thread& thread : threads)
        thread.join();
    for (const std::exception_ptr& failure : failures)
        if (failure)
            std::rethrow_exception(failure);
}

// Shares 0..shares-1 of a work whose shares are independent of each other: each runs exactly once,
// on whichever member of a team of up to `shares` threads, share 0 on the calling thread. The first
// failure of any share is raised again on the calling thread once every share has run.
template <typename Work> void RunShares(unsigned shares, Work&& work)
{
    if (shares <= 1) {
        work(0u);
        return;
    }
    std::vector<std::exception_ptr> failures(shares);
    RunTeam(shares, [&](unsigned member, unsigned members) {
        for (unsigned share = member; share < shares; share += members) {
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
