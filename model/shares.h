// Work divided among a few threads for the length of one call: share 0 runs on the calling thread,
// the others on threads of their own, and the call returns once every share is done. The first
// failure of any share is raised again on the calling thread.
#pragma once

#include <exception>
#include <thread>
#include <vector>

template <typename Work> void RunShares(unsigned shares, Work&& work)
{
    if (shares <= 1) {
        work(0u);
        return;
    }
    std::vector<std::exception_ptr> failures(shares);
    auto guarded = [&](unsigned share) {
        try {
            work(share);
        } catch (...) {
            failures[share] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(shares - 1);
    try {
        for (unsigned share = 1; share < shares; ++share)
            threads.emplace_back(guarded, share);
    } catch (...) {
        // No thread to be had: whatever did not start runs here.
        for (unsigned share = static_cast<unsigned>(threads.size()) + 1; share < shares; ++share)
            guarded(share);
    }
    guarded(0);
    for (std::thread& thread : threads)
        thread.join();
    for (const std::exception_ptr& failure : failures)
        if (failure)
            std::rethrow_exception(failure);
}
