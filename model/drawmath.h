// The arithmetic the colony's generators share: linear congruential maps x -> m x + c, modulo 2^32
// or 2^64, jumped ahead and undone in O(log steps), and the scaling of a draw's 32-bit number to
// its bound, so that the generators differ only in the numbers they give.
#pragma once

#include <cstdint>

// A draw's value for a bound n and the 32-bit number it stepped to: floor(n * number / 2^32), the
// upper 32 bits of the product for n < 2^32. Bounds wider than 32 bits keep the same sequence of
// draws, so colonies large enough for 64-bit birth bounds lose nothing.
constexpr uint64_t ScaleDraw(uint64_t n, uint32_t state)
{
    return static_cast<uint64_t>((static_cast<unsigned __int128>(n) * state) >> 32);
}

// The state `steps` steps of x -> mul x + add after `state`: the map for 2k steps is that for k
// steps applied twice. This is how a run or a stretch of work starts exactly where stepping one
// by one would have brought it.
template <typename TWord> constexpr TWord JumpCongruential(TWord state, TWord mul, TWord add, uint64_t steps)
{
    TWord accMul = 1u, accAdd = 0u; // the map for the steps taken so far; mul, add that for 2^bit
    for (; steps != 0; steps >>= 1) {
        if (steps & 1u) {
            accMul = accMul * mul;
            accAdd = accAdd * mul + add;
        }
        add = add * mul + add;
        mul = mul * mul;
    }
    return state * accMul + accAdd;
}

// The number of steps, modulo the word's range, that lead from `from` to `to`: the jump undone one
// bit of the count at a time. With a full cycle (an odd add, mul = 1 mod 4) every `to` is reached,
// and once the low k bits agree, the map for 2^k steps is the only one that can change bit k.
template <typename TWord> constexpr TWord CongruentialDistance(TWord from, TWord to, TWord mul, TWord add)
{
    TWord distance = 0;
    for (TWord bit = 1; from != to && bit != 0; bit <<= 1) {
        if ((from & bit) != (to & bit)) {
            from = from * mul + add;
            distance |= bit;
        }
        add = add * mul + add;
        mul = mul * mul;
    }
    return distance;
}

// The maps of 0..64 steps, for a walk that knows how many draws come before each of a word's worth
// of persons, so that their states follow from the word's first state independently of each other
// rather than one after another. The map of k steps is x -> m^k x + (1 + m + ... + m^(k-1)) c: its
// added part is the increment c times a factor that does not depend on c.
template <typename TWord> struct TCongruentialJumps {
    struct TMap {
        TWord Mul, Sum;
    };
    static constexpr unsigned Most = 64;
    TMap Maps[Most + 1];

    constexpr explicit TCongruentialJumps(TWord multiplier) : Maps{}
    {
        Maps[0] = {1u, 0u};
        for (unsigned k = 1; k <= Most; ++k)
            Maps[k] = {static_cast<TWord>(Maps[k - 1].Mul * multiplier),
                       static_cast<TWord>(Maps[k - 1].Sum * multiplier + 1u)};
    }
    // The state `steps` steps (at most Most) after `state` with the increment.
    constexpr TWord After(TWord state, TWord increment, unsigned steps) const
    {
        return state * Maps[steps].Mul + increment * Maps[steps].Sum;
    }
};
