// The kolonia-batch program itself: its command line, standard input, exit statuses and messages.
#include "actions.h"
#include "batch_test_support.h"
#include "control_group.h"
#include "random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using batchtest::FileExists;
using batchtest::RunTool;
using batchtest::TToolRun;
using batchtest::TToolSetup;

class ToolTest : public ::testing::Test {
protected:
    batchtest::TScratchDir dir;
};

TEST_F(ToolTest, ReadsTheScriptFromAFileOrStandardInput)
{
    const std::string script = "birth\nmen\ntick 2\nyear\n";
    batchtest::WriteFile(dir / "run.txt", script);
    for (const TToolRun& run : {RunTool(dir.Path(), {"run.txt"}), RunTool(dir.Path(), {}, script),
                                RunTool(dir.Path(), {"-"}, script)}) {
        EXPECT_EQ(run.Status, 0);
        EXPECT_EQ(run.Out, "264\n2\n");
        EXPECT_EQ(run.Err, "");
    }
}

// The tool's kolon.txt is the one the window's actions write for a colony driven the same way from
// a fresh generator, and its bytes are pinned: the same script gives the same file everywhere.
TEST_F(ToolTest, GoldenColonyFile)
{
    const TToolRun run =
        RunTool(dir.Path(), {}, "birth\nbirth\nrandom-age\ntick 30\nwar\ntick 2\nchildren\nsave\n");
    EXPECT_EQ(run.Status, 0);
    EXPECT_EQ(run.Err, "");

    T_KOLONIA kolonia;
    TCanvas image(actions::ImageWidth, actions::ImageHeight);
    actions::Birth(kolonia);
    actions::Birth(kolonia);
    actions::RandomAge(kolonia);
    for (int i = 0; i < 30; ++i)
        actions::Tick(kolonia, image);
    actions::War(kolonia);
    actions::Tick(kolonia, image);
    actions::Tick(kolonia, image);
    actions::Children(kolonia);
    actions::Write(kolonia, dir / "direct.txt");

    const std::string file = batchtest::ReadFile(dir / "kolon.txt");
    EXPECT_TRUE(file == batchtest::ReadFile(dir / "direct.txt")) << "the tool's kolon.txt differs";
    EXPECT_EQ(file.size(), 52020u);
    EXPECT_EQ(batchtest::Fnv1a(file), 4433893831432013863u);
}

// Loading brings back the saved colony, its year included.
TEST_F(ToolTest, LoadRestoresTheSavedColony)
{
    const TToolRun run = RunTool(
        dir.Path(), {}, "birth\ntick 3\ntotal\nsave\ntick 5\nbirth\nload\nyear\ntotal\nsave again.txt\n");
    EXPECT_EQ(run.Status, 0);
    EXPECT_EQ(run.Err, "");
    const std::string total = run.Out.substr(0, run.Out.find('\n'));
    EXPECT_EQ(run.Out, total + "\n3\n" + total + "\n");
    EXPECT_EQ(batchtest::ReadFile(dir / "again.txt"), batchtest::ReadFile(dir / "kolon.txt"));
}

// Nothing runs when any line is wrong: not even the save before the bad line.
TEST_F(ToolTest, ScriptErrorsStopEverythingWithStatus2)
{
    const TToolRun run = RunTool(dir.Path(), {}, "save\nmen\nfly away\n\ntick x\n");
    EXPECT_EQ(run.Status, 2);
    EXPECT_EQ(run.Out, "");
    EXPECT_EQ(run.Err, "kolonia-batch: line 3: unknown command 'fly'\n"
                       "kolonia-batch: line 5: tick: the count must be a whole number >= 0, not \"x\"\n");
    EXPECT_FALSE(FileExists(dir / "kolon.txt"));
}

TEST_F(ToolTest, FailingCommandGivesStatus1AndTheRunGoesOn)
{
    const TToolRun run = RunTool(dir.Path(), {}, "birth\nload\ntotal\n");
    EXPECT_EQ(run.Status, 1);
    EXPECT_EQ(run.Out, "500\n");
    EXPECT_EQ(run.Err, "kolonia-batch: line 2: load kolon.txt: File not found.\n");
}

