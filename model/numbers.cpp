#include "numbers.h"

#include "fileerror.h"
#include "quickread.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

char* FormatReal(char* out, double value)
{
    char* p = out;
    *p++ = std::signbit(value) ? '-' : ' ';
    if (!std::isfinite(value)) {
        std::memcpy(p, std::isnan(value) ? "Nan" : "Inf", 3);
        std::memset(p + 3, ' ', RealWidth - 4);
        return out + RealWidth;
    }
    // d.ddddddddddddddde±XX[X]: the digits stay, the exponent gets four digits.
    char digits[32];
    const auto result =
        std::to_chars(digits, digits + sizeof digits, std::fabs(value), std::chars_format::scientific, 14);
    std::memcpy(p, digits, 16);
    p += 16;
    *p++ = 'E';
    *p++ = digits[17];
    const char* exponent = digits + 18;
    const auto width = static_cast<std::size_t>(result.ptr - exponent);
    for (std::size_t i = width; i < 4; ++i)
        *p++ = '0';
    std::memcpy(p, exponent, width);
    return p + width;
}

namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

[[noreturn]] void Malformed()
{
    ThrowIoCode(iocode::InvalidNumericInput);
}

// "$", "x", "X", "0x" or "0X", then hexadecimal digits of which at most 8 are significant; the
// 32 bits are the value.
int32_t ParseHex(std::string_view digits)
{
    if (digits.empty())
        Malformed();
    uint32_t value = 0;
    int significant = 0;
    for (const char c : digits) {
        const int d = HexValue(c);
        if (d < 0)
            Malformed();
        if (significant == 0 && d == 0)
            continue;
        if (++significant > 8)
            Malformed();
        value = value << 4 | static_cast<uint32_t>(d);
    }
    return static_cast<int32_t>(value);
}

// The largest finite value of a field as the file writes it: its decimal exponent and its 15
// significant digits without trailing zeros.
template <typename Real> struct TLargestWritten;
template <> struct TLargestWritten<float> {
    static constexpr int64_t Exponent = 38;
    static constexpr std::string_view Digits = "340282346638529";
};
template <> struct TLargestWritten<double> {
    static constexpr int64_t Exponent = 308;
    static constexpr std::string_view Digits = "179769313486232";
};

// Far beyond any exponent a value of at most 64 digits can be brought into range by; clamping
// there changes neither the value nor whether it is too large or too small.
constexpr int64_t ExponentClamp = 1000000;

} // namespace

int32_t ParseInteger(std::string_view token)
{
    if (token[0] == '$' || token[0] == 'x' || token[0] == 'X')
        return ParseHex(token.substr(1));
    if (token.size() >= 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X'))
        return ParseHex(token.substr(2));
    std::size_t i = 0;
    const bool negative = token[0] == '-';
    if (negative || token[0] == '+')
        i = 1;
    if (i == token.size())
        Malformed();
    uint64_t value = 0;
    for (; i < token.size(); ++i) {
        if (!IsDigit(token[i]))
            Malformed();
        value = value * 10 + static_cast<uint64_t>(token[i] - '0');
        if (value > uint64_t{1} << 31)
            Malformed();
    }
    if (!negative && value > uint64_t{INT32_MAX})
        Malformed();
    return static_cast<int32_t>(negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value));
}

// Sign, digits, optional "." with digits, optional exponent; the digits on either side of the
// point may be absent. Only a sign alone is malformed. One pass checks the form and gathers the
// first significant digits.
template <typename Real> Real ParseReal(std::string_view token)
{
    const char* p = token.data();
    const char* const end = p + token.size();
    const bool negative = *p == '-';
    if (negative || *p == '+')
        ++p;
    if (p == end)
        Malformed();

    // The value is about digits * 10^(scale + exponent); exactly so unless digits were dropped.
    uint64_t digits = 0;
    int kept = 0; // significant digits held in `digits`, at most 19
    int64_t scale = 0;
    bool dropped = false;
    const char* const intBegin = p;
    for (; p < end && IsDigit(*p); ++p) {
        const auto d = static_cast<uint64_t>(*p - '0');
        if (kept >= 19) {
            ++scale;
            dropped |= d != 0;
        } else if (kept > 0 || d != 0) {
            digits = digits * 10 + d;
            ++kept;
        }
    }
    const char* const intEnd = p;
    const char* fracBegin = p;
    const char* fracEnd = p;
    if (p < end && *p == '.') {
        fracBegin = ++p;
        for (; p < end && IsDigit(*p); ++p) {
            const auto d = static_cast<uint64_t>(*p - '0');
            if (kept >= 19) {
                dropped |= d != 0;
            } else {
                --scale;
                if (kept > 0 || d != 0) {
                    digits = digits * 10 + d;
                    ++kept;
                }
            }
        }
        fracEnd = p;
    }
    int64_t exponent = 0;
    if (p < end && (*p == 'E' || *p == 'e')) {
        ++p;
        const bool negativeExponent = p < end && *p == '-';
        if (p < end && (*p == '-' || *p == '+'))
            ++p;
        if (p == end)
            Malformed();
        for (; p < end && IsDigit(*p); ++p)
            exponent = std::min(exponent * 10 + (*p - '0'), ExponentClamp);
        if (negativeExponent)
            exponent = -exponent;
    }
    if (p != end)
        Malformed();

    const Real zero = negative ? -Real(0) : Real(0);
    if (kept == 0)
        return zero;

    if (!dropped && kept <= 15)
        if (Real quick{}; quickread::ExactScale<Real>(digits, scale + exponent, negative, quick))
            return quick;

    // Everything else goes through the standard conversion, in the form it takes: no "+", digits
    // around the point.
    char text[RealTokenCap + 16];
    char* q = text;
    if (negative)
        *q++ = '-';
    if (intEnd == intBegin)
        *q++ = '0';
    q = std::copy(intBegin, intEnd, q);
    if (fracEnd > fracBegin) {
        *q++ = '.';
        q = std::copy(fracBegin, fracEnd, q);
    }
    *q++ = 'e';
    q = std::to_chars(q, text + sizeof text, exponent).ptr;
    Real value{};
    const auto result = std::from_chars(text, q, value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
        const int64_t lead = kept - 1 + scale + exponent; // decimal exponent of the first significant digit
        if (lead < 0)
            return zero; // too small even for the field's smallest subnormal
        // The largest finite value is written rounded up to 15 digits, a text that by itself
        // rounds to infinity; it and anything up to it still reads as the largest value.
        std::string significant;
        for (const char* k = intBegin; k < fracEnd; ++k)
            if (IsDigit(*k) && (!significant.empty() || *k != '0'))
                significant += *k;
        significant.erase(significant.find_last_not_of('0') + 1);
        if (lead != TLargestWritten<Real>::Exponent || significant > TLargestWritten<Real>::Digits)
            ThrowFloatOverflow();
        return negative ? -std::numeric_limits<Real>::max() : std::numeric_limits<Real>::max();
    }
    if (result.ec != std::errc{} || result.ptr != q || !std::isfinite(value))
        ThrowFloatOverflow(); // not reached: the form was checked and infinity is out of range
    return value;
}

template float ParseReal<float>(std::string_view token);
template double ParseReal<double>(std::string_view token);
