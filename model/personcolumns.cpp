/*
 * Steps a colony whose persons are held as parallel columns, one element per person at the same
 * index in each. StepColumns moves the year on, lets AgeAndJudge age everybody and drop the dead,
 * draws the number of births from the survivors' census, then has AddNewborns append them behind
 * the survivors. Generator draws are spent in that order, and each phase stores the advanced state
 * before the next one reads it. Threads take their part of a phase's draws by jumping ahead, so
 * the draws a person gets do not depend on the thread count.
 */
#include "personcolumns.h"

#include "compaction.h"
#include "judgement.h"
#include "shares.h"

#include <algorithm>
#include <bit>
#include <type_traits>

namespace {

// A stretch judged and closed up at a time: 32768 persons, whose columns stay in a core's caches.
constexpr size_t LeastWordsPerStretch = 512;

// The alignment gives each run's tally cache lines of its own, so threads counting at once do not
// slow each other down.
struct alignas(64) TStretchTally {
    TCensusTally Tally;
};

} // namespace

TPersonRecord TPersonColumns::Get(size_t i) const
{
    TPersonRecord p;
    p.Sex = sexes_[i];
    p.Age = ages_[i];
    p.Status = static_cast<uint8_t>(status_.Get(i));
    p.Factor = TNarrowColumn::Real(factor_.Get(i));
    p.TraitA = traitA_.Get(i);
    p.TraitB = traitB_.Get(i);
    p.TraitC = traitC_.Get(i);
    p.Int1 = int1_.Get(i);
    p.Int2 = int2_.Get(i);
    p.Int3 = int3_.Get(i);
    return p;
}

// Not for threads working at once, even on different persons: a value too wide for a cold column
// reallocates that whole column.
void TPersonColumns::Set(size_t i, const TPersonRecord& p)
{
    sexes_[i] = p.Sex;
    ages_[i] = p.Age;
    status_.Set(i, p.Status);
    factor_.Set(i, TNarrowColumn::Bits(p.Factor));
    traitA_.Set(i, p.TraitA);
    traitB_.Set(i, p.TraitB);
    traitC_.Set(i, p.TraitC);
    int1_.Set(i, p.Int1);
    int2_.Set(i, p.Int2);
    int3_.Set(i, p.Int3);
}

void TPersonColumns::Append(const TPersonRecord& p)
{
    ages_.push_back(p.Age);
    sexes_.push_back(p.Sex);
    status_.Append(1, p.Status);
    factor_.Append(1, TNarrowColumn::Bits(p.Factor));
    traitA_.Append(1, p.TraitA);
    traitB_.Append(1, p.TraitB);
    traitC_.Append(1, p.TraitC);
    int1_.Append(1, p.Int1);
    int2_.Append(1, p.Int2);
    int3_.Append(1, p.Int3);
}

namespace {

// A cold field's value in a record, in the order of TPersonColumns::Cold.
int32_t ColdField(const TPersonRecord& p, size_t field)
{
    // AddNewborns pairs these values with the columns of Cold() by index alone, so both lists must
    // keep the same order and ColdFields must equal their length.
    const int32_t fields[] = {
        p.Status, TNarrowColumn::Bits(p.Factor), p.TraitA, p.TraitB, p.TraitC, p.Int1, p.Int2, p.Int3};
    return fields[field];
}
constexpr size_t ColdFields = 8;

// Below this many newborns a thread costs more than it saves.
constexpr uint64_t NewbornsPerThread = 1 << 14;

} // namespace

std::vector<TNarrowColumn*> TPersonColumns::Cold()
{
    return {&status_, &factor_, &traitA_, &traitB_, &traitC_, &int1_, &int2_, &int3_};
}

