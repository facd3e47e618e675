/*
 * Gathers the totals of finished runs at one stride common to all of them, and turns them into a
 * fan that the chart module draws. A longer run doubles the stride and thins what is already held,
 * so the totals and the years stay lined up. Write draws into memory first and writes the file
 * only when that succeeded.
 */
#include "fan.h"

#include "chartloader.h"
#include "outputfile.h"

namespace batch {

namespace {

// Keeps the values at even places: those at multiples of the doubled stride.
template <typename T> void KeepEveryOther(std::vector<T>& values)
{
    size_t to = 0;
    for (size_t from = 0; from < values.size(); from += 2)
        values[to++] = values[from];
    values.resize(to);
}

} // namespace

void TFanChart::AddRun(const std::vector<TTickRow>& rows)
{
    // A run of 10000 rows at stride 1 passes 4096, then 8192, so the stride becomes 4 and 2500 of
    // its totals are kept.
    while (rows.size() > MaxTicks * stride_) {
        stride_ *= 2;
        for (std::vector<int32_t>& run : totals_)
            KeepEveryOther(run);
        KeepEveryOther(years_);
    }
    std::vector<int32_t>& totals = totals_.emplace_back();
    for (size_t t = 0; t < rows.size(); t += stride_)
        totals.push_back(rows[t].Total);
    for (size_t k = years_.size(); k * stride_ < rows.size(); ++k)
        years_.push_back(rows[k * stride_].Year);
}

TResult TFanChart::Draw(const std::string& path, std::string& bytes, const charts::TChartStyle& style) const
{
    const std::optional<charts::TChartFormat> format = charts::ChartFormatOf(path);
    if (!format)
        return TResult::Failure("the file name must end in .png or .svg");
    const charts::TFan fan = charts::FanOf(totals_, years_);
    TChartDrawer drawer(style);
    return drawer.Fan(*format, fan, "--fan", bytes);
}

TResult TFanChart::Write(const std::string& path, const charts::TChartStyle& style) const
{
    std::string bytes;
    if (TResult drawn = Draw(path, bytes, style); !drawn)
        return drawn;
    return WriteWholeFile(path, bytes);
}

} // namespace batch