TEST_F(ToolTest, CommandLine)
{
    struct TCase {
        std::vector<std::string> Arguments;
        int Status;
        std::string Err;
    };
    const std::string usage = "Usage: kolonia-batch [--generator G] [--seed S] [--runs K [--only A-B] [--fan "
                              "FILE]] [--jobs J] [SCRIPT]\n"
                              "  or:  kolonia-batch --generator colony [--seed S] --seeds K\n"
                              "  or:  kolonia-batch --merge [--record FILE] [--fan FILE] RECORD...\n"
                              "  or:  kolonia-batch --print-rates\n"
                              "  or:  kolonia-batch --help | --version\n";
    const std::vector<TCase> cases = {
        {{"missing.txt"}, 2, "kolonia-batch: missing.txt: No such file or directory\n"},
        {{"."}, 2, "kolonia-batch: .: Is a directory\n"},
        {{"a", "b"}, 2, "kolonia-batch: too many arguments\n" + usage},
        {{"--verbose"}, 2, "kolonia-batch: unknown option --verbose\n" + usage},
        {{"-x"}, 2, "kolonia-batch: unknown option -x\n" + usage},
        {{"--runs"}, 2, "kolonia-batch: --runs needs a value, a whole number 1..4294967295\n" + usage},
        {{"--runs", "0"},
         2,
         "kolonia-batch: --runs: the value must be a whole number 1..4294967295, not \"0\"\n" + usage},
        {{"--runs=4294967296"},
         2,
         "kolonia-batch: --runs: the value must be a whole number 1..4294967295, not \"4294967296\"\n" +
             usage},
        {{"--generator", "colony", "--runs=65537"},
         2,
         "kolonia-batch: --runs: the value must be a whole number 1..65536 under --generator colony, not "
         "\"65537\"\n" +
             usage},
        {{"--generator", "mt19937"},
         2,
         "kolonia-batch: --generator: the value must be colony or pcg32, not \"mt19937\"\n" + usage},
        {{"--generator"}, 2, "kolonia-batch: --generator: the value must be colony or pcg32\n" + usage},
        {{"--only", "3"},
         2,
         "kolonia-batch: --only: the value must be A-B, whole numbers 1 <= A <= B, not \"3\"\n" + usage},
        {{"--runs", "9", "--only", "0-2"},
         2,
         "kolonia-batch: --only: the value must be A-B, whole numbers 1 <= A <= B, not \"0-2\"\n" + usage},
        {{"--runs", "9", "--only", "5-4"},
         2,
         "kolonia-batch: --only: the value must be A-B, whole numbers 1 <= A <= B, not \"5-4\"\n" + usage},
        {{"--runs", "9", "--only", "5-10"},
         2,
         "kolonia-batch: --only: runs 5-10 are not all among the 9 of --runs\n" + usage},
        {{"--only", "1-2"}, 2, "kolonia-batch: --only: runs 1-2 are not all among the 1 of --runs\n" + usage},
        {{"--seeds", "3"},
         2,
         "kolonia-batch: --seeds lists the start states of the colony's generator; it needs --generator "
         "colony\n" +
             usage},
        {{"--generator", "pcg32", "--seeds", "3"},
         2,
         "kolonia-batch: --seeds lists the start states of the colony's generator; it needs --generator "
         "colony\n" +
             usage},
        {{"--seed", "-1"},
         2,
         "kolonia-batch: --seed: the value must be a whole number 0..4294967295, not \"-1\"\n" + usage},
        {{"--seed", "4294967296"},
         2,
         "kolonia-batch: --seed: the value must be a whole number 0..4294967295, not \"4294967296\"\n" +
             usage},
        {{"--jobs", "0"},
         2,
         "kolonia-batch: --jobs: the value must be a whole number 1..4294967295, not \"0\"\n" + usage},
        {{"--seeds", "x"},
         2,
         "kolonia-batch: --seeds: the value must be a whole number 1..65536, not \"x\"\n" + usage},
        {{"--seeds", "3", "--runs", "3"}, 2, "kolonia-batch: --seeds goes with --seed alone\n" + usage},
        {{"--seeds", "3", "script.txt"}, 2, "kolonia-batch: --seeds goes with --seed alone\n" + usage},
        {{"--print-rates", "--seed", "1"}, 2, "kolonia-batch: --print-rates goes alone\n" + usage},
        {{"--print-rates", "--generator", "colony"}, 2, "kolonia-batch: --print-rates goes alone\n" + usage},
        {{"--runs", "2", "a", "b"}, 2, "kolonia-batch: too many arguments\n" + usage},
        {{"/dev/zero"}, 2, "kolonia-batch: /dev/zero: larger than 16 MiB\n"},
        // A misspelt option gets the closest one as a hint, as a misspelt command does.
        {{"--run", "10"}, 2, "kolonia-batch: unknown option --run (did you mean --runs?)\n" + usage},
        {{"--run=10"}, 2, "kolonia-batch: unknown option --run=10 (did you mean --runs?)\n" + usage},
        {{"-runs", "10"}, 2, "kolonia-batch: unknown option -runs (did you mean --runs?)\n" + usage},
        {{"--Seed", "1"}, 2, "kolonia-batch: unknown option --Seed (did you mean --seed?)\n" + usage},
        {{"--jbos", "2"}, 2, "kolonia-batch: unknown option --jbos (did you mean --jobs?)\n" + usage},
        {{"--print-rate"},
         2,
         "kolonia-batch: unknown option --print-rate (did you mean --print-rates?)\n" + usage},
        {{"--chart-szie", "900x600"},
         2,
         "kolonia-batch: unknown option --chart-szie (did you mean --chart-size?)\n" + usage},
        {{"--lnag", "en"}, 2, "kolonia-batch: unknown option --lnag (did you mean --lang?)\n" + usage},
        {{"---"}, 2, "kolonia-batch: unknown option ---\n" + usage},
        // The chart options' values.
        {{"--chart-size"},
         2,
         "kolonia-batch: --chart-size needs WIDTHxHEIGHT, each a whole number 200..8000\n" + usage},
        {{"--chart-size", "199x600"},
         2,
         "kolonia-batch: --chart-size needs WIDTHxHEIGHT, each a whole number 200..8000, not \"199x600\"\n" +
             usage},
        {{"--chart-size=800x8001"},
         2,
         "kolonia-batch: --chart-size needs WIDTHxHEIGHT, each a whole number 200..8000, not \"800x8001\"\n" +
             usage},
        {{"--chart-size", "800*600"},
         2,
         "kolonia-batch: --chart-size needs WIDTHxHEIGHT, each a whole number 200..8000, not \"800*600\"\n" +
             usage},
        {{"--chart-font", "3"},
         2,
         "kolonia-batch: --chart-font: the value must be a whole number 4..72, not \"3\"\n" + usage},
        {{"--chart-font", "73"},
         2,
         "kolonia-batch: --chart-font: the value must be a whole number 4..72, not \"73\"\n" + usage},
        {{"--chart-font=10.5"},
         2,
         "kolonia-batch: --chart-font: the value must be a whole number 4..72, not \"10.5\"\n" + usage},
        {{"--chart-font"}, 2, "kolonia-batch: --chart-font needs a value, a whole number 4..72\n" + usage},
        {{"--lang", "de"}, 2, "kolonia-batch: --lang needs ru or en, not \"de\"\n" + usage},
        {{"--lang=EN"}, 2, "kolonia-batch: --lang needs ru or en, not \"EN\"\n" + usage},
        {{"--lang"}, 2, "kolonia-batch: --lang needs ru or en\n" + usage},
    };
    for (const TCase& c : cases) {
        const TToolRun run = RunTool(dir.Path(), c.Arguments);
        EXPECT_EQ(run.Status, c.Status) << c.Arguments[0];
        EXPECT_EQ(run.Out, "");
        EXPECT_EQ(run.Err, c.Err);
    }

    for (const char* option : {"--version", "-V"}) {
        const TToolRun version = RunTool(dir.Path(), {option});
        EXPECT_EQ(version.Status, 0);
        EXPECT_EQ(version.Out, "kolonia-batch " KOLONIA_VERSION "\n");
    }

    const TToolRun help = RunTool(dir.Path(), {"--help"});
    EXPECT_EQ(help.Status, 0);
    EXPECT_EQ(help.Out.rfind(usage, 0), 0u);
    EXPECT_EQ(RunTool(dir.Path(), {"-h"}).Out, help.Out);
    EXPECT_EQ(RunTool(dir.Path(), {"--runs", "3", "--help"}).Out, help.Out);
    for (const char* command : {"tick [N]", "birth [N]", "random-age", "men", "women", "total", "war",
                                "children", "save [FILE]", "load [FILE]", "histogram", "picture FILE", "year",
                                "record FILE", "record off", "seed N", "rates FILE"})
        EXPECT_NE(help.Out.find("\n  " + std::string(command) + " "), std::string::npos) << command;
    for (const char* option : {"--generator G", "--seed S", "--runs K", "--only A-B", "--jobs J", "--seeds K",
                               "--merge", "--record FILE", "--print-rates", "-h, --help", "-V, --version",
                               "--chart-size WxH", "--chart-font PT", "--lang ru|en"})
        EXPECT_NE(help.Out.find("\n  " + std::string(option) + " "), std::string::npos) << option;
}

