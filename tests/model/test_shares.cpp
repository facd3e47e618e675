// Teams of threads kept between calls: every member runs once per call, whoever calls and however
// the calls nest, and a failure reaches the caller.
#include "shares.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs a team of `wanted` and checks that members 0..members-1 each ran exactly once, member 0 on
// the calling thread, all told the same number of members.
bool TeamRunsEachMemberOnce(unsigned wanted)
{
    std::vector<std::atomic<int>> runs(wanted);
    std::atomic<unsigned> told{0};
    std::atomic<bool> agreed{true}, zeroHere{false};
    const std::thread::id caller = std::this_thread::get_id();
    RunTeam(wanted, [&](unsigned member, unsigned members) {
        runs[member].fetch_add(1);
        unsigned expected = 0;
        if (!told.compare_exchange_strong(expected, members) && expected != members)
            agreed = false;
        if (member == 0)
            zeroHere = std::this_thread::get_id() == caller;
    });
    const unsigned members = told.load();
    bool ok = agreed && zeroHere && members >= 1 && members <= wanted;
    for (unsigned m = 0; m < wanted; ++m)
        ok = ok && runs[m].load() == (m < members ? 1 : 0);
    return ok;
}

TEST(SharesTest, EveryMemberRunsOnceInCallAfterCall)
{
    // Calls of different sizes in a row, as a step makes them, reuse and grow the kept team.
    for (unsigned wanted : {1u, 2u, 7u, 3u, 16u, 7u, 1u, 5u})
        for (int call = 0; call < 20; ++call)
            ASSERT_TRUE(TeamRunsEachMemberOnce(wanted)) << wanted << " wanted, call " << call;
}

TEST(SharesTest, CallsFromWithinAMemberAndFromOtherThreadsEachGetATeam)
{
    // A member that calls again, while its own call holds the kept team.
    std::atomic<int> inner{0};
    RunTeam(4, [&](unsigned, unsigned) {
        if (TeamRunsEachMemberOnce(3))
            inner.fetch_add(1);
    });
    EXPECT_GE(inner.load(), 1);
    // Several threads calling at once.
    std::atomic<int> good{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t)
        callers.emplace_back([&] {
            for (int call = 0; call < 50; ++call)
                good.fetch_add(TeamRunsEachMemberOnce(4) ? 1 : 0);
        });
    for (std::thread& caller : callers)
        caller.join();
    EXPECT_EQ(good.load(), 4 * 50);
}

TEST(SharesTest, SharesRunOnceEachOnFewerThreadsAndFailuresComeBack)
{
    for (unsigned threads : {1u, 2u, 5u}) {
        std::vector<std::atomic<int>> runs(37);
        RunShares(37, threads, [&](unsigned share) { runs[share].fetch_add(1); });
        for (unsigned share = 0; share < 37; ++share)
            EXPECT_EQ(runs[share].load(), 1) << threads << " threads, share " << share;
        // Every share runs even when some fail; the caller hears of a failure.
        std::atomic<int> ran{0};
        EXPECT_THROW(RunShares(37, threads,
                               [&](unsigned share) {
                                   ran.fetch_add(1);
                                   if (share % 10 == 3)
                                       throw std::runtime_error("share failed");
                               }),
                     std::runtime_error);
        EXPECT_EQ(ran.load(), 37) << threads << " threads";
    }
}

TEST(SharesTest, AChildProcessMakesATeamOfItsOwn)
{
    ASSERT_TRUE(TeamRunsEachMemberOnce(6)); // the parent's team is kept, parked
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child has none of the parent's threads: waiting for them would hang, which the alarm
        // turns into a failure.
        alarm(60);
        bool ok = true;
        for (int call = 0; call < 10; ++call)
            ok = ok && TeamRunsEachMemberOnce(6);
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(TeamRunsEachMemberOnce(6));
}

} // namespace
