// The round numbers a chart's axes are marked with. Kept apart from the rest of the charts' data,
// which reads the colony, so that the chart drawing can be built into the batch tool's chart module
// without the colony's code.
#pragma once

#include <vector>

namespace charts {

// An axis marked at round numbers: multiples of Step, which is 1, 2 or 5 times a power of ten.
struct TAxis {
    double Low = 0, High = 1; // the axis' ends
    double Step = 1;
    std::vector<double> Ticks; // the multiples of Step from Low to High
};
// About `wanted` round ticks over lo..hi, never finer than minStep (1 for counts and years). With
// `expand`, the ends move out to the next multiples of the step; otherwise they stay at lo and hi
// and only the multiples between them are marked.
TAxis RoundAxis(double lo, double hi, int wanted, double minStep, bool expand);

} // namespace charts