// A full disk under standard output is a failure, not a silent success.
TEST_F(ToolTest, UnwritableStandardOutputFails)
{
    const TToolRun run = RunTool(dir.Path(), {}, "men\n", "/dev/full");
    EXPECT_EQ(run.Status, 1);
    EXPECT_EQ(run.Err, "kolonia-batch: cannot write to standard output\n");
}

// Long enough (over a second) for the progress line, were standard error a terminal; here it is a
// file, so nothing may appear there.
TEST_F(ToolTest, NoProgressLineWhenStandardErrorIsNoTerminal)
{
    const TToolRun run = RunTool(dir.Path(), {}, "tick 60000\nyear\n");
    EXPECT_EQ(run.Status, 0);
    EXPECT_EQ(run.Out, "60000\n");
    EXPECT_EQ(run.Err, "");
}

TEST_F(ToolTest, SeedsAndRatesAreListed)
{
    const TToolRun seeds = RunTool(dir.Path(), {"--seeds=3", "--seed=5", "--generator=colony"});
    EXPECT_EQ(seeds.Status, 0);
    EXPECT_EQ(seeds.Out, std::to_string(5u) + "\n" + std::to_string(JumpRandomState(5, 1431655765u)) + "\n" +
                             std::to_string(JumpRandomState(5, 2863311530u)) + "\n");

    // The printed tables are the initial ones: read back by "rates", they change nothing.
    const TToolRun rates = RunTool(dir.Path(), {"--print-rates"});
    EXPECT_EQ(rates.Status, 0);
    EXPECT_EQ(rates.Out.rfind("age,death,birth\n0,30,0\n", 0), 0u);
    batchtest::WriteFile(dir / "initial.csv", rates.Out);
    const std::string script = "birth 4\nrandom-age\ntick 80\nhistogram\n";
    const TToolRun with = RunTool(dir.Path(), {}, "rates initial.csv\n" + script);
    EXPECT_EQ(with.Status, 0);
    EXPECT_EQ(with.Out, RunTool(dir.Path(), {}, script).Out);
}

