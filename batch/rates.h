// The colony's two age tables as a CSV file: "age,death,birth", then one row per age, deaths per
// thousand a year and birth weight. --print-rates writes the initial tables so; `rates FILE`
// reads such a file back.
#pragma once

#include "result.h"

#include <array>
#include <string>
#include <string_view>

namespace batch {

using TRateTable = std::array<float, 256>;

// All 256 ages, each number in the shortest text that reads back to the same single.
std::string FormatRates(const TRateTable& death, const TRateTable& birth);

// Sets the ages the text lists (any order, each at most once); the others keep their values. On
// any fault neither table changes and the failure says what is wrong, as "line L: ...".
TResult ParseRates(std::string_view text, TRateTable& death, TRateTable& birth);

// A decimal number in C notation (optional sign, digits with an optional point, optional
// exponent; no inf, nan or hex) as the nearest single, ties to even. False when the text is no
// such number or its nearest single is not finite.
bool ParseSingle(std::string_view text, float& value);

} // namespace batch
