#include "actions.h"
#include "batch_test_support.h"
#include "random.h"
#include "runner.h"
#include "runner_fixture.h"
#include "script.h"

#include <gtest/gtest.h>

#include <charconv>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <sys/resource.h>

namespace {

using batchtest::DecodePng;
using batchtest::ImageOf;
using batchtest::Lines;
using batchtest::ReadFile;
using batchtest::TImage;

// One runner from a fresh generator, as the tool starts; files go to a scratch folder of its own.
class RunnerTest : public batchtest::TRunnerTest {};

std::vector<int> Numbers(const std::string& line)
{
    std::vector<int> numbers;
    std::istringstream in(line);
    for (int n; in >> n;)
        numbers.push_back(n);
    return numbers;
}

// The clock's picture worked out from the drawing rules alone: a black frame at x = 0, x = 255 and
// y = 0 around white, in each column i a black bar of n[i] pixels from y = 200 upwards (the line to
// y = 200 - n[i] leaves out its end point), and column x = 256 never painted.
TImage ExpectedPicture(const std::vector<int>& columns)
{
    TImage image{257, 233, std::vector<uint32_t>(257 * 233, clWhite)};
    for (int y = 0; y < 233; ++y)
        for (int x = 0; x < 256; ++x) {
            const bool frame = x == 0 || x == 255 || y == 0;
            const bool bar = y <= 200 && y > 200 - columns.at(static_cast<size_t>(x));
            if (frame || bar)
                image.Pixels[static_cast<size_t>(y) * 257 + x] = clBlack;
        }
    return image;
}

TEST(FormatYear, PlainDecimalWithTheFewestDigits)
{
    const std::vector<std::pair<double, std::string>> cases = {
        {0.0, "0"},
        {12.0, "12"},
        {0.5, "0.5"},
        {100000.0, "100000"},
        {0.1, "0.1"},
        {1e-7, "0.0000001"},
        {1e21, "1000000000000000000000"},
        {123456789.125, "123456789.125"},
        {9007199254740993.0, "9007199254740992"}, // 2^53 + 1 is not a double
        {-3.25, "-3.25"},
    };
    for (const auto& [year, text] : cases)
        EXPECT_EQ(batch::FormatYear(year), text);
    // The extremes still fit and read back exactly.
    for (const double year : {1.7976931348623157e308, 4.9406564584124654e-324, -1e300}) {
        const std::string text = batch::FormatYear(year);
        EXPECT_EQ(text.find_first_of("eE"), std::string::npos);
        double back = 0;
        std::from_chars(text.data(), text.data() + text.size(), back);
        EXPECT_EQ(back, year);
    }
}

// From a fresh start the first 500 persons draw 264 men and 236 women; the first tick draws them
// all in column 0 and its step leaves 495, now aged 1, in columns 0 and 1.
TEST_F(RunnerTest, GoldenFirstTick)
{
    EXPECT_TRUE(Run("year\npicture fresh.png\nbirth\nmen\nwomen\ntotal\nhistogram\ntick\nyear\nhistogram\n"
                    "picture first.png\n"));
    const std::vector<std::string> lines = Lines(Out());
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "0");
    EXPECT_EQ(lines[1], "264");
    EXPECT_EQ(lines[2], "236");
    EXPECT_EQ(lines[3], "500");
    std::vector<int> before(256, 0), after(256, 0);
    before[0] = 500;
    after[0] = after[1] = 495;
    EXPECT_EQ(Numbers(lines[4]), before);
    EXPECT_EQ(lines[5], "1");
    EXPECT_EQ(Numbers(lines[6]), after);
    EXPECT_EQ(Err(), "");

    EXPECT_EQ(DecodePng(ReadFile(dir / "fresh.png")),
              TImage(257, 233, std::vector<uint32_t>(257 * 233, clWhite)));
    EXPECT_EQ(DecodePng(ReadFile(dir / "first.png")), ExpectedPicture(before));
    EXPECT_EQ(ImageOf(runner.Image()), ExpectedPicture(before));