// An input without end is refused, and a lack of memory ends the tool with one line, in a run on
// its own and in a run among several.
TEST_F(ToolTest, EndlessInputsAndLackOfMemory)
{
    const TToolRun zeros = RunTool(dir.Path(), {"-"}, "rates /dev/zero\nyear\n");
    EXPECT_EQ(zeros.Status, 1);
    EXPECT_EQ(zeros.Err, "kolonia-batch: line 1: rates /dev/zero: larger than 1 MiB\n");
    EXPECT_EQ(zeros.Out, "0\n");
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#else
    const uint64_t limit = uint64_t{400} << 20;
    const TToolRun plain = RunTool(dir.Path(), {}, "birth\nmen\nbirth 1000000\nmen\n", "", limit);
    EXPECT_EQ(plain.Status, 1);
    EXPECT_EQ(plain.Out, "264\n");
    EXPECT_EQ(plain.Err, "kolonia-batch: line 3: birth 1000000: Out of memory\n");
    const TToolRun runs =
        RunTool(dir.Path(), {"--runs", "2", "--jobs", "1"}, "birth 1000000\nmen\n", "", limit);
    EXPECT_EQ(runs.Status, 1);
    EXPECT_EQ(runs.Out, "");
    EXPECT_EQ(runs.Err, "kolonia-batch: run 1: line 1: birth 1000000: Out of memory\n"
                        "kolonia-batch: run 2: line 1: birth 1000000: Out of memory\n");
#endif
}

