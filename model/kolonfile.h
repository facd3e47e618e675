// Writing and reading the colony file's content, apart from the files themselves, so that the
// tests and the fuzzer can run them on texts in memory.
#pragma once

#include "kolonia.h"
#include "textbuffers.h"

#include <functional>
#include <string>
#include <string_view>

// The Windows-1251 bytes of a UTF-8 text made of ASCII and Russian letters (the file's labels).
std::string Cp1251(std::string_view utf8);

// Writes the header fields and the five groups in the file's layout and order. The persons are
// formatted by up to the colony's ThreadBudget() threads and written in order; `progress` hears how far the
// writing is, now and then.
void WriteColony(const T_KOLONIA& colony, TTextWriter& out, const TFileProgress& progress = {});

// Replaces the colony's lists and header fields with what the text holds, all or nothing: on any
// failure the lists, the header fields and the generator state are as they were. The members are
// built in file order, each person with the three draws of a birth. `finish` runs after the last
// number was read and before the colony changes, so a failure there changes nothing either.
// The members a file promises must fit in `memoryLimit` bytes; 0 takes what the machine has to
// give, with a margin. Persons are read by up to the colony's ThreadBudget() threads, with the same result;
// `progress` hears how far the reading is, now and then.
void ReadColony(T_KOLONIA& colony, TTextReader& in, const std::function<void()>& finish = {},
                uint64_t memoryLimit = 0, const TFileProgress& progress = {});
