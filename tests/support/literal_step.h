// The yearly step and the clock's tick done the straightforward way: a range count per age, as
// the rules are worded. Tests hold the real step to it; the benchmarks measure it as the baseline.
#pragma once

#include "kolonia.h"

// Step(Years) with one CountAge walk per age for the births; it leaves the colony to take its
// census afresh.
void LiteralStep(T_KOLONIA& kolonia, float Years);

// The histogram columns the clock draws, each from its own CountAge(i, i + 1).
void LiteralColumns(const T_KOLONIA& kolonia, int32_t (&columns)[256]);