// Growth that a memory control group of 300 MB cannot hold: births, a save's buffers. The
// process's memory budget refuses it before the kernel would kill the tool: "Out of memory" for
// the command, exit 1, never SIGKILL. Growth that fits still runs.
TEST_F(ToolTest, GrowthBeyondAMemoryControlGroupEndsOutOfMemory)
{
    TControlGroup group(MemoryController, uint64_t{300} << 20);
    if (group.Path.empty())
        GTEST_SKIP() << "no memory control group can be made here:" << group.Reason;
    struct TCase {
        const char* Script;
        int Status;
        std::vector<std::string> Errs; // what standard error may be
    };
    const TCase cases[] = {
        // Four million persons fit the group just so; with their save, they do not.
        {"birth 8000\nsave\n",
         1,
         {"kolonia-batch: line 1: birth 8000: Out of memory\n",
          "kolonia-batch: line 2: save kolon.txt: Out of memory.\n"}},
        {"birth 20000\nmen\n", 1, {"kolonia-batch: line 1: birth 20000: Out of memory\n"}},
        {"birth 200\nsave\n", 0, {""}},
    };
    for (const TCase& c : cases) {
        TToolSetup setup;
        setup.Stdin = c.Script;
        setup.Group = group.Procs();
        const TToolRun run = RunTool(dir.Path(), {}, setup);
        EXPECT_EQ(run.Status, c.Status) << c.Script << "(-1: killed)";
        EXPECT_NE(std::find(c.Errs.begin(), c.Errs.end(), run.Err), c.Errs.end()) << c.Script << run.Err;
        EXPECT_EQ(run.Out, "") << c.Script;
    }
}

// A birth weight so large that one step's newborns could never fit anywhere is refused as any
// growth that does not fit, before anything is allocated.
TEST_F(ToolTest, AnAbsurdBirthWeightIsOutOfMemory)
{
    const TToolRun rates = RunTool(dir.Path(), {"--print-rates"});
    ASSERT_EQ(rates.Status, 0);
    std::string table = rates.Out;
    const std::string usual = "\n17,19,100\n";
    const std::size_t at = table.find(usual);
    ASSERT_NE(at, std::string::npos);
    table.replace(at, usual.size(), "\n17,19,1e38\n");
    batchtest::WriteFile(dir / "absurd.csv", table);
    const TToolRun run = RunTool(dir.Path(), {}, "rates absurd.csv\nbirth\nrandom-age\ntick\nmen\n");
    EXPECT_EQ(run.Status, 1);
    EXPECT_EQ(run.Err, "kolonia-batch: line 4: tick 1: Out of memory\n");
    EXPECT_EQ(run.Out, "");
}

// What a terminal shows: kolonia-batch on a pseudo-terminal, interrupted by Ctrl-C (SIGINT to
// its process group) once its progress line is up. The line is cleared, the status is 130, and
// the record ends with a whole row.
struct TTerminalRun {
    int Status = -1;
    std::string Screen; // everything written to the terminal
    pid_t Group = -1;   // the tool's process group, which every process it made belongs to
};

TTerminalRun InterruptOnTerminal(const std::string& folder, const std::vector<std::string>& arguments,
                                 const std::string& shownBeforeInterrupt)
{
    batchtest::TToolArgv argv(arguments);
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        if (::chdir(folder.c_str()) != 0)
            ::_exit(127);
        ::execv(argv.Get()[0], argv.Get());
        ::_exit(127);
    }
    TTerminalRun run;
    if (pid < 0)
        return run;
    run.Group = pid; // forkpty made the tool a session leader
    bool sent = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        pollfd poll{master, POLLIN, 0};
        if (::poll(&poll, 1, 100) > 0) {
            char buffer[4096];
            const ssize_t got = ::read(master, buffer, sizeof buffer);
            if (got <= 0)
                break; // EIO: the terminal's other side is closed
            run.Screen.append(buffer, static_cast<size_t>(got));
        }
        if (!sent && run.Screen.find(shownBeforeInterrupt) != std::string::npos) {
            ::kill(-pid, SIGINT); // as the terminal sends it, to the whole foreground group
            sent = true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ADD_FAILURE() << "no end in sight; screen so far: " << run.Screen;
            break;
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(master);
    if (WIFEXITED(status))
        run.Status = WEXITSTATUS(status);
    return run;
}

