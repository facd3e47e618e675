// The batch tool's script: one command per line, checked whole before anything runs.
#pragma once

#include "result.h"

#include <cstdint>
#include <optional>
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
    Seed,
    Rates,
    Pyramid,
    Chart,
};

// What a command does with its file. Every command that creates or replaces a file declares
// Writes: with several runs, such a file must name its run ({run} or {seed}), or every run would
// overwrite it. Record's rows are the exception: without a placeholder, the runs' rows are
// collected into the one file.
enum class TFileUse { None, Reads, Writes, Collects };

struct TCommand {
    TOp Op = TOp::Tick;
    int64_t Line = 0;   // 1-based line of the script it came from
    uint64_t Count = 0; // tick, birth: how many; seed: the generator's state
    std::string File; // save, load, picture, record, rates, pyramid, chart: as written, placeholders and all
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

// The command `op` with its argument (none: as a script line without one), checked as a script line
// is: it fails with the message that line would get. For callers that hand over commands one at a
// time.
TResult CommandOf(TOp op, std::optional<std::string_view> argument, TCommand& command);

// The command's name as the script spells it ("record" for record off too).
const char* CommandName(TOp op);
TFileUse FileUse(TOp op);
// The command as a message names it: "load kolon.txt", "tick 100", "men".
std::string Describe(const TCommand& command);

// The stand-ins a file name may hold: {run}, the run's number, and {seed}, its start state.
bool HasPlaceholder(std::string_view file);
std::string ExpandFile(std::string_view file, uint32_t run, uint32_t seed);
// With several runs, each command that writes a file whose name holds no placeholder is an error.
std::vector<TScriptError> CheckRuns(const std::vector<TCommand>& commands, uint32_t runs);
// With several runs (seeds: each run's start state, in run order), two runs that would write one
// file, however its name is spelled ("d{run}/../r.csv"), are an error, as is a run writing the
// file of a combined record or of the fan chart (fan, when not empty), which the tool itself
// writes. Files are told apart by their real folder and name as they stand when the check runs.
// seedNamesRun: whether {seed} alone tells the runs apart (false where every run has one seed).
std::vector<TScriptError> CheckWriters(const std::vector<TCommand>& commands,
                                       const std::vector<uint32_t>& seeds, const std::string& fan,
                                       bool seedNamesRun = true);

// A whole number written in decimal digits alone, at most max.
enum class TWhole { Ok, NotDigits, TooLarge };
TWhole ParseWhole(std::string_view text, uint64_t max, uint64_t& value);

// The value of a command-line option, a whole number min..max given as text (null: missing); fails
// with the message that tells what is wrong with it.
TResult OptionValue(const std::string& option, const char* text, uint64_t min, uint64_t max, uint64_t& value);

// Text read line by line: each line ends at an LF, a CR before the LF is dropped, and the last
// line needs no LF. Scripts and rates files are read so.
class TLineReader {
public:
    explicit TLineReader(std::string_view text) : text_(text) {}
    // The next line; false after the last.
    bool Next(std::string_view& line);
    // The number of the line Next gave last, from 1.
    int64_t Number() const { return number_; }

private:
    std::string_view text_;
    size_t at_ = 0;
    int64_t number_ = 0;
};

// Of names, the one closest to a word that is none of them, when it is close enough to be a slip
// of the fingers: one edit for short words, two from six letters on; case is ignored. Null when
// none is. Unknown commands and options get their hints from it.
const char* ClosestWord(std::string_view word, const std::vector<const char*>& names);

// A word quoted for a message, with bytes that would not show escaped: "a\x01b".
std::string Quoted(std::string_view word, char quote = '"');

// The command table that --help prints.
extern const char* const CommandHelp;

} // namespace batch