    // The next tick shows the 495 survivors in column 1 too, as a bar cut off at the top.
    EXPECT_TRUE(Run("tick\npicture second.png\n"));
    EXPECT_EQ(DecodePng(ReadFile(dir / "second.png")), ExpectedPicture(after));
    EXPECT_EQ(runner.Image().Pixel(1, 0), clBlack);
    EXPECT_EQ(runner.Image().Pixel(1, 201), clWhite);
}

// A longer run: the picture is the histogram as it stood before the last tick's step, and the
// printed results are pinned, so any change in the colony's course shows.
TEST_F(RunnerTest, GoldenLongerRun)
{
    EXPECT_TRUE(Run("birth\nrandom-age\ntick 60\nhistogram\ntick\npicture p.png\nmen\nwomen\nyear\n"));
    const std::vector<std::string> lines = Lines(Out());
    ASSERT_EQ(lines.size(), 4u);
    const std::vector<int> columns = Numbers(lines[0]);
    ASSERT_EQ(columns.size(), 256u);
    EXPECT_EQ(DecodePng(ReadFile(dir / "p.png")), ExpectedPicture(columns));
    EXPECT_EQ(batchtest::Fnv1a(lines[0]), 3824557954252176963u) << lines[0];
    EXPECT_EQ(lines[1], "305");
    EXPECT_EQ(lines[2], "285");
    EXPECT_EQ(lines[3], "61");
}

TEST_F(RunnerTest, TickZeroDoesNothing)
{
    EXPECT_TRUE(Run("birth\ntick 0\nyear\ntotal\n"));
    EXPECT_EQ(Out(), "0\n500\n");
    EXPECT_EQ(ImageOf(runner.Image()), TImage(257, 233, std::vector<uint32_t>(257 * 233, clWhite)));
}

// A load replaces the colony the histogram (and the next tick's picture) counts: the 495 of the
// saved year, not the colony five years on.
TEST_F(RunnerTest, HistogramAfterALoadCountsTheLoadedColony)
{
    EXPECT_TRUE(Run("birth\ntick\nsave s.txt\ntick 5\nload s.txt\nhistogram\ntick\npicture p.png\n"));
    const std::vector<std::string> lines = Lines(Out());
    ASSERT_EQ(lines.size(), 1u);
    std::vector<int> loaded(256, 0);
    loaded[0] = loaded[1] = 495;
    EXPECT_EQ(Numbers(lines[0]), loaded);
    EXPECT_EQ(DecodePng(ReadFile(dir / "p.png")), ExpectedPicture(loaded));
    EXPECT_EQ(Err(), "");
}

TEST_F(RunnerTest, RecordWritesOneRowPerTick)
{
    batchtest::WriteFile(dir / "r.csv", "old content that must go\n");
    EXPECT_TRUE(Run("birth\nrandom-age\ntick 60\ntotal\nrecord r.csv\ntick 3\nrecord off\ntick\n"
                    "record s.csv\ntick 0\n"));
    const int before = std::stoi(Out());
    const std::vector<std::string> rows = Lines(ReadFile(dir / "r.csv"));
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], "year,men,women,total,births,deaths");
    // Pinned, and consistent: the total moves by births minus deaths, and is men plus women.
    EXPECT_EQ(rows[1], "61,305,285,590,10,13");
    EXPECT_EQ(rows[2], "62,299,284,583,8,15");
    EXPECT_EQ(rows[3], "63,292,285,577,9,15");
    EXPECT_EQ(before, 593);
    EXPECT_EQ(ReadFile(dir / "r.csv").find('\r'), std::string::npos);
    EXPECT_EQ(ReadFile(dir / "s.csv"), "year,men,women,total,births,deaths\n");
}

