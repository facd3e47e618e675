// kolonia-batch: runs the colony without the window, from a script of the window's commands, once
// or as many replicates, each from its own stretch of the generator's cycle.
#include "chartdata.h"
#include "cpus.h"
#include "ensemble.h"
#include "fan.h"
#include "fileerror.h"
#include "language.h"
#include "memory.h"
#include "partmerge.h"
#include "random.h"
#include "rates.h"
#include "replacementfile.h"
#include "result.h"
#include "runner.h"
#include "script.h"
#include "streams.h"
#include "toolfiles.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <iostream>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

// A script is a few hundred lines at most; this bound keeps an endless input (/dev/zero) from
// filling memory before it is refused.
constexpr size_t ScriptLimit = size_t{16} << 20;

// Shared by the help, which prints it to standard output, and by UsageError, which prints it to
// standard error.
constexpr const char* Usage = "Usage: kolonia-batch [--generator G] [--seed S] [--runs K [--only A-B] [--fan "
                              "FILE]] [--jobs J] [SCRIPT]\n"
                              "  or:  kolonia-batch --generator colony [--seed S] --seeds K\n"
                              "  or:  kolonia-batch --merge [--record FILE] [--fan FILE] RECORD...\n"
                              "  or:  kolonia-batch --print-rates\n"
                              "  or:  kolonia-batch --help | --version\n";

// Leaves its text in the stream's buffer; ParseOptions flushes it and makes the exit status from
// the result.
void PrintHelp()
{
    std::cout << Usage
              << "Runs a Kolonia colony without the window, from the commands in the file SCRIPT, or from\n"
                 "standard input when SCRIPT is omitted or \"-\". The whole script is checked before\n"
                 "anything runs. With --runs, the script runs K times, each run on a fresh colony with its\n"
                 "own random numbers, J runs at a time; the output is the same for every J.\n\n"
                 "Options:\n"
                 "  --generator G  where the runs' random numbers come from: colony, the colony's own\n"
                 "                 generator (as in the window), or pcg32, a stream of its own for every\n"
                 "                 run; the default is colony for a plain run and pcg32 as soon as\n"
                 "                 --seed, --runs or --only is given\n"
                 "  --seed S       0..4294967295, default 0: under pcg32 the experiment's seed, run r\n"
                 "                 drawing from stream r of seed S; under colony the generator's state\n"
                 "                 when the run starts\n"
                 "  --runs K       run the script K times (1..4294967295 under pcg32, 1..65536 under\n"
                 "                 colony, where run r starts (r - 1) x G draws after S, G = floor(2^32 /\n"
                 "                 K) made odd); each line a run prints is prefixed by its number, and a\n"
                 "                 record file whose name does not tell the runs apart collects every\n"
                 "                 run's rows\n"
                 "  --only A-B     run only runs A..B of the K (1 <= A <= B <= K), each exactly as the\n"
                 "                 whole experiment runs it: to split an experiment over machines\n"
                 "  --fan FILE     with --runs or --merge, draw every run's total per tick into FILE\n"
                 "                 (.png or .svg): the median and the 5-95 % and 25-75 % bands\n"
                 "  --jobs J       how many runs go at once (default: the CPUs this process may use)\n"
                 "  --seeds K      print the start states of the K runs of --runs K, one a line (with\n"
                 "                 --generator colony)\n"
                 "  --merge        join the combined records RECORD... of an experiment's --only parts\n"
                 "                 into the files the whole experiment writes; all or nothing\n"
                 "  --record FILE  with --merge, write the joined combined record to FILE\n"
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

// Returns the status for a wrong command line, so that ParseOptions can refuse an argument and end
// the program in one return statement.
int UsageError(const std::string& message)
{
    std::cerr << "kolonia-batch: " << message << '\n' << Usage;
    return 2;
}

// The handler writes this and the runs read it through TEnsembleOptions::Interrupt. A volatile
// sig_atomic_t is a type that a signal handler may portably write.
volatile std::sig_atomic_t interrupted = 0;

// Does no more than store the flag, because little else, stream output and memory allocation
// included, may be done inside a signal handler.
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
    // SA_RESTART is left out on purpose: a blocking read or open then fails with EINTR instead of
    // being resumed, and the code around it gets the chance to look at the flag.
    action.sa_flags = 0;
    ::sigaction(SIGINT, &action, nullptr);
}

