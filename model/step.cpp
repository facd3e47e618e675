// The yearly step: ageing, deaths by DeathRate, births by BirthRate, in a fixed order of draws.
#include "judgement.h"
#include "kolonia.h"
#include "poolwalk.h"
#include "random.h"
#include "steprules.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace {

// Below this many persons a thread costs more than it saves (a few milliseconds of work each).
constexpr int32_t PersonsPerThread = 1 << 17;
constexpr unsigned StretchesPerThread = 16;
// A step asked for more threads than this takes this many: more would only cost their starting.
constexpr unsigned MostThreads = 256;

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

    // The walk and the births are written once and made for the generator's kind, whose stream
    // (random.h) gives the draws; the stream is the generator as the step finds it.
    return WithStream(random_, [&](const auto start) -> TStepCounts {
        using TStream = std::remove_const_t<decltype(start)>;
        // 2. Ageing and deaths: one death draw per person in list order; survivors are counted for the
        // births and for the next picture. The i-th person's draw is the generator's state advanced
        // i + 1 times, so a stretch of the list that starts at its i-th person starts its draws from the
        // state jumped ahead i times, and stretches can go side by side.
        // The sexes after the step are the colony's less the dead's.
        const auto died = [](TCensusTally& dead, const T_PEOPLE& person) { dead.CountSex(person.Sex, -1); };
        const TSexCounts before = CountSexes();
        const auto persons = static_cast<uint64_t>(PeopleList.Count);
        unsigned threads = Threads != 0
                               ? std::min(Threads, MostThreads)
                               : std::min<unsigned>(ThreadBudget(), PeopleList.Count / PersonsPerThread);
        TSlotPool& pool = *pool_;
        std::vector<TStretch> stretches;
        TWalkResult walked;
        if (InSlotOrder()) {
            threads = std::max(threads, 1u);
            // Many stretches per thread, taken by the threads as they become free: stretches of equal
            // slots do not take equal times (deaths, ages that are whole, a CPU the system lends to
            // others), and the step lasts as long as its slowest thread.
            const unsigned pieces = threads == 1 ? 1 : threads * StretchesPerThread;
            const std::vector<TChunk> chunks = PlanChunks(pool, PeopleList, pieces, threads, team_);
            stretches.resize(chunks.size());
            walked = ChunkedWalk<T_PEOPLE>(
                pool, PeopleList, chunks, threads, team_,
                [&](size_t c, auto&& walk) {
                    TJudgement<TStream> judgement{rules, stretches[c].Tally,
                                                  start.Jumped(chunks[c].FirstIndex)};
                    walk([&](float* ages, uint64_t taken) { return judgement.DeadOfWord(ages, taken); });
                },
                [&](size_t c, const T_PEOPLE& person) { died(stretches[c].Tally, person); });
            threads = static_cast<unsigned>(std::clamp<size_t>(chunks.size(), 1, threads));
        } else {
            stretches.resize(1);
            TJudgement<TStream> judgement{rules, stretches[0].Tally, start};
            walked = CompactingWalk<T_PEOPLE>(
                pool, PeopleList, [&judgement](float& age) { return judgement.Keep(age); },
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
        auto birthDraws = start.Jumped(persons).Local();
        const uint64_t newborns = rules.Newborns(survivors.Census(), birthDraws);
        StoreDraws(birthDraws, random_);
        AddNewPeople(static_cast<int64_t>(newborns), threads);
        return {static_cast<int64_t>(walked.Removed), static_cast<int64_t>(newborns), threads};
    });
}
