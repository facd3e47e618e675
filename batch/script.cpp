/*
 * Turns script text into commands, or into a message for each bad line, and checks which files the
 * runs of an ensemble would write. ParseScript takes lines from TLineReader, splits them into
 * words and hands these to ParseCommand, which finds the command's row in the Commands table and
 * leaves the argument to ParseArgument; CommandOf enters at that last step for callers without a
 * script line. Errors are gathered and not thrown, so one pass tells of every bad line. FormOf
 * leads from an operation back to its row, which keeps Describe, CommandName and FileUse in step
 * with the parser. CheckRuns and CheckWriters work on the commands already parsed.
 */
#include "script.h"

#include "actions.h"
#include "chartdata.h"
#include "outputfile.h"
#include "result.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <unordered_map>

namespace batch {

namespace {

// A carriage return is no blank: TLineReader drops one at a line's end, and ParseScript refuses
// one elsewhere as a control character.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// The words are views into the line, valid only while its text lives. "  tick\t5 " gives "tick"
// and "5".
std::vector<std::string_view> SplitWords(std::string_view line)
{
    std::vector<std::string_view> words;
    size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && IsBlank(line[at]))
            ++at;
        const size_t start = at;
        while (at < line.size() && !IsBlank(line[at]))
            ++at;
        // Blanks at the end of the line leave start at the end with nothing after it. Dropping
        // that empty word lets callers read the first character of each word unchecked.
        if (at > start)
            words.push_back(line.substr(start, at - start));
    }
    return words;
}

// One row of the command table: the word, its operation, the kind of argument it takes and what it
// does with a file. ParseArgument and Describe both switch on Argument, so a new kind needs a case
// in each.
struct TCommandForm {
    const char* Name;
    TOp Op;
    enum { None, OptionalCount, State, OptionalFile, File, ChartFile, FileOrOff } Argument;
    TFileUse Use;
};

// A new operation needs a row here, since FormOf falls back to the first row for one it cannot
// find. The order matters only for suggestions: of two equally close names the earlier is offered.
constexpr TCommandForm Commands[] = {
    {"tick", TOp::Tick, TCommandForm::OptionalCount, TFileUse::None},
    {"birth", TOp::Birth, TCommandForm::OptionalCount, TFileUse::None},
    {"random-age", TOp::RandomAge, TCommandForm::None, TFileUse::None},
    {"men", TOp::Men, TCommandForm::None, TFileUse::None},
    {"women", TOp::Women, TCommandForm::None, TFileUse::None},
    {"total", TOp::Total, TCommandForm::None, TFileUse::None},
    {"war", TOp::War, TCommandForm::None, TFileUse::None},
    {"children", TOp::Children, TCommandForm::None, TFileUse::None},
    {"save", TOp::Save, TCommandForm::OptionalFile, TFileUse::Writes},
    {"load", TOp::Load, TCommandForm::OptionalFile, TFileUse::Reads},
    {"histogram", TOp::Histogram, TCommandForm::None, TFileUse::None},
    {"picture", TOp::Picture, TCommandForm::File, TFileUse::Writes},
    {"year", TOp::Year, TCommandForm::None, TFileUse::None},
    {"record", TOp::Record, TCommandForm::FileOrOff, TFileUse::Collects},
    {"seed", TOp::Seed, TCommandForm::State, TFileUse::None},
    {"rates", TOp::Rates, TCommandForm::File, TFileUse::Reads},
    {"pyramid", TOp::Pyramid, TCommandForm::ChartFile, TFileUse::Writes},
    {"chart", TOp::Chart, TCommandForm::ChartFile, TFileUse::Writes},
};

const TCommandForm& FormOf(TOp op)
{
    // "record off" has no row of its own; it is the record command with a special argument.
    if (op == TOp::RecordOff)
        op = TOp::Record;
    for (const TCommandForm& form : Commands)
        if (form.Op == op)
            return form;
    return Commands[0]; // every TOp has a form
}

