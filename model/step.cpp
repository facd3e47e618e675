// The yearly step: ageing, deaths by DeathRate, births by BirthRate, in a fixed order of draws.
#include "kolonia.h"
#include "pool.h"
#include "random.h"
#include "steprules.h"

#include <cstdint>

namespace {

// Packs the survivors of a walk into the pool, the way a flat array is compacted: a death frees a
// slot, and the survivors after it move down over it, so list order stays memory order and the
// walks after it read memory in sequence. Packing works on runs of persons that lie in consecutive
// slots; within a run, the slots the walk has left are exactly the run's own, so no slot needs a
// look-up until the run ends, when the pool's record is brought up to date at once.
class TPacker {
public:
    // Packing starts at `from`: the first person's slot, or the lowest of the free slots right
    // below it.
    TPacker(TSlotPool& pool, size_t from, size_t firstSlot)
        : pool_(pool), runStart_(from), packTo_(from), runEnd_(firstSlot)
    {
    }

    // Notes a person the walk reaches, before it is judged. A person further on continues the run
    // when the slots in between are free: those the dead of earlier years left.
    void Visit(const T_PEOPLE* person)
    {
        const size_t slot = pool_.IndexOf(person);
        if (slot != runEnd_ && (slot < runEnd_ || pool_.NextUsed(runEnd_) < slot)) {
            Flush();
            runStart_ = packTo_ = slot;
        }
        runEnd_ = slot + 1;
    }
    // Packs a survivor just visited and returns it at its place.
    T_PEOPLE* Keep(T_PEOPLE* person)
    {
        if (packTo_ == runEnd_ - 1) {
            ++packTo_;
            return person;
        }
        return person->MoveTo(pool_, packTo_++);
    }
    // Brings the pool's record of taken slots up to date for the current run.
    void Flush()
    {
        pool_.MarkRange(runStart_, packTo_, true);
        pool_.MarkRange(packTo_, runEnd_, false);
        packedEnd_ = packTo_;
        runStart_ = packTo_ = runEnd_;
    }
    // The slot right behind the last survivor packed.
    size_t PackedEnd() const { return packedEnd_; }

private:
    TSlotPool& pool_;
    size_t runStart_;
    size_t packTo_;
    size_t runEnd_;
    size_t packedEnd_ = 0;
};

} // namespace

TStepCounts T_KOLONIA::Step(float Years)
{
    const double old = LastYear;
    LastYear = LastYear + static_cast<double>(Years);
    const float d = static_cast<float>((LastYear - old) * 1000.0); // thousandths of a year
    const TStepRules rules(d, DeathRate, BirthRate);

    // Ageing and deaths in one walk that also counts the survivors' ages, for the births and for
    // the next picture. The dead leave free slots behind; once those among and right below the
    // colony's persons add up to an eighth of them, the walk packs the survivors over them as it
    // goes (TPacker). Newborns always join behind the last person, so memory order stays list
    // order either way; packing now and then rather than every year spares most years the moves.
    TStepCounts counts;
    TCensusTally tally;
    TSlotPool& pool = T_PEOPLE::Pool();
    // The pool neither grows nor shrinks during the walk.
    const auto poolBase = reinterpret_cast<uintptr_t>(pool.At(0));
    const size_t poolBytes = pool.Committed() * sizeof(T_PEOPLE);
    const auto inPool = [&](const T_OBJ* p) { return reinterpret_cast<uintptr_t>(p) - poolBase < poolBytes; };
    bool pack = false;
    size_t firstSlot = 0, packFrom = 0;
    if (PeopleList.First != nullptr && inPool(PeopleList.First) && inPool(PeopleList.Last)) {
        firstSlot = pool.IndexOf(PeopleList.First);
        const size_t lastSlot = pool.IndexOf(PeopleList.Last);
        packFrom = firstSlot - pool.FreeRunBefore(firstSlot);
        const auto persons = static_cast<size_t>(PeopleList.Count);
        const size_t span = lastSlot + 1 - packFrom; // when the list runs up through memory
        pack = lastSlot >= firstSlot && span > persons && span - persons > persons / 8;
    }
    TPacker packer(pool, packFrom, firstSlot);
    // The walk's own copy of the generator: its address never leaves the walk, so the state stays
    // in a register across the releases of the dead.
    TLocalRandom deathDraws;
    T_OBJ* kept = nullptr; // the last survivor, at its new place
    T_OBJ* element = PeopleList.First;
    PeopleList.First = nullptr;
    while (element != nullptr) {
        T_OBJ* const next = element->Next;
        PrefetchAhead(element);
        auto* person = static_cast<T_PEOPLE*>(element);
        const bool pooled = pack && inPool(person);
        if (pooled)
            packer.Visit(person);
        // The new age is stored only where the survivor ends up: a person that moves leaves its old
        // slot unwritten, so that memory need not be written back.
        const float age = rules.Aged(person->Age);
        if (rules.Dies(age, deathDraws.NextWide(rules.DeathBound))) {
            delete person;
            --PeopleList.Count;
            ++counts.Deaths;
        } else {
            tally.Count(age);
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
        element = next;
    }
    if (pack)
        packer.Flush();
    if (kept != nullptr)
        kept->Next = nullptr;
    PeopleList.Last = kept;
    // Newborns join behind the last person: right behind the packed ones, or behind everything.
    pool.SetCursor(pack ? packer.PackedEnd() : pool.End());
    pool.Trim();

    TLocalRandom birthDraws = deathDraws;
    const uint64_t newborns = rules.Newborns(tally.Census(), birthDraws);
    birthDraws.Store();
    for (uint64_t i = 0; i < newborns; ++i)
        PeopleList.Add(new T_PEOPLE());
    tally.CountNewborns(static_cast<int32_t>(newborns));
    census_ = tally.Census();
    censusValid_ = true;
    counts.Births = static_cast<int64_t>(newborns);
    return counts;
}
