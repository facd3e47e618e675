// What the charts show: the pyramid's counts by whole age and sex, the population series and its
// thinning, the ensemble's quantiles, and the round numbers of the axes.
#include "chartdata.h"

#include "actions.h"
#include "random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace {

// Checks the numbers behind the charts without drawing anything: small hand-made inputs go into
// the functions of charts, and the results are compared with values worked out in the tests. The
// pyramid and population tests build a real T_KOLONIA, through Add or actions::Birth, and read it
// back as chart data. The series tests need no colony, because PointAt makes a point that can be
// recognised by its tick. The remaining tests use tables of cases for quantiles, axis steps, file
// endings and image sizes, with the edge cases placed beside the ordinary ones.
void Add(T_KOLONIA& kolonia, float age, uint8_t sex)
{
    auto* person = kolonia.NewPerson();
    person->Age = age;
    person->Sex = sex;
    kolonia.AddPeople(person);
}

TEST(Pyramid, CountsWholeAgesBySexClampedAndLeavesOutOthers)
{
    T_KOLONIA kolonia;
    kolonia.LastYear = 7;
    struct TCase {
        float age;
        uint8_t sex;
        int row; // -1: left out
    };
    // Ages are cut to whole years, so 0.99 is row 0, and then held within 0..255: -3.5 lands in
    // row 0 while 1e30 and infinity land in row 255. NaN has no row, and a sex other than 0 or 1
    // belongs to neither side, so those people are left out. The repeated 17.5 makes one row count
    // to 2.
    const TCase cases[] = {
        {0.0f, 1, 0},
        {0.99f, 1, 0},
        {1.0f, 0, 1},
        {17.5f, 0, 17},
        {17.5f, 0, 17},
        {-3.5f, 1, 0},
        {255.9f, 0, 255},
        {1e30f, 1, 255},
        {-1e30f, 0, 0},
        {40.0f, 2, -1},
        {40.0f, 255, -1},
        {std::numeric_limits<float>::quiet_NaN(), 1, -1},
        {std::numeric_limits<float>::infinity(), 0, 255},
    };
    std::array<int32_t, 256> men{}, women{};
    int32_t total = 0;
    for (const TCase& c : cases) {
        Add(kolonia, c.age, c.sex);
        // A row of -1 must not reach the index below. Those people still join the colony, so the
        // pyramid has to skip them itself.
        if (c.row >= 0) {
            ++(c.sex == 1 ? men : women)[static_cast<size_t>(c.row)];
            ++total;
        }
    }
    const charts::TPyramid pyramid = charts::PyramidOf(kolonia);
    EXPECT_EQ(pyramid.Men, men);
    EXPECT_EQ(pyramid.Women, women);
    // The total covers the people charted, not the whole colony: 10 of the 13 added here.
    EXPECT_EQ(pyramid.Total, total);
    EXPECT_EQ(pyramid.Year, 7.0);
}

TEST(PopulationSeries, PointsAreTheButtonsCountsAndTheStep)
{
    T_KOLONIA kolonia;
    actions::Birth(kolonia);
    const charts::TPopulationPoint start = charts::PointOf(kolonia);
    EXPECT_EQ(start.Men, actions::Men(kolonia));
    EXPECT_EQ(start.Women, actions::Women(kolonia));
    EXPECT_EQ(start.Total, actions::Total(kolonia));
    // Without step counts the point describes a moment and not a tick, so its zero deaths and
    // births can be told from a year in which nobody died or was born.
    EXPECT_FALSE(start.Stepped);
    TCanvas image(actions::ImageWidth, actions::ImageHeight);
    const TStepCounts counts = actions::Tick(kolonia, image);
    const charts::TPopulationPoint after = charts::PointOf(kolonia, &counts);
    EXPECT_TRUE(after.Stepped);
    EXPECT_EQ(after.Year, 1.0);
    EXPECT_EQ(after.Deaths, counts.Deaths);
    EXPECT_EQ(after.Births, counts.Births);
    // Deaths and births belong to the tick that led to this point, so they must account exactly
    // for the change from the previous total.
    EXPECT_EQ(after.Total, start.Total - counts.Deaths + counts.Births);
}

// Makes a point whose Year is the tick itself, so a kept point shows which tick it came from.
// Total repeats after 1000 ticks, which is harmless because Year still differs: tick 1234 gives
// Year 1234 and Total 234.
charts::TPopulationPoint PointAt(uint64_t tick)
{
    charts::TPopulationPoint point;
    point.Year = static_cast<double>(tick);
    point.Total = static_cast<int32_t>(tick % 1000);
    return point;
}

