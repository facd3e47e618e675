/*
 * Reduces the colony and its runs to the plain numbers the charts plot, and reads the chart
 * options given as text. PyramidOf and PointOf each take a snapshot of the colony,
 * TPopulationSeries collects such points in bounded memory, and FanOf condenses many runs tick by
 * tick through Quantile. ChartFormatOf and WithSize return nothing for text they do not accept.
 */
#include "chartdata.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace charts {

TPyramid PyramidOf(const T_KOLONIA& kolonia)
{
    TPyramid pyramid;
    pyramid.Year = kolonia.LastYear;
    kolonia.ForEachPerson([&](const T_PEOPLE* person) {
        const float age = person->Age;
        // A NaN must be dropped before the clamp, which would hand it on unchanged to the
        // conversion to int.
        if (std::isnan(age) || (person->Sex != 0 && person->Sex != 1))
            return;
        // Clamped as a float first: converting a float beyond int's range is undefined.
        const int whole = static_cast<int>(std::clamp(age, 0.0f, 255.0f));
        ++(person->Sex == 1 ? pyramid.Men : pyramid.Women)[static_cast<size_t>(whole)];
        ++pyramid.Total;
    });
    return pyramid;
}

TPopulationPoint PointOf(const T_KOLONIA& kolonia, const TStepCounts* step)
{
    const TSexCounts sexes = kolonia.CountSexes();
    TPopulationPoint point;
    point.Year = kolonia.LastYear;
    point.Men = sexes.Men;
    point.Women = sexes.Women;
    point.Total = sexes.Men + sexes.Women;
    if (step != nullptr) {
        point.Births = step->Births;
        point.Deaths = step->Deaths;
        point.Stepped = true;
    }
    return point;
}

void TPopulationSeries::Add(const TPopulationPoint& point)
{
    // added_ is the place of the incoming point, counted from 0, and kept_ holds the places that
    // are multiples of stride_. The 4097th kept point sets off the first thinning: 2049 points
    // remain, at places 0, 2, ... 4096, and the next one kept is at place 4098.
    if (added_ % stride_ == 0) {
        kept_.push_back(point);
        if (kept_.size() > MaxPoints) {
            // Keeps the points at even places, which are the multiples of the doubled stride.
            size_t to = 0;
            for (size_t from = 0; from < kept_.size(); from += 2)
                kept_[to++] = kept_[from];
            kept_.resize(to);
            stride_ *= 2;
        }
    }
    newest_ = point;
    ++added_;
}

void TPopulationSeries::Clear()
{
    *this = TPopulationSeries();
}

std::vector<TPopulationPoint> TPopulationSeries::Points() const
{
    std::vector<TPopulationPoint> points = kept_;
    // The newest point has place added_ - 1. When that is a multiple of stride_ it is in kept_
    // already, and adding it again would duplicate it.
    if (added_ > 0 && (added_ - 1) % stride_ != 0)
        points.push_back(newest_);
    return points;
}

double Quantile(const std::vector<double>& sorted, double q)
{
    if (sorted.empty())
        return 0.0;
    // Values 10, 20, 40 with q = 0.75 give at = 1.5, halfway between 20 and 40, so 30. For q = 1
    // the upper neighbour is capped at the last value.
    const double at = q * static_cast<double>(sorted.size() - 1);
    const auto below = static_cast<size_t>(std::floor(at));
    const size_t above = std::min(below + 1, sorted.size() - 1);
    return sorted[below] + (sorted[above] - sorted[below]) * (at - static_cast<double>(below));
}

TFan FanOf(const std::vector<std::vector<int32_t>>& totals, const std::vector<double>& years)
{
    TFan fan;
    fan.Runs = totals.size();
    std::vector<double> values;
    values.reserve(totals.size());
    for (size_t t = 0; t < years.size(); ++t) {
        values.clear();
        for (const std::vector<int32_t>& run : totals)
            if (t < run.size())
                values.push_back(run[t]);
        // A tick that no run reached gets no point, so Points can be shorter than years.
        if (values.empty())
            continue;
        std::sort(values.begin(), values.end());
        fan.Points.push_back({years[t], Quantile(values, 0.05), Quantile(values, 0.25), Quantile(values, 0.5),
                              Quantile(values, 0.75), Quantile(values, 0.95)});
    }
    return fan;
}

namespace {

// Only the name is lowered, so the ending must be given in lower case. The cast matters because
// tolower is undefined for negative char values.
bool EndsWith(std::string_view name, std::string_view ending)
{
    if (name.size() < ending.size())
        return false;
    name = name.substr(name.size() - ending.size());
    for (size_t i = 0; i < ending.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(name[i])) != ending[i])
            return false;
    return true;
}

} // namespace

std::optional<TChartFormat> ChartFormatOf(std::string_view fileName)
{
    if (EndsWith(fileName, ".png"))
        return TChartFormat::Png;
    if (EndsWith(fileName, ".svg"))
        return TChartFormat::Svg;
    return std::nullopt;
}

std::optional<TChartStyle> WithSize(TChartStyle style, std::string_view size)
{
    const auto side = [](std::string_view digits) -> std::optional<int32_t> {
        // Five digits hold every side allowed, and no more can be one.
        if (digits.empty() || digits.size() > 5)
            return std::nullopt;
        int32_t value = 0;
        for (const char c : digits) {
            if (c < '0' || c > '9')
                return std::nullopt;
            value = value * 10 + (c - '0');
        }
        if (value < TChartStyle::MinSide || value > TChartStyle::MaxSide)
            return std::nullopt;
        return value;
    };
    // The split is at the first "x", so in "800x600x2" the second one lands in the height and is
    // refused there as no digit.
    const size_t cross = size.find('x');
    if (cross == std::string_view::npos)
        return std::nullopt;
    const std::optional<int32_t> width = side(size.substr(0, cross));
    const std::optional<int32_t> height = side(size.substr(cross + 1));
    if (!width || !height)
        return std::nullopt;
    style.Width = *width;
    style.Height = *height;
    return style;
}

} // namespace charts
