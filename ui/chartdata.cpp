/*
 * Turns a colony and the results of runs into plain numbers for the charts, without drawing.
 * Counts by age and by sex become a pyramid or one point of a series, the series thins itself as
 * it grows, and many runs are condensed into quantiles per year. RoundAxis then picks the ticks on
 * which such values are drawn.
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
        // NaN would pass through std::clamp unchanged, and converting it to int is undefined, so
        // it is dropped first. Whoever is skipped here is missing from Total too, which keeps
        // Total equal to the sum of both halves.
        if (std::isnan(age) || (person->Sex != 0 && person->Sex != 1))
            return;
        // Clamped as a float first: converting a float beyond int's range is undefined.
        const int whole = static_cast<int>(std::clamp(age, 0.0f, 255.0f));
        // Ages 17.9, -3 and 300 count in places 17, 0 and 255.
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
    // Without step counts the point is not marked as stepped, and DrawPopulation leaves it out of
    // the birth and death lines.
    if (step != nullptr) {
        point.Births = step->Births;
        point.Deaths = step->Deaths;
        point.Stepped = true;
    }
    return point;
}

// Keeps every stride_-th point. With a stride of 1 and a limit of 4, the fifth point leaves points
// 0, 2 and 4 with a stride of 2, and the next one kept is 6.
void TPopulationSeries::Add(const TPopulationPoint& point)
{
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
    // The newest point has index added_ - 1; it is appended only when the stride skipped it, so it
    // never appears twice.
    if (added_ > 0 && (added_ - 1) % stride_ != 0)
        points.push_back(newest_);
    return points;
}

// Interpolates between neighbours; sorted must ascend and q lie in 0 to 1. For {10, 20, 30, 40}
// and q = 0.25, at is 0.75 and the result 17.5.
double Quantile(const std::vector<double>& sorted, double q)
{
    if (sorted.empty())
        return 0.0;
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
        // A year that no run reached is left out, since Quantile would report it as 0.
        if (values.empty())
            continue;
        std::sort(values.begin(), values.end());
        fan.Points.push_back({years[t], Quantile(values, 0.05), Quantile(values, 0.25), Quantile(values, 0.5),
                              Quantile(values, 0.75), Quantile(values, 0.95)});
    }
    return fan;
}

// The step is 1, 2, 5 or 10 times a power of ten. For 0 to 430 and 5 wanted steps, raw is 86 and
// the step 100; expanded, the axis ends at 500.
TAxis RoundAxis(double lo, double hi, int wanted, double minStep, bool expand)
{
    if (!std::isfinite(lo) || !std::isfinite(hi))
        lo = hi = 0.0;
    if (hi < lo)
        std::swap(lo, hi);
    // Widening an empty range gives log10 a positive number.
    if (hi - lo < minStep || hi == lo)
        hi = lo + std::max(minStep, 1e-9);
    const double raw = (hi - lo) / std::max(wanted, 1);
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    double step = 10.0 * power;
    for (const double factor : {1.0, 2.0, 5.0}) {
        if (factor * power >= raw * (1 - 1e-9)) {
            step = factor * power;
            break;
        }
    }
    step = std::max(step, minStep);

    TAxis axis;
    axis.Step = step;
    // Ticks are counted in whole steps, so that a tick is k * step exactly, with no drift.
    const double first = expand ? std::floor(lo / step * (1 + 1e-12)) : std::ceil(lo / step * (1 - 1e-12));
    // The tiny slack stops a rounding error in the quotient from adding or losing a tick at the
    // limit.
    const double last = expand ? std::ceil(hi / step * (1 - 1e-12)) : std::floor(hi / step * (1 + 1e-12));
    axis.Low = expand ? first * step : lo;
    axis.High = expand ? last * step : hi;
    for (double k = first; k <= last; ++k)
        axis.Ticks.push_back(k * step);
    return axis;
}

namespace {

bool EndsWith(std::string_view name, std::string_view ending)
{
    if (name.size() < ending.size())
        return false;
    name = name.substr(name.size() - ending.size());
    // Only the name is lowered, so ending must be in lower case already.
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

} // namespace charts
