// The chart commands: pyramid and chart in a script, --fan with --runs. Their files decode or
// parse at 800 x 600; their failures read like every other file command's; and no Qt application
// exists until a chart is drawn.
#include "batch_test_support.h"
#include "fan.h"
#include "runner.h"
#include "runner_fixture.h"
#include "script.h"

#include "random.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using batchtest::DecodePng;
using batchtest::FileExists;
using batchtest::ReadFile;
using batchtest::RunTool;
using batchtest::TScratchDir;

// The size an SVG file gives itself, from its view box; empty when it does not parse.
std::string SvgViewBox(const std::string& file)
{
    QXmlStreamReader xml(QByteArray::fromStdString(file));
    std::string viewBox;
    // Reads on to the end even after the root is found, so that damage later in the file still
    // makes the result empty.
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QStringLiteral("svg"))
            viewBox = xml.attributes().value("viewBox").toString().toStdString();
    }
    return xml.hasError() ? std::string() : viewBox;
}

// An ASSERT in here leaves only this helper, not the test that called it; the caller goes on to
// its next file.
void ExpectChartFile(const std::string& path)
{
    SCOPED_TRACE(path);
    ASSERT_TRUE(FileExists(path));
    const std::string file = ReadFile(path);
    // The ending is compared in lower case only, and any other name is decoded as a PNG.
    if (path.ends_with(".svg")) {
        EXPECT_EQ(SvgViewBox(file), "0 0 800 600");
    } else {
        const batchtest::TImage image = DecodePng(file);
        EXPECT_EQ(image.Width, 800);
        EXPECT_EQ(image.Height, 600);
    }
}

// Checks the parser alone, with no file written. The ending may be in capitals, only the last one
// counts ("c.png.txt" is refused), and {run} passes here, since the parser is not told how many
// runs there are.
TEST(ChartScript, FileMustEndInPngOrSvg)
{
    struct TCase {
        const char* line;
        const char* error; // empty: the line is good
    };
    const TCase cases[] = {
        {"pyramid p.png", ""},
        {"chart out/c.SVG", ""},
        {"pyramid p{run}.svg", ""},
        {"pyramid p.jpg", "pyramid: the file name must end in .png or .svg, not \"p.jpg\""},
        {"chart c.png.txt", "chart: the file name must end in .png or .svg, not \"c.png.txt\""},
        {"chart", "chart needs a file name ending in .png or .svg"},
        {"pyramid a.png b.png",
         "pyramid takes one argument, not 2 (file names in scripts cannot contain blanks)"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.line);
        const batch::TScript script = batch::ParseScript(c.line);
        if (*c.error == '\0') {
            EXPECT_TRUE(script.Errors.empty());
            ASSERT_EQ(script.Commands.size(), 1u);
            // A chart command has to count as one that writes its file, as this is what callers of
            // FileUse learn about it.
            EXPECT_EQ(batch::FileUse(script.Commands[0].Op), batch::TFileUse::Writes);
        } else {
            ASSERT_EQ(script.Errors.size(), 1u);
            EXPECT_EQ(script.Errors[0].Message, c.error);
        }
    }
}

TEST(ChartTool, WritesPyramidAndChartAsPngAndSvg)
{
    const TScratchDir dir;
    // Both formats are drawn from the same colony after the last tick, so the four files differ
    // only in the kind of chart and of file.
    const batchtest::TToolRun run =
        RunTool(dir.Path(), {},
                "birth 2\nrandom-age\ntick 30\npyramid p.png\nchart c.png\npyramid p.svg\nchart c.svg\n");
    EXPECT_EQ(run.Status, 0);
    EXPECT_EQ(run.Err, "");
    for (const char* name : {"p.png", "c.png", "p.svg", "c.svg"})
        ExpectChartFile(dir / name);
}

