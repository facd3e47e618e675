// The ensemble's fan chart: every run's total after each tick, gathered as the runs finish, drawn
// as the median over the 25-75 % and 5-95 % bands across the runs.
#pragma once

#include "result.h"
#include "runner.h"

#include <cstdint>
#include <string>
#include <vector>

namespace batch {

class TFanChart {
public:
    // A chart has fewer pixels than this across: longer runs are thinned to every Stride()-th
    // tick, the same ticks for every run, so memory stays within runs x MaxTicks totals.
    static constexpr size_t MaxTicks = 4096;

    // One run's rows, in tick order. A run's t-th row counts with every other run's t-th row; the
    // year shown for it is that of the first run that got so far.
    void AddRun(const std::vector<TTickRow>& rows);
    // Draws the chart in the format path's ending asks for, in the style, and writes it there.
    TResult Write(const std::string& path, const charts::TChartStyle& style = {}) const;
    // The same drawing, its file's bytes in bytes.
    TResult Draw(const std::string& path, std::string& bytes, const charts::TChartStyle& style = {}) const;

    uint64_t Stride() const { return stride_; }
    const std::vector<std::vector<int32_t>>& Totals() const { return totals_; }
    const std::vector<double>& Years() const { return years_; }

private:
    std::vector<std::vector<int32_t>> totals_;
    std::vector<double> years_;
    uint64_t stride_ = 1; // totals_[r][k] is run r's total after tick k * stride_ + 1
};

} // namespace batch