TEST(PopulationSeries, LongRunsAreThinnedToEveryStrideThTickAndKeepTheNewest)
{
    // MaxPoints ticks still fit unthinned; one more is the first count that forces a larger
    // stride.
    for (const uint64_t ticks : {uint64_t{1}, uint64_t{10}, uint64_t{charts::TPopulationSeries::MaxPoints},
                                 uint64_t{charts::TPopulationSeries::MaxPoints + 1}, uint64_t{50'001}}) {
        SCOPED_TRACE(ticks);
        charts::TPopulationSeries series;
        for (uint64_t tick = 0; tick < ticks; ++tick)
            series.Add(PointAt(tick));
        const std::vector<charts::TPopulationPoint> points = series.Points();
        ASSERT_FALSE(points.empty());
        // The one extra place is for the newest point, which is returned even when it lies off the
        // stride.
        EXPECT_LE(points.size(), charts::TPopulationSeries::MaxPoints + 1);
        EXPECT_EQ(points.front(), PointAt(0));
        EXPECT_EQ(points.back(), PointAt(ticks - 1));
        // The last point is left out of this check because it need not be a multiple of the
        // stride. The others must be ticks 0, Stride, 2 * Stride and so on, without a gap.
        for (size_t i = 0; i + 1 < points.size(); ++i)
            ASSERT_EQ(static_cast<uint64_t>(points[i].Year), i * series.Stride()) << i;
        // Thinned only as far as needed: half as many points would have done with a smaller stride.
        if (series.Stride() > 1) {
            EXPECT_GT(points.size(), charts::TPopulationSeries::MaxPoints / 2);
        } else {
            EXPECT_EQ(points.size(), ticks);
        }
    }
    charts::TPopulationSeries series;
    series.Add(PointAt(3));
    series.Clear();
    EXPECT_TRUE(series.Empty());
    EXPECT_TRUE(series.Points().empty());
}

// Around every thinning, at each offset from the new stride, the newest point is the last tick,
// once, after the points on the stride.
TEST(PopulationSeries, TheNewestPointIsTheLastTickAtEveryOffsetFromTheStride)
{
    constexpr uint64_t Max = charts::TPopulationSeries::MaxPoints;
    const uint64_t thinnings[] = {Max, 2 * Max}; // where the stride becomes 2, then 4
    charts::TPopulationSeries series;
    // Each tick is added, but points are compared only within 9 ticks of a thinning, since
    // Points() builds a long vector. The 9 extra ticks cover two full strides of 4 after the
    // second thinning.
    for (uint64_t tick = 0; tick <= thinnings[1] + 9; ++tick) {
        series.Add(PointAt(tick));
        if (std::none_of(std::begin(thinnings), std::end(thinnings),
                         [&](uint64_t at) { return tick + 9 >= at && tick <= at + 9; }))
            continue;
        SCOPED_TRACE(tick);
        const std::vector<charts::TPopulationPoint> points = series.Points();
        ASSERT_GE(points.size(), 2u);
        EXPECT_EQ(points.back(), PointAt(tick));
        const uint64_t before = static_cast<uint64_t>(points[points.size() - 2].Year);
        EXPECT_EQ(before % series.Stride(), 0u);
        // The point before the newest is the last multiple of the stride strictly below the tick.
        // With stride 4, tick 9 gives 8 / 4 * 4 = 8, and tick 8 gives 7 / 4 * 4 = 4, so a newest
        // point that is itself on the stride is not listed twice.
        EXPECT_EQ(before, (tick - 1) / series.Stride() * series.Stride());
    }
    EXPECT_EQ(series.Stride(), 4u);
}

TEST(Fan, QuantilesInterpolateBetweenRanks)
{
    // No values give 0 instead of an access past the end, and a single value is every quantile.
    EXPECT_EQ(charts::Quantile({}, 0.5), 0.0);
    EXPECT_EQ(charts::Quantile({4}, 0.05), 4.0);
    const std::vector<double> values = {10, 20, 30, 40, 50};
    EXPECT_EQ(charts::Quantile(values, 0.0), 10.0);
    EXPECT_EQ(charts::Quantile(values, 0.5), 30.0);
    EXPECT_EQ(charts::Quantile(values, 1.0), 50.0);
    // The rank is q * (n - 1), counted from 0: 0.05 * 4 = 0.2, a fifth of the way from 10 to 20,
    // hence 12.
    EXPECT_DOUBLE_EQ(charts::Quantile(values, 0.05), 12.0);
    EXPECT_DOUBLE_EQ(charts::Quantile(values, 0.75), 40.0);
    // Ranks with a fraction of one half or more, between values unevenly apart.
    const std::vector<double> uneven = {10, 20, 30, 40, 100};
    // The wide last gap shows which neighbours are mixed and in what proportion: rank 3.8 gives 40
    // + 0.8 * (100 - 40) = 88.
    const std::pair<double, double> fractional[] = {
        {0.125, 15.0}, // rank 0.5
        {0.625, 35.0}, // rank 2.5
        {0.95, 88.0},  // rank 3.8
    };
    for (const auto& [q, expected] : fractional)
        EXPECT_DOUBLE_EQ(charts::Quantile(uneven, q), expected) << q;

    // 21 runs with totals 0, 10, ..., 200 in shuffled order, and one run that stopped early.
    std::vector<std::vector<int32_t>> totals;
    // 8 and 21 share no factor, so r * 8 % 21 takes each value from 0 to 20 once, out of order.
    // FanOf must therefore sort before taking quantiles.
    for (int r = 0; r < 21; ++r)
        totals.push_back({(r * 8 % 21) * 10, 5});
    totals.push_back({});
    const charts::TFan fan = charts::FanOf(totals, {1.0, 2.0});
    // The empty run is counted as a run but adds no value to a year. Were it taken as 0, the first
    // year's P5 would fall below 10.
    EXPECT_EQ(fan.Runs, 22u);
    ASSERT_EQ(fan.Points.size(), 2u);
    EXPECT_EQ(fan.Points[0].Year, 1.0);
    // 21 values put P5 at rank 0.05 * 20 = 1, which is 10, and P25 at rank 5, which is 50.
    EXPECT_DOUBLE_EQ(fan.Points[0].P5, 10.0);
    EXPECT_DOUBLE_EQ(fan.Points[0].P25, 50.0);
    EXPECT_DOUBLE_EQ(fan.Points[0].P50, 100.0);
    EXPECT_DOUBLE_EQ(fan.Points[0].P75, 150.0);
    EXPECT_DOUBLE_EQ(fan.Points[0].P95, 190.0);
    EXPECT_EQ(fan.Points[1].P5, 5.0);
    EXPECT_EQ(fan.Points[1].P95, 5.0);
}

// Tells whether a step is 1, 2 or 5 times a power of ten: 500 is divided by 100 and leaves 5. The
// small addition keeps a logarithm that falls just short of a whole number from being floored one
// power too low.
bool IsRound(double step)
{
    const double mantissa = step / std::pow(10.0, std::floor(std::log10(step) + 1e-9));
    return std::fabs(mantissa - 1) < 1e-9 || std::fabs(mantissa - 2) < 1e-9 || std::fabs(mantissa - 5) < 1e-9;
}

TEST(RoundAxis, TicksAreRoundMultiplesCoveringTheRange)
{
    struct TCase {
        double lo, hi;
        int wanted;
        double minStep;
        bool expand;
        double step, low, high;
    };
    // The step is the smallest round number not below the range divided by the wanted count, nor
    // below minStep: 95 / 4 = 23.75 gives 50, and 3 / 8 gives 1. With expand the ends move out to
    // multiples of the step, so 101 becomes 150; without it they stay, as in 1..100. A range of no
    // length is widened by one, so 5..5 becomes 5..6.
    const TCase cases[] = {
        {0, 1, 4, 1, true, 1, 0, 1},          {0, 0, 4, 1, true, 1, 0, 1},
        {0, 7, 4, 1, true, 2, 0, 8},          {0, 95, 4, 1, true, 50, 0, 100},
        {0, 100, 4, 1, true, 50, 0, 100},     {0, 101, 4, 1, true, 50, 0, 150},
        {0, 1234, 5, 1, true, 500, 0, 1500},  {0, 2'000'000, 5, 1, true, 500'000, 0, 2'000'000},
        {0, 3, 8, 1, true, 1, 0, 3},          {0, 150, 8, 1, false, 20, 0, 150},
        {37, 41, 8, 1, false, 1, 37, 41},     {1, 100, 8, 1, false, 20, 1, 100},
        {0, 0.3, 3, 0.01, true, 0.1, 0, 0.3}, {5, 5, 8, 1, false, 1, 5, 6},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.lo) + ".." + std::to_string(c.hi) + (c.expand ? " expanded" : ""));
        const charts::TAxis axis = charts::RoundAxis(c.lo, c.hi, c.wanted, c.minStep, c.expand);
        EXPECT_DOUBLE_EQ(axis.Step, c.step);
        EXPECT_DOUBLE_EQ(axis.Low, c.low);
        EXPECT_DOUBLE_EQ(axis.High, c.high);
        EXPECT_TRUE(IsRound(axis.Step));
        ASSERT_FALSE(axis.Ticks.empty());
        for (const double tick : axis.Ticks) {
            EXPECT_GE(tick, axis.Low - 1e-9);
            EXPECT_LE(tick, axis.High + 1e-9);
            EXPECT_NEAR(tick / axis.Step, std::round(tick / axis.Step), 1e-9) << tick;
        }
        // Every multiple of the step inside the axis is marked.
        EXPECT_LT(axis.Ticks.front() - axis.Step, axis.Low - 1e-9);
        // Another step at either end would leave the axis. For 1..100 with step 20 the ticks run
        // from 20 to 100, since 0 and 120 lie outside.
        EXPECT_GT(axis.Ticks.back() + axis.Step, axis.High + 1e-9);
    }
    // Faulty ranges give a usable axis rather than none.
    const charts::TAxis nan = charts::RoundAxis(std::nan(""), 10, 4, 1, true);
    EXPECT_FALSE(nan.Ticks.empty());
    const charts::TAxis reversed = charts::RoundAxis(10, 0, 4, 1, true);
    // The ends given in the wrong order must still be covered, from 0 up to at least 10.
    EXPECT_EQ(reversed.Low, 0);
    EXPECT_GE(reversed.High, 10);
}

TEST(ChartFormat, FormatFollowsTheFileNamesEnding)
{
    struct TCase {
        const char* name;
        std::optional<charts::TChartFormat> format;
    };
    // The ending counts in either case, but needs its dot and must come last: "png" and ".png.txt"
    // name no format.
    const TCase cases[] = {
        {"p.png", charts::TChartFormat::Png},
        {"out/P.PNG", charts::TChartFormat::Png},
        {"c.svg", charts::TChartFormat::Svg},
        {"c.Svg", charts::TChartFormat::Svg},
        {"c.jpg", std::nullopt},
        {"png", std::nullopt},
        {".png.txt", std::nullopt},
        {"", std::nullopt},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(charts::ChartFormatOf(c.name), c.format) << c.name;
}

TEST(ChartStyle, SizeIsTwoWholeSidesWithinTheirRange)
{
    struct TCase {
        const char* text;
        int32_t width, height; // 0: refused
    };
    // Both limits, 200 and 8000, are allowed and their outer neighbours refused. Leading zeros
    // pass, while signs, spaces, exponents, a capital X and a third side do not.
    const TCase cases[] = {
        {"800x600", 800, 600},   {"200x8000", 200, 8000},
        {"8000x200", 8000, 200}, {"01600x01200", 1600, 1200},
        {"199x600", 0, 0},       {"800x8001", 0, 0},
        {"0x0", 0, 0},           {"99999x600", 0, 0},
        {"100000x600", 0, 0},    {"4294968096x600", 0, 0}, // 2^32 + 800: no wrap to a small side
        {"800", 0, 0},           {"800x", 0, 0},
        {"x600", 0, 0},          {"800X600", 0, 0},
        {"800x600x2", 0, 0},     {"-800x600", 0, 0},
        {"+800x600", 0, 0},      {"800 x600", 0, 0},
        {"8e2x600", 0, 0},       {"", 0, 0},
    };
    // These two fields are set so that a style rebuilt from scratch, instead of taken over from
    // start, could show up below.
    charts::TChartStyle start;
    start.FontPoints = 12;
    start.Language = language::TLanguage::English;
    for (const TCase& c : cases) {
        const std::optional<charts::TChartStyle> style = charts::WithSize(start, c.text);
        if (c.width == 0) {
            EXPECT_FALSE(style) << c.text;
            continue;
        }
        ASSERT_TRUE(style) << c.text;
        EXPECT_EQ(style->Width, c.width) << c.text;
        EXPECT_EQ(style->Height, c.height) << c.text;
        // The rest of the style stays.
        EXPECT_EQ(style->FontPoints, 12);
        EXPECT_EQ(style->Language, language::TLanguage::English);
    }
    EXPECT_EQ(charts::TChartStyle().Width, 800);
    EXPECT_EQ(charts::TChartStyle().Height, 600);
}

} // namespace
