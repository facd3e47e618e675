// Replicates against their surroundings: standard streams closed or failing, the tool's other
// processes (if it had any) killed, a limit on processes and threads, a memory control group.
// Each case compares with the same command line run undisturbed.
#include "batch_test_support.h"
#include "control_group.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <thread>

namespace {

using batchtest::RunTool;
using batchtest::TToolRun;
using batchtest::TToolSetup;

using batchtest::FilesIn;

// The tool run on `script` in a fresh folder; what it printed and the files it left.
struct TOutcome {
    TToolRun Run;
    std::map<std::string, std::string> Files;
};

TOutcome RunScript(const std::vector<std::string>& arguments, const std::string& script,
                   TToolSetup setup = {})
{
    batchtest::TScratchDir dir;
    batchtest::WriteFile(dir / "script.txt", script);
    std::vector<std::string> all = arguments;
    all.push_back("script.txt");
    TOutcome outcome;
    outcome.Run = RunTool(dir.Path(), all, setup);
    outcome.Files = FilesIn(dir.Path());
    outcome.Files.erase("script.txt");
    return outcome;
}

// Prints, fails a load, records into a file per run and one for all.
const std::string Script = "birth 2\nrandom-age\nrecord r-{run}.csv\ntick 5\nrecord all.csv\ntick 3\ntotal\n"
                           "load missing.txt\nyear\n";

// A closed or failing standard stream loses what was meant for it, so the tool fails and says so
// where it can; the other stream and every file hold exactly what they hold otherwise.
TEST(EnsembleStreams, ClosedOrFailingStreamsNeverPassForSuccess)
{
    const std::vector<std::string> arguments = {"--runs", "3", "--jobs", "1", "--seed", "5"};
    const TOutcome undisturbed = RunScript(arguments, Script);
    ASSERT_EQ(undisturbed.Run.Status, 1); // the load fails
    ASSERT_EQ(undisturbed.Files.size(), 4u);
    struct TCase {
        const char* Name;
        std::vector<int> Closed;
        std::string StdoutPath;
        bool OutLost, ErrLost;
    };
    const TCase cases[] = {
        {"standard output closed", {1}, "", true, false},
        {"standard output full", {}, "/dev/full", true, false},
        {"standard error closed", {2}, "", false, true},
        {"both closed", {1, 2}, "", true, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TToolSetup setup;
        setup.Closed = c.Closed;
        setup.StdoutPath = c.StdoutPath;
        const TOutcome got = RunScript(arguments, Script, setup);
        EXPECT_EQ(got.Run.Status, 1);
        EXPECT_EQ(got.Files, undisturbed.Files) << "a file holds what was meant for a stream";
        if (c.StdoutPath.empty()) {
            EXPECT_EQ(got.Run.Out, c.OutLost ? "" : undisturbed.Run.Out);
        }
        const std::string lostOut = c.OutLost ? "kolonia-batch: cannot write to standard output\n" : "";
        EXPECT_EQ(got.Run.Err, c.ErrLost ? "" : undisturbed.Run.Err + lostOut);
    }

    // Without a failing command, the lost output alone is the failure.
    const std::string quiet = "birth\ntick 2\ntotal\n";
    const TOutcome fine = RunScript({"--runs", "2", "--jobs", "1"}, quiet);
    EXPECT_EQ(fine.Run.Status, 0);
    EXPECT_EQ(fine.Run.Out.size(), 2 * std::string("1 495\n").size());
    TToolSetup closedOut;
    closedOut.Closed = {1};
    for (const std::vector<std::string>& runs :
         {std::vector<std::string>{"--runs", "2", "--jobs", "1"}, std::vector<std::string>{}}) {
        const TOutcome lost = RunScript(runs, quiet, closedOut);
        EXPECT_EQ(lost.Run.Status, 1) << runs.size();
        EXPECT_EQ(lost.Run.Err, "kolonia-batch: cannot write to standard output\n") << runs.size();
    }
    // A closed standard input is no empty script.
    batchtest::TScratchDir dir;
    TToolSetup closedIn;
    closedIn.Closed = {0};
    const TToolRun noInput = RunTool(dir.Path(), {"--runs", "2"}, closedIn);
    EXPECT_EQ(noInput.Status, 2);
    EXPECT_EQ(noInput.Err, "kolonia-batch: standard input: Bad file descriptor\n");
}

// The processes whose parent is pid.
std::vector<pid_t> ChildrenOf(pid_t pid)
{
    std::vector<pid_t> children;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return children;
    while (const dirent* entry = ::readdir(proc)) {
        const pid_t candidate = static_cast<pid_t>(std::atoi(entry->d_name));
        if (candidate <= 0)
            continue;
        std::ifstream stat("/proc/" + std::to_string(candidate) + "/stat");
        std::string line;
        std::getline(stat, line);
        // "PID (COMMAND) STATE PPID ...": the command may hold blanks and parentheses.
        const size_t close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(line.substr(close + 1));
        std::string state;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == pid)
            children.push_back(candidate);
    }
    ::closedir(proc);
    return children;
}

// Whatever carries a run lives and dies with the tool: killing every other process the tool
// has while the runs go on costs no run its output, and none is reported under another's name.
TEST(EnsembleRuns, KillingTheToolsOtherProcessesLosesNoRun)
{
    const std::string script = "birth 4\nrandom-age\ntick 60\ntotal\nyear\n";
    const std::vector<std::string> arguments = {"--runs", "8", "--jobs", "2"};
    const TOutcome undisturbed = RunScript(arguments, script);
    ASSERT_EQ(undisturbed.Run.Status, 0);
    TToolSetup setup;
    int killed = 0;
    setup.WhileRunning = [&](pid_t tool) {
        // Until the tool ends, every process it made is killed as soon as it is seen.
        for (;;) {
            siginfo_t info{};
            if (::waitid(P_PID, static_cast<id_t>(tool), &info, WEXITED | WNOWAIT | WNOHANG) != 0 ||
                info.si_pid == tool)
                break;
            for (const pid_t child : ChildrenOf(tool)) {
                for (const pid_t grandchild : ChildrenOf(child))
                    killed += ::kill(grandchild, SIGKILL) == 0;
                killed += ::kill(child, SIGKILL) == 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    };
    const TOutcome got = RunScript(arguments, script, setup);
    EXPECT_EQ(got.Run.Status, undisturbed.Run.Status) << killed << " processes killed";
    EXPECT_EQ(got.Run.Out, undisturbed.Run.Out);
    EXPECT_EQ(got.Run.Err, undisturbed.Run.Err);
}

// Under a limit on processes and threads the runs wait for each other or run on fewer threads;
// none fails to start, and the output is the undisturbed one.
TEST(EnsembleRuns, ProcessLimitMakesRunsWaitNeverFail)
{
    // Colonies large enough for a step on several threads, when there are threads to be had.
    const std::string script = "birth 600\nrandom-age\ntick 2\nrecord all.csv\ntick 2\ntotal\n";
    const std::vector<std::string> arguments = {"--runs", "6", "--jobs", "6", "--seed", "3"};
    const TOutcome undisturbed = RunScript(arguments, script);
    ASSERT_EQ(undisturbed.Run.Status, 0) << undisturbed.Run.Err;
    for (const uint64_t most : {4, 5, 6}) {
        SCOPED_TRACE("pids.max " + std::to_string(most));
        TControlGroup group(PidsController, most);
        if (group.Path.empty())
            GTEST_SKIP() << "no pids control group can be made here:" << group.Reason;
        TToolSetup setup;
        setup.Group = group.Procs();
        const TOutcome got = RunScript(arguments, script, setup);
        EXPECT_EQ(got.Run.Status, 0);
        EXPECT_EQ(got.Run.Out, undisturbed.Run.Out);
        EXPECT_EQ(got.Run.Err, "");
        EXPECT_EQ(got.Files, undisturbed.Files);
    }
}

// In a memory control group that holds one run at a time with room to spare but not four, four
// runs at once are never killed for memory. A run that runs short beside the others is made again
// with fewer at once, so runs that each fit alone all end as they do alone; a run that does not
// fit even alone ends with "Out of memory" on its command's line, and the others go on.
TEST(EnsembleRuns, MemoryGroupEndsARunNeverTheTool)
{
    constexpr uint64_t Limit = 300u << 20;
    TControlGroup group(MemoryController, Limit);
    if (group.Path.empty())
        GTEST_SKIP() << "no memory control group can be made here:" << group.Reason;
    const std::vector<std::string> arguments = {"--runs", "4", "--jobs", "4"};
    // About 1.5 million persons a run: some 110 MB at the peak of a step.
    const std::string script = "birth 3000\ntick 3\ntotal\n";
    const TOutcome alone = RunScript({"--runs", "4", "--jobs", "1"}, script);
    ASSERT_EQ(alone.Run.Status, 0) << alone.Run.Err;
    ASSERT_EQ(batchtest::Lines(alone.Run.Out).size(), 4u);

    TToolSetup setup;
    setup.Group = group.Procs();
    const TOutcome got = RunScript(arguments, script, setup);
    ASSERT_EQ(got.Run.Signal, 0) << "killed by signal " << got.Run.Signal;
    EXPECT_EQ(got.Run.Status, 0);
    EXPECT_EQ(got.Run.Out, alone.Run.Out);
    EXPECT_EQ(got.Run.Err, "");

    // Too large even alone: each run says so on its line, and the tool is not killed.
    const TOutcome tooLarge = RunScript(arguments, "total\nbirth 9000\ntotal\n", setup);
    ASSERT_EQ(tooLarge.Run.Signal, 0) << "killed by signal " << tooLarge.Run.Signal;
    EXPECT_EQ(tooLarge.Run.Status, 1);
    EXPECT_EQ(tooLarge.Run.Out, "1 0\n2 0\n3 0\n4 0\n");
    std::string expected;
    for (int r = 1; r <= 4; ++r)
        expected += "kolonia-batch: run " + std::to_string(r) + ": line 2: birth 9000: Out of memory\n";
    EXPECT_EQ(tooLarge.Run.Err, expected);
}

} // namespace
