// The rules of a yearly step that do not depend on the persons: everything that follows from the
// step's length and the colony's tables, worked out once per step. The step applies them to the
// colony; nothing else decides who dies and how many are born.
#pragma once

#include "kolonia.h"
#include "random.h"

#include <array>
#include <cstdint>

class TStepRules {
public:
    // d is the step's length in thousandths of a year.
    TStepRules(float d, const std::array<float, 256>& deathRate, const std::array<float, 256>& birthRate);

    // The bound of each person's death draw: round(d).
    uint64_t DeathBound;

    // A person's age after the step's ageing: the sum formed in double, stored as a single.
    float Aged(float age) const { return static_cast<float>(static_cast<double>(age) + ageIncrease_); }
    // Whether a person of this age (already increased) dies with this death draw.
    bool Dies(float age, uint64_t draw) const { return draw < deathBelow_[DeathRow(age)]; }
    // The same judgement from the generator's state after the draw's step, without the draw's
    // product: the draw floor(DeathBound * state / 2^32) lies below a limit exactly when the state
    // lies below the limit's own bound for states.
    bool DiesAt(float age, uint32_t state) const { return state < stateBelow_[DeathRow(age)]; }
    // The step's births: one draw for every age 10..255 (also when its bound is 0) from the
    // survivors' exact-age counts, and the number of newborns the draws make.
    // TDraws is the generator's local form, TLocalRandom or TPcg32.
    template <typename TDraws> uint64_t Newborns(const TCensus& survivors, TDraws& random) const;

private:
    // The death table row for an age just increased: whole ages outside 0..255 use the nearest
    // end, row 0 below and row 255 (certain death) above; an age that is not a number uses row 255.
    static int DeathRow(float age)
    {
        // Written so that the compiler clamps without branches: the first choice takes 255 for an
        // age that is not a number, and truncation gives 0 for the ages between -1 and 0.
        const float top = age < 255.0f ? age : 255.0f;
        return static_cast<int>(top > 0.0f ? top : 0.0f);
    }

    float d_;
    double ageIncrease_;
    // A person dies when the death draw lies below this: trunc(DeathRate * d / 1000), 0 when that
    // is not positive.
    uint64_t deathBelow_[256];
    // A person dies when the state after the death draw's step lies below this.
    uint64_t stateBelow_[256];
    const std::array<float, 256>& birthRate_;
};
