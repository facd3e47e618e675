// Replicates pinned: a table of scripts and options whose standard output, standard error, exit
// status and every file written are kept in goldens/ensemble.txt, and must come out the same for
// one job, two, four and more jobs than runs. They draw from the colony's own generator, whose runs
// share its cycle.
//
// To write the goldens afresh (only when the tool's output is meant to change), run this test
// with KOLONIA_WRITE_ENSEMBLE_GOLDENS set to the file to write.
#include "batch_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace {

using batchtest::RunTool;
using batchtest::TToolRun;

// A colony file that is none: every load of it fails and changes nothing.
const std::string BrokenColony = "kolonia 1\nthis is no colony\n";

const std::string Experiment = "birth 4\nrandom-age\nrecord all.csv\ntick 30\nrecord r-{run}.csv\ntick 20\n"
                               "total\nmen\nwomen\npicture p-{seed}.png\nsave s-{run}.txt\n"
                               "load missing-{run}.txt\nyear\nhistogram\nrecord off\ntick\ntotal\n";

struct TCase {
    const char* Name;
    std::vector<std::string> Arguments; // --jobs is added for each job count
    std::string Script;                 // given as the file script.txt, or on standard input
    bool ScriptOnStdin = false;
    std::map<std::string, std::string> Files = {}; // in the folder before the run
    bool Jobs = true;                              // false: the options take no --jobs
};

const std::vector<TCase> Cases = {
    {"plain", {}, Experiment},
    {"one-run", {"--generator", "colony", "--runs", "1"}, Experiment},
    {"two-runs", {"--generator", "colony", "--runs", "2", "--seed", "17"}, Experiment},
    {"three-runs", {"--generator", "colony", "--runs", "3"}, Experiment},
    {"five-runs", {"--generator", "colony", "--seed", "4000000000", "--runs", "5"}, Experiment},
    {"nine-runs", {"--generator", "colony", "--runs", "9", "--seed", "123456"}, Experiment},
    {"seed-command", {"--generator", "colony", "--runs", "3"}, "seed 5\nbirth\ntick 10\ntotal\nyear\n"},
    {"stdin",
     {"--generator", "colony", "--runs", "2", "--seed", "3"},
     "birth\nrandom-age\ntick 4\nwomen\n",
     true},
    {"save-and-load",
     {"--generator", "colony", "--runs", "4"},
     "birth 2\nrandom-age\ntick 5\nsave s-{run}.txt\ntick 3\ntotal\nload s-{run}.txt\nyear\ntotal\n"
     "save t-{seed}.txt\n"},
    {"failures",
     {"--generator", "colony", "--runs", "3", "--seed", "99"},
     "birth\nrates bad.csv\nrates missing.csv\nrecord no/all.csv\ntick 3\nload broken.txt\n"
     "save no/s-{run}.txt\npicture no/p-{run}.png\nyear\nrecord r-{run}.csv\ntick 2\nload broken.txt\n"
     "total\n",
     false,
     {{"bad.csv", "age,death,birth\n0,2,x\n"}, {"broken.txt", BrokenColony}}},
    {"combined-records",
     {"--generator", "colony", "--runs", "3", "--seed", "8"},
     "birth\nrandom-age\nrecord a.csv\ntick 3\nrecord b.csv\ntick 2\nrecord a.csv\ntick 1\nrecord off\n"
     "tick 2\nrecord b.csv\ntick\n"},
    {"charts",
     {"--generator", "colony", "--runs", "3", "--seed", "21"},
     "birth 2\nrandom-age\ntick 6\nchart c-{run}.svg\npyramid y-{run}.png\ntick 3\nchart c-{seed}.png\n"},
    {"fan",
     {"--generator", "colony", "--runs", "5", "--seed", "2", "--fan", "fan.svg"},
     "birth 2\nrandom-age\ntick 12\ntotal\n"},
    {"empty-runs", {"--generator", "colony", "--runs", "6"}, "total\nyear\n"},
    {"script-error", {"--generator", "colony", "--runs", "4"}, "birth\nsave\nbogus 3\n"},
    {"seeds", {"--generator", "colony", "--seed", "77", "--seeds", "9"}, "", false, {}, false},
    {"seeds-one", {"--generator", "colony", "--seeds", "1"}, "", false, {}, false},
};

// What one run of the tool leaves: its streams, its status and the folder's files.
struct TOutcome {
    int Status = -1;
    std::string Out, Err;
    std::map<std::string, std::string> Files; // name: "SIZE FNV-1a"
};

