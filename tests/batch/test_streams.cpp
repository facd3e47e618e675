// The experiments' generators seen from the command line: pcg32 runs that do not depend on the
// experiment's size, samples of two seeds that are independent, slices (--only) that are exactly
// their part of the whole and join back into it (--merge), and what needs the colony's generator.
#include "batch_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

namespace {

using batchtest::FileExists;
using batchtest::Lines;
using batchtest::ReadFile;
using batchtest::RunTool;
using batchtest::TToolRun;

// Every file of a folder with its bytes, one left out.
std::map<std::string, std::string> Files(const std::string& folder, const std::string& except = "")
{
    std::map<std::string, std::string> files = batchtest::FilesIn(folder);
    files.erase(except);
    return files;
}

// The rows of a combined record, by run.
std::map<int, std::string> RowsByRun(const std::string& record)
{
    std::map<int, std::string> rows;
    const std::vector<std::string> lines = Lines(record);
    for (size_t i = 1; i < lines.size(); ++i)
        rows[std::stoi(lines[i])] += lines[i] + "\n";
    return rows;
}

// Lines that a run printed, by run, without the run's number in front.
std::map<int, std::string> LinesByRun(const std::string& out)
{
    std::map<int, std::string> lines;
    for (const std::string& line : Lines(out)) {
        const size_t blank = line.find(' ');
        lines[std::stoi(line.substr(0, blank))] += line.substr(blank + 1) + "\n";
    }
    return lines;
}

const std::string Script = "birth\nrandom-age\nrecord all.csv\ntick 40\ntotal\nsave s-{run}.txt\n"
                           "picture p-{run}.png\nload missing-{run}.txt\n";

// Run r is the same run in an experiment of any size: its lines, its files and its rows.
TEST(Pcg32RunsTest, RunRDoesNotDependOnTheNumberOfRuns)
{
    batchtest::TScratchDir small, large;
    batchtest::WriteFile(small / "s.txt", Script);
    batchtest::WriteFile(large / "s.txt", Script);
    const TToolRun hundred = RunTool(small.Path(), {"--runs", "100", "s.txt"});
    const TToolRun thousand = RunTool(large.Path(), {"--runs", "1000", "--only", "1-150", "s.txt"});
    ASSERT_EQ(hundred.Status, 1); // the loads fail
    ASSERT_EQ(thousand.Status, 1);
    const auto linesSmall = LinesByRun(hundred.Out), linesLarge = LinesByRun(thousand.Out);
    const auto rowsSmall = RowsByRun(ReadFile(small / "all.csv")),
               rowsLarge = RowsByRun(ReadFile(large / "all.csv"));
    ASSERT_EQ(linesSmall.size(), 100u);
    ASSERT_EQ(rowsSmall.size(), 100u);
    std::set<std::string> distinct;
    for (int r = 1; r <= 100; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(linesSmall.at(r), linesLarge.at(r));
        EXPECT_EQ(rowsSmall.at(r), rowsLarge.at(r));
        const std::string n = std::to_string(r);
        EXPECT_EQ(ReadFile(small / ("s-" + n + ".txt")), ReadFile(large / ("s-" + n + ".txt")));
        EXPECT_EQ(ReadFile(small / ("p-" + n + ".png")), ReadFile(large / ("p-" + n + ".png")));
        std::string withoutRun;
        for (const std::string& row : Lines(rowsSmall.at(r)))
            withoutRun += row.substr(row.find(',')) + "\n";
        distinct.insert(withoutRun);
    }
    EXPECT_EQ(distinct.size(), 100u); // and the runs differ from one another
    // The seed column holds the experiment's seed, 0 by default, for every run.
    for (const std::string& line : Lines(ReadFile(small / "all.csv")))
        if (line[0] != 'r') {
            EXPECT_EQ(line.substr(line.find(','), 3), ",0,") << line;
        }
}

// The totals at a year of the samples of two seeds: their correlation over the runs is within a
// few standard errors (1 / sqrt(runs)) of 0, where the colony's generator, whose --seed 1 is
// --seed 0 one draw later, gives a clear correlation.
TEST(Pcg32RunsTest, TwoSeedsGiveUncorrelatedSamples)
{
    constexpr int Runs = 400;
    const auto correlation = [](const std::vector<std::string>& extra) {
        std::vector<double> totals[2];
        for (int seed = 0; seed < 2; ++seed) {
            batchtest::TScratchDir dir;
            std::vector<std::string> arguments = extra;
            arguments.insert(arguments.end(),
                             {"--seed", std::to_string(seed), "--runs", std::to_string(Runs)});
            const TToolRun run = RunTool(dir.Path(), arguments, "birth\nrandom-age\ntick 200\ntotal\n");
            EXPECT_EQ(run.Status, 0) << run.Err;
            for (const auto& [r, line] : LinesByRun(run.Out))
                totals[seed].push_back(std::stod(line));
        }
        EXPECT_EQ(totals[0].size(), static_cast<size_t>(Runs));
        EXPECT_EQ(totals[1].size(), static_cast<size_t>(Runs));
        double mean[2] = {}, cov = 0, var[2] = {};
        for (int s = 0; s < 2; ++s) {
            for (const double t : totals[s])
                mean[s] += t / Runs;
        }
        for (int r = 0; r < Runs; ++r) {
            const double a = totals[0][r] - mean[0], b = totals[1][r] - mean[1];
            cov += a * b;
            var[0] += a * a;
            var[1] += b * b;
        }
        return cov / std::sqrt(var[0] * var[1]);
    };
    const double standardError = 1.0 / std::sqrt(static_cast<double>(Runs));
    const double pcg = correlation({});
    EXPECT_LT(std::abs(pcg), 3 * standardError) << pcg;
    const double colony = correlation({"--generator", "colony"});
    EXPECT_GT(colony, 3 * standardError) << colony; // what the default does away with
}

// Slices of an experiment, each run in a folder of its own, are exactly their parts of the whole:
// their lines and messages in slice order, their per-run files, and their combined records and fan
// merged.
TEST(SliceTest, SlicesJoinIntoTheWhole)
{
    const std::string script = "birth\nrandom-age\nrecord all.csv\ntick 25\ntotal\nsave s-{run}.txt\n"
                               "load missing-{run}.txt\nyear\n";
    struct TCase {
        std::vector<std::string> Options;
        std::vector<std::string> Slices;
    };
    const TCase cases[] = {
        {{"--runs", "7"}, {"1-3", "4-7"}},
        {{"--seed", "4000000000", "--runs", "7", "--jobs", "2"}, {"6-7", "1-1", "2-5"}},
        {{"--generator", "colony", "--seed", "9", "--runs", "7"}, {"1-2", "3-3", "4-7"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Options.size() > 2 ? c.Options[1] + " " + c.Slices[0] : c.Slices[0]);
        batchtest::TScratchDir whole;
        std::vector<std::string> arguments = c.Options;
        arguments.insert(arguments.end(), {"--fan", "fan.png", "-"});
        const TToolRun all = RunTool(whole.Path(), arguments, script);
        EXPECT_EQ(all.Status, 1);

        std::map<std::string, std::string> slices; // the slice: out, err
        std::map<std::string, std::string> files;
        std::vector<std::string> merge = {"--merge", "--record", "all.csv", "--fan", "fan.png"};
        batchtest::TScratchDir parts;
        for (const std::string& slice : c.Slices) {
            std::filesystem::create_directory(parts / slice);
            std::vector<std::string> sliced = c.Options;
            sliced.insert(sliced.end(), {"--only", slice, "-"});
            const TToolRun part = RunTool(parts / slice, sliced, script);
            EXPECT_EQ(part.Status, 1);
            slices[slice] = part.Out + "|" + part.Err;
            for (const auto& [name, bytes] : Files(parts / slice, "all.csv"))
                EXPECT_TRUE(files.emplace(name, bytes).second) << name;
            merge.push_back(slice + "/all.csv");
        }
        // In run order the slices' lines and messages are the whole's.
        std::vector<std::string> ordered = c.Slices;
        std::sort(ordered.begin(), ordered.end(),
                  [](const std::string& a, const std::string& b) { return std::stoi(a) < std::stoi(b); });
        std::string out, err;
        for (const std::string& slice : ordered) {
            const std::string& both = slices[slice];
            out += both.substr(0, both.find('|'));
            err += both.substr(both.find('|') + 1);
        }
        EXPECT_EQ(out, all.Out);
        EXPECT_EQ(err, all.Err);
        std::map<std::string, std::string> wholeFiles = Files(whole.Path());
        const std::string record = wholeFiles["all.csv"], fan = wholeFiles["fan.png"];
        wholeFiles.erase("all.csv");
        wholeFiles.erase("fan.png");
        EXPECT_TRUE(files == wholeFiles);

        const TToolRun merged = RunTool(parts.Path(), merge);
        EXPECT_EQ(merged.Status, 0) << merged.Err;
        EXPECT_EQ(ReadFile(parts / "all.csv"), record);
        EXPECT_EQ(ReadFile(parts / "fan.png"), fan);
    }
}

// A slice writes nothing for runs it does not make: a combined record begun by none of its runs
// is not there.
TEST(SliceTest, ASliceMakesOnlyItsRuns)
{
    batchtest::TScratchDir dir;
    const TToolRun part =
        RunTool(dir.Path(), {"--runs", "4000000000", "--only", "3999999999-4000000000", "-"},
                "birth\ntick 2\ntotal\nsave s-{run}.txt\n");
    EXPECT_EQ(part.Status, 0) << part.Err;
    EXPECT_EQ(Lines(part.Out).size(), 2u);
    EXPECT_EQ(part.Out.substr(0, 11), "3999999999 ");
    EXPECT_TRUE(FileExists(dir / "s-4000000000.txt"));
    EXPECT_EQ(Files(dir.Path()).size(), 2u);

    // Its fan is drawn from the runs it made: the fan --merge draws from its record alone.
    batchtest::TScratchDir fans;
    const TToolRun fanned = RunTool(fans.Path(), {"--runs", "6", "--only", "2-3", "--fan", "slice.png", "-"},
                                    "birth\nrandom-age\nrecord all.csv\ntick 30\n");
    EXPECT_EQ(fanned.Status, 0) << fanned.Err;
    EXPECT_EQ(RunTool(fans.Path(), {"--merge", "--fan", "merged.png", "all.csv"}).Status, 0);
    EXPECT_EQ(ReadFile(fans / "slice.png"), ReadFile(fans / "merged.png"));
    const TToolRun whole =
        RunTool(fans.Path(), {"--runs", "6", "--fan", "whole.png", "-"}, "birth\nrandom-age\ntick 30\n");
    EXPECT_NE(ReadFile(fans / "slice.png"), ReadFile(fans / "whole.png"));
}

// What the colony's generator alone has: states to set and list. Under pcg32 {seed} is the same
// for every run, so it does not tell the runs' files apart.
TEST(GeneratorChoiceTest, WhatNeedsTheColonysGenerator)
{
    struct TCase {
        std::vector<std::string> Options;
        std::string Script;
        int Status;
        std::string Err;
    };
    const TCase cases[] = {
        {{"--runs", "2"},
         "birth\nseed 5\ntotal\n",
         2,
         "kolonia-batch: line 2: seed 5: seed sets a state of the colony's generator; it needs --generator "
         "colony "
         "(these runs use pcg32)\n"},
        {{"--seed", "3"},
         "seed 5\n",
         2,
         "kolonia-batch: line 1: seed 5: seed sets a state of the colony's generator"},
        {{"--generator", "pcg32"}, "seed 5\n", 2, "kolonia-batch: line 1: seed 5: seed sets"},
        {{}, "seed 5\nbirth\ntotal\n", 0, ""},
        {{"--generator", "colony", "--runs", "2"}, "seed 5\nbirth\n", 0, ""},
        {{"--runs", "3"},
         "birth\nsave s-{seed}.txt\n",
         2,
         "kolonia-batch: line 2: save s-{seed}.txt: every run would write this file; put {run} in its name "
         "({seed} "
         "is the same for every run under pcg32)\n"},
        {{"--runs", "3"}, "birth\nsave s-{seed}-{run}.txt\n", 0, ""},
        {{"--generator", "colony", "--runs", "3"}, "birth\nsave s-{seed}.txt\n", 0, ""},
    };
    for (const TCase& c : cases) {
        batchtest::TScratchDir dir;
        std::vector<std::string> arguments = c.Options;
        arguments.push_back("-");
        const TToolRun run = RunTool(dir.Path(), arguments, c.Script);
        EXPECT_EQ(run.Status, c.Status) << c.Script;
        EXPECT_EQ(run.Err.substr(0, c.Err.size()), c.Err);
        if (c.Err.empty()) {
            EXPECT_EQ(run.Err, "");
        }
    }
}

// Under pcg32 a record named by {seed} alone is one combined file; the streams never overlap, so a
// run that draws more than the colony generator's share gets no warning.
TEST(GeneratorChoiceTest, Pcg32RunsShareSeedNamedRecordsAndNeverOverlap)
{
    batchtest::TScratchDir dir;
    const std::string script = "birth 50\nrecord r-{seed}.csv\ntick\n";
    const TToolRun pcg =
        RunTool(dir.Path(), {"--seed", "12", "--runs", "65536", "--only", "1-2", "-"}, script);
    EXPECT_EQ(pcg.Status, 0);
    EXPECT_EQ(pcg.Err, "");
    const std::vector<std::string> rows = Lines(ReadFile(dir / "r-12.csv"));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1].substr(0, 5), "1,12,");
    EXPECT_EQ(rows[2].substr(0, 5), "2,12,");

    const TToolRun colony =
        RunTool(dir.Path(), {"--generator", "colony", "--runs", "65536", "--only", "1-1", "-"}, script);
    EXPECT_EQ(colony.Status, 0);
    EXPECT_EQ(colony.Err,
              "kolonia-batch: run 1: more than 65535 draws; this run's numbers overlap the next run's\n");
}

} // namespace
