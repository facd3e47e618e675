// The colony's pseudo-random generator: a 32-bit linear congruential sequence. Each colony holds
// its own (TRandom, below), which starts from 0 and which the window never reseeds, so a run is a
// reproducible function of the user's commands.
#pragma once

#include <cstdint>

// The state after a draw's step.
constexpr uint32_t NextRandomState(uint32_t state)
{
    return state * 134775813u + 1u;
}

// A draw's value for a bound n and the state it stepped to: floor(n * state / 2^32), the upper 32
// bits of the product for n < 2^32. Bounds wider than 32 bits keep the same sequence of draws, so
// colonies large enough for 64-bit birth bounds lose nothing.
constexpr uint64_t ScaleDraw(uint64_t n, uint32_t state)
{
    return static_cast<uint64_t>((static_cast<unsigned __int128>(n) * state) >> 32);
}

// The state reached from `state` after `steps` draws, in O(log steps): one step is the affine map
// x -> a x + c (mod 2^32), and the map for 2k steps is that for k steps applied twice. This is how a
// run or a stretch of work starts exactly where stepping one by one would have brought it.
constexpr uint32_t JumpRandomState(uint32_t state, uint64_t steps)
{
    uint32_t mul = 134775813u, add = 1u; // the map for 2^bit steps
    uint32_t accMul = 1u, accAdd = 0u;   // the map for the steps taken so far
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

// The states 0..64 draws ahead of any state, each as the affine map of that many steps: for a walk
// that knows how many draws come before each of a word's worth of persons, so that their states
// follow from the word's first state independently of each other rather than one after another.
struct TRandomJumps {
    struct TMap {
        uint32_t Mul, Add;
    };
    static constexpr unsigned Most = 64;
    TMap Maps[Most + 1];

    constexpr TRandomJumps() : Maps{}
    {
        Maps[0] = {1u, 0u};
        for (unsigned k = 1; k <= Most; ++k)
            Maps[k] = {Maps[k - 1].Mul * 134775813u, Maps[k - 1].Add * 134775813u + 1u};
    }
    // The state `steps` draws (at most Most) after `state`.
    constexpr uint32_t After(uint32_t state, unsigned steps) const
    {
        return state * Maps[steps].Mul + Maps[steps].Add;
    }
};
inline constexpr TRandomJumps RandomJumps{};

// The number of draws, modulo 2^32, that lead from `from` to `to`: the jump ahead undone, one bit of
// the count at a time. The generator's cycle holds all 2^32 states, so every `to` is reached, and
// once the low k bits agree, the map for 2^k steps is the only one that can change bit k.
constexpr uint32_t RandomDistance(uint32_t from, uint32_t to)
{
    uint32_t mul = 134775813u, add = 1u; // the map for 2^bit steps
    uint32_t distance = 0;
    for (uint32_t bit = 1; from != to && bit != 0; bit <<= 1) {
        if ((from & bit) != (to & bit)) {
            from = from * mul + add;
            distance |= bit;
        }
        add = add * mul + add;
        mul = mul * mul;
    }
    return distance;
}

// A generator's whole state, as a value its owner (a colony) keeps: copying it copies the stream
// of draws to come, so two holders of equal values draw the same numbers. Lcg32 is the sequence
// above, the window's own; it starts from 0.
enum class TRandomKind : uint8_t { Lcg32 };

class TRandom {
public:
    constexpr TRandom() = default;
    // The linear congruential generator at a state.
    constexpr explicit TRandom(uint32_t state) : state_(state) {}

    constexpr TRandomKind Kind() const { return kind_; }
    // The linear congruential state, read and set by the colony's bulk work (the step's walk,
    // newborns, a load), which jumps it rather than drawing one by one.
    constexpr uint32_t State() const { return state_; }
    constexpr void SetState(uint32_t state) { state_ = state; }

    // A draw in 0..n-1 (0 for n = 0, which still advances the state).
    constexpr uint32_t Next(uint32_t n) { return static_cast<uint32_t>(NextWide(n)); }
    // The same draw for a bound that may be wider than 32 bits.
    constexpr uint64_t NextWide(uint64_t n)
    {
        state_ = NextRandomState(state_);
        return ScaleDraw(n, state_);
    }
    // Skips `draws` draws in O(log draws).
    constexpr void Skip(uint64_t draws) { state_ = JumpRandomState(state_, draws); }
    // The draws, modulo the cycle (2^32), that lead from `earlier` to this state.
    constexpr uint64_t DrawsSince(const TRandom& earlier) const
    {
        return RandomDistance(earlier.state_, state_);
    }

    constexpr bool operator==(const TRandom&) const = default;

private:
    TRandomKind kind_ = TRandomKind::Lcg32;
    uint32_t state_ = 0;
};

// The generator's state held in a local variable for a loop that no other draw interleaves with,
// so that it stays in a register; Store() hands it back.
struct TLocalRandom {
    uint32_t State = 0;

    TLocalRandom() = default;
    explicit TLocalRandom(uint32_t state) : State(state) {}
    explicit TLocalRandom(const TRandom& random) : State(random.State()) {}

    uint64_t NextWide(uint64_t n)
    {
        State = NextRandomState(State);
        return ScaleDraw(n, State);
    }
    void Store(TRandom& random) const { random.SetState(State); }
};
