// How a draw's value follows from a 32-bit number: the one scaling every generator of the colony
// shares, so that the generators differ only in the numbers they give.
#pragma once

#include <cstdint>

// A draw's value for a bound n and the state it stepped to: floor(n * state / 2^32), the upper 32
// bits of the product for n < 2^32. Bounds wider than 32 bits keep the same sequence of draws, so
// colonies large enough for 64-bit birth bounds lose nothing.
constexpr uint64_t ScaleDraw(uint64_t n, uint32_t state)
{
    return static_cast<uint64_t>((static_cast<unsigned __int128>(n) * state) >> 32);
}
