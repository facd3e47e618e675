// The quick reader of the writer's own form: numbers exactly as the colony file's writer gives
// them, read with a few word-wide operations instead of byte by byte. Every reader here either takes its
// field in that one form or says no and leaves the text to the general reading, so nothing read here can
// differ from what the general rules make of the same bytes. None checks bounds: the caller guarantees the
// bytes each one may look at (see the Reach constants).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace quickread {

// Eight bytes at `text`, the first in the lowest byte.
[[gnu::always_inline]] inline uint64_t Load8(const char* text)
{
    uint64_t chunk = 0;
    std::memcpy(&chunk, text, sizeof chunk);
    if constexpr (std::endian::native != std::endian::little)
        chunk = __builtin_bswap64(chunk);
    return chunk;
}

// Digit values 0..9 in eight bytes, the most significant in the lowest: the number they make.
[[gnu::always_inline]] inline uint64_t DigitsValue(uint64_t digits)
{
    digits = digits * 10 + (digits >> 8); // pairs of digits
    return ((digits & 0x000000FF000000FFu) * (100 + (uint64_t{1000000} << 32)) +
            ((digits >> 16) & 0x000000FF000000FFu) * (1 + (uint64_t{10000} << 32))) >>
           32;
}

// Each byte of `chunk` that is not an ASCII digit, as its top bit.
[[gnu::always_inline]] inline uint64_t NonDigits(uint64_t chunk)
{
    const uint64_t x = chunk ^ 0x3030303030303030u; // digits become 0..9
    // A byte below 0x80 is 10 or more when adding 0x76 sets its top bit; the masked sum carries
    // into no other byte.
    return (x | ((x & 0x7F7F7F7F7F7F7F7Fu) + 0x7676767676767676u)) & 0x8080808080808080u;
}

// The common case, such as every real the file writes: at most 15 significant digits (below
// 10^15) and a small power of ten. The digits then make an exact double, and one multiplication or
// division by an exact power of ten rounds correctly. A single rounds that double once more,
// which gives the single nearest to the text unless the double lies exactly halfway between two
// singles. False otherwise. (A value, not an optional, comes back: it stays in a register.)
template <typename Real>
[[gnu::always_inline]] inline bool ExactScale(uint64_t digits, int64_t power, bool negative, Real& result)
{
    static constexpr double Powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    if (power < -22 || power > 22)
        return false;
    double value = power < 0 ? static_cast<double>(digits) / Powers[-power]
                             : static_cast<double>(digits) * Powers[power];
    if (negative)
        value = -value;
    if constexpr (std::is_same_v<Real, float>) {
        // Between 10^-22 and 10^37 the value lies well inside the normal singles, whose halfway
        // points leave the lowest 29 of a double's 52 fraction bits as a one followed by zeros.
        uint64_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        if (digits != 0 && (bits & ((uint64_t{1} << 29) - 1)) == uint64_t{1} << 28)
            return false;
        result = static_cast<float>(value);
    } else {
        result = value;
    }
    return true;
}

// The 22 characters of a real after its sign position, "d.ddddddddddddddE+dddd" (or "E-").
inline constexpr std::size_t UnsignedRealLength = 22;

// The real whose unsigned written form starts at q; false for any other form. Looks at
// UnsignedRealLength + 2 bytes.
template <typename Real>
[[gnu::always_inline]] inline bool UnsignedReal(const char* q, bool negative, Real& value)
{
    const uint64_t head = Load8(q);       // d.dddddd
    const uint64_t middle = Load8(q + 8); // dddddddd: fraction digits 7..14
    const uint64_t tail = Load8(q + 16);  // E±dddd and two bytes beyond
    // The lead digit and the point; the six fraction digits after them are checked with the
    // first eight.
    if ((NonDigits(head) & 0xFFu) != 0 || ((head >> 8) & 0xFF) != '.' || NonDigits(middle) != 0 ||
        (tail & 0xFF) != 'E' || (NonDigits(tail) & 0x0000FFFFFFFF0000u) != 0)
        return false;
    const uint64_t sign = (tail >> 8) & 0xFF;
    if (sign != '+' && sign != '-')
        return false;
    const uint64_t highChunk = Load8(q + 2); // fraction digits 1..8
    if (NonDigits(highChunk) != 0)
        return false;
    const uint64_t high = DigitsValue(highChunk ^ 0x3030303030303030u);
    // Fraction digits 9..14: the middle word with 7 and 8 made zeros.
    const uint64_t low = DigitsValue((middle ^ 0x3030303030303030u) & ~uint64_t{0xFFFF});
    const uint64_t digits = ((head & 0xFF) - '0') * 100000000000000u + high * 1000000u + low;
    // The exponent's four digits, the first in the lowest byte.
    uint32_t e = static_cast<uint32_t>(tail >> 16) ^ 0x30303030u;
    e = (e * 10 + (e >> 8)) & 0x00FF00FFu;
    const int exponent = static_cast<int>((e & 0xFFu) * 100 + (e >> 16));
    return ExactScale<Real>(digits, (sign == '-' ? -exponent : exponent) - 14, negative, value);
}

// The readers below take one field at p and move p past it, or return false and leave p
// anywhere. Each looks at no more than its Reach in bytes from p.

// A real with its sign position, blank or "-", as the writer gives it.
inline constexpr std::size_t RealReach = 1 + UnsignedRealLength + 2;
template <typename Real> [[gnu::always_inline]] inline bool SignedReal(const char*& p, Real& value)
{
    if ((*p != ' ' && *p != '-') || !UnsignedReal<Real>(p + 1, *p == '-', value))
        return false;
    p += 1 + UnsignedRealLength;
    return true;
}

// One to seven decimal digits, with "-" right before them for a negative value. Longer numbers
// are left to the general reading.
inline constexpr std::size_t IntegerReach = 1 + 8;
[[gnu::always_inline]] inline bool Integer(const char*& p, int32_t& value)
{
    // Where the next field starts hangs on the number's length, and so does everything read
    // after it. The common lengths are branches, which the processor predicts instead of waiting
    // for the count of digits.
    const bool negative = *p == '-';
    if (negative) [[unlikely]]
        ++p;
    const uint64_t chunk = Load8(p);
    const uint64_t nonDigits = NonDigits(chunk);
    if ((nonDigits & 0x80) != 0 || nonDigits == 0) [[unlikely]]
        return false;
    if (!negative) [[likely]] {
        if ((nonDigits & 0x8000) != 0) {
            value = p[0] - '0';
            p += 1;
            return true;
        }
        if ((nonDigits & 0x800000) != 0) {
            value = (p[0] - '0') * 10 + (p[1] - '0');
            p += 2;
            return true;
        }
    }
    const auto length = static_cast<unsigned>(std::countr_zero(nonDigits)) / 8;
    // Moved to the top, the digits have as many zeros before them as make eight.
    const auto magnitude =
        static_cast<int32_t>(DigitsValue((chunk ^ 0x3030303030303030u) << (8 * (8 - length))));
    value = negative ? -magnitude : magnitude;
    p += length;
    return true;
}

inline constexpr std::size_t BlankReach = 1;
[[gnu::always_inline]] inline bool Blank(const char*& p)
{
    return *p++ == ' ';
}

inline constexpr std::size_t LineEndReach = 2;
[[gnu::always_inline]] inline bool LineEnd(const char*& p)
{
    if (p[0] != '\r' || p[1] != '\n')
        return false;
    p += 2;
    return true;
}

} // namespace quickread
