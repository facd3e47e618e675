/*
 * Turns the text given for --generator, --only and a script into checked values, and holds the
 * rules that differ between the two generators: the run limit, how a run is seeded and which file
 * names tell runs apart. CheckScript joins the script's checks in a fixed order: parsing, the
 * generator's rules, sorting by line, then the check of writers for a script still without errors.
 * No state is kept between calls, so the caller passes the chosen generator to each step.
 */
#include "streams.h"

#include "ensemble.h"

#include <algorithm>

#include <limits>

namespace batch {

// The match is exact, case included: "PCG32" gives no generator. GeneratorName is the reverse
// mapping, so the two must spell each name alike.
std::optional<TGenerator> GeneratorNamed(std::string_view name)
{
    if (name == "colony")
        return TGenerator::Colony;
    if (name == "pcg32")
        return TGenerator::Pcg32;
    return std::nullopt;
}

const char* GeneratorName(TGenerator generator)
{
    return generator == TGenerator::Colony ? "colony" : "pcg32";
}

uint32_t MostRuns(TGenerator generator)
{
    // The colony's cycle shared by more runs than this leaves each too few draws to be of use.
    return generator == TGenerator::Colony ? 65536u : std::numeric_limits<uint32_t>::max();
}

TGenerator DefaultGenerator(bool experiment)
{
    return experiment ? TGenerator::Pcg32 : TGenerator::Colony;
}

TRandom RunRandom(TGenerator generator, uint32_t seed, uint32_t run)
{
    // Under the colony's generator `run` is ignored, so the caller must already have worked out
    // that run's start state and pass it as `seed`.
    return generator == TGenerator::Colony ? TRandom(seed) : TRandom(TPcg32::ForRun(seed, run));
}

bool TellsRunsApart(std::string_view file, TGenerator generator)
{
    // "r{seed}.csv" passes under the colony's generator but not under pcg32, where each run would
    // expand it to the same name.
    return file.find("{run}") != std::string_view::npos ||
           (generator == TGenerator::Colony && file.find("{seed}") != std::string_view::npos);
}

std::vector<TScriptError> CheckGenerator(const std::vector<TCommand>& commands, TGenerator generator,
                                         uint32_t runs)
{
    // The colony's generator accepts seed commands, so only CheckRuns applies; the loop below
    // serves pcg32 alone.
    if (generator == TGenerator::Colony)
        return CheckRuns(commands, runs);
    std::vector<TScriptError> errors;
    for (const TCommand& command : commands) {
        if (command.Op == TOp::Seed)
            errors.push_back({command.Line, Describe(command) +
                                                ": seed sets a state of the colony's generator; it needs "
                                                "--generator colony (these runs use " +
                                                GeneratorName(generator) + ")"});
        // A command whose use is Collects passes without a placeholder, since its file is meant to
        // be shared by the runs.
        if (runs > 1 && FileUse(command.Op) == TFileUse::Writes && !TellsRunsApart(command.File, generator))
            errors.push_back({command.Line, Describe(command) +
                                                ": every run would write this file; put {run} in its name "
                                                "({seed} is the same for every run under pcg32)"});
    }
    return errors;
}

std::optional<TRunSlice> ParseRunSlice(std::string_view text)
{
    const size_t dash = text.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    uint64_t first = 0, last = 0;
    constexpr uint64_t Most = std::numeric_limits<uint32_t>::max();
    // The split is at the first dash, so "3-7" gives 3 and 7, while "3-7-9" leaves "7-9", which is
    // not digits alone. "0-4" and "7-3" fail the range tests. The cap of Most keeps the casts
    // below from losing bits.
    if (ParseWhole(text.substr(0, dash), Most, first) != TWhole::Ok ||
        ParseWhole(text.substr(dash + 1), Most, last) != TWhole::Ok || first < 1 || last < first)
        return std::nullopt;
    return TRunSlice{static_cast<uint32_t>(first), static_cast<uint32_t>(last)};
}

TResult ReadGenerator(const char* text, TGenerator& generator)
{
    // The null test comes first because a string_view must not be built from a null pointer. On
    // failure `generator` keeps its old value.
    const std::optional<TGenerator> named = text != nullptr ? GeneratorNamed(text) : std::nullopt;
    if (!named)
        return TResult::Failure("--generator: the value must be colony or pcg32" +
                                (text != nullptr ? ", not " + Quoted(text) : std::string()));
    generator = *named;
    return {};
}

TResult ReadRunSlice(const char* text, TRunSlice& slice)
{
    const std::optional<TRunSlice> read = text != nullptr ? ParseRunSlice(text) : std::nullopt;
    if (!read)
        return TResult::Failure("--only: the value must be A-B, whole numbers 1 <= A <= B" +
                                (text != nullptr ? ", not " + Quoted(text) : std::string()));
    slice = *read;
    return {};
}

TResult CheckRunCount(uint32_t runs, const std::optional<TRunSlice>& only, TGenerator generator)
{
    const uint32_t most = MostRuns(generator);
    if (runs > most)
        return TResult::Failure("--runs: the value must be a whole number 1.." + std::to_string(most) +
                                " under --generator " + GeneratorName(generator) + ", not " +
                                Quoted(std::to_string(runs)));
    // Comparing Last is enough, as ParseRunSlice only yields slices with First <= Last. With 10
    // runs, 8-12 is refused.
    if (only && only->Last > runs)
        return TResult::Failure("--only: runs " + std::to_string(only->First) + "-" +
                                std::to_string(only->Last) + " are not all among the " +
                                std::to_string(runs) + " of --runs");
    return {};
}

TScript CheckScript(std::string_view text, uint32_t runs, TGenerator generator, uint32_t seed,
                    const std::string& fan)
{
    TScript script = ParseScript(text);
    const std::vector<TScriptError> generatorErrors = CheckGenerator(script.Commands, generator, runs);
    script.Errors.insert(script.Errors.end(), generatorErrors.begin(), generatorErrors.end());
    // The sort is stable, so where a line has errors from both checks, the parser's stays first.
    std::stable_sort(script.Errors.begin(), script.Errors.end(),
                     [](const TScriptError& a, const TScriptError& b) { return a.Line < b.Line; });
    if (script.Errors.empty() && runs <= MaxRuns) {
        // Each run's files in turn: for the colony's generator's counts of runs, not pcg32's
        // billions. {seed} is each run's start state under the colony's generator, the one S under
        // pcg32.
        const std::vector<uint32_t> seeds =
            generator == TGenerator::Colony ? RunSeeds(seed, runs) : std::vector<uint32_t>(runs, seed);
        // The list is empty at this point, so assigning to it loses no earlier message.
        script.Errors = CheckWriters(script.Commands, seeds, fan, generator == TGenerator::Colony);
    }
    return script;
}

} // namespace batch
