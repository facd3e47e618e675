// Teams of threads kept between calls: every member runs once per call, whoever calls and however
// the calls nest, and a failure reaches the caller.
#include "shares.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs a team of `wanted` on `team`'s threads (none: threads started for the call) and checks that members
// 0..members-1 each ran exactly once, member 0 on the calling thread, all told the same number of members.
bool TeamRunsEachMemberOnce(TTeam* team, unsigned wanted)
{
    std::vector<std::atomic<int>> runs(wanted);
    std::atomic<unsigned> told{0};
    std::atomic<bool> agreed{true}, zeroHere{false};
    const std::thread::id caller = std::this_thread::get_id();
    RunTeam(team, wanted, [&](unsigned member, unsigned members) {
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
    // Calls of different sizes in a row, as a step makes them, reuse and grow the kept team; and
    // the same with threads started for each call.
    TTeam team;
    for (TTeam* kept : {&team, static_cast<TTeam*>(nullptr)})
        for (unsigned wanted : {1u, 2u, 7u, 3u, 16u, 7u, 1u, 5u})
            for (int call = 0; call < 20; ++call)
                ASSERT_TRUE(TeamRunsEachMemberOnce(kept, wanted))
                    << wanted << " wanted, call " << call << (kept ? "" : ", no team");
    EXPECT_EQ(team.Kept(), 15u) << "the most members asked for, less the caller";
}

TEST(SharesTest, CallsFromWithinAMemberAndFromOtherThreadsEachGetATeam)
{
    // A member that calls again, while its own call holds the kept team.
    TTeam team;
    std::atomic<int> inner{0};
    RunTeam(&team, 4, [&](unsigned, unsigned) {
        if (TeamRunsEachMemberOnce(&team, 3))
            inner.fetch_add(1);
    });
    EXPECT_GE(inner.load(), 1);
    // Several threads calling at once.
    std::atomic<int> good{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t)
        callers.emplace_back([&] {
            for (int call = 0; call < 50; ++call)
                good.fetch_add(TeamRunsEachMemberOnce(&team, 4) ? 1 : 0);
        });
    for (std::thread& caller : callers)
        caller.join();
    EXPECT_EQ(good.load(), 4 * 50);
}

TEST(SharesTest, SharesRunOnceEachOnFewerThreadsAndFailuresComeBack)
{
    TTeam team;
    for (unsigned threads : {1u, 2u, 5u}) {
        std::vector<std::atomic<int>> runs(37);
        RunShares(&team, 37, threads, [&](unsigned share) { runs[share].fetch_add(1); });
        for (unsigned share = 0; share < 37; ++share)
            EXPECT_EQ(runs[share].load(), 1) << threads << " threads, share " << share;
        // Every share runs even when some fail; the caller hears of a failure.
        std::atomic<int> ran{0};
        EXPECT_THROW(RunShares(&team, 37, threads,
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
    TTeam team;
    ASSERT_TRUE(TeamRunsEachMemberOnce(&team, 6)); // the parent's team is kept, parked
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child has none of the parent's threads: waiting for them would hang, which the alarm
        // turns into a failure.
        alarm(60);
        bool ok = true;
        for (int call = 0; call < 10; ++call)
            ok = ok && TeamRunsEachMemberOnce(&team, 6);
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(TeamRunsEachMemberOnce(&team, 6));
}

// The threads this process runs now.
int Threads()
{
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)entry;
        ++count;
    }
    return count;
}

// The same once threads that were joined have left the system's list too, which may take a moment
// after the join: the count when it comes to `expected`, or the last one seen.
int ThreadsSettlingAt(int expected)
{
    int count = Threads();
    for (int look = 0; look < 200 && count != expected; ++look) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        count = Threads();
    }
    return count;
}

// A team's threads are its own: two teams keep threads side by side, and each team's end with it.
TEST(SharesTest, ATeamsThreadsEndWithIt)
{
    const int before = Threads();
    {
        auto first = std::make_unique<TTeam>();
        TTeam second;
        ASSERT_TRUE(TeamRunsEachMemberOnce(first.get(), 6));
        ASSERT_TRUE(TeamRunsEachMemberOnce(&second, 4));
        EXPECT_EQ(ThreadsSettlingAt(before + 5 + 3), before + 5 + 3);
        first.reset();
        EXPECT_EQ(ThreadsSettlingAt(before + 3), before + 3);
        ASSERT_TRUE(TeamRunsEachMemberOnce(&second, 4));
    }
    EXPECT_EQ(ThreadsSettlingAt(before), before);
}

} // namespace
