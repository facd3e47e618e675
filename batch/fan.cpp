#include "fan.h"

#include "chartfiles.h"
#include "files.h"

namespace batch {

void TFanChart::AddRun(const std::vector<TTickRow>& rows)
{
    std::vector<int32_t>& totals = totals_.emplace_back();
    totals.reserve(rows.size());
    for (const TTickRow& row : rows)
        totals.push_back(row.Total);
    for (size_t t = years_.size(); t < rows.size(); ++t)
        years_.push_back(rows[t].Year);
}

std::string TFanChart::Write(const std::string& path) const
{
    const std::optional<charts::TChartFormat> format = charts::ChartFormatOf(path);
    if (!format)
        return "the file name must end in .png or .svg";
    const charts::TFan fan = charts::FanOf(totals_, years_);
    charts::TOffscreenApplication application;
    application.Ensure();
    const std::string bytes = charts::RenderChart(
        *format, [&](QPainter& painter, const QRectF& area) { charts::DrawFan(painter, area, fan); },
        charts::DefaultSize, QStringLiteral("--fan"));
    if (bytes.empty())
        return "the image writer failed";
    return WriteFile(path, bytes, false);
}

} // namespace batch