// Sets two kinds of failure apart. A chart that cannot be written gives status 1 and the script
// goes on, so total still prints the 500 newborns. A bad file name gives status 2, and no chart
// file appears.
TEST(ChartTool, FailuresAreTheFileCommandsAndTheRunGoesOn)
{
    const TScratchDir dir;
    const batchtest::TToolRun run =
        RunTool(dir.Path(), {}, "birth\npyramid no/p.png\nchart no/c.svg\ntotal\n");
    EXPECT_EQ(run.Status, 1);
    EXPECT_EQ(run.Err, "kolonia-batch: line 2: pyramid no/p.png: No such file or directory\n"
                       "kolonia-batch: line 3: chart no/c.svg: No such file or directory\n");
    EXPECT_EQ(run.Out, "500\n");

    const batchtest::TToolRun bad = RunTool(dir.Path(), {}, "tick\npyramid p.gif\n");
    EXPECT_EQ(bad.Status, 2);
    EXPECT_EQ(bad.Err,
              "kolonia-batch: line 2: pyramid: the file name must end in .png or .svg, not \"p.gif\"\n");
    EXPECT_FALSE(FileExists(dir / "p.gif"));
}

// Two runs naming the same p.png would overwrite each other, so the tool refuses with status 2.
// With {run} in the name, three runs on two jobs leave c1 to c3, and the fan comes out beside
// them.
TEST(ChartTool, WithRunsEachRunNamesItsChartAndFanDrawsThemAll)
{
    const TScratchDir dir;
    const batchtest::TToolRun unnamed = RunTool(dir.Path(), {"--runs", "2"}, "tick\npyramid p.png\n");
    EXPECT_EQ(unnamed.Status, 2);
    EXPECT_EQ(unnamed.Err, "kolonia-batch: line 2: pyramid p.png: every run would write this file; put {run} "
                           "in its name ({seed} is the same for every run under pcg32)\n");

    const batchtest::TToolRun run = RunTool(dir.Path(), {"--runs", "3", "--jobs", "2", "--fan", "fan.svg"},
                                            "birth\nrandom-age\ntick 20\nchart c{run}.png\n");
    EXPECT_EQ(run.Status, 0);
    EXPECT_EQ(run.Err, "");
    for (const char* name : {"c1.png", "c2.png", "c3.png", "fan.svg"})
        ExpectChartFile(dir / name);
    // A fan can be drawn from a single run, and from a script that has no chart command of its
    // own. The options are also given here in their form with "=".
    const batchtest::TToolRun png = RunTool(dir.Path(), {"--runs=1", "--fan=fan.png"}, "tick 3\n");
    EXPECT_EQ(png.Status, 0);
    ExpectChartFile(dir / "fan.png");
}

// A wrong command line ends with status 2, while a fan that is well named but cannot be written
// ends with status 1.
TEST(ChartTool, FanNeedsRunsAChartNameAndAPlaceToWrite)
{
    const TScratchDir dir;
    struct TCase {
        std::vector<std::string> arguments;
        int status;
        std::string error; // the first line of standard error
    };
    const TCase cases[] = {
        {{"--fan", "f.png"}, 2, "kolonia-batch: --fan goes with --runs or --merge"},
        {{"--runs", "2", "--fan", "f.csv"},
         2,
         "kolonia-batch: --fan: the file name must end in .png or .svg, not \"f.csv\""},
        {{"--runs", "2", "--fan"}, 2, "kolonia-batch: --fan needs a file name ending in .png or .svg"},
        {{"--runs", "2", "--fan", "no/f.png"}, 1, "kolonia-batch: --fan no/f.png: No such file or directory"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.error);
        const batchtest::TToolRun run = RunTool(dir.Path(), c.arguments, "tick 2\n");
        EXPECT_EQ(run.Status, c.status);
        // Just the first line is compared, so more text may follow it. Without a line end, find
        // gives npos and substr takes the whole text.
        EXPECT_EQ(run.Err.substr(0, run.Err.find('\n')), c.error);
    }
}

// Adds nothing to the fixture but gives these tests a suite name of their own; each test still
// gets a fresh runner and folder.
class ChartRunner : public batchtest::TRunnerTest {};

// The Qt application is made by the first chart, not before: a script without one needs none.
TEST_F(ChartRunner, QtApplicationOnlyOnceAChartIsDrawn)
{
    // This holds only while nothing earlier in this process has drawn a chart. The ChartTool tests
    // do not disturb it, because their charts are drawn in a child process, but the next test's
    // would if it ran first.
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    // Covers the other commands that write files, picture among them, to show that writing a PNG
    // does not by itself call for the application.
    EXPECT_TRUE(Run("birth\ntick 3\npicture p.png\nsave s.txt\nrecord r.csv\ntick\n"));
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
    EXPECT_TRUE(Run("pyramid p.png\n"));
    EXPECT_NE(QCoreApplication::instance(), nullptr);
    EXPECT_EQ(err.str(), "");
}