TEST_F(ToolTest, CtrlCClearsTheProgressLineAndEndsWith130)
{
    batchtest::WriteFile(dir / "long.txt", "birth 20\nrandom-age\nrecord r.csv\ntick 100000000\nyear\n");
    const TTerminalRun run = InterruptOnTerminal(dir.Path(), {"long.txt"}, "ticks/s, ");
    EXPECT_EQ(run.Status, 130);
    ASSERT_NE(run.Screen.find("\rkolonia-batch: year "), std::string::npos) << run.Screen;
    EXPECT_NE(run.Screen.find(" left)\033[K"), std::string::npos);
    EXPECT_TRUE(run.Screen.ends_with("\r\033[K")) << run.Screen; // cleared, and nothing after it
    const std::string record = batchtest::ReadFile(dir / "r.csv");
    ASSERT_TRUE(record.ends_with("\n"));
    const std::vector<std::string> rows = batchtest::Lines(record);
    ASSERT_GT(rows.size(), 2u);
    EXPECT_EQ(rows.back().rfind(std::to_string(rows.size() - 1) + ",", 0), 0u) << rows.back();
    EXPECT_EQ(std::count(rows.back().begin(), rows.back().end(), ','), 5);
}

TEST_F(ToolTest, CtrlCEndsEveryRun)
{
    batchtest::WriteFile(dir / "long.txt", "record all.csv\ntick 100000\ntick 100000000\n");
    const TTerminalRun run = InterruptOnTerminal(dir.Path(), {"--runs", "4", "--jobs", "2", "long.txt"},
                                                 "runs 0/4 done (? runs/s)");
    EXPECT_EQ(run.Status, 130);
    EXPECT_TRUE(run.Screen.ends_with("\r\033[K")) << run.Screen;
    // No run went to the end, so none reached the combined file; it was never begun.
    EXPECT_FALSE(FileExists(dir / "all.csv"));
    // And no process of the runs is left behind (those killed with their parent go within moments).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::kill(-run.Group, 0) == 0 && std::chrono::steady_clock::now() < deadline)
        ::usleep(10000);
    EXPECT_NE(::kill(-run.Group, 0), 0) << "processes of the runs are still there";
}

// Ctrl-C puts the combined record in place with the whole rows of the runs that were passed on:
// here runs 1 and 2, whose colonies are empty and quick, while run 3 ticks a colony of persons.
TEST_F(ToolTest, CtrlCPutsTheCombinedRecordInPlaceWithTheRunsPassedOn)
{
    ASSERT_EQ(
        RunTool(dir.Path(), {}, "save c1.txt\nsave c2.txt\nbirth 4\nrandom-age\nsave c3.txt\nsave c4.txt\n")
            .Status,
        0);
    batchtest::WriteFile(dir / "long.txt",
                         "load c{run}.txt\nrecord all.csv\ntick 5\nrecord off\ntick 200000\n");
    const TTerminalRun run =
        InterruptOnTerminal(dir.Path(), {"--runs", "4", "--jobs", "1", "long.txt"}, "runs 2/4 done");
    EXPECT_EQ(run.Status, 130);
    const std::vector<std::string> rows = batchtest::Lines(batchtest::ReadFile(dir / "all.csv"));
    ASSERT_EQ(rows.size(), 1u + 2 * 5);
    EXPECT_EQ(rows[0], "run,seed,year,men,women,total,births,deaths");
    for (size_t i = 1; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].rfind(i <= 5 ? "1," : "2,", 0), 0u) << rows[i];
        EXPECT_EQ(std::count(rows[i].begin(), rows[i].end(), ','), 7) << rows[i];
    }
}

// A run waiting in the system when Ctrl-C comes (opening a pipe that nobody reads, for its picture
// or its record) is woken and stops with the others.
TEST_F(ToolTest, CtrlCEndsRunsWaitingOnThePipesTheyWrite)
{
    for (const char* command : {"picture", "record"}) {
        SCOPED_TRACE(command);
        batchtest::TScratchDir folder;
        for (const char* pipe : {"out-1", "out-2"})
            ASSERT_EQ(::mkfifo((folder / pipe).c_str(), 0600), 0);
        batchtest::WriteFile(folder / "wait.txt", std::string("birth\n") + command + " out-{run}\ntick\n");
        const TTerminalRun run = InterruptOnTerminal(
            folder.Path(), {"--runs", "2", "--jobs", "2", "wait.txt"}, "runs 0/2 done (? runs/s)");
        EXPECT_EQ(run.Status, 130);
        EXPECT_TRUE(run.Screen.ends_with("\r\033[K")) << run.Screen;
    }
}

} // namespace
