// Each file has one writer. With several runs, two runs that would write one file are found by
// the file's real folder and name, however the script spells them, before anything runs. Two
// processes that write the same combined record each put a whole file in place, one after the
// other: the file is one of theirs, never rows of both.
#include "batch_test_support.h"
#include "script.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using batchtest::Names;
using batchtest::ReadFile;
using batchtest::RunTool;
using batchtest::TScratchDir;
using batchtest::TToolRun;

TEST(OneWriter, RunsWritingOneFileUnderAnySpellingAreFound)
{
    TScratchDir scratch;
    const std::string real = std::filesystem::canonical(scratch.Path()).string();
    for (const char* folder : {"d1", "d2", "d3", "x1", "x2", "x3"})
        std::filesystem::create_directory(scratch / folder);
    // link1..3 all lead to one file that does not exist yet; own1..3 to files of their own.
    for (const char* run : {"1", "2", "3"}) {
        std::filesystem::create_symlink("shared.png", scratch / (std::string("link") + run + ".png"));
        std::filesystem::create_symlink(std::string("own") + run + ".png",
                                        scratch / (std::string("mine") + run + ".png"));
    }
    const std::vector<uint32_t> seeds = {2, 3, 1}; // what {seed} stands for in runs 1, 2, 3
    struct TCase {
        std::string Script;  // D stands for the scratch folder
        std::string Fan;     // --fan, or empty
        std::string Message; // the one error, R for the real scratch folder; empty: none
        int64_t Line = 1;
    };
    const TCase cases[] = {
        {"record D/d{run}/../rec.csv\ntick\n", "",
         "record D/d{run}/../rec.csv: run 2 would write R/rec.csv, which run 1 writes too"},
        {"save D/d{run}/../same.txt\n", "",
         "save D/d{run}/../same.txt: run 2 would write R/same.txt, which run 1 writes too"},
        {"picture D/link{run}.png\n", "",
         "picture D/link{run}.png: run 2 would write R/shared.png, which run 1 writes too"},
        {"save D/a{run}.txt\nsave D/a{seed}.txt\n", "",
         "save D/a{seed}.txt: run 1 would write R/a2.txt, which line 1 (save D/a{run}.txt) in run 2 writes "
         "too",
         2},
        {"record D/all.csv\ntick\nrecord D/x{run}/../all.csv\ntick\n", "",
         "record D/x{run}/../all.csv: run 1 would write R/all.csv, which the combined record of line 1 "
         "writes "
         "too",
         3},
        {"chart D/d{run}/../f.png\n", "D/f.png",
         "chart D/d{run}/../f.png: run 1 would write R/f.png, which --fan "
         "writes too"},
        // Each run its own file: fine, however spelled, and one run may write its file often.
        {"save D/s{run}.txt\nsave D/./s{run}.txt\npicture D/d{run}/../p{seed}.png\n", "D/f.png", ""},
        {"picture D/mine{run}.png\nrecord D/all.csv\nrecord D/./all.csv\n", "", ""},
        // A folder that is not there holds no file of any run's: the write fails when it runs.
        {"save D/none{run}/../x.txt\n", "", ""},
    };
    const auto fill = [](std::string text, const std::string& letter, const std::string& folder) {
        for (size_t at = 0; (at = text.find(letter + "/", at)) != std::string::npos; at += folder.size())
            text.replace(at, 1, folder);
        return text;
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Script);
        const batch::TScript script = batch::ParseScript(fill(c.Script, "D", scratch.Path()));
        ASSERT_TRUE(script.Errors.empty());
        EXPECT_TRUE(batch::CheckWriters(script.Commands, {0}, fill(c.Fan, "D", scratch.Path())).empty())
            << "one run writes its files as often as it likes";
        const std::vector<batch::TScriptError> errors =
            batch::CheckWriters(script.Commands, seeds, fill(c.Fan, "D", scratch.Path()));
        if (c.Message.empty()) {
            EXPECT_TRUE(errors.empty()) << errors.front().Message;
            continue;
        }
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].Line, c.Line);
        EXPECT_EQ(errors[0].Message, fill(fill(c.Message, "D", scratch.Path()), "R", real));
    }
}

