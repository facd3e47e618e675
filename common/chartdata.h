// What the charts show, gathered from the colony without any toolkit: the age pyramid of the
// colony as it stands, the population's course tick by tick, the spread of an ensemble of runs,
// and the round numbers their axes are marked with. The window and the batch tool both fill these.
#pragma once

#include "axis.h"
#include "kolonia.h"
#include "language.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace charts {

// Persons by whole age (trunc of Age, clamped to 0..255) and sex. Persons of any Sex other than
// 1 (a man) or 0 (a woman), and ages that are not a number, are left out.
struct TPyramid {
    double Year = 0.0;
    std::array<int32_t, 256> Men{};
    std::array<int32_t, 256> Women{};
    int32_t Total = 0; // the men and women counted
};
TPyramid PyramidOf(const T_KOLONIA& kolonia);

// The colony after a tick: the year reached, the three counts of the window's buttons and what the
// tick's step did. A series' first point is the colony as it stood when the series began.
struct TPopulationPoint {
    double Year = 0.0;
    int32_t Men = 0;
    int32_t Women = 0;
    int32_t Total = 0;
    int64_t Births = 0;
    int64_t Deaths = 0;
    bool Stepped = false; // false for a point no step made: Births and Deaths mean nothing then

    bool operator==(const TPopulationPoint&) const = default;
};
// The colony as it stands; step, when given, is what the last step did.
TPopulationPoint PointOf(const T_KOLONIA& kolonia, const TStepCounts* step = nullptr);

// The population's course, one point per tick. A long run is thinned so that memory stays small
// and a chart still has more points than pixels: past MaxPoints, every other point is dropped and
// from then on only every Stride()-th tick is kept. The newest point is always kept as well.
class TPopulationSeries {
public:
    static constexpr size_t MaxPoints = 4096;

    void Add(const TPopulationPoint& point);
    void Clear();
    bool Empty() const { return added_ == 0; }
    // The kept points in time order, ending with the newest.
    std::vector<TPopulationPoint> Points() const;
    uint64_t Stride() const { return stride_; }

private:
    std::vector<TPopulationPoint> kept_; // the points at multiples of stride_
    TPopulationPoint newest_;
    uint64_t added_ = 0;
    uint64_t stride_ = 1;
};

// An ensemble's total per tick: at each tick the median and the 5, 25, 75 and 95 % quantiles of
// the runs' totals.
struct TFanPoint {
    double Year = 0.0;
    double P5 = 0, P25 = 0, P50 = 0, P75 = 0, P95 = 0;
};
struct TFan {
    size_t Runs = 0;
    std::vector<TFanPoint> Points;
};
// totals[r][t] is run r's total after its t-th recorded tick, years[t] the year then. Runs with
// fewer ticks than others count only where they have a value.
TFan FanOf(const std::vector<std::vector<int32_t>>& totals, const std::vector<double>& years);
// The q-quantile (0..1) of sorted values, interpolated linearly between the closest ranks.
double Quantile(const std::vector<double>& sorted, double q);

// The file formats charts are written in.
enum class TChartFormat { Png, Svg };
// The format a file name's ending asks for: ".png" or ".svg", in any case; none for another.
std::optional<TChartFormat> ChartFormatOf(std::string_view fileName);

// How a run's charts are drawn: their size in pixels, the size of their texts, and the language
// of their texts. By default texts grow with the chart from 14 pixels (10.5 points at 96 pixels an
// inch) at 800 x 600; a size in points holds at any size of the chart.
struct TChartStyle {
    static constexpr int32_t MinSide = 200, MaxSide = 8000;
    static constexpr int32_t MinFontPoints = 4, MaxFontPoints = 72;

    int32_t Width = 800;
    int32_t Height = 600;
    int32_t FontPoints = 0; // 0: in proportion to the chart
    language::TLanguage Language = language::TLanguage::Russian;
};
// The style with the size "WxH" of whole sides MinSide..MaxSide each, as --chart-size takes it
// ("1600x1200"); none when the text is no such size.
std::optional<TChartStyle> WithSize(TChartStyle style, std::string_view size);

} // namespace charts