// Changes ASCII letters only, whatever the locale, so the bytes of UTF-8 text pass through as they
// are.
char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Edits between two words: insertions, deletions, substitutions and swaps of neighbours, with
// case ignored ("brith" is one swap from "birth", "Tick" none from "tick").
size_t EditDistance(std::string_view a, std::string_view b)
{
    // d[i][j] is the distance between the first i characters of a and the first j of b. The first
    // column and row stand for an empty word on one side, where each character costs one edit.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t cost = Lower(a[i - 1]) == Lower(b[j - 1]) ? 0 : 1;
            // The cheapest of deleting from a, inserting from b, and keeping or substituting the
            // last character.
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // For "brith" and "birth" this holds at i = j = 3, where "ri" meets "ir": d[1][1] + 1
            // = 1. Without it the pair would cost two substitutions.
            if (i > 1 && j > 1 && Lower(a[i - 1]) == Lower(b[j - 2]) && Lower(a[i - 2]) == Lower(b[j - 1]))
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

const char* ClosestCommand(std::string_view word)
{
    std::vector<const char*> names;
    for (const TCommandForm& form : Commands)
        names.push_back(form.Name);
    // The names point to string literals in the table, so the result outlives the local vector.
    return ClosestWord(word, names);
}

// Reads the argument of a command of the given form, if there is one.
TResult ParseArgument(const TCommandForm* form, std::optional<std::string_view> given, TCommand& command)
{
    command.Op = form->Op;
    // An empty argument still counts as given: for an optional file it does not bring in the
    // default name.
    const size_t arguments = given ? 1 : 0;
    const std::string_view argument = given.value_or(std::string_view());
    switch (form->Argument) {
    case TCommandForm::None:
        break;
    case TCommandForm::OptionalCount:
        // The default when no count is given. An explicit 0 is accepted too, and the command then
        // does nothing.
        command.Count = 1;
        if (arguments == 0)
            break;
        switch (ParseWhole(argument, std::numeric_limits<uint64_t>::max(), command.Count)) {
        case TWhole::Ok:
            break;
        case TWhole::NotDigits:
            return TResult::Failure(std::string(form->Name) +
                                    ": the count must be a whole number >= 0, not " + Quoted(argument));
        case TWhole::TooLarge:
            return TResult::Failure(std::string(form->Name) + ": the count " + Quoted(argument) +
                                    " is too large");
        }
        break;
    case TCommandForm::State:
        // Unlike a count, the state has no default. Its limit is that of 32 bits, to which the
        // runner narrows Count when it sets the generator.
        if (arguments == 0 ||
            ParseWhole(argument, std::numeric_limits<uint32_t>::max(), command.Count) != TWhole::Ok)
            return TResult::Failure(std::string(form->Name) +
                                    ": the state must be a whole number 0..4294967295" +
                                    (arguments == 0 ? std::string() : ", not " + Quoted(argument)));
        break;
    case TCommandForm::OptionalFile:
        command.File = arguments == 0 ? std::string(actions::ColonyFileName) : std::string(argument);
        break;
    case TCommandForm::File:
        if (arguments == 0)
            return TResult::Failure(std::string(form->Name) + " needs a file name");
        command.File = argument;
        break;
    case TCommandForm::ChartFile:
        if (arguments == 0)
            return TResult::Failure(std::string(form->Name) + " needs a file name ending in .png or .svg");
        // Checked while parsing so that a wrong ending is told before the run starts, and so that
        // the runner can take the format without testing it again.
        if (!charts::ChartFormatOf(argument))
            return TResult::Failure(std::string(form->Name) +
                                    ": the file name must end in .png or .svg, not " + Quoted(argument));
        command.File = argument;
        break;
    case TCommandForm::FileOrOff:
        if (arguments == 0)
            return TResult::Failure(std::string(form->Name) + " needs a file name or \"off\"");
        // Only this exact spelling stops a recording: "Off" is a file name, and a file really
        // called off can be written as "./off".
        if (argument == "off")
            command.Op = TOp::RecordOff;
        else
            command.File = argument;
        break;
    }
    return {};
}

// Parses one non-blank, non-comment line; a failure's reason is the line's message.
TResult ParseCommand(const std::vector<std::string_view>& words, TCommand& command)
{
    // The caller must pass at least one word; ParseScript skips blank lines for that reason.
    const std::string_view name = words[0];
    const TCommandForm* form = nullptr;
    // The match is exact, case included. "Tick" is therefore unknown, but the distance to "tick"
    // is 0 and the message suggests it.
    for (const TCommandForm& candidate : Commands)
        if (name == candidate.Name)
            form = &candidate;
    if (form == nullptr) {
        std::string message = "unknown command " + Quoted(name, '\'');
        if (const char* closest = ClosestCommand(name))
            message += std::string(" (did you mean '") + closest + "'?)";
        return TResult::Failure(message);
    }
    const size_t arguments = words.size() - 1;
    const size_t allowed = form->Argument == TCommandForm::None ? 0 : 1;
    if (arguments > allowed) {
        if (allowed == 0)
            return TResult::Failure(std::string(form->Name) + " takes no argument");
        // With "save my colony.txt" the two arguments are most likely one name with a blank in it,
        // so commands that take a file add that hint.
        const bool takesFile =
            form->Argument == TCommandForm::OptionalFile || form->Argument == TCommandForm::File ||
            form->Argument == TCommandForm::ChartFile || form->Argument == TCommandForm::FileOrOff;
        return TResult::Failure(std::string(form->Name) + " takes one argument, not " +
                                std::to_string(arguments) +
                                (takesFile ? " (file names in scripts cannot contain blanks)" : ""));
    }
    return ParseArgument(form, arguments == 1 ? std::optional(words[1]) : std::nullopt, command);
}

} // namespace

