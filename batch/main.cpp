// kolonia-batch: runs the colony without the window, from a script of the window's commands, once
// or as many replicates, each from its own stretch of the generator's cycle.
#include "chartdata.h"
#include "cpus.h"
#include "ensemble.h"
#include "fan.h"
#include "language.h"
#include "random.h"
#include "rates.h"
#include "result.h"
#include "runner.h"
#include "script.h"
#include "toolfiles.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <iostream>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

// A script is a few hundred lines at most; this bound keeps an endless input (/dev/zero) from
// filling memory before it is refused.
constexpr size_t ScriptLimit = size_t{16} << 20;

constexpr const char* Usage = "Usage: kolonia-batch [--seed S] [--runs K [--fan FILE]] [--jobs J] [SCRIPT]\n"
                              "  or:  kolonia-batch [--seed S] --seeds K\n"
                              "  or:  kolonia-batch --print-rates\n"
                              "  or:  kolonia-batch --help | --version\n";

void PrintHelp()
{
    std::cout << Usage
              << "Runs a Kolonia colony without the window, from the commands in the file SCRIPT, or from\n"
                 "standard input when SCRIPT is omitted or \"-\". The whole script is checked before\n"
                 "anything runs. With --runs, the script runs K times, each run on a fresh colony with its\n"
                 "own random numbers, J runs at a time; the output is the same for every J.\n\n"
                 "Options:\n"
                 "  --seed S       the generator's state when the run starts (0..4294967295, default 0)\n"
                 "  --runs K       run the script K times (1..65536); run r starts (r - 1) x G draws\n"
                 "                 after S, G = floor(2^32 / K) made odd; each line a run prints is\n"
                 "                 prefixed by its number, and a record file without {run} or {seed}\n"
                 "                 in its name collects every run's rows\n"
                 "  --fan FILE     with --runs, draw every run's total per tick into FILE (.png or\n"
                 "                 .svg): the median and the 5-95 % and 25-75 % bands\n"
                 "  --jobs J       how many runs go at once (default: the CPUs this process may use)\n"
                 "  --seeds K      print the start states of the K runs of --runs K, one a line\n"
                 "  --print-rates  print the initial death and birth tables in the format of `rates`\n"
                 "  -h, --help     show this help and exit\n"
                 "  -V, --version  show the version and exit\n"
                 "\nChart options, for every chart of the run (pyramid, chart, --fan):\n"
                 "  --chart-size WxH  the charts' size in pixels, 200..8000 each (default 800x600)\n"
                 "  --chart-font PT   the labels' size in points, 4..72 (default: in proportion to\n"
                 "                    the chart, 10.5 at 800x600); titles are 9/7 of it\n"
                 "  --lang ru|en      the charts' language; by default the locale's (LANGUAGE,\n"
                 "                    LC_ALL, LC_MESSAGES, LANG), Russian when it is neither\n\n"
              << batch::CommandHelp
              << "\nExit status: 0 when every command succeeded, 1 when a command failed, 2 when the script\n"
                 "or the command line is wrong, 130 when interrupted (Ctrl-C).\n";
}

int UsageError(const std::string& message)
{
    std::cerr << "kolonia-batch: " << message << '\n' << Usage;
    return 2;
}

volatile std::sig_atomic_t interrupted = 0;

extern "C" void OnInterrupt(int)
{
    interrupted = 1;
}

// Ctrl-C sets a flag that the runs look at between ticks; a wait in progress returns early.
void CatchInterrupt()
{
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ::sigaction(SIGINT, &action, nullptr);
}

struct TOptions {
    uint32_t Seed = 0;
    bool SeedGiven = false;
    std::optional<uint32_t> Runs;
    std::optional<unsigned> Jobs;
    std::optional<uint32_t> Seeds;
    bool PrintRates = false;
    std::optional<std::string> Script;
    std::optional<std::string> Fan;
    std::optional<language::TLanguage> Language;
    charts::TChartStyle Charts;
};

// The long options, for the hint at a misspelt one.
const std::vector<const char*> OptionNames = {"seed",       "runs",        "fan",  "jobs",
                                              "seeds",      "print-rates", "help", "version",
                                              "chart-size", "chart-font",  "lang"};

std::string UnknownOption(const std::string& argument)
{
    const std::string name = argument.substr(0, argument.find('='));
    const size_t letters = name.find_first_not_of('-');
    std::string message = "unknown option " + argument;
    if (letters == std::string::npos)
        return message;
    if (const char* closest = batch::ClosestWord(std::string_view(name).substr(letters), OptionNames))
        message += std::string(" (did you mean --") + closest + "?)";
    return message;
}

