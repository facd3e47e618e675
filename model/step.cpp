// The yearly step: ageing, deaths by DeathRate, births by BirthRate, in a fixed order of draws.
#include "cpus.h"
#include "kolonia.h"
#include "poolwalk.h"
#include "random.h"
#include "steprules.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

// Below this many persons a thread costs more than it saves (a few milliseconds of work each).
constexpr int32_t PersonsPerThread = 1 << 17;

// The census of one stretch's survivors, on cache lines of its own: threads count side by side.
struct alignas(64) TStretch {
    TCensusTally Tally;
};

} // namespace

TStepCounts T_KOLONIA::Step(float Years)
{
    return Step(Years, 0);
}

TStepCounts T_KOLONIA::Step(float Years, unsigned Threads)
{
    // 1. Time.
    const double old = LastYear;
    LastYear = LastYear + static_cast<double>(Years);
    const float d = static_cast<float>((LastYear - old) * 1000.0); // thousandths of a year
    const TStepRules rules(d, DeathRate, BirthRate);

    // 2. Ageing and deaths: one death draw per person in list order; survivors are counted for the
    // births and for the next picture. The i-th person's draw is the generator's state advanced
    // i + 1 times, so a stretch of the list that starts at its i-th person starts its draws from the
    // state jumped ahead i times, and stretches can go side by side.
    const auto judge = [&rules](TCensusTally& survivors, uint32_t state) {
        // The generator's state lives in the judgement itself, which each walk keeps as its own
        // local, so the state stays in a register across the releases of the dead.
        return [&rules, &survivors, draws = TLocalRandom{state}](float& age) mutable {
            const float aged = rules.Aged(age);
            if (rules.Dies(aged, draws.NextWide(rules.DeathBound)))
                return false;
            survivors.CountAge(aged, 1);
            age = aged;
            return true;
        };
    };
    // The sexes after the step are the colony's less the dead's.
    const auto died = [](TCensusTally& dead, const T_PEOPLE& person) { dead.CountSex(person.Sex, -1); };
    const TSexCounts before = CountSexes();
    const uint32_t start = RandomState;
    const auto persons = static_cast<uint64_t>(PeopleList.Count);
    unsigned threads =
        Threads != 0 ? Threads : std::min<unsigned>(ThreadBudget(), PeopleList.Count / PersonsPerThread);
    TSlotPool& pool = T_PEOPLE::Pool();
    std::vector<TStretch> stretches;
    TWalkResult walked;
    if (InSlotOrder()) {
        threads = std::max(threads, 1u);
        const std::vector<TChunk> chunks = PlanChunks(pool, PeopleList, threads);
        stretches.resize(chunks.size());
        walked = ChunkedWalk<T_PEOPLE>(
            pool, PeopleList, chunks,
            [&](size_t c) { return judge(stretches[c].Tally, JumpRandomState(start, chunks[c].FirstIndex)); },
            [&](size_t c, const T_PEOPLE& person) { died(stretches[c].Tally, person); });
        threads = static_cast<unsigned>(std::max<size_t>(chunks.size(), 1));
    } else {
        stretches.resize(1);
        walked = CompactingWalk<T_PEOPLE>(pool, PeopleList, judge(stretches[0].Tally, start),
                                          [&](const T_PEOPLE& person) { died(stretches[0].Tally, person); });
        threads = 1;
    }
    TCensusTally survivors;
    survivors.SetSexes(before);
    for (const TStretch& stretch : stretches)
        survivors.Merge(stretch.Tally);
    tally_ = survivors;
    censusValid_ = true;
    NoteSlotOrder(walked.InSlotOrder);

    // 3 and 4. Births, from the survivors' census; newborns join at the tail.
    TLocalRandom birthDraws{JumpRandomState(start, persons)};
    const uint64_t newborns = rules.Newborns(survivors.Census(), birthDraws);
    birthDraws.Store();
    AddNewPeople(static_cast<int64_t>(newborns), threads);
    return {static_cast<int64_t>(walked.Removed), static_cast<int64_t>(newborns), threads};
}