const char* ClosestWord(std::string_view word, const std::vector<const char*>& names)
{
    // The distance table grows with the product of both lengths, so a very long word is not
    // compared at all. Null means no suggestion.
    if (word.size() > 32)
        return nullptr;
    // Short words get one edit, since two would turn many of them into some other command: "mne"
    // finds "men" by one swap. From six characters on two edits are allowed.
    const size_t allowed = word.size() >= 6 ? 2 : 1;
    const char* best = nullptr;
    // One more than allowed, so the strict comparison below accepts a distance up to the limit and
    // keeps the first name on a tie.
    size_t bestDistance = allowed + 1;
    for (const char* name : names) {
        const size_t distance = EditDistance(word, name);
        if (distance < bestDistance) {
            best = name;
            bestDistance = distance;
        }
    }
    return best;
}

std::string Quoted(std::string_view word, char quote)
{
    static const char hex[] = "0123456789abcdef";
    std::string out(1, quote);
    for (const char c : word) {
        // Where char is signed, bytes from 0x80 on are negative and would pass for control
        // characters; unsigned, they go out unchanged and UTF-8 text stays readable.
        const auto byte = static_cast<unsigned char>(c);
        // The quote and the backslash are escaped too, so the end of the quoted word is never in
        // doubt. A tab comes out as \x09.
        if (byte < 0x20 || byte == 0x7F || c == quote || c == '\\') {
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 15];
        } else {
            out += c;
        }
    }
    return out + quote;
}

// value is written only on Ok, so a default placed there beforehand survives a failure. Leading
// zeros are allowed: "007" is 7.
TWhole ParseWhole(std::string_view text, uint64_t max, uint64_t& value)
{
    // The test for empty text is needed because all_of holds for an empty range. Signs, blanks and
    // points are refused here.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return TWhole::NotDigits;
    uint64_t parsed = 0;
    const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    // With nothing but digits left, from_chars can fail only by overflow, as for
    // 18446744073709551616, one above the largest 64-bit value. That and a number over max are the
    // same to the caller.
    if (error != std::errc() || stop != text.data() + text.size() || parsed > max)
        return TWhole::TooLarge;
    value = parsed;
    return TWhole::Ok;
}

// A null text means that the option came without a value. value counts only on success.
TResult OptionValue(const std::string& option, const char* text, uint64_t min, uint64_t max, uint64_t& value)
{
    const std::string range = std::to_string(min) + ".." + std::to_string(max);
    if (text == nullptr)
        return TResult::Failure(option + " needs a value, a whole number " + range);
    if (ParseWhole(text, max, value) != TWhole::Ok || value < min)
        return TResult::Failure(option + ": the value must be a whole number " + range + ", not " +
                                Quoted(text));
    return {};
}

// The argument is taken whole and not split, so a file name may hold blanks here, unlike in a
// script. command.Line is left as the caller set it. To stop a recording the argument must be
// "off", as record and record off share one row.
TResult CommandOf(TOp op, std::optional<std::string_view> argument, TCommand& command)
{
    if (argument && FormOf(op).Argument == TCommandForm::None)
        return TResult::Failure(std::string(CommandName(op)) + " takes no argument");
    return ParseArgument(&FormOf(op), argument, command);
}

const char* CommandName(TOp op)
{
    return FormOf(op).Name;
}

TFileUse FileUse(TOp op)
{
    // Without the exception "record off" would count as collecting through the row it shares with
    // record, although it names no file.
    return op == TOp::RecordOff ? TFileUse::None : FormOf(op).Use;
}

