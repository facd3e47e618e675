// The colony's pseudo-random generator: a 32-bit linear congruential sequence. Each colony holds
// its own (TRandom, below), which starts from 0 and which the window never reseeds, so a run is a
// reproducible function of the user's commands.
#pragma once

#include "drawmath.h"
#include "pcg32.h"

#include <cstdint>

// The state after a draw's step.
constexpr uint32_t NextRandomState(uint32_t state)
{
    return state * 134775813u + 1u;
}

// The state reached from `state` after `steps` draws, in O(log steps).
constexpr uint32_t JumpRandomState(uint32_t state, uint64_t steps)
{
    return JumpCongruential<uint32_t>(state, 134775813u, 1u, steps);
}

// The states 0..64 draws ahead of any state (drawmath.h).
struct TRandomJumps : TCongruentialJumps<uint32_t> {
    constexpr TRandomJumps() : TCongruentialJumps(134775813u) {}
    // The state `steps` draws (at most Most) after `state`.
    constexpr uint32_t After(uint32_t state, unsigned steps) const
    {
        return TCongruentialJumps::After(state, 1u, steps);
    }
};
inline constexpr TRandomJumps RandomJumps{};

// The number of draws, modulo 2^32, that lead from `from` to `to`; the generator's cycle holds all
// 2^32 states.
constexpr uint32_t RandomDistance(uint32_t from, uint32_t to)
{
    return CongruentialDistance<uint32_t>(from, to, 134775813u, 1u);
}

// A generator's whole state, as a value its owner (a colony) keeps: copying it copies the stream
// of draws to come, so two holders of equal values draw the same numbers. Lcg32 is the sequence
// above, the window's own; it starts from 0. Pcg32 is a stream of pcg32.h, which experiments give
// each of their runs.
enum class TRandomKind : uint8_t { Lcg32, Pcg32 };

class TRandom {
public:
    constexpr TRandom() = default;
    // The linear congruential generator at a state.
    constexpr explicit TRandom(uint32_t state) : state_(state) {}
    // A pcg32 stream where it stands.
    constexpr explicit TRandom(const TPcg32& stream) : kind_(TRandomKind::Pcg32), pcg_(stream) {}

    constexpr TRandomKind Kind() const { return kind_; }
    // The linear congruential state, read and set by the colony's bulk work (the step's walk,
    // newborns, a load), which jumps it rather than drawing one by one.
    constexpr uint32_t State() const { return state_; }
    constexpr void SetState(uint32_t state) { state_ = state; }
    // The pcg32 stream, read and set by the same work when the kind is Pcg32.
    constexpr const TPcg32& Pcg() const { return pcg_; }
    constexpr void SetPcg(const TPcg32& stream) { pcg_ = stream; }

    // A draw in 0..n-1 (0 for n = 0, which still advances the state).
    constexpr uint32_t Next(uint32_t n) { return static_cast<uint32_t>(NextWide(n)); }
    // The same draw for a bound that may be wider than 32 bits.
    constexpr uint64_t NextWide(uint64_t n)
    {
        if (kind_ == TRandomKind::Pcg32)
            return pcg_.NextWide(n);
        state_ = NextRandomState(state_);
        return ScaleDraw(n, state_);
    }
    // Skips `draws` draws in O(log draws).
    constexpr void Skip(uint64_t draws)
    {
        if (kind_ == TRandomKind::Pcg32)
            pcg_.Advance(draws);
        else
            state_ = JumpRandomState(state_, draws);
    }
    // The draws that lead from `earlier` (of the same kind) to this state, modulo the cycle (2^32,
    // or 2^64 for pcg32).
    constexpr uint64_t DrawsSince(const TRandom& earlier) const
    {
        if (kind_ == TRandomKind::Pcg32)
            return Pcg32Distance(earlier.pcg_.State, pcg_.State, pcg_.Increment);
        return RandomDistance(earlier.state_, state_);
    }

    constexpr bool operator==(const TRandom&) const = default;

private:
    TRandomKind kind_ = TRandomKind::Lcg32;
    uint32_t state_ = 0;
    TPcg32 pcg_;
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

// The colony generator's draws as a stream, for the step's walk, which is written once for every
// kind: Number(k) is the 32-bit number of the k-th draw from here (1 <= k <= 64), the state itself;
// SkippedFew(k) the stream k draws on (k <= 64).
struct TLcg32Stream {
    uint32_t State = 0;

    uint32_t Number(unsigned k) const { return RandomJumps.After(State, k); }
    uint32_t NextNumber()
    {
        State = NextRandomState(State);
        return State;
    }
    TLcg32Stream SkippedFew(unsigned k) const { return {RandomJumps.After(State, k)}; }
    TLcg32Stream Jumped(uint64_t draws) const { return {JumpRandomState(State, draws)}; }
    // The draws of a loop, in a register.
    TLocalRandom Local() const { return TLocalRandom(State); }
};

// The same for a pcg32 stream, which is its own local form.
struct TPcg32Stream {
    TPcg32 Stream;

    uint32_t Number(unsigned k) const { return Stream.Output(k); }
    uint32_t NextNumber() { return Stream.Next(); }
    TPcg32Stream SkippedFew(unsigned k) const
    {
        return {TPcg32{Pcg32Jumps.After(Stream.State, Stream.Increment, k), Stream.Increment}};
    }
    TPcg32Stream Jumped(uint64_t draws) const { return {Stream.Jumped(draws)}; }
    TPcg32 Local() const { return Stream; }
};

// Hands a loop's draws back to the generator they were taken from.
inline void StoreDraws(const TLocalRandom& draws, TRandom& random)
{
    draws.Store(random);
}
inline void StoreDraws(const TPcg32& draws, TRandom& random)
{
    random.SetPcg(draws);
}

// Calls work with the generator's stream, of the type of its kind, so that the loops written once
// in work are compiled for each kind with no choice left inside them.
template <typename Work> decltype(auto) WithStream(const TRandom& random, Work&& work)
{
    if (random.Kind() == TRandomKind::Pcg32)
        return work(TPcg32Stream{random.Pcg()});
    return work(TLcg32Stream{random.State()});
}
