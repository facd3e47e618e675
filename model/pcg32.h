// The experiments' generator: PCG-XSH-RR with a 64-bit state and 32-bit outputs (pcg32), one
// stream per run, each seeded from the run's number and the experiment's seed through SplitMix64.
// Its state is a linear congruential sequence modulo 2^64, so it jumps ahead the way the colony's
// own generator does (random.h), and its draws are scaled exactly as that generator's are
// (drawmath.h).
#pragma once

#include "drawmath.h"

#include <cstdint>

constexpr uint64_t Pcg32Multiplier = 6364136223846793005u;

// SplitMix64: a 64-bit counter stepped by the golden ratio and mixed; it spreads neighbouring keys
// (run numbers) over unrelated starts.
struct TSplitMix64 {
    uint64_t X = 0;

    constexpr uint64_t Next()
    {
        X += 0x9E3779B97F4A7C15u;
        uint64_t z = X;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }
};

// The state after one advance of a stream; the increment is odd and names the stream.
constexpr uint64_t NextPcg32State(uint64_t state, uint64_t increment)
{
    return state * Pcg32Multiplier + increment;
}

// The output of a state: the upper bits shifted onto the lower ones, then rotated by the top five.
constexpr uint32_t Pcg32Output(uint64_t state)
{
    const auto mixed = static_cast<uint32_t>(((state >> 18) ^ state) >> 27);
    const auto rotation = static_cast<unsigned>(state >> 59);
    return (mixed >> rotation) | (mixed << ((32u - rotation) & 31u));
}

// The state `steps` advances after `state`, in O(log steps) (drawmath.h).
constexpr uint64_t JumpPcg32State(uint64_t state, uint64_t increment, uint64_t steps)
{
    return JumpCongruential<uint64_t>(state, Pcg32Multiplier, increment, steps);
}

// The number of advances, modulo 2^64, that lead from `from` to `to` on the stream of `increment`;
// the stream's cycle holds all 2^64 states.
constexpr uint64_t Pcg32Distance(uint64_t from, uint64_t to, uint64_t increment)
{
    return CongruentialDistance<uint64_t>(from, to, Pcg32Multiplier, increment);
}

// The maps of 0..64 advances, one table for every stream (drawmath.h).
using TPcg32Jumps = TCongruentialJumps<uint64_t>;
inline constexpr TPcg32Jumps Pcg32Jumps{Pcg32Multiplier};

// One pcg32 stream. A draw gives the output of the current state, then advances it, so the k-th
// draw from here (k from 1) is the output of the state k - 1 advances on.
struct TPcg32 {
    uint64_t State = 0;
    uint64_t Increment = 1; // odd

    // The stream pcg32(initState, initSeq) of the reference library.
    static constexpr TPcg32 Seeded(uint64_t initState, uint64_t initSeq)
    {
        TPcg32 stream;
        stream.Increment = (initSeq << 1) | 1u;
        stream.State = NextPcg32State(initState + stream.Increment, stream.Increment);
        return stream;
    }
    // Run `run` of an experiment with seed `seed`: the first two outputs of SplitMix64 from the
    // key seed * 2^32 + run are the stream's initState and initSeq.
    static constexpr TPcg32 ForRun(uint32_t seed, uint32_t run)
    {
        TSplitMix64 keys{(uint64_t{seed} << 32) | run};
        const uint64_t initState = keys.Next();
        const uint64_t initSeq = keys.Next();
        return Seeded(initState, initSeq);
    }

    // The next 32-bit output.
    constexpr uint32_t Next()
    {
        const uint64_t state = State;
        State = NextPcg32State(State, Increment);
        return Pcg32Output(state);
    }
    // A draw in 0..n-1 (0 for n = 0, which still advances the stream), n as wide as the colony's
    // generator allows.
    constexpr uint64_t NextWide(uint64_t n) { return ScaleDraw(n, Next()); }
    constexpr uint32_t NextBelow(uint32_t n) { return static_cast<uint32_t>(NextWide(n)); }
    // Skips `steps` draws at once.
    constexpr void Advance(uint64_t steps) { State = JumpPcg32State(State, Increment, steps); }
    constexpr TPcg32 Jumped(uint64_t steps) const
    {
        TPcg32 jumped = *this;
        jumped.Advance(steps);
        return jumped;
    }
    // The output of the k-th draw from here (1 <= k <= TPcg32Jumps::Most + 1) without drawing.
    constexpr uint32_t Output(unsigned k) const
    {
        return Pcg32Output(Pcg32Jumps.After(State, Increment, k - 1));
    }

    friend constexpr bool operator==(const TPcg32&, const TPcg32&) = default;
};
