// The persons of a colony as columns in list order: a person's place in the list is its position
// in every column, so no links are kept. The columns the yearly step reads and writes (the age, and
// the sex it counts the dead by) lie apart from the fields that only a file or a caller changes,
// which are kept as narrow as their values allow (narrowcolumn.h): a colony made by births holds
// its ages, sexes and two small traits, some seven bytes a person.
#pragma once

#include "kolonia.h"
#include "members.h"
#include "narrowcolumn.h"
#include "random.h"
#include "steprules.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class TPersonColumns {
public:
    size_t Size() const { return ages_.size(); }
    float Age(size_t i) const { return ages_[i]; }
    uint8_t Sex(size_t i) const { return sexes_[i]; }
    TPersonRecord Get(size_t i) const;
    void Set(size_t i, const TPersonRecord& person);
    // Appends a person at the tail, as the list's Add does.
    void Append(const TPersonRecord& person);
    // Appends `count` persons without parents, drawn from `random` exactly as `count` births are,
    // built by up to `threads` threads of `team`, each from the state jumped ahead to its first.
    // Returns their sexes.
    TSexCounts AddNewborns(uint64_t count, TRandom& random, TTeam* team = nullptr, unsigned threads = 1);

    // The ageing and deaths of a yearly step under `rules`, drawing from `random` (one draw per
    // person in order), shared among up to `threads` threads of `team`: the dead leave every column and the
    // survivors close up in order. `survivors` receives their census and sexes, given the sexes of
    // everyone before (`before`). Returns how many died.
    size_t AgeAndJudge(const TStepRules& rules, TRandom& random, const TSexCounts& before,
                       TCensusTally& survivors, TTeam* team, unsigned threads);

    // The memory the columns hold, their room to grow and the step's map of the dead included.
    size_t MemoryBytes() const;

private:
    std::vector<TColumnBytes> Moving();
    std::vector<TNarrowColumn*> Cold();

    std::vector<float> ages_;
    std::vector<uint8_t> sexes_;
    TNarrowColumn status_{0};
    TNarrowColumn factor_{TNarrowColumn::Bits(1.0f)};
    TNarrowColumn traitA_{0};
    TNarrowColumn traitB_{0};
    TNarrowColumn traitC_{0};
    TNarrowColumn int1_{0};
    TNarrowColumn int2_{0};
    TNarrowColumn int3_{0};
    std::vector<uint64_t> dead_; // the step's map of the dead, a bit a person
};

// A yearly step of persons kept as columns, with the time, the tables and the generator of
// `colony` (whose own list the step leaves alone): the same draws in the same order as the colony's
// Step. `census` holds the persons' census and sexes before and receives them after.
TStepCounts StepColumns(TPersonColumns& persons, T_KOLONIA& colony, float Years, unsigned threads,
                        TCensusTally& census);
