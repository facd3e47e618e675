// The batch tool's script: one command per line, checked whole before anything runs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace batch {

enum class TOp {
    Tick,
    Birth,
    RandomAge,
    Men,
    Women,
    Total,
    War,
    Children,
    Save,
    Load,
    Histogram,
    Picture,
    Year,
    Record,
    RecordOff,
};

struct TCommand {
    TOp Op = TOp::Tick;
    int64_t Line = 0;   // 1-based line of the script it came from
    uint64_t Count = 0; // tick: the number of ticks
    std::string File;   // save, load, picture, record
};

struct TScriptError {
    int64_t Line = 0;
    std::string Message;
};

struct TScript {
    std::vector<TCommand> Commands;
    std::vector<TScriptError> Errors; // in line order; the script runs only when there are none
};

// Splits the text into lines (LF, with a CR before it dropped), skips blank lines and those whose
// first non-blank character is "#", and checks every command and its arguments.
TScript ParseScript(std::string_view text);

// The command table that --help prints.
extern const char* const CommandHelp;

} // namespace batch