// What the command line asked for. An empty optional means the option was not given, which the
// checks on combinations at the end of ParseOptions rely on, so defaults must not be filled in
// before those checks. When parsing ends without a status, Generator holds a value unless Merge is
// set.
struct TOptions {
    uint32_t Seed = 0;
    // Kept apart from Seed because 0 is a valid seed: `--seed 0` must still count as given when
    // the default generator is chosen.
    bool SeedGiven = false;
    std::optional<batch::TGenerator> Generator;
    std::optional<batch::TRunSlice> Only;
    bool Merge = false;
    std::optional<std::string> Record;
    // During parsing this takes every argument that is no option, since --merge may come after
    // them. Without --merge the single entry allowed becomes Script.
    std::vector<std::string> Records; // with --merge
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
const std::vector<const char*> OptionNames = {
    "seed",       "runs",       "fan",  "jobs",      "seeds", "print-rates", "help",  "version",
    "chart-size", "chart-font", "lang", "generator", "only",  "merge",       "record"};

// Builds the message for an option that matched nothing, with a hint when a known name is close
// enough.
std::string UnknownOption(const std::string& argument)
{
    // The value is cut off before the comparison: `--sed=5` is looked up as `sed`. Without an
    // equals sign the whole argument is the name.
    const std::string name = argument.substr(0, argument.find('='));
    const size_t letters = name.find_first_not_of('-');
    std::string message = "unknown option " + argument;
    // An argument of dashes alone, such as `---`, leaves no word to compare.
    if (letters == std::string::npos)
        return message;
    if (const char* closest = batch::ClosestWord(std::string_view(name).substr(letters), OptionNames))
        message += std::string(" (did you mean --") + closest + "?)";
    return message;
}

// Parses the command line; returns an exit status when the program is done after it.
std::optional<int> ParseOptions(int argc, char** argv, TOptions& options)
{
    // Turned on by `--`; from then on every argument is a file name, even one that begins with a
    // dash.
    bool onlyFiles = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (!onlyFiles && (argument == "-h" || argument == "--help")) {
            PrintHelp();
            // The flush comes before the status is chosen, so that help sent to a full disk or a
            // closed output ends with 1. Arguments are taken in order, so a mistake before --help
            // is reported instead of the help.
            return std::cout.flush() ? 0 : 1;
        }
        if (!onlyFiles && (argument == "-V" || argument == "--version")) {
            // The version is joined to the text at compile time, so KOLONIA_VERSION must be a
            // string literal.
            std::cout << "kolonia-batch " KOLONIA_VERSION "\n";
            return std::cout.flush() ? 0 : 1;
        }
        if (!onlyFiles && argument == "--") {
            onlyFiles = true;
            continue;
        }
        // The whole argument is compared, so `--print-rates=x` does not match here and ends as an
        // unknown option.
        if (!onlyFiles && argument == "--print-rates") {
            options.PrintRates = true;
            continue;
        }
        if (!onlyFiles && argument.rfind("--", 0) == 0) {
            const size_t equals = argument.find('=');
            const std::string name = argument.substr(0, equals);
            // Gives the option's value: the text after the equals sign in `--seed=5`, the next
            // argument in `--seed 5`, or null when there is none. The second form moves i past the
            // value, so it must be called at most once for each option.
            const auto value = [&]() -> const char* {
                return equals != std::string::npos ? argv[i] + equals + 1
                                                   : (i + 1 < argc ? argv[++i] : nullptr);
            };
            if (name == "--fan") {
                const char* file = value();
                if (file == nullptr || *file == '\0')
                    return UsageError("--fan needs a file name ending in .png or .svg");
                // The ending is checked now, so that a wrong one is refused before the script runs
                // rather than when the chart is drawn at the end.
                if (!charts::ChartFormatOf(file))
                    return UsageError("--fan: the file name must end in .png or .svg, not " +
                                      batch::Quoted(file));
                options.Fan = file;
                continue;
            }
            if (name == "--record") {
                const char* file = value();
                if (file == nullptr || *file == '\0')
                    return UsageError("--record needs a file name");
                options.Record = file;
                continue;
            }
            if (name == "--generator") {
                batch::TGenerator generator = batch::TGenerator::Colony;
                if (const batch::TResult read = batch::ReadGenerator(value(), generator); !read)
                    return UsageError(read.Reason());
                options.Generator = generator;
                continue;
            }
            if (name == "--only") {
                batch::TRunSlice only;
                if (const batch::TResult read = batch::ReadRunSlice(value(), only); !read)
                    return UsageError(read.Reason());
                options.Only = only;
                continue;
            }
            // Compares argument, not name, because --merge takes no value: `--merge=x` falls
            // through to the unknown option message.
            if (argument == "--merge") {
                options.Merge = true;
                continue;
            }
            if (name == "--chart-size" || name == "--lang") {
                // The same two forms as in value(), with i moved past a separate argument.
                const char* text =
                    equals != std::string::npos ? argv[i] + equals + 1 : (i + 1 < argc ? argv[++i] : nullptr);
                if (name == "--lang") {
                    // A missing value and an unknown language both leave Language empty; text then
                    // decides whether the message can quote what was given.
                    options.Language = text ? language::Named(text) : std::nullopt;
                    if (!options.Language)
                        return UsageError(
                            "--lang needs ru or en" +
                            (text ? std::string(", not ") + batch::Quoted(text) : std::string()));
                } else {
                    // The style gathered so far is passed in because the result replaces the whole
                    // of options.Charts, and --chart-font may have come first.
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
            // The ranges, both ends included. --runs is let through up to the 32-bit limit here,
            // because the generator, on which the lower limit depends, may come later on the
            // command line; CheckRunCount settles it after the loop.
            static const TNumeric numeric[] = {
                {"--seed", 0, std::numeric_limits<uint32_t>::max()},
                {"--runs", 1, std::numeric_limits<uint32_t>::max()},
                {"--jobs", 1, std::numeric_limits<uint32_t>::max()},
                {"--seeds", 1, batch::MaxRuns},
                {"--chart-font", charts::TChartStyle::MinFontPoints, charts::TChartStyle::MaxFontPoints}};
            const TNumeric* found = nullptr;
            for (const TNumeric& candidate : numeric)
                if (name == candidate.Name)
                    found = &candidate;
            if (found != nullptr) {
                // Read in 64 bits and checked against the table's range before it is narrowed, so
                // the casts below lose nothing.
                uint64_t number = 0;
                if (const batch::TResult read =
                        batch::OptionValue(name, value(), found->Min, found->Max, number);
                    !read)
                    return UsageError(read.Reason());
                if (name == "--seed") {
                    options.Seed = static_cast<uint32_t>(number);
                    options.SeedGiven = true;
                } else if (name == "--runs")
                    options.Runs = static_cast<uint32_t>(number);
                else if (name == "--jobs")
                    options.Jobs = static_cast<unsigned>(number);
                else if (name == "--chart-font")
                    options.Charts.FontPoints = static_cast<int32_t>(number);
                else
                    options.Seeds = static_cast<uint32_t>(number);
                continue;
            }
        }
        // A lone `-` is let through as a file name, meaning standard input. Unmatched long options
        // arrive here too, since the block above falls through for them.
        if (!onlyFiles && argument.size() > 1 && argument[0] == '-')
            return UsageError(UnknownOption(argument));
        options.Records.push_back(argument);
    }
    // Set after the loop, so that --lang wins over the environment wherever it stands, and before
    // the --merge branch returns, since a merge may draw a fan too.
    options.Charts.Language = options.Language.value_or(language::OfEnvironment());
    if (options.Merge) {
        if (options.PrintRates || options.SeedGiven || options.Seeds || options.Runs || options.Jobs ||
            options.Generator || options.Only)
            return UsageError("--merge goes with --record, --fan and the chart options alone");
        if (options.Records.empty())
            return UsageError("--merge needs the combined records to join");
        if (!options.Record && !options.Fan)
            return UsageError("--merge needs something to write: --record or --fan");
        // Leaves Generator unset, as a merge makes no runs. Main must therefore take the merge
        // branch before it reads *options.Generator.
        return std::nullopt;
    }
    if (options.Record)
        return UsageError("--record goes with --merge");
    if (options.Records.size() > 1)
        return UsageError("too many arguments");
    if (!options.Records.empty())
        options.Script = options.Records.front();
    // --fan is not listed because the next check refuses it: --print-rates excludes --runs,
    // without which --fan is not allowed here.
    if (options.PrintRates && (options.SeedGiven || options.Seeds || options.Runs || options.Jobs ||
                               options.Script || options.Generator || options.Only))
        return UsageError("--print-rates goes alone");
    if (options.Fan && !options.Runs && !options.Merge)
        return UsageError("--fan goes with --runs or --merge");
    if (options.Seeds && (options.Runs || options.Jobs || options.Script || options.Only))
        return UsageError("--seeds goes with --seed alone");
    // An empty optional differs from every generator, so `--seeds 4` alone is refused. This must
    // stay before the default is filled in, or a default could pass for the user's own choice.
    if (options.Seeds && options.Generator != batch::TGenerator::Colony)
        return UsageError(
            "--seeds lists the start states of the colony's generator; it needs --generator colony");
    if (!options.Generator)
        options.Generator = batch::DefaultGenerator(options.SeedGiven || options.Runs || options.Only);
    // Needs the generator settled above. A missing --runs counts as one run, and it is against
    // that count that --only is then checked.
    if (const batch::TResult fits =
            batch::CheckRunCount(options.Runs.value_or(1), options.Only, *options.Generator);
        !fits)
        return UsageError(fits.Reason());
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
    // The lines of the runs are pushed out first, so that the failure appears after them when both
    // streams go to the same place.
    std::cout.flush();
    std::cerr << "kolonia-batch: --fan " << *options.Fan << ": " << written.Reason() << '\n';
    return false;
}

// The last step of the paths that print results: it turns lost output into a failure. A write to a
// full disk may show only when the buffer is flushed, and an earlier failure stays set in the
// stream, so one check here covers both.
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

// The files --merge writes, put in place only once every one of them has been written whole.
class TStagedOutputs {
public:
    // Writes a file's bytes beside its target; false, with the failure told, when that fails.
    bool Stage(const std::string& option, const std::string& path, const std::string& bytes)
    {
        try {
            // Until Commit is called the bytes are in the replacement file and the target keeps
            // its old content.
            auto file = std::make_unique<TReplacementFile>(path);
            if (const batch::TResult written = batch::WriteAll(file->Fd(), bytes.data(), bytes.size());
                !written)
                return Failed(option, path, written.Reason());
            // Kept only after a complete write; on a failure the local pointer gives the
            // replacement file up when the block is left.
            files_.push_back({option, path, std::move(file)});
            return true;
        } catch (const TKolonFileError& error) {
            return Failed(option, path, error.what());
        }
    }
    // To be called after every Stage has succeeded, so that a full disk or an unwritable folder is
    // met while no target has changed. Commits in the order of staging and stops at the first
    // failure, which it reports.
    bool CommitAll()
    {
        for (TStaged& staged : files_) {
            try {
                staged.File->Commit();
            } catch (const TKolonFileError& error) {
                return Failed(staged.Option, staged.Path, error.what());
            }
        }
        return true;
    }

private:
    // The option and the path are kept for the message should Commit fail later. The pointer lets
    // the vector grow without moving the replacement file itself.
    struct TStaged {
        std::string Option, Path;
        std::unique_ptr<TReplacementFile> File;
    };
    // Its result is always false, so that the callers can report and return in one statement.
    static bool Failed(const std::string& option, const std::string& path, const std::string& reason)
    {
        std::cerr << "kolonia-batch: " << option << ' ' << path << ": " << reason << '\n';
        return false;
    }
    std::vector<TStaged> files_;
};

// --merge: the parts' combined records read and checked whole before anything is written.
int Merge(const TOptions& options)
{
    batch::TPartReader reader;
    for (const std::string& path : options.Records) {
        std::string text;
        // A record is read into memory whole; half of what the machine has left bounds it, so that
        // an endless input is refused rather than read until memory runs out.
        const size_t limit = static_cast<size_t>(std::min<uint64_t>(AvailableMemory() / 2, SIZE_MAX));
        // A path of `-` reads that part from standard input.
        batch::TResult read =
            path == "-" ? batch::ReadAll(STDIN_FILENO, limit, text) : batch::ReadFile(path, limit, text);
        // Add is given the path along with the text, so its reason is used as it stands; a reason
        // from the reading functions gets the path put before it here.
        if (read)
            read = reader.Add(path, std::move(text));
        else
            read = batch::TResult::Failure(path + ": " + read.Reason());
        if (!read) {
            std::cerr << "kolonia-batch: " << read.Reason() << " (nothing written)\n";
            return 1;
        }
    }
    // Reached only when every part was read and accepted, so the outputs are made from the
    // complete set.
    const batch::TMergedParts merged = reader.Finish();
    TStagedOutputs outputs;
    // This stages the record without replacing its target. If the fan then fails, Merge returns
    // before CommitAll and the record's target is left alone.
    if (options.Record && !outputs.Stage("--record", *options.Record, batch::CombinedRecord(merged)))
        return 1;
    if (options.Fan) {
        batch::TFanChart fan;
        for (const batch::TPartRun& run : merged.Runs)
            fan.AddRun(run.Rows.Rows);
        std::string bytes;
        // Draw is used, not Write, because Write puts the file at its path by itself, which would
        // break the rule that the outputs are put in place together.
        if (const batch::TResult drawn = fan.Draw(*options.Fan, bytes, options.Charts); !drawn) {
            std::cerr << "kolonia-batch: --fan " << *options.Fan << ": " << drawn.Reason() << '\n';
            return 1;
        }
        if (!outputs.Stage("--fan", *options.Fan, bytes))
            return 1;
    }
    return outputs.CommitAll() ? Finish(true) : 1;
}

// A closed standard stream keeps its number, held by a descriptor that refuses what the stream is
// for: no file the tool opens later can take the number and receive another stream's bytes, and
// the stream fails as a closed one does.
void HoldClosedStandardStreams()
{
    // Taken in ascending order, because open gives the lowest free number: with only standard
    // output closed it returns 1, which is the number wanted, and nothing has to be moved.
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The mode is the reverse of the stream's use: reading from a write-only descriptor, or
        // writing to a read-only one, fails with EBADF.
        const int held = ::open("/dev/null", (fd == STDIN_FILENO ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
        if (held >= 0 && held != fd) {
            ::dup2(held, fd);
            ::close(held);
        }
    }
}

// Does the program's work and returns its exit status. failureStatus is a reference because an
// exception for memory running out leaves no return value: main reads from it which stage had been
// reached.
int Main(int argc, char** argv, int& failureStatus)
{
    TOptions options;
    if (const std::optional<int> done = ParseOptions(argc, argv, options))
        return *done;

    if (options.Merge) {
        // The command line is done with, so running out of memory while the records are joined is
        // a failed command, not a wrong one.
        failureStatus = 1;
        return Merge(options);
    }

    if (options.PrintRates) {
        // A newly made colony holds the initial tables, so no script or seed is needed.
        const T_KOLONIA initial;
        std::cout << batch::FormatRates(initial.DeathRate, initial.BirthRate);
        return Finish(true);
    }
    if (options.Seeds) {
        // For K = 4 the stride is 2^32 / 4 = 1073741824, which is even and so becomes 1073741823.
        // The states printed lie 0, 1, 2 and 3 strides after the seed.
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
    // The check gets the run count, generator and seed that the ensemble will use; changing them
    // in between would run a script under settings it was not checked for.
    batch::TScript script =
        batch::CheckScript(text, runs, *options.Generator, options.Seed, options.Fan.value_or(""));
    const std::vector<batch::TScriptError>& errors = script.Errors;
    if (!errors.empty()) {
        // All the errors are listed, so that a script can be corrected in one go.
        for (const batch::TScriptError& scriptError : errors)
            std::cerr << "kolonia-batch: line " << scriptError.Line << ": " << scriptError.Message << '\n';
        return 2;
    }

    failureStatus = 1;
    // Installed only now: while the script is read or checked, Ctrl-C keeps its ordinary effect
    // and ends the tool at once.
    CatchInterrupt();
    batch::TFanChart fan;
    batch::TProgressOptions progress;
    // The progress line is for a person watching; a file or a pipe taking standard error gets the
    // messages without it.
    progress.Enabled = ::isatty(STDERR_FILENO) == 1;

    batch::TEnsembleOptions ensemble;
    ensemble.Generator = *options.Generator;
    ensemble.Seed = options.Seed;
    ensemble.Runs = runs;
    if (options.Only)
        ensemble.Only = *options.Only;
    // ShareCpus later limits this to the number of runs, so the CPU count may be passed as it is.
    ensemble.Jobs = options.Jobs.value_or(UsableCpus());
    ensemble.Progress = progress;
    ensemble.Charts = options.Charts;
    ensemble.Interrupt = &interrupted;
    // Must be the signal CatchInterrupt installed a handler for: the ensemble sends it to its own
    // worker threads, and without a handler that would end the whole process.
    ensemble.InterruptSignal = SIGINT;
    // Set only for --fan, because with it every run keeps the row of every tick. The fan needs no
    // lock: runs are passed on one at a time, by the thread that called RunEnsemble, and the fan
    // outlives that call.
    if (options.Fan)
        ensemble.OnRunRows = [&](const batch::TRunRows& run) { fan.AddRun(run.Rows); };
    const int status = batch::RunEnsemble(script.Commands, ensemble, std::cout, std::cerr);
    // An interrupted ensemble leaves the fan without some of its runs, so no chart is written.
    // RunEnsemble has already flushed the output.
    if (status == 130)
        return status;
    // Called on a line of its own, so that the chart is drawn even when a command failed; within
    // the condition below, && would skip it.
    const bool fanWritten = WriteFan(options, fan);
    return Finish(status == 0 && fanWritten);
}

} // namespace

int main(int argc, char** argv)
{
    // Whatever runs short of memory ends the tool with one line, never an abort: with status 2
    // while the command line and the script are read, 1 once the script runs.
    int failureStatus = 2;
    // Comes before anything else, since the first file opened would otherwise take the number of a
    // closed stream.
    HoldClosedStandardStreams();
    try {
        return Main(argc, argv, failureStatus);
    } catch (const std::bad_alloc&) {
        // Stack unwinding has released the memory held by Main by now, and the lines already
        // printed go out before the message.
        std::cout.flush();
        std::cerr << "kolonia-batch: Out of memory\n";
        return failureStatus;
    }
}