std::string Fingerprint(const std::string& bytes)
{
    return std::to_string(bytes.size()) + " " + std::to_string(batchtest::Fnv1a(bytes));
}

TOutcome RunCase(const TCase& c, const std::string& jobs)
{
    batchtest::TScratchDir dir;
    for (const auto& [name, bytes] : c.Files)
        batchtest::WriteFile(dir / name, bytes);
    std::vector<std::string> arguments = c.Arguments;
    if (!jobs.empty()) {
        arguments.push_back("--jobs");
        arguments.push_back(jobs);
    }
    if (!c.ScriptOnStdin && !c.Script.empty()) {
        batchtest::WriteFile(dir / "script.txt", c.Script);
        arguments.push_back("script.txt");
    }
    const TToolRun run = RunTool(dir.Path(), arguments, c.ScriptOnStdin ? c.Script : "");
    TOutcome outcome{run.Status, run.Out, run.Err, {}};
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.Path())) {
        if (!entry.is_regular_file())
            continue;
        const std::string name = std::filesystem::relative(entry.path(), dir.Path()).string();
        if (name[0] != '.' && name != "script.txt" && c.Files.count(name) == 0)
            outcome.Files[name] = Fingerprint(batchtest::ReadFile(entry.path().string()));
    }
    return outcome;
}

// The goldens' file: for each case "case NAME", "status N", "stdout BYTES" and the bytes,
// "stderr BYTES" and the bytes, "file NAME SIZE FNV" per file, "end".
void WriteGoldens(std::ostream& out, const std::map<std::string, TOutcome>& outcomes)
{
    for (const auto& [name, outcome] : outcomes) {
        out << "case " << name << "\nstatus " << outcome.Status << "\nstdout " << outcome.Out.size() << '\n'
            << outcome.Out << "stderr " << outcome.Err.size() << '\n'
            << outcome.Err;
        for (const auto& [file, print] : outcome.Files)
            out << "file " << file << ' ' << print << '\n';
        out << "end\n";
    }
}

std::map<std::string, TOutcome> ReadGoldens(const std::string& text)
{
    std::map<std::string, TOutcome> outcomes;
    std::istringstream in(text);
    std::string word;
    while (in >> word) {
        EXPECT_EQ(word, "case");
        std::string name;
        in >> name;
        TOutcome& outcome = outcomes[name];
        size_t size = 0;
        in >> word >> outcome.Status >> word >> size;
        in.get();
        outcome.Out.resize(size);
        in.read(outcome.Out.data(), static_cast<std::streamsize>(size));
        in >> word >> size;
        in.get();
        outcome.Err.resize(size);
        in.read(outcome.Err.data(), static_cast<std::streamsize>(size));
        while (in >> word && word == "file") {
            std::string file, bytes, hash;
            in >> file >> bytes >> hash;
            outcome.Files[file] = bytes + " " + hash;
        }
        if (!in)
            ADD_FAILURE() << "the goldens end inside case " << name;
    }
    return outcomes;
}

TEST(EnsembleGoldens, EveryJobCountGivesTheKeptOutput)
{
    if (const char* path = std::getenv("KOLONIA_WRITE_ENSEMBLE_GOLDENS")) {
        std::map<std::string, TOutcome> outcomes;
        for (const TCase& c : Cases)
            outcomes[c.Name] = RunCase(c, c.Jobs ? "1" : "");
        std::ofstream out(path, std::ios::binary);
        WriteGoldens(out, outcomes);
        ASSERT_TRUE(out.flush()) << path;
        GTEST_SKIP() << "goldens written to " << path;
    }
    const std::map<std::string, TOutcome> goldens =
        ReadGoldens(batchtest::ReadFile(KOLONIA_ENSEMBLE_GOLDENS));
    ASSERT_EQ(goldens.size(), Cases.size());
    for (const TCase& c : Cases) {
        const auto golden = goldens.find(c.Name);
        ASSERT_NE(golden, goldens.end()) << c.Name;
        const TOutcome& want = golden->second;
        std::vector<std::string> jobCounts = {""};
        if (c.Jobs)
            jobCounts = {"1", "2", "4", "12"};
        for (const std::string& jobs : jobCounts) {
            SCOPED_TRACE(std::string(c.Name) + ", --jobs " + jobs);
            const TOutcome got = RunCase(c, jobs);
            EXPECT_EQ(got.Status, want.Status);
            EXPECT_EQ(got.Out, want.Out);
            EXPECT_EQ(got.Err, want.Err);
            EXPECT_EQ(got.Files, want.Files);
        }
    }
}

} // namespace