// A record is put in place whole when it ends: by record off, by the next record, at the end of
// the commands, or when the run is interrupted; until then the old file stands as it was.
TEST(RunnerRecord, PutInPlaceWholeWhenItEnds)
{
    // Prints as the stream output does, looking at the record's file at every printed line, and
    // interrupts the run at its first line when asked to.
    class TLookingOutput : public batch::TStreamOutput {
    public:
        TLookingOutput(std::string file, bool interrupt)
            : TStreamOutput(out_, err_), file_(std::move(file)), interrupt_(interrupt)
        {
        }
        void Print(const std::string& line) override
        {
            TStreamOutput::Print(line);
            Seen.push_back(batchtest::FileExists(file_) ? ReadFile(file_) : "(none)");
            if (interrupt_)
                Flag = 1;
        }
        std::vector<std::string> Seen;
        volatile std::sig_atomic_t Flag = 0;

    private:
        std::ostringstream out_, err_;
        std::string file_;
        bool interrupt_;
    };
    struct TCase {
        const char* Ending;   // what follows "record r.csv\ntick 2\ntotal\n"
        bool Interrupt;       // the run is interrupted at the total
        size_t LinesSeen;     // how many lines were printed
        bool InPlaceAfterOff; // the second line saw the new file
    };
    const TCase cases[] = {
        {"record off\ntotal\n", false, 2, true},
        {"record s.csv\ntotal\n", false, 2, true},
        {"tick 3\n", false, 1, false},
        {"tick 3\ntotal\n", true, 1, false},
    };
    const std::string recorded = std::string(batch::RecordHeader) + "1,0,0,0,0,0\n2,0,0,0,0,0\n";
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Ending);
        batchtest::TScratchDir dir;
        batchtest::WriteFile(dir / "r.csv", "old\n");
        TLookingOutput output(dir / "r.csv", c.Interrupt);
        batch::TRunSettings settings;
        settings.Interrupt = &output.Flag;
        batch::TRunner runner(output, settings);
        batch::TScript script = batch::ParseScript(std::string("record r.csv\ntick 2\ntotal\n") + c.Ending);
        for (batch::TCommand& command : script.Commands)
            if (!command.File.empty())
                command.File = dir / command.File;
        EXPECT_TRUE(runner.Run(script.Commands));
        ASSERT_EQ(output.Seen.size(), c.LinesSeen);
        EXPECT_EQ(output.Seen[0], "old\n");
        if (c.InPlaceAfterOff) {
            EXPECT_EQ(output.Seen[1], recorded);
        }
        const bool interrupted = runner.End == batch::TRunEnd::Interrupted;
        EXPECT_EQ(interrupted, c.Interrupt);
        EXPECT_EQ(Lines(ReadFile(dir / "r.csv")).size(), interrupted || c.InPlaceAfterOff ? 3u : 6u);
        EXPECT_EQ(ReadFile(dir / "r.csv").substr(0, recorded.size()), recorded);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}),
                  std::string(c.Ending).find("s.csv") != std::string::npos ? 2 : 1)
            << "nothing is left beside the record";
    }
}

TEST_F(RunnerTest, RecordCountsWhatTheLabelWouldShow)
{
    EXPECT_TRUE(Run("birth\n"));
    int person = 0;
    runner.Kolonia.ForEachPerson(
        [&](T_PEOPLE* p) { p->Sex = static_cast<uint8_t>(person++ % 3); }); // 2 is neither
    EXPECT_TRUE(Run("record r.csv\ntick\nmen\nwomen\ntotal\n"));
    const std::vector<std::string> printed = Lines(Out());
    ASSERT_EQ(printed.size(), 3u);
    const std::string row = Lines(ReadFile(dir / "r.csv")).at(1);
    EXPECT_EQ(row.substr(0, row.find(',', row.find(',', row.find(',', 2) + 1) + 1)),
              "1," + printed[0] + "," + printed[1] + "," + printed[2]);
    EXPECT_LT(std::stoi(printed[2]), 500);
}

// Save and load fail as the window's buttons do; the message is the error box's, and the run goes on.
TEST_F(RunnerTest, FailingCommandsReportAndGoOn)
{
    EXPECT_FALSE(Run("birth\nload missing.txt\ntotal\nsave no-such-folder/kolon.txt\nmen\n"));
    EXPECT_EQ(Out(), "500\n264\n");
    std::string saveText;
    try {
        actions::Write(runner.Kolonia, dir / "no-such-folder/kolon.txt");
    } catch (const std::exception& error) {
        saveText = actions::ErrorText(error);
    }
    EXPECT_FALSE(saveText.empty());
    EXPECT_EQ(Err(), "kolonia-batch: line 2: load " + (dir / "missing.txt") +
                         ": File not found.\nkolonia-batch: line 4: save " +
                         (dir / "no-such-folder/kolon.txt") + ": " + saveText + "\n");
}