// The chart's course: the colony as the first tick finds it, then every tick, afresh after a load.
TEST_F(ChartRunner, ChartSeriesStartsAtTheFirstTickAndAgainAfterALoad)
{
    // The save is made in year 3 and the chart c.png in year 5. The load goes back to year 3, the
    // birth adds to that colony, and one tick leads to year 4. The series must therefore hold just
    // years 3 and 4, with nothing left from before the load.
    EXPECT_TRUE(
        Run("birth\ntick 3\nsave s.txt\ntick 2\nchart c.png\nload s.txt\nbirth\ntick\nchart d.png\n"));
    EXPECT_EQ(err.str(), "");
    const std::vector<charts::TPopulationPoint> points = runner.Series().Points();
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0].Year, 3.0);
    // The opening point is the colony before its tick, so it is not marked as the result of a
    // step.
    EXPECT_FALSE(points[0].Stepped);
    EXPECT_EQ(points[1].Year, 4.0);
    EXPECT_TRUE(points[1].Stepped);
    EXPECT_EQ(points[1].Total, actions::Total(runner.Kolonia));
    // The two points must balance: the total after the tick is the one before it plus the tick's
    // births less its deaths.
    EXPECT_EQ(points[1].Total, points[0].Total + points[1].Births - points[1].Deaths);
}

} // namespace

namespace {

// Makes a run whose values tell where they came from: the year is the tick's index plus 1, and the
// total is the index plus the offset. RunOf(3, 1000) has years 1, 2, 3 and totals 1000, 1001,
// 1002, so a misplaced tick shows in its number.
std::vector<batch::TTickRow> RunOf(size_t ticks, int32_t offset)
{
    std::vector<batch::TTickRow> rows(ticks);
    for (size_t t = 0; t < ticks; ++t) {
        rows[t].Year = static_cast<double>(t + 1);
        rows[t].Total = static_cast<int32_t>(t) + offset;
    }
    return rows;
}

// Every run's t-th tick lines up with every other's, however long the runs and in whatever order
// they come; past MaxTicks all runs are thinned alike.
TEST(FanChart, RunsLineUpTickByTickAndLongRunsAreThinnedAlike)
{
    const size_t max = batch::TFanChart::MaxTicks;
    batch::TFanChart fan;
    fan.AddRun(RunOf(10, 0));
    // The long run comes second, so one run is already stored when thinning becomes necessary and
    // others arrive after it. All must end with the same stride.
    fan.AddRun(RunOf(max * 3, 1000));
    // An empty run keeps its place in the totals, so the runs after it do not shift.
    fan.AddRun({});
    fan.AddRun(RunOf(5, 2000));
    // Three times MaxTicks is still one and a half times too many when every second tick is kept,
    // and fits at three quarters when every fourth is.
    EXPECT_EQ(fan.Stride(), 4u);
    ASSERT_EQ(fan.Totals().size(), 4u);
    // Of the ten ticks, 0 to 9, those at 0, 4 and 8 remain. The five-tick run keeps 0 and 4, hence
    // 2000 and 2004 below.
    EXPECT_EQ(fan.Totals()[0], (std::vector<int32_t>{0, 4, 8}));
    EXPECT_EQ(fan.Totals()[2], std::vector<int32_t>{});
    EXPECT_EQ(fan.Totals()[3], (std::vector<int32_t>{2000, 2004}));
    const std::vector<int32_t>& longest = fan.Totals()[1];
    // The division is exact only while MaxTicks is a multiple of four; with another value the kept
    // ticks would have to be rounded up.
    ASSERT_EQ(longest.size(), max * 3 / 4);
    for (size_t k = 0; k < longest.size(); ++k)
        ASSERT_EQ(longest[k], static_cast<int32_t>(k * 4) + 1000) << k;
    // The years reach as far as the longest run, although a shorter one was added first, and are
    // thinned like the totals: entry k is tick 4k, whose year is 4k + 1.
    ASSERT_EQ(fan.Years().size(), longest.size());
    for (size_t k = 0; k < fan.Years().size(); ++k)
        ASSERT_EQ(fan.Years()[k], static_cast<double>(k * 4 + 1)) << k;
}

} // namespace
