// The yearly step: ageing, deaths by DeathRate, births by BirthRate, in a fixed order of draws.
#include "kolonia.h"
#include "random.h"

#include <cmath>
#include <cstdint>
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

// A draw with a bound that may be wider than 32 bits. A negative bound is taken as an unsigned
// 32-bit number, as the 32-bit generator takes every bound.
uint64_t Draw(int64_t bound)
{
    if (bound < 0)
        return NextRandom(static_cast<uint32_t>(bound));
    return NextRandomWide(static_cast<uint64_t>(bound));
}

// The death table row for an age just increased: whole ages outside 0..255 use the nearest end,
// row 0 below and row 255 (certain death) above; an age that is not a number uses row 255.
int DeathRow(float age)
{
    if (age > -1.0f && age < 256.0f)
        return static_cast<int>(age);
    return age <= -1.0f ? 0 : 255;
}

} // namespace

T_STEPCOUNTS T_KOLONIA::Step(float Years)
{
    const double old = LastYear;
    LastYear = LastYear + static_cast<double>(Years);
    const float d = static_cast<float>((LastYear - old) * 1000.0); // thousandths of a year

    // Everything that depends on d alone is worked out once per step.
    const double ageIncrease = static_cast<double>(d) / 1000.0;
    const int64_t deathBound = RoundHalfEven(d);
    int64_t deathLimit[256];
    for (int age = 0; age < 256; ++age)
        deathLimit[age] = TruncToInt64(static_cast<double>(DeathRate[age]) * d / 1000.0);

    // Ageing and deaths, counting the survivors' ages for the births in the same walk.
    T_STEPCOUNTS counts;
    T_CENSUS survivors;
    ForEachPerson([&](T_PEOPLE* person) {
        person->Age = static_cast<float>(static_cast<double>(person->Age) + ageIncrease);
        const uint64_t r = Draw(deathBound);
        const int64_t limit = deathLimit[DeathRow(person->Age)];
        if (limit > 0 && r < static_cast<uint64_t>(limit)) {
            RemovePeople(person);
            ++counts.Deaths;
        } else {
            survivors.Count(person->Age);
        }
    });

    // Births: one draw for every age 10..255, also when its bound is 0.
    unsigned __int128 sum = 0;
    for (int age = 10; age < 256; ++age) {
        const double bound = static_cast<double>(survivors.Exact[age]) * d * BirthRate[age];
        sum += Draw(RoundHalfEven(bound));
    }
    // sum is a whole number, so integer division is the exact trunc(sum / 380000).
    const auto newborns = static_cast<uint64_t>(sum / 380000u);
    for (uint64_t i = 0; i < newborns; ++i)
        AddPeople(new T_PEOPLE());
    counts.Births = static_cast<int64_t>(newborns);
    return counts;
}