// Works in two passes: threads first build the newborns in private records, then, once the columns
// have been grown and widened on the calling thread, copy them into place.
TSexCounts TPersonColumns::AddNewborns(uint64_t count, TRandom& random, TTeam* team, unsigned threads)
{
    if (count == 0)
        return {};
    // 50000 newborns and 8 threads give 50000 / 16384 = 3 shares, while 100 newborns give 0,
    // raised to 1. The early return for no newborns keeps the upper bound from falling below the
    // lower one.
    const auto shares = static_cast<unsigned>(
        std::clamp<uint64_t>(std::min<uint64_t>(std::max(threads, 1u), count / NewbornsPerThread), 1, count));
    // Each share builds its newborns from the state jumped ahead to its first, and notes the
    // least and most value of every cold field, so that the columns widen once before anybody
    // writes into them.
    struct alignas(64) TShare {
        std::vector<TPersonRecord> Born;
        int32_t Least[ColdFields], Most[ColdFields];
        TSexCounts Sexes;
    };
    std::vector<TShare> built(shares);
    // Neighbouring shares meet without gap or overlap: 50000 newborns in 3 shares start at 0,
    // 16666 and 33333.
    const auto from = [&](unsigned s) { return count * s / shares; };
    WithStream(random, [&](const auto start) {
        RunShares(team, shares, threads, [&](unsigned s) {
            TShare& share = built[s];
            // Newborn i starts at draw DrawsAtBirth * i, which holds only while the constructor
            // uses exactly that many draws.
            auto draws = start.Jumped(T_PEOPLE::DrawsAtBirth * from(s)).Local();
            share.Born.reserve(from(s + 1) - from(s));
            for (uint64_t i = from(s); i < from(s + 1); ++i) {
                const T_PEOPLE born(draws); // the constructor's draws; a person on the stack takes no slot
                share.Born.push_back(born.Record());
                share.Sexes.Men += born.Sex == 1;
                share.Sexes.Women += born.Sex == 0;
            }
            for (size_t f = 0; f < ColdFields; ++f) {
                // A share is never empty, since there are at most as many shares as newborns, so
                // front() is valid.
                share.Least[f] = share.Most[f] = ColdField(share.Born.front(), f);
                for (const TPersonRecord& p : share.Born) {
                    share.Least[f] = std::min(share.Least[f], ColdField(p, f));
                    share.Most[f] = std::max(share.Most[f], ColdField(p, f));
                }
            }
        });
        StoreDraws(start.Jumped(T_PEOPLE::DrawsAtBirth * count).Local(), random);
    });

    // Read before the resizing below, as it is the index of the first newborn.
    const size_t first = Size();
    const std::vector<TNarrowColumn*> cold = Cold();
    ages_.resize(first + count);
    sexes_.resize(first + count);
    for (size_t f = 0; f < ColdFields; ++f) {
        int32_t least = built[0].Least[f], most = built[0].Most[f];
        for (const TShare& share : built) {
            least = std::min(least, share.Least[f]);
            most = std::max(most, share.Most[f]);
        }
        // If all newborns hold a column's common value, a column of width 0 stays so and the later
        // Set calls write nothing; values 0 to 1 over a common 0 widen it to one byte.
        cold[f]->AppendRoom(count, least, most);
    }
    TSexCounts sexes;
    for (const TShare& share : built) {
        sexes.Men += share.Sexes.Men;
        sexes.Women += share.Sexes.Women;
    }
    RunShares(team, shares, threads, [&](unsigned s) {
        size_t at = first + from(s);
        for (const TPersonRecord& p : built[s].Born) {
            ages_[at] = p.Age;
            sexes_[at] = p.Sex;
            for (size_t f = 0; f < ColdFields; ++f)
                cold[f]->Set(at, ColdField(p, f));
            ++at;
        }
    });
    return sexes;
}

// The entries are raw pointers into the columns, so they hold only until a column is resized or
// widened.
std::vector<TColumnBytes> TPersonColumns::Moving()
{
    std::vector<TColumnBytes> columns{{ages_.data(), sizeof(float)}, {sexes_.data(), 1}};
    for (TNarrowColumn* c : {&status_, &factor_, &traitA_, &traitB_, &traitC_, &int1_, &int2_, &int3_})
        if (c->Width() != 0)
            columns.push_back(c->Bytes());
    return columns;
}