TEST_F(RunnerTest, UnwritablePictureAndRecordFail)
{
    const std::string missing = dir / "no-such-folder";
    EXPECT_FALSE(Run("picture no-such-folder/p.png\nrecord no-such-folder/r.csv\ntick 3\nyear\n"));
    EXPECT_EQ(Out(), "3\n");
    EXPECT_EQ(Err(), "kolonia-batch: line 1: picture " + missing +
                         "/p.png: No such file or directory\n"
                         "kolonia-batch: line 2: record " +
                         missing + "/r.csv: No such file or directory\n");
}

// A row that cannot be written (here: beyond the largest file this process may write) stops the
// recording with one message, on the line of the tick that met it, not one per tick; the old file
// stays as it was and nothing is left beside it.
TEST_F(RunnerTest, RecordFailingMidRunStopsOnce)
{
    batchtest::WriteFile(dir / "r.csv", "old\n");
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN); // the write fails with EFBIG instead
    const rlimit small{4096, saved.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // Some 90 kB of rows: the write that fails comes while the ticks go on.
    const bool ok = Run("record r.csv\ntick 6000\nyear\n");
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(ok);
    EXPECT_EQ(Out(), "6000\n");
    EXPECT_EQ(Err(),
              "kolonia-batch: line 2: record " + (dir / "r.csv") + ": File too large (recording stopped)\n");
    EXPECT_EQ(ReadFile(dir / "r.csv"), "old\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

// A clock that moves on by one second each time it is read.
std::chrono::steady_clock::time_point SecondPerReading()
{
    static std::chrono::steady_clock::time_point now;
    return now += std::chrono::seconds(1);
}

TEST_F(RunnerTest, ProgressLineOnlyWhenEnabled)
{
    std::ostringstream quietOut, quietErr, shownOut, shownErr;
    batch::TProgressOptions quiet;
    quiet.Enabled = false;
    quiet.Delay = quiet.Interval = std::chrono::nanoseconds(0);
    quiet.Now = &SecondPerReading;
    batch::TProgressOptions shown = quiet;
    shown.Enabled = true;
    const std::vector<batch::TCommand> commands = batch::ParseScript("tick 5\nyear\n").Commands;
    batch::TRunner(quietOut, quietErr, quiet).Run(commands);
    batch::TRunner(shownOut, shownErr, shown).Run(commands);
    EXPECT_EQ(quietErr.str(), "");
    EXPECT_EQ(shownErr.str(), "\rkolonia-batch: year 1, population 0 (tick 1/5, 1.0 ticks/s, 0:04 left)\033[K"
                              "\rkolonia-batch: year 2, population 0 (tick 2/5, 1.0 ticks/s, 0:03 left)\033[K"
                              "\rkolonia-batch: year 3, population 0 (tick 3/5, 1.0 ticks/s, 0:02 left)\033[K"
                              "\rkolonia-batch: year 4, population 0 (tick 4/5, 1.0 ticks/s, 0:01 left)\033[K"
                              "\r\033[K");
    EXPECT_EQ(shownOut.str(), quietOut.str());
}

TEST(PaceText, RateAndTimeLeft)
{
    using std::chrono::seconds;
    struct TCase {
        uint64_t Done, Total;
        std::chrono::nanoseconds Elapsed;
        std::string Text;
    };
    const std::vector<TCase> cases = {
        {0, 10, seconds(1), "? ticks/s"},
        {3, 10, seconds(0), "? ticks/s"},
        {1, 4, seconds(2), "0.5 ticks/s, 0:06 left"},
        {120, 150, seconds(1), "120 ticks/s, 0:01 left"}, // a part of a second shows as a whole one
        {10, 10, seconds(5), "2.0 ticks/s, 0:00 left"},
        {1, 7201, seconds(1), "1.0 ticks/s, 2:00:00 left"},
        {1, 90001, seconds(1), "1.0 ticks/s, 1 days 1:00:00 left"},
        {1, ~uint64_t{0}, seconds(1), "1.0 ticks/s, over 100 days left"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(batch::PaceText(c.Done, c.Total, c.Elapsed, "ticks"), c.Text);
}

// What a new runner prints for a script, the generator started at state.
std::string PrintedByAFreshRunner(uint32_t state, const std::string& script)
{
    std::ostringstream out, err;
    batch::TRunner runner(out, err);
    runner.Kolonia.Random() = TRandom(state);
    runner.Run(batch::ParseScript(script).Commands);
    return out.str();
}

// "birth N" is N presses of the button: the same colony as N lines of "birth".
TEST_F(RunnerTest, BirthCountIsThatManyPresses)
{
    EXPECT_TRUE(Run("birth 3\nrandom-age\ntick 5\nhistogram\nbirth 0\ntotal\n"));
    EXPECT_EQ(Out(), PrintedByAFreshRunner(0, "birth\nbirth\nbirth\nrandom-age\ntick 5\nhistogram\ntotal\n"));
}

// "seed N" puts the generator where --seed N starts it: what follows is the same.
TEST_F(RunnerTest, SeedSetsTheGeneratorsState)
{
    // "children" leaves an empty colony at year 3, so only the generator tells the two apart.
    EXPECT_TRUE(Run("birth\ntick 3\nchildren\nseed 123456789\nbirth\nmen\nhistogram\ntick 4\ntotal\n"));
    const std::string seeded = Out();
    EXPECT_EQ(seeded, PrintedByAFreshRunner(123456789, "birth\nmen\nhistogram\ntick 4\ntotal\n"));
    EXPECT_NE(seeded.substr(0, 4), "264\n");
}

// A rates file changes deaths and births the way its numbers say, and a load keeps the tables.
TEST_F(RunnerTest, RatesChangeDeathsAndBirths)
{
    std::string everyoneDies = "age,death,birth\n", nobodyDies = "age,death,birth\n";
    for (int age = 0; age < 256; ++age) {
        everyoneDies += std::to_string(age) + ",1000,0\n";
        nobodyDies += std::to_string(age) + ",0," + (age == 20 ? "100" : "0") + "\n";
    }
    batchtest::WriteFile(dir / "die.csv", everyoneDies);
    batchtest::WriteFile(dir / "live.csv", nobodyDies);

    EXPECT_TRUE(Run("birth 2\nsave\nrates die.csv\nrecord r.csv\ntick\ntotal\nload\ntick\ntotal\n"));
    EXPECT_EQ(Out(), "0\n0\n"); // the loaded colony dies by the tables loading kept
    EXPECT_EQ(Lines(ReadFile(dir / "r.csv")).at(1), "1,0,0,0,0,1000");
    EXPECT_EQ(runner.Kolonia.DeathRate[5], 1000.0f);

    // Nobody dies; all 1000 persons are 0, so nobody bears children until the twenties.
    EXPECT_TRUE(Run("rates live.csv\nload\nrecord r.csv\ntick 19\ntotal\ntick 2\n"));
    EXPECT_EQ(Out(), "1000\n");
    const std::vector<std::string> rows = Lines(ReadFile(dir / "r.csv"));
    ASSERT_EQ(rows.size(), 22u);
    for (size_t i = 1; i <= 19; ++i)
        EXPECT_TRUE(rows[i].ends_with(",1000,0,0")) << rows[i]; // nobody born, nobody dead
    // At twenty they bear children, at twenty-one no more.
    EXPECT_FALSE(rows[20].ends_with(",0,0")) << rows[20];
    EXPECT_TRUE(rows[21].ends_with(",0,0")) << rows[21];
    EXPECT_EQ(runner.Kolonia.BirthRate[20], 100.0f);
    EXPECT_EQ(runner.Kolonia.BirthRate[21], 0.0f);
}

TEST_F(RunnerTest, BadRatesFileFailsAndKeepsTheTables)
{
    batchtest::WriteFile(dir / "bad.csv", "age,death,birth\n0,0,0\n1,x,0\n");
    const T_KOLONIA fresh;
    EXPECT_FALSE(Run("rates bad.csv\nrates missing.csv\nyear\n"));
    EXPECT_EQ(Out(), "0\n");
    EXPECT_EQ(Err(), "kolonia-batch: line 1: rates " + (dir / "bad.csv") +
                         ": line 3: the death rate must be a finite decimal number >= 0, not \"x\"\n"
                         "kolonia-batch: line 2: rates " +
                         (dir / "missing.csv") + ": No such file or directory\n");
    EXPECT_EQ(runner.Kolonia.DeathRate, fresh.DeathRate);
    EXPECT_EQ(runner.Kolonia.BirthRate, fresh.BirthRate);
}

// Ctrl-C's flag stops the run between two ticks; what ran is kept.
TEST_F(RunnerTest, InterruptStopsTheRun)
{
    struct TInterruptingOutput : batch::TStreamOutput {
        using TStreamOutput::TStreamOutput;
        void Print(const std::string& line) override
        {
            TStreamOutput::Print(line);
            flag = 1;
        }
        volatile std::sig_atomic_t flag = 0;
    };
    std::ostringstream out2, err2;
    TInterruptingOutput output(out2, err2);
    batch::TRunSettings settings;
    settings.Interrupt = &output.flag;
    batch::TRunner interrupted(output, settings);
    EXPECT_TRUE(interrupted.Run(batch::ParseScript("tick 3\nyear\ntick 5\nyear\n").Commands));
    EXPECT_EQ(interrupted.End, batch::TRunEnd::Interrupted);
    EXPECT_EQ(out2.str(), "3\n");
    EXPECT_EQ(interrupted.Kolonia.LastYear, 3.0);
}

// Every tick's row, recorded or not, when the settings ask for them all; the same as the record's.
TEST_F(RunnerTest, AllRowsAreHandedOver)
{
    std::ostringstream out2, err2;
    batch::TStreamOutput output(out2, err2);
    batch::TRunSettings settings;
    settings.AllRows = true;
    batch::TRunner all(output, settings);
    all.Run(
        batch::ParseScript("birth 2\nrandom-age\ntick 2\nrecord " + (dir / "r.csv") + "\ntick 3\n").Commands);
    ASSERT_EQ(output.Rows.size(), 5u);
    std::string recorded;
    for (size_t i = 2; i < 5; ++i)
        recorded += batch::FormatRow(output.Rows[i]);
    EXPECT_EQ(ReadFile(dir / "r.csv"), batch::RecordHeader + recorded);
    EXPECT_EQ(output.Rows[0].Year, 1.0);
    EXPECT_EQ(output.Rows[1].Total, output.Rows[0].Total + output.Rows[1].Births - output.Rows[1].Deaths);
}

// A run that makes more draws than its stretch of the cycle holds says so once; "seed" is no draw.
TEST_F(RunnerTest, DrawsBeyondTheLimitWarnOnce)
{
    struct TCase {
        std::string Script;
        bool Warns;
    };
    const std::vector<TCase> cases = {
        {"tick 4\n", false},               // 4 x 246 = 984 draws
        {"tick 4\nseed 99\ntick\n", true}, // 1230
        {"tick 2\nseed 99\ntick 2\nseed 5\n", false},
        {"birth\n", true}, // 1500
        {"tick 40\nbirth 3\n", true},
    };
    for (const TCase& c : cases) {
        std::ostringstream out2, err2;
        batch::TStreamOutput output(out2, err2);
        batch::TRunSettings settings;
        settings.DrawLimit = 1000;
        batch::TRunner limited(output, settings);
        EXPECT_TRUE(limited.Run(batch::ParseScript(c.Script).Commands));
        EXPECT_EQ(err2.str(),
                  c.Warns ? "kolonia-batch: more than 1000 draws; this run's numbers overlap the next run's\n"
                          : "")
            << c.Script;
    }
}

} // namespace
