// The yearly step: ageing, deaths by DeathRate, births by BirthRate, in a fixed order of draws.
#include "kolonia.h"
#include "pool.h"
#include "random.h"
#include "steprules.h"

#include <cstdint>

namespace {

// The element after `element`, which is `next`. Persons lie in memory in list order, so the next one
// is almost always the very next slot; stepping there by arithmetic, with the loaded link only
// confirming it, lets the processor start on the next person before this one's link has arrived
// instead of waiting for every load in turn.
T_OBJ* FollowNext(T_OBJ* element, T_OBJ* next)
{
    uintptr_t guess = reinterpret_cast<uintptr_t>(element) + sizeof(T_PEOPLE);
    if (reinterpret_cast<uintptr_t>(next) != guess)
        return next;
    asm("" : "+r"(guess)); // keeps the compiler from replacing the guess by the loaded link
    return reinterpret_cast<T_OBJ*>(guess);
}

// Packs the survivors of a walk into the pool, the way a flat array is compacted: a death frees a
// slot, and the survivors after it move down over it, so list order stays memory order and the
// next walk reads memory in sequence. Packing works on runs of persons that lie in consecutive
// slots; within a run, the slots the walk has left are exactly the run's own, so no slot needs a
// look-up until the run ends, when the pool's record is brought up to date at once.
class TPacker {
public:
    explicit TPacker(TSlotPool& pool) : pool_(pool) {}

    // Notes a person the walk reaches, before it is judged.
    void Visit(const T_PEOPLE* person)
    {
        const size_t slot = pool_.IndexOf(person);
        if (slot != runEnd_) {
            Flush();
            runStart_ = packTo_ = slot;
        }
        runEnd_ = slot + 1;
    }
    // Packs a survivor just visited and returns it at its place. Survivors slide down only while
    // the free slots lie within a short window behind, so that the slot written is one the walk
    // read a moment ago and is still cached; a longer stretch of free slots stays behind for
    // newborns to fill, and a new run starts.
    T_PEOPLE* Keep(T_PEOPLE* person)
    {
        const size_t slot = runEnd_ - 1;
        if (packTo_ == slot) {
            ++packTo_;
            return person;
        }
        if (slot - packTo_ <= Window)
            return person->MoveTo(packTo_++);
        Flush();
        runStart_ = slot;
        packTo_ = runEnd_;
        return person;
    }
    // Brings the pool's record of taken slots up to date for the current run.
    void Flush()
    {
        pool_.MarkRange(runStart_, packTo_, true);
        pool_.MarkRange(packTo_, runEnd_, false);
        runStart_ = packTo_ = runEnd_;
    }

private:
    static constexpr size_t Window = 2048;

    TSlotPool& pool_;
    size_t runStart_ = 0;
    size_t packTo_ = 0;
    size_t runEnd_ = 0;
};

} // namespace

T_STEPCOUNTS T_KOLONIA::Step(float Years)
{
    const double old = LastYear;
    LastYear = LastYear + static_cast<double>(Years);
    const float d = static_cast<float>((LastYear - old) * 1000.0); // thousandths of a year
    const TStepRules rules(d, DeathRate, BirthRate);

    // Ageing and deaths in one walk that also counts the survivors' ages, for the births and for
    // the next picture; the survivors are packed as the walk goes (TPacker).
    T_STEPCOUNTS counts;
    T_CENSUS census;
    TSlotPool& pool = T_PEOPLE::Pool();
    TPacker packer(pool);
    TLocalRandom random;
    T_OBJ* kept = nullptr; // the last survivor, at its new place
    T_OBJ* element = PeopleList.First;
    PeopleList.First = nullptr;
    while (element != nullptr) {
        T_OBJ* const next = element->Next;
        PrefetchAhead(element);
        auto* person = static_cast<T_PEOPLE*>(element);
        const bool pooled = pool.Owns(person);
        if (pooled)
            packer.Visit(person);
        // The new age is stored only where the survivor ends up: a person that moves leaves its old
        // slot unwritten, so that memory need not be written back.
        const float age = rules.Aged(person->Age);
        if (rules.Dies(age, random.NextWide(rules.DeathBound))) {
            delete person;
            --PeopleList.Count;
            ++counts.Deaths;
        } else {
            census.Count(age);
            if (pooled)
                person = packer.Keep(person);
            person->Age = age;
            person->Prev = kept;
            if (kept == nullptr)
                PeopleList.First = person;
            else
                kept->Next = person;
            kept = person;
        }
        element = FollowNext(element, next);
    }
    packer.Flush();
    if (kept != nullptr)
        kept->Next = nullptr;
    PeopleList.Last = kept;
    pool.SetCursor(0); // newborns fill the free slots left behind, lowest first
    pool.Trim();

    const uint64_t newborns = rules.Newborns(census, random);
    random.Store();
    for (uint64_t i = 0; i < newborns; ++i)
        PeopleList.Add(new T_PEOPLE());
    // Newborns are of age 0: column 0 and exact age 0.
    census.Columns[0] += static_cast<int32_t>(newborns);
    census.Exact[0] += static_cast<int32_t>(newborns);
    census_ = census;
    censusValid_ = true;
    counts.Births = static_cast<int64_t>(newborns);
    return counts;
}