size_t TPersonColumns::AgeAndJudge(const TStepRules& rules, TRandom& random, const TSexCounts& before,
                                   TCensusTally& survivors, TTeam* team, unsigned threads)
{
    const size_t persons = Size();
    const size_t words = (persons + 63) / 64;
    threads = std::max(threads, 1u);
    // One run of consecutive persons a thread, judged a stretch at a time: each stretch closes up
    // over its dead while its columns are still in the caches, onto the end of its run's survivors,
    // so that one thread moves each person once; the runs' blocks are joined after.
    const auto runs = static_cast<unsigned>(
        std::clamp<size_t>(threads, 1, std::max<size_t>(1, words / LeastWordsPerStretch)));
    // Kept from step to step: a fresh map each year would have its pages cleared by the system.
    std::vector<uint64_t>& dead = dead_;
    // Bits of the previous step may remain here until the walk overwrites each word.
    dead.resize(words);
    std::vector<TStretchTally> tallies(runs);
    std::vector<TBlock> blocks(runs);
    const std::vector<TColumnBytes> columns = Moving();
    float* const ages = ages_.data();
    const uint8_t* const sexes = sexes_.data();
    // The walk is made for the generator's kind, whose stream gives the draws (random.h).
    WithStream(random, [&](const auto start) {
        using TStream = std::remove_const_t<decltype(start)>;
        RunShares(team, runs, threads, [&](unsigned r) {
            // Runs begin on whole words, so no two threads write the same word of the map: 100000
            // persons make 1563 words, and 3 runs start at words 0, 521 and 1042.
            const size_t from = words * r / runs, to = words * (r + 1) / runs;
            TCensusTally& tally = tallies[r].Tally;
            // Each person takes one draw, dead or not, so a run's stream starts as many draws on
            // as there are persons before it.
            TJudgement<TStream> judgement{rules, tally, start.Jumped(from * 64)};
            size_t kept = from * 64;
            for (size_t stretch = from; stretch < to; stretch += LeastWordsPerStretch) {
                const size_t last = std::min(to, stretch + LeastWordsPerStretch);
                for (size_t word = stretch; word < last; ++word) {
                    const size_t left = persons - word * 64;
                    // The last word may be partly filled: with 130 persons, word 2 has 2 left and
                    // the mask is 3. A full word is handled apart because shifting a 64-bit value
                    // by 64 is undefined.
                    const uint64_t taken = left < 64 ? (uint64_t{1} << left) - 1 : ~uint64_t{0};
                    uint64_t died = judgement.DeadOfWord(ages + word * 64, taken);
                    dead[word] = died;
                    // Visits the set bits from the lowest up, taking each dead person off the
                    // count of their sex. This has to come before the stretch is closed up, which
                    // moves the sexes.
                    for (; died != 0; died &= died - 1)
                        tally.CountSex(sexes[word * 64 + static_cast<size_t>(std::countr_zero(died))], -1);
                }
                kept += CloseUpStretch(columns, stretch * 64, std::min(persons, last * 64), kept, dead.data(),
                                       persons);
            }
            blocks[r] = {from * 64, kept - from * 64};
        });
        StoreDraws(start.Jumped(persons).Local(), random);
    });
    // The runs' sex counts hold only deductions, so the counts from before the step are put in
    // first.
    survivors = TCensusTally{};
    survivors.SetSexes(before);
    for (const TStretchTally& t : tallies)
        survivors.Merge(t.Tally);

    const size_t kept = JoinBlocks(columns, blocks, team, threads);
    ages_.resize(kept);
    sexes_.resize(kept);
    for (TNarrowColumn* c : {&status_, &factor_, &traitA_, &traitB_, &traitC_, &int1_, &int2_, &int3_})
        c->Truncate(kept);
    return persons - kept;
}

// Counts capacity rather than size, since columns keep their memory when deaths shorten them.
size_t TPersonColumns::MemoryBytes() const
{
    size_t bytes = ages_.capacity() * sizeof(float) + sexes_.capacity() + dead_.capacity() * sizeof(uint64_t);
    for (const TNarrowColumn* c : {&status_, &factor_, &traitA_, &traitB_, &traitC_, &int1_, &int2_, &int3_})
        bytes += c->Capacity();
    return bytes;
}

TStepCounts StepColumns(TPersonColumns& persons, T_KOLONIA& colony, float Years, unsigned threads,
                        TCensusTally& census)
{
    const double old = colony.LastYear;
    colony.LastYear = colony.LastYear + static_cast<double>(Years);
    // Taken from the stored years rather than from Years, so any rounding in the addition is
    // included; going from year 10 to 10.5 gives 500.
    const float d = static_cast<float>((colony.LastYear - old) * 1000.0);
    const TStepRules rules(d, colony.DeathRate, colony.BirthRate);
    // A copy is needed, because AgeAndJudge clears census before it reads these counts.
    const TSexCounts before = census.Sexes();
    const size_t died = persons.AgeAndJudge(rules, colony.Random(), before, census, &colony.Team(), threads);
    const uint64_t newborns = WithStream(colony.Random(), [&](const auto start) {
        auto birthDraws = start.Local();
        const uint64_t born = rules.Newborns(census.Census(), birthDraws);
        StoreDraws(birthDraws, colony.Random());
        return born;
    });
    // Counted only now, so that newborns have no part in the number of births drawn above.
    census.CountNewborns(
        persons.AddNewborns(newborns, colony.Random(), &colony.Team(), std::max(threads, 1u)));
    // The last value is the number of threads asked for, at least 1; small colonies may have used
    // fewer.
    return {static_cast<int64_t>(died), static_cast<int64_t>(newborns), std::max(threads, 1u)};
}
