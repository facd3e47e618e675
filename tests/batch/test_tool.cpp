// The kolonia-batch program itself: its command line, standard input, exit statuses and messages.
#include "actions.h"
#include "batch_test_support.h"
#include "random.h"

#include <gtest/gtest.h>

namespace {

using batchtest::FileExists;
using batchtest::RunTool;
using batchtest::TToolRun;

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

    RandomState = 0;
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
    EXPECT_EQ(run.Err, "kolonia-batch: line 3: unknown command \"fly\"\n"
                       "kolonia-batch: line 5: tick: the count must be a whole number >= 0, not \"x\"\n");
    EXPECT_FALSE(FileExists(dir / "kolon.txt"));
}

TEST_F(ToolTest, FailingCommandGivesStatus1AndTheRunGoesOn)
{
    const TToolRun run = RunTool(dir.Path(), {}, "birth\nload\ntotal\n");
    EXPECT_EQ(run.Status, 1);
    EXPECT_EQ(run.Out, "500\n");
    EXPECT_EQ(run.Err, "kolonia-batch: line 2: File not found.\n");
}

TEST_F(ToolTest, CommandLine)
{
    struct TCase {
        std::vector<std::string> Arguments;
        int Status;
        std::string Err;
    };
    const std::string usage = "Usage: kolonia-batch [SCRIPT]\n       kolonia-batch --help | --version\n";
    const std::vector<TCase> cases = {
        {{"missing.txt"}, 2, "kolonia-batch: missing.txt: No such file or directory\n"},
        {{"."}, 2, "kolonia-batch: .: Is a directory\n"},
        {{"a", "b"}, 2, "kolonia-batch: too many arguments\n" + usage},
        {{"--verbose"}, 2, "kolonia-batch: unknown option --verbose\n" + usage},
        {{"-x"}, 2, "kolonia-batch: unknown option -x\n" + usage},
    };
    for (const TCase& c : cases) {
        const TToolRun run = RunTool(dir.Path(), c.Arguments);
        EXPECT_EQ(run.Status, c.Status) << c.Arguments[0];
        EXPECT_EQ(run.Out, "");
        EXPECT_EQ(run.Err, c.Err);
    }

    const TToolRun version = RunTool(dir.Path(), {"--version"});
    EXPECT_EQ(version.Status, 0);
    EXPECT_EQ(version.Out, "kolonia-batch " KOLONIA_VERSION "\n");

    const TToolRun help = RunTool(dir.Path(), {"--help"});
    EXPECT_EQ(help.Status, 0);
    EXPECT_EQ(help.Out.rfind(usage, 0), 0u);
    for (const char* command :
         {"tick [N]", "birth", "random-age", "men", "women", "total", "war", "children", "save [FILE]",
          "load [FILE]", "histogram", "picture FILE", "year", "record FILE", "record off"})
        EXPECT_NE(help.Out.find("\n  " + std::string(command) + " "), std::string::npos) << command;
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

} // namespace
