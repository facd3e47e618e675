/*
 * Writes the death and birth rates by age as CSV text and reads them back. ParseRates takes the
 * text line by line, checks the header, then each row's age and two rates, and works on copies of
 * the tables until the whole text has passed. ParseSingle settles whether a field is a number a
 * single can hold, and IsNegative looks at the same field's text for a sign that rounding may have
 * lost.
 */
#include "rates.h"

#include "script.h"

#include <charconv>
#include <cstdint>

namespace batch {

namespace {

constexpr std::string_view Header = "age,death,birth";

std::string Shortest(float value)
{
    // to_chars without a precision gives the fewest digits that read back as the same single, so
    // 0.1f is written as 0.1 and a written table reads back unchanged.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A minus before a mantissa that is not zero: "-1e-50" is below 0 even though its nearest single
// is zero, "-0" is not.
bool IsNegative(std::string_view number)
{
    if (number.empty() || number[0] != '-')
        return false;
    for (const char c : number.substr(1)) {
        if (c == 'e' || c == 'E')
            break;
        if (c >= '1' && c <= '9')
            return true;
    }
    return false;
}

} // namespace

std::string FormatRates(const TRateTable& death, const TRateTable& birth)
{
    std::string text = std::string(Header) + '\n';
    // Both tables are indexed by the same age, one row for each.
    for (size_t age = 0; age < death.size(); ++age)
        text += std::to_string(age) + ',' + Shortest(death[age]) + ',' + Shortest(birth[age]) + '\n';
    return text;
}

bool ParseSingle(std::string_view text, float& value)
{
    // The C notation, checked here: from_chars alone would also take "inf", "nan" and hex digits.
    size_t at = 0;
    // The scan allows one sign only. That matters because a leading "+" is skipped before
    // from_chars, which would otherwise accept "+-1".
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
        ++at;
    size_t digits = 0;
    int64_t pointAt = -1, firstNonZero = -1; // positions among the mantissa's digits
    for (; at < text.size(); ++at) {
        if (IsDigit(text[at])) {
            if (firstNonZero < 0 && text[at] != '0')
                firstNonZero = static_cast<int64_t>(digits);
            ++digits;
        } else if (text[at] == '.' && pointAt < 0) {
            pointAt = static_cast<int64_t>(digits);
        } else {
            break;
        }
    }
    // ".5" and "5." pass, a lone "." does not.
    if (digits == 0)
        return false;
    int64_t exponent = 0; // saturated: only its sign matters below
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        bool negative = false;
        if (at < text.size() && (text[at] == '+' || text[at] == '-'))
            negative = text[at++] == '-';
        const size_t start = at;
        // The cap keeps the next step, ten times 2^40 plus a digit, well inside 64 bits however
        // long the exponent is.
        for (; at < text.size() && IsDigit(text[at]); ++at)
            exponent = std::min<int64_t>(exponent * 10 + (text[at] - '0'), int64_t(1) << 40);
        if (at == start)
            return false;
        if (negative)
            exponent = -exponent;
    }
    if (at != text.size())
        return false;

    // from_chars takes no "+" and rounds to the nearest single, ties to even.
    const size_t from = text[0] == '+' ? 1 : 0;
    float parsed = 0;
    const auto [stop, error] = std::from_chars(text.data() + from, text.data() + text.size(), parsed);
    if (stop != text.data() + text.size())
        return false;
    if (error == std::errc::result_out_of_range) {
        // Too small (the nearest single is zero) or too large (no finite single): the decimal
        // exponent of the first non-zero digit tells which.
        if (firstNonZero < 0)
            return false;
        // The sum below places the first non-zero digit: above 0 the number is at least 1.
        // "123e40" gives 40 + 3 - 0 = 43, too large; "0.001e-50" gives -50 + 1 - 3 = -52, so it
        // becomes zero.
        const int64_t integerDigits = pointAt < 0 ? static_cast<int64_t>(digits) : pointAt;
        if (exponent + integerDigits - firstNonZero > 0)
            return false;
        // The sign is dropped here, so a caller that refuses negative numbers has to look at the
        // text.
        parsed = 0.0f;
    } else if (error != std::errc()) {
        return false;
    }
    // The only write to value: on failure it keeps what it had.
    value = parsed;
    return true;
}

TResult ParseRates(std::string_view text, TRateTable& death, TRateTable& birth)
{
    // Starting from the given tables leaves ages that the text does not list at their present
    // rates.
    TRateTable newDeath = death, newBirth = birth;
    std::array<int64_t, 256> listedOn{}; // the CSV line that set each age, 0 while none
    bool header = false;
    TLineReader lines(text);
    std::string_view row;
    while (lines.Next(row)) {
        const int64_t line = lines.Number();
        if (row.empty())
            continue;
        const std::string where = "line " + std::to_string(line) + ": ";
        if (!header) {
            if (row != Header)
                return TResult::Failure(where + "the first line must be \"" + std::string(Header) +
                                        "\", not " + Quoted(row));
            header = true;
            continue;
        }
        // Exactly two commas are required. In "12,0.01,0.2" they stand at 2 and 7, so the death
        // field is the 4 characters from 3 and the birth field starts at 8.
        const size_t first = row.find(','), second = first == row.npos ? row.npos : row.find(',', first + 1);
        if (second == row.npos || row.find(',', second + 1) != row.npos)
            return TResult::Failure(where + "a row must be AGE,DEATH,BIRTH, not " + Quoted(row));
        const std::string_view ageText = row.substr(0, first);
        const std::string_view fields[2] = {row.substr(first + 1, second - first - 1),
                                            row.substr(second + 1)};

        uint64_t age = 0;
        // The limit of 255 also keeps the age a valid index into listedOn.
        if (ParseWhole(ageText, 255, age) != TWhole::Ok)
            return TResult::Failure(where + "the age must be a whole number 0..255, not " + Quoted(ageText));
        if (listedOn[age] != 0)
            return TResult::Failure(where + "age " + std::to_string(age) +
                                    " is listed twice (first on line " + std::to_string(listedOn[age]) + ")");
        listedOn[age] = line;
        float values[2] = {0, 0};
        for (int i = 0; i < 2; ++i) {
            const char* name = i == 0 ? "death" : "birth";
            if (!ParseSingle(fields[i], values[i]))
                return TResult::Failure(where + "the " + name +
                                        " rate must be a finite decimal number >= 0, not " +
                                        Quoted(fields[i]));
            // Needed after ParseSingle succeeds, since "-1e-50" comes back from it as plain zero.
            if (IsNegative(fields[i]))
                return TResult::Failure(where + "the " + name + " rate must be >= 0, not " +
                                        Quoted(fields[i]));
            values[i] += 0.0f; // -0 becomes 0
        }
        newDeath[age] = values[0];
        newBirth[age] = values[1];
    }
    // Reached without a header only when every line was empty or there was none; a header with no
    // rows is accepted and changes nothing.
    if (!header)
        return TResult::Failure("line " + std::to_string(lines.Number() + 1) +
                                ": the file is empty; the first line must be \"" + std::string(Header) +
                                "\"");
    // Assigned only after the last row has passed, so a failure leaves both tables as they were.
    death = newDeath;
    birth = newBirth;
    return {};
}

} // namespace batch