// The tool refuses such a script before anything runs, and writes nothing.
TEST(OneWriter, ToolRefusesTheScriptBeforeAnythingRuns)
{
    TScratchDir dir;
    for (const char* folder : {"d1", "d2", "d3"})
        std::filesystem::create_directory(dir / folder);
    const std::string real = std::filesystem::canonical(dir.Path()).string();
    const TToolRun run =
        RunTool(dir.Path(), {"--runs", "3"},
                "birth\ntotal\nrecord d{run}/../rec.csv\ntick 50\nsave d{run}/../same.txt\n");
    EXPECT_EQ(run.Status, 2);
    EXPECT_EQ(run.Out, "");
    EXPECT_EQ(run.Err, "kolonia-batch: line 3: record d{run}/../rec.csv: run 2 would write " + real +
                           "/rec.csv, which run 1 writes too\n"
                           "kolonia-batch: line 5: save d{run}/../same.txt: run 2 would write " +
                           real + "/same.txt, which run 1 writes too\n");
    EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"d1", "d2", "d3"}));
}

// One combined record however its name is spelled: a second record command that names the same
// file another way goes on adding to it, under the one header, and takes nothing away.
TEST(OneWriter, CombinedRecordSpelledTwoWaysIsOneFile)
{
    TScratchDir dir;
    std::filesystem::create_directory(dir / "sub");
    const TToolRun run =
        RunTool(dir.Path(), {"--runs", "2"}, "record all.csv\ntick 2\nrecord ./sub/../all.csv\ntick 1\n");
    EXPECT_EQ(run.Status, 0) << run.Err;
    const std::vector<std::string> rows = batchtest::Lines(ReadFile(dir / "all.csv"));
    ASSERT_EQ(rows.size(), 1u + 2 * 3);
    EXPECT_EQ(rows[0], "run,seed,year,men,women,total,births,deaths");
    for (size_t i = 1; i < rows.size(); ++i)
        EXPECT_EQ(rows[i].substr(0, 2), i <= 3 ? "1," : "2,") << rows[i];
    EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"all.csv", "sub"}));
}

// Two experiments writing the same combined record at once: each writes its own whole file and
// puts it in place when it ends, so the file is the whole record of one of them, never rows of
// both, and nothing else is left in the folder.
TEST(OneWriter, TwoProcessesWritingOneCombinedRecordLeaveOneWholeRecord)
{
    TScratchDir dir;
    const std::string script = "birth\nrandom-age\nrecord all.csv\ntick 150\n";
    batchtest::WriteFile(dir / "experiment.txt", script);
    // Each experiment's record made alone, as the one to compare with.
    std::string alone[2];
    for (int i = 0; i < 2; ++i) {
        TScratchDir single;
        batchtest::WriteFile(single / "experiment.txt", script);
        const TToolRun run =
            RunTool(single.Path(), {"--runs", "40", "--seed", std::to_string(i + 1), "experiment.txt"});
        ASSERT_EQ(run.Status, 0) << run.Err;
        alone[i] = ReadFile(single / "all.csv");
        ASSERT_EQ(batchtest::Lines(alone[i]).size(), 1u + 40 * 150);
    }
    ASSERT_NE(alone[0], alone[1]);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        batchtest::TToolArgv first({"--runs", "40", "--seed", "1", "experiment.txt"});
        batchtest::TToolArgv second({"--runs", "40", "--seed", "2", "experiment.txt"});
        pid_t pids[2];
        for (int i = 0; i < 2; ++i) {
            pids[i] = ::fork();
            ASSERT_GE(pids[i], 0);
            if (pids[i] == 0) {
                char* const* argv = i == 0 ? first.Get() : second.Get();
                const int quiet = ::open("/dev/null", O_WRONLY);
                if (quiet < 0 || ::chdir(dir.Path().c_str()) != 0 || ::dup2(quiet, 1) < 0)
                    ::_exit(127);
                ::execv(argv[0], argv);
                ::_exit(127);
            }
        }
        for (const pid_t pid : pids) {
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        const std::string record = ReadFile(dir / "all.csv");
        EXPECT_TRUE(record == alone[0] || record == alone[1])
            << batchtest::Lines(record).size() << " lines, the whole of neither experiment's record";
        EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"all.csv", "experiment.txt"}));
    }
}

} // namespace
