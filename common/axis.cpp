/*
 * Picks a step of 1, 2 or 5 times a power of ten, or minStep if that is larger, and lists its
 * multiples across a range, which is first made finite, ascending and wide enough.
 */
#include "axis.h"

#include <algorithm>
#include <cmath>

namespace charts {

TAxis RoundAxis(double lo, double hi, int wanted, double minStep, bool expand)
{
    if (!std::isfinite(lo) || !std::isfinite(hi))
        lo = hi = 0.0;
    if (hi < lo)
        std::swap(lo, hi);
    if (hi - lo < minStep || hi == lo)
        hi = lo + std::max(minStep, 1e-9);
    // For 0..730 with 5 wanted, raw is 146 and power 100: factor 1 falls short, 2 gives a step of
    // 200, and expand ends the axis at 800.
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
    const double last = expand ? std::ceil(hi / step * (1 - 1e-12)) : std::floor(hi / step * (1 + 1e-12));
    axis.Low = expand ? first * step : lo;
    axis.High = expand ? last * step : hi;
    for (double k = first; k <= last; ++k)
        axis.Ticks.push_back(k * step);
    return axis;
}

} // namespace charts
