// Replicates: start states, runs that do not depend on how many go at once, the combined record,
// and every run equal to the same run made on its own with --seed.
#include "batch_test_support.h"
#include "ensemble.h"
#include "random.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

namespace {

using batchtest::FileExists;
using batchtest::Lines;
using batchtest::ReadFile;
using batchtest::RunTool;
using batchtest::TToolRun;

using batchtest::FilesIn;

TEST(RunSeeds, OddStridesOverTheWholeCycle)
{
    const std::vector<std::pair<uint32_t, uint64_t>> strides = {
        {1, 4294967295u}, {2, 2147483647u}, {3, 1431655765u}, {4, 1073741823u},
        {5, 858993459u},  {6, 715827881u},  {65536, 65535u},  {65535, 65537u},
    };
    for (const auto& [runs, stride] : strides) {
        EXPECT_EQ(batch::RunStride(runs), stride) << runs;
        EXPECT_EQ(stride % 2, 1u);
        EXPECT_LE(stride * runs, uint64_t{1} << 32);
    }
    const std::vector<uint32_t> seeds = batch::RunSeeds(77, 6);
    ASSERT_EQ(seeds.size(), 6u);
    EXPECT_EQ(seeds[0], 77u); // run 1 is the plain run
    for (uint32_t r = 1; r < 6; ++r) {
        EXPECT_EQ(RandomDistance(seeds[r - 1], seeds[r]), 715827881u);
        EXPECT_EQ(seeds[r], JumpRandomState(77, uint64_t{r} * 715827881u));
    }
    const std::vector<uint32_t> many = batch::RunSeeds(0, 65536);
    EXPECT_EQ(std::set<uint32_t>(many.begin(), many.end()).size(), 65536u);
}

// A script that prints, fails a load, records into one file and into a file per run, and writes
// a picture per run.
const std::string Experiment =
    "birth 4\nrandom-age\nrecord all.csv\ntick 30\nrecord r-{run}.csv\ntick 20\n"
    "total\npicture p-{seed}.png\nload missing-{run}.txt\nyear\nrecord off\ntick\n";

// The runs draw from the colony's own generator, whose runs share its cycle.
class EnsembleTest : public ::testing::Test {
protected:
    TToolRun Run(const batchtest::TScratchDir& dir, const std::vector<std::string>& arguments)
    {
        batchtest::WriteFile(dir / "experiment.txt", Experiment);
        std::vector<std::string> all = {"--generator", "colony"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        all.push_back("experiment.txt");
        TToolRun run = RunTool(dir.Path(), all);
        std::filesystem::remove(dir / "experiment.txt");
        return run;
    }
};

// Byte for byte the same whether the runs go one at a time or four at once.
TEST_F(EnsembleTest, OutputDoesNotDependOnTheJobs)
{
    batchtest::TScratchDir one, four;
    const TToolRun a = Run(one, {"--seed", "9", "--runs", "7", "--jobs", "1"});
    const TToolRun b = Run(four, {"--seed", "9", "--runs", "7", "--jobs", "4"});
    EXPECT_EQ(a.Status, 1); // the loads fail
    EXPECT_EQ(a.Status, b.Status);
    EXPECT_EQ(a.Out, b.Out);
    EXPECT_EQ(a.Err, b.Err);
    const auto files = FilesIn(one.Path());
    EXPECT_EQ(files.size(), 1u + 7 + 7); // all.csv, r-1..7.csv, p-SEED.png
    EXPECT_TRUE(files == FilesIn(four.Path())) << "the files differ";
}

// Run r is exactly what "kolonia-batch --seed X" makes for its start state X, run 1 is the plain
// run, --seeds lists the states the runs used, and the combined record holds every run's rows in
// run order, "run,seed," before each.
TEST_F(EnsembleTest, EveryRunEqualsTheSameRunMadeAlone)
{
    constexpr int K = 5;
    batchtest::TScratchDir all;
    const TToolRun ensemble = Run(all, {"--seed", "4000000000", "--runs", std::to_string(K), "--jobs", "3"});
    EXPECT_EQ(ensemble.Status, 1);

    const TToolRun seedsRun =
        RunTool(all.Path(), {"--generator", "colony", "--seed", "4000000000", "--seeds", std::to_string(K)});
    EXPECT_EQ(seedsRun.Status, 0);
    const std::vector<std::string> seeds = Lines(seedsRun.Out);
    ASSERT_EQ(seeds.size(), static_cast<size_t>(K));
    EXPECT_EQ(seeds[0], "4000000000");

    const std::vector<std::string> combined = Lines(ReadFile(all / "all.csv"));
    ASSERT_EQ(combined.size(), 1u + K * 30);
    EXPECT_EQ(combined[0], "run,seed,year,men,women,total,births,deaths");

    std::string expectedOut, expectedErr;
    for (int r = 1; r <= K; ++r) {
        SCOPED_TRACE(r);
        const std::string seed = seeds[r - 1];
        batchtest::TScratchDir alone;
        const TToolRun single = Run(alone, {"--seed", seed});
        EXPECT_EQ(single.Status, 1);
        for (const std::string& line : Lines(single.Out))
            expectedOut += std::to_string(r) + " " + line + "\n";
        const std::string prefix = "kolonia-batch: ";
        for (const std::string& line : Lines(single.Err))
            expectedErr += prefix + "run " + std::to_string(r) + ": " + line.substr(prefix.size()) + "\n";
        EXPECT_EQ(single.Err, "kolonia-batch: line 9: load missing-{run}.txt: File not found.\n");

        // The run's own files are the lone run's, with its number in their names.
        const auto aloneFiles = FilesIn(alone.Path());
        EXPECT_EQ(ReadFile(all / ("r-" + std::to_string(r) + ".csv")), aloneFiles.at("r-1.csv"));
        EXPECT_EQ(ReadFile(all / ("p-" + seed + ".png")), aloneFiles.at("p-" + seed + ".png"));
        // Its stretch of the combined record is the lone run's record, two columns added.
        const std::vector<std::string> rows = Lines(aloneFiles.at("all.csv"));
        ASSERT_EQ(rows.size(), 31u);
        for (size_t i = 1; i <= 30; ++i)
            EXPECT_EQ(combined.at((r - 1) * 30 + i), std::to_string(r) + "," + seed + "," + rows[i]);
        if (r == 1) {
            // Without --seed, run 1 of --runs is the plain run.
            batchtest::TScratchDir plain;
            batchtest::WriteFile(plain / "experiment.txt", Experiment);
            const TToolRun p = RunTool(plain.Path(), {"experiment.txt"});
            batchtest::TScratchDir first;
            const TToolRun k = Run(first, {"--runs", "3"});
            EXPECT_EQ(Lines(k.Out).at(0), "1 " + Lines(p.Out).at(0));
            EXPECT_EQ(ReadFile(first / "r-1.csv"), ReadFile(plain / "r-1.csv"));
        }
    }
    EXPECT_EQ(ensemble.Out, expectedOut);
    EXPECT_EQ(ensemble.Err, expectedErr);
}

// Commands that write a file need a placeholder in its name once there are several runs; nothing
// runs when one lacks it.
TEST_F(EnsembleTest, WrittenFilesMustNameTheirRun)
{
    batchtest::TScratchDir dir;
    const TToolRun run = RunTool(dir.Path(), {"--generator", "colony", "--runs", "2"},
                                 "birth\nsave\npicture p.png\nsave s-{run}.txt\nrecord r.csv\nsav\n");
    EXPECT_EQ(run.Status, 2);
    EXPECT_EQ(run.Out, "");
    EXPECT_EQ(run.Err, "kolonia-batch: line 2: save kolon.txt: every run would write this file; put {run} or "
                       "{seed} in its name\n"
                       "kolonia-batch: line 3: picture p.png: every run would write this file; put {run} or "
                       "{seed} in its name\n"
                       "kolonia-batch: line 6: unknown command 'sav' (did you mean 'save'?)\n");
    EXPECT_TRUE(FilesIn(dir.Path()).empty());
    // One run may write any file; {run} and {seed} stand for 1 and the start state there too.
    const TToolRun plain = RunTool(dir.Path(), {"--seed", "12"}, "birth\nsave\nsave s-{run}-{seed}.txt\n");
    EXPECT_EQ(plain.Status, 0);
    EXPECT_EQ(ReadFile(dir / "kolon.txt"), ReadFile(dir / "s-1-12.txt"));
}

// "seed N" at the top of a script gives what --seed N gives the colony's generator.
TEST_F(EnsembleTest, SeedCommandEqualsSeedOption)
{
    batchtest::TScratchDir dir;
    const std::string script = "birth 2\nrandom-age\ntick 40\nhistogram\nmen\n";
    const TToolRun option = RunTool(dir.Path(), {"--generator", "colony", "--seed", "31337"}, script);
    const TToolRun command = RunTool(dir.Path(), {}, "seed 31337\n" + script);
    EXPECT_EQ(option.Status, 0);
    EXPECT_EQ(option.Out, command.Out);
    EXPECT_NE(option.Out, RunTool(dir.Path(), {}, script).Out);
}

// A combined record that cannot be written is each run's failure; the other runs go on.
TEST_F(EnsembleTest, UnwritableCombinedRecordFailsEachRun)
{
    batchtest::TScratchDir dir;
    const TToolRun run = RunTool(dir.Path(), {"--runs", "3"}, "record no/all.csv\ntick 2\nyear\n");
    EXPECT_EQ(run.Status, 1);
    EXPECT_EQ(run.Out, "1 2\n2 2\n3 2\n");
    std::string expected;
    for (int r = 1; r <= 3; ++r)
        expected += "kolonia-batch: run " + std::to_string(r) +
                    ": line 1: record no/all.csv: No such file or directory\n";
    EXPECT_EQ(run.Err, expected);
}

// Every run's rows, every tick's, reach the caller in run order, for one run as for many: what
// the ensemble's charts are drawn from. They are the rows a record of each run holds.
TEST(RunEnsemble, HandsOnEveryRunsRowsInRunOrder)
{
    batchtest::TScratchDir dir;
    const std::vector<batch::TCommand> commands =
        batch::ParseScript("birth 2\nrandom-age\ntick 3\nrecord " + (dir / "r-{run}.csv") + "\ntick 4\n")
            .Commands;
    for (const uint32_t runs : {1u, 3u}) {
        SCOPED_TRACE(runs);
        batch::TEnsembleOptions options;
        options.Seed = 11;
        options.Runs = runs;
        options.Jobs = 2;
        std::vector<batch::TRunRows> got;
        options.OnRunRows = [&](const batch::TRunRows& rows) { got.push_back(rows); };
        std::ostringstream out, err;
        EXPECT_EQ(batch::RunEnsemble(commands, options, out, err), 0);
        EXPECT_EQ(err.str(), "");
        ASSERT_EQ(got.size(), runs);
        const std::vector<uint32_t> seeds = batch::RunSeeds(11, runs);
        for (uint32_t r = 0; r < runs; ++r) {
            EXPECT_EQ(got[r].Run, r + 1);
            EXPECT_EQ(got[r].Seed, seeds[r]);
            ASSERT_EQ(got[r].Rows.size(), 7u);
            std::string recorded = batch::RecordHeader;
            for (size_t i = 3; i < 7; ++i) {
                EXPECT_EQ(got[r].Rows[i].Year, static_cast<double>(i + 1));
                recorded += batch::FormatRow(got[r].Rows[i]);
            }
            EXPECT_EQ(ReadFile(dir / ("r-" + std::to_string(r + 1) + ".csv")), recorded);
        }
    }
}

} // namespace