// Reads the value of an option in range; fails when it is missing or wrong.
batch::TResult OptionValue(const std::string& option, const char* text, uint64_t min, uint64_t max,
                           uint64_t& value)
{
    const std::string range = std::to_string(min) + ".." + std::to_string(max);
    if (text == nullptr)
        return batch::TResult::Failure(option + " needs a value, a whole number " + range);
    if (batch::ParseWhole(text, max, value) != batch::TWhole::Ok || value < min)
        return batch::TResult::Failure(option + ": the value must be a whole number " + range + ", not " +
                                       batch::Quoted(text));
    return {};
}

// Parses the command line; returns an exit status when the program is done after it.
std::optional<int> ParseOptions(int argc, char** argv, TOptions& options)
{
    bool onlyFiles = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (!onlyFiles && (argument == "-h" || argument == "--help")) {
            PrintHelp();
            return std::cout.flush() ? 0 : 1;
        }
        if (!onlyFiles && (argument == "-V" || argument == "--version")) {
            std::cout << "kolonia-batch " KOLONIA_VERSION "\n";
            return std::cout.flush() ? 0 : 1;
        }
        if (!onlyFiles && argument == "--") {
            onlyFiles = true;
            continue;
        }
        if (!onlyFiles && argument == "--print-rates") {
            options.PrintRates = true;
            continue;
        }
        if (!onlyFiles && argument.rfind("--", 0) == 0) {
            const size_t equals = argument.find('=');
            const std::string name = argument.substr(0, equals);
            if (name == "--fan") {
                const char* file =
                    equals != std::string::npos ? argv[i] + equals + 1 : (i + 1 < argc ? argv[++i] : nullptr);
                if (file == nullptr || *file == '\0')
                    return UsageError("--fan needs a file name ending in .png or .svg");
                if (!charts::ChartFormatOf(file))
                    return UsageError("--fan: the file name must end in .png or .svg, not " +
                                      batch::Quoted(file));
                options.Fan = file;
                continue;
            }
            if (name == "--chart-size" || name == "--lang") {
                const char* text =
                    equals != std::string::npos ? argv[i] + equals + 1 : (i + 1 < argc ? argv[++i] : nullptr);
                if (name == "--lang") {
                    options.Language = text ? language::Named(text) : std::nullopt;
                    if (!options.Language)
                        return UsageError(
                            "--lang needs ru or en" +
                            (text ? std::string(", not ") + batch::Quoted(text) : std::string()));
                } else {
                    const std::optional<charts::TChartStyle> sized =
                        text ? charts::WithSize(options.Charts, text) : std::nullopt;
                    if (!sized)
                        return UsageError(
                            "--chart-size needs WIDTHxHEIGHT, each a whole number 200..8000" +
                            (text ? std::string(", not ") + batch::Quoted(text) : std::string()));
                    options.Charts = *sized;
                }
                continue;
            }
            struct TNumeric {
                const char* Name;
                uint64_t Min, Max;
            };
            static const TNumeric numeric[] = {
                {"--seed", 0, std::numeric_limits<uint32_t>::max()},
                {"--runs", 1, batch::MaxRuns},
                {"--jobs", 1, std::numeric_limits<uint32_t>::max()},
                {"--seeds", 1, batch::MaxRuns},
                {"--chart-font", charts::TChartStyle::MinFontPoints, charts::TChartStyle::MaxFontPoints}};
            const TNumeric* found = nullptr;
            for (const TNumeric& candidate : numeric)
                if (name == candidate.Name)
                    found = &candidate;
            if (found != nullptr) {
                const char* text =
                    equals != std::string::npos ? argv[i] + equals + 1 : (i + 1 < argc ? argv[++i] : nullptr);
                uint64_t value = 0;
                if (const batch::TResult read = OptionValue(name, text, found->Min, found->Max, value); !read)
                    return UsageError(read.Reason());
                if (name == "--seed") {
                    options.Seed = static_cast<uint32_t>(value);
                    options.SeedGiven = true;
                } else if (name == "--runs")
                    options.Runs = static_cast<uint32_t>(value);
                else if (name == "--jobs")
                    options.Jobs = static_cast<unsigned>(value);
                else if (name == "--chart-font")
                    options.Charts.FontPoints = static_cast<int32_t>(value);
                else
                    options.Seeds = static_cast<uint32_t>(value);
                continue;
            }
        }
        if (!onlyFiles && argument.size() > 1 && argument[0] == '-')
            return UsageError(UnknownOption(argument));
        if (options.Script)
            return UsageError("too many arguments");
        options.Script = argument;
    }
    if (options.PrintRates &&
        (options.SeedGiven || options.Seeds || options.Runs || options.Jobs || options.Script))
        return UsageError("--print-rates goes alone");
    options.Charts.Language = options.Language.value_or(language::OfEnvironment());
    if (options.Fan && !options.Runs)
        return UsageError("--fan goes with --runs");
    if (options.Seeds && (options.Runs || options.Jobs || options.Script))
        return UsageError("--seeds goes with --seed alone");
    return std::nullopt;
}