// Defaults are spelled out, so a bare "tick" reads "tick 1". File names keep their placeholders,
// which makes the text the same for every run.
std::string Describe(const TCommand& command)
{
    std::string text = CommandName(command.Op);
    switch (FormOf(command.Op).Argument) {
    case TCommandForm::OptionalCount:
    case TCommandForm::State:
        return text + ' ' + std::to_string(command.Count);
    case TCommandForm::OptionalFile:
    case TCommandForm::File:
    case TCommandForm::ChartFile:
        return text + ' ' + command.File;
    case TCommandForm::FileOrOff:
        return text + ' ' + (command.Op == TOp::RecordOff ? std::string("off") : command.File);
    case TCommandForm::None:
        break;
    }
    return text;
}

bool HasPlaceholder(std::string_view file)
{
    return file.find("{run}") != std::string_view::npos || file.find("{seed}") != std::string_view::npos;
}

// One pass from left to right, so inserted numbers are not searched again, and braces around
// anything else stay. For run 3 and seed 17, "r{run}-{seed}.csv" becomes "r3-17.csv".
std::string ExpandFile(std::string_view file, uint32_t run, uint32_t seed)
{
    std::string out;
    size_t at = 0;
    while (at < file.size()) {
        if (file.substr(at, 5) == "{run}") {
            out += std::to_string(run);
            at += 5;
        } else if (file.substr(at, 6) == "{seed}") {
            out += std::to_string(seed);
            at += 6;
        } else {
            out += file[at++];
        }
    }
    return out;
}

std::vector<TScriptError> CheckRuns(const std::vector<TCommand>& commands, uint32_t runs)
{
    std::vector<TScriptError> errors;
    if (runs <= 1)
        return errors;
    // Reading one file from many runs is no conflict, and a record without a placeholder is left
    // out because its rows are collected into one file.
    for (const TCommand& command : commands)
        if (FileUse(command.Op) == TFileUse::Writes && !HasPlaceholder(command.File))
            errors.push_back({command.Line, Describe(command) +
                                                ": every run would write this file; put {run} or {seed} "
                                                "in its name"});
    return errors;
}

// seeds[i] is the seed of run i + 1, and the length of seeds is the number of runs. Each command
// gives at most one error.
std::vector<TScriptError> CheckWriters(const std::vector<TCommand>& commands,
                                       const std::vector<uint32_t>& seeds, const std::string& fan,
                                       bool seedNamesRun)
{
    // {run} differs in every run by itself; {seed} separates the runs only when the caller says
    // so.
    const auto perRun = [&](const std::string& file) {
        return file.find("{run}") != std::string::npos || (seedNamesRun && HasPlaceholder(file));
    };
    std::vector<TScriptError> errors;
    if (seeds.size() <= 1)
        return errors;
    // Who writes each real file: a run (from 1) and its command, or the tool itself (run 0): a
    // combined record or the fan.
    struct TWriter {
        uint32_t Run = 0;
        const TCommand* Command = nullptr; // none for the fan
    };
    std::unordered_map<std::string, TWriter> writers;
    // The files the tool writes itself are entered before those of the runs, so that a clash is
    // reported on the command whose run would hit them.
    if (!fan.empty())
        writers[RealTarget(fan)] = TWriter{};
    for (const TCommand& command : commands)
        if (FileUse(command.Op) == TFileUse::Collects && !perRun(command.File))
            writers.emplace(RealTarget(command.File), TWriter{0, &command});
    const auto other = [](const TWriter& writer) {
        if (writer.Command == nullptr)
            return std::string("--fan");
        const std::string line = "line " + std::to_string(writer.Command->Line);
        if (writer.Run == 0)
            return "the combined record of " + line;
        return line + " (" + Describe(*writer.Command) + ") in run " + std::to_string(writer.Run);
    };
    for (const TCommand& command : commands) {
        const TFileUse use = FileUse(command.Op);
        if ((use != TFileUse::Writes && use != TFileUse::Collects) || !perRun(command.File))
            continue;
        for (uint32_t run = 1; run <= seeds.size(); ++run) {
            const std::string target = RealTarget(ExpandFile(command.File, run, seeds[run - 1]));
            // emplace keeps an earlier entry and returns it. With the name "s{seed}.csv", {seed}
            // telling runs apart and seeds 5, 9, 5, run 3 finds the entry of run 1 and the message
            // names both.
            const auto [found, added] = writers.emplace(target, TWriter{run, &command});
            if (added || found->second.Run == run)
                continue; // one run writes its own file as often as it likes
            // Within one command the run's number is enough; otherwise the other writer is told by
            // its line or as --fan.
            const std::string who = found->second.Command == &command
                                        ? "run " + std::to_string(found->second.Run)
                                        : other(found->second);
            errors.push_back({command.Line, Describe(command) + ": run " + std::to_string(run) +
                                                " would write " +
                                                (target[0] == '?' ? target.substr(1) : target) + ", which " +
                                                who + " writes too"});
            break; // one message a command
        }
    }
    return errors;
}

