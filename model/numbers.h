// The colony file's numbers: the form the writer gives them and the grammar every number is read
// by. The quick reader of the writer's own form is quickread.h; the buffers that feed both are
// textbuffers.h.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string_view>

// Blanks and control characters separate numbers; every other byte belongs to one.
inline bool IsBlank(char c)
{
    return static_cast<unsigned char>(c) <= 32;
}

// An integer in decimal, at most IntegerWidth characters. Returns the end of what was written.
inline constexpr std::size_t IntegerWidth = 11;
inline char* FormatInteger(char* out, int32_t value)
{
    return std::to_chars(out, out + IntegerWidth, value).ptr;
}

// Writes a real as exactly RealWidth characters: sign position (" " or "-" by the sign bit), one
// digit, ".", 14 digits, "E", exponent sign and four exponent digits; 15 significant digits,
// rounded to nearest. Values that are not finite take the same width: " Inf", "-Inf" or " Nan",
// padded with blanks. Returns the end of what was written.
inline constexpr std::size_t RealWidth = 23;
char* FormatReal(char* out, double value);

// A number is a run of non-blank bytes of at most this many; a longer run goes on as the next
// number.
inline constexpr std::size_t IntegerTokenCap = 32;
inline constexpr std::size_t RealTokenCap = 64;

// The grammar of a whole token (never empty). A malformed one throws "Invalid numeric input".
//
// Integers: an optional sign and decimal digits, or "$", "x", "X", "0x" or "0X" and hexadecimal
// digits of which at most 8 are significant; the value must fit 32 bits.
int32_t ParseInteger(std::string_view token);
// Reals (float or double): sign, digits, optional "." with digits, optional exponent; the digits on
// either side of the point may be absent. A value too large for its field throws "Floating point
// overflow"; one too small becomes the nearest value the field holds.
template <typename Real> Real ParseReal(std::string_view token);
