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

// The states s for which the draw floor(bound * s / 2^32) lies below `limit`: those below the bound
// this returns. For whole numbers, floor(x / 2^32) < limit exactly when x < limit * 2^32, and
// bound * s < limit * 2^32 exactly when s < ceil(limit * 2^32 / bound). Every state (2^32 of them)
// counts when the draw is always 0 and the limit is not.
uint64_t StateBelow(uint64_t bound, uint64_t limit)
{
    constexpr uint64_t AllStates = uint64_t{1} << 32;
    if (limit == 0)
        return 0;
    if (bound == 0)
        return AllStates;
    const unsigned __int128 scaled = static_cast<unsigned __int128>(limit) << 32;
    const unsigned __int128 below = (scaled + bound - 1) / bound;
    return below < AllStates ? static_cast<uint64_t>(below) : AllStates;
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
        stateBelow_[age] = StateBelow(DeathBound, deathBelow_[age]);
    }
}

template <typename TDraws> uint64_t TStepRules::Newborns(const TCensus& survivors, TDraws& random) const
{
    unsigned __int128 sum = 0;
    for (int age = 10; age < 256; ++age) {
        const double bound = static_cast<double>(survivors.Exact[age]) * d_ * birthRate_[age];
        sum += random.NextWide(DrawBound(RoundHalfEven(bound)));
    }
    // sum is a whole number, so integer division is the exact trunc(sum / 380000).
    return static_cast<uint64_t>(sum / 380000u);
}

template uint64_t TStepRules::Newborns(const TCensus& survivors, TLocalRandom& random) const;
template uint64_t TStepRules::Newborns(const TCensus& survivors, TPcg32& random) const;
