// The judgement of the yearly step: every person aged, and its death decided by its own draw,
// the survivors counted. The step and the persons' columns both judge this way.
#pragma once

#include "kolonia.h"
#include "random.h"
#include "steprules.h"

#include <bit>
#include <cstdint>

// The judgement of a stretch of the colony: ages every person and decides with its death draw
// whether it dies, counting the survivors. `Stream` is the generator's stream (random.h) before the
// stretch's next person's draw.
template <typename TStream> struct TJudgement {
    const TStepRules& Rules;
    TCensusTally& Survivors;
    TStream Stream;

    // One person, whose draw is the next one.
    bool Keep(float& age) { return Judge(age, Stream.NextNumber()); }
    // A word's worth of persons: the ages of 64 slots of which `taken` tells the persons'; returns
    // those who die. The k-th person's draw follows from the state before the word in one jump, so
    // the persons' draws do not wait for one another.
    uint64_t DeadOfWord(float* ages, uint64_t taken)
    {
        uint64_t dead = 0;
        unsigned k = 0;
        const TStream before = Stream; // a local: the counts' stores cannot touch it
        for (; taken != 0; taken &= taken - 1) {
            const auto bit = static_cast<unsigned>(std::countr_zero(taken));
            if (!Judge(ages[bit], before.Number(++k)))
                dead |= uint64_t{1} << bit;
        }
        Stream = before.SkippedFew(k);
        return dead;
    }

private:
    bool Judge(float& age, uint32_t number)
    {
        const float aged = Rules.Aged(age);
        if (Rules.DiesAt(aged, number))
            return false;
        Survivors.CountAge(aged, 1);
        age = aged;
        return true;
    }
};