// Gives "a", "" and "b" for "a\n\nb\n": blank lines are counted, so numbers agree with an
// editor's, and a line end at the very end starts no further line. The line is a view into the
// text.
bool TLineReader::Next(std::string_view& line)
{
    if (at_ >= text_.size())
        return false;
    size_t end = text_.find('\n', at_);
    if (end == std::string_view::npos)
        end = text_.size();
    line = text_.substr(at_, end - at_);
    // May lie one past the end when the last line has no line end, hence the >= in the test above.
    at_ = end + 1;
    ++number_;
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return true;
}

// The commands own their file names, so the script may outlive the text. Bad lines are left out of
// Commands, so a caller must look at Errors before running what is there.
TScript ParseScript(std::string_view text)
{
    TScript script;
    TLineReader lines(text);
    std::string_view line;
    while (lines.Next(line)) {
        const int64_t lineNumber = lines.Number();

        const std::vector<std::string_view> words = SplitWords(line);
        // "#" starts a comment only as the first character of the first word; after a command it
        // counts as another argument.
        if (words.empty() || words[0][0] == '#')
            continue;

        // A control character (a NUL above all) would be cut off or mangled on its way into a file
        // name; none belongs in a script.
        bool control = false;
        for (const char c : line)
            control = control || (!IsBlank(c) && (static_cast<unsigned char>(c) < 0x20 || c == 0x7F));
        if (control) {
            script.Errors.push_back({lineNumber, "control character in the line " + Quoted(line)});
            continue;
        }

        TCommand command;
        command.Line = lineNumber;
        // Line is set before this and ParseCommand leaves it alone; the runner's messages and the
        // checks above refer to it.
        if (const TResult parsed = ParseCommand(words, command))
            script.Commands.push_back(std::move(command));
        else
            script.Errors.push_back({lineNumber, parsed.Reason()});
    }
    return script;
}

// Kept by hand beside the Commands table, so a new command or a changed default has to be entered
// here as well. The text is a raw string: its line breaks are printed as they stand, and a closing
// parenthesis directly before a double quote would end it.
const char* const CommandHelp =
    R"(Commands, one a line; words are separated by blanks or tabs; blank lines and
lines whose first non-blank character is "#" are skipped:
  tick [N]        N clock ticks (default 1): draw the picture, then step one year
  birth [N]       N times (default 1): add 500 persons without parents (the
                  "Родить" button)
  random-age      give everyone a random whole age 0..44
  men             print the number of men
  women           print the number of women
  total           print the number of men and women
  war             remove everyone older than 17 and younger than 25 ("ВОИНА!")
  children        remove everyone younger than 20 ("Дети")
  save [FILE]     save the colony to FILE (default kolon.txt)
  load [FILE]     replace the colony by FILE's content (default kolon.txt)
  histogram       print the persons aged i to i + 1 for i = 0..255, separated by blanks
  picture FILE    write the picture as the last tick drew it, a 257 x 233 PNG
  year            print the simulated year reached
  record FILE     from now on, a CSV row after every tick:
                  year,men,women,total,births,deaths; FILE is replaced, whole,
                  when the recording ends (record off, the next record, the end)
  record off      stop recording
  seed N          set the generator's state to N (0..4294967295)
  rates FILE      set the death and birth tables from the CSV file FILE
                  (age,death,birth; see --print-rates); a later load keeps them
  pyramid FILE    draw the age pyramid of the colony now: men left, women right,
                  one bar per year of age (FILE ends in .png or .svg, 800 x 600)
  chart FILE      draw men, women and everyone per year since the start or the last
                  load, with each step's births and deaths below (.png or .svg)
File names are relative to the current directory and cannot contain blanks. In a
file name, {run} stands for the run's number and {seed} for its start state.
Every file written appears whole or not at all; a failed write leaves the old file.
)";

} // namespace batch