// Writes the fan chart when --fan asks for one; false, with the failure told, when it cannot be.
bool WriteFan(const TOptions& options, const batch::TFanChart& fan)
{
    if (!options.Fan)
        return true;
    const batch::TResult written = fan.Write(*options.Fan, options.Charts);
    if (written)
        return true;
    std::cout.flush();
    std::cerr << "kolonia-batch: --fan " << *options.Fan << ": " << written.Reason() << '\n';
    return false;
}

int Finish(bool ok)
{
    if (!std::cout.flush()) {
        std::cerr << "kolonia-batch: cannot write to standard output\n";
        return 1;
    }
    // A message lost is a failure of its own, even a warning's.
    if (!std::cerr.flush())
        return 1;
    return ok ? 0 : 1;
}

// A closed standard stream keeps its number, held by a descriptor that refuses what the stream is
// for: no file the tool opens later can take the number and receive another stream's bytes, and
// the stream fails as a closed one does.
void HoldClosedStandardStreams()
{
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int held = ::open("/dev/null", (fd == STDIN_FILENO ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
        if (held >= 0 && held != fd) {
            ::dup2(held, fd);
            ::close(held);
        }
    }
}

int Main(int argc, char** argv, int& failureStatus)
{
    TOptions options;
    if (const std::optional<int> done = ParseOptions(argc, argv, options))
        return *done;

    if (options.PrintRates) {
        const T_KOLONIA initial;
        std::cout << batch::FormatRates(initial.DeathRate, initial.BirthRate);
        return Finish(true);
    }
    if (options.Seeds) {
        for (const uint32_t seed : batch::RunSeeds(options.Seed, *options.Seeds))
            std::cout << seed << '\n';
        return Finish(true);
    }

    const std::string scriptPath = options.Script.value_or("-");
    std::string text;
    // Typed alone at a terminal, the tool would seem to hang.
    if (scriptPath == "-" && ::isatty(STDIN_FILENO) == 1)
        std::cerr << "kolonia-batch: reading the script from standard input; end it with Ctrl-D\n";
    const batch::TResult read = scriptPath == "-" ? batch::ReadAll(STDIN_FILENO, ScriptLimit, text)
                                                  : batch::ReadFile(scriptPath, ScriptLimit, text);
    if (!read) {
        std::cerr << "kolonia-batch: " << (scriptPath == "-" ? "standard input" : scriptPath) << ": "
                  << read.Reason() << '\n';
        return 2;
    }

    const uint32_t runs = options.Runs.value_or(1);
    batch::TScript script = batch::ParseScript(text);
    std::vector<batch::TScriptError> errors = std::move(script.Errors);
    const std::vector<batch::TScriptError> runErrors = batch::CheckRuns(script.Commands, runs);
    errors.insert(errors.end(), runErrors.begin(), runErrors.end());
    if (errors.empty()) {
        // Only a script sound otherwise is looked at on the disk.
        const std::vector<batch::TScriptError> writerErrors = batch::CheckWriters(
            script.Commands, batch::RunSeeds(options.Seed, runs), options.Fan.value_or(""));
        errors.insert(errors.end(), writerErrors.begin(), writerErrors.end());
    }
    std::stable_sort(
        errors.begin(), errors.end(),
        [](const batch::TScriptError& a, const batch::TScriptError& b) { return a.Line < b.Line; });
    if (!errors.empty()) {
        for (const batch::TScriptError& scriptError : errors)
            std::cerr << "kolonia-batch: line " << scriptError.Line << ": " << scriptError.Message << '\n';
        return 2;
    }

    failureStatus = 1;
    CatchInterrupt();
    batch::TFanChart fan;
    batch::TProgressOptions progress;
    progress.Enabled = ::isatty(STDERR_FILENO) == 1;

    batch::TEnsembleOptions ensemble;
    ensemble.Seed = options.Seed;
    ensemble.Runs = runs;
    ensemble.Jobs = options.Jobs.value_or(UsableCpus());
    ensemble.Progress = progress;
    ensemble.Charts = options.Charts;
    ensemble.Interrupt = &interrupted;
    ensemble.InterruptSignal = SIGINT;
    if (options.Fan)
        ensemble.OnRunRows = [&](const batch::TRunRows& run) { fan.AddRun(run.Rows); };
    const int status = batch::RunEnsemble(script.Commands, ensemble, std::cout, std::cerr);
    if (status == 130)
        return status;
    const bool fanWritten = WriteFan(options, fan);
    return Finish(status == 0 && fanWritten);
}

} // namespace

int main(int argc, char** argv)
{
    // Whatever runs short of memory ends the tool with one line, never an abort: with status 2
    // while the command line and the script are read, 1 once the script runs.
    int failureStatus = 2;
    HoldClosedStandardStreams();
    try {
        return Main(argc, argv, failureStatus);
    } catch (const std::bad_alloc&) {
        std::cout.flush();
        std::cerr << "kolonia-batch: Out of memory\n";
        return failureStatus;
    }
}
