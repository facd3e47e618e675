// Joining an experiment's parts: the combined records read back, checked against each other and
// laid out in point-and-run order; faults named by file and line; --merge all or nothing.
#include "batch_test_support.h"
#include "partmerge.h"

#include <gtest/gtest.h>

namespace {

using batchtest::FileExists;
using batchtest::ReadFile;
using batchtest::RunTool;
using batchtest::TToolRun;

// Feeds small combined records, as strings under made-up file names, to a part reader and checks
// what comes out. Add takes one file at a time and returns a result whose Reason is empty on
// success; Finish then hands over the design points and the runs, and CombinedRecord turns them
// back into text for comparing whole. The tests below the reader's run the tool itself in a
// scratch folder and look at its exit status, its error text and the files it leaves. Header is
// the fixed tail of a record's first line; design columns go in front of it.
const std::string Header = "run,seed,year,men,women,total,births,deaths\n";

// The runs of the parts come out by run number, each run's rows kept together and in order.
TEST(PartReaderTest, SortsRunsAndKeepsTheirRows)
{
    batch::TPartReader reader;
    // Run 3 comes before run 1 in this file and run 2 is in the other one, so the order 1, 2, 3
    // needs a sort across both files, not just joining them.
    ASSERT_EQ(reader.Add("b.csv", Header + "3,0,1,1,1,2,0,0\n3,0,2,1,0,1,0,1\n1,0,1,2,2,4,1,0\n").Reason(),
              "");
    ASSERT_EQ(reader.Add("a.csv", Header + "2,0,1,0,1,1,0,0\n").Reason(), "");
    const batch::TMergedParts merged = reader.Finish();
    ASSERT_EQ(merged.Runs.size(), 3u);
    EXPECT_EQ(merged.Runs[0].Rows.Run, 1u);
    EXPECT_EQ(merged.Runs[2].Rows.Rows.size(), 2u);
    // Run 3's second row is its year 2, the one with a death, so this fails if the rows were
    // swapped while the runs were sorted.
    EXPECT_EQ(merged.Runs[2].Rows.Rows[1].Deaths, 1);
    // Both parts bring the header, but the joined text has it once.
    EXPECT_EQ(batch::CombinedRecord(merged),
              Header + "1,0,1,2,2,4,1,0\n2,0,1,0,1,1,0,0\n3,0,1,1,1,2,0,0\n3,0,2,1,0,1,0,1\n");
}

// Design points keep the first file's order (not sorted), and runs are sorted within each.
TEST(PartReaderTest, KeepsThePointOrderOfTheFirstFile)
{
    // Columns before run make up the design point, here d and b.
    const std::string header = "d,b," + Header;
    batch::TPartReader reader;
    // Run 2 appears at two points without being a duplicate: a run number has to be unique only
    // within its point.
    ASSERT_EQ(reader.Add("1.csv", header + "2.0,x,2,7,1,1,0,1,0,0\n1.5,x,2,7,1,1,0,1,0,0\n").Reason(), "");
    // The points come in the opposite order here, and 0.5,y is new. It goes last, after the points
    // already known, though a sort by value would put it first.
    ASSERT_EQ(
        reader.Add("2.csv", header + "1.5,x,1,7,1,1,0,1,0,0\n2.0,x,1,7,1,1,0,1,0,0\n0.5,y,1,7,1,0,0,0,0,0\n")
            .Reason(),
        "");
    const batch::TMergedParts merged = reader.Finish();
    // A point is kept as the text of its columns with the closing comma, so 2.0 is not rewritten
    // as 2.
    EXPECT_EQ(merged.Points, (std::vector<std::string>{"2.0,x,", "1.5,x,", "0.5,y,"}));
    EXPECT_EQ(batch::CombinedRecord(merged), header + "2.0,x,1,7,1,1,0,1,0,0\n2.0,x,2,7,1,1,0,1,0,0\n"
                                                      "1.5,x,1,7,1,1,0,1,0,0\n1.5,x,2,7,1,1,0,1,0,0\n"
                                                      "0.5,y,1,7,1,0,0,0,0,0\n");
}

// Every fault names the file and line; the table gives the first file, the second, and the message.
TEST(PartReaderTest, NamesEachFaultByFileAndLine)
{
    // Second matters only when First is accepted, and Fault is just the beginning of the expected
    // message.
    struct TCase {
        std::string First, Second, Fault;
    };
    const std::string row = "1,0,1,1,1,2,0,0\n";
    const TCase cases[] = {
        {"", "",
         "a.csv: line 1: not a combined record: its header must end in "
         "run,seed,year,men,women,total,births,deaths"},
        {"year,men,women,total,births,deaths\n1,1,0,1,0,0\n", "", "a.csv: line 1: not a combined record"},
        {"xrun,seed,year,men,women,total,births,deaths\n", "", "a.csv: line 1: not a combined record"},
        {Header + row, "d," + Header, "b.csv: line 1: its header differs from that of a.csv"},
        {Header + row, Header + "2,0,1,1,1,2,0,0\n" + row,
         "b.csv: line 3: run 1 comes twice: it is also in a.csv, line 2"},
        {Header + row + "2,0,1,1,1,2,0,0\n" + row, "",
         "a.csv: line 4: run 1 comes twice: it is also in a.csv, line 2"},
        {Header + "1,0,1,1,1,2,0,0", "", "a.csv: line 2: the row has no line end: the file is cut off"},
        {Header + "1,0,1,1,1,2,0\n", "", "a.csv: line 2: the row has 7 columns, not 8"},
        {Header + "1,0,1,1,1,2,0,0,9\n", "", "a.csv: line 2: the row has 9 columns, not 8"},
        {Header + "0,0,1,1,1,2,0,0\n", "",
         "a.csv: line 2: run must be a whole number 1..4294967295, not \"0\""},
        {Header + "4294967296,0,1,1,1,2,0,0\n", "", "a.csv: line 2: run must be a whole number"},
        {Header + "1,-1,1,1,1,2,0,0\n", "", "a.csv: line 2: seed must be a whole number 0..4294967295"},
        {Header + row + "1,5,2,1,1,2,0,0\n", "", "a.csv: line 3: the seed of run 1 changes from 0 to 5"},
        {Header + "1,0,1.0,1,1,2,0,0\n", "",
         "a.csv: line 2: the year must be written as a run writes it, not \"1.0\""},
        {Header + "1,0,1e3,1,1,2,0,0\n", "", "a.csv: line 2: the year must be written as a run writes it"},
        {Header + "1,0,,1,1,2,0,0\n", "", "a.csv: line 2: the year must be written as a run writes it"},
        {Header + "1,0,1,1,1,3,0,0\n", "", "a.csv: line 2: the total 3 is not men + women"},
        {Header + "1,0,1,2147483648,0,2147483648,0,0\n", "", "a.csv: line 2: men must be a whole number"},
        {Header + "1,0,1,1,1,2,-1,0\n", "", "a.csv: line 2: births must be a whole number"},
        {Header + "1,0,1,1,1,2,0,x\n", "", "a.csv: line 2: deaths must be a whole number"},
        {Header + "1,0,1,1,1,2,0,0\r\n", "", "a.csv: line 2: deaths must be a whole number"},
        {"d," + Header + ",1,0,1,1,1,2,0,0\n", "", "a.csv: line 2: the row's column 1 is empty"},
    };
    for (const TCase& c : cases) {
        batch::TPartReader reader;
        std::string fault = reader.Add("a.csv", c.First).Reason();
        // Should a bad first file be accepted by mistake, the reason is either empty or names
        // b.csv, and neither matches a message that begins with a.csv.
        if (fault.empty())
            fault = reader.Add("b.csv", c.Second).Reason();
        EXPECT_EQ(fault.substr(0, c.Fault.size()), c.Fault) << c.First << "|" << c.Second;
    }
}

TEST(PartReaderTest, ReadsRowsAsTheyWereRecorded)
{
    batch::TPartReader reader;
    // The seed is above 2147483647 and the deaths above 4294967295, so a signed 32-bit seed or any
    // 32-bit death count would fail. The year 0.5 is exact in binary and can be compared with ==.
    ASSERT_EQ(reader.Add("a.csv", Header + "7,4000000000,0.5,3,4,7,12,9000000000\n").Reason(), "");
    const batch::TMergedParts merged = reader.Finish();
    ASSERT_EQ(merged.Runs.size(), 1u);
    const batch::TRunRows& rows = merged.Runs[0].Rows;
    EXPECT_EQ(rows.Seed, 4000000000u);
    ASSERT_EQ(rows.Rows.size(), 1u);
    batch::TTickRow expected{0.5, 3, 4, 7, 12, 9000000000, true};
    EXPECT_EQ(rows.Rows[0], expected);
}

// --merge writes nothing when any part is at fault, and replaces nothing it was not asked to.
TEST(MergeToolTest, AllOrNothing)
{
    batchtest::TScratchDir dir;
    batchtest::WriteFile(dir / "a.csv", Header + "1,0,1,1,1,2,0,0\n");
    batchtest::WriteFile(dir / "b.csv", Header + "1,0,1,1,1,2,0,0\n");
    batchtest::WriteFile(dir / "old.csv", "old\n");
    // The first part is good by itself and the clash shows only in b.csv, so a merge that wrote
    // while reading would already have touched old.csv.
    const TToolRun twice =
        RunTool(dir.Path(), {"--merge", "--record", "old.csv", "--fan", "fan.png", "a.csv", "b.csv"});
    EXPECT_EQ(twice.Status, 1);
    EXPECT_EQ(twice.Err,
              "kolonia-batch: b.csv: line 2: run 1 comes twice: it is also in a.csv, line 2 (nothing "
              "written)\n");
    EXPECT_EQ(ReadFile(dir / "old.csv"), "old\n");
    EXPECT_FALSE(FileExists(dir / "fan.png"));

    const TToolRun missing = RunTool(dir.Path(), {"--merge", "--record", "new.csv", "a.csv", "none.csv"});
    EXPECT_EQ(missing.Status, 1);
    EXPECT_EQ(missing.Err, "kolonia-batch: none.csv: No such file or directory (nothing written)\n");
    EXPECT_FALSE(FileExists(dir / "new.csv"));

    // The fan cannot be written, so the record is not either.
    const TToolRun unwritable =
        RunTool(dir.Path(), {"--merge", "--record", "new.csv", "--fan", "no/fan.png", "a.csv"});
    // The folder no does not exist, so the fan fails after a sound merge. Such failures end with
    // status 1; wrong command lines, below, end with 2.
    EXPECT_EQ(unwritable.Status, 1);
    EXPECT_FALSE(FileExists(dir / "new.csv"));

    // One part already in order comes back byte for byte, which also shows that a.csv was not the
    // cause of the refusals above.
    const TToolRun fine = RunTool(dir.Path(), {"--merge", "--record", "new.csv", "a.csv"});
    EXPECT_EQ(fine.Status, 0) << fine.Err;
    EXPECT_EQ(ReadFile(dir / "new.csv"), ReadFile(dir / "a.csv"));
}

// What --merge takes on its command line.
TEST(MergeToolTest, RefusesWrongCommandLines)
{
    batchtest::TScratchDir dir;
    // None of the named files exists in the folder, yet the messages are about the options: the
    // command line is judged before any part is opened.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--merge", "--record", "m.csv"}, "kolonia-batch: --merge needs the combined records to join\n"},
        {{"--merge", "a.csv"}, "kolonia-batch: --merge needs something to write: --record or --fan\n"},
        {{"--merge", "--runs", "4", "--record", "m.csv", "a.csv"},
         "kolonia-batch: --merge goes with --record, --fan and the chart options alone\n"},
        {{"--merge", "--seed", "4", "--record", "m.csv", "a.csv"},
         "kolonia-batch: --merge goes with --record, --fan and the chart options alone\n"},
        {{"--record", "m.csv", "script.txt"}, "kolonia-batch: --record goes with --merge\n"},
        {{"--merge", "--record", "", "a.csv"}, "kolonia-batch: --record needs a file name\n"},
    };
    for (const auto& [arguments, message] : cases) {
        const TToolRun run = RunTool(dir.Path(), arguments);
        EXPECT_EQ(run.Status, 2);
        // Just the start is compared, so the tool may print more after the message.
        EXPECT_EQ(run.Err.substr(0, message.size()), message);
    }
}

} // namespace
