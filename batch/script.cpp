#include "script.h"

#include "actions.h"

#include <charconv>

namespace batch {

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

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
        if (at > start)
            words.push_back(line.substr(start, at - start));
    }
    return words;
}

// A word quoted for a message, with bytes that would not show escaped.
std::string Quoted(std::string_view word)
{
    static const char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char c : word) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '"' || c == '\\') {
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 15];
        } else {
            out += c;
        }
    }
    return out + "\"";
}

struct TCommandForm {
    const char* Name;
    TOp Op;
    enum { None, OptionalCount, OptionalFile, File, FileOrOff } Argument;
};

constexpr TCommandForm Commands[] = {
    {"tick", TOp::Tick, TCommandForm::OptionalCount},
    {"birth", TOp::Birth, TCommandForm::None},
    {"random-age", TOp::RandomAge, TCommandForm::None},
    {"men", TOp::Men, TCommandForm::None},
    {"women", TOp::Women, TCommandForm::None},
    {"total", TOp::Total, TCommandForm::None},
    {"war", TOp::War, TCommandForm::None},
    {"children", TOp::Children, TCommandForm::None},
    {"save", TOp::Save, TCommandForm::OptionalFile},
    {"load", TOp::Load, TCommandForm::OptionalFile},
    {"histogram", TOp::Histogram, TCommandForm::None},
    {"picture", TOp::Picture, TCommandForm::File},
    {"year", TOp::Year, TCommandForm::None},
    {"record", TOp::Record, TCommandForm::FileOrOff},
};

// Parses one non-blank, non-comment line; returns an error message, empty when the line is good.
std::string ParseCommand(const std::vector<std::string_view>& words, TCommand& command)
{
    const std::string_view name = words[0];
    const TCommandForm* form = nullptr;
    for (const TCommandForm& candidate : Commands)
        if (name == candidate.Name)
            form = &candidate;
    if (form == nullptr)
        return "unknown command " + Quoted(name);
    command.Op = form->Op;

    const size_t arguments = words.size() - 1;
    const size_t allowed = form->Argument == TCommandForm::None ? 0 : 1;
    if (arguments > allowed) {
        if (allowed == 0)
            return std::string(form->Name) + " takes no argument";
        return std::string(form->Name) + " takes one argument, not " + std::to_string(arguments);
    }
    const std::string_view argument = arguments == 1 ? words[1] : std::string_view();

    switch (form->Argument) {
    case TCommandForm::None:
        break;
    case TCommandForm::OptionalCount: {
        command.Count = 1;
        if (arguments == 0)
            break;
        const char* end = argument.data() + argument.size();
        bool digits = true;
        for (const char c : argument)
            digits = digits && c >= '0' && c <= '9';
        const auto [stop, error] = std::from_chars(argument.data(), end, command.Count);
        if (!digits)
            return "tick: the count must be a whole number >= 0, not " + Quoted(argument);
        if (error == std::errc::result_out_of_range || stop != end)
            return "tick: the count " + Quoted(argument) + " is too large";
        break;
    }
    case TCommandForm::OptionalFile:
        command.File = arguments == 0 ? std::string(actions::ColonyFileName) : std::string(argument);
        break;
    case TCommandForm::File:
        if (arguments == 0)
            return std::string(form->Name) + " needs a file name";
        command.File = argument;
        break;
    case TCommandForm::FileOrOff:
        if (arguments == 0)
            return std::string(form->Name) + " needs a file name or \"off\"";
        if (argument == "off")
            command.Op = TOp::RecordOff;
        else
            command.File = argument;
        break;
    }
    return {};
}

} // namespace

TScript ParseScript(std::string_view text)
{
    TScript script;
    int64_t lineNumber = 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        ++lineNumber;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);

        const std::vector<std::string_view> words = SplitWords(line);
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
        std::string message = ParseCommand(words, command);
        if (message.empty())
            script.Commands.push_back(std::move(command));
        else
            script.Errors.push_back({lineNumber, std::move(message)});
    }
    return script;
}

const char* const CommandHelp =
    R"(Commands, one a line; words are separated by blanks or tabs; blank lines and
lines whose first non-blank character is "#" are skipped:
  tick [N]        N clock ticks (default 1): draw the picture, then step one year
  birth           add 500 persons without parents (the "Родить" button)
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
  record FILE     from now on, append a CSV row to FILE after every tick:
                  year,men,women,total,births,deaths (FILE is replaced)
  record off      stop recording
File names are relative to the current directory and cannot contain blanks.
)";

} // namespace batch
