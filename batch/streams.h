// The generators an experiment's runs draw from. The colony's own generator (random.h) has one
// cycle of 2^32 states that the runs share out, run r starting (r - 1) * G draws after the seed;
// pcg32 (pcg32.h) gives every run a stream of its own, seeded from the seed and the run's number, so
// that run r is the same run in an experiment of any size and no two runs' numbers overlap.
#pragma once

#include "random.h"
#include "script.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace batch {

enum class TGenerator { Colony, Pcg32 };

std::optional<TGenerator> GeneratorNamed(std::string_view name);
const char* GeneratorName(TGenerator generator);
// The most runs one command line may ask for with the generator.
uint32_t MostRuns(TGenerator generator);
// The generator of a command line that names none: the colony's for a plain run, as the window's,
// and pcg32 for an experiment (a seed, runs or a slice of them given).
TGenerator DefaultGenerator(bool experiment);

// The generator run `run` starts from: the colony's at `seed`, the run's start state, or the pcg32
// stream of run `run` of the experiment's seed `seed`.
TRandom RunRandom(TGenerator generator, uint32_t seed, uint32_t run);

// Whether a file name gives every run a file of its own: {run} does; {seed} only under the colony's
// generator, since pcg32's runs share the experiment's seed.
bool TellsRunsApart(std::string_view file, TGenerator generator);

// A script's commands that need the colony's generator (seed N sets one of its states) are errors
// under another, as are, with several runs, writers whose files would not tell the runs apart (with
// CheckRuns's messages under the colony's generator).
std::vector<TScriptError> CheckGenerator(const std::vector<TCommand>& commands, TGenerator generator,
                                         uint32_t runs);

// The script read (ParseScript) and checked for `runs` runs of `seed` under the generator
// (CheckGenerator), its errors in line order; a script sound otherwise then has its writers checked
// on the disk (CheckWriters), `fan` among them when set.
TScript CheckScript(std::string_view text, uint32_t runs, TGenerator generator, uint32_t seed,
                    const std::string& fan = {});

// Runs A..B of an experiment's K: "A-B", 1 <= A <= B.
struct TRunSlice {
    uint32_t First = 1;
    uint32_t Last = 1;
};
std::optional<TRunSlice> ParseRunSlice(std::string_view text);

// The values of --generator and --only as text (null: missing); each fails with the tool's message.
TResult ReadGenerator(const char* text, TGenerator& generator);
TResult ReadRunSlice(const char* text, TRunSlice& slice);
// Whether `runs` runs fit the generator, and the slice, when given, lies among them.
TResult CheckRunCount(uint32_t runs, const std::optional<TRunSlice>& only, TGenerator generator);

} // namespace batch
