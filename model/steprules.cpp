#include "steprules.h"

#include <cmath>
#include <limits>

namespace {

// Converts a double that is already whole to int64, saturating; not-a-number gives 0.
int64_t SaturateToInt64(double whole)
{
    if (std::isnan(whole))
        return 0;
    if (whole >= 0x1p63)
        return std::numeric_limits<int64_t>::max();
    if (whole < -0x1p63)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(whole);
}

// Round to nearest, ties to even (the default floating-point rounding mode).
int64_t RoundHalfEven(double value)
{
    return SaturateToInt64(std::nearbyint(value));
}

int64_t TruncToInt64(double value)
{
    return SaturateToInt64(std::trunc(value));
}

// The bound a draw takes: wider than 32 bits when it must be, and a negative one taken as an
// unsigned 32-bit number, as the 32-bit generator takes every bound.
uint64_t DrawBound(int64_t bound)
{
    return bound < 0 ? static_cast<uint32_t>(bound) : static_cast<uint64_t>(bound);
}

} // namespace

TStepRules::TStepRules(float d, const std::array<float, 256>& deathRate,
                       const std::array<float, 256>& birthRate)
    : DeathBound(DrawBound(RoundHalfEven(d))), d_(d), ageIncrease_(static_cast<double>(d) / 1000.0),
      birthRate_(birthRate)
{
    for (int age = 0; age < 256; ++age) {
        const int64_t limit = TruncToInt64(static_cast<double>(deathRate[age]) * d / 1000.0);
        deathBelow_[age] = limit > 0 ? static_cast<uint64_t>(limit) : 0;
    }
}

uint64_t TStepRules::Newborns(const TCensus& survivors, TLocalRandom& random) const
{
    unsigned __int128 sum = 0;
    for (int age = 10; age < 256; ++age) {
        const double bound = static_cast<double>(survivors.Exact[age]) * d_ * birthRate_[age];
        sum += random.NextWide(DrawBound(RoundHalfEven(bound)));
    }
    // sum is a whole number, so integer division is the exact trunc(sum / 380000).
    return static_cast<uint64_t>(sum / 380000u);
}
