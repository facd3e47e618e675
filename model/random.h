// The colony's one pseudo-random generator: a 32-bit linear congruential sequence that starts
// from 0 and is never reseeded, so a run is a reproducible function of the user's commands.
#pragma once

#include <cstdint>

// Advanced by every draw. Only tests set it; the program never does.
inline uint32_t RandomState = 0;

inline void AdvanceRandomState()
{
    RandomState = RandomState * 134775813u + 1u;
}

// A draw in 0..n-1 (0 for n = 0, which still advances the state): the upper 32 bits of the
// 64-bit product n * RandomState.
inline uint32_t NextRandom(uint32_t n)
{
    AdvanceRandomState();
    return static_cast<uint32_t>((static_cast<uint64_t>(n) * RandomState) >> 32);
}

// The same draw for bounds wider than 32 bits: floor(n * RandomState / 2^32). For n < 2^32 it is
// exactly NextRandom(n), so colonies large enough for 64-bit birth bounds keep the same sequence
// of draws.
inline uint64_t NextRandomWide(uint64_t n)
{
    AdvanceRandomState();
    return static_cast<uint64_t>((static_cast<unsigned __int128>(n) * RandomState) >> 32);
}

// The generator's state held in a local variable for a loop that no other draw interleaves with,
// so that it stays in a register; Store() hands it back.
struct TLocalRandom {
    uint32_t State = RandomState;

    uint64_t NextWide(uint64_t n)
    {
        State = State * 134775813u + 1u;
        return static_cast<uint64_t>((static_cast<unsigned __int128>(n) * State) >> 32);
    }
    void Store() const { RandomState = State; }
};
